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

// The fourteen standard fonts, which a PDF may name without giving /Widths
// (the oblique faces measure as the upright ones).
enum class StandardFont : std::uint8_t {
  Helvetica, HelveticaBold, TimesRoman, TimesBold, TimesItalic, TimesBoldItalic, Courier, Symbol, ZapfDingbats
};

// The standard font a font's /BaseFont names: the name without a subset's
// prefix; Arial, Times New Roman and Courier New stand for their standard
// twins. None for any other font.
std::optional<StandardFont> standard_font(std::string_view base_font);

// The built-in encoding of the standard font Symbol or ZapfDingbats, which
// a font that names one of them and brings no program of its own is in:
// code to code point (0 for none). Null for the Latin fonts.
const std::uint16_t* standard_font_encoding(StandardFont font);

// A glyph's width in thousandths of the font size: by the code's text in
// the Latin faces, by the code in Symbol and ZapfDingbats; none for a glyph
// the font does not have.
std::optional<double> standard_width(StandardFont font, std::uint8_t code, std::string_view text);

// Builds a font's code texts: a base, then glyph names over it, then (with
// `ascii`) the printable ASCII bytes for every code still without text.
class CodeTextsBuilder {
 public:
  void base(const std::uint16_t* code_points);
  void glyph(std::uint8_t code, std::string_view name);
  void text(std::uint8_t code, std::string text) { texts_[code] = std::move(text); }
  // Every code's text as another font's.
  void texts(const CodeTexts& texts) { texts_ = texts; }
  CodeTexts finish(bool ascii = true) &&;

 private:
  CodeTexts texts_;
};

}  // namespace vesko::text_pdf
