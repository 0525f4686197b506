#include "encoding/quote.hpp"

#include <algorithm>

#include <unicode/uchar.h>

#include "encoding/utf8.hpp"

namespace vesko {

bool is_printable(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return true;
  if (c < 0x20 || c == 0x7F) return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_UNASSIGNED:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      break;
  }
  return !u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND);
}

namespace {

void escape_char(std::string& out, char32_t c, char32_t quote) {
  switch (c) {
    case U'\t': out += "\\t"; return;
    case U'\r': out += "\\r"; return;
    case U'\n': out += "\\n"; return;
    case U'\0': out += "\\0"; return;
    case U'\\': out += "\\\\"; return;
    default: break;
  }
  if (c == quote) {
    out += '\\';
    out += static_cast<char>(c);
    return;
  }
  if (is_printable(c)) {
    utf8::append(out, c);
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u{";
  bool started = false;
  for (int shift = 20; shift >= 0; shift -= 4) {
    const unsigned digit = (c >> shift) & 0xF;
    if (digit != 0 || started || shift == 0) {
      out += kHex[digit];
      started = true;
    }
  }
  out += '}';
}

}  // namespace

namespace {

// A byte that is no part of a UTF-8 character shows as its value.
void append_byte_value(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x{";
  if (b >= 0x10) out += kHex[b >> 4];
  out += kHex[b & 0xF];
  out += '}';
}

}  // namespace

void debug_quote_to(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b >= 0x80 && utf8::sequence_length(text, i) == 0) {
      append_byte_value(out, b);
      ++i;
      continue;
    }
    escape_char(out, utf8::next(text, i), U'"');
  }
  out += '"';
}

std::string with_invalid_bytes_shown(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    const std::size_t len = b < 0x80 ? 1 : utf8::sequence_length(text, i);
    if (len == 0) {
      append_byte_value(out, b);
      ++i;
      continue;
    }
    out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  debug_quote_to(out, text);
  return out;
}

std::string debug_escaped(std::string_view text) {
  std::string out = debug_quote(text);
  return out.substr(1, out.size() - 2);
}

std::string debug_quote_char(char32_t c) {
  std::string out = "'";
  escape_char(out, c, U'\'');
  out += '\'';
  return out;
}

std::string excerpt(std::string_view utf8_text) {
  if (utf8_text.size() <= kExcerptBytes) return std::string(utf8_text);
  std::size_t cut = kExcerptBytes;
  while (cut > 0 && (static_cast<unsigned char>(utf8_text[cut]) & 0xC0) == 0x80) --cut;
  std::string out(utf8_text.substr(0, cut));
  out += "\xE2\x80\xA6 (";
  out += std::to_string(utf8::count(utf8_text));
  out += " characters)";
  return out;
}

namespace {

// What a terminal would act on rather than show: C0 and C1 controls, format
// characters (bidirectional overrides) and line or paragraph separators.
bool acts_on_terminal(char32_t c) {
  if (c < 0x20 || c == 0x7F) return true;
  if (c < 0x80) return false;
  if (c < 0xA0) return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string server_text(std::string_view text) {
  std::string out;
  out.reserve(std::min(text.size(), kServerTextBytes) + 32);
  std::size_t i = 0;
  while (i < text.size() && out.size() < kServerTextBytes) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b >= 0x80 && utf8::sequence_length(text, i) == 0) {
      append_byte_value(out, b);
      ++i;
      continue;
    }
    const char32_t c = utf8::next(text, i);
    if (acts_on_terminal(c)) {
      escape_char(out, c, U'\0');
    } else {
      utf8::append(out, c);
    }
  }
  if (i < text.size()) {
    out += "\xE2\x80\xA6 (cut from ";
    out += std::to_string(text.size());
    out += " bytes)";
  }
  return out;
}

std::string text_position(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const std::size_t lines = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t line_start = lines == 0 ? 0 : before.rfind('\n') + 1;
  return " at line " + std::to_string(lines + 1) + " column " + std::to_string(offset - line_start + 1);
}

}  // namespace vesko
