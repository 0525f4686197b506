#pragma once
// The first argument of "default(...)" and "sh(...)" read for one capsa
// inside a gathering scope of its own: what the argument read comes back
// beside the result, for the stage to make it the capsa's origins.

#include <optional>
#include <string>
#include <utility>

#include "ast/ast.hpp"
#include "exec/operand/operand.hpp"
#include "exec/operand/witness.hpp"

namespace vesko::commands {

template <class T>
struct WithWitnesses {
  T value;
  BareNodeList nodes;
};

// The topic of a capsa under "default(...)": the topic itself when it is
// there and not Null (nothing evaluated), else the first argument's value
// (a literal as written, an operand's first value; Null for anything else
// and without arguments).
template <class Doc>
WithWitnesses<Value> default_topic(const NamedCall& call, Value topic, bool missing, const Doc& doc, NodeId node,
                                   const operand::Scope& scope) {
  if (!missing) return {std::move(topic), {}};
  run::push_scratch();
  Value v = Value::null();
  if (!call.operands.empty()) {
    const CommandArg& first = *call.operands.front();
    if (const auto* lit = first.as<CommandArg::Literal>()) {
      v = lit->value;
    } else if (const auto* expr = first.as<CommandArg::Expression>()) {
      v = operand::argument_first_value(doc, node, *expr->value, scope, "default");
    }
  }
  return {std::move(v), operand::close_witnesses()};
}

// The command text of "sh(...)" for one capsa: none without arguments; the
// text form of a literal or of an operand's first value (Null writes the
// empty text); the empty text for the other argument forms.
template <class Doc>
WithWitnesses<std::optional<std::string>> shell_command_text(const NamedCall& call, const Doc& doc, NodeId node,
                                                             const operand::Scope& scope) {
  if (call.operands.empty()) return {std::nullopt, {}};
  run::push_scratch();
  std::string text;
  const CommandArg& first = *call.operands.front();
  if (const auto* lit = first.as<CommandArg::Literal>()) {
    value::write_text(lit->value, text);
  } else if (const auto* expr = first.as<CommandArg::Expression>()) {
    value::write_text(operand::argument_first_value(doc, node, *expr->value, scope, "sh"), text);
  }
  return {std::optional<std::string>(std::move(text)), operand::close_witnesses()};
}

}  // namespace vesko::commands
