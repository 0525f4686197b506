#pragma once
// What the forge adapters (GitHub, GitLab) share: a table of nodes that only
// grows (a deque, so names lent out stay where they are), each node's
// children listed once and kept, a named step the forge may answer by asking
// for the one node it names, items kept one node per key, and the texts of
// files kept per file. `Node` has `parent`, `name`, `kind`, `child_ids` and
// `record`, and names its item kind `kItem`; `Self` answers
// `list_children(node)` (none: nothing is kept, the next call asks again)
// and `named_children(node, name)` (none: the listed children of that name).

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "adapter/adapter.hpp"
#include "vesko-github/src/forge.hpp"

namespace vesko::forge {

template <class Self, class Node>
class ForgeAdapter : public AdapterBase<Self> {
 public:
  // "/" and the names from the top down.
  std::string locator(NodeId node) const { return node_locator(nodes_, node); }

  std::vector<NodeId> children(NodeId node) const override {
    if (!valid(node)) return {};
    if (nodes_[node].child_ids) return *nodes_[node].child_ids;
    auto out = self().list_children(node);
    if (!out) return {};
    nodes_[node].child_ids = *out;
    return std::move(*out);
  }
  AdapterText name(NodeId node) const override {
    if (!valid(node) || node == 0) return {};
    return AdapterText::lend(nodes_[node].name);
  }
  std::optional<NodeId> parent(NodeId node) const override {
    if (!valid(node)) return std::nullopt;
    return nodes_[node].parent;
  }
  bool walks_for_references() const override { return false; }
  bool defines_references() const override { return true; }
  std::vector<NodeId> children_named(NodeId node, std::string_view name) const override {
    if (!valid(node)) return {};
    if (auto asked = self().named_children(node, name)) return std::move(*asked);
    std::vector<NodeId> out;
    for (NodeId child : children(node)) {
      if (nodes_[child].name == name) out.push_back(child);
    }
    return out;
  }
  bool contains_node(NodeId node) const override { return valid(node); }

 protected:
  explicit ForgeAdapter(Runner runner) : runner_(std::move(runner)) { nodes_.emplace_back(); }

  bool valid(NodeId node) const { return node < nodes_.size(); }
  NodeId add_node(Node node) const {
    nodes_.push_back(std::move(node));
    return nodes_.size() - 1;
  }
  // The item kept for `key` (an issue, a release), else a new one.
  NodeId item_node(const std::string& key, std::string name, NodeId parent, Record record) const {
    if (auto it = item_ids_.find(key); it != item_ids_.end()) return it->second;
    Node node;
    node.parent = parent;
    node.name = std::move(name);
    node.kind = Node::kItem;
    node.record = std::move(record);
    const NodeId id = add_node(std::move(node));
    item_ids_.emplace(key, id);
    return id;
  }

  Runner runner_;
  std::vector<NodeId> root_children_;
  mutable std::deque<Node> nodes_;
  mutable std::unordered_map<std::string, NodeId> item_ids_;
  mutable FileTexts file_texts_;

 private:
  const Self& self() const { return static_cast<const Self&>(*this); }
};

}  // namespace vesko::forge
