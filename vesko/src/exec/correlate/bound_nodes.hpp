#pragma once
// "$$N" and "$*": a path started at the node bound to join position N (or at
// the current node), read for its nodes. The binding is the one a search
// fixes while it tests a condition, else the capsa's own.

#include <cstdint>
#include <vector>

#include "exec/context/capsa.hpp"
#include "exec/correlate/join.hpp"
#include "exec/serialize/serialize.hpp"
#include "exec/run/run.hpp"
#include "exec/steps/steps.hpp"
#include "value/value.hpp"

namespace vesko::correlate {

// What "$$N" or "$*" reaches: the bound node itself without steps, else the
// nodes its steps reach from it; `unbound` for an outer part left without
// a partner (the operand then stands for one Null). Reached nodes are noted
// in the innermost gathering list.
struct BoundReach {
  bool unbound = false;
  std::vector<NodeId> nodes;
};

template <class Doc>
BoundReach bound_reach(const Doc& doc, NodeId node, const Operand::Context& operand, const steps::CondScope& scope) {
  BoundReach out;
  NodeId start = node;
  if (operand.index) {
    const Binding* bound = nullptr;
    if (const JoinFrame* f = active_join(); f != nullptr && f->fixed != nullptr) {
      bound = f->fixed;
    } else if (scope.capsa != nullptr) {
      bound = &scope.capsa->joined().view();
    }
    const std::uint64_t n = *operand.index;
    // Beyond the parts: nothing.
    if (bound == nullptr || n == 0 || n > bound->size()) return out;
    const std::optional<NodeId>& entry = (*bound)[n - 1];
    if (!entry) {
      out.unbound = true;
      return out;
    }
    start = *entry;
  }
  if (operand.elements.empty()) {
    run::touch_node(start);
    out.nodes.push_back(start);
    return out;
  }
  static const std::vector<steps::Mark> no_marks;
  static const std::vector<registers::Register> no_registers;
  out.nodes = steps::eval_steps_collect(doc, operand.elements, start, scope.marks ? *scope.marks : no_marks,
                                        scope.registers ? *scope.registers : no_registers);
  for (NodeId n : out.nodes) run::touch_node(n);
  return out;
}

// As values: each node's projection, or without one the node's content, as
// `| json` writes it (a partner in a record's field or a register); a
// condition reads a partner without a projection as true.
template <class Doc>
void eval_bound_nodes(const Doc& doc, NodeId node, const Operand::Context& operand, const steps::CondScope& scope,
                      steps::NodeYield yield, std::vector<Value>& out) {
  const BoundReach reach = bound_reach(doc, node, operand, scope);
  if (reach.unbound) {
    out.push_back(Value::null());
    return;
  }
  steps::read_nodes(doc, std::span<const NodeId>(reach.nodes), operand.projection ? &*operand.projection : nullptr,
                    yield, out);
}

}  // namespace vesko::correlate
