/*
 * Turns single values and plain counts into numeric results, telling failure by Null or an empty
 * optional. The value kernels take an exact Int path where one exists, so digits past 2^53
 * survive; otherwise they read a double, compute, and pass the outcome through integral_result or
 * finite_result, which turn NaN and infinity into Null. The keyness and collocation measures work
 * on doubles alone and check their domain before dividing. No state is kept between calls.
 */
#include "stdlib/number/number_functions.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace vesko::stdlib {

namespace {

// The bound below which an integral result is given as an Int.
constexpr double kIntBound = 9.2e18;

// A quantity is turned away before as_f64 is asked, so abs, the logs and pow do not answer from a
// quantity topic.
std::optional<double> numeric(const Value& v) {
  if (v.is_quantity()) return std::nullopt;
  return value::as_f64(v);
}

}  // namespace

Value integral_result(double r) {
  if (!std::isfinite(r)) return Value::null();
  // The bound lies just under 2^63, about 9.223e18: casting a double outside the int64 range is
  // undefined behaviour.
  if (std::fabs(r) < kIntBound) return Value::of_int(static_cast<std::int64_t>(r));
  return Value::of_float(r);
}

Value finite_result(double r) { return std::isfinite(r) ? Value::of_float(r) : Value::null(); }

double round_to_digits(double x, std::int64_t digits) {
  // The clamp keeps 10^d finite and above zero. With x = 1234.5 and digits = -2, m is 0.01, y is
  // 12.345, and 12 / 0.01 gives 1200.
  const std::int64_t d = digits < -30 ? -30 : digits > 30 ? 30 : digits;
  const double m = std::pow(10.0, static_cast<double>(d));
  const double y = x * m;
  // Scaling can overflow, as 1e300 with 30 digits does; x is then returned unrounded.
  if (!std::isfinite(y)) return x;
  return std::round(y) / m;
}

Value round_number(const Value& topic, Rounding mode, std::optional<std::int64_t> digits) {
  // An Int is already whole: no float round trip that could lose digits.
  if (topic.is_int() && !(mode == Rounding::Round && digits)) {
    const std::int64_t i = topic.int_value();
    // An Int at or past the bound falls through to the double path and comes back as a Float.
    if (std::fabs(static_cast<double>(i)) < kIntBound) return topic;
  }
  const std::optional<double> x = value::as_f64(topic);
  if (!x) return Value::null();
  switch (mode) {
    case Rounding::Floor: return integral_result(std::floor(*x));
    case Rounding::Ceil: return integral_result(std::ceil(*x));
    case Rounding::Round:
      if (digits) return finite_result(round_to_digits(*x, *digits));
      return integral_result(std::round(*x));
  }
  return Value::null();
}

Value abs_value(const Value& topic) {
  if (topic.is_int()) {
    const std::int64_t i = topic.int_value();
    if (i == std::numeric_limits<std::int64_t>::min()) return Value::of_float(9223372036854775808.0);
    return Value::of_int(i < 0 ? -i : i);
  }
  const std::optional<double> x = numeric(topic);
  if (!x) return Value::null();
  return finite_result(std::fabs(*x));
}

std::optional<UnaryMath> unary_math_of(std::string_view name) {
  if (name == "log") return UnaryMath::Log;
  if (name == "log2") return UnaryMath::Log2;
  if (name == "log10") return UnaryMath::Log10;
  if (name == "exp") return UnaryMath::Exp;
  if (name == "sqrt") return UnaryMath::Sqrt;
  return std::nullopt;
}

Value unary_math(const Value& topic, UnaryMath op, std::optional<double> base) {
  const std::optional<double> x = numeric(topic);
  if (!x) return Value::null();
  switch (op) {
    case UnaryMath::Log:
      if (base) {
        // Written as a negation so that a NaN base is refused too; base 1 would divide by ln 1 =
        // 0.
        if (!(*base > 0) || *base == 1) return Value::null();
        return finite_result(std::log(*x) / std::log(*base));
      }
      return finite_result(std::log(*x));
    case UnaryMath::Log2: return finite_result(std::log2(*x));
    case UnaryMath::Log10: return finite_result(std::log10(*x));
    case UnaryMath::Exp: return finite_result(std::exp(*x));
    case UnaryMath::Sqrt: return finite_result(std::sqrt(*x));
  }
  return Value::null();
}

Value pow_value(const Value& topic, const Value& exponent) {
  if (topic.is_quantity()) return Value::null();
  if (topic.is_int() && exponent.is_int() && exponent.int_value() >= 0 &&
      exponent.int_value() <= 4294967295LL) {
    std::int64_t base = topic.int_value();
    std::uint64_t e = static_cast<std::uint64_t>(exponent.int_value());
    std::int64_t result = 1;
    bool overflow = false;
    // For 3^5 the exponent bits are 101: result becomes 3, base goes 9 then 81, and the last bit
    // gives 3 * 81 = 243. Squaring once more than needed could overflow although the power fits,
    // as with 2^62.
    while (e > 0 && !overflow) {
      if ((e & 1u) != 0) overflow = __builtin_mul_overflow(result, base, &result);
      e >>= 1;
      // The base is squared only while a later bit still needs it.
      if (e > 0 && !overflow) overflow = __builtin_mul_overflow(base, base, &base);
    }
    if (!overflow) return Value::of_int(result);
    // Starts again from the arguments, since base and result no longer hold usable values after an
    // overflow.
    return finite_result(std::pow(static_cast<double>(topic.int_value()), static_cast<double>(exponent.int_value())));
  }
  const std::optional<double> x = numeric(topic);
  const std::optional<double> e = value::as_f64(exponent);
  if (!x || !e) return Value::null();
  return finite_result(std::pow(*x, *e));
}

namespace {

bool keyness_counts_valid(double a, double na, double b, double nb) {
  // A NaN among the counts fails one of the comparisons. With a + b = 0 both expected counts would
  // be 0.
  return a >= 0 && a <= na && b >= 0 && b <= nb && na > 0 && nb > 0 && a + b != 0;
}

std::optional<double> signed_keyness(double score, double a, double na, double b, double nb) {
  if (!std::isfinite(score)) return std::nullopt;
  // Shares are compared, not raw counts: 10 in 1000 against 15 in 3000 stays positive, as 0.01
  // exceeds 0.005.
  return b / nb > a / na ? -score : score;
}

}  // namespace

std::optional<double> log_likelihood(double a, double na, double b, double nb) {
  if (!keyness_counts_valid(a, na, b, nb)) return std::nullopt;
  const double n = na + nb;
  // The counts expected if both corpora shared one rate: 10 in 1000 against 10 in 3000 gives e1 =
  // 5, e2 = 15 and a score of about 5.75.
  const double e1 = na * (a + b) / n;
  const double e2 = nb * (a + b) / n;
  // A zero count adds nothing; computing 0 * log(0) would give NaN.
  const double t1 = a == 0 ? 0.0 : a * std::log(a / e1);
  const double t2 = b == 0 ? 0.0 : b * std::log(b / e2);
  return signed_keyness(2.0 * (t1 + t2), a, na, b, nb);
}

std::optional<double> chi_squared(double a, double na, double b, double nb) {
  if (!keyness_counts_valid(a, na, b, nb)) return std::nullopt;
  const double rest = (na - a) + (nb - b);
  // Both corpora consist wholly of the counted item, and the divisor below would be 0.
  if (rest == 0) return std::nullopt;
  const double n = na + nb;
  const double cross = a * (nb - b) - (na - a) * b;
  return signed_keyness(n * cross * cross / ((a + b) * rest * na * nb), a, na, b, nb);
}

std::optional<double> collocation(Collocation measure, double fxy, double fx, double fy, double n) {
  // Written so that a NaN fails every test.
  if (!(fxy > 0 && fx > 0 && fy > 0 && fxy <= fx && fxy <= fy)) return std::nullopt;
  double r = 0;
  switch (measure) {
    case Collocation::Mi:
      if (!(n > 0)) return std::nullopt;
      // With fxy = 8, fx = 16, fy = 32 and n = 1024 this is log2(8192 / 512) = 4. The two Dice
      // measures do not use n, so they leave it unchecked.
      r = std::log2(n * fxy / (fx * fy));
      break;
    case Collocation::TScore:
      if (!(n > 0)) return std::nullopt;
      r = (fxy - fx * fy / n) / std::sqrt(fxy);
      break;
    case Collocation::Dice: r = 2.0 * fxy / (fx + fy); break;
    case Collocation::LogDice: r = 14.0 + std::log2(2.0 * fxy / (fx + fy)); break;
  }
  if (!std::isfinite(r)) return std::nullopt;
  return r;
}

double haversine_km(double lat1, double lon1, double lat2, double lon2) {
  constexpr double kRad = std::numbers::pi / 180.0;
  const double p1 = lat1 * kRad;
  const double p2 = lat2 * kRad;
  const double dp = (lat2 - lat1) * kRad;
  const double dl = (lon2 - lon1) * kRad;
  const double s = std::sin(dp / 2);
  const double t = std::sin(dl / 2);
  // Rounding may carry the sum a hair above 1 for antipodal points.
  const double h = std::min(1.0, s * s + std::cos(p1) * std::cos(p2) * t * t);
  // The factor is twice the sphere's radius of 6371 km. A quarter turn along the equator has h =
  // 0.5 and gives about 10007.5 km.
  return 12742.0 * std::asin(std::sqrt(h));
}

}  // namespace vesko::stdlib
