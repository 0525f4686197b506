#pragma once
// HTML and XHTML as prose: the body becomes the text model's block list, the
// head its metadata, and the canonical link and base element the URLs that
// relative link targets resolve against.
//
// The walks run over the HTML document's flat arena (`vesko-html`): elements
// in pre-order, each with its text as one slice of a shared buffer, so the
// text between two children is the gap between their slices. Every walk keeps
// its own stack; the depth of the markup bounds nothing. A page read into a
// model has its head read first, and the walk of its body gives back the
// arena's records and text it has passed. Nothing is fetched: canonical,
// base and `og:` URLs are only recorded.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesko-html/src/html_document.hpp"
#include "vesko-text/src/text_model.hpp"

namespace vesko::text_html {

// The whole document. Fails only on a text the parser cannot address.
std::expected<text::TextModel, std::string> read(std::string_view html);
// The same from a text of the reader's own, which goes as it is parsed.
// With `plain_cells`, the tables' plain cells are kept as one record
// (`text::PlainCells`), for a reading that is never segmented.
std::expected<text::TextModel, std::string> read_owned(std::string html, bool plain_cells = false);
using EventSink = std::function<void(text::BlockEvent&&)>;

// The body blocks only: no metadata, no URLs (an EPUB's spine items).
std::expected<std::vector<text::BlockEvent>, std::string> read_fragment(std::string_view html);
// The same, each handed to `sink` as it is made, none kept.
std::expected<void, std::string> read_fragment(std::string_view html, const EventSink& sink);

std::vector<text::BlockEvent> read_blocks(const html::HtmlDocument& doc);
text::TextMeta read_metadata(const html::HtmlDocument& doc);
// The href of the first `base` element in `head` that has one, trimmed; none
// when it is empty.
std::optional<std::string> base_href(const html::HtmlDocument& doc);

}  // namespace vesko::text_html
