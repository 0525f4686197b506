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

// The branch "(P ? A : B)" takes; what the test reads is no origin.
template <class Doc>
const Operand& cond_arm(const Doc& doc, NodeId node, const Operand::Cond& cond, const Scope& scope) {
  run::push_dropped_scratch();
  const bool holds = eval_predicate(doc, node, *cond.test, scope);
  (void)close_witnesses();
  return holds ? *cond.then : *cond.otherwise;
}

template <class Doc>
void eval_cond(const Doc& doc, NodeId node, const Operand::Cond& cond, const Scope& scope, steps::NodeYield yield,
               std::vector<Value>& out) {
  eval_operand_as(doc, node, cond_arm(doc, node, cond, scope), scope, yield, out);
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

// The result of the first arm the subject fits, else the default.
template <class Doc>
const Operand& match_arm(const Doc& doc, NodeId node, const Operand::Match& m, const Scope& scope) {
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
    if (fits(arm)) return *arm.result;
  }
  return *m.otherwise;
}

template <class Doc>
void eval_match(const Doc& doc, NodeId node, const Operand::Match& m, const Scope& scope, steps::NodeYield yield,
                std::vector<Value>& out) {
  eval_operand_as(doc, node, match_arm(doc, node, m, scope), scope, yield, out);
}

// The operand a choosing form stands for at this node: the branch a
// condition or a value match takes, followed through nested ones; any other
// operand is itself. A form that holds a node ('| xml' writing it as read, a
// register giving it back) sees the taken branch as if it stood there.
template <class Doc>
const Operand& taken_arm(const Doc& doc, NodeId node, const Operand& operand, const Scope& scope) {
  const Operand* at = &operand;
  while (true) {
    if (const auto* cond = std::get_if<Operand::Cond>(&at->form)) {
      at = &cond_arm(doc, node, *cond, scope);
    } else if (const auto* m = std::get_if<Operand::Match>(&at->form)) {
      at = &match_arm(doc, node, *m, scope);
    } else {
      return *at;
    }
  }
}

// Whether an operand is a choosing form one of whose branches `names`.
template <class Names>
bool some_arm(const Operand& operand, const Names& names) {
  if (!std::holds_alternative<Operand::Cond>(operand.form) && !std::holds_alternative<Operand::Match>(operand.form)) {
    return false;
  }
  std::vector<const Operand*> open{&operand};
  while (!open.empty()) {
    const Operand* at = open.back();
    open.pop_back();
    if (const auto* cond = std::get_if<Operand::Cond>(&at->form)) {
      open.push_back(cond->then.get());
      open.push_back(cond->otherwise.get());
    } else if (const auto* m = std::get_if<Operand::Match>(&at->form)) {
      for (const MatchArm& arm : m->arms) open.push_back(arm.result.get());
      open.push_back(m->otherwise.get());
    } else if (at != &operand && names(*at)) {
      return true;
    }
  }
  return false;
}

}  // namespace vesko::operand
