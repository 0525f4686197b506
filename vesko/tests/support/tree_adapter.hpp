#pragma once
// A small in-memory arbor for engine tests: nodes with names, children,
// traits, properties, a default value, metadata, a reference property and
// links. Node 0 is the root; `add` appends children in document order. Ids
// past the table answer as unknown nodes (absent, empty). `OverTree` holds
// one for a test's adapter that answers a few operations its own way.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapter/adapter.hpp"

namespace vesko::test {

class TreeAdapter final : public AdapterBase<TreeAdapter> {
 public:
  TreeAdapter();

  // Appends a child of `parent` (absent name: a nameless node); its id.
  NodeId add(NodeId parent, std::optional<std::string> name);
  // Appends a chain of named children below `parent`, one per name; the last id.
  NodeId add_path(NodeId parent, std::initializer_list<std::string_view> names);

  TreeAdapter& set_name(NodeId node, std::optional<std::string> name);
  TreeAdapter& add_trait(NodeId node, std::string trait);
  TreeAdapter& set_property(NodeId node, std::string name, Value value);
  TreeAdapter& set_value(NodeId node, Value value);
  TreeAdapter& set_metadata(NodeId node, std::string key, Value value);
  TreeAdapter& set_reference_property(NodeId node, std::string name);
  // A link from `from` to `to` under the label; `to` gets the backlink.
  TreeAdapter& add_link(NodeId from, std::string label, NodeId to);

  std::size_t size() const { return nodes_.size(); }

  // The box the engine runs this arbor through (support/engine.hpp), made on
  // first use and kept as long as the arbor: what a run keeps of its
  // document (a register holding a node) stays valid after the call.
  const BoxedAdapter& engine_box() const;

  std::vector<NodeId> children(NodeId node) const override;
  AdapterText name(NodeId node) const override;
  std::optional<NodeId> parent(NodeId node) const override;
  std::vector<AdapterText> traits(NodeId node) const override;
  std::optional<Value> property(NodeId node, std::string_view name) const override;
  std::vector<Property> properties(NodeId node) const override;
  std::optional<Value> default_value(NodeId node) const override;
  std::optional<Value> metadata(NodeId node, std::string_view key) const override;
  std::vector<Link> links(NodeId node) const override;
  std::vector<Link> backlinks(NodeId node) const override;
  AdapterText reference_property(NodeId node) const override;

 private:
  struct Node {
    std::optional<NodeId> parent;
    std::optional<std::string> name;
    std::vector<NodeId> children;
    std::vector<std::string> traits;
    std::vector<Property> properties;
    std::optional<Value> value;
    std::vector<Property> metadata;
    std::optional<std::string> reference_property;
    std::vector<Link> links;
    std::vector<Link> backlinks;
  };
  const Node* find(NodeId id) const { return id < nodes_.size() ? &nodes_[id] : nullptr; }
  Node& at(NodeId id);

  // A deque keeps every node (and the texts lent from it) in place as the tree grows.
  std::deque<Node> nodes_;
  // A copy or a moved arbor lives elsewhere, so it makes a box of its own.
  struct BoxSlot {
    mutable std::unique_ptr<BoxedAdapter> box;
    BoxSlot() = default;
    BoxSlot(const BoxSlot&) {}
    BoxSlot(BoxSlot&&) noexcept {}
    BoxSlot& operator=(const BoxSlot&) { return *this; }
    BoxSlot& operator=(BoxSlot&&) noexcept { return *this; }
  };
  BoxSlot box_;
};

// A test's adapter over a tree it holds: the tree's names, children, traits,
// properties and metadata, the test's own class overriding what it counts or
// answers otherwise. The provided operations stay over that class, so they
// see its answers.
class OverTree : public AdapterBase<OverTree> {
 public:
  TreeAdapter tree;

  NodeId root() const override;
  std::vector<NodeId> children(NodeId node) const override;
  AdapterText name(NodeId node) const override;
  std::optional<NodeId> parent(NodeId node) const override;
  std::vector<AdapterText> traits(NodeId node) const override;
  std::optional<Value> property(NodeId node, std::string_view name) const override;
  std::optional<Value> metadata(NodeId node, std::string_view key) const override;
};

}  // namespace vesko::test
