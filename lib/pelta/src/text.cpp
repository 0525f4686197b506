#include "pelta/src/text.hpp"

#include <unicode/uchar.h>

#include <algorithm>

#include "encoding/encoding.hpp"
#include "encoding/utf8.hpp"

namespace vesko::pelta {

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

bool is_letter(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return u_isUAlphabetic(static_cast<UChar32>(c)) != 0;
}

bool is_alnum(char32_t c) {
  if (c < 0x80) return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || (c >= '0' && c <= '9');
  const auto u = static_cast<UChar32>(c);
  return u_isUAlphabetic(u) != 0 || u_getIntPropertyValue(u, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_uppercase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_isUUppercase(static_cast<UChar32>(c)) != 0;
}

std::string join_kept_runs(std::string_view s, bool (*keep)(char32_t)) {
  std::string out;
  bool gap = false;
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = utf8::next(s, i);
    if (!keep(c)) {
      gap = !out.empty();
      continue;
    }
    if (gap) out.push_back('-');
    gap = false;
    utf8::append(out, c);
  }
  return out;
}

bool is_symbol_char(char32_t c) { return c != '@' && c != '\\' && !is_alnum(c) && !is_white_space(c); }

namespace {

// Calls f for every scalar of s; f returns false to stop. Malformed bytes read as U+FFFD.
template <class F>
void each_char(std::string_view s, F&& f) {
  for (std::size_t i = 0; i < s.size();) {
    if (!f(utf8::next(s, i))) return;
  }
}

}  // namespace

bool is_valid_name(std::string_view s) {
  if (s.empty()) return false;
  bool ok = true;
  char32_t last = 0;
  bool first = true;
  each_char(s, [&](char32_t c) {
    if (first && !is_alnum(c)) ok = false;
    first = false;
    if (c != '-' && !is_alnum(c)) ok = false;
    last = c;
    return ok;
  });
  return ok && is_alnum(last);
}

bool is_valid_onym(std::string_view s) {
  if (s.empty()) return false;
  bool ok = true;
  bool after_alnum = false;
  each_char(s, [&](char32_t c) {
    if (c == '-' || c == '.' || c == ':' || c == '_') {
      if (!after_alnum) ok = false;
      after_alnum = false;
    } else if (is_alnum(c)) {
      after_alnum = true;
    } else {
      ok = false;
    }
    return ok;
  });
  return ok && after_alnum;
}

bool is_milestone_scheme(std::string_view s) {
  if (s.empty()) return false;
  bool ok = true;
  bool first = true;
  char32_t prev = 0;
  each_char(s, [&](char32_t c) {
    if (first) {
      ok = c < 0x80 ? (c >= 'a' && c <= 'z') : (is_letter(c) && !is_uppercase(c));
      first = false;
    } else if (c == '-') {
      if (prev == '-') ok = false;
    } else if (!is_alnum(c) || is_uppercase(c)) {
      ok = false;
    }
    prev = c;
    return ok;
  });
  return ok && prev != '-';
}

bool is_milestone_value(std::string_view s) {
  if (s.empty()) return false;
  if (s.starts_with("^|")) {
    if (s.size() == 2) return false;
    s.remove_prefix(2);
  }
  while (true) {
    const std::size_t bar = s.find('|');
    if (!is_valid_onym(s.substr(0, bar))) return false;
    if (bar == std::string_view::npos) return true;
    s.remove_prefix(bar + 1);
  }
}

std::string closer(std::string_view symbol, bool mirrored) {
  if (symbol.size() >= 2 && symbol.front() == '{' && symbol.back() == '}') return std::string(symbol);
  std::u32string chars = utf8::decode(symbol);
  std::reverse(chars.begin(), chars.end());
  if (mirrored) {
    for (char32_t& c : chars) {
      switch (c) {
        case '(': c = ')'; break;
        case ')': c = '('; break;
        case '<': c = '>'; break;
        case '>': c = '<'; break;
        case '[': c = ']'; break;
        case ']': c = '['; break;
        case '{': c = '}'; break;
        case '}': c = '{'; break;
        default: break;
      }
    }
  }
  return utf8::encode(chars);
}

std::size_t leading_space_bytes(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b == ' ' || (b >= 0x09 && b <= 0x0D)) {
        ++i;
        continue;
      }
      break;
    }
    std::size_t j = i;
    if (!is_white_space(utf8::next(s, j))) break;
    i = j;
  }
  return i;
}

std::string_view trim_start(std::string_view s) { return s.substr(leading_space_bytes(s)); }

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    const auto b = static_cast<unsigned char>(s[end - 1]);
    if (b < 0x80) {
      if (b == ' ' || (b >= 0x09 && b <= 0x0D)) {
        --end;
        continue;
      }
      break;
    }
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    std::size_t j = start;
    const char32_t c = utf8::next(s, j);
    if (j != end || !is_white_space(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    const bool last = lf == std::string_view::npos;
    if (last) lf = text.size();
    std::string_view piece = text.substr(start, lf - start);
    while (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    out.push_back(piece);
    start = lf + 1;
  }
  return out;
}

std::vector<std::string_view> split_crlf_lines(std::string_view text) {
  // Counted first: a list of short lines grown by doubling held up to three
  // times its views at the peak, more than the text itself.
  std::vector<std::string_view> out;
  out.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      out.push_back(text.substr(start));
      break;
    }
    std::string_view piece = text.substr(start, lf - start);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    out.push_back(piece);
    start = lf + 1;
  }
  return out;
}

std::vector<std::string> trimmed_nonempty(std::span<const std::string> texts) {
  std::vector<std::string> out;
  for (const std::string& t : texts) {
    const std::string_view v = trim(t);
    if (!v.empty()) out.emplace_back(v);
  }
  return out;
}

void inline_text(const Inlines& inlines, std::string& out) {
  for (const Inline& i : inlines) {
    if (const auto* t = i.get<TextInline>()) {
      out += t->text;
    } else if (const auto* e = i.get<EndoInline>()) {
      inline_text(e->grammata, out);
    } else if (const auto* d = i.get<DiaphaneInline>()) {
      inline_text(d->inlines, out);
    }
  }
}

namespace {

void plain_text_into(const Inlines& inlines, std::string& out) {
  for (const Inline& i : inlines) {
    if (const auto* t = i.get<TextInline>()) {
      out += t->text;
    } else if (const auto* v = i.get<VerbatimInline>()) {
      out += v->text;
    } else if (const auto* e = i.get<EndoInline>()) {
      plain_text_into(e->grammata, out);
    } else if (const auto* d = i.get<DiaphaneInline>()) {
      plain_text_into(d->inlines, out);
    }
  }
}

}  // namespace

std::string inline_plain_text(const Inlines& inlines) {
  std::string raw;
  plain_text_into(inlines, raw);
  std::string out;
  out.reserve(raw.size());
  bool pending_space = false;
  for (std::size_t i = 0; i < raw.size();) {
    const std::size_t at = i;
    const char32_t c = utf8::next(raw, i);
    if (is_white_space(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.append(raw, at, i - at);
  }
  return out;
}

std::string text_runs_concat(const Inlines& inlines) {
  std::string out;
  for (const Inline& i : inlines) {
    if (const auto* t = i.get<TextInline>()) out += t->text;
  }
  return out;
}

namespace {

template <class Pred>
std::string take_run(std::string_view s, Pred&& keep) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    if (!keep(utf8::next(s, j))) break;
    i = j;
  }
  return std::string(s.substr(0, i));
}

}  // namespace

std::string take_symbol_run(std::string_view s) { return take_run(s, is_symbol_char); }

std::u32string take_symbol_run_chars(std::u32string_view s) {
  std::size_t n = 0;
  while (n < s.size() && is_symbol_char(s[n])) ++n;
  return std::u32string(s.substr(0, n));
}

std::string take_ascii_alnum_run(std::string_view s) {
  return take_run(s, [](char32_t c) {
    return c < 0x80 && (((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || (c >= '0' && c <= '9'));
  });
}

std::string take_non_space_run(std::string_view s) {
  return take_run(s, [](char32_t c) { return !is_white_space(c); });
}

std::string repeat_char(std::optional<char32_t> c, std::size_t n) {
  std::string out;
  if (!c) return out;
  const std::string one = utf8::encode(*c);
  out.reserve(one.size() * n);
  for (std::size_t k = 0; k < n; ++k) out += one;
  return out;
}

std::string skip_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) utf8::next(s, i);
  return std::string(s.substr(i));
}

std::string chars_to_string(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) utf8::append(out, c);
  return out;
}

std::string reverse_chars_to_string(std::u32string_view s) {
  std::string out;
  for (std::size_t k = s.size(); k-- > 0;) utf8::append(out, s[k]);
  return out;
}

std::string trim_dashes_and_dots(std::string_view s) {
  const std::size_t b = s.find_first_not_of("-.");
  if (b == std::string_view::npos) return {};
  const std::size_t e = s.find_last_not_of("-.");
  return std::string(s.substr(b, e - b + 1));
}

std::string trim_leading_char(std::string_view s, char32_t c) {
  const std::string one = utf8::encode(c);
  while (!one.empty() && s.starts_with(one)) s.remove_prefix(one.size());
  return std::string(s);
}

std::string trim_leading_str(std::string_view s, std::string_view prefix) {
  while (!prefix.empty() && s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return std::string(s);
}

std::string trim_trailing_str(std::string_view s, std::string_view suffix) {
  while (!suffix.empty() && s.ends_with(suffix)) s.remove_suffix(suffix.size());
  return std::string(s);
}

std::string path_separators_to_dashes(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '/', '-');
  std::replace(out.begin(), out.end(), '\\', '-');
  return out;
}

std::string token_safe_form(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    const char32_t c = utf8::next(s, i);
    if (is_alnum(c) || c == '-' || c == '.' || c == ':' || c == '_') {
      out.append(s, at, i - at);
    } else {
      out.push_back('-');
    }
  }
  return out;
}

std::string decode_utf16_lossy(std::string_view bytes, ByteOrder order) {
  return encoding::decode_utf16_raw(bytes, order == ByteOrder::Big, /*keep_bom=*/true, /*drop_odd_byte=*/true).text;
}

std::string decode_windows_1251(std::string_view bytes) {
  // The shared table reads 0x98 as U+0098; this decoder holds it unassigned.
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const std::size_t hole = bytes.find('\x98');
    out += encoding::decode(encoding::Encoding::Windows1251, bytes.substr(0, hole)).text;
    if (hole == std::string_view::npos) break;
    out += "\xEF\xBF\xBD";
    bytes.remove_prefix(hole + 1);
  }
  return out;
}

}  // namespace vesko::pelta
