#pragma once
// HtmlAdapter: the HTML document answering the operations of the Adapter
// interface from its element arena (those every element arena answers alike
// in `adapter/element_adapter.hpp`). Node ids are record indices (0 is the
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
// time beside the HTML. A text with definitions is cut smaller: what its
// pieces share, and its notes listed at the end, stand beside the page's
// tree and a piece's, which takes some fifty times its text (each piece
// costs a parse of its own, a microsecond or so).
inline constexpr std::size_t kMarkdownPieceBytes = std::size_t{1} << 14;
inline constexpr std::size_t kMarkdownSharedPieceBytes = std::size_t{1} << 12;

// Markdown rendered to HTML (tables, strikethrough, task lists and footnotes
// enabled; raw HTML in the Markdown is omitted, the renderer's safe default).
// Block quotes and lists nest at most `cap` deep, as HTML reading nests
// them: the blocks inside deeper ones attach, in order, to the one at the cap.
// The HTML is the same whatever `piece_bytes`: definitions ("]:"), which
// serve the whole text, lead each piece that needs them, and the footnotes
// are listed after the last piece (see `markdown_shared.hpp`).
std::string render_markdown(std::string_view markdown, std::size_t cap = kMaxNestingDepth,
                            std::size_t piece_bytes = kMarkdownPieceBytes);
// The document of that HTML: a text cut into pieces is read as each piece
// is rendered, never held whole (see `TreeFeed`), and the same document as
// the whole rendering's comes out.
std::expected<HtmlDocument, HtmlError> read_markdown(std::string_view markdown,
                                                     std::size_t piece_bytes = kMarkdownPieceBytes);
// The same parse, capped the same way, handed as cmark-gfm's tree to `use`
// (which must not keep it); false when a signal stopped the parse. `lead` is
// parsed before the text (after its byte order mark, if any).
bool with_markdown_tree(std::string_view markdown, const std::function<void(cmark_node*)>& use,
                        std::size_t cap = kMaxNestingDepth, std::string_view lead = {});

class HtmlAdapter final : public element_adapter::ElementAdapter<HtmlAdapter, HtmlDocument> {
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

  std::vector<AdapterText> traits(NodeId node) const override;
  std::optional<Value> metadata(NodeId node, std::string_view key) const override;
  std::optional<NodeId> resolve(NodeId node, std::string_view property,
                                std::optional<std::string_view> hint) const override;
  std::optional<ExternalTarget> external_target(NodeId node, std::string_view property,
                                                std::optional<std::string_view> hint) const override;
  std::optional<NodeId> resolve_fragment(NodeId node, std::string_view fragment) const override;
  AdapterText reference_property(NodeId node) const override;
  AdapterText reference_label(NodeId node, std::string_view property) const override;

 private:
  explicit HtmlAdapter(HtmlDocument doc) : ElementAdapter(std::move(doc)) {}
  // The relation test of `href`: no hint or "*" passes; otherwise one of the
  // rel values must equal the hint, ASCII letters without regard to case.
  bool relation_passes(NodeIndex n, std::optional<std::string_view> hint) const;
};

}  // namespace vesko::html

// Instantiated in html_adapter.cpp alone.
namespace vesko::element_adapter {
extern template class ElementAdapter<html::HtmlAdapter, html::HtmlDocument>;
}  // namespace vesko::element_adapter
