#pragma once
// The static plan of a query: what its steps are estimated to cost, built
// from the adapters' estimate operations before anything is read, and its
// check against the caller's budget.
//
// The per-step estimator is not written yet: every plan carries the unknown
// estimate, which a strict budget refuses and any other budget accepts.

#include <cstdint>
#include <optional>
#include <string>

#include "adapter/adapter.hpp"
#include "ast/ast.hpp"
#include "plan/budget.hpp"

namespace vesko::plan {

struct Plan {
  // The combined estimate of the whole query.
  Estimate estimate = Estimate::unknown();
};

// The plan of a query over a document; the estimators stop counting at the caps.
Plan build(const Query& query, const Adapter& document, std::optional<std::uint64_t> node_cap,
           std::optional<std::uint64_t> byte_cap);

// The plan's combined estimate.
Estimate combined_estimate(const Plan& plan);

// Nothing when the budget accepts the plan, else the refusal sentence.
std::optional<std::string> check_budget(const Budget& budget, const Plan& plan);

}  // namespace vesko::plan
