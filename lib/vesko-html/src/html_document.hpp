#pragma once
// The element arena of an HTML document, built by the HTML5 parser (gumbo)
// and flattened in document pre-order: record 0 is the nameless root, record 1
// the html element. Comments and the document type leave no record. An
// element's text is the concatenation of the text runs of its subtree, so
// each element's text is one slice of a single buffer filled during the
// flattening.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vesko::html {

using NodeIndex = std::uint32_t;
using SymbolId = std::uint32_t;
inline constexpr NodeIndex kNoNode = 0xFFFFFFFFu;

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
  std::vector<std::unique_ptr<std::string>> owned_;
  std::vector<std::string_view> texts_;
  std::unordered_map<std::string_view, SymbolId, Hash, std::equal_to<>> map_;
};

struct HtmlAttr {
  SymbolId name;
  std::uint32_t value_begin;
  std::uint32_t value_end;
};

struct HtmlNode {
  NodeIndex parent = kNoNode;
  SymbolId name = 0;  // meaningless for the root
  std::uint32_t attr_begin = 0;
  std::uint32_t attr_end = 0;
  NodeIndex first_child = kNoNode;
  NodeIndex next_sibling = kNoNode;
  std::uint32_t text_begin = 0;
  std::uint32_t text_end = 0;
};

// The only failure: a text the parser cannot address (4 GiB or more).
struct HtmlError {
  std::string message;
  const std::string& display() const { return message; }
};

class HtmlDocument {
 public:
  static std::expected<HtmlDocument, HtmlError> parse(std::string_view text);

  HtmlDocument(HtmlDocument&&) noexcept = default;
  HtmlDocument& operator=(HtmlDocument&&) noexcept = default;

  std::size_t size() const { return d_->nodes.size(); }
  bool contains(std::uint64_t node) const { return node < d_->nodes.size(); }
  const HtmlNode& record(NodeIndex n) const { return d_->nodes[n]; }
  const Names& names() const { return d_->names; }

  std::optional<NodeIndex> parent(NodeIndex n) const;
  std::vector<NodeIndex> children(NodeIndex n) const;
  std::optional<std::string_view> name(NodeIndex n) const;
  // The first attribute with that name; none when the name occurs nowhere.
  std::optional<std::string_view> attribute(NodeIndex n, std::string_view name) const;
  std::vector<std::string_view> attribute_names(NodeIndex n) const;
  std::size_t attribute_count(NodeIndex n) const { return d_->nodes[n].attr_end - d_->nodes[n].attr_begin; }
  std::string_view text(NodeIndex n) const;
  std::optional<NodeIndex> find_id(std::string_view id) const;
  std::string node_path(NodeIndex n) const;

 private:
  struct Data {
    std::vector<HtmlNode> nodes;
    std::vector<HtmlAttr> attrs;
    std::string attr_text;
    std::string text;
    Names names;
    std::unordered_map<std::string_view, NodeIndex> id_index;
    mutable std::vector<std::uint32_t> same_name_pos;
  };
  explicit HtmlDocument(std::unique_ptr<Data> d) : d_(std::move(d)) {}
  void fill_same_name_positions() const;

  std::unique_ptr<Data> d_;
};

}  // namespace vesko::html
