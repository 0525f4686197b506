#pragma once
// Reading text that stands for a number: "42", "1,234.5", "1 234,5",
// "1'234", "1e5", and the words inf, -inf and nan.
//
// The module `number/` holds the reading of number texts; it is one unit with
// `value/` and `quantity/`, and may call them and `encoding/`.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "value/value.hpp"

namespace vesko::number {

// With Point, "." marks decimals and "," groups digits; with Comma the reverse.
enum class DecimalMark { Point, Comma };

// An Int or a Float; none when the text is not a number. An integer text
// past 64 bits reads as the nearest real, and is noted in the slot below.
std::optional<Value> parse_number(std::string_view text, DecimalMark mark = DecimalMark::Point);
// The first integer text past 64 bits that parse_number read on this thread
// as the nearest real since the slot was last cleared (a bounded excerpt of
// its digits; empty when none): whoever runs on the caller's behalf clears
// it first and says it once after, since nothing else would.
std::string& wide_integer_text();
// The same reading of a plain text only: an optional minus, at most 18
// digits and, with the point, a fraction of at most 19 digits in all; not
// `read` for any other text (which parse_number may still read). Most number
// texts of a table column are plain, and this is their quick reading, inline
// for the loops that read one per row.
struct PlainNumber {
  bool read = false;
  bool integer = false;
  std::int64_t int_value = 0;
  double float_value = 0.0;
};
inline PlainNumber read_plain_number(std::string_view t, DecimalMark mark = DecimalMark::Point) {
  // A fraction reads as m / 10^k with both exact in a double (m at most
  // 2^53, k at most 18), so the one division rounds as the full reader does.
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                       1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
  PlainNumber out;
  const char* p = t.data();
  const char* const end = p + t.size();
  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  const char* const digits = p;
  std::uint64_t m = 0;
  while (p < end && static_cast<unsigned char>(*p - '0') <= 9 && p - digits < 19) {
    m = m * 10 + static_cast<unsigned>(*p++ - '0');
  }
  const auto whole = static_cast<std::size_t>(p - digits);
  if (whole == 0 || whole > 18) return out;
  if (p == end) {
    const auto v = static_cast<std::int64_t>(m);
    out.read = out.integer = true;
    out.int_value = negative ? -v : v;
    return out;
  }
  if (*p != '.' || mark != DecimalMark::Point) return out;
  const char* const fraction = ++p;
  // At most 19 digits in all, which a 64-bit word holds.
  while (p < end && static_cast<unsigned char>(*p - '0') <= 9 && whole + static_cast<std::size_t>(p - fraction) < 19) {
    m = m * 10 + static_cast<unsigned>(*p++ - '0');
  }
  const auto places = static_cast<std::size_t>(p - fraction);
  if (p != end || places == 0 || m > (std::uint64_t{1} << 53)) return out;
  const double x = static_cast<double>(m) / kPowers[places];
  out.read = true;
  out.float_value = negative ? -x : x;
  return out;
}
// The number with ASCII digits, "." as decimal mark and "e" for the exponent.
std::optional<std::string> normalize_number(std::string_view text, DecimalMark mark = DecimalMark::Point);
// None for a locale whose conventions are unknown.
std::optional<DecimalMark> decimal_mark_of_locale(std::string_view locale);
// ".", "point", ",", "comma" (any case, surrounding white space ignored).
std::optional<DecimalMark> decimal_mark_from_name(std::string_view name);

}  // namespace vesko::number
