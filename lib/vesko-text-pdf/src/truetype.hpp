#pragma once
// An embedded TrueType program, read as far as the text view needs it: the
// glyph its character maps give a code, and which way a glyph's outline
// faces, so that a bracket's text can be told from the shape drawn for it.
// Every offset is checked against the program's bytes: a damaged program
// gives no glyph and no facing, never a read past its end.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vesko::text_pdf {

class TrueType {
 public:
  // The program's tables; nothing when it is no TrueType program or lacks
  // the tables of its outlines.
  static std::optional<TrueType> parse(std::string_view program);

  // The glyph of a character map: (platform, encoding), looked up by `code`.
  std::optional<std::uint16_t> glyph(std::uint16_t platform, std::uint16_t encoding, std::uint32_t code) const;
  std::uint32_t glyphs() const { return glyphs_; }

  // Which way the outline faces: -1 open to the right as "(" (its middle
  // lies left of its ends), 1 as ")", 0 when it cannot be told. `spent`
  // counts the points and components read over many calls: past
  // kFontPoints every call gives 0, so that many codes drawn by one heavy
  // glyph cost one font's worth of points at most. `unread`, when given, is
  // set where the outline was not read (damaged, or past kFontPoints or the
  // points one glyph may have), as against read and telling no way.
  static constexpr std::size_t kFontPoints = std::size_t{1} << 20;
  int facing(std::uint16_t glyph, std::size_t& spent, bool* unread = nullptr) const;
  int facing(std::uint16_t glyph) const {
    std::size_t spent = 0;
    return facing(glyph, spent);
  }

 private:
  std::string_view cmap_, loca_, glyf_;
  bool long_offsets_ = false;
  std::uint32_t glyphs_ = 0;
};

}  // namespace vesko::text_pdf
