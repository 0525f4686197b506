#pragma once
// A borrowed adapter of a known type standing where only an `Adapter` is
// held (a macro's grove holds its input this way). Every operation forwards
// to the lent adapter statically, so its own answers win. A named step below
// a node, or the count of one, that the lent adapter leaves to the engine is
// answered here by walking the lent adapter in its own code: the holder pays
// one virtual call per step instead of several per node.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "adapter/adapter.hpp"
#include "error/interrupt.hpp"

namespace vesko {

namespace adapter {

// Calls f(node, depth) for every node below `start`, in pre-order with
// children at depth 1, whose name is `name` (every node when none is given).
// Only for adapters whose children form a tree, so no node is met twice.
// False when the walk stopped for a pending signal.
template <class A, class F>
  requires children_form_tree<A>
bool walk_below(const A& a, NodeId start, std::optional<std::string_view> name, F&& f) {
  struct Entry {
    NodeId node;
    std::uint64_t depth;
  };
  std::vector<Entry> stack;
  std::vector<NodeId> kids;
  const auto push_children = [&](NodeId n, std::uint64_t depth) {
    kids.clear();
    for_each_child(a, n, [&](NodeId c) { kids.push_back(c); });
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(Entry{*it, depth});
  };
  push_children(start, 1);
  while (!stack.empty()) {
    if (interrupt::poll()) return false;
    const Entry top = stack.back();
    stack.pop_back();
    if (!name || a.has_name(top.node, *name)) f(top.node, top.depth);
    push_children(top.node, top.depth + 1);
  }
  return true;
}

}  // namespace adapter

// What a holder that has only the `Adapter` may ask of a lent document.
class LentDocument {
 public:
  virtual ~LentDocument() = default;
  // Whether the document's children form a tree: no walk meets a node twice.
  virtual bool forms_tree() const = 0;
};

// `kTree` says the lent adapter's children form a tree; a holder that knows
// it of an adapter which cannot declare it (a macro grove over such an
// input) says so here, and engine code over the view walks without guards.
template <class A, bool kTree = adapter::children_form_tree<A>>
class LentAdapter final : public Adapter, public LentDocument {
 public:
  static constexpr bool kChildrenFormTree = kTree;

  // `held` must outlive the view.
  explicit LentAdapter(const A& held) : held_(held) {}

  const A& held() const { return held_; }
  bool forms_tree() const override { return kTree; }

  NodeId root() const override { return held_.root(); }
  std::vector<NodeId> children(NodeId node) const override { return held_.children(node); }
  AdapterText name(NodeId node) const override { return held_.name(node); }
  std::optional<NodeId> parent(NodeId node) const override { return held_.parent(node); }
  std::vector<AdapterText> traits(NodeId node) const override { return held_.traits(node); }
  std::optional<Value> property(NodeId node, std::string_view name) const override {
    return held_.property(node, name);
  }
  std::vector<Property> properties(NodeId node) const override { return held_.properties(node); }
  bool walks_for_references() const override { return held_.walks_for_references(); }
  std::optional<bool> may_refer_to(NodeId referrer, NodeId target) const override {
    return held_.may_refer_to(referrer, target);
  }
  std::vector<std::string> reference_properties_to(NodeId referrer, NodeId target) const override {
    return held_.reference_properties_to(referrer, target);
  }
  bool reference_lacks_target(NodeId node, std::string_view property) const override {
    return held_.reference_lacks_target(node, property);
  }
  AdapterText container_label(NodeId node) const override { return held_.container_label(node); }
  std::vector<SourceRoot> source_roots() const override { return held_.source_roots(); }
  std::vector<std::string> field_names(NodeId node) const override { return held_.field_names(node); }
  bool defines_references() const override { return held_.defines_references(); }
  std::optional<std::vector<NodeId>> find_by_value(std::string_view scope_path, std::string_view property,
                                                   const Value& value) const override {
    return held_.find_by_value(scope_path, property, value);
  }
  std::optional<std::vector<NodeId>> referrers_in(std::string_view scope_path, std::string_view property,
                                                  std::optional<std::string_view> label,
                                                  NodeId target) const override {
    return held_.referrers_in(scope_path, property, label, target);
  }
  std::vector<NodeId> non_tree_nodes() const override { return held_.non_tree_nodes(); }
  NodeId child_host(NodeId node) const override { return held_.child_host(node); }
  std::vector<NodeId> children_named(NodeId node, std::string_view name) const override {
    return held_.children_named(node, name);
  }
  bool has_name(NodeId node, std::string_view name) const override { return held_.has_name(node, name); }
  bool has_trait(NodeId node, std::string_view trait) const override { return held_.has_trait(node, trait); }
  std::optional<Value> default_value(NodeId node) const override { return held_.default_value(node); }
  std::optional<Value> metadata(NodeId node, std::string_view key) const override { return held_.metadata(node, key); }
  MetadataKeys metadata_keys(NodeId node) const override { return held_.metadata_keys(node); }
  std::vector<Link> links(NodeId node) const override { return held_.links(node); }
  std::vector<Link> backlinks(NodeId node) const override { return held_.backlinks(node); }
  std::optional<NodeId> resolve(NodeId node, std::string_view property,
                                std::optional<std::string_view> hint) const override {
    return held_.resolve(node, property, hint);
  }
  std::optional<ExternalTarget> external_target(NodeId node, std::string_view property,
                                                std::optional<std::string_view> hint) const override {
    return held_.external_target(node, property, hint);
  }
  std::optional<NodeId> resolve_fragment(NodeId node, std::string_view fragment) const override {
    return held_.resolve_fragment(node, fragment);
  }
  AdapterText reference_property(NodeId node) const override { return held_.reference_property(node); }
  AdapterText reference_label(NodeId node, std::string_view property) const override {
    return held_.reference_label(node, property);
  }
  std::optional<Value> link_property(NodeId source, std::string_view label, NodeId target,
                                     std::string_view name) const override {
    return held_.link_property(source, label, target, name);
  }
  std::optional<NodeId> locate(std::string_view locator) const override { return held_.locate(locator); }
  std::optional<std::vector<NodeId>> referrers(NodeId target, std::optional<std::string_view> property,
                                               std::optional<std::string_view> label) const override {
    return held_.referrers(target, property, label);
  }
  std::optional<std::vector<DepthPair>> descendants_with_trait(NodeId scope, std::string_view name) const override {
    return held_.descendants_with_trait(scope, name);
  }
  std::optional<std::vector<DepthPair>> descendants_where(NodeId scope, std::string_view name,
                                                          std::string_view property,
                                                          const Value& value) const override {
    return held_.descendants_where(scope, name, property, value);
  }
  std::optional<std::vector<bool>> select_path(std::span<const std::string> path,
                                               const StepRequest& request) const override {
    return held_.select_path(path, request);
  }
  Estimate estimate(std::span<const std::string> path, const StepRequest& request) const override {
    return held_.estimate(path, request);
  }
  void prefetch_properties(std::span<const NodeId> nodes, std::span<const std::string> names) const override {
    held_.prefetch_properties(nodes, names);
  }
  void prefetch_links(std::span<const NodeId> nodes, bool incoming) const override {
    held_.prefetch_links(nodes, incoming);
  }
  std::uint64_t quantifier_bound() const override { return held_.quantifier_bound(); }
  Provenance provenance(NodeId node) const override { return held_.provenance(node); }
  bool contains_node(NodeId node) const override { return held_.contains_node(node); }
  ProvenanceChain provenance_chain(NodeId node) const override { return held_.provenance_chain(node); }
  std::optional<UnitDef> unit(std::string_view name) const override { return held_.unit(name); }

  // The lent adapter's own selection; else, for a named step to all nodes
  // below, the walk over its tree. Filters are left to the engine.
  std::optional<Selection> select_children(NodeId node, const StepRequest& request) const override {
    if (auto answer = held_.select_children(node, request)) return answer;
    if constexpr (adapter::children_form_tree<A>) {
      if (!request.name || !request.descendants) return std::nullopt;
      Selection s;
      s.applied.assign(request.filters.size(), false);
      const bool done = adapter::walk_below(held_, node, request.name, [&](NodeId n, std::uint64_t depth) {
        s.nodes.push_back(DepthPair{n, depth});
      });
      if (!done) return std::nullopt;  // the engine's own walk reports the stop
      return s;
    } else {
      return std::nullopt;
    }
  }

  // The lent adapter's own count; else the size of its own selection; else,
  // without filters, the nodes the step selects counted on a walk.
  std::optional<std::uint64_t> count_children(NodeId node, const StepRequest& request) const override {
    if (auto counted = held_.count_children(node, request)) return counted;
    if (auto answer = held_.select_children(node, request)) {
      if (!request.filters.empty()) return std::nullopt;
      return answer->nodes.size();
    }
    if constexpr (adapter::children_form_tree<A>) {
      if (!request.filters.empty()) return std::nullopt;
      std::uint64_t n = 0;
      if (!request.descendants) {
        adapter::for_each_child(held_, node, [&](NodeId c) {
          if (!request.name || held_.has_name(c, *request.name)) ++n;
        });
        return n;
      }
      if (!adapter::walk_below(held_, node, request.name, [&](NodeId, std::uint64_t) { ++n; })) return std::nullopt;
      return n;
    } else {
      return std::nullopt;
    }
  }

 private:
  const A& held_;
};

}  // namespace vesko
