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

}  // namespace vesko::steps
