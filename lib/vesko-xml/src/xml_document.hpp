#pragma once
// The document over XML text: elements only, in one arena numbered in
// document pre-order (record 0 is the nameless root). Character data becomes
// the value of the elements that contain it; since an element's text is the
// concatenation of the runs of its subtree in document order, every element's
// text is one slice of a single buffer, so memory stays linear in the input.
//
// The package `vesko-xml` holds this document, its adapter (`xml_adapter.hpp`:
// `XmlAdapter`) and the one XML reader of the project (`pull_reader.hpp`):
// `PullReader::next` gives start, empty and end events, text runs, references,
// CDATA, comments, instructions, the declaration and the document type as views
// into the input; `attributes` reads a tag's attributes in order with
// duplicates checked; `unescape_value`, `char_reference` and
// `append_normalized` expand references and line ends. No namespace processing:
// names stay as written; one bit per element says whether it stands unprefixed
// in a default namespace (trait `default-ns`). Readers of XML inside other formats (spreadsheets,
// office documents) build on it. The arena is the core's `ElementArena`
// (`adapter/element_arena.hpp`). Texts of 4 GiB or more are refused (32-bit
// offsets), and nesting deeper than `xml::kMaxDepth` elements.
// `bench/xml_html_vs_lxml.py` builds this and the HTML document side by side
// with lxml; the document-build benchmarks share the harness in
// `vesko/bench/document_build.hpp`.
//
// It may call the core: `adapter/`, `encoding/`, `names/` and `source/`.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "adapter/element_arena.hpp"
#include "names/names.hpp"

namespace vesko::xml {

using NodeIndex = std::uint32_t;
using SymbolId = Symbol;

inline constexpr NodeIndex kNoNode = kNoElement;
// Elements open at once; deeper input is refused rather than risking the
// stack of code that walks the tree recursively downstream.
inline constexpr std::size_t kMaxDepth = 10000;

struct XmlError {
  enum class Kind : std::uint8_t { Syntax, UnknownEntity, Unclosed, NoRoot, TrailingContent };
  Kind kind = Kind::Syntax;
  // Syntax: the reader's message; UnknownEntity: the entity name;
  // Unclosed: the element name; otherwise empty.
  std::string detail;
  // Where in the text: " at line L column C" (the start tag of an unclosed
  // element, of a second root), or empty.
  std::string position;

  std::string display() const;
};

using XmlAttr = ElementAttr;
using XmlNode = ElementNode;

class XmlDocument {
 public:
  static std::expected<XmlDocument, XmlError> parse(std::string_view text);

  XmlDocument(XmlDocument&&) noexcept = default;
  XmlDocument& operator=(XmlDocument&&) noexcept = default;

  NodeIndex root() const { return 0; }
  std::size_t size() const { return d_->nodes.size(); }
  bool contains(std::uint64_t node) const { return node < d_->nodes.size(); }

  std::optional<NodeIndex> parent(NodeIndex n) const { return d_->parent(n); }
  std::vector<NodeIndex> children(NodeIndex n) const { return d_->children(n); }
  NodeIndex first_child(NodeIndex n) const { return d_->first_child(n); }
  // kNoNode after the last child.
  NodeIndex next_sibling(NodeIndex n) const { return d_->next_sibling(n); }
  std::size_t child_count(NodeIndex n) const;
  std::optional<std::string_view> name(NodeIndex n) const { return d_->name(n); }
  std::optional<SymbolId> name_symbol(NodeIndex n) const;
  // Whether the part of the name after its last colon is "table".
  bool is_table(NodeIndex n) const;
  std::optional<std::string_view> attribute(NodeIndex n, std::string_view name) const {
    return d_->attribute(n, name);
  }
  std::vector<std::string_view> attribute_names(NodeIndex n) const { return d_->attribute_names(n); }
  std::size_t attribute_count(NodeIndex n) const { return d_->attribute_count(n); }
  template <class F>
  void each_attribute(NodeIndex n, F&& f) const {
    d_->each_attribute(n, f);
  }
  // The element's whole text (the root: the document element's).
  std::string_view text(NodeIndex n) const { return d_->element_text(n); }
  // The element's own text between two of its children (none: its start, its end).
  std::string_view own_text(NodeIndex n, std::optional<NodeIndex> after, std::optional<NodeIndex> before) const {
    return d_->own_text(n, after, before);
  }
  // Whether the element's name has no prefix and stands in a default
  // namespace (an `xmlns="…"` on it or an ancestor, not undone by
  // `xmlns=""`): the names stay as written, this one bit is all the reader
  // keeps of namespaces.
  bool in_default_namespace(NodeIndex n) const {
    return n / 64 < in_default_ns_.size() && ((in_default_ns_[n / 64] >> (n % 64)) & 1) != 0;
  }
  std::optional<std::string_view> ns_prefix(NodeIndex n) const;
  std::optional<std::string_view> local_name(NodeIndex n) const;
  std::optional<NodeIndex> resolve(NodeIndex n, std::string_view property) const;
  std::optional<std::string_view> reference_property(NodeIndex n) const;
  std::optional<NodeIndex> find_id(std::string_view id) const { return d_->find_id(id); }
  std::string node_path(NodeIndex n) const { return d_->node_path(n); }

  const NameTable& names() const { return d_->names; }
  const XmlNode& record(NodeIndex n) const { return d_->nodes[n]; }

 private:
  using Data = ElementArena;
  explicit XmlDocument(std::unique_ptr<Data> d) : d_(std::move(d)) {}

  std::unique_ptr<Data> d_;
  std::vector<std::uint64_t> in_default_ns_;  // a bit per record, see in_default_namespace
};

}  // namespace vesko::xml
