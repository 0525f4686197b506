#pragma once
// Decimal conventions of number texts written by people: which mark separates
// the fraction, and the rewriting of such a text into the canonical form
// ("-1234.5e3") that the value operations read numbers from.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesko::number {

enum class DecimalConvention : std::uint8_t { Point, Comma, Unknown };

// "." and "point" give Point, "," and "comma" give Comma, after trimming white
// space and lowering ASCII letters; anything else, the empty text included, Unknown.
DecimalConvention decimal_convention(std::string_view text);

// The canonical number text of a grouped decimal, or nothing when the text is
// not one. In comma mode "," marks the fraction and "." groups digits; else the
// reverse. Space, apostrophe, U+00A0, U+2019 and U+202F group in both modes.
std::optional<std::string> normalize_decimal_text(std::string_view text, bool comma_mode);

// Whether c is a Unicode White_Space character.
bool is_white_space(char32_t c);

// The text without leading and trailing Unicode white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace vesko::number
