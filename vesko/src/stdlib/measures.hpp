#pragma once
// The pairwise measures of two series over a stream: the numeric ones
// (corr, spearman, cosine, delta, dp) over pairs of floats and the label
// ones (kappa, precision, recall, f1) over pairs of values; and the
// hierarchical numbering of an outline from its depths. Sums run in pair
// order, one addition at a time, so results do not depend on the build.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "value/value.hpp"

namespace vesko::stdlib {

// The measure named over the number pairs; Null for fewer than two pairs,
// for a name other than the five, or when the result is not finite.
Value named_stream_measure(std::string_view name, std::span<const std::pair<double, double>> pairs);

// The label measure named over the value pairs (first: the truth, second:
// the prediction); Null for no pairs, a name other than the four, or when
// the measure cannot be formed.
Value stream_measure(std::string_view name, std::span<const std::pair<Value, Value>> pairs);

// The deepest level an outline numbers below its shallowest.
inline constexpr std::int64_t kOutlineLevels = 64;

struct OutlineNumber {
  std::uint32_t depth = 0;  // 0..64, below the shallowest depth
  std::string label;        // "1", "1.2", "2.1.1"
};

// One entry per item: depths relative to the shallowest present one (an
// absent depth sits there), clamped to 0..64, numbered with a stack of
// counters that starts skipped levels at 1.
std::vector<OutlineNumber> outline_numbers(std::span<const std::optional<std::int64_t>> depths);

}  // namespace vesko::stdlib
