#pragma once
// The number functions of the library as plain kernels over values: the
// scalar dispatcher reads the call's arguments and hands them in, so these
// never look at a call and never record a message. A result that is not a
// finite number is Null.

#include <cstdint>
#include <optional>
#include <string_view>

#include "value/value.hpp"

namespace vesko::stdlib {

// An integral float as an Int while |r| < 9.2e18, else the Float; Null when
// not finite.
Value integral_result(double r);
// A finite float as a Float, anything else as Null.
Value finite_result(double r);

// round without digits (halves away from zero, integral), with digits (a
// Float); floor and ceil (integral). Null for a topic that is not numeric.
enum class Rounding : std::uint8_t { Round, Floor, Ceil };
double round_to_digits(double x, std::int64_t digits);
Value round_number(const Value& topic, Rounding mode, std::optional<std::int64_t> digits);

// |x|: an Int stays an Int (the smallest one becomes a Float), any other
// numeric topic a Float; a Quantity or a non-numeric topic Null.
Value abs_value(const Value& topic);

enum class UnaryMath : std::uint8_t { Log, Log2, Log10, Exp, Sqrt };
std::optional<UnaryMath> unary_math_of(std::string_view name);
// log with a base b takes ln x / ln b; a base at most 0 or exactly 1 gives Null.
Value unary_math(const Value& topic, UnaryMath op, std::optional<double> base);

// The power: an Int topic and an Int exponent from 0 to 2^32 - 1 exactly by
// repeated squaring while it fits, else the float power.
Value pow_value(const Value& topic, const Value& exponent);

// Keyness of a count a in a corpus of na against b in nb, signed by the
// direction; none when the counts do not make sense.
std::optional<double> log_likelihood(double a, double na, double b, double nb);
std::optional<double> chi_squared(double a, double na, double b, double nb);

// Collocation measures of a co-occurrence count fxy with the words' counts
// fx, fy and the corpus size n; none outside their domain.
enum class Collocation : std::uint8_t { Mi, TScore, Dice, LogDice };
std::optional<double> collocation(Collocation measure, double fxy, double fx, double fy, double n);

// The great-circle distance in kilometres between two points in degrees.
double haversine_km(double lat1, double lon1, double lat2, double lon2);

}  // namespace vesko::stdlib
