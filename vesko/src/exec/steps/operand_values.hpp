#pragma once
// One operand's values as a single value, for callers that take one: none
// is Null, one is itself, several are one list in order.

#include <utility>
#include <vector>

#include "exec/operand/operand.hpp"
#include "exec/steps/steps.hpp"
#include "value/value.hpp"

namespace vesko::steps {

template <class Doc>
Value eval_operand_values(const Doc& doc, NodeId node, const Operand& operand, const CondScope& scope = {}) {
  std::vector<Value> values;
  operand::eval_operand(doc, node, operand, scope, values);
  if (values.empty()) return Value::null();
  if (values.size() == 1) return std::move(values.front());
  return value::share_list(std::move(values));
}

// An operand's value in a pipeline stage: for a capsa without members the
// first value (Null when none), so a stage does not gather what it does not
// keep; for a group capsa, whose operands may read all its members, every
// value, collapsed as above.
template <class Doc>
Value stage_operand_value(const Doc& doc, NodeId node, const Operand& operand, const CondScope& scope,
                          bool has_members) {
  if (!has_members) return operand::eval_first_value(doc, node, operand, scope);
  return eval_operand_values(doc, node, operand, scope);
}

}  // namespace vesko::steps
