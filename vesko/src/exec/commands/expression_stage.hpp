#pragma once
// The expression stage '| expr': each capsa takes the expression's values
// as its topic. One value (or none: Null) updates the capsa in place; two
// or more spread it into one capsa per value. A group capsa gathers all
// values into one list and is never spread. The expression is evaluated
// once per capsa, so what it does besides giving values happens once.

#include <utility>
#include <vector>

#include "ast/ast.hpp"
#include "exec/context/capsa.hpp"
#include "exec/operand/capsa_scope.hpp"
#include "exec/operand/operand.hpp"
#include "exec/run/generated.hpp"
#include "exec/run/run.hpp"

namespace vesko::commands {

// The node list of what an evaluation read: its references and count, no parts.
inline NodeList gathered_nodes(std::optional<run::TouchedNodes> touched) {
  return touched ? NodeList::from_bare(std::move(*touched)) : NodeList{};
}

// One capsa per value, copies of `source` (which is consumed) but for the
// topic and their own copy of `nodes`; the last takes the source's storage.
void expression_capsae(CapsaItem&& source, std::vector<Value> values, const NodeList& nodes,
                       std::vector<CapsaItem>& out);

template <class Doc>
void expression_stage(const Operand& expr, std::vector<CapsaItem>& capsae, const Doc& doc,
                      const StreamView* context = nullptr) {
  // Capsae stay in place until the first spread; from there on the stage
  // writes a new list, sized once for what is known at that point.
  std::vector<CapsaItem> out;
  bool spilled = false;
  std::vector<Value> values;
  for (std::size_t i = 0; i < capsae.size(); ++i) {
    CapsaItem& c = capsae[i];
    values.clear();
    // The ordinal counts input capsae, whatever earlier ones spread into.
    const operand::CapsaScope in(c, i + 1, context);
    const operand::Scope& scope = in.scope;
    run::push_scratch();
    operand::eval_operand(doc, c.node, expr, scope, values);
    NodeList nodes = gathered_nodes(run::take_scratch());
    if (!c.members().empty() || values.size() <= 1) {
      Value topic = values.empty()             ? Value::null()
                    : values.size() == 1       ? std::move(values.front())
                                               : value::share_list(std::move(values));
      values.clear();
      c.topic = std::move(topic);
      c.nodes = std::move(nodes);
      if (spilled) out.push_back(std::move(c));
      continue;
    }
    // A spread makes a capsa of every value: counted against the run's bound,
    // so that a long range spread over many capsae refuses instead of
    // exhausting memory.
    if (!run::charge_generated(values.size() * sizeof(CapsaItem), "a spread of values")) {
      capsae.clear();
      return;
    }
    if (!spilled) {
      spilled = true;
      out.reserve(capsae.size() - 1 + values.size());
      for (std::size_t k = 0; k < i; ++k) out.push_back(std::move(capsae[k]));
    }
    expression_capsae(std::move(c), std::move(values), nodes, out);
    values = {};
  }
  if (spilled) capsae = std::move(out);
}

}  // namespace vesko::commands
