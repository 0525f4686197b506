#pragma once
// The capsa makers of the piped operand: nodes, a group's members, values
// and the elements of one list turned into capsae that carry the parts of
// the scope they are made in (registers, captures, marks, edges). Each walks
// its input once and reserves its output exactly.

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ast/ast.hpp"
#include "exec/context/capsa.hpp"
#include "exec/run/run.hpp"
#include "exec/steps/steps.hpp"
#include "value/value.hpp"

namespace vesko::operand {

using Scope = steps::CondScope;

// The parts of the scope every capsa made for it carries. The capsa's own
// bound nodes come along only when the parts are all still that capsa's.
inline CapsaParts scope_parts(const Scope& scope) {
  CapsaParts p;
  p.registers = scope.registers;
  p.marks = scope.marks;
  p.edges = scope.edges;
  if (scope.captures != nullptr) {
    p.captures = scope.captures->texts;
    p.named_captures = scope.captures->named;
  }
  // Still the capsa's own parts: share them rather than copy.
  if (const CapsaItem* c = scope.capsa; c != nullptr && p.registers == &c->registers().view() &&
                                        p.marks == &c->marks().view() && p.edges == &c->edges() &&
                                        p.captures == &c->captures().view() &&
                                        p.named_captures == &c->named_captures().view()) {
    p.whole = c;
  }
  return p;
}

inline CapsaItem derive_capsa(const CapsaParts& parent, NodeId node, std::optional<Value> topic, NodeList nodes) {
  return CapsaItem::derive(parent, node, std::move(topic), std::move(nodes));
}

// One capsa per node: the projection's value as topic (none without one).
template <class Doc>
std::vector<CapsaItem> capsae_from_nodes(const Doc& doc, const std::vector<NodeId>& nodes,
                                         const std::optional<Projection>& projection, const CapsaParts& parts) {
  std::vector<CapsaItem> out;
  out.reserve(nodes.size());
  const std::uint32_t part = run::current_part();
  for (NodeId n : nodes) {
    std::optional<Value> topic;
    if (projection) topic = steps::node_property(doc, n, *projection);
    out.push_back(derive_capsa(parts, n, std::move(topic), NodeList::single(n, part)));
  }
  return out;
}

// One capsa per member of a group: the member's topic and origins, or, for
// a member that stands for its node, that node alone; the member's own
// registers are not carried.
template <class Doc>
std::vector<CapsaItem> capsae_from_group(const Doc&, std::span<const CapsaItem> members, const CapsaParts& parts) {
  std::vector<CapsaItem> out;
  out.reserve(members.size());
  const std::uint32_t part = run::current_part();
  for (const CapsaItem& m : members) {
    if (m.topic) {
      out.push_back(derive_capsa(parts, m.node, *m.topic, m.nodes));
    } else {
      out.push_back(derive_capsa(parts, m.node, std::nullopt, NodeList::single(m.node, part)));
    }
  }
  return out;
}

// One capsa per value, all on `node` with a copy of `nodes` (parts shared).
std::vector<CapsaItem> capsae_from_values(std::vector<Value> values, NodeId node, const NodeList& nodes,
                                          const CapsaParts& parts);

// One capsa per element of the capsa's list topic, each with its element's
// origins where the list recorded them, else the whole list's.
std::vector<CapsaItem> spread_list(CapsaItem c, const CapsaParts& parts);

}  // namespace vesko::operand
