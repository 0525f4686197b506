#pragma once
// LaTeX sources into the text model.
//
// Not a TeX engine: one forward scan over the body recognises a fixed
// vocabulary of commands and environments and keeps the text of everything
// else; `text::assemble_blocks` builds the model. The commands the document
// defines (`\newcommand` and its kin, `\def`) are expanded, within a bound;
// no other macro is. Plain text reads as TeX sets it (quotation marks from
// `` and '', dashes from -- and ---), tabular and longtable as tables, and
// the reader never fails. The preamble (before `\begin{document}`) is no body
// text: the title, authors and date it sets are the model's metadata, and its
// definitions hold in the body.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vesko-text/src/text_model.hpp"

namespace vesko::text_latex {

// Arguments within arguments (a title, a note body, an unknown command's
// group) are read this many levels deep; deeper groups keep their raw text.
inline constexpr std::size_t kMaxFragmentDepth = 64;
// What the document's own commands may expand to in all, past eight times
// the source: a definition that doubles at every level stops here.
inline constexpr std::size_t kMaxExpansion = std::size_t{4} << 20;

// The source into reader events.
std::vector<text::BlockEvent> parse(std::string_view source);
// The source into a model.
text::TextModel read(std::string_view source);
// The plain text of a piece of LaTeX (its commands read, white space collapsed).
std::string fragment_text(std::string_view piece);

}  // namespace vesko::text_latex
