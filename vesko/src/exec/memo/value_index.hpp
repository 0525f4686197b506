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
#include <string_view>
#include <vector>

#include "exec/memo/memo.hpp"
#include "value/index_key.hpp"

namespace vesko::memo {

// Never changed once built. Keys are filed by their keyed 64-bit hash in
// one open-addressing table whose slots point into one array of positions:
// a lookup is one probe sequence over a flat array. Two keys whose hashes
// collide share a slot, which only widens the candidates the caller then
// decides exactly. Every list is ascending; a position is in at most one
// list, a node without the property in none.
class ValueIndex {
 public:
  // Built from the hash of each node's key, in node order: `keyed[i]` is
  // false for a node whose value has no key or that lacks the property
  // (`present[i]` false).
  ValueIndex(const std::vector<std::uint64_t>& hashes, const std::vector<std::uint8_t>& state, run::KeyedHash keys);

  std::span<const std::uint64_t> unkeyed() const { return unkeyed_; }
  // The positions filed under the key's hash; empty when none.
  std::span<const std::uint64_t> keyed(std::string_view key) const;
  std::size_t slots_used() const { return used_; }

  // The states of a node in the build arrays.
  static constexpr std::uint8_t kAbsent = 0;
  static constexpr std::uint8_t kUnkeyed = 1;
  static constexpr std::uint8_t kKeyed = 2;

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint64_t start = 0;
    std::uint64_t count = 0;  // 0: an empty slot
  };
  std::size_t find_slot(std::uint64_t hash) const;

  run::KeyedHash keys_;
  std::vector<Slot> slots_;  // a power of two, at most half full
  std::vector<std::uint64_t> positions_;
  std::vector<std::uint64_t> unkeyed_;
  std::size_t used_ = 0;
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
  const run::KeyedHash keys;
  std::vector<std::uint64_t> hashes(nodes->size(), 0);
  std::vector<std::uint8_t> state(nodes->size(), ValueIndex::kAbsent);
  std::string key;
  for (std::size_t pos = 0; pos < nodes->size(); ++pos) {
    std::optional<Value> v = doc.property((*nodes)[pos], property);
    if (!v) continue;
    key.clear();
    if (value::append_index_key(*v, key)) {
      hashes[pos] = keys(std::string_view(key));
      state[pos] = ValueIndex::kKeyed;
    } else {
      state[pos] = ValueIndex::kUnkeyed;
    }
  }
  std::shared_ptr<const ValueIndex> index = std::make_shared<const ValueIndex>(hashes, state, keys);
  set.values.replace(property, std::static_pointer_cast<const void>(index));
  return index;
}

// The candidates of the set whose `property` may equal the probe, in the
// order of the set's node list, each once: one hash probe and one merge.
template <class Doc>
std::vector<NodeId> lookup_by_value(const Doc& doc, ScopeSet& set, const std::string& property, const Value& probe) {
  thread_local std::string key;
  key.clear();
  if (!value::append_index_key(probe, key)) return *set.nodes;
  const std::shared_ptr<const ValueIndex> index = value_index(doc, set, property);
  return nodes_at_merged(*set.nodes, index->keyed(key), index->unkeyed());
}

}  // namespace vesko::memo
