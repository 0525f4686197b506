#pragma once
// The capsae the stream stages make from their results: the values of a
// definition's call, an aggregate's results with the lineage of the input
// each came from, and the groups of the keyed stage.

#include <string>
#include <vector>

#include "exec/commands/environment.hpp"
#include "exec/commands/list_kernels.hpp"
#include "exec/context/capsa.hpp"
#include "value/value.hpp"

namespace vesko::commands {

// One line of text per capsa, for a program that reads the stream on its
// standard input: the capsa's value (its topic, else its node's content), a
// list or record as JSON, any other value as its display text.
template <class Doc>
std::vector<std::string> stream_lines(const std::vector<CapsaItem>& capsae, const Doc& doc) {
  std::vector<std::string> out;
  out.reserve(capsae.size());
  for (const CapsaItem& c : capsae) {
    std::string& line = out.emplace_back();
    append_input_line(capsa::capsa_value(c, doc), line);
  }
  return out;
}

// One capsa per value on `node`, each with those origins (no parts) and the
// registers (shared, not copied); nothing else.
std::vector<CapsaItem> capsae_from_results(std::vector<Value> values, NodeId node, const BareNodeList& nodes,
                                           const SparseList<registers::Register>& registers);

// One capsa per result: the origins of the first input structurally equal to
// it (found by hashing, not a scan per result), else the fallback's.
std::vector<CapsaItem> capsae_from_aggregate(std::vector<Value> results, const std::vector<Value>& inputs,
                                             const std::vector<NodeList>& input_nodes, const BareNodeList& fallback,
                                             NodeId node, const SparseList<registers::Register>& registers);

// A key of the keyed stage: its name, its value and where the value came from.
struct KeyField {
  std::string name;
  Value value;
  NodeList nodes;
};

std::vector<Value> key_field_values(const std::vector<KeyField>& fields);

struct GroupRecord {
  std::vector<KeyField> keys;
  std::vector<CapsaItem> members;  // at least one
};

// One capsa per group, on its first member's node: the list of the members'
// values as topic (a member's topic, else its node's content through `name_of`),
// their origins merged with each member's kept under its index, one register
// per key (unnamed when the key's name is empty), the members kept.
template <class NameOf>
std::vector<CapsaItem> capsae_from_groups(std::vector<GroupRecord> groups, std::uint32_t part, const NameOf& name_of);

// Structural hash agreeing with value::equals: equal values hash equally.
std::size_t structural_hash(const Value& v);

// ---- Template bodies -----------------------------------------------------------

template <class NameOf>
std::vector<CapsaItem> capsae_from_groups(std::vector<GroupRecord> groups, std::uint32_t part, const NameOf& name_of) {
  std::vector<CapsaItem> out;
  out.reserve(groups.size());
  for (GroupRecord& g : groups) {
    CapsaItem c;
    c.node = g.members.front().node;
    std::vector<Value> items;
    std::vector<NodeList> lists;
    items.reserve(g.members.size());
    lists.reserve(g.members.size());
    for (const CapsaItem& m : g.members) {
      if (m.topic) {
        items.push_back(*m.topic);
        lists.push_back(m.nodes);
      } else {
        items.push_back(name_of(m.node));
        lists.push_back(NodeList::single(m.node, part));
      }
    }
    c.topic = value::share_list(std::move(items));
    c.nodes = NodeList::from_elements(std::move(lists));
    std::vector<registers::Register> regs;
    regs.reserve(g.keys.size());
    for (KeyField& k : g.keys) {
      std::optional<std::string> name;
      if (!k.name.empty()) name = std::move(k.name);
      regs.push_back(registers::Register{std::move(k.nodes), std::move(name), std::move(k.value), NodeRef{c.node, part}});
    }
    c.set_registers(std::move(regs));
    c.set_members(std::move(g.members));
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace vesko::commands
