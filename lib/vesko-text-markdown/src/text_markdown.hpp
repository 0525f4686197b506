#pragma once
// Markdown as prose: one walk over cmark-gfm's tree (the parse and nesting
// cap of `vesko-html`) gives the text model's block list. Headings get
// identifiers unique in the document; bracketed `[@key, locator]` groups in
// paragraphs and headings become citations. Emphasis, raw HTML and image
// text leave no trace. Nothing fails: every text is a Markdown document.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vesko-text/src/text_model.hpp"

namespace vesko::text_markdown {

// A long text is parsed in pieces of about this size, so that only one
// piece's tree is alive at a time (a tree takes some fifty times its text).
inline constexpr std::size_t kPieceBytes = std::size_t{1} << 14;

text::TextModel read(std::string_view markdown);
// The same over a text handed over: the pages of each piece read go back as
// the walk passes them, and the text is let go once it is read through,
// before the model is composed. With `plain_cells`, the tables' plain cells
// are kept as one record (`text::PlainCells`), for a reading that is never
// segmented.
text::TextModel read_owned(std::string markdown, bool plain_cells = false);
std::vector<text::BlockEvent> parse(std::string_view markdown);

// Letters, digits, '-', '.' and '_' lower-cased, white space as '-', the rest
// dropped, then everything before the first letter.
std::string heading_slug(std::string_view text);

// Identifiers used so far in one document, with the times each came again.
using HeadingRegister = std::unordered_map<std::string, std::uint64_t>;
std::string heading_id(HeadingRegister& used, const std::optional<std::string>& explicit_id, std::string_view text);

struct Citation {
  std::string key;
  std::optional<std::string> locator;
};
std::vector<Citation> scan_citations(std::string_view text);

}  // namespace vesko::text_markdown
