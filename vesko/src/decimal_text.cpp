/*
 * Rewrites number text as people type it into one form with "." as the fraction mark and no group
 * separators. normalize_decimal_text makes a single pass over sign, integer digits, fraction and
 * exponent, and any text left over rejects the whole. It does not trim, so outer white space makes
 * it fail unless trim_white_space has run first. Digits are copied as text and never converted, so
 * no precision is lost and no range is checked.
 */
#include "decimal_text.hpp"

#include "utf8.hpp"

namespace vesko::number {

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

// Decodes the character at s[i] without consuming; malformed gives nothing.
std::optional<char32_t> char_at(std::string_view s, std::size_t i, std::size_t& len) {
  // len is 0 for malformed bytes, so a caller must test the result before stepping by len.
  len = utf8::sequence_length(s, i);
  if (len == 0) return std::nullopt;
  std::size_t j = i;
  return utf8::next(s, j);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = 0;
    auto c = char_at(text, begin, len);
    if (!c || !is_white_space(*c)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t len = 0;
    auto c = char_at(text, start, len);
    // The character must end exactly at end; otherwise stray continuation bytes follow it and
    // trimming stops there.
    if (!c || start + len != end || !is_white_space(*c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

DecimalConvention decimal_convention(std::string_view text) {
  std::string t(trim_white_space(text));
  for (char& c : t) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (t == "." || t == "point") return DecimalConvention::Point;
  if (t == "," || t == "comma") return DecimalConvention::Comma;
  return DecimalConvention::Unknown;
}

std::optional<std::string> normalize_decimal_text(std::string_view s, bool comma_mode) {
  const char decimal_mark = comma_mode ? ',' : '.';
  const char group_mark = comma_mode ? '.' : ',';
  // Length of a group separator at s[i], or 0.
  auto separator_at = [&](std::size_t i) -> std::size_t {
    const char c = s[i];
    // Separators are not required to match each other: with "." as the decimal mark, "1,234 567"
    // is read as 1234567.
    if (c == group_mark || c == ' ' || c == '\'') return 1;
    std::size_t len = 0;
    auto cp = char_at(s, i, len);
    if (cp && (*cp == 0xA0 || *cp == 0x2019 || *cp == 0x202F)) return len;
    return 0;
  };

  std::string out;
  out.reserve(s.size() + 1);
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) out.push_back(s[i++]);

  // Integer digits, in groups when separators are used.
  std::string int_digits;
  // Counts the digits since the last separator. The first group may have one to three, each later
  // one exactly three: "1,234,567" passes, while "1234,567" and "12,34" fail.
  std::size_t group_len = 0;
  bool grouped = false;
  while (i < s.size()) {
    if (is_digit(s[i])) {
      int_digits.push_back(s[i++]);
      ++group_len;
      continue;
    }
    const std::size_t sep = separator_at(i);
    // Not an error yet: the character may be the decimal mark or an exponent, which the steps
    // below check.
    if (sep == 0) break;
    if (group_len == 0) return std::nullopt;  // empty group
    if (!grouped) {
      if (group_len > 3) return std::nullopt;
      grouped = true;
    } else if (group_len != 3) {
      return std::nullopt;
    }
    group_len = 0;
    i += sep;
  }
  if (grouped && group_len != 3) return std::nullopt;  // also a trailing separator

  bool has_fraction_mark = false;
  std::string fraction;
  if (i < s.size() && s[i] == decimal_mark) {
    has_fraction_mark = true;
    ++i;
    while (i < s.size() && is_digit(s[i])) fraction.push_back(s[i++]);
  }
  // One side of the mark may be empty but not both: ".5" becomes "0.5" and "5." stays "5.", while
  // "-" or "." alone is refused.
  if (int_digits.empty() && fraction.empty()) return std::nullopt;

  std::string exponent;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    exponent.push_back('e');
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exponent.push_back(s[i++]);
    const std::size_t digits_from = i;
    while (i < s.size() && is_digit(s[i])) exponent.push_back(s[i++]);
    // An exponent letter needs at least one digit after its optional sign, so "1e" and "1e+" are
    // refused.
    if (i == digits_from) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;

  out += int_digits.empty() ? std::string("0") : int_digits;
  if (has_fraction_mark) {
    // The mark is "." in both modes: in comma mode "1.234,5e3" comes out as "1234.5e3".
    out.push_back('.');
    out += fraction;
  }
  out += exponent;
  return out;
}

}  // namespace vesko::number
