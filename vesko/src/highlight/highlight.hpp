#pragma once
// ANSI colouring of query text for terminals. A scanner of its own: it builds
// no tokens, accepts every text (also one the lexer would refuse) and copies
// every byte; it only inserts colour sequences around the spans it recognises.
//
// The module `highlight/` holds this highlighter only. It may call `encoding/`
// and `stdlib/`.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesko::highlight {

enum class HighlightClass : std::uint8_t {
  Keyword,   // keywords and library function names: bold cyan
  Quoted,    // quoted text: green
  Number,    // numbers with their unit suffix: magenta
  Operator,  // operators and brackets: yellow
  Path,      // path separators: blue
  Sigil,     // "$", "%" and "@" with their name, and dotted names: cyan
};

// A slice of the text (byte offsets) and its class; none is plain text.
struct HighlightSpan {
  std::optional<HighlightClass> cls;
  std::size_t start = 0;
  std::size_t length = 0;
  bool operator==(const HighlightSpan&) const = default;
};

// The spans in text order; they cover the text completely, without overlap,
// each starting and ending on a character boundary.
std::vector<HighlightSpan> scan_highlight_spans(std::string_view query);

// The query with each coloured span wrapped in its start sequence and ESC "[0m".
std::string highlight_ansi(std::string_view query);

}  // namespace vesko::highlight
