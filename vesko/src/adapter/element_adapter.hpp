#pragma once
// The operations that the adapters over an element arena (XML, HTML) answer
// alike: node 0 is the nameless root without attributes, every other record
// an element whose properties are its attributes and whose value is its text.
// Templates over the document, so the adapters keep calling it directly; and
// `ElementAdapter`, the base that answers them for an adapter. Its
// operations are defined in `element_adapter_impl.hpp` and instantiated once,
// in the adapter's own file, so that a file calling them compiles a call.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapter/adapter.hpp"
#include "adapter/element_arena.hpp"
#include "adapter/estimate_walk.hpp"

namespace vesko::element_adapter {

// An element record of the document (not the root, not out of range).
template <class Doc>
bool is_element(const Doc& doc, NodeId node) {
  return node != 0 && doc.contains(node);
}

template <class Doc>
std::string node_path(const Doc& doc, NodeId node) {
  if (!doc.contains(node)) return "/";
  return doc.node_path(static_cast<ElementIndex>(node));
}

template <class Doc>
std::vector<NodeId> children(const Doc& doc, NodeId node) {
  std::vector<NodeId> out;
  if (!doc.contains(node)) return out;
  for (ElementIndex c = doc.first_child(static_cast<ElementIndex>(node)); c != kNoElement;
       c = doc.next_sibling(c)) {
    out.push_back(c);
  }
  return out;
}

// The children lent from the arena's links: f(child) in order until f
// returns false.
template <class Doc, class F>
void each_child(const Doc& doc, NodeId node, F&& f) {
  if (!doc.contains(node)) return;
  for (ElementIndex c = doc.first_child(static_cast<ElementIndex>(node)); c != kNoElement;
       c = doc.next_sibling(c)) {
    if (!f(NodeId{c})) return;
  }
}

template <class Doc>
AdapterText name(const Doc& doc, NodeId node) {
  if (!is_element(doc, node)) return {};
  // Names live in the document's table, which never moves them.
  return AdapterText::lend(*doc.name(static_cast<ElementIndex>(node)));
}

template <class Doc>
std::optional<NodeId> parent(const Doc& doc, NodeId node) {
  if (!doc.contains(node)) return std::nullopt;
  if (auto p = doc.parent(static_cast<ElementIndex>(node))) return NodeId{*p};
  return std::nullopt;
}

template <class Doc>
std::optional<Value> property(const Doc& doc, NodeId node, std::string_view name) {
  if (!is_element(doc, node)) return std::nullopt;
  if (auto v = doc.attribute(static_cast<ElementIndex>(node), name)) return Value::of_text(*v);
  return std::nullopt;
}

// f(name, value) for each of the element's attributes in document order,
// the texts lent from the arena.
template <class Doc, class F>
void each_property(const Doc& doc, NodeId node, F&& f) {
  if (is_element(doc, node)) doc.each_attribute(static_cast<ElementIndex>(node), f);
}

// The element's attributes in document order, each a text value.
template <class Doc>
std::vector<Property> properties(const Doc& doc, NodeId node) {
  std::vector<Property> out;
  if (!is_element(doc, node)) return out;
  const auto n = static_cast<ElementIndex>(node);
  out.reserve(doc.attribute_count(n));
  doc.each_attribute(n, [&](std::string_view name, std::string_view value) {
    out.push_back(Property{std::string(name), Value::of_text(value)});
  });
  return out;
}

template <class Doc>
std::vector<std::string> field_names(const Doc& doc, NodeId node) {
  std::vector<std::string> out;
  if (!is_element(doc, node)) return out;
  for (std::string_view n : doc.attribute_names(static_cast<ElementIndex>(node))) out.emplace_back(n);
  return out;
}

template <class Doc>
std::vector<NodeId> children_named(const Doc& doc, NodeId node, std::string_view name) {
  std::vector<NodeId> out;
  if (!doc.contains(node)) return out;
  // A name that occurs nowhere ends at the table; otherwise symbols compare.
  const auto sym = doc.names().lookup(name);
  if (!sym) return out;
  for (ElementIndex c = doc.first_child(static_cast<ElementIndex>(node)); c != kNoElement;
       c = doc.next_sibling(c)) {
    if (doc.record(c).name == *sym) out.push_back(c);
  }
  return out;
}

// The k-th (from 1) of the children children_named gives, the walk ending
// there.
template <class Doc>
std::optional<NodeId> child_named_at(const Doc& doc, NodeId node, std::string_view name, std::uint64_t k) {
  if (k == 0 || !doc.contains(node)) return std::nullopt;
  const auto sym = doc.names().lookup(name);
  if (!sym) return std::nullopt;
  for (ElementIndex c = doc.first_child(static_cast<ElementIndex>(node)); c != kNoElement;
       c = doc.next_sibling(c)) {
    if (doc.record(c).name == *sym && --k == 0) return NodeId{c};
  }
  return std::nullopt;
}

template <class Doc>
bool has_name(const Doc& doc, NodeId node, std::string_view name) {
  return is_element(doc, node) && *doc.name(static_cast<ElementIndex>(node)) == name;
}

template <class Doc>
std::optional<Value> default_value(const Doc& doc, NodeId node) {
  if (!doc.contains(node)) return std::nullopt;
  return Value::of_text(doc.text(static_cast<ElementIndex>(node)));
}

// The default value's text lent from the arena: none only where there is no
// default value.
template <class Doc>
std::optional<std::string_view> default_text(const Doc& doc, NodeId node) {
  if (!doc.contains(node)) return std::nullopt;
  return doc.text(static_cast<ElementIndex>(node));
}

// The element's own text around its children (given in order), lent from
// the arena: one piece before each child and one after the last; nothing
// past the arena or for an id that is none of the arena's.
template <class Doc>
void own_texts(const Doc& doc, NodeId node, std::span<const NodeId> children, std::vector<std::string_view>& pieces) {
  if (!doc.contains(node)) return;
  for (NodeId c : children) {
    if (!doc.contains(c)) return;
  }
  std::optional<ElementIndex> after;
  for (std::size_t i = 0; i <= children.size(); ++i) {
    const std::optional<ElementIndex> before =
        i < children.size() ? std::optional<ElementIndex>(static_cast<ElementIndex>(children[i])) : std::nullopt;
    pieces.push_back(doc.own_text(static_cast<ElementIndex>(node), after, before));
    after = before;
  }
}

// The bounded estimate walk over the adapter's own children and names.
template <class A>
Estimate estimate(const A& a, std::span<const std::string> path, const StepRequest& request) {
  return json::estimate_walk(
      a.root(), path, request, Estimate::Latency::Memory, nullptr, [&](NodeId n) { return a.children(n); },
      [&](NodeId n, std::string_view name) { return a.has_name(n, name); });
}

// The adapter over an element arena `Doc`: `Self` adds what its kind answers
// its own way (traits, metadata, references).
template <class Self, class Doc>
class ElementAdapter : public AdapterBase<Self> {
 public:
  const Doc& document() const { return doc_; }
  std::string node_path(NodeId node) const;

  // Children are lent from the arena (see adapter.hpp, child iteration).
  static constexpr bool kChildrenFormTree = true;
  template <class F>
  void each_child(NodeId node, F&& f) const {
    element_adapter::each_child(doc_, node, f);
  }
  std::vector<NodeId> children(NodeId node) const override;
  AdapterText name(NodeId node) const override;
  std::optional<NodeId> parent(NodeId node) const override;
  std::optional<Value> property(NodeId node, std::string_view name) const override;
  std::vector<Property> properties(NodeId node) const override;
  // The attributes as (name, text) pairs lent from the arena, for walks
  // that read every node's properties.
  template <class F>
  void each_property(NodeId node, F&& f) const {
    element_adapter::each_property(doc_, node, f);
  }
  // Every element is read from markup: its attributes stand apart from its
  // children, and it is written as XML as it was read.
  bool markup_element(NodeId node) const { return is_element(node); }
  bool walks_for_references() const override { return true; }
  std::optional<bool> may_refer_to(NodeId, NodeId) const override { return true; }
  std::vector<std::string> field_names(NodeId node) const override;
  bool defines_references() const override { return true; }
  std::vector<NodeId> children_named(NodeId node, std::string_view name) const override;
  // The k-th (from 1) of children_named's answer, found without the rest.
  std::optional<NodeId> child_named_at(NodeId node, std::string_view name, std::uint64_t k) const {
    return element_adapter::child_named_at(doc_, node, name, k);
  }
  bool has_name(NodeId node, std::string_view name) const override;
  std::optional<Value> default_value(NodeId node) const override;
  // The default value's text (the element's whole text), lent from the
  // arena for walks that read every node's text.
  std::optional<std::string_view> default_text(NodeId node) const {
    return element_adapter::default_text(doc_, node);
  }
  // An element's own text beside its children, for subtrees written whole.
  void own_texts(NodeId node, std::span<const NodeId> children, std::vector<std::string_view>& pieces) const {
    element_adapter::own_texts(doc_, node, children, pieces);
  }
  Estimate estimate(std::span<const std::string> path, const StepRequest& request) const override;

 protected:
  explicit ElementAdapter(Doc doc) : doc_(std::move(doc)) {}
  bool is_element(NodeId node) const { return element_adapter::is_element(doc_, node); }

  Doc doc_;
};

}  // namespace vesko::element_adapter
