/*
 * Two stages rebuild the capsa list in order: a first pass counts the outputs, a second fills a
 * list of that size by moving. The spread gives each item of a topic its own capsa and node list;
 * ungroup puts a group's members in its place. Both consume the capsae they are given, so whatever
 * is needed from a source is taken before it is cleared or moved.
 */
#include "exec/commands/spread.hpp"

#include <charconv>
#include <optional>
#include <string_view>
#include <utility>

namespace vesko::commands {

namespace {

// The view points into buf and lasts only as long as the caller's array; 24 bytes hold the 20
// digits of the largest 64-bit index.
std::string_view decimal(std::size_t i, char (&buf)[24]) {
  const auto r = std::to_chars(buf, buf + sizeof buf, i);
  return std::string_view(buf, static_cast<std::size_t>(r.ptr - buf));
}

NodeList part_copy(const NodeList& part) {
  NodeList out = NodeList::copy_bare(part);
  if (part.has_parts()) out.parts = part.parts;
  return out;
}

// The part labelled i: at position i when the labels run "0", "1", ... as
// lists gathered from a stream have them, else the first of that label.
const NodeList* element_part(const NodeListParts& parts, std::size_t i) {
  char buf[24];
  const std::string_view label = decimal(i, buf);
  // With labels "0" and "2", index 2 lies past the end and is found by the scan at position 1,
  // while index 1 meets "2", scans in vain and gets null.
  if (i < parts.size() && parts[i].first == label) return &parts[i].second;
  for (const NodeListPart& p : parts) {
    if (p.first == label) return &p.second;
  }
  return nullptr;
}

}  // namespace

std::vector<NodeList> element_node_lists(const NodeList& nodes, bool is_list, std::size_t from, std::size_t to) {
  std::vector<NodeList> out;
  // The difference is unsigned: a reversed range would wrap to a huge reserve.
  if (to <= from) return out;
  out.reserve(to - from);
  for (std::size_t i = from; i < to; ++i) {
    if (!is_list) {
      out.push_back(nodes);
      continue;
    }
    const NodeList* part = nodes.parts ? element_part(*nodes.parts, i) : nullptr;
    out.push_back(part ? part_copy(*part) : NodeList::copy_bare(nodes));
  }
  return out;
}

void spread_stage(std::vector<CapsaItem>& capsae, bool outer) {
  // Every output is counted before any is made, so the list is sized once.
  std::size_t total = 0;
  for (const CapsaItem& c : capsae) {
    std::size_t n = 0;
    if (c.topic && c.topic->is_list()) {
      n = c.topic->list().size();
    } else if (c.topic && !c.topic->is_null()) {
      n = 1;
    }
    // Reads as (n == 0 && outer) ? 1 : n. Topics [1, 2], null and 5 count 2 + 0 + 1 = 3, or 4 with
    // outer.
    total += n == 0 && outer ? 1 : n;
  }
  std::vector<CapsaItem> out;
  out.reserve(total);
  for (CapsaItem& c : capsae) {
    std::vector<Value> items;
    bool is_list = false;
    if (c.topic && c.topic->is_list()) {
      is_list = true;
      items = value::into_list_items(std::move(*c.topic)).value_or(std::vector<Value>{});
    } else if (c.topic && !c.topic->is_null()) {
      items.push_back(std::move(*c.topic));
    }
    if (items.empty()) {
      if (!outer) continue;
      items.push_back(Value::null());
    }
    std::vector<NodeList> lists = element_node_lists(c.nodes, is_list, 0, items.size());
    // Cleared after the items and node lists are taken but before the copies are made: members
    // left here would be repeated in every copy, and a later ungroup would unfold them.
    c.topic.reset();
    c.nodes = NodeList{};
    c.clear_members();
    // The source itself becomes the last copy; the others copy it once each.
    for (std::size_t i = 0; i + 1 < items.size(); ++i) {
      CapsaItem& copy = out.emplace_back(c);
      copy.topic = std::move(items[i]);
      copy.nodes = std::move(lists[i]);
    }
    c.topic = std::move(items.back());
    c.nodes = std::move(lists.back());
    out.push_back(std::move(c));
  }
  capsae = std::move(out);
}

void inherit_group_registers(std::vector<CapsaItem>& members, const std::vector<registers::Register>& group) {
  if (group.empty()) return;
  for (CapsaItem& m : members) {
    std::vector<registers::Register>& regs = m.edit_rare().registers.edit();
    regs.reserve(regs.size() + group.size());
    regs.insert(regs.end(), group.begin(), group.end());
  }
}

void ungroup_stage(std::vector<CapsaItem>& capsae) {
  std::size_t total = 0;
  bool any_group = false;
  for (const CapsaItem& c : capsae) {
    total += c.members().empty() ? 1 : c.members().size();
    any_group = any_group || !c.members().empty();
  }
  if (!any_group) return;
  std::vector<CapsaItem> out;
  out.reserve(total);
  for (CapsaItem& c : capsae) {
    if (c.members().empty()) {
      out.push_back(std::move(c));
      continue;
    }
    std::vector<CapsaItem> members = std::move(c.edit_rare().members.edit());
    c.clear_members();
    // The group capsa is not moved in this branch, so its registers can still be read. A member
    // that is itself a group stays one.
    inherit_group_registers(members, c.registers().view());
    for (CapsaItem& m : members) out.push_back(std::move(m));
  }
  capsae = std::move(out);
}

}  // namespace vesko::commands
