#include "stdlib/number/aggregates.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "value/temporal.hpp"
#include "stdlib/shared_utils.hpp"

namespace vesko::stdlib {

namespace {

using Wide = __int128;
constexpr Wide kWideNanosPerSecond = 1'000'000'000;

bool all_ints(std::span<const Value> stream) {
  return std::all_of(stream.begin(), stream.end(), [](const Value& v) { return v.is_int(); });
}

std::vector<double> numbers_of(std::span<const Value> stream) {
  std::vector<double> out;
  out.reserve(stream.size());
  for (const Value& v : stream) {
    if (auto f = value::as_f64(v)) out.push_back(*f);
  }
  return out;
}

// Saturating: NaN to 0, beyond either end to that end.
std::int64_t saturating_int(double f) {
  if (std::isnan(f)) return 0;
  if (f >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (f < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(f);
}

Value quantity_result(const QuantityStream& qs, double magnitude) {
  Quantity q{qs.unit, magnitude, std::nullopt};
  if (qs.written_unit) q.written = WrittenForm{magnitude / qs.factor, *qs.written_unit};
  return Value::of_quantity(std::move(q));
}

Value duration_of_nanos(Wide nanos) {
  Wide secs = nanos / kWideNanosPerSecond;
  Wide rest = nanos % kWideNanosPerSecond;
  if (rest < 0) {
    rest += kWideNanosPerSecond;
    --secs;
  }
  if (secs > std::numeric_limits<std::int64_t>::max() || secs < std::numeric_limits<std::int64_t>::min()) {
    return Value::null();
  }
  return Value::of_duration(Duration{static_cast<std::int64_t>(secs), static_cast<std::uint32_t>(rest)});
}

// Every value read as a duration, in nanoseconds; none when one does not read.
std::optional<std::vector<Wide>> duration_nanos(std::span<const Value> stream) {
  std::vector<Wide> out;
  out.reserve(stream.size());
  for (const Value& v : stream) {
    auto d = value::as_duration_parts(v);
    if (!d) return std::nullopt;
    out.push_back(Wide{d->first} * kWideNanosPerSecond + d->second);
  }
  return out;
}

// The order statistic at i of keys (partially reordered in place).
template <class T>
T nth(std::vector<T>& keys, std::size_t i) {
  std::nth_element(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(i), keys.end());
  return keys[i];
}

// The least key after position i, once nth(keys, i) has run.
template <class T>
T next_after(const std::vector<T>& keys, std::size_t i) {
  return *std::min_element(keys.begin() + static_cast<std::ptrdiff_t>(i) + 1, keys.end());
}

struct Position {
  std::size_t i = 0;
  double f = 0.0;
};

Position interpolation_position(double p, std::size_t n) {
  const double x = p * static_cast<double>(n - 1);
  double fl = std::floor(x);
  std::size_t i = 0;
  if (fl >= 18446744073709551615.0) {
    i = std::numeric_limits<std::size_t>::max();
  } else if (fl > 0) {
    i = static_cast<std::size_t>(fl);
  } else {
    fl = 0;
  }
  return Position{std::min(i, n - 1), x - fl};
}

std::optional<Interpolated> interpolate_keys(std::vector<std::int64_t> keys, double p) {
  if (keys.empty()) return std::nullopt;
  const Position at = interpolation_position(p, keys.size());
  const double lo = from_total_order_key(nth(keys, at.i));
  if (!(at.f == 0.0) && at.i + 1 < keys.size()) {
    const double hi = from_total_order_key(next_after(keys, at.i));
    return Interpolated{lo + (hi - lo) * at.f, false};
  }
  return Interpolated{lo, at.f == 0.0};
}

std::optional<Interpolated> median_keys(std::vector<std::int64_t> keys) {
  const std::size_t n = keys.size();
  if (n == 0) return std::nullopt;
  if (n % 2 == 1) return Interpolated{from_total_order_key(nth(keys, n / 2)), true};
  const double lo = from_total_order_key(nth(keys, n / 2 - 1));
  const double hi = from_total_order_key(next_after(keys, n / 2 - 1));
  return Interpolated{(lo + hi) * 0.5, false};
}

std::vector<std::int64_t> keys_of(const std::vector<double>& numbers) {
  std::vector<std::int64_t> keys;
  keys.reserve(numbers.size());
  for (double d : numbers) keys.push_back(total_order_key(d));
  return keys;
}

enum class Statistic : std::uint8_t { Median, Percentile };

std::optional<Wide> duration_statistic(std::vector<Wide> nanos, Statistic which, double p) {
  const std::size_t n = nanos.size();
  if (n == 0) return std::nullopt;
  if (which == Statistic::Median) {
    if (n % 2 == 1) return nth(nanos, n / 2);
    const Wide lo = nth(nanos, n / 2 - 1);
    return (lo + next_after(nanos, n / 2 - 1)) / 2;
  }
  const Position at = interpolation_position(p, n);
  const Wide lo = nth(nanos, at.i);
  if (!(at.f == 0.0) && at.i + 1 < n) {
    const Wide hi = next_after(nanos, at.i);
    return lo + static_cast<Wide>(static_cast<long double>(hi - lo) * static_cast<long double>(at.f));
  }
  return lo;
}

// The statistic of the numbers of a stream, exact as an Int when `ints`
// (every value of the stream is an Int).
Value number_statistic(const std::vector<double>& numbers, bool ints, Statistic which, double p) {
  auto keys = keys_of(numbers);
  auto r = which == Statistic::Median ? median_keys(std::move(keys)) : interpolate_keys(std::move(keys), p);
  if (!r) return Value::null();
  if (r->exact && ints) return Value::of_int(saturating_int(r->value));
  return Value::of_float(r->value);
}

Value order_statistic(std::span<const Value> stream, Statistic which, double p, const UnitLookup& units) {
  QuantityStream qs = quantity_stream(stream, units);
  if (qs.outcome == QuantityStream::Outcome::Mixed) return Value::null();
  if (qs.outcome == QuantityStream::Outcome::Quantities) {
    auto keys = keys_of(qs.magnitudes);
    auto r = which == Statistic::Median ? median_keys(std::move(keys)) : interpolate_keys(std::move(keys), p);
    if (!r) return Value::null();
    return quantity_result(qs, r->value);
  }
  if (any_duration(stream)) {
    auto nanos = duration_nanos(stream);
    if (!nanos) return Value::null();
    auto r = duration_statistic(std::move(*nanos), which, p);
    return r ? duration_of_nanos(*r) : Value::null();
  }
  return number_statistic(numbers_of(stream), all_ints(stream), which, p);
}

// The data of the spread statistics; none when the stream gives Null.
std::optional<std::vector<double>> spread_data(std::span<const Value> stream, const UnitLookup& units) {
  QuantityStream qs = quantity_stream(stream, units);
  if (qs.outcome == QuantityStream::Outcome::Mixed) return std::nullopt;
  if (qs.outcome == QuantityStream::Outcome::Quantities) return std::move(qs.magnitudes);
  if (any_duration(stream)) {
    for (const Value& v : stream) {
      if (!value::as_duration_parts(v)) return std::nullopt;
    }
  }
  return numbers_of(stream);
}

// Σ(x − mean)² ÷ (n − s), sums in stream order; none when n ≤ s.
std::optional<double> variance_of(const std::vector<double>& data, bool sample) {
  const std::size_t s = sample ? 1 : 0;
  const std::size_t n = data.size();
  if (n <= s) return std::nullopt;
  double total = 0.0;
  for (double x : data) total += x;
  const double m = total / static_cast<double>(n);
  double squares = 0.0;
  for (double x : data) squares += (x - m) * (x - m);
  return squares / static_cast<double>(n - s);
}

bool text_orders(std::string_view text, const UnitLookup& units) {
  return temporal::parse_instant(text) || temporal::parse_duration(text) || quantity::parse(text, units);
}

bool usable_for_order(const Value& v, const UnitLookup& units) {
  switch (v.kind()) {
    case ValueKind::Int:
    case ValueKind::Float:
    case ValueKind::Quantity:
    case ValueKind::Instant:
    case ValueKind::Duration:
    case ValueKind::Period: return true;
    case ValueKind::Text: return value::as_f64(v).has_value() || text_orders(v.text(), units);
    default: return false;
  }
}

}  // namespace

std::vector<Value> min_max(std::span<const Value> stream, bool greatest, const UnitLookup& units) {
  if (quantity_stream(stream, units).outcome == QuantityStream::Outcome::Mixed) return {Value::null()};
  const Value* best = nullptr;
  value::SortKey best_key;
  for (const Value& v : stream) {
    if (!v.is_text() && !usable_for_order(v, units)) continue;
    value::SortKey key = value::sort_key(v, units);
    // A text keyed as a number read as one already: only a text keyed as
    // itself is asked again, so a column of numbers is read once.
    if (v.is_text() && key.kind == value::SortKey::Text && !usable_for_order(v, units)) continue;
    if (best != nullptr) {
      const auto c = value::compare_sort_keys(best_key, key);
      if (greatest ? c > 0 : c < 0) continue;
    }
    best = &v;
    best_key = std::move(key);
  }
  return {best != nullptr ? *best : Value::null()};
}

bool ExtremeStream::offer(Value&& v, const UnitLookup& units) {
  if (v.is_quantity() || v.is_table() || v.is_library()) return false;
  // As min_max reads each value, with no quantity in the stream.
  if (!v.is_text() && !usable_for_order(v, units)) return true;
  value::SortKey key = value::sort_key(v, units);
  if (v.is_text() && key.kind == value::SortKey::Text && !usable_for_order(v, units)) return true;
  if (best_) {
    const auto c = value::compare_sort_keys(best_key_, key);
    if (greatest_ ? c > 0 : c < 0) return true;
  }
  best_ = std::move(v);
  best_key_ = std::move(key);
  return true;
}

std::expected<Value, std::string> product(std::span<const Value> stream) {
  std::size_t quantities = 0;
  const Value* quantity = nullptr;
  bool any_number = false;
  for (const Value& v : stream) {
    if (v.is_quantity()) {
      ++quantities;
      quantity = &v;
    }
    any_number = any_number || value::as_f64(v).has_value();
  }
  if (!stream.empty() && !any_number) return Value::null();
  if (quantities >= 2) {
    return std::unexpected(std::string(
        "product: two quantities would multiply their units, which the unital fragment does not combine; take the "
        "magnitudes first"));
  }
  if (quantity != nullptr) {
    double h = 1.0;
    for (const Value& v : stream) {
      if (&v == quantity) continue;
      if (auto f = value::as_f64(v)) h *= *f;
    }
    const Quantity& q = quantity->quantity();
    Quantity out{q.unit, q.magnitude * h, std::nullopt};
    if (q.written) out.written = WrittenForm{q.written->number * h, q.written->unit};
    return Value::of_quantity(std::move(out));
  }
  // Integers, integer texts among them (as the sum reads them), multiply
  // exactly while they fit.
  if (std::all_of(stream.begin(), stream.end(), [](const Value& v) {
        const std::optional<Value> n = value::as_number(v);
        return n && n->is_int();
      })) {
    std::int64_t p = 1;
    bool overflow = false;
    for (const Value& v : stream) {
      if (__builtin_mul_overflow(p, value::as_number(v)->int_value(), &p)) {
        overflow = true;
        break;
      }
    }
    if (!overflow) return Value::of_int(p);
  }
  double p = 1.0;
  for (const Value& v : stream) {
    if (auto f = value::as_f64(v)) p *= *f;
  }
  return Value::of_float(p);
}

Value number_sum(const NumberStream& s) {
  if (s.count == 0) return Value::null();
  if (s.all_ints && !s.int_overflow) return Value::of_int(s.int_total);
  return Value::of_float(s.total);
}

Value number_mean(const NumberStream& s) {
  if (s.count == 0) return Value::null();
  return Value::of_float(s.total / static_cast<double>(s.count));
}

// An Int only when every value is one, as over the values themselves.
Value number_median(const NumberStream& s) {
  return number_statistic(s.numbers, s.all_ints && !s.texts, Statistic::Median, 0.0);
}

Value number_variance(const NumberStream& s, bool sample) {
  auto v = variance_of(s.numbers, sample);
  return v ? finite_or_null(*v) : Value::null();
}

Value number_std_dev(const NumberStream& s, bool sample) {
  auto v = variance_of(s.numbers, sample);
  return v ? finite_or_null(std::sqrt(*v)) : Value::null();
}

std::optional<Interpolated> interpolate_percentile(std::vector<double> numbers, double p) {
  return interpolate_keys(keys_of(numbers), p);
}

Value median(std::span<const Value> stream, const UnitLookup& units) {
  return order_statistic(stream, Statistic::Median, 0.0, units);
}

Value percentile(std::span<const Value> stream, double p, const UnitLookup& units) {
  return order_statistic(stream, Statistic::Percentile, p, units);
}

Value variance(std::span<const Value> stream, bool sample, const UnitLookup& units) {
  auto data = spread_data(stream, units);
  if (!data) return Value::null();
  auto v = variance_of(*data, sample);
  return v ? finite_or_null(*v) : Value::null();
}

Value std_dev(std::span<const Value> stream, bool sample, const UnitLookup& units) {
  auto data = spread_data(stream, units);
  if (!data) return Value::null();
  auto v = variance_of(*data, sample);
  return v ? finite_or_null(std::sqrt(*v)) : Value::null();
}

std::vector<double> positive_numbers(std::span<const Value> stream) {
  std::vector<double> out;
  out.reserve(stream.size());
  for (const Value& v : stream) {
    auto f = value::as_f64(v);
    if (f && *f > 0) out.push_back(*f);
  }
  return out;
}

Value entropy_of_counts(std::span<const double> counts) {
  double s = 0.0;
  for (double c : counts) s += c;
  if (!(s > 0)) return Value::null();
  double acc = 0.0;
  for (double c : counts) {
    const double p = c / s;
    acc += p * std::log2(p);
  }
  return finite_or_null(-acc);
}

Value yule_k(std::span<const double> counts) {
  double s1 = 0.0;
  double s2 = 0.0;
  for (double c : counts) {
    s1 += c;
    s2 += c * c;
  }
  if (!(s1 > 0)) return Value::null();
  return finite_or_null((s2 - s1) * 10000.0 / (s1 * s1));
}

std::vector<Value> zscores(std::span<const std::optional<double>> entries, bool sample) {
  std::vector<Value> out(entries.size());
  std::vector<double> present;
  present.reserve(entries.size());
  for (const auto& e : entries) {
    if (e) present.push_back(*e);
  }
  if (present.size() < 2) return out;
  const auto var = variance_of(present, sample);
  if (!var || *var == 0.0) return out;
  const double sd = std::sqrt(*var);
  if (!std::isfinite(sd)) return out;
  double total = 0.0;
  for (double x : present) total += x;
  const double m = total / static_cast<double>(present.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i]) out[i] = finite_or_null((*entries[i] - m) / sd);
  }
  return out;
}

}  // namespace vesko::stdlib
