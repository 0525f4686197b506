#pragma once
// "$$N" and "$*": a path started at the node bound to join position N (or at
// the current node), read for its nodes. The binding is the one a search
// fixes while it tests a condition, else the capsa's own.

#include <cstdint>
#include <vector>

#include "exec/context/capsa.hpp"
#include "exec/correlate/join.hpp"
#include "exec/run/run.hpp"
#include "exec/steps/steps.hpp"
#include "value/value.hpp"

namespace vesko::correlate {

template <class Doc>
void eval_bound_nodes(const Doc& doc, NodeId node, const Operand::Context& operand, const steps::CondScope& scope,
                      std::vector<Value>& out) {
  NodeId start = node;
  if (operand.index) {
    const Binding* bound = nullptr;
    if (const JoinFrame* f = active_join(); f != nullptr && f->fixed != nullptr) {
      bound = f->fixed;
    } else if (scope.capsa != nullptr) {
      bound = &scope.capsa->joined().view();
    }
    const std::uint64_t n = *operand.index;
    // Beyond the parts: nothing; an unbound outer part: one null.
    if (bound == nullptr || n == 0 || n > bound->size()) return;
    const std::optional<NodeId>& entry = (*bound)[n - 1];
    if (!entry) {
      out.push_back(Value::null());
      return;
    }
    start = *entry;
  }
  if (operand.elements.empty()) {
    // The bound node itself: one value, no list of nodes.
    run::touch_node(start);
    out.push_back(operand.projection ? steps::node_property(doc, start, *operand.projection) : Value::of_bool(true));
    return;
  }
  static const std::vector<steps::Mark> no_marks;
  static const std::vector<registers::Register> no_registers;
  const std::vector<NodeId> nodes = steps::eval_steps_collect(
      doc, operand.elements, start, scope.marks ? *scope.marks : no_marks,
      scope.registers ? *scope.registers : no_registers);
  out.reserve(out.size() + nodes.size());
  for (NodeId n : nodes) {
    run::touch_node(n);
    out.push_back(operand.projection ? steps::node_property(doc, n, *operand.projection) : Value::of_bool(true));
  }
}

}  // namespace vesko::correlate
