/*
 * Turns HTML text into an element arena and wraps it in a document. A whole text goes through
 * `parse_with`, which checks its size, repairs its UTF-8 and then runs the tree builder. A text in
 * parts goes straight to a `TreeFeed`, without that preparation. Both routes end in `name_ids`,
 * which needs the finished arena.
 */
#include "vesko-html/src/html_document.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "encoding/encoding.hpp"
#include "encoding/utf8.hpp"
#include "platform/memory.hpp"
#include "vesko-html/src/tree_builder.hpp"

namespace vesko::html {

namespace {

// An element is found by its first id.
void name_ids(ElementArena& d) {
  if (const auto id = d.names.lookup("id")) d.id_names.push_back(*id);
  d.first_id_only = true;
}

}  // namespace

std::expected<HtmlDocument, HtmlError> HtmlDocument::parse(std::string_view text, bool text_only) {
  return parse_with(text, false, text_only);
}

// Both marks only move forward: after a call with n = 20, one with n = 10 gives back nothing more.
// Values past the end count as the end.
void HtmlDocument::let_go_before(NodeIndex n, std::uint32_t text_at) {
  const std::size_t node_bytes = std::min<std::size_t>(n, d_->nodes.size()) * sizeof(HtmlNode);
  if (node_bytes > nodes_gone_) {
    nodes_gone_ = platform::release_read_pages(reinterpret_cast<const char*>(d_->nodes.data()), nodes_gone_, node_bytes);
  }
  const std::size_t text_bytes = std::min<std::size_t>(text_at, d_->text.size());
  if (text_bytes > text_gone_) text_gone_ = platform::release_read_pages(d_->text.data(), text_gone_, text_bytes);
}

std::expected<HtmlDocument, HtmlError> HtmlDocument::parse_owned(std::string text, bool text_only) {
  auto doc = parse_with(text, true, text_only);
  // Frees the buffer here, not when the parameter dies; nothing may view `text` after this.
  std::string().swap(text);
  return doc;
}

HtmlDocument::Feed::Feed(std::size_t expected)
    : d_(std::make_unique<ElementArena>()), feed_(std::make_unique<TreeFeed>(*d_, expected)) {}
// Defined here, where `TreeFeed` is complete. `feed_` is destroyed before `d_`, the arena it
// refers to.
HtmlDocument::Feed::~Feed() = default;

std::expected<void, HtmlError> HtmlDocument::Feed::add(std::string_view part) { return feed_->add(part); }

// Moves the arena out, so the feed cannot be used again.
std::expected<HtmlDocument, HtmlError> HtmlDocument::Feed::finish() && {
  auto built = feed_->finish();
  feed_.reset();  // the builder's text and tree go before the document is handed on
  if (!built) return std::unexpected(built.error());
  name_ids(*d_);
  return HtmlDocument(std::move(d_));
}

std::expected<HtmlDocument, HtmlError> HtmlDocument::parse_with(std::string_view input, bool release_read, bool text_only) {
  if (input.size() >= (std::size_t{1} << 32)) {
    return std::unexpected(
        HtmlError{fmt::format("input too large: {} bytes (HTML texts must be smaller than 4 GiB)", input.size())});
  }
  // The tokenizer reads well-formed UTF-8 only: a malformed text is decoded
  // as a decoder reads it, each malformed sequence as U+FFFD.
  std::string repaired;
  if (utf8::valid_up_to(input) < input.size()) {
    repaired = encoding::decode(encoding::Encoding::Utf8, input).text;
    // Repair can lengthen the text: a lone bad byte becomes the three bytes of U+FFFD, so 2 GiB of
    // them would make 6 GiB.
    if (repaired.size() >= (std::size_t{1} << 32)) {
      return std::unexpected(HtmlError{
          fmt::format("input too large: {} bytes once its malformed UTF-8 is replaced (HTML texts must be smaller "
                      "than 4 GiB)",
                      repaired.size())});
    }
    input = repaired;
  } else if (input.starts_with("\xEF\xBB\xBF")) {
    input.remove_prefix(3);
  }
  auto d = std::make_unique<Data>();
  TreeLimits limits;
  limits.release_read = release_read;
  limits.leave_out_unopened_formatting = text_only;
  limits.leave_out_plain_formatting_in_blocks = text_only;
  if (auto built = build_tree(input, *d, limits); !built) return std::unexpected(built.error());
  name_ids(*d);
  return HtmlDocument(std::move(d));
}

}  // namespace vesko::html
