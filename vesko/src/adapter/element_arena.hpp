#pragma once
// The element arena behind the markup documents (XML and HTML): element
// records in document pre-order, record 0 the nameless root. A record is six
// words: its first child is the record after it (a flag says whether it has
// one) and it links to its next sibling, so no record allocates; its parent
// is derived for the whole arena on the first request, since most queries
// only walk down. Attribute values and the elements' texts are slices of two
// shared buffers, and every name is a symbol of one table. Each document's
// reader fills the arena; the lookups below are common to all of them.

#include <cstddef>
#include <cstdint>
#include <cstring>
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

// An attribute: its name and where its value starts in the arena's
// attribute text. Values are laid there in the order of the attributes, so
// one ends where the next begins.
struct ElementAttr {
  Symbol name;
  std::uint32_t value_begin;
};

struct ElementNode {
  Symbol name = 0;  // meaningless for the root
  std::uint32_t attr_begin = 0;
  std::uint32_t attr_end = 0;
  // The next sibling's record (kNoSibling for the last child), and in the
  // top bit whether the record after this one is its first child.
  std::uint32_t next = kNoSibling;
  std::uint32_t text_begin = 0;
  std::uint32_t text_end = 0;

  static constexpr std::uint32_t kHasChildren = 0x80000000u;
  static constexpr std::uint32_t kNoSibling = 0x7FFFFFFFu;
  bool has_children() const { return (next & kHasChildren) != 0; }
  void set_next(ElementIndex sibling) { next = (next & kHasChildren) | sibling; }
};

// Records are numbered below the sibling mark; a text of 4 GiB holds fewer
// elements than that.
inline constexpr std::size_t kMaxElements = ElementNode::kNoSibling;

// How often byte `c` occurs in `input`: the readers bound the arena's arrays
// by it ('<' for elements, '=' for attributes) before they fill them.
inline std::size_t count_byte(std::string_view input, char c) {
  std::size_t n = 0;
  const char* end = input.data() + input.size();
  for (const char* p = input.data(); (p = static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(end - p))));
       ++p) {
    ++n;
  }
  return n;
}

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

  ElementIndex first_child(ElementIndex n) const { return nodes[n].has_children() ? n + 1 : kNoElement; }
  ElementIndex next_sibling(ElementIndex n) const {
    const std::uint32_t s = nodes[n].next & ~ElementNode::kHasChildren;
    return s == ElementNode::kNoSibling ? kNoElement : s;
  }
  // Links `child`, the newest record, under `parent`, after `last` (its
  // last child so far, or kNoElement).
  void link_child(ElementIndex parent, ElementIndex last, ElementIndex child) {
    if (last == kNoElement) {
      nodes[parent].next |= ElementNode::kHasChildren;
    } else {
      nodes[last].set_next(child);
    }
  }

  std::optional<ElementIndex> parent(ElementIndex n) const {
    if (n == 0) return std::nullopt;
    return parents()[n];
  }
  std::vector<ElementIndex> children(ElementIndex n) const {
    std::vector<ElementIndex> out;
    for (ElementIndex c = first_child(n); c != kNoElement; c = next_sibling(c)) out.push_back(c);
    return out;
  }
  std::optional<std::string_view> name(ElementIndex n) const {
    if (n == 0) return std::nullopt;
    return names.text(nodes[n].name);
  }
  std::string_view attr_value(std::uint32_t a) const {
    const std::uint32_t begin = attrs[a].value_begin;
    const std::uint32_t end = a + 1 < attrs.size() ? attrs[a + 1].value_begin : static_cast<std::uint32_t>(attr_text.size());
    return std::string_view(attr_text).substr(begin, end - begin);
  }
  // Appends an attribute with its value.
  void add_attr(Symbol name, std::string_view value) {
    attrs.push_back(ElementAttr{name, static_cast<std::uint32_t>(attr_text.size())});
    attr_text.append(value);
  }
  // The first attribute with that name; none when the name occurs nowhere.
  std::optional<std::string_view> attribute(ElementIndex n, std::string_view name) const {
    if (n == 0) return std::nullopt;
    const auto sym = names.lookup(name);
    if (!sym) return std::nullopt;
    const ElementNode& node = nodes[n];
    for (std::uint32_t a = node.attr_begin; a < node.attr_end; ++a) {
      if (attrs[a].name == *sym) return attr_value(a);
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
    for (std::uint32_t a = node.attr_begin; a < node.attr_end; ++a) f(names.text(attrs[a].name), attr_value(a));
  }
  std::string_view element_text(ElementIndex n) const {
    const ElementNode& node = nodes[n];
    return std::string_view(text).substr(node.text_begin, node.text_end - node.text_begin);
  }
  // The element's own text between two of its children (none: its start,
  // its end): a child's text is a slice of its parent's, so what lies
  // between two children's slices is the parent's own.
  std::string_view own_text(ElementIndex n, std::optional<ElementIndex> after,
                            std::optional<ElementIndex> before) const {
    const std::uint32_t from = after ? nodes[*after].text_end : nodes[n].text_begin;
    const std::uint32_t to = before ? nodes[*before].text_begin : nodes[n].text_end;
    if (to <= from) return {};
    return std::string_view(text).substr(from, to - from);
  }
  // The first element, in document order, with an id attribute of that value.
  std::optional<ElementIndex> find_id(std::string_view id) const;
  // "/a/b[2]/c": names from the document element down, with a 1-based
  // position where siblings share the name; "/" for the root. A name that
  // reads back as no plain name step is quoted: "/feed/entry[1]/\"dc:creator\"".
  std::string node_path(ElementIndex n) const;

 private:
  std::string quoted_node_path(ElementIndex n) const;
  void fill_same_name_positions() const;
  void fill_id_index() const;
  const std::vector<ElementIndex>& parents() const {
    std::call_once(parents_once, [this] { fill_parents(); });
    return parent_of;
  }
  void fill_parents() const;

  mutable std::once_flag parents_once;
  mutable std::vector<ElementIndex> parent_of;

  // Built on the first lookup: most queries never resolve a reference, and
  // a large document's index costs more than reading it.
  mutable std::once_flag id_index_once;
  mutable std::unordered_map<std::string_view, ElementIndex> id_index;
};

}  // namespace vesko
