#pragma once
// LaTeX sources into the text model.
//
// Not a TeX engine: one forward scan over the body recognises a fixed
// vocabulary of commands and environments and keeps the text of everything
// else; `text::assemble_blocks` builds the model. No macro is expanded, and
// the reader never fails. The preamble (before `\begin{document}`) is no body
// text: the title, authors and date it sets are the model's metadata.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vesko-text/src/text_model.hpp"

namespace vesko::text_latex {

// Arguments within arguments (a title, a note body, an unknown command's
// group) are read this many levels deep; deeper groups keep their raw text.
inline constexpr std::size_t kMaxFragmentDepth = 64;

// The source into reader events.
std::vector<text::BlockEvent> parse(std::string_view source);
// The source into a model.
text::TextModel read(std::string_view source);
// The plain text of a piece of LaTeX (its commands read, white space collapsed).
std::string fragment_text(std::string_view piece);

}  // namespace vesko::text_latex
