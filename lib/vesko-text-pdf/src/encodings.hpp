#pragma once
// Simple fonts without a ToUnicode map: each one-byte code through the
// font's encoding, which is a named base encoding, the font program's own
// encoding, or neither, with the /Differences glyph names over it; a code
// that none of them gives text keeps its printable ASCII byte.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesko::text_pdf {

// The text of each of the 256 codes; an empty text shows nothing.
using CodeTexts = std::array<std::string, 256>;

// The text a glyph name stands for: the name up to its first period, cut at
// underscores into components, each component by the Adobe Glyph List, or
// written as uniXXXX (groups of four upper-case hex digits) or uXXXX to
// uXXXXXX; empty when no component names anything.
std::string glyph_text(std::string_view name);

// The code points (0 for none) of StandardEncoding, WinAnsiEncoding,
// MacRomanEncoding or PDFDocEncoding, by the name without its slash; null for
// any other name.
const std::uint16_t* named_encoding(std::string_view name);

// The encoding a Type 1 font program's cleartext part gives itself: the
// standard one, or code to glyph name from its `/Encoding` array.
struct BuiltinEncoding {
  bool standard = false;
  std::vector<std::pair<std::uint8_t, std::string>> names;
};
std::optional<BuiltinEncoding> type1_encoding(std::string_view cleartext);

// The part of a Type 1 font program before its encrypted part: the first
// `length1` bytes when that fits, else everything up to "eexec". A program
// stored in segments starts with a six-byte segment header, which is skipped.
std::string_view type1_cleartext(std::string_view program, std::int64_t length1);

// Builds a font's code texts: a base, then glyph names over it, then the
// printable ASCII bytes for every code still without text.
class CodeTextsBuilder {
 public:
  void base(const std::uint16_t* code_points);
  void glyph(std::uint8_t code, std::string_view name);
  CodeTexts finish() &&;

 private:
  CodeTexts texts_;
};

}  // namespace vesko::text_pdf
