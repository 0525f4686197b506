#pragma once
// A flat hash map from node ids to positions, sized once for the number of
// entries it may receive: open addressing, no allocation per entry. Used to
// merge result rows by node, where one entry per row is made.

#include <cstdint>
#include <optional>
#include <vector>

#include "adapter/adapter.hpp"

namespace vesko {

class NodeIndex {
 public:
  explicit NodeIndex(std::size_t expected) {
    std::size_t cap = 16;
    while (cap < expected * 2) cap <<= 1;
    slots_.assign(cap, Slot{});
    mask_ = cap - 1;
  }

  bool contains(NodeId node) const {
    for (std::size_t i = hash(node) & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.position == 0) return false;
      if (s.node == node) return true;
    }
  }

  // The position stored for the node, or stores `position` and answers none.
  std::optional<std::size_t> find_or_insert(NodeId node, std::size_t position) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    for (std::size_t i = hash(node) & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.position == 0) {
        s = Slot{node, position + 1};
        ++count_;
        return std::nullopt;
      }
      if (s.node == node) return s.position - 1;
    }
  }

 private:
  struct Slot {
    NodeId node = 0;
    std::size_t position = 0;  // stored position + 1; 0 marks an empty slot
  };

  static std::size_t hash(NodeId x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return static_cast<std::size_t>(x ^ (x >> 31));
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.position == 0) continue;
      std::size_t i = hash(s.node) & mask_;
      while (slots_[i].position != 0) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

}  // namespace vesko
