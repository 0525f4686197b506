#pragma once
// What the planner can tell an adapter about a step before reading it: the
// traits every selected node carries, and one simple property condition the
// adapter may apply itself.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "ast/ast.hpp"
#include "value/value.hpp"

namespace vesko::plan {

// The single atoms of a step's trait groups, in order; empty when any group
// has several atoms, "*" or a negated atom (nothing can be pushed then).
std::vector<std::string_view> plain_trait_names(const Step& step);

// A comparison of a property of the candidate itself with a literal: the
// property name, the operator's code (0 "=", 1 "!=", 2 "<", 3 "<=", 4 ">",
// 5 ">=", 6 "*=") and the literal, all borrowed from the predicate.
struct Conjunct {
  std::string_view property;
  std::uint8_t code = 0;
  const Value* value = nullptr;
};

// A comparison between a bare property of the candidate (`::name`) and a
// literal, read with the property first: `7 = ::p` as `::p = 7` and
// `5 < ::p` as `::p > 5` (both sides compare alike either way round). None
// for every other form, and for a literal on the left of "==", "!==" or "*=".
struct PropertyComparison {
  std::string_view property;
  CompareOp op = CompareOp::Eq;
  const Value* literal = nullptr;
};
std::optional<PropertyComparison> property_comparison(const Predicate& predicate);

// The conjunct of a predicate, or none when it is not of that simple shape.
// A text literal that reads as a number is never offered: the query's
// equality holds "01" equal to 1 where a source's text match would not.
std::optional<Conjunct> pushdown_conjunct(const Predicate& predicate);

}  // namespace vesko::plan
