#pragma once
// A mount's estimate of a step that leads into a source not opened yet: the
// source's own pre-open estimate turned into the plan's `Estimate`, so a
// budget can price the step without opening the source.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/adapter.hpp"

namespace vesko::mount {

// The step as the mount's estimate receives it.
struct MountStepRequest {
  std::optional<std::uint64_t> node_cap;
  std::optional<std::uint64_t> byte_cap;
  std::span<const StepFilter> predicates;
  std::span<const StepFilter> conditions;  // the step's second condition list
  std::optional<std::string_view> name;
  bool descendants = false;
};

// What an unopened source answers about a path before it is opened.
struct ProbeEstimate {
  std::optional<Estimate::Range> bytes;
  std::vector<bool> applied;  // one flag per predicate: applied by the source
  std::uint64_t nodes_low = 0;
  std::uint64_t nodes_high = Estimate::kUnbounded;
  bool upper_bounds_descendants = false;
  Estimate::Latency latency = Estimate::Latency::Memory;
  std::uint8_t confidence = 0;  // any non-zero value counts as set
};

// (node cap, byte cap, path segments, predicates, second conditions) -> the
// source's answer, or none when it cannot say.
using PreOpenEstimate = std::function<std::optional<ProbeEstimate>(
    std::optional<std::uint64_t>, std::optional<std::uint64_t>, std::span<const std::string>,
    std::span<const StepFilter>, std::span<const StepFilter>)>;

Estimate nodes_from_probe(const ProbeEstimate& probe, const MountStepRequest& request);

// `remaining`: the step's path below the entry's own name.
Estimate estimate_unopened(const PreOpenEstimate& pre_open, std::span<const std::string> remaining,
                           const MountStepRequest& request);

}  // namespace vesko::mount
