/*
 * Checks the steps from a font's byte codes to text: glyph names to characters, named encoding
 * tables, the encoding a Type 1 program writes in its readable head, and the cut that yields that
 * head. The last test joins two of them, laying glyph names over a base table to get one text per
 * code. Tests share no state, and most run a table of cases whose input is printed on failure.
 */
#include "vesko-text-pdf/src/encodings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesko::text_pdf {
namespace {

TEST(PdfEncodings, GlyphNames) {
  struct Case {
    std::string name;
    std::string text;
  };
  // One bad group voids the whole name: uni0041D800 gives an empty text, not "A".
  const std::vector<Case> cases = {
      {"A", "A"},
      {"eacute", "\u00e9"},
      {"quoteright", "\u2019"},
      {"bullet", "\u2022"},
      {"ff", "\ufb00"},
      {"dalethatafpatah", "\u05d3\u05b2"},  // one name, two characters
      {"uni00E9", "\u00e9"},
      {"uni00410042", "AB"},                // groups of four
      {"uni00e9", ""},                      // lower-case digits are no code
      {"uniD800", ""},                      // a surrogate is no character
      {"uni0041D800", ""},
      {"u1F600", "\U0001F600"},
      {"u00E9", "\u00e9"},
      {"u110000", ""},
      {"u12", ""},
      {"f_f_i", "ffi"},                     // components joined by underscores
      {"A.sc", "A"},                        // the suffix after a period is dropped
      {"uni0041_B.alt", "AB"},
      {".notdef", ""},
      {"g31", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(glyph_text(c.name), c.text) << c.name;
}

TEST(PdfEncodings, NamedTables) {
  struct Case {
    std::string name;
    unsigned code;
    // Zero stands for a code the table leaves without a character.
    char32_t cp;
  };
  // The same code differs by table: 0xE9 is U+00D8 in StandardEncoding but U+00E9 in
  // WinAnsiEncoding.
  const std::vector<Case> cases = {
      {"StandardEncoding", 0x27, 0x2019}, {"StandardEncoding", 0x60, 0x2018}, {"StandardEncoding", 0xE9, 0x00D8},
      {"StandardEncoding", 0xAE, 0xFB01}, {"StandardEncoding", 0x80, 0},
      {"WinAnsiEncoding", 0xE9, 0x00E9},  {"WinAnsiEncoding", 0x80, 0x20AC}, {"WinAnsiEncoding", 0x95, 0x2022},
      {"WinAnsiEncoding", 0x81, 0},       {"WinAnsiEncoding", 0xA0, 0x20},   {"WinAnsiEncoding", 0xAD, 0x2D},
      {"MacRomanEncoding", 0x8E, 0x00E9}, {"MacRomanEncoding", 0xA5, 0x2022}, {"MacRomanEncoding", 0xDB, 0x00A4},
      {"MacRomanEncoding", 0xB0, 0},      {"MacRomanEncoding", 0xCA, 0x20},
      {"PDFDocEncoding", 0x18, 0x02D8},   {"PDFDocEncoding", 0x84, 0x2014},  {"PDFDocEncoding", 0xA0, 0x20AC},
      {"PDFDocEncoding", 0xE9, 0x00E9},   {"PDFDocEncoding", 0xAD, 0},       {"PDFDocEncoding", 0x9F, 0},
  };
  for (const Case& c : cases) {
    const std::uint16_t* table = named_encoding(c.name);
    // An unknown name gives null, so this must stop the test before the table is indexed.
    ASSERT_NE(table, nullptr) << c.name;
    EXPECT_EQ(table[c.code], c.cp) << c.name << " " << c.code;
  }
  EXPECT_EQ(named_encoding("MacExpertEncoding"), nullptr);
  EXPECT_EQ(named_encoding("Identity-H"), nullptr);
}

TEST(PdfEncodings, Type1Programs) {
  using Names = std::vector<std::pair<std::uint8_t, std::string>>;
  struct Case {
    std::string cleartext;
    // When false, the two fields below are not compared.
    bool found;
    bool standard;
    // Pairs of code and glyph name, compared in the order the program puts them.
    Names names;
  };
  // In the second case the filling loop adds no pairs, 66/ff needs no space, and the put of 67 is
  // left out because it follows the array's closing def.
  const std::vector<Case> cases = {
      {"/FontName /X def /Encoding StandardEncoding def", true, true, {}},
      {"/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\ndup 65 /Gamma put\ndup 66/ff put\n"
       "readonly def /Other 1 def dup 67 /C put",
       true, false, {{65, "Gamma"}, {66, "ff"}}},
      // A code out of range, and a name that is not one, are passed over.
      {"/Encoding 256 array dup 300 /A put dup 66 B put dup 67 /C put readonly def", true, false, {{67, "C"}}},
      // Names inside strings and comments are no keys.
      {"(/Encoding StandardEncoding) % /Encoding StandardEncoding\n/FontName /X def", false, false, {}},
      {"/EncodingX StandardEncoding def", false, false, {}},
      {"/Encoding", false, false, {}},
  };
  for (const Case& c : cases) {
    auto got = type1_encoding(c.cleartext);
    ASSERT_EQ(got.has_value(), c.found) << c.cleartext;
    // An empty result was expected here, and reading through it would be undefined.
    if (!got) continue;
    EXPECT_EQ(got->standard, c.standard) << c.cleartext;
    EXPECT_EQ(got->names, c.names) << c.cleartext;
  }
}

TEST(PdfEncodings, Type1Cleartext) {
  const std::string program = "/Encoding StandardEncoding def currentfile eexec \x01\x02";
  EXPECT_EQ(type1_cleartext(program, 9), "/Encoding");
  // A length of 0, like one past the end, cuts just before eexec and keeps the space ahead of it.
  EXPECT_EQ(type1_cleartext(program, 0), "/Encoding StandardEncoding def currentfile ");
  EXPECT_EQ(type1_cleartext(program, 1000), "/Encoding StandardEncoding def currentfile ");
  // A program kept in its segments: the first segment's length, after its header.
  const std::string segmented = std::string("\x80\x01\x05\x00\x00\x00", 6) + "abcdefgh";
  // The header's last four bytes, 05 00 00 00, are the length with its low byte first: 5 of the 8
  // letters.
  EXPECT_EQ(type1_cleartext(segmented, 0), "abcde");
}

TEST(PdfEncodings, CodeTexts) {
  CodeTextsBuilder b;
  b.base(named_encoding("StandardEncoding"));
  b.glyph(0x41, "Gamma");
  b.glyph(0x42, "g31");       // no text: the ASCII byte stays
  b.glyph(0xE9, "uni00E9");
  b.glyph(0x27, ".notdef");
  const CodeTexts t = std::move(b).finish();
  EXPECT_EQ(t[0x41], "\u0393");
  EXPECT_EQ(t[0x42], "B");
  // A glyph name without text falls back to ASCII, not to the base table, which has U+2019 at
  // 0x27.
  EXPECT_EQ(t[0x27], "'");
  EXPECT_EQ(t[0xE9], "\u00e9");
  // No glyph was set for this code, so the base table's character stands.
  EXPECT_EQ(t[0x60], "\u2018");
  EXPECT_EQ(t[0x80], "");
  EXPECT_EQ(t[0x0A], "");
}

}  // namespace
}  // namespace vesko::text_pdf
