#pragma once
// The capsae the stream stages make from their results: the values of a
// definition's call, an aggregate's results with the lineage of the input
// each came from, and the groups of the keyed stage.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "exec/commands/environment.hpp"
#include "exec/commands/list_kernels.hpp"
#include "exec/context/capsa.hpp"
#include "exec/serialize/serialize.hpp"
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
// per key (unnamed when the key's name is empty), the members kept. Without
// `name_of` (empty) a group with a member that stands for its node leaves
// its topic to be made (MemberTopic::Group).
template <class NameOf>
std::vector<CapsaItem> capsae_from_groups(std::vector<GroupRecord> groups, std::uint32_t part, const NameOf& name_of);

// Makes every topic a group or window stage left to be made: the list of
// the capsa's members' values (a member's topic, else its node's content).
// Windows overlap: a member's content is made once for all the windows that
// hold it. Without `note_nodes` (the stage to come replaces every topic), a
// list of nodes' readings is made without its note of the nodes.
template <class Doc>
void make_member_topics(std::vector<CapsaItem>& capsae, const Doc& doc, bool note_nodes = true);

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
    const bool defer =
        !name_of && std::any_of(g.members.begin(), g.members.end(), [](const CapsaItem& m) { return !m.topic; });
    std::vector<Value> items;
    std::vector<NodeList> lists;
    if (!defer) items.reserve(g.members.size());
    lists.reserve(g.members.size());
    for (const CapsaItem& m : g.members) {
      if (m.topic) {
        if (!defer) items.push_back(*m.topic);
        lists.push_back(m.nodes);
      } else {
        if (!defer) items.push_back(name_of(m.node));
        lists.push_back(NodeList::single(m.node, part));
      }
    }
    c.topic = defer ? Value::null() : value::share_list(std::move(items));
    c.nodes = NodeList::from_elements(std::move(lists));
    if (defer) c.edit_rare().member_topic = MemberTopic::Group;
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

// A pushed reading's topic made (MemberTopic::Read): its register holds the
// content made then, so that the topic is that register's very value, as a
// push that made it at once leaves them.
inline void make_read_topic(CapsaItem& c) {
  CapsaRare& rare = c.edit_rare();
  rare.member_topic = MemberTopic::Made;
  if (rare.registers.empty()) {
    c.topic = Value::null();
    return;
  }
  if (rare.registers.view().back().unmade()) {
    registers::Register& last = rare.registers.back();
    last.held = last.value();
    last.make = nullptr;
    last.doc = nullptr;
  }
  c.topic = rare.registers.view().back().held;
}

template <class Doc>
void make_member_topics(std::vector<CapsaItem>& capsae, const Doc& doc, bool note_nodes) {
  const CapsaItem* low = nullptr;
  const CapsaItem* high = nullptr;
  const RunList<CapsaItem>* shared = nullptr;
  bool any = false;
  for (CapsaItem& c : capsae) {
    if (!c.member_topic_pending()) continue;
    if (c.read_topic_pending()) {
      make_read_topic(c);
      continue;
    }
    any = true;
    if (c.listed_topic_pending()) continue;
    if (c.rare().member_topic != MemberTopic::Window) continue;
    // A window stage's members are runs of one list: its items' contents
    // are kept by their place in it.
    const std::span<const CapsaItem> run = c.members().view();
    if (shared == nullptr) shared = &c.members();
    if (!c.members().shares_with(*shared)) continue;
    low = low == nullptr ? run.data() : std::min(low, run.data());
    high = high == nullptr ? run.data() + run.size() : std::max(high, run.data() + run.size());
  }
  if (!any) return;
  serialize::ValueBuilder<Doc> builder(doc);
  const std::size_t span = low == nullptr ? 0 : static_cast<std::size_t>(high - low);
  std::vector<Value> contents(span);
  std::vector<std::uint8_t> made(span, 0);
  // Equal windows ('window(..)') share one list, as the window stage's
  // made ones do: a long window's list is found by where its run starts.
  // Short ones are made each, at the cost of a few items.
  constexpr std::size_t kShortWindow = 8;
  std::unordered_map<std::size_t, std::pair<std::size_t, Value>> long_lists;
  for (CapsaItem& c : capsae) {
    if (!c.member_topic_pending()) continue;
    if (c.listed_topic_pending()) {
      // The list of its nodes' contents, noted beside them as a made one is.
      const std::vector<std::optional<NodeId>>& nodes = c.rare().held->nodes;
      std::vector<Value> items;
      items.reserve(nodes.size());
      for (const std::optional<NodeId>& n : nodes) items.push_back(builder.build(*n));
      c.topic = value::share_list(std::move(items));
      if (note_nodes) {
        auto made = std::make_shared<HeldList>();
        made->nodes = nodes;
        made->list = *c.topic;
        c.edit_rare().held = std::move(made);
      } else {
        c.edit_rare().held.reset();
      }
      c.settle_member_topic();
      c.settle();
      continue;
    }
    const bool window = c.rare().member_topic == MemberTopic::Window && low != nullptr && c.members().shares_with(*shared);
    const std::span<const CapsaItem> members = c.members().view();
    const bool long_window = window && members.size() > kShortWindow;
    const std::size_t start = long_window ? static_cast<std::size_t>(members.data() - low) : 0;
    if (long_window) {
      if (const auto found = long_lists.find(start);
          found != long_lists.end() && found->second.first == members.size()) {
        c.topic = found->second.second;
        c.settle_member_topic();
        continue;
      }
    }
    std::vector<Value> items;
    items.reserve(members.size());
    for (const CapsaItem& m : members) {
      if (m.topic) {
        items.push_back(*m.topic);
      } else if (window) {
        const auto at = static_cast<std::size_t>(&m - low);
        if (made[at] == 0) {
          contents[at] = builder.build(m.node);
          made[at] = 1;
        }
        items.push_back(contents[at]);
      } else {
        items.push_back(builder.build(m.node));
      }
    }
    c.topic = value::share_list(std::move(items));
    if (long_window) long_lists.insert_or_assign(start, std::pair<std::size_t, Value>{members.size(), *c.topic});
    c.settle_member_topic();
  }
}

}  // namespace vesko::commands
