#pragma once
// What the forge adapters (GitHub, GitLab) share: a table of nodes that only
// grows (a deque, so names lent out stay where they are), each node's
// children listed once and kept, a named step the forge may answer by asking
// for the one node it names, items kept one node per key, and the texts of
// files kept per file. `Node` is a `ForgeNode`; `Self` names the member
// holding an item's text (`kItemText`) and answers `list_children(node)`
// (none: nothing is kept, the next call asks again), `named_children(node,
// name)` (none: the listed children of that name) and `file_text(node)`.

#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "adapter/adapter.hpp"
#include "value/value.hpp"
#include "vesko-github/src/forge.hpp"
#include "vesko-github/src/forge_json.hpp"

namespace vesko::forge {

// A node of a forge's table: `K` and `S` are the forge's own kinds and
// sections, among them Root, Section, Item and File, and Files.
template <class K, class S>
struct ForgeNode {
  using Kind = K;
  std::optional<NodeId> parent;
  std::string name;
  K kind = K::Root;
  S section = S::Files;
  std::string key;   // the forge's own key of the node (its header says which)
  std::string path;  // dir, file: the entry's path
  std::optional<std::vector<NodeId>> child_ids;
  Record record;
};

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
  // An item's text, a file's content.
  std::optional<Value> default_value(NodeId node) const override {
    if (!valid(node)) return std::nullopt;
    if (nodes_[node].kind == Node::Kind::Item) {
      auto text = string_of(member(nodes_[node].record, Self::kItemText));
      if (!text) return std::nullopt;
      return Value::of_text(*text);
    }
    if (nodes_[node].kind == Node::Kind::File) return self().file_text(node);
    return std::nullopt;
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
    node.kind = Node::Kind::Item;
    node.record = std::move(record);
    const NodeId id = add_node(std::move(node));
    item_ids_.emplace(key, id);
    return id;
  }

  // The sections below a repository or project, one per word, in order.
  std::vector<NodeId> add_sections(NodeId parent, std::span<const std::string_view> words) const {
    std::vector<NodeId> out;
    out.reserve(words.size());
    for (std::size_t s = 0; s < words.size(); ++s) {
      Node section;
      section.parent = parent;
      section.name = std::string(words[s]);
      section.kind = Node::Kind::Section;
      section.section = static_cast<decltype(section.section)>(s);
      section.key = nodes_[parent].key;
      out.push_back(add_node(std::move(section)));
    }
    return out;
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
