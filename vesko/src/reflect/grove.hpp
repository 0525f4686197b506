#pragma once
// Reflection trees read as documents. `QueryGrove` answers the adapter
// interface over one finished tree (a saved query file, or the arbor of a
// macro call); `MacroGrove` is the same tree with the input document grafted
// under its root as "data", for macros whose expansion reads the data.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/adapter.hpp"
#include "reflect/tree.hpp"

namespace vesko::reflect {

// The reflection vocabulary a tree's root reports under "vocabulary".
inline constexpr std::int64_t kReflectVocabulary = 2;

// The value standing for a tree node itself (its defining property), or none.
std::optional<Value> node_default_value(const ReflectNode& node);

class QueryGrove final : public AdapterBase<QueryGrove> {
 public:
  static constexpr std::string_view type_name = "vesko::reflect::QueryGrove";
  static constexpr bool kChildrenFormTree = true;
  static constexpr bool kNodesCarryNoTraits = true;

  explicit QueryGrove(ReflectTree tree) : tree_(std::move(tree)) {}

  const ReflectTree& tree() const { return tree_; }
  // The node's slash path ("/query/pipeline/cmd[2]"), as result lines show it.
  std::string node_path(NodeId id) const { return reflect::node_path(tree_, static_cast<std::size_t>(id)); }
  // The node at that index, or null beyond the tree.
  const ReflectNode* node(NodeId id) const { return id < tree_.nodes.size() ? &tree_.nodes[id] : nullptr; }

  // Children lent from the tree, which never changes after construction.
  template <class F>
  void each_child(NodeId id, F&& f) const {
    const ReflectNode* n = node(id);
    if (n == nullptr) return;
    for (std::size_t c : n->children) {
      if (!f(static_cast<NodeId>(c))) return;
    }
  }

  NodeId root() const override { return 0; }
  std::vector<NodeId> children(NodeId id) const override;
  AdapterText name(NodeId id) const override;
  std::optional<NodeId> parent(NodeId id) const override;
  std::vector<AdapterText> traits(NodeId) const override { return {}; }
  std::optional<Value> property(NodeId id, std::string_view key) const override;
  std::vector<vesko::Property> properties(NodeId) const override { return {}; }
  bool walks_for_references() const override { return false; }
  std::optional<bool> may_refer_to(NodeId, NodeId) const override { return std::nullopt; }
  std::vector<std::string> reference_properties_to(NodeId, NodeId) const override { return {}; }
  std::vector<std::string> field_names(NodeId id) const override;
  bool defines_references() const override { return true; }
  std::vector<NodeId> children_named(NodeId id, std::string_view name) const override;
  bool has_name(NodeId id, std::string_view name) const override;
  bool has_trait(NodeId, std::string_view) const override { return false; }
  std::optional<Value> default_value(NodeId id) const override;
  std::optional<Value> metadata(NodeId id, std::string_view key) const override;
  std::vector<Link> links(NodeId) const override { return {}; }
  std::vector<Link> backlinks(NodeId) const override { return {}; }
  std::optional<NodeId> resolve(NodeId id, std::string_view property,
                                std::optional<std::string_view> hint) const override;

 private:
  ReflectTree tree_;
};

// The in-tree reference a node's property names ("ref" of a recall, "index"
// of a context), or none.
std::optional<std::size_t> resolve_in_tree(const ReflectTree& tree, std::size_t node, std::string_view property);

class MacroGrove final : public AdapterBase<MacroGrove> {
 public:
  // Data nodes carry this bit; their low bits are a position in the data table.
  static constexpr NodeId kDataBit = NodeId{1} << 63;

  // `inner` is borrowed and must outlive the grove.
  MacroGrove(ReflectTree tree, const Adapter& inner)
      : tree_(std::move(tree)), inner_(&inner), inner_root_(inner.root()) {}
  MacroGrove(const MacroGrove&) = delete;
  MacroGrove& operator=(const MacroGrove&) = delete;

  const ReflectTree& tree() const { return tree_; }
  const Adapter& inner() const { return *inner_; }
  // Inner ids interned so far, in the order they were first handed out (a
  // copy, for inspection).
  std::vector<NodeId> data_table() const;
  std::size_t data_size() const { return size_; }

  // The grove id of an inner node: its table position with the data bit.
  NodeId intern(NodeId inner) const;
  // The inner id a data node stands for; none for own nodes and positions
  // beyond the table.
  std::optional<NodeId> inner_id(NodeId id) const;

  NodeId root() const override { return 0; }
  std::vector<NodeId> children(NodeId id) const override;
  AdapterText name(NodeId id) const override;
  std::optional<NodeId> parent(NodeId id) const override;
  std::vector<AdapterText> traits(NodeId id) const override;
  std::optional<Value> property(NodeId id, std::string_view key) const override;
  std::vector<vesko::Property> properties(NodeId id) const override;
  bool walks_for_references() const override { return inner_->walks_for_references(); }
  std::optional<bool> may_refer_to(NodeId referrer, NodeId target) const override;
  std::vector<std::string> reference_properties_to(NodeId referrer, NodeId target) const override;
  bool reference_lacks_target(NodeId id, std::string_view property) const override;
  AdapterText container_label(NodeId id) const override;
  std::vector<SourceRoot> source_roots() const override;
  std::vector<std::string> field_names(NodeId id) const override;
  bool defines_references() const override { return inner_->defines_references(); }
  std::optional<std::vector<NodeId>> find_by_value(std::string_view scope, std::string_view property,
                                                   const Value& value) const override;
  std::optional<std::vector<NodeId>> referrers_in(std::string_view scope, std::string_view property,
                                                  std::optional<std::string_view> label,
                                                  NodeId target) const override;
  std::vector<NodeId> non_tree_nodes() const override;
  NodeId child_host(NodeId id) const override;
  std::vector<NodeId> children_named(NodeId id, std::string_view name) const override;
  bool has_name(NodeId id, std::string_view name) const override;
  bool has_trait(NodeId id, std::string_view trait) const override;
  std::optional<Value> default_value(NodeId id) const override;
  std::optional<Value> metadata(NodeId id, std::string_view key) const override;
  // Below a data node, the inner adapter's own answers: a step or a count
  // runs in the input's code, and only the selected ids are interned.
  std::optional<Selection> select_children(NodeId id, const StepRequest& request) const override;
  std::optional<std::uint64_t> count_children(NodeId id, const StepRequest& request) const override;
  std::vector<Link> links(NodeId id) const override;
  std::vector<Link> backlinks(NodeId id) const override;
  std::optional<NodeId> resolve(NodeId id, std::string_view property,
                                std::optional<std::string_view> hint) const override;
  std::optional<Value> link_property(NodeId source, std::string_view label, NodeId target,
                                     std::string_view name) const override;
  std::uint64_t quantifier_bound() const override { return inner_->quantifier_bound(); }
  std::optional<UnitDef> unit(std::string_view name) const override { return inner_->unit(name); }

 private:
  static bool is_data(NodeId id) { return (id & kDataBit) != 0; }
  const ReflectNode* own(NodeId id) const {
    return !is_data(id) && id < tree_.nodes.size() ? &tree_.nodes[id] : nullptr;
  }
  std::vector<NodeId> intern_all(std::vector<NodeId> ids) const;
  std::vector<Link> intern_links(std::vector<Link> links) const;

  static constexpr unsigned kPageBits = 12;
  static constexpr std::size_t kPageSize = std::size_t{1} << kPageBits;
  NodeId at(std::size_t position) const { return pages_[position >> kPageBits][position & (kPageSize - 1)]; }
  void append(NodeId inner) const;
  // Room in the map for `more` further ids without growing on the way.
  void reserve_slots(std::size_t more) const;

  ReflectTree tree_;
  const Adapter* inner_;
  NodeId inner_root_;  // an adapter's root never changes
  // The table: inner ids by position, in pages that never move, so growing
  // it copies nothing. Positions never change and the table only grows.
  // Entries are still read by value before any call into the inner adapter,
  // which may reach back into the grove and append.
  mutable std::vector<std::unique_ptr<NodeId[]>> pages_;
  mutable std::size_t size_ = 0;
  // Open addressing over the table, probed linearly from the inner id's
  // hash and at most half full. A slot is one word: the position + 1 in its
  // low kPositionBits (0 marks an empty slot) under a tag of the inner id's
  // hash, so a probe reads the table only when the tags agree, and a large
  // input's map takes half the memory that slots holding the id would.
  static constexpr unsigned kPositionBits = 40;
  static constexpr std::uint64_t kPositionMask = (std::uint64_t{1} << kPositionBits) - 1;
  mutable std::vector<std::uint64_t> slots_;
  // The high bits of a slot: a hash of the whole id, which tells apart the
  // neighbouring ids that share a block of slots.
  static std::uint64_t id_tag(NodeId inner) { return (inner * 0x9e3779b97f4a7c15ULL) & ~kPositionMask; }
};

}  // namespace vesko::reflect
