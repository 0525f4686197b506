#pragma once
// The capture search of a condition: the groups of its last matching "=="
// comparison with an ordinary right operand (a regular expression), in
// written order. "!" and the parentheses of a sub-condition are looked through; "&&" and "||" are searched on both
// sides whatever decided the condition; globs, "!==" and every other
// comparison give none.

#include <optional>
#include <vector>

#include "ast/ast.hpp"
#include "exec/operand/captures.hpp"
#include "exec/operand/operand.hpp"

namespace vesko::operand {

// `computed` holds the sides the condition's own evaluation left; a side it
// did not compute (skipped by "&&" or "||") is evaluated here, unless doing
// so could act beyond giving values (a shell stage, a prefixed command).
template <class Doc>
std::optional<CaptureSet> pattern_captures(const Doc& doc, NodeId node, const Predicate& condition, const Scope& scope,
                                           const ComputedSides* computed) {
  // Operands evaluated here leave nothing for the search itself.
  steps::CaptureScope quiet;
  if (scope.captures) quiet = *scope.captures;
  quiet.computed = nullptr;
  Scope eval_scope = scope;
  eval_scope.captures = &quiet;

  std::optional<CaptureSet> last;
  // Written order with a work list: conditions chain to any length.
  std::vector<const Predicate*> pending{&condition};
  while (!pending.empty()) {
    const Predicate* p = pending.back();
    pending.pop_back();
    if (const auto* o = std::get_if<Predicate::Or>(&p->form)) {
      pending.push_back(o->right.get());
      pending.push_back(o->left.get());
      continue;
    }
    if (const auto* a = std::get_if<Predicate::And>(&p->form)) {
      pending.push_back(a->right.get());
      pending.push_back(a->left.get());
      continue;
    }
    if (const auto* n = std::get_if<Predicate::Not>(&p->form)) {
      pending.push_back(n->operand.get());
      continue;
    }
    if (const Predicate* inner = parenthesised_condition(*p)) {
      pending.push_back(inner);
      continue;
    }
    const auto* c = std::get_if<Predicate::Compare>(&p->form);
    if (c == nullptr || c->op != CompareOp::Match || std::holds_alternative<Operand::Pattern>(c->right->form)) continue;
    std::optional<CaptureSet> found;
    if (const ComputedSide* known = computed ? computed->find(c) : nullptr) {
      found = captures_of_match(known->left, known->right);
    } else {
      if (has_effects(*c->right)) continue;
      const Value right = eval_first_value(doc, node, *c->right, eval_scope);
      if (!pattern_has_groups(right) || has_effects(*c->left)) continue;
      std::vector<Value> left;
      eval_operand(doc, node, *c->left, eval_scope, left);
      found = captures_of_match(left, right);
    }
    if (found) last = std::move(found);
  }
  return last;
}

}  // namespace vesko::operand
