#pragma once
// The operands that choose: "(P ? A : B)", "A ?? B" and the value match
// "(X ?= P ? V : … : D)". Only the chosen operand runs, so a branch not
// taken records no diagnostic; what the condition, the subject and the arm
// patterns read is not an origin of the result, what the chosen branch
// reads is. The chosen operand is read as the choice is (`yield`): a
// condition that tests the choice tests what it chooses.

#include <vector>

#include "ast/ast.hpp"
#include "exec/compare/compare.hpp"
#include "exec/operand/witness.hpp"
#include "value/value.hpp"

namespace vesko::operand {

template <class Doc>
void eval_cond(const Doc& doc, NodeId node, const Operand::Cond& cond, const Scope& scope, steps::NodeYield yield,
               std::vector<Value>& out) {
  run::push_dropped_scratch();
  const bool holds = eval_predicate(doc, node, *cond.test, scope);
  (void)close_witnesses();
  eval_operand_as(doc, node, holds ? *cond.then : *cond.otherwise, scope, yield, out);
}

// The left side's values collapse into one (several make one list); no value
// or a single Null falls back on the right side, whose values pass unchanged.
// "a ?? b ?? c" nests to the right as deep as it is long: its sides are tried
// in a loop.
template <class Doc>
void eval_coalesce(const Doc& doc, NodeId node, const Operand::Coalesce& c, const Scope& scope,
                   steps::NodeYield yield, std::vector<Value>& out) {
  const Operand::Coalesce* link = &c;
  while (true) {
    std::vector<Value> left;
    eval_operand_as(doc, node, *link->left, scope, yield, left);
    if (left.size() == 1 && !left.front().is_null()) {
      out.push_back(std::move(left.front()));
      return;
    }
    if (left.size() > 1) {
      out.push_back(value::share_list(std::move(left)));
      return;
    }
    const auto* next = std::get_if<Operand::Coalesce>(&link->right->form);
    if (next == nullptr) break;
    link = next;
  }
  eval_operand_as(doc, node, *link->right, scope, yield, out);
}

// Whether one arm fits the subject: a regex arm by a search of the subject's
// text (Null on either side and a pattern that does not compile fit
// nothing), any other arm by value equality. The pattern's reads are dropped.
template <class Doc>
bool arm_holds(const Doc& doc, NodeId node, const MatchArm& arm, const Value& subject, const Scope& scope) {
  run::push_dropped_scratch();
  const Value pattern = eval_first_value(doc, node, *arm.key, scope);
  bool holds = false;
  if (arm.regex) {
    holds = !subject.is_null() && !pattern.is_null() && compare::value_matches_pattern(subject, pattern, true);
  } else {
    const auto unit_of = [&doc](std::string_view name) { return doc.unit(name); };
    holds = compare::compare_values(subject, pattern, UnitLookup(unit_of));
  }
  (void)close_witnesses();
  return holds;
}

template <class Doc>
void eval_match(const Doc& doc, NodeId node, const Operand::Match& m, const Scope& scope, steps::NodeYield yield,
                std::vector<Value>& out) {
  run::push_dropped_scratch();
  bool several = false;
  const Value subject = side_value(doc, node, *m.subject, scope, &several);
  (void)close_witnesses();
  // A subject that is the list of several nodes' contents fits an arm
  // where one of them does, as a comparison of them would hold.
  const auto fits = [&](const MatchArm& arm) {
    if (!several) return arm_holds(doc, node, arm, subject, scope);
    for (const Value& item : subject.list()) {
      if (arm_holds(doc, node, arm, item, scope)) return true;
    }
    return false;
  };
  for (const MatchArm& arm : m.arms) {
    if (fits(arm)) {
      eval_operand_as(doc, node, *arm.result, scope, yield, out);
      return;
    }
  }
  eval_operand_as(doc, node, *m.otherwise, scope, yield, out);
}

}  // namespace vesko::operand
