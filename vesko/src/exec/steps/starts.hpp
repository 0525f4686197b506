#pragma once
// Path starts, the node-id form "((!expr))" included: its expression is
// evaluated as an operand at the served node, and the nodes its values name
// (exec/identity/node_ids.hpp) start the path.

#include <vector>

#include "exec/identity/identity.hpp"
#include "exec/identity/node_ids.hpp"
#include "exec/operand/operand.hpp"
#include "exec/run/run.hpp"
#include "exec/steps/steps.hpp"

// Declared here as well: this header is reached from the operand evaluator's
// own header before its definitions.
namespace vesko::operand {
template <class Doc>
void eval_operand(const Doc& doc, NodeId node, const Operand& operand, const steps::CondScope& scope,
                  std::vector<Value>& out);
}  // namespace vesko::operand

namespace vesko::steps {

template <class Doc>
std::vector<NodeId> path_starts(const Doc& doc, const PathStart& start, NodeId served, const CondScope& scope) {
  const auto* ids = std::get_if<PathStart::NodeIdExpr>(&start.form);
  if (ids == nullptr) {
    static const std::vector<Mark> no_marks;
    return identity::start_nodes(doc, start, served, scope.marks ? *scope.marks : no_marks);
  }
  // The nodes read to find the ids are not the origins of what the path reaches.
  std::vector<Value> values;
  run::push_dropped_scratch();
  operand::eval_operand(doc, served, *ids->expr, scope, values);
  (void)run::take_scratch();
  return identity::nodes_named_by(doc, std::span<const Value>(values));
}

}  // namespace vesko::steps
