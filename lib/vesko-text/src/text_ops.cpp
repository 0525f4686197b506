// The shared text operations of the model and its readers, and the plain-text
// reader.

#include <algorithm>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "encoding/utf8.hpp"
#include "vesko-html/src/whitespace.hpp"
#include "vesko-text/src/text_model.hpp"

namespace vesko::text {

namespace {

bool is_numeric_category(char32_t c) {
  const auto t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

// The byte length of the Unicode white space character that starts at
// s[i], or 0; checked on the bytes, without decoding.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) -> unsigned { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  const unsigned c = at(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2) return at(1) == 0x85 || at(1) == 0xA0 ? 2 : 0;
  if (c == 0xE1) return at(1) == 0x9A && at(2) == 0x80 ? 3 : 0;
  if (c == 0xE2) {
    const unsigned d = at(2);
    if (at(1) == 0x80 && ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF)) return 3;
    return at(1) == 0x81 && d == 0x9F ? 3 : 0;
  }
  if (c == 0xE3) return at(1) == 0x80 && at(2) == 0x80 ? 3 : 0;
  return 0;
}

// A text that collapsing leaves as it is: no white space but single ASCII
// spaces between other characters. Most reader texts are, in any script.
// Per byte of a word, 0x80 where the byte is zero (exact, no borrow between bytes).
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
constexpr std::uint64_t kEach = 0x0101010101010101ULL;
std::uint64_t zero_bytes(std::uint64_t x) { return ~(((x & kLow7) + kLow7) | x | kLow7); }

bool already_collapsed(std::string_view s) {
  if (s.empty()) return true;
  bool after_space = true;  // a leading space is not collapsed
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight bytes at a time while they hold no control byte and no lead
    // byte of a white space character past ASCII: only spaces to check.
    if (i + 8 <= n) {
      std::uint64_t w;
      __builtin_memcpy(&w, s.data() + i, 8);
      const std::uint64_t control = ~(((w & kLow7) + 0x60 * kEach) | w) & (0x80 * kEach);
      const std::uint64_t lead = zero_bytes(w ^ (0xC2 * kEach)) | zero_bytes((w & (0xFC * kEach)) ^ (0xE0 * kEach));
      if ((control | lead) == 0) {
        const std::uint64_t spaces = zero_bytes(w ^ (0x20 * kEach));
        if ((spaces & (spaces << 8)) != 0 || (after_space && (spaces & 0x80) != 0)) return false;
        after_space = (spaces >> 63) != 0;
        i += 8;
        continue;
      }
    }
    const std::size_t end = std::min(n, i + 8);
    for (; i < end; ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c == ' ') {
        if (after_space) return false;
        after_space = true;
        continue;
      }
      if (c >= 0x09 && c <= 0x0D) return false;
      // Only these lead bytes begin a white space character past ASCII.
      if ((c == 0xC2 || (c >= 0xE1 && c <= 0xE3)) && white_space_at(s, i) != 0) return false;
      after_space = false;
    }
  }
  return !after_space;
}

}  // namespace

std::optional<std::string_view> kind_word(std::uint8_t kind) {
  static constexpr std::string_view kWords[] = {
      "",          "section",        "character",    "place",          "paragraph",     "blockquote",
      "unordered-list", "ordered-list", "unordered-item", "ordered-item", "verbatim",     "footnote",
      "endnote",   "aside",          "index-mark",   "ref",            "cit",           "bib",
      "anchor",    "verse",          "strophe",      "stichos",        "sentence",      "dialogue-line",
      "dialogue",  "span",           "milestone",    "entry",          "sense",
  };
  if (kind == 0) return std::nullopt;
  if (kind > 28) return "section";
  return kWords[kind];
}

std::string trim_space(std::string_view s) { return std::string(html::trim_unicode_space(s)); }

std::string collapse_whitespace(std::string_view s) {
  if (already_collapsed(s)) return std::string(s);
  std::string out(html::collapsed_size(s), '\0');
  html::collapse_unicode_space(s, out.data());
  return out;
}

bool collapsed_already(std::string_view s) { return already_collapsed(s); }

std::string collapse_owned(std::string s) {
  if (already_collapsed(s)) return s;
  // In place: a long text is not held twice.
  s.resize(html::collapse_unicode_space(s, s.data()));
  if (s.size() < s.capacity() / 2) s.shrink_to_fit();
  return s;
}

std::string encode_words(const std::vector<std::string_view>& words) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out += "%20";
    for (char ch : words[i]) {
      const auto c = static_cast<unsigned char>(ch);
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        out += ch;
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
  }
  return out;
}

Value texts_value(const std::vector<std::string>& texts) {
  std::vector<Value> items;
  items.reserve(texts.size());
  for (const std::string& t : texts) items.push_back(Value::of_text(t));
  return Value::of_list(std::move(items));
}

namespace {

template <class List>
std::optional<Value> values_named(const List& pairs, std::string_view name) {
  std::vector<Value> found;
  for (const auto& [n, v] : pairs) {
    if (n == name) found.push_back(Value::of_text(v));
  }
  if (found.empty()) return std::nullopt;
  if (found.size() == 1) return std::move(found.front());
  return Value::of_list(std::move(found));
}

}  // namespace

std::optional<Value> pair_values(const Pairs& pairs, std::string_view name) { return values_named(pairs, name); }
std::optional<Value> pair_values(const PairList& pairs, std::string_view name) { return values_named(pairs, name); }

std::optional<std::pair<std::string, std::string>> find_pair_ci(
    const std::optional<std::pair<std::string, std::string>>& found, const TextBlock& block, std::string_view name) {
  if (found) return found;
  for (const auto& p : block.attributes()) {
    if (utf8::ascii_iequal(p.first, name)) return p;
  }
  return std::nullopt;
}

std::optional<std::pair<NodeId, std::uint64_t>> attribute_link(
    NodeId node, const Pairs& attributes, std::string_view name,
    const std::unordered_map<std::string, std::uint64_t>& map) {
  for (const auto& [n, v] : attributes) {
    if (n != name) continue;
    if (auto it = map.find(v); it != map.end()) return std::pair{node, it->second};
    return std::nullopt;
  }
  return std::nullopt;
}

std::string slug(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t from = i;
    const char32_t c = utf8::next(s, i);
    const bool ascii_alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    const bool kept = ascii_alnum || c == '+' || c == '.' || c == '_' || c == '-' ||
                      (c > 0xA9 && c != utf8::kReplacement && (is_alphabetic(c) || is_numeric_category(c)));
    if (kept) {
      out.append(s.substr(from, i - from));
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

std::optional<std::string> section_path(const TextModel& m, std::uint64_t b) {
  std::vector<std::string_view> titles;
  std::optional<std::uint64_t> at = b;
  for (std::size_t steps = 0; at && *at < m.blocks.size() && steps <= m.blocks.size(); ++steps) {
    const TextBlock& x = m.blocks[*at];
    if (x.kind == BlockKind::Section && x.title() && !x.title()->empty()) titles.push_back(*x.title());
    at = x.parent;
  }
  if (titles.empty()) return std::nullopt;
  std::string out;
  for (auto it = titles.rbegin(); it != titles.rend(); ++it) {
    if (!out.empty()) out += " / ";
    out += *it;
  }
  return out;
}

std::uint8_t token_class(std::string_view s) {
  bool digit = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto byte = static_cast<unsigned char>(s[i]);
    if (byte < 0x80) {
      // ASCII, the bulk of most texts, without decoding.
      if ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z') return 0;
      digit = digit || (byte >= '0' && byte <= '9');
      ++i;
      continue;
    }
    const char32_t c = utf8::next(s, i);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 0x80 && is_alphabetic(c))) return 0;
    if ((c >= '0' && c <= '9') || (c >= 0x80 && is_numeric_category(c))) digit = true;
  }
  return digit ? 1 : 2;
}

bool is_quote_marks(std::string_view s) {
  if (s.empty()) return false;
  std::size_t i = 0;
  while (i < s.size()) {
    const char32_t c = utf8::next(s, i);
    const bool quote = c == 0x22 || c == 0x27 || c == 0x60 || c == 0xAB || c == 0xBB || (c >= 0x2018 && c <= 0x201F) ||
                       c == 0x2039 || c == 0x203A || (c >= 0x300C && c <= 0x300F) || (c >= 0x301D && c <= 0x301F) ||
                       c == 0xFF02 || c == 0xFF07;
    if (!quote) return false;
  }
  return true;
}

std::string lower_case(std::string_view s) {
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

Cell plain_cell(std::string_view s) { return Cell{std::string(s), std::nullopt}; }

namespace {

// Blank after trimming White_Space; most lines answer at their first byte.
bool blank_line(std::string_view line) {
  for (char ch : line) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) continue;
    if (c < 0x80) return false;
    return html::trim_unicode_space(line).empty();
  }
  return true;
}

// Calls f(line) for each line: cut at LF, a CR before it dropped, a last
// line without LF counted.
template <class F>
void each_line(std::string_view text, F&& f) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    at = next;
    f(line);
  }
}

}  // namespace

TextModel from_plain(std::string_view text) {
  // The paragraphs are counted first, so the block list is made at its size;
  // the events go to the assembler one at a time, so no list of them is held
  // beside the text.
  std::size_t paragraphs = 0;
  bool in_group = false;
  each_line(text, [&](std::string_view line) {
    const bool blank = blank_line(line);
    paragraphs += !blank && !in_group;
    in_group = !blank;
  });
  Assembler assembler(paragraphs);
  std::string group;
  auto flush = [&] {
    if (group.empty()) return;
    // The assembler collapses its white space, moving a collapsed text through.
    assembler.add(ev::Paragraph{std::move(group)});
    group = std::string();
  };
  each_line(text, [&](std::string_view line) {
    if (blank_line(line)) {
      flush();
      return;
    }
    if (!group.empty()) group += ' ';
    group += line;
  });
  flush();
  return std::move(assembler).finish();
}

}  // namespace vesko::text
