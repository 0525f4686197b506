#pragma once
// Sub-evaluations inside a gathering scope of their own: the scope is opened
// before the evaluation and closed after it on every path, and what it
// gathered is either handed back with the result or dropped, so that nothing
// the evaluation read counts as an origin of what encloses it.

#include <cstdint>
#include <utility>
#include <vector>

#include "ast/ast.hpp"
#include "exec/context/node_list.hpp"
#include "exec/run/run.hpp"
#include "value/value.hpp"

namespace vesko::steps {
struct CondScope;
enum class NodeYield : std::uint8_t;
}  // namespace vesko::steps

namespace vesko::operand {

using Scope = steps::CondScope;

template <class Doc>
void eval_operand(const Doc& doc, NodeId node, const Operand& operand, const Scope& scope, std::vector<Value>& out);
template <class Doc>
void eval_operand_as(const Doc& doc, NodeId node, const Operand& operand, const Scope& scope, steps::NodeYield yield,
                     std::vector<Value>& out);
template <class Doc>
Value eval_first_value(const Doc& doc, NodeId node, const Operand& operand, const Scope& scope);
template <class Doc>
bool eval_predicate(const Doc& doc, NodeId node, const Predicate& predicate, const Scope& scope);
template <class Doc>
std::vector<NodeId> peer_nodes(const Doc& doc, NodeId node, const Operand& operand, const Scope& scope);

// Closes the innermost gathering scope; an empty stack gives an empty set.
inline BareNodeList close_witnesses() {
  std::optional<run::TouchedNodes> taken = run::take_scratch();
  return taken ? std::move(*taken) : BareNodeList{};
}

struct Witnessed {
  std::vector<Value> values;
  BareNodeList nodes;  // what the evaluation read, at most eight and a count
};

// An operand's values with the nodes read while evaluating them.
template <class Doc>
Witnessed eval_witnessed(const Doc& doc, NodeId node, const Operand& operand, const Scope& scope) {
  Witnessed out;
  run::push_scratch();
  eval_operand(doc, node, operand, scope, out.values);
  out.nodes = close_witnesses();
  return out;
}

// An operand's values; the nodes read are nobody's origins.
template <class Doc>
std::vector<Value> eval_isolated(const Doc& doc, NodeId node, const Operand& operand, const Scope& scope) {
  std::vector<Value> values;
  run::push_dropped_scratch();
  eval_operand(doc, node, operand, scope, values);
  (void)close_witnesses();
  return values;
}

// The nodes an operand stands for (a path's, those of "_x"), read apart.
template <class Doc>
std::vector<NodeId> eval_nodes_isolated(const Doc& doc, NodeId node, const Operand& operand, const Scope& scope) {
  return peer_nodes(doc, node, operand, scope);
}

}  // namespace vesko::operand
