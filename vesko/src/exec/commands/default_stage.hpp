#pragma once
// '| default(x)': a capsa whose topic is null (or, standing for its node,
// whose node's content is) takes the first argument's value (a literal, or
// the first value of an expression; Null otherwise) with the nodes read for
// it; every other topic stays, its node list without parts.

#include <optional>
#include <utility>
#include <vector>

#include "ast/ast.hpp"
#include "exec/commands/witness_args.hpp"
#include "exec/operand/capsa_scope.hpp"
#include "exec/steps/steps.hpp"

namespace vesko::commands {

template <class Doc>
void default_stage(const NamedCall& call, std::vector<CapsaItem>& capsae, const Doc& doc,
                   const StreamView* context = nullptr) {
  steps::NodeReader<Doc> reader(doc);
  for (std::size_t i = 0; i < capsae.size(); ++i) {
    CapsaItem& c = capsae[i];
    if (c.topic && !c.topic->is_null()) {
      c.nodes.parts.reset();
      continue;
    }
    if (!c.topic) {
      // A node stands for its content: it keeps its place unless that is null.
      if (!reader.content(c.node).is_null()) continue;
    }
    // The ordinal is not part of the default's context: "$ord" reads Null here (DECISIONS).
    const operand::CapsaScope in(c, 0, context);
    WithWitnesses<Value> d = default_topic(call, Value::null(), true, doc, c.node, in.scope);
    c.topic = std::move(d.value);
    c.nodes = NodeList::from_bare(std::move(d.nodes));
  }
}

}  // namespace vesko::commands
