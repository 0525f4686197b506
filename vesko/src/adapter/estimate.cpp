/*
 * Combines two estimates into one by adding their counts, with sums that stop at a ceiling instead
 * of wrapping.
 */
#include <algorithm>

#include "adapter/adapter.hpp"

namespace vesko {

namespace {

// The test subtracts rather than adds, so it cannot wrap itself, and an unbounded operand keeps
// the sum unbounded.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return a > Estimate::kUnbounded - b ? Estimate::kUnbounded : a + b;
}

}  // namespace

Estimate Estimate::add(const Estimate& first, const Estimate& second) {
  Estimate out;
  out.known = true;
  out.nodes = Range{add_saturating(first.nodes.low, second.nodes.low),
                    add_saturating(first.nodes.high, second.nodes.high)};
  if (first.bytes && second.bytes) {
    out.bytes = Range{add_saturating(first.bytes->low, second.bytes->low),
                      add_saturating(first.bytes->high, second.bytes->high)};
  } else {
    // A size known on one side only is taken as it is; with neither known it stays empty.
    out.bytes = second.bytes ? second.bytes : first.bytes;
  }
  if (first.requests && second.requests) {
    const std::uint64_t sum = std::uint64_t{*first.requests} + *second.requests;
    out.requests = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, 0xFFFFFFFFu));
  } else {
    out.requests = first.requests ? first.requests : second.requests;
  }
  // Both picks rest on the order in which the enumerators are declared.
  out.latency = std::max(first.latency, second.latency);
  out.confidence = std::min(first.confidence, second.confidence);
  return out;
}

}  // namespace vesko
