#pragma once
// The value indexes of the value match "::a=>(scope::b)": per scope set and
// property, the positions of the scope's nodes filed under the index key of
// their property value (value/index_key.hpp). Built by one pass over the
// scope the first time a property is asked in the run, then shared by every
// later match on the same scope and property, whatever the probe.
//
// An index only narrows: values without a key (lists, records, temporal
// values, quantities) are offered to every probe, and a probe without a key
// is offered the whole scope. The caller decides each candidate exactly.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "exec/memo/memo.hpp"
#include "value/index_key.hpp"

namespace vesko::memo {

// Never changed once built. Every list is ascending; a position is in at
// most one list, a node without the property in none.
struct ValueIndex {
  std::vector<std::uint64_t> unkeyed;
  std::unordered_map<std::string, std::vector<std::uint64_t>, run::KeyedHash, std::equal_to<>> by_key;
};

// The nodes at the positions of two ascending, disjoint lists, merged in
// ascending order.
std::vector<NodeId> nodes_at_merged(const std::vector<NodeId>& nodes, std::span<const std::uint64_t> a,
                                    std::span<const std::uint64_t> b);

// The set's index for `property`, built by one `property` read per node on
// first use. The table is borrowed only for the lookup and the insert.
template <class Doc>
std::shared_ptr<const ValueIndex> value_index(const Doc& doc, ScopeSet& set, const std::string& property) {
  if (auto found = set.values.find(property)) return std::static_pointer_cast<const ValueIndex>(std::move(*found));
  const std::shared_ptr<const std::vector<NodeId>> nodes = set.nodes;
  auto built = std::make_shared<ValueIndex>();
  std::string key;
  for (std::uint64_t pos = 0; pos < nodes->size(); ++pos) {
    std::optional<Value> v = doc.property((*nodes)[pos], property);
    if (!v) continue;
    key.clear();
    if (value::append_index_key(*v, key)) {
      auto it = built->by_key.find(std::string_view(key));
      if (it == built->by_key.end()) it = built->by_key.emplace(key, std::vector<std::uint64_t>{}).first;
      it->second.push_back(pos);
    } else {
      built->unkeyed.push_back(pos);
    }
  }
  std::shared_ptr<const ValueIndex> index = std::move(built);
  set.values.replace(property, std::static_pointer_cast<const void>(index));
  return index;
}

// The candidates of the set whose `property` may equal the probe, in the
// order of the set's node list, each once: one hash probe and one merge.
template <class Doc>
std::vector<NodeId> lookup_by_value(const Doc& doc, ScopeSet& set, const std::string& property, const Value& probe) {
  const std::optional<std::string> key = value::index_key(probe);
  if (!key) return *set.nodes;
  const std::shared_ptr<const ValueIndex> index = value_index(doc, set, property);
  std::span<const std::uint64_t> keyed;
  if (!index->by_key.empty()) {
    if (auto it = index->by_key.find(std::string_view(*key)); it != index->by_key.end()) keyed = it->second;
  }
  return nodes_at_merged(*set.nodes, keyed, index->unkeyed);
}

}  // namespace vesko::memo
