#pragma once
// Character tests and slicing helpers of the reference readers. Every slice
// is cut at a character boundary: the delimiters looked for are ASCII bytes
// or whole UTF-8 sequences, and trimming steps over whole characters.

#include <cstddef>
#include <string>
#include <string_view>

namespace vesko::bibref::scan {

// Unicode White_Space.
constexpr bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An ASCII letter, or an alphabetic character from U+00AA up.
bool is_letter(char32_t c);
// A to Z, or an upper-case character from U+00C0 up.
bool is_upper(char32_t c);

// The first character (U+FFFD for malformed bytes; 0 for the empty text).
char32_t first_char(std::string_view s);
// Whether the text starts with an upper-case letter.
bool starts_upper(std::string_view s);
bool starts_letter(std::string_view s);

std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
inline std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::string_view strip_trailing(std::string_view s, char c);
std::string_view strip_leading(std::string_view s, char c);

bool all_digits(std::string_view s);  // false for the empty text

// Full Unicode lower-casing.
std::string lower(std::string_view s);

// The text after the last white space of s (s taken as it is).
std::string_view last_word(std::string_view s);

inline std::string_view before(std::string_view s, std::size_t at) { return s.substr(0, at); }
inline std::string_view after(std::string_view s, std::size_t at, std::size_t skip) {
  return s.substr(at + skip);
}

}  // namespace vesko::bibref::scan
