/*
 * Builds node lists and merges them under the cap. Merging keeps the first distinct references in
 * arrival order and only counts the rest. A list made from fields or elements gets the union of
 * their heads and keeps the entries as parts, which part_named searches by name.
 */
#include "exec/context/node_list.hpp"

#include <algorithm>

namespace vesko {

void BareNodeList::push_unique(NodeId id, std::uint32_t command) {
  const NodeRef ref{id, command};
  for (const NodeRef& r : refs) {
    if (r == ref) return;
  }
  // A reference turned away here is not remembered, so offering it again counts it again.
  if (refs.size() >= kNodeListCap) {
    elided = saturating_add(elided, 1);
    return;
  }
  refs.push_back(ref);
}

void BareNodeList::extend_unique(const BareNodeList& other) {
  if (refs.empty() && other.refs.size() <= kNodeListCap) {
    // Nothing to compare against and the other's references are distinct:
    // one copy, sized once.
    refs.assign(other.refs.begin(), other.refs.end());
    elided = saturating_add(elided, other.elided);
    return;
  }
  // With six held and five new ones offered, two are stored and three counted; the other's own
  // count then comes on top.
  for (const NodeRef& r : other.refs) push_unique(r.id, r.command);
  elided = saturating_add(elided, other.elided);
}

NodeList NodeList::copy_bare(const BareNodeList& bare) {
  BareNodeList head;
  head.refs.reserve(bare.refs.size());
  head.refs.assign(bare.refs.begin(), bare.refs.end());
  head.elided = bare.elided;
  return NodeList(std::move(head));
}

NodeList NodeList::from_parts(NodeListParts entries) {
  NodeList out;
  std::size_t offered = 0;
  for (const NodeListPart& e : entries) offered += e.second.refs.size();
  out.refs.reserve(std::min(offered, kNodeListCap));
  // The heads must be merged before the entries are moved into the parts below.
  for (const NodeListPart& e : entries) out.extend_unique(e.second);
  if (!entries.empty()) out.parts = std::make_shared<const NodeListParts>(std::move(entries));
  return out;
}

NodeList NodeList::from_elements(std::vector<NodeList> lists) {
  NodeListParts entries;
  entries.reserve(lists.size());
  for (std::size_t i = 0; i < lists.size(); ++i) entries.emplace_back(std::to_string(i), std::move(lists[i]));
  return from_parts(std::move(entries));
}

NodeList NodeList::part_named(std::string_view name) const {
  if (!parts) return copy_bare(*this);
  for (const NodeListPart& e : *parts) {
    if (e.first == name) {
      NodeList out = copy_bare(e.second);
      // copy_bare drops nested parts, so their pointer is shared here.
      if (e.second.has_parts()) out.parts = e.second.parts;
      return out;
    }
  }
  return copy_bare(*this);
}

}  // namespace vesko
