/*
 * Prices a step into a source that is still closed. estimate_unopened asks the pre-open callback
 * about the step's path, and nodes_from_probe turns the answer into a node range, looser wherever
 * the source could not apply the step's filters. When the path gets no answer, from_root asks
 * again with an empty path, and no answer there either makes the estimate unknown.
 */
#include "adapter/mount_estimate.hpp"

#include <algorithm>

namespace vesko::mount {

namespace {

Estimate with_nodes(std::uint64_t low, std::uint64_t high, Estimate::Latency latency, Estimate::Confidence confidence) {
  Estimate e;
  e.known = true;
  e.nodes = Estimate::Range{low, high};
  e.requests = 1;
  e.latency = latency;
  e.confidence = confidence;
  return e;
}

// The entry's root answers for a step it could not place: somewhere below,
// any number of nodes.
Estimate from_root(const PreOpenEstimate& pre_open, const MountStepRequest& request, bool use_probe) {
  const auto root = pre_open(request.node_cap, request.byte_cap, {}, {}, {});
  if (!root) return Estimate::unknown();
  if (use_probe) return nodes_from_probe(*root, request);
  return with_nodes(0, Estimate::kUnbounded, root->latency, Estimate::Confidence::Bound);
}

}  // namespace

Estimate nodes_from_probe(const ProbeEstimate& probe, const MountStepRequest& request) {
  Estimate e;
  e.known = true;
  e.bytes = probe.bytes;
  e.latency = probe.latency;
  e.requests = 1;
  e.confidence = probe.confidence != 0 ? Estimate::Confidence::Bound : Estimate::Confidence::Guess;

  const bool has_predicates = !request.predicates.empty();
  const bool has_conditions = !request.conditions.empty();
  // With predicates empty and no flags, all_of holds over nothing, so a step with conditions alone
  // counts as applied.
  const bool applied = (has_predicates || has_conditions) && probe.applied.size() == request.predicates.size() &&
                       std::ranges::all_of(probe.applied, [](bool b) { return b; });
  const std::uint64_t high = probe.nodes_high;
  if (applied && has_conditions) {
    if (!request.descendants) {
      e.nodes = {0, high};
    } else {
      // With nodes_high 40 an unnamed step gives 0 to 40 if the source bounds descendants; a named
      // one is unbounded.
      e.nodes = {0, !request.name && probe.upper_bounds_descendants ? high : Estimate::kUnbounded};
    }
  } else if (applied) {
    e.nodes = {0, request.descendants && request.name ? Estimate::kUnbounded : high};
  } else if (!request.descendants) {
    e.nodes = {0, high};
  } else {
    const bool bare = !has_predicates && !has_conditions && !request.name;
    // The source's lower bound holds only while nothing narrows the step.
    e.nodes = {bare ? probe.nodes_low : 0, Estimate::kUnbounded};
  }
  return e;
}

Estimate estimate_unopened(const PreOpenEstimate& pre_open, std::span<const std::string> remaining,
                           const MountStepRequest& request) {
  const bool plain_child =
      request.predicates.empty() && request.conditions.empty() && !request.descendants && request.name;
  if (plain_child) {
    std::vector<std::string> full(remaining.begin(), remaining.end());
    full.emplace_back(*request.name);
    if (auto known = pre_open(request.node_cap, request.byte_cap, full, {}, {})) {
      // An answer for the full path stands for the one named child.
      return with_nodes(1, 1, known->latency, Estimate::Confidence::Exact);
    }
    // With no path left, the child sits directly under the root, so the root's own range bounds
    // it.
    return from_root(pre_open, request, remaining.empty());
  }
  if (auto known = pre_open(request.node_cap, request.byte_cap, remaining, request.predicates, request.conditions)) {
    return nodes_from_probe(*known, request);
  }
  return from_root(pre_open, request, false);
}

}  // namespace vesko::mount
