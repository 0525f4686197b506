#pragma once
// The per-run memo area: answers that path steps ask for again and again
// within one run, kept in the run's frame until the run ends.
//
// - scope sets: per document and scope text (empty for the whole arbor) the
//   scope's node list, with tables that fill on first use: referrer indexes
//   per (key, label), value indexes per property (filled by the value
//   match), and the container checks of reverse resolution;
// - the links and backlinks slots: the last `links` / `backlinks` answer,
//   one node each;
// - the link hops slot: for the last (node, link step) whose hop edges were
//   asked, the first admitted link to each node it reaches.
//
// Nothing is cached while no run is active: an entry keyed by a document's
// address must never be answered for a later document at the same address.
// Tables are only ever borrowed for one map operation, never across an
// adapter call, so a nested step that builds the same entry cannot conflict;
// the later insert simply replaces the earlier one.
//
// The module `memo/` holds this area (the referrer indexes of a scope set kept
// as one sorted inverted map; room for the value match's indexes; the printed
// scope of a step); the value indexes of the value match, per
// scope set and property, positions filed under `value::index_key`
// (`value_index.hpp`: `lookup_by_value`); and whether a step's result may be
// kept per document and step text (`cacheable_step.hpp`: `is_cacheable_step`).
// It may call `exec/run/`, `adapter/`, `encoding/`, `error/` and `value/`.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "adapter/adapter.hpp"
#include "error/failure.hpp"
#include "exec/run/run_options.hpp"

namespace vesko::memo {

// A hash table behind a single-thread borrow flag: each operation borrows it
// for the map access alone. Re-entering it during an access is a fault.
template <class K, class V, class Hash, class Eq = std::equal_to<>>
class BorrowedTable {
 public:
  std::optional<V> find(const K& key) const {
    const Borrow b(busy_);
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }
  // Stores the value; hands back what was stored under the key before.
  std::optional<V> replace(K key, V value) {
    const Borrow b(busy_);
    auto [it, fresh] = map_.try_emplace(std::move(key), value);
    if (fresh) return std::nullopt;
    std::optional<V> before(std::move(it->second));
    it->second = std::move(value);
    return before;
  }
  std::size_t size() const {
    const Borrow b(busy_);
    return map_.size();
  }

 private:
  struct Borrow {
    explicit Borrow(bool& flag) : flag_(flag) {
      if (flag_) failure::raise_fault("memo table borrowed twice");
      flag_ = true;
    }
    ~Borrow() { flag_ = false; }
    bool& flag_;
  };
  mutable bool busy_ = false;
  std::unordered_map<K, V, Hash, Eq> map_;
};

// The key of a referrer index: the key text and the reference label.
struct ReferrerKey {
  std::string key;
  std::optional<std::string> label;
  friend bool operator==(const ReferrerKey&, const ReferrerKey&) = default;
};
struct ReferrerKeyHash {
  run::KeyedHash keys;
  std::size_t operator()(const ReferrerKey& k) const {
    const std::size_t h = keys(k.key);
    return k.label ? h ^ (keys(*k.label) * 0x9e3779b97f4a7c15ull + 1) : h;
  }
};

// Every node that some node of a scope refers to, with the positions (in
// the scope's node list) of its referrers: one inverted map, held as the
// distinct targets in ascending order with the start of each one's run of
// positions, the positions of one target ascending. Never changed once built.
class ReferrerIndex {
 public:
  // Built from (target, position) hits in any order; repeats count once.
  static ReferrerIndex from_hits(std::vector<std::pair<NodeId, std::uint64_t>> hits);
  std::span<const std::uint64_t> positions_of(NodeId target) const;
  bool empty() const { return positions_.empty(); }
  std::size_t targets() const { return targets_.size(); }

 private:
  std::vector<NodeId> targets_;
  std::vector<std::uint64_t> starts_;  // one more than targets_: the end of the last run
  std::vector<std::uint64_t> positions_;
};

// The container-check key: (1 for the any-property form, else 0; the id of
// the target's parent, the largest 64-bit value without one).
struct CheckKey {
  std::uint8_t any = 0;
  std::uint64_t parent = 0;
  friend bool operator==(const CheckKey&, const CheckKey&) = default;
};
struct CheckKeyHash {
  run::KeyedHash keys;
  std::size_t operator()(const CheckKey& k) const { return keys(k.parent * 2 + k.any) ^ k.any; }
};

inline constexpr std::uint64_t kNoParent = ~std::uint64_t{0};

// One scope of one document for the run: its nodes and the tables filled on
// first use. Positions in the indexes are positions in `nodes`.
struct ScopeSet {
  std::shared_ptr<const std::vector<NodeId>> nodes;
  BorrowedTable<ReferrerKey, std::shared_ptr<const ReferrerIndex>, ReferrerKeyHash> referrers;
  // Value indexes of the value match, per property name; their type is the
  // value match's own.
  BorrowedTable<std::string, std::shared_ptr<const void>, run::KeyedHash> values;
  BorrowedTable<CheckKey, bool, CheckKeyHash> container_checks;
};

// ---- The scope-set cache --------------------------------------------------------

// The set stored for (document, scope text) in the current run, if any.
std::shared_ptr<ScopeSet> find_scope_set(const void* document, std::string_view text);
// Wraps the node list as a new set and stores it (replacing any set stored
// under the key meanwhile); with no run active it is not stored.
std::shared_ptr<ScopeSet> store_scope_set(const void* document, std::string_view text, std::vector<NodeId> nodes);

// Whether a printed scope can be shared by every context node of the run:
// it reads nothing of the evaluation context ("$", "%", "&", "@" mark the
// operands that do).
bool is_context_free(std::string_view scope_text);

// Every node of the arbor: pre-order from the root, then the document's
// non-tree nodes. Built once per run and document.
template <class Doc, class Walk>
std::shared_ptr<ScopeSet> scope_set_of_arbor(const Doc& doc, Walk&& preorder) {
  if (auto found = find_scope_set(&doc, {})) return found;
  std::vector<NodeId> nodes;
  preorder(doc.root(), nodes);
  std::vector<NodeId> extra = doc.non_tree_nodes();
  nodes.insert(nodes.end(), extra.begin(), extra.end());
  return store_scope_set(&doc, {}, std::move(nodes));
}

// The nodes a context-free scope path yields from the root (`evaluate()`
// gives them), built once per run, document and printed path.
template <class Doc, class Evaluate>
std::shared_ptr<ScopeSet> scope_set_of_path(const Doc& doc, std::string_view text, Evaluate&& evaluate) {
  if (auto found = find_scope_set(&doc, text)) return found;
  return store_scope_set(&doc, text, evaluate());
}

// A step's printed scope and whether it is context-free, worked out once
// per step and run (the step's address is its identity within the run).
struct StepScope {
  std::string text;
  bool context_free = false;
};
std::shared_ptr<const StepScope> find_step_scope(const void* step);
void store_step_scope(const void* step, std::shared_ptr<const StepScope> scope);

template <class Print>
std::shared_ptr<const StepScope> step_scope(const void* step, Print&& print) {
  if (auto found = find_step_scope(step)) return found;
  auto made = std::make_shared<StepScope>();
  made->text = print();
  made->context_free = is_context_free(made->text);
  store_step_scope(step, made);
  return made;
}

// ---- Referrer indexes -------------------------------------------------------------

// Which names are tried on each scope node.
enum class Member : std::uint8_t { Property, AnyProperty, Declared };

// The key texts of the three members.
std::string property_key(std::string_view name);
std::string any_property_key();
// The declared-references key of a target with the given parent.
std::string declared_key(std::optional<NodeId> parent);
// The declared-references key of one target, for documents whose declared
// reference names may depend on the target asked with.
std::string declared_target_key(NodeId target);

// The referrers of `target` among the scope's nodes, in scope order, each
// once: the index for the written label, or, without one, for no label and
// then for the fallback label. An index is built by one walk over the scope
// the first time its (key, label) is asked in the run.
template <class Doc>
std::vector<NodeId> lookup_referrers(const Doc& doc, ScopeSet& set, Member member, std::string_view property,
                                     const std::string& key, const std::optional<std::string>& written,
                                     const std::optional<std::string>& fallback, NodeId target) {
  std::vector<std::optional<std::string>> labels;
  if (written) {
    labels.push_back(written);
  } else {
    labels.push_back(std::nullopt);
    if (fallback) labels.push_back(fallback);
  }
  const std::vector<NodeId>& nodes = *set.nodes;
  std::vector<std::uint64_t> positions;
  for (const std::optional<std::string>& label : labels) {
    ReferrerKey memo_key{key, label};
    std::shared_ptr<const ReferrerIndex> index;
    if (auto found = set.referrers.find(memo_key)) {
      index = std::move(*found);
    } else {
      const std::optional<std::string_view> hint = label ? std::optional<std::string_view>(*label) : std::nullopt;
      std::vector<std::pair<NodeId, std::uint64_t>> hits;
      hits.reserve(nodes.size());
      const auto try_name = [&](std::uint64_t pos, NodeId node, std::string_view name) {
        if (auto t = doc.resolve(node, name, hint)) hits.emplace_back(*t, pos);
      };
      for (std::uint64_t pos = 0; pos < nodes.size(); ++pos) {
        const NodeId node = nodes[pos];
        switch (member) {
          case Member::Property: try_name(pos, node, property); break;
          case Member::AnyProperty:
            for (const std::string& name : doc.field_names(node)) try_name(pos, node, name);
            break;
          case Member::Declared:
            for (const std::string& name : doc.reference_properties_to(node, target)) try_name(pos, node, name);
            break;
        }
      }
      index = std::make_shared<const ReferrerIndex>(ReferrerIndex::from_hits(std::move(hits)));
      set.referrers.replace(std::move(memo_key), index);
    }
    if (index->empty()) continue;
    const std::span<const std::uint64_t> found = index->positions_of(target);
    positions.insert(positions.end(), found.begin(), found.end());
  }
  if (labels.size() > 1) {
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  }
  std::vector<NodeId> out;
  out.reserve(positions.size());
  for (std::uint64_t p : positions) out.push_back(nodes[p]);
  return out;
}

// ---- Links and backlinks slots ---------------------------------------------------

using LinkList = std::shared_ptr<const std::vector<Link>>;

// The slot's list when it holds this document and node.
LinkList links_slot_get(const void* document, NodeId node, bool incoming);
void links_slot_put(const void* document, NodeId node, bool incoming, LinkList list);

// The node's `links` (or `backlinks`), asked of the document only when the
// slot holds another node or document.
template <class Doc>
LinkList cached_links_call(const Doc& doc, NodeId node, bool incoming = false) {
  if (LinkList held = links_slot_get(&doc, node, incoming)) return held;
  LinkList list = std::make_shared<const std::vector<Link>>(incoming ? doc.backlinks(node) : doc.links(node));
  links_slot_put(&doc, node, incoming, list);
  return list;
}
template <class Doc>
LinkList cached_backlinks_call(const Doc& doc, NodeId node) {
  return cached_links_call(doc, node, true);
}

// The links one link step admits from one node, outgoing before incoming,
// and for each node they reach the place of the first link to it: the hop
// edge of every node the step reached from there is one probe.
struct LinkHops {
  std::vector<Link> admitted;
  std::size_t outgoing = 0;  // admitted[0, outgoing) leave the node
  std::unordered_map<NodeId, std::uint32_t> first;
};

// The slot's hops when it holds this document, node and step.
std::shared_ptr<const LinkHops> link_hops_get(const void* document, NodeId node, const void* step);
void link_hops_put(const void* document, NodeId node, const void* step, std::shared_ptr<const LinkHops> hops);

}  // namespace vesko::memo
