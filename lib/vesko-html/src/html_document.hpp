#pragma once
// The element arena of an HTML document, built by the package's own HTML5
// tokenizer and tree builder (`tokenizer.hpp`, `tree_builder.hpp`) and laid
// out in document pre-order: record 0 is the nameless root, record 1 the html
// element. Comments and the document type leave no record. An element's text
// is the concatenation of the text runs of its subtree, so each element's
// text is one slice of a single buffer.
//
// The package `vesko-html` holds this document and its adapter
// (`html_adapter.hpp`: `HtmlAdapter`, and Markdown through `render_markdown`
// over cmark-gfm, which caps its quotes and lists at the same depth in cmark's
// tree before rendering, a piece of a long text at a time: `markdown_pieces.hpp`
// plans the cuts and `markdown_shared.hpp` shares the definitions among the
// pieces, for the text model's Markdown reader too), with the
// charset, URL and whitespace helpers
// (`url.hpp`, `whitespace.hpp`). Texts of 4 GiB or more are refused; malformed
// UTF-8 reads as U+FFFD. Reading stays linear on any input: the tree builder
// bounds the nesting depth and the active formatting elements
// (`bench/hostile_scaling.py` measures it).
//
// It may call the core: `adapter/`, `encoding/` and `names/`.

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

namespace vesko::html {

using NodeIndex = std::uint32_t;
using SymbolId = Symbol;
inline constexpr NodeIndex kNoNode = kNoElement;

using HtmlAttr = ElementAttr;
using HtmlNode = ElementNode;

// The only failure: a text the parser cannot address (4 GiB or more).
struct HtmlError {
  std::string message;
  const std::string& display() const { return message; }
};

class TreeFeed;

class HtmlDocument {
 public:
  // With `text_only`, for a reader of the text alone: elements that can say
  // nothing to it may leave no record (`TreeLimits`).
  static std::expected<HtmlDocument, HtmlError> parse(std::string_view text, bool text_only = false);
  // The same from a text of the reader's own, whose pages go back as the
  // reading passes them (the text is gone once read).
  static std::expected<HtmlDocument, HtmlError> parse_owned(std::string text, bool text_only = false);
  // The same from a text its maker hands over in parts, read as they come
  // (`TreeFeed` in `tree_builder.hpp` says what a part must be), of about
  // `expected` bytes. A failed part leaves the feed spent.
  class Feed {
   public:
    explicit Feed(std::size_t expected);
    ~Feed();
    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;
    std::expected<void, HtmlError> add(std::string_view part);
    std::expected<HtmlDocument, HtmlError> finish() &&;

   private:
    std::unique_ptr<ElementArena> d_;
    std::unique_ptr<TreeFeed> feed_;
  };

  HtmlDocument(HtmlDocument&&) noexcept = default;
  HtmlDocument& operator=(HtmlDocument&&) noexcept = default;

  std::size_t size() const { return d_->nodes.size(); }
  bool contains(std::uint64_t node) const { return node < d_->nodes.size(); }
  const HtmlNode& record(NodeIndex n) const { return d_->nodes[n]; }
  const NameTable& names() const { return d_->names; }

  std::optional<NodeIndex> parent(NodeIndex n) const { return d_->parent(n); }
  std::vector<NodeIndex> children(NodeIndex n) const { return d_->children(n); }
  NodeIndex first_child(NodeIndex n) const { return d_->first_child(n); }
  // kNoNode after the last child.
  NodeIndex next_sibling(NodeIndex n) const { return d_->next_sibling(n); }
  std::optional<std::string_view> name(NodeIndex n) const { return d_->name(n); }
  // The first attribute with that name; none when the name occurs nowhere.
  std::optional<std::string_view> attribute(NodeIndex n, std::string_view name) const {
    return d_->attribute(n, name);
  }
  std::vector<std::string_view> attribute_names(NodeIndex n) const { return d_->attribute_names(n); }
  std::size_t attribute_count(NodeIndex n) const { return d_->attribute_count(n); }
  template <class F>
  void each_attribute(NodeIndex n, F&& f) const {
    d_->each_attribute(n, f);
  }
  std::string_view text(NodeIndex n) const { return d_->element_text(n); }
  // The document's text from `begin` to `end` (an element's slice, or part of it).
  std::string_view text_between(std::uint32_t begin, std::uint32_t end) const {
    return std::string_view(d_->text).substr(begin, end - begin);
  }
  // The records before `n` and the text before `text_at` are read no more:
  // their pages go back (a walk that reads the page once, in order, says so
  // as it goes; reading them after reads nothing that was there).
  void let_go_before(NodeIndex n, std::uint32_t text_at);
  // The element's own text between two of its children (none: its start, its end).
  std::string_view own_text(NodeIndex n, std::optional<NodeIndex> after, std::optional<NodeIndex> before) const {
    return d_->own_text(n, after, before);
  }
  std::optional<NodeIndex> find_id(std::string_view id) const { return d_->find_id(id); }
  std::string node_path(NodeIndex n) const { return d_->node_path(n); }

 private:
  using Data = ElementArena;
  explicit HtmlDocument(std::unique_ptr<Data> d) : d_(std::move(d)) {}
  // The bytes of the records and of the text given back so far.
  std::size_t nodes_gone_ = 0, text_gone_ = 0;
  static std::expected<HtmlDocument, HtmlError> parse_with(std::string_view text, bool release_read, bool text_only);

  std::unique_ptr<Data> d_;
};

}  // namespace vesko::html
