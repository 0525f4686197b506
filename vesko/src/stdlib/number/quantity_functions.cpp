/*
 * Converts and rounds quantities, moves between durations and unit counts, and folds streams into
 * a sum or mean. A quantity carries an SI magnitude used for arithmetic and, optionally, the
 * number and unit it was written in; the code here keeps the two in step. Both sum and mean first
 * classify the stream with quantity_stream, then look for durations, and only then add plain
 * numbers. That order matters, because a stream mixing quantities or durations with something
 * unsuitable must end as Null and not as a partial total.
 */
#include "stdlib/number/quantity_functions.hpp"

#include <cmath>
#include <limits>

#include "value/temporal.hpp"
#include "stdlib/shared_utils.hpp"

namespace vesko::stdlib {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

Value quantity_value(std::string unit, double magnitude, std::optional<WrittenForm> written) {
  Quantity q;
  q.unit = std::move(unit);
  q.magnitude = magnitude;
  q.written = std::move(written);
  return Value::of_quantity(std::move(q));
}

// The SI magnitude and the written form of a stream value, or none.
struct StreamQuantity {
  double magnitude = 0;
  std::string_view unit;
  const WrittenForm* written = nullptr;
};

}  // namespace

std::optional<Quantity> quantity_of(const Value& topic, const UnitLookup& units) {
  if (topic.is_quantity()) return topic.quantity();
  if (topic.is_text()) return quantity::parse(topic.text(), units);
  return std::nullopt;
}

Value convert_quantity(const Quantity& q, std::string_view unit, const UnitLookup& units) {
  const std::optional<UnitDef> def = units(unit);
  // Comparing expansions is the dimension check. The magnitude stays as it is and only the written
  // form changes: 5000 m asked for in a unit of factor 1000 is written as 5.
  if (!def || def->expansion != q.unit) return Value::null();
  return quantity_value(q.unit, q.magnitude, WrittenForm{q.magnitude / def->factor, std::string(unit)});
}

Value round_quantity(const Quantity& q, Rounding mode, std::optional<std::int64_t> digits, const UnitLookup& units) {
  // Rounding works on what the reader sees, not on the SI magnitude: 1.26 km to one digit becomes
  // 1.3 km, and the magnitude is rebuilt as 1300.
  const double number = q.written ? q.written->number : q.magnitude;
  const std::string& unit = q.written ? q.written->unit : q.unit;
  double rounded = number;
  switch (mode) {
    case Rounding::Floor: rounded = std::floor(number); break;
    case Rounding::Ceil: rounded = std::ceil(number); break;
    case Rounding::Round: rounded = digits ? round_to_digits(number, *digits) : std::round(number); break;
  }
  const std::optional<UnitDef> def = units(unit);
  // With no written form the number is already the SI magnitude, so it can stand unscaled when the
  // lookup does not know the unit.
  const double magnitude = def ? rounded * def->factor : rounded;
  return quantity_value(q.unit, magnitude, WrittenForm{rounded, unit});
}

Value duration_units(const Value& topic, double factor) {
  if (topic.is_duration()) {
    const Duration d = topic.duration();
    const double x = (static_cast<double>(d.seconds) + static_cast<double>(d.nanos) / 1e9) / factor;
    // A whole count becomes an Int while small enough to cast: 120 s over a factor of 60 gives Int
    // 2, and 90 s gives Float 1.5.
    if (std::fabs(x) < 1e15 && x == std::trunc(x)) return Value::of_int(static_cast<std::int64_t>(x));
    return finite_result(x);
  }
  const std::optional<double> v = value::as_f64(topic);
  if (!v) return Value::null();
  const double t = *v * factor;
  // Flooring, not truncating, keeps the nanoseconds non-negative: -0.25 s becomes -1 s plus
  // 750000000 ns.
  const double whole = std::floor(t);
  Duration d;
  // The cast to int64 is defined only within its range, so NaN becomes 0 seconds and values beyond
  // either end saturate.
  if (std::isnan(whole)) {
    d.seconds = 0;
  } else if (whole >= 9223372036854775807.0) {
    d.seconds = std::numeric_limits<std::int64_t>::max();
  } else if (whole <= -9223372036854775808.0) {
    d.seconds = std::numeric_limits<std::int64_t>::min();
  } else {
    d.seconds = static_cast<std::int64_t>(whole);
  }
  const double fraction = (t - whole) * 1e9;
  // An infinite t makes the fraction NaN, which this test skips.
  if (std::isfinite(fraction) && fraction > 0) {
    d.nanos = fraction >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(fraction);
  }
  // A fraction that rounds up to a whole second carries into the seconds.
  if (d.nanos >= kNanosPerSecond) {
    d.nanos = 0;
    if (d.seconds < std::numeric_limits<std::int64_t>::max()) ++d.seconds;
  }
  return Value::of_duration(d);
}

QuantityStream quantity_stream(std::span<const Value> stream, const UnitLookup& units) {
  QuantityStream out;
  bool any = false;
  // Texts are tried as quantities only once a real Quantity is present; a stream of texts alone
  // yields None and is left to the number path.
  for (const Value& v : stream) any = any || v.is_quantity();
  if (!any) return out;
  out.magnitudes.reserve(stream.size());
  bool unit_alive = true;
  for (const Value& v : stream) {
    // Declared outside the branches because q may point into it until the end of the iteration.
    std::optional<Quantity> read;
    const Quantity* q = nullptr;
    if (v.is_quantity()) {
      q = &v.quantity();
    } else if (v.is_text() && (read = quantity::parse(v.text(), units))) {
      q = &*read;
    } else {
      // One unreadable value, a Null included, spoils the whole stream, and the fresh result drops
      // the magnitudes gathered so far.
      return QuantityStream{QuantityStream::Outcome::Mixed, {}, {}, {}, 1.0};
    }
    // No magnitudes yet means this is the first value, which sets the dimension for the rest.
    if (out.magnitudes.empty()) {
      out.unit = q->unit;
    } else if (q->unit != out.unit) {
      return QuantityStream{QuantityStream::Outcome::Mixed, {}, {}, {}, 1.0};
    }
    if (unit_alive) {
      // A NaN written number counts as not zero.
      const bool keeps = q->written && !(q->written->number == 0) &&
                         (!out.written_unit || *out.written_unit == q->written->unit);
      if (!keeps) {
        // Once lost, the written unit stays lost. Without this flag the next value would find
        // written_unit empty and set it anew.
        unit_alive = false;
        out.written_unit.reset();
      } else if (!out.written_unit) {
        out.written_unit = q->written->unit;
        // The factor is derived from the first value, 5 km with magnitude 5000 giving 1000, which
        // is why a written zero cannot serve.
        out.factor = q->magnitude / q->written->number;
      }
    }
    out.magnitudes.push_back(q->magnitude);
  }
  out.outcome = QuantityStream::Outcome::Quantities;
  return out;
}

namespace {

Value stream_quantity(const QuantityStream& qs, double magnitude) {
  std::optional<WrittenForm> written;
  // Dividing by the factor returns to the shared unit: 1 km and 0.5 km sum to 1500, written as 1.5
  // km. With no shared unit the result has only its SI form.
  if (qs.written_unit) written = WrittenForm{magnitude / qs.factor, *qs.written_unit};
  return quantity_value(qs.unit, magnitude, std::move(written));
}

double magnitude_sum(const QuantityStream& qs) {
  // Negative zero is the true neutral start: 0.0 + -0.0 is 0.0, which would lose the sign of a
  // stream of negative zeros.
  double total = -0.0;
  for (double m : qs.magnitudes) total += m;
  return total;
}

bool all_durations(std::span<const Value> stream) {
  for (const Value& v : stream) {
    if (!v.is_duration()) return false;
  }
  return true;
}

Value duration_sum(std::span<const Value> stream) {
  std::int64_t seconds = 0;
  std::int64_t nanos = 0;  // at most 2^32 terms below 10^9 each: no overflow
  for (const Value& v : stream) {
    const Duration d = v.duration();
    if (__builtin_add_overflow(seconds, d.seconds, &seconds)) return Value::null();
    nanos += d.nanos;
  }
  // Whole seconds in the nanosecond total are carried over: 1.7 s and 2.6 s give 3 s and
  // 1300000000 ns, hence 4 s and 300000000 ns.
  if (__builtin_add_overflow(seconds, nanos / kNanosPerSecond, &seconds)) return Value::null();
  return Value::of_duration(Duration{seconds, static_cast<std::uint32_t>(nanos % kNanosPerSecond)});
}

Value duration_mean(std::span<const Value> stream) {
  // An int64 count of seconds in nanoseconds reaches about 9.2e27, far past 64 bits. The stream
  // must not be empty, which mean checks before calling.
  __int128 total = 0;
  for (const Value& v : stream) {
    const Duration d = v.duration();
    total += static_cast<__int128>(d.seconds) * kNanosPerSecond + d.nanos;
  }
  const __int128 q = total / static_cast<__int128>(stream.size());
  __int128 s = q / kNanosPerSecond;
  __int128 r = q % kNanosPerSecond;
  // Division truncates toward zero, so a negative mean leaves a negative remainder. For -1.5 s, s
  // = -1 and r = -500000000 become -2 and 500000000.
  if (r < 0) {
    r += kNanosPerSecond;
    --s;
  }
  return Value::of_duration(Duration{static_cast<std::int64_t>(s), static_cast<std::uint32_t>(r)});
}

}  // namespace

Value sum(std::span<const Value> stream, const UnitLookup& units) {
  const QuantityStream qs = quantity_stream(stream, units);
  if (qs.outcome == QuantityStream::Outcome::Quantities) return stream_quantity(qs, magnitude_sum(qs));
  if (qs.outcome == QuantityStream::Outcome::Mixed || stream.empty()) return Value::null();
  if (any_duration(stream)) return all_durations(stream) ? duration_sum(stream) : Value::null();
  bool any_number = false;
  bool all_ints = true;
  std::int64_t int_total = 0;
  bool int_overflow = false;
  double total = -0.0;
  for (const Value& v : stream) {
    // A text counts as the number it reads as, an integer text as an
    // integer (a CSV cell "7" adds as 7, as sqlite3 adds it), so integers
    // past 2^53 keep every digit.
    const std::optional<Value> n = value::as_number(v);
    if (!n) {
      // A value that is no number is passed over, but it still makes the result a Float: Int 1,
      // Null and Int 2 sum to 3.0.
      all_ints = false;
      continue;
    }
    any_number = true;
    if (n->is_int()) {
      // The double total runs beside the exact one, ready as the answer if the integers overflow
      // or a Float turns up.
      total += static_cast<double>(n->int_value());
      if (!int_overflow) int_overflow = __builtin_add_overflow(int_total, n->int_value(), &int_total);
    } else {
      all_ints = false;
      total += n->float_value();
    }
  }
  if (!any_number) return Value::null();
  if (all_ints && !int_overflow) return Value::of_int(int_total);
  return Value::of_float(total);
}

Value mean(std::span<const Value> stream, const UnitLookup& units) {
  const QuantityStream qs = quantity_stream(stream, units);
  if (qs.outcome == QuantityStream::Outcome::Quantities) {
    return stream_quantity(qs, magnitude_sum(qs) / static_cast<double>(qs.magnitudes.size()));
  }
  if (qs.outcome == QuantityStream::Outcome::Mixed || stream.empty()) return Value::null();
  if (any_duration(stream)) return all_durations(stream) ? duration_mean(stream) : Value::null();
  double total = -0.0;
  std::size_t count = 0;
  for (const Value& v : stream) {
    if (const std::optional<double> x = value::as_f64(v)) {
      total += *x;
      // Only values that read as numbers are counted, so the others do not pull the mean down.
      ++count;
    }
  }
  if (count == 0) return Value::null();
  return Value::of_float(total / static_cast<double>(count));
}

}  // namespace vesko::stdlib
