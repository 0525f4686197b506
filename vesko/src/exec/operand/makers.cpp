#include "exec/operand/makers.hpp"

namespace vesko::operand {

namespace {

// The origins of element i: lists made element by element keep entry i at
// position i, so that one is tried before a search by name.
NodeList element_nodes(const NodeList& list, std::size_t i) {
  if (!list.has_parts()) return NodeList::copy_bare(list.head());
  const std::string key = std::to_string(i);
  if (i < list.parts->size() && (*list.parts)[i].first == key) {
    const NodeList& entry = (*list.parts)[i].second;
    NodeList out = NodeList::copy_bare(entry.head());
    out.parts = entry.parts;
    return out;
  }
  return list.part_named(key);
}

}  // namespace

std::vector<CapsaItem> capsae_from_values(std::vector<Value> values, NodeId node, const NodeList& nodes,
                                          const CapsaParts& parts) {
  std::vector<CapsaItem> out;
  out.reserve(values.size());
  for (Value& v : values) out.push_back(derive_capsa(parts, node, std::move(v), nodes));
  return out;
}

std::vector<CapsaItem> spread_list(CapsaItem c, const CapsaParts& parts) {
  std::vector<CapsaItem> out;
  if (!c.topic) return out;
  std::optional<std::vector<Value>> items = value::into_list_items(std::move(*c.topic));
  if (!items) return out;
  out.reserve(items->size());
  for (std::size_t i = 0; i < items->size(); ++i) {
    // The whole list's head with no parts when the element has no entry.
    out.push_back(derive_capsa(parts, c.node, std::move((*items)[i]), element_nodes(c.nodes, i)));
  }
  return out;
}

}  // namespace vesko::operand
