#pragma once
// The caller's ceiling on what one query may cost, written as budget text
// ("nodes=1M,bytes=2GiB,requests=10,strict").

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "adapter/adapter.hpp"

namespace vesko::plan {

struct Budget {
  std::optional<std::uint64_t> nodes;
  std::optional<std::uint64_t> bytes;
  std::optional<std::uint32_t> requests;
  bool strict = false;
};

// Budget text to a Budget; the error is the message shown to the caller.
std::expected<Budget, std::string> parse_budget(std::string_view text);

// One count with an optional k/M/G/T or Ki/Mi/Gi/Ti unit and any trailing b/B;
// `label` is the budget word the count belongs to, quoted by the messages.
std::expected<std::uint64_t, std::string> parse_count(std::string_view label, std::string_view text);

// Compares a plan's combined estimate with the budget: nullopt accepts, a
// sentence refuses ("the plan estimates 500 nodes; the budget allows 100").
std::optional<std::string> check_estimate(const Budget& budget, const Estimate& estimate);

}  // namespace vesko::plan
