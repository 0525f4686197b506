#pragma once
// Reading text that stands for a number: "42", "1,234.5", "1 234,5",
// "1'234", "1e5", and the words inf, -inf and nan.
//
// The module `number/` holds the reading of number texts; it is one unit with
// `value/` and `quantity/`, and may call them and `encoding/`.

#include <optional>
#include <string>
#include <string_view>

#include "value/value.hpp"

namespace vesko::number {

// With Point, "." marks decimals and "," groups digits; with Comma the reverse.
enum class DecimalMark { Point, Comma };

// An Int or a Float; none when the text is not a number.
std::optional<Value> parse_number(std::string_view text, DecimalMark mark = DecimalMark::Point);
// The number with ASCII digits, "." as decimal mark and "e" for the exponent.
std::optional<std::string> normalize_number(std::string_view text, DecimalMark mark = DecimalMark::Point);
// None for a locale whose conventions are unknown.
std::optional<DecimalMark> decimal_mark_of_locale(std::string_view locale);
// ".", "point", ",", "comma" (any case, surrounding white space ignored).
std::optional<DecimalMark> decimal_mark_from_name(std::string_view name);

}  // namespace vesko::number
