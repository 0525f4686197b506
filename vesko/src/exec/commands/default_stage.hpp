#pragma once
// '| default(x)': a capsa whose topic is null or absent takes the first
// argument's value (a literal, or the first value of an expression; Null
// otherwise) with the nodes read for it; every other topic stays, its node
// list without parts.

#include <utility>
#include <vector>

#include "ast/ast.hpp"
#include "exec/commands/expression_stage.hpp"

namespace vesko::commands {

struct DefaultValue {
  Value value;
  NodeList nodes;
};

// The value a null (or absent) topic is given, with the nodes read for it.
template <class Doc>
DefaultValue default_value(const NamedCall& call, const CapsaItem& capsa, const Doc& doc, std::uint64_t ordinal = 0,
                           const StreamView* context = nullptr) {
  run::push_scratch();
  Value v = Value::null();
  if (!call.operands.empty()) {
    const CommandArg& first = *call.operands.front();
    if (const auto* lit = first.as<CommandArg::Literal>()) {
      v = lit->value;
    } else if (const auto* expr = first.as<CommandArg::Expression>()) {
      std::vector<Value> values;
      const operand::CapsaScope in(capsa, ordinal, context);
      operand::eval_operand(doc, capsa.node, *expr->value, in.scope, values);
      if (!values.empty()) v = std::move(values.front());
    }
  }
  return DefaultValue{std::move(v), gathered_nodes(run::take_scratch())};
}

template <class Doc>
void default_stage(const NamedCall& call, std::vector<CapsaItem>& capsae, const Doc& doc,
                   const StreamView* context = nullptr) {
  for (std::size_t i = 0; i < capsae.size(); ++i) {
    CapsaItem& c = capsae[i];
    if (c.topic && !c.topic->is_null()) {
      c.nodes.parts.reset();
      continue;
    }
    DefaultValue d = default_value(call, c, doc, i + 1, context);
    c.topic = std::move(d.value);
    c.nodes = std::move(d.nodes);
  }
}

}  // namespace vesko::commands
