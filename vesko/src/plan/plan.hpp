#pragma once
// The static plan of a query: which branches it walks, with which steps,
// which condition of each step the source applies itself and what the source
// expects each step to cost. Built from the syntax tree by asking the
// document two questions per step (`select_path`, `estimate`) before a node
// is read; its combined estimate is what a budget is checked against, and
// its text is the `vesko/plan` document.
//
// The module `plan/` holds the plan (here: `PlanNode`, `build_plan_with_limits`
// asking the document `select_path` and `estimate` once each per step,
// `estimate` combining steps in sequence and branches and joined parts side by
// side, the `vesko/plan` document with `write_payload`, `write_estimate`,
// `plan_document` and `text_entry`); the budget text and its check
// (`budget.hpp`); and what a step can tell an adapter (`pushdown.hpp`:
// `plain_trait_names`, `pushdown_conjunct`, which never offers a text literal
// that reads as a number).
//
// It may call `adapter/`, `ast/`, `encoding/`, `number/`, `unparse/` and
// `value/`.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/adapter.hpp"
#include "ast/ast.hpp"
#include "plan/budget.hpp"
#include "value/value.hpp"

namespace vesko::plan {

enum class PlanAxis : std::uint8_t { Child = 0, Descendant = 1, Walk = 2 };

// One property condition of a step offered to the source; owned, so a plan
// outlives the query it was built from.
struct PlanConjunct {
  std::string property;
  std::uint8_t code = 0;  // 0 "=", 1 "!=", 2 "<", 3 "<=", 4 ">", 5 ">=", 6 "*="
  Value literal;
};

// The names from the root to a step: a prefix of one list that the steps of
// a branch share, so that a long path holds its names once, not once per step.
struct ScopePath {
  std::shared_ptr<const std::vector<std::string>> all;
  std::size_t size = 0;
  std::span<const std::string> names() const { return {all->data(), size}; }
};

struct PlanStep {
  Estimate estimate;  // unknown unless the source was asked and answered
  std::vector<PlanConjunct> conjuncts;  // at most one
  std::vector<std::string> traits;
  std::optional<std::string> name;  // the plain name test
  std::optional<ScopePath> scope;  // names from the root to the step, when known
  std::optional<std::vector<bool>> pushed;  // one flag per conjunct; absent when the source did not say
  std::uint64_t predicates = 0;
  PlanAxis axis = PlanAxis::Child;
};

struct PlanBranch {
  std::vector<PlanStep> steps;
  bool anchored = false;
  // Holds a quantified group: it may reach any number of nodes and has no
  // step of its own, so the branch's cost is unknown rather than that of the
  // steps around it.
  bool has_group = false;
};

struct PlanNode {
  std::vector<PlanNode> parts;  // the joined parts, in query order
  std::vector<PlanBranch> branches;
};

// The run's name for the plan it keeps.
using Plan = PlanNode;

// The budget's caps, handed to the source's estimate as hints.
struct Limits {
  std::optional<std::uint64_t> nodes;
  std::optional<std::uint64_t> bytes;
};

PlanNode build_plan(const Query& query, const Adapter& document);
PlanNode build_plan_with_limits(const Query& query, const Adapter& document, const Limits& limits);
std::vector<PlanStep> plan_branch(const std::vector<PathElement>& elements, bool anchored, const Adapter& document,
                                  const Limits& limits);

// The combined estimate of a node: parts and branches side by side, the
// steps of a branch in sequence; unknown when any of them is.
Estimate estimate(const PlanNode& plan);

// Nothing when the budget accepts the plan, else the refusal sentence.
std::optional<std::string> check_budget(const Budget& budget, const PlanNode& plan);

// Appends the entry line "key=text", which the tesk reader reads back as
// the text exactly: the text as it is where a line carries it, else (a line
// feed, carriage return or NUL in it, or bytes that are no UTF-8) embedded
// as base64url, typed std/enc/plain (std/enc/bin) on the line before.
void text_entry(std::string& out, std::string_view key, std::string_view text);

// Appends the step sections of the node and its parts; one per step added to
// `counter`. Parts carry the prefixes "0.", "0.1.", ... .
void write_payload(const PlanNode& plan, std::string& out, std::string_view prefix, std::uint64_t& counter);
// Appends the estimate lines.
void write_estimate(std::string& out, const Estimate& estimate);

// The whole `vesko/plan` document of the plan and the query text as given.
std::string plan_document(const PlanNode& plan, std::string_view query);

}  // namespace vesko::plan
