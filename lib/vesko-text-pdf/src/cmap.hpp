#pragma once
// How the text view turns the bytes of shown strings into text: a font's
// decoder, made from its ToUnicode map when it has a usable one, and the two
// pure routines behind it, the ToUnicode parser and the string decoder.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vesko-text-pdf/src/encodings.hpp"

namespace vesko::text_pdf {

// Character codes (byte strings) to UTF-8 text. Codes of up to seven bytes,
// which is every code a font uses in practice, are packed into one integer
// key, so decoding costs one integer hash lookup per code.
class CodeMap {
 public:
  // At most this many entries are inserted into one map, holding at most
  // this much text: a two-byte range line alone adds 65,536, each a copy of
  // its destination, and a file may hold any number of lines.
  static constexpr std::size_t kMaxInserts = std::size_t{65536} * 16;
  static constexpr std::size_t kMaxTextBytes = std::size_t{16} << 20;

  std::size_t width() const { return width_; }
  std::size_t size() const { return short_.size() + long_.size(); }
  bool empty() const { return size() == 0; }
  // The text of a code; null when the map has none.
  const std::string* find(std::string_view code) const;
  // A later entry for the same code replaces the earlier one. False once the
  // map has taken its bound of inserts or of text.
  bool insert(std::string_view code, std::string text);
  // Whether an insert was refused: the map holds less than its stream says.
  bool full() const { return full_; }
  void widen(std::size_t width) {
    if (width > width_) width_ = width;
  }
  // Each entry whose code, read as a big-endian number, is below 256: the
  // codes a one-byte font can show, however many digits the map wrote.
  template <class F>
  void each_byte_code(F&& f) const {
    for (const auto& [key, text] : short_) {
      const std::size_t size = key >> 56;
      const std::uint64_t value = size == 0 ? 0 : key & ((std::uint64_t{1} << (8 * size)) - 1);
      if (value < 256) f(static_cast<std::uint8_t>(value), text);
    }
  }

  // Each entry of a code of up to four bytes, the code read as a
  // big-endian number with its length in bytes.
  template <class F>
  void each_short_code(F&& f) const {
    for (const auto& [key, text] : short_) {
      const std::size_t size = key >> 56;
      if (size > 4) continue;
      const std::uint64_t value = size == 0 ? 0 : key & ((std::uint64_t{1} << (8 * size)) - 1);
      f(static_cast<std::uint32_t>(value), size, text);
    }
  }

 private:
  std::size_t width_ = 1;
  std::size_t inserts_ = 0;
  std::size_t text_bytes_ = 0;
  bool full_ = false;
  std::unordered_map<std::uint64_t, std::string> short_;
  std::unordered_map<std::string, std::string> long_;
};

// The text of a ToUnicode stream read into a code map, as a stream of
// PostScript tokens in any layout: every bfchar pair (a code, then its
// destination: a string of UTF-16 big-endian, or a glyph name), and every
// bfrange (low, high and a destination that counts up, or an array of one
// destination a code). Every bfchar block is read before any bfrange block,
// so a range entry overrides a single code's. Hexadecimal strings are read
// two digits at a time, white space inside them ignored: a pair that is no
// byte, and a last single digit, are skipped.
CodeMap parse_cmap(std::string_view text);

// How far each code of a font moves the pen: glyph widths in glyph space,
// which `scale` takes to text space (thousandths of the font size, or a
// Type 3 font's own matrix).
struct GlyphWidths {
  double scale = 0.001;
  bool composite = false;
  // Simple fonts: by the one-byte code.
  std::array<float, 256> simple{};
  // Composite fonts: codes are their CIDs only under an identity encoding;
  // under any other every glyph has the default width.
  bool identity = false;
  float default_width = 1000;
  struct Range {
    std::uint32_t first, last;
    float width;
  };
  std::vector<Range> ranges;  // sorted by first, not overlapping

  // The width of one code, in glyph space.
  double width(std::string_view code) const;
};

// How a font's shown bytes become text: a composite font through its
// ToUnicode map (CMap) or not at all (Unmapped); a simple font byte by byte
// through its code texts, its map's entries over its encoding (Simple), or
// as its printable ASCII bytes when nothing says what its codes are (Ascii).
struct FontDecoder {
  enum class Mode : std::uint8_t { CMap, Simple, Ascii, Unmapped };
  Mode mode = Mode::Ascii;
  std::shared_ptr<const CodeMap> map;      // CMap only
  std::shared_ptr<const CodeTexts> codes;  // Simple only
  std::shared_ptr<const GlyphWidths> widths;  // none: the glyphs do not move the pen
  // Composite fonts show codes of two bytes (one per the map when it has
  // one); word spacing applies to the one-byte code 32 alone.
  bool composite = false;
  // How tall the font's em is in text space, per unit of font size: 1 but
  // for a Type 3 font, whose glyphs are drawn in a space of its own.
  double em = 1;
  // A Type 3 font whose matrix mirrors its glyphs (a flipped y axis), which
  // the text matrix then mirrors back.
  bool mirrors = false;
  // The codes whose text is a bracket, by what the font's program draws for
  // them: 1 where the text names the shape drawn (a bracket of a line read
  // backwards then stands for its mirror, as it was typed), -1 where the
  // text is the other bracket of the pair (it stands as given). Codes, read
  // as big-endian numbers, in order; a code the program does not tell is
  // not here, but with 0 where its outline was not read (damaged, or past
  // the points read).
  std::shared_ptr<const std::vector<std::pair<std::uint32_t, std::int8_t>>> shapes;
  std::int8_t shape(std::string_view code) const;
  // Whether the code is a bracket whose outline was not read.
  bool unread(std::string_view code) const;
};

// Each code of a shown string as the decoder cuts it (by the map's code
// width, else one byte, or two for a composite font without a map), with
// its text: empty for a code that has none, and for every code of an
// unmapped font.
template <class F>
void each_code(const FontDecoder& decoder, std::string_view bytes, F&& f) {
  std::size_t width = 1;
  if (decoder.mode == FontDecoder::Mode::CMap && decoder.map) {
    width = decoder.map->width() == 0 ? 1 : decoder.map->width();
  } else if (decoder.mode == FontDecoder::Mode::Unmapped && decoder.composite) {
    width = 2;
  }
  static constexpr std::string_view kNone;
  for (std::size_t at = 0; at < bytes.size(); at += width) {
    const std::string_view code = bytes.substr(at, width);
    switch (decoder.mode) {
      case FontDecoder::Mode::CMap: {
        const std::string* text = decoder.map ? decoder.map->find(code) : nullptr;
        f(code, text ? std::string_view(*text) : kNone);
        break;
      }
      case FontDecoder::Mode::Simple:
        f(code, decoder.codes ? std::string_view((*decoder.codes)[static_cast<unsigned char>(code[0])]) : kNone);
        break;
      case FontDecoder::Mode::Ascii: {
        const auto u = static_cast<unsigned char>(code[0]);
        f(code, u >= 32 && u <= 126 ? code : kNone);
        break;
      }
      case FontDecoder::Mode::Unmapped: f(code, kNone); break;
    }
  }
}

// The text of a shown string: code by code through the map (unknown codes
// skipped), byte by byte through a simple font's code texts, printable ASCII
// bytes alone, or nothing at all for an unmapped font.
std::optional<std::string> decode_string(const FontDecoder& decoder, std::string_view bytes);

}  // namespace vesko::text_pdf
