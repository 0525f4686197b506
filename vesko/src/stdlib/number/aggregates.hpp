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
#include <vector>

#include "quantity/quantity.hpp"
#include "stdlib/number/quantity_functions.hpp"
#include "value/value.hpp"

namespace vesko::stdlib {

// The quantity reading of a stream, and sum and mean, are in
// quantity_functions.hpp.

// The least or greatest usable value itself (the last of equals), or one Null.
std::vector<Value> min_max(std::span<const Value> stream, bool greatest, const UnitLookup& units);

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

// The float readings greater than 0, in stream order.
std::vector<double> positive_numbers(std::span<const Value> stream);
Value entropy_of_counts(std::span<const double> counts);
Value yule_k(std::span<const double> counts);

// One result per entry: the standard score of each present number, Null for
// an absent one and for every entry when the spread is nil.
std::vector<Value> zscores(std::span<const std::optional<double>> entries, bool sample);

}  // namespace vesko::stdlib
