#include "vesko-text-pdf/src/cmap.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vesko::text_pdf {
namespace {

std::string bfchar(const std::string& lines) { return "1 beginbfchar\n" + lines + "endbfchar\n"; }
std::string bfrange(const std::string& lines) { return "1 beginbfrange\n" + lines + "endbfrange\n"; }

FontDecoder cmap(const std::string& text) {
  FontDecoder d;
  auto map = std::make_shared<CodeMap>(parse_cmap(text));
  d.mode = map->empty() ? FontDecoder::Mode::Unmapped : FontDecoder::Mode::CMap;
  d.map = std::move(map);
  return d;
}

TEST(PdfCMap, HexStrings) {
  // Each case maps the code <01>; its destination is written as given.
  struct Case {
    std::string destination;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"<0041>", "A"},
      {"<00 4\n1>", "A"},            // white space inside, a line break among the digits
      {"<00414>", "A"},               // a last single digit is skipped
      {"<4g0041>", "A"},              // a pair that is no byte is skipped
      {"<zz>", ""},                   // no byte: the code maps to nothing
      {"(\\000A)", "A"},             // a literal string
      {"/f_i", "fi"},                 // a glyph name
  };
  for (const Case& c : cases) {
    const CodeMap m = parse_cmap(bfchar("<01> " + c.destination + "\n"));
    ASSERT_NE(m.find("\x01"), nullptr) << c.destination;
    EXPECT_EQ(*m.find("\x01"), c.text) << c.destination;
  }
  // An empty code, or a code with no byte, is no entry; the pairs after it are still pairs.
  const CodeMap m = parse_cmap(bfchar("<> <0041> <zz> <0042> <03> <0043>\n"));
  EXPECT_EQ(m.size(), 1u);
  ASSERT_NE(m.find("\x03"), nullptr);
  EXPECT_EQ(*m.find("\x03"), "C");
}

TEST(PdfCMap, DecodesThroughTheMap) {
  struct Case {
    std::string cmap;
    std::string bytes;
    std::string text;
  };
  const std::string two_widths = bfchar("<01> <0041>\n<0102> <0042>\n");
  const std::vector<Case> cases = {
      // Width 2 from the longest code; a last shorter piece is looked up as it is.
      {two_widths, "\x01\x02", "B"},
      {two_widths, "\x01\x01", ""},
      {two_widths, "\x01", "A"},
      // Ranges: consecutive destinations, and a long destination that counts on in its last byte.
      {bfrange("<0010> <0012> <0041>\n"), std::string("\x00\x10\x00\x11\x00\x12", 6), "ABC"},
      {bfrange("<20> <22> <00410042>\n"), "\x21", "AC"},
      {bfrange("<20> <22> <41>\n"), "\x22", "C"},        // one byte is its own value
      {bfrange("<20> <20> <zz>\n"), "\x20", std::string("\x00", 1)},  // a destination without bytes is 0
      {bfrange("<00FF> <0101> <00FE>\n"), std::string("\x01\x01", 2), "\xC4\x80"},
      // bfchar blocks come first wherever they stand, so a range wins for the same code.
      {bfrange("<41> <41> <0058>\n") + bfchar("<41> <0059>\n"), "A", "X"},
      // A later entry replaces an earlier one.
      {bfchar("<41> <0059>\n<41> <005A>\n"), "A", "Z"},
      // Destinations: two characters; a lone lead surrogate; a pair; an odd last byte dropped.
      {bfchar("<01> <00410042>\n"), "\x01", "AB"},
      {bfchar("<01> <D83D>\n"), "\x01", "\xEF\xBF\xBD"},
      {bfchar("<01> <D83DDE00>\n"), "\x01", "\xF0\x9F\x98\x80"},
      {bfchar("<01> <004100>\n"), "\x01", "A"},
      // Any layout: CR LF, lone CR, several pairs a line, one token a line, comments.
      {"beginbfchar\r\n<01> <0041>\r\n<02> <0042>\r\nendbfchar", "\x01\x02", "AB"},
      {"beginbfchar\r<01> <0041>\r<02> <0042>\rendbfchar", "\x01\x02", "AB"},
      {"8 beginbfchar <01> <0048> <02> <0065> <03> <006C> <04> <006F> endbfchar", "\x01\x02\x03\x03\x04", "Hello"},
      {"beginbfchar\n<01>\n<0041>\n% <02> <0058>\n<02> % a code\n<0042> endbfchar", "\x01\x02", "AB"},
      {"beginbfrange <01> <02>\n<0041> endbfrange", "\x01\x02", "AB"},
      // A block without its end reads to the next block; another block's begin ends it.
      {"beginbfchar\n<01> <0041>\n", "\x01", "A"},
      {"beginbfchar <01> <0041> begincodespacerange <02> <0042> endcodespacerange", "\x01\x02", "A"},
      // A range's destination as an array: one destination a code, in one-byte and two-byte codes;
      // codes past the array's end get none.
      {bfrange("<01> <03> [<0048> <0069> <00660069>]\n"), "\x01\x02\x03", "Hifi"},
      {bfrange("<0001> <0004> [<0048>\n<0065> <006C>]\n"), std::string("\x00\x01\x00\x02\x00\x03\x00\x04", 8), "Hel"},
      {"1 beginbfrange <0001> <0003> [<0057> <006F> /r] endbfrange 1 beginbfchar <0004> <0064> endbfchar",
       std::string("\x00\x01\x00\x02\x00\x03\x00\x04", 8), "Word"},
      // Strings and dictionaries outside the blocks are no entries.
      {"<< /A <01> >> beginbfchar <01> <0041> endbfchar <02> <0042>", "\x01\x02", "A"},
  };
  for (const Case& c : cases) {
    const FontDecoder d = cmap(c.cmap);
    EXPECT_EQ(decode_string(d, c.bytes).value_or("<none>"), c.text) << c.cmap;
  }
}

TEST(PdfCMap, SkippedRangesAndWidths) {
  // Low and high of different lengths, a three-byte low: skipped, width kept; an array after them
  // is read past whole.
  for (const std::string line : {"<01> <0102> <0041>", "<010203> <010204> <0041>", "<01> <0102> [<0041> <0042>]"}) {
    const CodeMap m = parse_cmap(bfrange(line + "\n<05> <05> <0043>\n"));
    EXPECT_EQ(m.size(), 1u) << line;
    EXPECT_EQ(m.width(), 1u) << line;
  }
  // A low above its high gives no entries but still sets the width.
  const CodeMap reversed = parse_cmap(bfrange("<0005> <0001> <0041>\n"));
  EXPECT_TRUE(reversed.empty());
  EXPECT_EQ(reversed.width(), 2u);
  // Text before the first block and between blocks is not read.
  EXPECT_TRUE(parse_cmap("<01> <0041>\nbeginbfchar\nendbfchar\n<02> <0042>\n").empty());
}

TEST(PdfCMap, InsertsAreBounded) {
  // Thirty two full two-byte ranges ask for 2,097,152 inserts; the map stops at its bound.
  std::string lines;
  for (int i = 0; i < 32; ++i) lines += "<0000> <FFFF> <0041>\n";
  const CodeMap m = parse_cmap(bfrange(lines));
  EXPECT_EQ(m.size(), 65536u);
  // The bound counts inserts, not distinct codes: a map past it keeps what it had.
  std::string many;
  for (int i = 0; i < 17; ++i) many += "<0000> <FFFF> <" + std::string(i % 2 ? "0041" : "0042") + ">\n";
  const CodeMap last = parse_cmap(bfrange(many));
  ASSERT_NE(last.find(std::string("\x00\x00", 2)), nullptr);
  EXPECT_EQ(*last.find(std::string("\x00\x00", 2)), "A");  // the sixteenth line, not the seventeenth
}

TEST(PdfCMap, FallbackDecoders) {
  FontDecoder ascii;
  ascii.mode = FontDecoder::Mode::Ascii;
  EXPECT_EQ(decode_string(ascii, "Caf\xE9"), "Caf");
  EXPECT_EQ(decode_string(ascii, "\t\x7F~ "), "~ ");
  EXPECT_EQ(decode_string(ascii, ""), "");
  FontDecoder unmapped;
  unmapped.mode = FontDecoder::Mode::Unmapped;
  EXPECT_FALSE(decode_string(unmapped, "abc"));
  // A map with no entry gives an unmapped font.
  EXPECT_EQ(cmap("no blocks").mode, FontDecoder::Mode::Unmapped);
}

}  // namespace
}  // namespace vesko::text_pdf
