#include "plan/plan.hpp"

namespace vesko::plan {

Plan build(const Query& /*query*/, const Adapter& /*document*/, std::optional<std::uint64_t> /*node_cap*/,
           std::optional<std::uint64_t> /*byte_cap*/) {
  return Plan{};
}

Estimate combined_estimate(const Plan& plan) { return plan.estimate; }

std::optional<std::string> check_budget(const Budget& budget, const Plan& plan) {
  return check_estimate(budget, combined_estimate(plan));
}

}  // namespace vesko::plan
