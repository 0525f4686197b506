/*
 * Lays the positions out as a counting sort does: one pass counts nodes per hash, a running sum
 * gives each slot its start, and a last pass drops the positions into their runs. The constructor
 * and keyed() both go through find_slot, so a key is looked up along the same probe sequence that
 * filed it. nodes_at_merged then turns two such lists back into nodes in scope order.
 */
#include "exec/memo/value_index.hpp"

#include <algorithm>

namespace vesko::memo {

ValueIndex::ValueIndex(const std::vector<std::uint64_t>& hashes, const std::vector<std::uint8_t>& state,
                       run::KeyedHash keys)
    : keys_(keys) {
  std::size_t keyed = 0;
  for (std::uint8_t s : state) keyed += s == kKeyed ? 1 : 0;
  unkeyed_.reserve(state.size() - keyed);
  if (keyed != 0) {
    // Twice the keyed nodes leaves empty slots, without which find_slot could loop forever on an
    // absent hash. Five keyed nodes need 10, so 16 slots.
    std::size_t capacity = 8;
    while (capacity < keyed * 2) capacity *= 2;
    slots_.resize(capacity);
    positions_.resize(keyed);
  }
  // First pass: count per hash; second: each slot's start; third: positions
  // in node order, so every run stays ascending.
  for (std::size_t pos = 0; pos < state.size(); ++pos) {
    if (state[pos] == kUnkeyed) unkeyed_.push_back(pos);
    if (state[pos] != kKeyed) continue;
    Slot& slot = slots_[find_slot(hashes[pos])];
    if (slot.count == 0) {
      slot.hash = hashes[pos];
      ++used_;
    }
    ++slot.count;
  }
  std::uint64_t next = 0;
  for (Slot& slot : slots_) {
    slot.start = next;
    next += slot.count;
  }
  std::vector<std::uint64_t> filled(slots_.size(), 0);
  for (std::size_t pos = 0; pos < state.size(); ++pos) {
    if (state[pos] != kKeyed) continue;
    const std::size_t at = find_slot(hashes[pos]);
    positions_[slots_[at].start + filled[at]++] = pos;
  }
}

std::size_t ValueIndex::find_slot(std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = static_cast<std::size_t>(hash) & mask;
  while (slots_[at].count != 0 && slots_[at].hash != hash) at = (at + 1) & mask;
  return at;
}

std::span<const std::uint64_t> ValueIndex::keyed(std::string_view key) const {
  // Without keyed nodes slots_ is empty, and find_slot's mask would wrap and read out of bounds.
  if (used_ == 0) return {};
  const Slot& slot = slots_[find_slot(keys_(key))];
  if (slot.count == 0) return {};
  return std::span<const std::uint64_t>(positions_).subspan(slot.start, slot.count);
}

std::vector<NodeId> nodes_at_merged(const std::vector<NodeId>& nodes, std::span<const std::uint64_t> a,
                                    std::span<const std::uint64_t> b) {
  std::vector<NodeId> out;
  out.reserve(a.size() + b.size());
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) out.push_back(nodes[a[i] < b[j] ? a[i++] : b[j++]]);
  for (; i < a.size(); ++i) out.push_back(nodes[a[i]]);
  for (; j < b.size(); ++j) out.push_back(nodes[b[j]]);
  return out;
}

}  // namespace vesko::memo
