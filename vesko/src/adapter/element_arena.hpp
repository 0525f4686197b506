#pragma once
// The element arena behind the markup documents (XML and HTML): element
// records in document pre-order, record 0 the nameless root, children linked
// first-child/next-sibling so no record allocates. Attribute values and the
// elements' texts are slices of two shared buffers, and every name is a
// symbol of one table. Each document's reader fills the arena; the lookups
// below are common to all of them.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "names/names.hpp"

namespace vesko {

using ElementIndex = std::uint32_t;
inline constexpr ElementIndex kNoElement = 0xFFFFFFFFu;

struct ElementAttr {
  Symbol name;
  std::uint32_t value_begin;
  std::uint32_t value_end;
};

struct ElementNode {
  ElementIndex parent = kNoElement;
  Symbol name = 0;  // meaningless for the root
  std::uint32_t attr_begin = 0;
  std::uint32_t attr_end = 0;
  ElementIndex first_child = kNoElement;
  ElementIndex next_sibling = kNoElement;
  std::uint32_t text_begin = 0;
  std::uint32_t text_end = 0;
};

struct ElementArena {
  std::vector<ElementNode> nodes;
  std::vector<ElementAttr> attrs;
  std::string attr_text;
  std::string text;
  NameTable names;
  // Set by the reader: the attributes whose values name their element, and
  // whether an element is found by its first such attribute only.
  std::vector<Symbol> id_names;
  bool first_id_only = false;
  // Filled on the first path request: for each record, its 1-based position
  // among same-name siblings, or 0 when its name is unique there.
  mutable std::vector<std::uint32_t> same_name_pos;

  std::optional<ElementIndex> parent(ElementIndex n) const {
    const ElementIndex p = nodes[n].parent;
    if (p == kNoElement) return std::nullopt;
    return p;
  }
  std::vector<ElementIndex> children(ElementIndex n) const {
    std::vector<ElementIndex> out;
    for (ElementIndex c = nodes[n].first_child; c != kNoElement; c = nodes[c].next_sibling) out.push_back(c);
    return out;
  }
  std::optional<std::string_view> name(ElementIndex n) const {
    if (n == 0) return std::nullopt;
    return names.text(nodes[n].name);
  }
  std::string_view attr_value(const ElementAttr& a) const {
    return std::string_view(attr_text).substr(a.value_begin, a.value_end - a.value_begin);
  }
  // The first attribute with that name; none when the name occurs nowhere.
  std::optional<std::string_view> attribute(ElementIndex n, std::string_view name) const {
    if (n == 0) return std::nullopt;
    const auto sym = names.lookup(name);
    if (!sym) return std::nullopt;
    const ElementNode& node = nodes[n];
    for (std::uint32_t a = node.attr_begin; a < node.attr_end; ++a) {
      if (attrs[a].name == *sym) return attr_value(attrs[a]);
    }
    return std::nullopt;
  }
  std::vector<std::string_view> attribute_names(ElementIndex n) const {
    std::vector<std::string_view> out;
    const ElementNode& node = nodes[n];
    out.reserve(node.attr_end - node.attr_begin);
    for (std::uint32_t a = node.attr_begin; a < node.attr_end; ++a) out.push_back(names.text(attrs[a].name));
    return out;
  }
  std::size_t attribute_count(ElementIndex n) const { return nodes[n].attr_end - nodes[n].attr_begin; }
  // f(name, value) for each attribute in document order.
  template <class F>
  void each_attribute(ElementIndex n, F&& f) const {
    const ElementNode& node = nodes[n];
    for (std::uint32_t a = node.attr_begin; a < node.attr_end; ++a) f(names.text(attrs[a].name), attr_value(attrs[a]));
  }
  std::string_view element_text(ElementIndex n) const {
    const ElementNode& node = nodes[n];
    return std::string_view(text).substr(node.text_begin, node.text_end - node.text_begin);
  }
  // The first element, in document order, with an id attribute of that value.
  std::optional<ElementIndex> find_id(std::string_view id) const;
  // "/a/b[2]/c": names from the document element down, with a 1-based
  // position where siblings share the name; "/" for the root.
  std::string node_path(ElementIndex n) const;

 private:
  void fill_same_name_positions() const;
  void fill_id_index() const;

  // Built on the first lookup: most queries never resolve a reference, and
  // a large document's index costs more than reading it.
  mutable std::once_flag id_index_once;
  mutable std::unordered_map<std::string_view, ElementIndex> id_index;
};

}  // namespace vesko
