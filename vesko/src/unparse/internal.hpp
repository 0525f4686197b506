#pragma once
// Character classes shared by the bare-word tests of the printer's files.

namespace vesko::unparse::detail {

// An ASCII letter, or a character above U+00A9 with the Alphabetic property.
bool is_letter(char32_t c);
// An ASCII digit, or a character above U+00B1 with a numeric type.
bool is_digit(char32_t c);
bool is_alphanumeric(char32_t c);

}  // namespace vesko::unparse::detail
