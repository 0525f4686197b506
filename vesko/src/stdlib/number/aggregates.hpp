#pragma once
// The numeric statistics of a whole stream: min and max, product, median and
// percentile, variance and standard deviation, entropy, Yule's K and the
// per-entry standard scores. Each takes the stream in order and answers one
// value (Null when the statistic cannot be formed); none throws.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "number/number.hpp"
#include "quantity/quantity.hpp"
#include "stdlib/number/quantity_functions.hpp"
#include "value/value.hpp"

namespace vesko::stdlib {

// The quantity reading of a stream, and sum and mean, are in
// quantity_functions.hpp.

// The least or greatest usable value itself (the last of equals), or one Null.
std::vector<Value> min_max(std::span<const Value> stream, bool greatest, const UnitLookup& units);

// The value min_max picks, offered a value at a time and keeping only the
// best so far. `offer` is false, with nothing kept, for a value whose answer
// needs the whole stream: a quantity (every other value must then read as
// one of its dimension) or a table or library value (which the function
// refuses).
class ExtremeStream {
 public:
  explicit ExtremeStream(bool greatest) : greatest_(greatest) {}
  bool offer(Value&& v, const UnitLookup& units);
  Value result() const { return best_ ? *best_ : Value::null(); }

 private:
  bool greatest_;
  std::optional<Value> best_;
  value::SortKey best_key_;
};

// The product; the error is the message of two or more quantities.
std::expected<Value, std::string> product(std::span<const Value> stream);

struct Interpolated {
  double value = 0.0;
  bool exact = false;
};
std::optional<Interpolated> interpolate_percentile(std::vector<double> numbers, double p);

Value median(std::span<const Value> stream, const UnitLookup& units);
// p is a fraction from 0 to 1.
Value percentile(std::span<const Value> stream, double p, const UnitLookup& units);
Value variance(std::span<const Value> stream, bool sample, const UnitLookup& units);
Value std_dev(std::span<const Value> stream, bool sample, const UnitLookup& units);

// A stream whose every value is an Int, a Float, a Text or Null, read as it
// comes, so a caller that reads plain numbers need not keep the values: the
// float readings in stream order (only with `keep`), their running sum, and
// the exact total while every number is an Int. The statistics below answer
// from it exactly what they answer from the values themselves.
struct NumberStream {
  explicit NumberStream(bool keep_numbers) : keep(keep_numbers) {}

  // False, with nothing read, for any other value. A Null, which each of
  // the statistics passes over as no number, still tells that not every
  // value is an Int: a descendant walk reads one for each node without the
  // property, and need not turn to the values for it. A text counts as the
  // number it reads as (a table's cells are texts), any other text as a Null.
  bool add(const Value& v) {
    if (v.is_text()) return add_text(v.text());
    double x = 0.0;
    if (v.is_int()) {
      x = static_cast<double>(v.int_value());
      if (!int_overflow) int_overflow = __builtin_add_overflow(int_total, v.int_value(), &int_total);
    } else if (v.is_float()) {
      x = v.float_value();
      all_ints = false;
    } else if (v.is_null()) {
      all_ints = false;
      return true;
    } else {
      return false;
    }
    add_number(x);
    return true;
  }

  // A text read as `sum` reads it: an integer text adds as its Int, exactly.
  // The median still answers no Int over texts, whose values are no Ints.
  bool add_text(std::string_view t) {
    texts = true;
    number::PlainNumber plain = number::read_plain_number(t);
    if (!plain.read) {
      const std::optional<Value> n = number::parse_number(t);
      if (!n) {
        all_ints = false;
        return true;
      }
      plain.read = true;
      plain.integer = n->is_int();
      if (plain.integer) plain.int_value = n->int_value();
      else plain.float_value = n->float_value();
    }
    if (plain.integer) {
      if (!int_overflow) int_overflow = __builtin_add_overflow(int_total, plain.int_value, &int_total);
      add_number(static_cast<double>(plain.int_value));
    } else {
      all_ints = false;
      add_number(plain.float_value);
    }
    return true;
  }

  void add_number(double x) {
    total += x;
    ++count;
    if (keep) numbers.push_back(x);
  }

  bool keep = false;
  std::vector<double> numbers;
  double total = -0.0;  // in stream order, as the sum of the values adds
  std::size_t count = 0;
  bool all_ints = true;
  std::int64_t int_total = 0;
  bool int_overflow = false;
  bool texts = false;  // some value was a text
};

// sum, mean, median and variance (std_dev) of a stream of plain numbers;
// median and variance need the kept numbers.
Value number_sum(const NumberStream& s);
Value number_mean(const NumberStream& s);
Value number_median(const NumberStream& s);
Value number_variance(const NumberStream& s, bool sample);
Value number_std_dev(const NumberStream& s, bool sample);

// The float readings greater than 0, in stream order.
std::vector<double> positive_numbers(std::span<const Value> stream);
Value entropy_of_counts(std::span<const double> counts);
Value yule_k(std::span<const double> counts);

// One result per entry: the standard score of each present number, Null for
// an absent one and for every entry when the spread is nil.
std::vector<Value> zscores(std::span<const std::optional<double>> entries, bool sample);

}  // namespace vesko::stdlib
