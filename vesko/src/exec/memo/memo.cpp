#include "exec/memo/memo.hpp"

#include "exec/memo/cacheable_step.hpp"

#include <array>

#include "exec/run/run.hpp"

namespace vesko::memo {

namespace {

struct ScopeKey {
  const void* document = nullptr;
  std::string text;
  friend bool operator==(const ScopeKey&, const ScopeKey&) = default;
};
struct ScopeKeyHash {
  run::KeyedHash keys;
  std::size_t operator()(const ScopeKey& k) const {
    return keys(k.text) ^ keys(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(k.document)));
  }
};

struct Slot {
  const void* document = nullptr;
  NodeId node = 0;
  LinkList list;
};

struct HopsSlot {
  const void* document = nullptr;
  NodeId node = 0;
  const void* step = nullptr;
  std::shared_ptr<const LinkHops> hops;
};

// The memo area of one run, kept in its frame's keyed cache under a name no
// other entry uses.
struct Area {
  std::unordered_map<ScopeKey, std::shared_ptr<ScopeSet>, ScopeKeyHash> scope_sets;
  std::array<Slot, 2> slots;  // outgoing, incoming
  HopsSlot hops_slot;
  std::unordered_map<const void*, std::shared_ptr<const StepScope>> step_scopes;
};

constexpr std::string_view kAreaName{"\0memo area", 10};

// The current run's area; none while no run is active.
std::shared_ptr<Area> current_area() {
  if (run::RunStack::depth() == 0) return nullptr;
  static const std::shared_ptr<const void> kNoObject;
  if (run::CachedObject held = run::cache_lookup(kNoObject, kAreaName)) return std::static_pointer_cast<Area>(held);
  auto area = std::make_shared<Area>();
  run::named_cache_put(kNoObject, std::string(kAreaName), area);
  return area;
}

}  // namespace

std::shared_ptr<ScopeSet> find_scope_set(const void* document, std::string_view text) {
  const std::shared_ptr<Area> area = current_area();
  if (!area) return nullptr;
  auto it = area->scope_sets.find(ScopeKey{document, std::string(text)});
  return it == area->scope_sets.end() ? nullptr : it->second;
}

std::shared_ptr<ScopeSet> store_scope_set(const void* document, std::string_view text, std::vector<NodeId> nodes) {
  auto set = std::make_shared<ScopeSet>();
  set->nodes = std::make_shared<const std::vector<NodeId>>(std::move(nodes));
  if (const std::shared_ptr<Area> area = current_area()) {
    area->scope_sets.insert_or_assign(ScopeKey{document, std::string(text)}, set);
  }
  return set;
}

std::shared_ptr<const StepScope> find_step_scope(const void* step) {
  const std::shared_ptr<Area> area = current_area();
  if (!area) return nullptr;
  auto it = area->step_scopes.find(step);
  return it == area->step_scopes.end() ? nullptr : it->second;
}

void store_step_scope(const void* step, std::shared_ptr<const StepScope> scope) {
  if (const std::shared_ptr<Area> area = current_area()) area->step_scopes.insert_or_assign(step, std::move(scope));
}

bool is_context_free(std::string_view scope_text) {
  // The current item "_" of a join and positional groups also make a scope
  // answer per context node.
  return scope_text.find_first_of("$%&@") == std::string_view::npos && is_cacheable_step(scope_text);
}

ReferrerIndex ReferrerIndex::from_hits(std::vector<std::pair<NodeId, std::uint64_t>> hits) {
  ReferrerIndex index;
  if (hits.empty()) return index;
  // Sorted by target, then position: each target's positions form one
  // ascending run, and a node that reaches a target under several names
  // leaves adjacent repeats, dropped here.
  std::sort(hits.begin(), hits.end());
  hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
  index.positions_.reserve(hits.size());
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (i == 0 || hits[i].first != hits[i - 1].first) {
      index.targets_.push_back(hits[i].first);
      index.starts_.push_back(i);
    }
    index.positions_.push_back(hits[i].second);
  }
  index.starts_.push_back(hits.size());
  return index;
}

std::span<const std::uint64_t> ReferrerIndex::positions_of(NodeId target) const {
  auto it = std::lower_bound(targets_.begin(), targets_.end(), target);
  if (it == targets_.end() || *it != target) return {};
  const auto k = static_cast<std::size_t>(it - targets_.begin());
  return std::span<const std::uint64_t>(positions_).subspan(starts_[k], starts_[k + 1] - starts_[k]);
}

std::string property_key(std::string_view name) { return std::string(name); }

std::string any_property_key() { return std::string("\0any", 4); }

std::string declared_key(std::optional<NodeId> parent) {
  std::string key("\0default:", 9);
  key += std::to_string(parent ? *parent : kNoParent);
  return key;
}

std::string declared_target_key(NodeId target) {
  std::string key("\0default-target:", 16);
  key += std::to_string(target);
  return key;
}

LinkList links_slot_get(const void* document, NodeId node, bool incoming) {
  const std::shared_ptr<Area> area = current_area();
  if (!area) return nullptr;
  const Slot& slot = area->slots[incoming ? 1 : 0];
  if (slot.list && slot.document == document && slot.node == node) return slot.list;
  return nullptr;
}

void links_slot_put(const void* document, NodeId node, bool incoming, LinkList list) {
  const std::shared_ptr<Area> area = current_area();
  if (!area) return;
  area->slots[incoming ? 1 : 0] = Slot{document, node, std::move(list)};
}

std::shared_ptr<const LinkHops> link_hops_get(const void* document, NodeId node, const void* step) {
  const std::shared_ptr<Area> area = current_area();
  if (!area) return nullptr;
  const HopsSlot& slot = area->hops_slot;
  if (slot.hops && slot.document == document && slot.node == node && slot.step == step) return slot.hops;
  return nullptr;
}

void link_hops_put(const void* document, NodeId node, const void* step, std::shared_ptr<const LinkHops> hops) {
  const std::shared_ptr<Area> area = current_area();
  if (!area) return;
  area->hops_slot = HopsSlot{document, node, step, std::move(hops)};
}

}  // namespace vesko::memo
