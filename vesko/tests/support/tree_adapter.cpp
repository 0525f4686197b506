#include "tree_adapter.hpp"

#include <gtest/gtest.h>

namespace vesko::test {

TreeAdapter::TreeAdapter() { nodes_.emplace_back(); }

TreeAdapter::Node& TreeAdapter::at(NodeId id) {
  // A test that names a node it never added is itself wrong: stop it there.
  if (id >= nodes_.size()) {
    ADD_FAILURE() << "TreeAdapter: no node " << id;
    nodes_.emplace_back();
    return nodes_.back();
  }
  return nodes_[id];
}

NodeId TreeAdapter::add(NodeId parent, std::optional<std::string> name) {
  NodeId id = nodes_.size();
  Node& p = at(parent);
  p.children.push_back(id);
  Node n;
  n.parent = parent;
  n.name = std::move(name);
  nodes_.push_back(std::move(n));
  return id;
}

NodeId TreeAdapter::add_path(NodeId parent, std::initializer_list<std::string_view> names) {
  NodeId at_node = parent;
  for (std::string_view n : names) at_node = add(at_node, std::string(n));
  return at_node;
}

TreeAdapter& TreeAdapter::set_name(NodeId node, std::optional<std::string> name) {
  at(node).name = std::move(name);
  return *this;
}
TreeAdapter& TreeAdapter::add_trait(NodeId node, std::string trait) {
  at(node).traits.push_back(std::move(trait));
  return *this;
}
TreeAdapter& TreeAdapter::set_property(NodeId node, std::string name, Value value) {
  at(node).properties.push_back(Property{std::move(name), std::move(value)});
  return *this;
}
TreeAdapter& TreeAdapter::set_value(NodeId node, Value value) {
  at(node).value = std::move(value);
  return *this;
}
TreeAdapter& TreeAdapter::set_metadata(NodeId node, std::string key, Value value) {
  at(node).metadata.push_back(Property{std::move(key), std::move(value)});
  return *this;
}
TreeAdapter& TreeAdapter::set_reference_property(NodeId node, std::string name) {
  at(node).reference_property = std::move(name);
  return *this;
}
TreeAdapter& TreeAdapter::add_link(NodeId from, std::string label, NodeId to) {
  at(to);
  at(from).links.push_back(Link{label, to});
  at(to).backlinks.push_back(Link{std::move(label), from});
  return *this;
}

std::vector<NodeId> TreeAdapter::children(NodeId node) const {
  const Node* n = find(node);
  return n ? n->children : std::vector<NodeId>{};
}
AdapterText TreeAdapter::name(NodeId node) const {
  const Node* n = find(node);
  if (!n || !n->name) return {};
  return AdapterText::lend(*n->name);
}
std::optional<NodeId> TreeAdapter::parent(NodeId node) const {
  const Node* n = find(node);
  return n ? n->parent : std::nullopt;
}
std::vector<AdapterText> TreeAdapter::traits(NodeId node) const {
  std::vector<AdapterText> out;
  if (const Node* n = find(node)) {
    for (const std::string& t : n->traits) out.push_back(AdapterText::lend(t));
  }
  return out;
}
std::optional<Value> TreeAdapter::property(NodeId node, std::string_view name) const {
  if (const Node* n = find(node)) {
    for (const Property& p : n->properties) {
      if (p.name == name) return p.value;
    }
  }
  return std::nullopt;
}
std::vector<Property> TreeAdapter::properties(NodeId node) const {
  const Node* n = find(node);
  return n ? n->properties : std::vector<Property>{};
}
std::optional<Value> TreeAdapter::default_value(NodeId node) const {
  const Node* n = find(node);
  return n ? n->value : std::nullopt;
}
std::optional<Value> TreeAdapter::metadata(NodeId node, std::string_view key) const {
  if (const Node* n = find(node)) {
    for (const Property& p : n->metadata) {
      if (p.name == key) return p.value;
    }
  }
  return std::nullopt;
}
std::vector<Link> TreeAdapter::links(NodeId node) const {
  const Node* n = find(node);
  return n ? n->links : std::vector<Link>{};
}
std::vector<Link> TreeAdapter::backlinks(NodeId node) const {
  const Node* n = find(node);
  return n ? n->backlinks : std::vector<Link>{};
}
AdapterText TreeAdapter::reference_property(NodeId node) const {
  const Node* n = find(node);
  if (!n || !n->reference_property) return {};
  return AdapterText::lend(*n->reference_property);
}

NodeId OverTree::root() const { return tree.root(); }
std::vector<NodeId> OverTree::children(NodeId node) const { return tree.children(node); }
AdapterText OverTree::name(NodeId node) const { return tree.name(node); }
std::optional<NodeId> OverTree::parent(NodeId node) const { return tree.parent(node); }
std::vector<AdapterText> OverTree::traits(NodeId node) const { return tree.traits(node); }
std::optional<Value> OverTree::property(NodeId node, std::string_view name) const { return tree.property(node, name); }
std::optional<Value> OverTree::metadata(NodeId node, std::string_view key) const { return tree.metadata(node, key); }

}  // namespace vesko::test
