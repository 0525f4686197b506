#pragma once
// The document over XML text: elements only, in one arena numbered in
// document pre-order (record 0 is the nameless root). Character data becomes
// the value of the elements that contain it; since an element's text is the
// concatenation of the runs of its subtree in document order, every element's
// text is one slice of a single buffer, so memory stays linear in the input.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vesko::xml {

using NodeIndex = std::uint32_t;
using SymbolId = std::uint32_t;

inline constexpr NodeIndex kNoNode = 0xFFFFFFFFu;
// Elements open at once; deeper input is refused rather than risking the
// stack of code that walks the tree recursively downstream.
inline constexpr std::size_t kMaxDepth = 10000;

struct XmlError {
  enum class Kind : std::uint8_t { Syntax, UnknownEntity, Unclosed, NoRoot, TrailingContent };
  Kind kind = Kind::Syntax;
  // Syntax: the reader's message; UnknownEntity: the entity name;
  // Unclosed: the element name; otherwise empty.
  std::string detail;

  std::string display() const;
};

// Interned names: symbols count 0, 1, 2 ... in order of first interning.
class Names {
 public:
  SymbolId intern(std::string_view text);
  std::optional<SymbolId> lookup(std::string_view text) const;
  std::string_view text(SymbolId s) const { return texts_[s]; }
  std::size_t size() const { return texts_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Deque-like stable storage: texts never move once interned.
  std::vector<std::unique_ptr<std::string>> owned_;
  std::vector<std::string_view> texts_;
  std::unordered_map<std::string_view, SymbolId, Hash, std::equal_to<>> map_;
};

struct XmlAttr {
  SymbolId name;
  std::uint32_t value_begin;
  std::uint32_t value_end;
};

// One element record. Children are linked (first child, next sibling) so the
// arena needs no per-node allocation.
struct XmlNode {
  NodeIndex parent = kNoNode;
  SymbolId name = 0;  // meaningless for the root
  std::uint32_t attr_begin = 0;
  std::uint32_t attr_end = 0;
  NodeIndex first_child = kNoNode;
  NodeIndex next_sibling = kNoNode;
  std::uint32_t text_begin = 0;
  std::uint32_t text_end = 0;
};

class XmlDocument {
 public:
  static std::expected<XmlDocument, XmlError> parse(std::string_view text);

  XmlDocument(XmlDocument&&) noexcept = default;
  XmlDocument& operator=(XmlDocument&&) noexcept = default;

  NodeIndex root() const { return 0; }
  std::size_t size() const { return d_->nodes.size(); }
  bool contains(std::uint64_t node) const { return node < d_->nodes.size(); }

  std::optional<NodeIndex> parent(NodeIndex n) const;
  std::vector<NodeIndex> children(NodeIndex n) const;
  std::size_t child_count(NodeIndex n) const;
  std::optional<std::string_view> name(NodeIndex n) const;
  std::optional<SymbolId> name_symbol(NodeIndex n) const;
  // Whether the part of the name after its last colon is "table".
  bool is_table(NodeIndex n) const;
  std::optional<std::string_view> attribute(NodeIndex n, std::string_view name) const;
  std::vector<std::string_view> attribute_names(NodeIndex n) const;
  std::size_t attribute_count(NodeIndex n) const;
  // The element's whole text (the root: the document element's).
  std::string_view text(NodeIndex n) const;
  std::optional<std::string_view> ns_prefix(NodeIndex n) const;
  std::optional<std::string_view> local_name(NodeIndex n) const;
  std::optional<NodeIndex> resolve(NodeIndex n, std::string_view property) const;
  std::optional<std::string_view> reference_property(NodeIndex n) const;
  std::optional<NodeIndex> find_id(std::string_view id) const;
  std::string node_path(NodeIndex n) const;

  const Names& names() const { return d_->names; }
  const XmlNode& record(NodeIndex n) const { return d_->nodes[n]; }

 private:
  struct Data {
    std::vector<XmlNode> nodes;
    std::vector<XmlAttr> attrs;
    std::string attr_text;
    std::string text;
    Names names;
    std::unordered_map<std::string_view, NodeIndex> id_index;
    // Filled on the first path request: for each record, its 1-based
    // position among same-name siblings, or 0 when its name is unique there.
    mutable std::vector<std::uint32_t> same_name_pos;
  };
  explicit XmlDocument(std::unique_ptr<Data> d) : d_(std::move(d)) {}
  std::string_view attr_value(const XmlAttr& a) const {
    return std::string_view(d_->attr_text).substr(a.value_begin, a.value_end - a.value_begin);
  }
  void fill_same_name_positions() const;

  std::unique_ptr<Data> d_;
};

}  // namespace vesko::xml
