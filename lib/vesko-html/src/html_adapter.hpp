#pragma once
// HtmlAdapter: the HTML document answering the operations of the Adapter
// interface from its element arena. Node ids are record indices (0 is the
// nameless root, 1 the html element).

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "adapter/adapter.hpp"
#include "adapter/element_adapter.hpp"
#include "vesko-html/src/tree_builder.hpp"
#include "vesko-html/src/html_document.hpp"

struct cmark_node;

namespace vesko::html {

// The 35 element names with the trait "block".
bool is_block_element(std::string_view name);

// A long Markdown text is parsed and rendered in pieces of about this size
// (see `markdown_pieces.hpp`), so that only one piece's tree is alive at a
// time beside the HTML.
inline constexpr std::size_t kMarkdownPieceBytes = std::size_t{1} << 14;

// Markdown rendered to HTML (tables, strikethrough, task lists and footnotes
// enabled; raw HTML in the Markdown is omitted, the renderer's safe default).
// Block quotes and lists nest at most `cap` deep, as HTML reading nests
// them: the blocks inside deeper ones attach, in order, to the one at the cap.
// The HTML is the same whatever `piece_bytes`: definitions ("]:"), which
// serve the whole text, lead each piece that needs them, and the footnotes
// are listed after the last piece (see `markdown_shared.hpp`).
std::string render_markdown(std::string_view markdown, std::size_t cap = kMaxNestingDepth,
                            std::size_t piece_bytes = kMarkdownPieceBytes);
// The same parse, capped the same way, handed as cmark-gfm's tree to `use`
// (which must not keep it); false when a signal stopped the parse. `lead` is
// parsed before the text (after its byte order mark, if any).
bool with_markdown_tree(std::string_view markdown, const std::function<void(cmark_node*)>& use,
                        std::size_t cap = kMaxNestingDepth, std::string_view lead = {});

class HtmlAdapter final : public AdapterBase<HtmlAdapter> {
 public:
  static constexpr std::string_view type_name = "vesko_html::HtmlAdapter";
  static constexpr std::string_view kTypeName = "vesko_html::HtmlAdapter";

  // Every text below 4 GiB is a document; only larger ones fail.
  static std::expected<HtmlAdapter, HtmlError> parse(std::string_view text);
  // The Markdown rendered to HTML, read as an HTML document.
  static std::expected<HtmlAdapter, HtmlError> parse_markdown(std::string_view markdown);
  // The encoding label that the bytes declare (XML declaration, else a
  // <meta> charset in the first 1,024 bytes); not checked against the
  // Encoding Standard.
  static std::optional<std::string> sniff_charset(std::string_view bytes);

  const HtmlDocument& document() const { return doc_; }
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
  std::vector<AdapterText> traits(NodeId node) const override;
  std::optional<Value> property(NodeId node, std::string_view name) const override;
  std::vector<Property> properties(NodeId node) const override;
  // The attributes as (name, text) pairs lent from the arena, for walks
  // that read every node's properties.
  template <class F>
  void each_property(NodeId node, F&& f) const {
    element_adapter::each_property(doc_, node, f);
  }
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
  std::optional<Value> metadata(NodeId node, std::string_view key) const override;
  std::optional<NodeId> resolve(NodeId node, std::string_view property,
                                std::optional<std::string_view> hint) const override;
  std::optional<ExternalTarget> external_target(NodeId node, std::string_view property,
                                                std::optional<std::string_view> hint) const override;
  std::optional<NodeId> resolve_fragment(NodeId node, std::string_view fragment) const override;
  AdapterText reference_property(NodeId node) const override;
  Estimate estimate(std::span<const std::string> path, const StepRequest& request) const override;
  AdapterText reference_label(NodeId node, std::string_view property) const override;

 private:
  explicit HtmlAdapter(HtmlDocument doc) : doc_(std::move(doc)) {}
  bool is_element(NodeId node) const { return element_adapter::is_element(doc_, node); }
  // The relation test of `href`: no hint or "*" passes; otherwise one of the
  // rel values must equal the hint, ASCII letters without regard to case.
  bool relation_passes(NodeIndex n, std::optional<std::string_view> hint) const;

  HtmlDocument doc_;
};

}  // namespace vesko::html
