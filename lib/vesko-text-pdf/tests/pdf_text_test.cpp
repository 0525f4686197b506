#include "vesko-text-pdf/src/pdf_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "vesko-text-pdf/tests/text_fixture.hpp"

#include "support/value_builders.hpp"

namespace vesko::text_pdf {
namespace {

using vesko::testing::answer;

using test::open_dump;
using test::TextDoc;

struct Case {
  std::string content;
  std::string tree;
};

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    TextDoc doc;
    doc.resources =
        "<< /Font << /F1 3 0 R /F2 4 0 R /F3 6 0 R "
        "/F4 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /PDFDocEncoding >> "
        "/F5 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /BaseEncoding /WinAnsiEncoding "
        "/Differences [67 /delta 128 /bullet] >> >> "
        "/F6 << /Type /Font /Subtype /Type1 /BaseFont /Symbol >> "
        "/F7 << /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Arial /Encoding /MacExpertEncoding "
        "/FontDescriptor << /Flags 32 >> >> "
        "/F8 << /Type /Font /Subtype /Type1 /BaseFont /OwnSymbols /FontDescriptor << /Flags 4 >> >> >> >>";
    doc.pages = {c.content};
    EXPECT_EQ(open_dump(doc), c.tree) << c.content;
  }
}

TEST(PdfTextOperators, ShowingStrings) {
  run_cases({
      // Showing moves the pen: the second string starts where the first ends.
      {"BT /F1 12 Tf 72 700 Td (Hel) Tj (lo) Tj ET", "page 1\n  p1:y700 x72 'Hello'\n"},
      // TJ: a number is a gap in thousandths of the font size, a space past a tenth of it; white space
      // trimmed, and the line starts where its first glyph does.
      {"BT /F1 12 Tf 72 700 Td [(Hel) -200 (lo)] TJ ET", "page 1\n  p1:y700 x72 'Hel lo'\n"},
      {"BT /F1 12 Tf 72 700 Td [(Hel) -100 (lo)] TJ ET", "page 1\n  p1:y700 x72 'Hello'\n"},
      {"BT /F1 12 Tf 72 700 Td [(a) -180 -500 (b) -179.9 (c) -99 (d)] TJ ET", "page 1\n  p1:y700 x72 'a b cd'\n"},
      {"BT /F1 12 Tf 72 700 Td [-300 (A) ( ) -400] TJ ET", "page 1\n  p1:y700 x75.6 'A'\n"},
      {"BT /F1 12 Tf 72 700 Td [-300 [(x)] << /A (y) >>] TJ ET", ""},  // nothing left: no fragment
      // A gap beside white space already in the text adds none.
      {"BT /F1 12 Tf 72 700 Td [(This ) -250 (is) -250 ( a) -250 (  ) -250 (line)] TJ ET",
       "page 1\n  p1:y700 x72 'This is a  line'\n"},
      {"BT /F2 12 Tf 72 700 Td [<01> -250 <> -250 <02>] TJ ET", "page 1\n  p1:y700 x72 'A B'\n"},
      // Decoding: a simple font that names no encoding uses the standard one; a ToUnicode map; a Type0 font
      // without one shows nothing.
      {"BT /F1 12 Tf 72 700 Td (Caf\\351 it's) Tj ET", "page 1\n  p1:y700 x72 'Caf\u00d8 it\u2019s'\n"},
      // A simple font's codes are single bytes, whatever its map writes: <0102> is two codes.
      {"BT /F2 12 Tf 72 700 Td <0102> Tj ET", "page 1\n  p1:y700 x72 'AB'\n"},
      {"BT /F3 12 Tf 72 700 Td (abc) Tj ET", ""},
      // Simple fonts through their encodings: a named one, Differences over a base, the standard Symbol
      // font's own; a font that is symbolic and names none keeps its ASCII bytes.
      {"BT /F4 12 Tf 72 700 Td (\\204\\030\\240) Tj ET", "page 1\n  p1:y700 x72 '\u2014\u02d8\u20ac'\n"},
      {"BT /F5 12 Tf 72 700 Td (ABC\\351\\200') Tj ET", "page 1\n  p1:y700 x72 'AB\u03b4\u00e9\u2022''\n"},
      {"BT /F6 12 Tf 72 700 Td (abc\\351) Tj ET", "page 1\n  p1:y700 x72 '\u03b1\u03b2\u03c7\uf8ee'\n"},
      {"BT /F8 12 Tf 72 700 Td (abc\\351) Tj ET", "page 1\n  p1:y700 x72 'abc'\n"},
      {"BT /F7 12 Tf 72 700 Td (\\351) Tj ET", "page 1\n  p1:y700 x72 '\u00d8'\n"},  // an unknown name: as none
      // No font, or a font the page does not have: nothing shown.
      {"BT 72 700 Td (abc) Tj ET", ""},
      {"BT /F1 12 Tf /F9 12 Tf 72 700 Td (abc) Tj ET", ""},
      {"BT 12 /F1 Tf 72 700 Td (abc) Tj ET", ""},  // Tf's first operand must be the name
      // An empty decoded text still makes a line, and adds nothing to one that exists.
      {"BT /F1 12 Tf 72 700 Td (\\200) Tj ET", "page 1\n  p1:y700 x72 ''\n"},
      {"BT /F1 12 Tf 72 700 Td (A) Tj (\\200) Tj (B) Tj ET", "page 1\n  p1:y700 x72 'AB'\n"},
      // Tj takes its last operand, TJ its first.
      {"BT /F1 12 Tf 72 700 Td (x) (y) Tj ET", "page 1\n  p1:y700 x72 'y'\n"},
      {"BT /F1 12 Tf 72 700 Td [(x)] [(y)] TJ ET", "page 1\n  p1:y700 x72 'x'\n"},
      {"BT /F1 12 Tf 72 700 Td 5 Tj [(x)] Tj ET", ""},
      // Inline image data is no content.
      {"BT /F1 12 Tf 72 700 Td (a) Tj ET BI /W 1 /H 1 /BPC 8 /CS /G ID \xFF) Tj EI BT /F1 1 Tf 72 600 Td (b) Tj ET",
       "page 1\n  p1:y700 x72 'a'\n  p1:y600 x72 'b'\n"},
  });
}

TEST(PdfTextOperators, Positions) {
  run_cases({
      {"BT /F1 1 Tf 1 0 0 1 100 500 Tm (A) Tj ET", "page 1\n  p1:y500 x100 'A'\n"},
      {"BT /F1 1 Tf 1 0 0 1 100 500 Tm 10 20 Td (A) Tj ET", "page 1\n  p1:y520 x110 'A'\n"},
      // Td scales by the text matrix; Tm and cm need exactly six operands.
      {"BT /F1 1 Tf 2 0 0 3 0 0 Tm 10 10 Td (A) Tj ET", "page 1\n  p1:y30 x20 'A'\n"},
      {"BT /F1 1 Tf 1 0 0 1 100 500 Tm 1 0 0 1 5 Tm (A) Tj ET", "page 1\n  p1:y500 x100 'A'\n"},
      {"BT /F1 1 Tf 1 0 0 1 9 9 /x Tm (A) Tj ET", "page 1\n  p1:y0 x0 'A'\n"},  // /x: 7 operands, ignored
      {"BT /F1 1 Tf (x) 0 0 (y) 5 6 Tm (A) Tj ET", "page 1\n  p1:y6 x5 'A'\n"},   // non-numbers: 1 for a and d
      // cm composes onto the current matrix: M x CTM.
      {"2 0 0 2 10 10 cm BT /F1 1 Tf 1 0 0 1 5 5 Tm (A) Tj ET", "page 1\n  p1:y20 x20 'A'\n"},
      {"1 0 0 1 100 0 cm 2 0 0 2 0 0 cm BT /F1 1 Tf 5 5 Td (A) Tj ET", "page 1\n  p1:y10 x110 'A'\n"},
      // q and Q; a Q with nothing saved resets to the identity.
      {"q 1 0 0 1 50 50 cm Q BT /F1 1 Tf 10 10 Td (A) Tj ET", "page 1\n  p1:y10 x10 'A'\n"},
      {"1 0 0 1 50 50 cm Q BT /F1 1 Tf 10 10 Td (A) Tj ET", "page 1\n  p1:y10 x10 'A'\n"},
      {"1 0 0 1 50 50 cm q 1 0 0 1 7 7 cm Q BT /F1 1 Tf 0 0 Td (A) Tj ET", "page 1\n  p1:y50 x50 'A'\n"},
      // BT resets the text matrix.
      {"BT /F1 1 Tf 5 5 Td ET BT 1 1 Td (A) Tj ET", "page 1\n  p1:y1 x1 'A'\n"},
      // Leading: TL, TD, T*, ' and " (their spacing operands ignored).
      {"BT /F1 1 Tf 14 TL 72 700 Td (a) Tj T* (b) Tj ET", "page 1\n  p1:y700 x72 'a'\n  p1:y686 x72 'b'\n"},
      {"BT /F1 1 Tf 72 720 Td 0 -20 TD (a) Tj T* (b) Tj ET", "page 1\n  p1:y700 x72 'a'\n  p1:y680 x72 'b'\n"},
      {"BT /F1 1 Tf 10 TL 72 700 Td (a) ' ET", "page 1\n  p1:y690 x72 'a'\n"},
      {"BT /F1 1 Tf 10 TL 72 700 Td 1 2 (a) \" ET", "page 1\n  p1:y690 x72 'a'\n"},
      {"BT /F1 1 Tf 10 TL /x TL 72 700 Td (a) ' ET", "page 1\n  p1:y700 x72 'a'\n"},  // TL of a non-number: 0
      {"BT /F1 1 Tf 72 700 Td (x) Td (a) Tj ET", "page 1\n  p1:y700 x72 'a'\n"},
  });
}

TEST(PdfTextLines, GroupingAndOrder) {
  run_cases({
      // Same y, two columns: one line, read from the left, the y of the first drawn.
      {"BT /F1 1 Tf 300 700 Td (right) Tj ET BT /F1 1 Tf 72 700 Td (left) Tj ET",
       "page 1\n  p1:y700 x72 'left right'\n"},
      // Baselines within a tenth of the font size are one line, with the y of its first piece drawn.
      {"BT /F1 1 Tf 100 700.09 Td (b) Tj ET BT /F1 1 Tf 72 700 Td (a) Tj ET",
       "page 1\n  p1:y700.0900268554688 x72 'a b'\n"},
      {"BT /F1 1 Tf 100 700.11 Td (b) Tj ET BT /F1 1 Tf 72 700 Td (a) Tj ET",
       "page 1\n  p1:y700.1099853515625 x100 'b'\n  p1:y700 x72 'a'\n"},
      // Top of the page first, then left to right.
      {"BT /F1 1 Tf 72 650 Td (low) Tj ET BT /F1 1 Tf 90 700 Td (b) Tj ET BT /F1 1 Tf 72 700.5 Td (a) Tj ET",
       "page 1\n  p1:y700.5 x72 'a'\n  p1:y700 x90 'b'\n  p1:y650 x72 'low'\n"},
      // A position that overflows float is infinite; infinity times zero is NaN, which sorts after every number.
      {"q 1 0 0 0 0 0 cm BT /F1 1 Tf 1 0 0 1 0 1000000000000000000000000000000000000000000.0 Tm (n) Tj ET Q "
       "BT /F1 1 Tf 1 0 0 1 0 -5 Tm (m) Tj ET",
       "page 1\n  p1:y-5 x0 'm'\n  p1:ynan xnan 'n'\n"},
  });
}

// Fonts whose widths the cases below measure by: Courier (every glyph 600
// thousandths of the size: "ab" at 10 is 12 wide), Helvetica without /Widths
// (the standard widths), /Widths of 500 from a to d with 250 for the rest, a
// Type 3 font whose glyph space is hundredths, a composite font with /W, and
// a Courier whose map gives the space byte the text "x".
std::string measured_fonts(const TextDoc& doc) {
  return "<< /Font << /F1 3 0 R /F3 6 0 R "
         "/CO << /Type /Font /Subtype /Type1 /BaseFont /Courier >> "
         "/HE << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> "
         "/WD << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 97 /LastChar 100 "
         "/Widths [500 500 500 500] /FontDescriptor << /Flags 32 /MissingWidth 250 >> >> "
         "/T3 << /Type /Font /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] /FontBBox [0 0 100 100] "
         "/CharProcs << >> /FirstChar 97 /LastChar 100 /Widths [50 50 50 50] "
         "/Encoding << /Differences [97 /a /b /c /d] >> >> "
         "/C0 << /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /ToUnicode " + doc.extra_ref(0) +
         " /DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /DW 1000 "
         "/W [1 [500 600] 10 12 250] >>] >> "
         "/SX << /Type /Font /Subtype /Type1 /BaseFont /Courier /ToUnicode " + doc.extra_ref(1) + " >> >> >>";
}

void run_measured(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    TextDoc doc;
    doc.pages = {c.content};
    doc.extra = {pdf::test::stream("", "2 beginbfchar\n<0001> <0061>\n<0002> <0062>\nendbfchar\n"
                                       "1 beginbfrange\n<000A> <000C> <0063>\nendbfrange\n"
                                       "1 beginbfchar\n<0020> <0078>\nendbfchar\n"),
                 pdf::test::stream("", "1 beginbfchar\n<20> <0078>\nendbfchar\n")};
    doc.resources = measured_fonts(doc);
    EXPECT_EQ(open_dump(doc), c.tree) << c.content;
  }
}

TEST(PdfTextWords, SpacesFromTheGapsBetweenGlyphs) {
  run_measured({
      // A gap of a tenth of the font size is none; past it, a space.
      {"BT /CO 10 Tf 72 700 Td (ab) Tj (cd) Tj ET", "page 1\n  p1:y700 x72 'abcd'\n"},
      {"BT /CO 10 Tf 72 700 Td (ab) Tj 13 0 Td (cd) Tj ET", "page 1\n  p1:y700 x72 'abcd'\n"},
      {"BT /CO 10 Tf 72 700 Td (ab) Tj 13.2 0 Td (cd) Tj ET", "page 1\n  p1:y700 x72 'ab cd'\n"},
      {"BT /CO 10 Tf 72 700 Td [(ab) -100 (cd)] TJ ET", "page 1\n  p1:y700 x72 'abcd'\n"},
      {"BT /CO 10 Tf 72 700 Td [(ab) -120 (cd)] TJ ET", "page 1\n  p1:y700 x72 'ab cd'\n"},
      {"BT /CO 10 Tf 72 700 Td [(ab) 300 (cd)] TJ ET", "page 1\n  p1:y700 x72 'abcd'\n"},  // kerned back
      // A word in two fonts, the second starting where the first ends.
      {"BT /CO 10 Tf 72 700 Td (INTEGER) Tj /HE 10 Tf (;) Tj ET", "page 1\n  p1:y700 x72 'INTEGER;'\n"},
      // A space of the text's own needs none beside it.
      {"BT /CO 10 Tf 72 700 Td [(ab ) -300 (cd)] TJ ET", "page 1\n  p1:y700 x72 'ab cd'\n"},
      // The size and gaps are the device's: the text matrix, the transformation, the horizontal scaling.
      {"BT /CO 5 Tf 2 0 0 2 72 700 Tm (ab) Tj 6.5 0 Td (cd) Tj ET", "page 1\n  p1:y700 x72 'abcd'\n"},
      {"BT /CO 5 Tf 2 0 0 2 72 700 Tm (ab) Tj 6.6 0 Td (cd) Tj ET", "page 1\n  p1:y700 x72 'ab cd'\n"},
      {"2 0 0 2 0 0 cm BT /CO 5 Tf 36 350 Td (ab) Tj 6.6 0 Td (cd) Tj ET", "page 1\n  p1:y700 x72 'ab cd'\n"},
      {"BT /CO 10 Tf 50 Tz 72 700 Td (ab) Tj 7 0 Td (cd) Tj ET", "page 1\n  p1:y700 x72 'abcd'\n"},
      {"BT /CO 10 Tf 50 Tz 72 700 Td (ab) Tj 7.2 0 Td (cd) Tj ET", "page 1\n  p1:y700 x72 'ab cd'\n"},
  });
}

TEST(PdfTextWords, CharacterAndWordSpacingMoveThePen) {
  run_measured({
      // Word spaces made of character spacing, kerned away inside the words: "x", "of", "t".
      {"BT /CO 10 Tf 72 700 Td 3 Tc [(xo) 300 (ft)] TJ ET", "page 1\n  p1:y700 x72 'x of t'\n"},
      // It moves what is shown next too.
      {"BT /CO 10 Tf 72 700 Td 2 Tc (a) Tj 0 Tc (b) Tj ET", "page 1\n  p1:y700 x72 'a b'\n"},
      {"BT /CO 10 Tf 72 700 Td 0.5 Tc (abc) Tj ET", "page 1\n  p1:y700 x72 'abc'\n"},
      // A line set letter by letter keeps its words: only a gap past its letter spacing is a space.
      {"BT /CO 10 Tf 72 700 Td 3 Tc (spaced out) Tj ET", "page 1\n  p1:y700 x72 'spaced out'\n"},
      {"BT /CO 10 Tf 72 700 Td 3 Tc (spaced) Tj 80 0 Td (out) Tj ET", "page 1\n  p1:y700 x72 'spaced out'\n"},
      // Word spacing follows the space byte, whatever its text; never a two-byte code.
      {"BT /SX 10 Tf 72 700 Td (a b) Tj ET", "page 1\n  p1:y700 x72 'axb'\n"},
      {"BT /SX 10 Tf 72 700 Td 3 Tw (a b) Tj ET", "page 1\n  p1:y700 x72 'ax b'\n"},
      {"BT /C0 10 Tf 72 700 Td 3 Tw <00010020000A> Tj ET", "page 1\n  p1:y700 x72 'axc'\n"},
      {"BT /C0 10 Tf 72 700 Td 3 Tc <00010020000A> Tj ET", "page 1\n  p1:y700 x72 'a x c'\n"},
      // " sets both from its operands.
      {"BT /SX 10 Tf 12 TL 72 712 Td 3 0 (a b) \" ET", "page 1\n  p1:y700 x72 'ax b'\n"},
      {"BT /CO 10 Tf 12 TL 72 712 Td 0 3 (ab) \" ET", "page 1\n  p1:y700 x72 'a b'\n"},
  });
}

TEST(PdfTextWords, WidthsOfTheFonts) {
  run_measured({
      // /Widths over the standard widths of the font it names (Helvetica's ab is 11.12 at 10).
      {"BT /WD 10 Tf 72 700 Td (ab) Tj 11.5 0 Td (cd) Tj ET", "page 1\n  p1:y700 x72 'ab cd'\n"},
      {"BT /WD 10 Tf 72 700 Td (ab) Tj 10.5 0 Td (cd) Tj ET", "page 1\n  p1:y700 x72 'abcd'\n"},
      {"BT /WD 10 Tf 72 700 Td (ee) Tj 5.5 0 Td (f) Tj ET", "page 1\n  p1:y700 x72 'eef'\n"},  // /MissingWidth
      {"BT /WD 10 Tf 72 700 Td (ee) Tj 6.5 0 Td (f) Tj ET", "page 1\n  p1:y700 x72 'ee f'\n"},
      // A standard font without /Widths measures by the standard widths.
      {"BT /HE 10 Tf 72 700 Td (ab) Tj 11.5 0 Td (cd) Tj ET", "page 1\n  p1:y700 x72 'abcd'\n"},
      {"BT /HE 10 Tf 72 700 Td (ab) Tj 12.5 0 Td (cd) Tj ET", "page 1\n  p1:y700 x72 'ab cd'\n"},
      // A Type 3 font's widths are in its own glyph space.
      {"BT /T3 10 Tf 72 700 Td (ab) Tj 11.5 0 Td (cd) Tj ET", "page 1\n  p1:y700 x72 'ab cd'\n"},
      {"BT /T3 10 Tf 72 700 Td (ab) Tj 10.5 0 Td (cd) Tj ET", "page 1\n  p1:y700 x72 'abcd'\n"},
      // A composite font's /W by CID, /DW for the rest (CID 32 is 10 wide).
      {"BT /C0 10 Tf 72 700 Td <00010002> Tj 11.5 0 Td <000A> Tj ET", "page 1\n  p1:y700 x72 'abc'\n"},
      {"BT /C0 10 Tf 72 700 Td <00010002> Tj 12.5 0 Td <000A> Tj ET", "page 1\n  p1:y700 x72 'ab c'\n"},
      {"BT /C0 10 Tf 72 700 Td <0020> Tj 10.5 0 Td <000A> Tj ET", "page 1\n  p1:y700 x72 'xc'\n"},
      {"BT /C0 10 Tf 72 700 Td <0020> Tj 11.5 0 Td <000A> Tj ET", "page 1\n  p1:y700 x72 'x c'\n"},
  });
}

TEST(PdfTextLines, RaisedAndLoweredPiecesStayInTheirLine) {
  run_measured({
      // The LaTeX logo as TeX draws it: a small A raised, an E lowered, each overlapping its neighbours.
      {"BT /CO 10 Tf 72 700 Td (The) Tj ET BT /CO 10 Tf 96 700 Td (L) Tj ET BT /CO 7 Tf 99 702.15 Td (A) Tj ET "
       "BT /CO 10 Tf 103 700 Td (T) Tj ET BT /CO 10 Tf 108 697.85 Td (E) Tj ET BT /CO 10 Tf 113 700 Td (X logo) Tj ET",
       "page 1\n  p1:y700 x72 'The LATEX logo'\n"},
      // A superscript and a subscript, through the rise.
      {"BT /CO 10 Tf 72 700 Td (E=mc) Tj /CO 7 Tf 3.5 Ts (2) Tj /CO 10 Tf 0 Ts ( holds) Tj ET",
       "page 1\n  p1:y700 x72 'E=mc2 holds'\n"},
      {"BT /CO 10 Tf 72 700 Td (H) Tj /CO 7 Tf -2 Ts (2) Tj /CO 10 Tf 0 Ts (O) Tj ET", "page 1\n  p1:y700 x72 'H2O'\n"},
      // Too far up, away from the line's pieces, or larger than the line: a line of its own.
      {"BT /CO 10 Tf 72 700 Td (E=mc) Tj /CO 7 Tf 6 Ts (2) Tj ET", "page 1\n  p1:y706 x96 '2'\n  p1:y700 x72 'E=mc'\n"},
      {"BT /CO 10 Tf 72 700 Td (left) Tj ET BT /CO 7 Tf 200 703 Td (note) Tj ET",
       "page 1\n  p1:y703 x200 'note'\n  p1:y700 x72 'left'\n"},
      {"BT /CO 10 Tf 72 700 Td [(small) -1000 (text) -1000 (here)] TJ ET BT /CO 14 Tf 216 703 Td (BIG) Tj ET",
       "page 1\n  p1:y703 x216 'BIG'\n  p1:y700 x72 'small text here'\n"},
      // Baselines 1e-5 apart (one reached through Td steps, one set directly) are one line.
      {"BT /CO 10 Tf 1 0 0 1 100 600 Tm 0 10.7 Td 0.00001 0.00001 Td (parser2tree) Tj ET "
       "BT /CO 10 Tf 1 0 0 1 60 610.7 Tm (asn1) Tj ET",
       "page 1\n  p1:y610.7000098092649 x60 'asn1 parser2tree'\n"},
  });
}

TEST(PdfTextWords, AccentsDrawnOverALetterCombineWithIt) {
  run_measured({
      // Typewriter: the accent, back one advance, the letter.
      {"BT /CO 10 Tf 72 700 Td [(r\\310) 600 (aksm\\310) 600 (org\\312) 600 (as.se)] TJ ET",
       "page 1\n  p1:y700 x72 'r\u00e4ksm\u00f6rg\u00e5s.se'\n"},
      // The letter a hair to the left of the accent it lies under.
      {"BT /CO 10 Tf 72 700 Td [(B\\310) 600.01 (ott)] TJ ET", "page 1\n  p1:y700 x72 'B\u00f6tt'\n"},
      // Centred over its letter, drawn first; raised over a capital; a cedilla drawn after its letter.
      {"BT /HE 10 Tf 72 700 Td (caf) Tj ET BT /HE 10 Tf 85.45 700 Td (\\302) Tj ET BT /HE 10 Tf 85.34 700 Td (e) Tj ET",
       "page 1\n  p1:y700 x72 'caf\u00e9'\n"},
      {"BT /HE 10 Tf 74 702.5 Td (\\302) Tj ET BT /HE 10 Tf 72 700 Td (Etude) Tj ET",
       "page 1\n  p1:y700 x72 '\u00c9tude'\n"},
      {"BT /HE 10 Tf 72 700 Td (c) Tj ET BT /HE 10 Tf 73.3 700 Td (\\313) Tj ET BT /HE 10 Tf 77 700 Td (a) Tj ET",
       "page 1\n  p1:y700 x72 '\u00e7a'\n"},
      // Over a dotless i: the i with the accent.
      {"BT /HE 10 Tf 72 700 Td (na) Tj ET BT /HE 10 Tf 82.84 700 Td (\\310) Tj ET BT /HE 10 Tf 83.12 700 Td (\\365ve) Tj ET",
       "page 1\n  p1:y700 x72 'na\u00efve'\n"},
      // Beside a letter rather than over it, or over a digit: as drawn.
      {"BT /CO 10 Tf 72 700 Td (\\301a) Tj ET", "page 1\n  p1:y700 x72 '`a'\n"},
      {"BT /CO 10 Tf 72 700 Td [(\\310) 600 (1)] TJ ET", "page 1\n  p1:y700 x72 '\u00a81'\n"},
  });
}

// `lines` lines of `n` letters each, a line every 12 points down from y 680.
std::string filler(int lines, int n) {
  std::string out;
  for (int k = 0; k < lines; ++k) {
    out += "BT /CO 10 Tf 72 " + std::to_string(680 - 12 * (k % 50)) + " Td (" + std::string(static_cast<std::size_t>(n), 'x') +
           ") Tj ET ";
  }
  return out;
}

TEST(PdfTextWords, LettersDrawnAgainOverThemselvesReadOnce) {
  const std::string bold = "BT /CO 10 Tf 72 700 Td (Bold) Tj ET ";
  const std::string again = "BT /CO 10 Tf 72.3 700 Td (Bold) Tj ET ";
  const auto x_lines = [](int n) {
    std::string out;
    for (int k = 0; k < 50; ++k) out += "  p1:y" + std::to_string(680 - 12 * k) + " x72 '" + std::string(static_cast<std::size_t>(n), 'x') + "'\n";
    return out;
  };
  run_measured({
      {bold + again, "page 1\n  p1:y700 x72 'Bold'\n"},
      // After a thousand glyphs: the glyphs looked back over grow with the
      // page. After more than the 8,192 looked back over, it is a word again.
      {bold + filler(50, 20) + again, "page 1\n  p1:y700 x72 'Bold'\n" + x_lines(20)},
      {bold + filler(50, 170) + again, "page 1\n  p1:y700 x72 'BoldBold'\n" + x_lines(170)},
  });
}

TEST(PdfTextLines, QAndQSaveTheTextState) {
  run_measured({
      {"BT /CO 10 Tf 72 700 Td q /F3 10 Tf 5 Tc Q (abc) Tj ET", "page 1\n  p1:y700 x72 'abc'\n"},
      // A Q with nothing saved leaves the text state as it is.
      {"BT /CO 10 Tf 72 700 Td Q (abc) Tj ET", "page 1\n  p1:y700 x72 'abc'\n"},
  });
}

TEST(PdfTextLines, LinesAtOtherAngles) {
  run_measured({
      // Along their own baseline: turned a quarter, and a twelfth.
      {"BT /CO 10 Tf 0 1 -1 0 300 100 Tm (Turned) Tj ( text) Tj ET", "page 1\n  p1:y100 x300 'Turned text'\n"},
      {"BT /CO 10 Tf 0 1 -1 0 300 100 Tm [(up) -300 (wards)] TJ ET", "page 1\n  p1:y100 x300 'up wards'\n"},
      {"BT /CO 10 Tf 0 1 -1 0 300 100 Tm (Turned) Tj ET BT /CO 10 Tf 0 1 -1 0 300 136 Tm (words) Tj ET",
       "page 1\n  p1:y100 x300 'Turnedwords'\n"},
      {"BT /CO 10 Tf 0 1 -1 0 300 100 Tm (Turned) Tj ET BT /CO 10 Tf 0 1 -1 0 300 142 Tm (words) Tj ET",
       "page 1\n  p1:y100 x300 'Turned words'\n"},
      {"BT /CO 10 Tf 0.866025 0.5 -0.5 0.866025 100 100 Tm (tilted) Tj ( words) Tj ET",
       "page 1\n  p1:y100 x100 'tilted words'\n"},
  });
}

TEST(PdfTextLines, SimpleFontsReadTheirMapOneByteACode) {
  // A map written with two-byte codes that holds only the ligatures: the
  // other codes read through the encoding.
  TextDoc doc;
  doc.pages = {"BT /FL 10 Tf 72 700 Td (Su\\213x) Tj ET"};
  doc.extra = {pdf::test::stream("", "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n"
                                     "1 beginbfrange\n<008b> <008b> <00660066>\nendbfrange\n")};
  doc.resources = "<< /Font << /FL << /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /ToUnicode " +
                  doc.extra_ref(0) + " >> >> >>";
  EXPECT_EQ(open_dump(doc), "page 1\n  p1:y700 x72 'Suffx'\n");
}

TEST(PdfTextLines, PagesWithoutTextHaveNoNode) {
  TextDoc doc;
  doc.pages = {"BT /F1 1 Tf 72 700 Td (one) Tj ET", "", "BT /F1 1 Tf 72 700 Td (three) Tj ET"};
  EXPECT_EQ(open_dump(doc), "page 1\n  p1:y700 x72 'one'\npage 3\n  p3:y700 x72 'three'\n");
  // No fonts at all: nothing shown, an empty root.
  doc.resources = "<< >>";
  EXPECT_EQ(open_dump(doc), "");
}

TEST(PdfTextLines, FontsFromTheNearestResources) {
  struct Inherited {
    std::string content;
    std::string own;       // the page's Resources
    std::string ancestor;  // the page tree's, "{0}" standing for the first extra object
    std::string tree;
  };
  const std::vector<Inherited> cases = {
      // A page without its own Resources takes the nearest an ancestor has, by reference or in place.
      {"BT /F9 1 Tf 72 700 Td (x) Tj ET", "null", "{0}", "page 1\n  p1:y700 x72 'x'\n"},
      {"BT /F9 1 Tf 72 700 Td (z) Tj ET", "null", "<< /Font << /F9 3 0 R >> >>", "page 1\n  p1:y700 x72 'z'\n"},
      // The page's own inline Resources win; the ancestor's fonts are not merged in.
      {"BT /F9 1 Tf 72 700 Td (x) Tj ET BT /F1 1 Tf 72 600 Td (y) Tj ET", "<< /Font << /F1 3 0 R >> >>",
       "<< /Font << /F9 3 0 R >> >>", "page 1\n  p1:y600 x72 'y'\n"},
  };
  const std::string kids = "/Type /Pages /Kids";
  for (const Inherited& c : cases) {
    TextDoc doc;
    doc.pages = {c.content};
    doc.resources = c.own;
    doc.extra = {"<< /Font << /F9 3 0 R >> >>"};
    std::string ancestor = c.ancestor == "{0}" ? doc.extra_ref(0) : c.ancestor;
    std::string bytes = doc.bytes();
    bytes.replace(bytes.find(kids), kids.size(), "/Type /Pages /Resources " + ancestor + " /Kids");
    // The offsets of later objects move: qpdf rebuilds the table.
    auto view = PdfText::open(bytes);
    ASSERT_TRUE(view);
    EXPECT_EQ(test::dump(*view), c.tree) << c.content;
  }
}

TEST(PdfTextLines, OperationsOfTheView) {
  TextDoc doc;
  doc.pages = {"BT /F1 1 Tf 72 700 Td (a) Tj ET", "BT /F1 1 Tf 72 700 Td (b) Tj 0 -12.5 Td (c) Tj ET"};
  auto view = PdfText::open(doc.bytes());
  ASSERT_TRUE(view);
  const PdfText& v = *view;
  const auto pages = v.children(0);
  ASSERT_EQ(pages.size(), 2u);
  const auto lines = v.children(pages[1]);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(answer(v.default_value(0)), answer(Value::of_text("a\nb\nc")));
  EXPECT_EQ(answer(v.property(pages[1], "text")), answer(Value::of_text("b\nc")));
  EXPECT_EQ(answer(v.default_value(lines[1])), answer(Value::of_text("c")));
  EXPECT_EQ(answer(v.metadata(pages[1], "page")), answer(Value::of_int(2)));
  EXPECT_EQ(answer(v.metadata(lines[1], "page")), answer(Value::of_int(2)));
  EXPECT_EQ(answer(v.metadata(lines[1], "x")), answer(Value::of_float(72)));
  EXPECT_EQ(answer(v.metadata(lines[1], "y")), answer(Value::of_float(687.5)));
  EXPECT_EQ(v.locator(lines[1]), "p2:y687.5");
  // Names of other kinds, capitals, and the root give nothing.
  EXPECT_FALSE(v.metadata(pages[1], "x"));
  EXPECT_FALSE(v.metadata(pages[1], "level"));
  EXPECT_FALSE(v.metadata(lines[1], "Page"));
  EXPECT_FALSE(v.property(lines[1], "lemma"));
  EXPECT_FALSE(v.metadata(0, "page"));
  EXPECT_FALSE(v.name(0));
  EXPECT_FALSE(v.has_name(0, "page"));
  EXPECT_TRUE(v.name(pages[0]).is("page"));
  EXPECT_TRUE(v.name(lines[0]).is("line"));
  EXPECT_EQ(v.parent(lines[1]), pages[1]);
  EXPECT_TRUE(v.children(lines[1]).empty());
  EXPECT_TRUE(v.contains_node(lines[1]));
  EXPECT_FALSE(v.contains_node(v.table().size()));
  EXPECT_FALSE(v.walks_for_references());
  EXPECT_FALSE(v.defines_references());
  EXPECT_EQ(v.locator(0), "/");
}

TEST(PdfTextOpen, Failures) {
  auto bad = PdfText::open("not a pdf at all");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "not a PDF: unable to find trailer dictionary while recovering damaged file");
  // A page whose content cannot be decoded is skipped; the others stay.
  TextDoc doc;
  doc.pages = {"BT /F1 1 Tf 72 700 Td (a) Tj ET", "BT /F1 1 Tf 72 700 Td (b) Tj ET"};
  std::string bytes = doc.bytes();
  const std::string second = "stream\nBT /F1 1 Tf 72 700 Td (b)";
  const std::size_t at = bytes.find(second);
  ASSERT_NE(at, std::string::npos);
  const std::string dict_end = "<<  /Length";
  const std::size_t d = bytes.rfind(dict_end, at);
  ASSERT_NE(d, std::string::npos);
  bytes.replace(d, 2, "<</Filter/FlateDecode");  // not deflated: undecodable
  auto view = PdfText::open(bytes);
  ASSERT_TRUE(view);
  EXPECT_EQ(test::dump(*view), "page 1\n  p1:y700 x72 'a'\n");
}

// The view of the bytes read from a file through its descriptor, or the error.
std::string file_dump(const std::string& bytes) {
  std::FILE* f = std::tmpfile();
  if (f == nullptr) return "no temporary file";
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fflush(f);
  auto view = PdfText::open_file(fileno(f));
  std::string out = view ? test::dump(*view) : "error: " + view.error().display();
  std::fclose(f);
  return out;
}

TEST(PdfTextOpen, FromAFileAsFromItsBytes) {
  // A clean file of enough pages to be read in several parses, one qpdf
  // repairs (its page moved by a byte), one with an outline, and failures.
  TextDoc many;
  for (int k = 0; k < 150; ++k) {
    many.pages.push_back("BT /F1 1 Tf 72 700 Td (page " + std::to_string(k) + ") Tj 0 -20 Td (more) Tj ET");
  }
  TextDoc small;
  small.pages = {"BT /F1 1 Tf 72 700 Td (a) Tj ET", "BT /F2 1 Tf 9 9 Td <0102> Tj ET"};
  std::string repaired = small.bytes();
  repaired.insert(repaired.find("7 0 obj"), " ");
  TextDoc outlined = small;
  outlined.catalog = "/Outlines " + outlined.extra_ref(0);
  outlined.extra = {"<< /First " + outlined.extra_ref(1) + " /Last " + outlined.extra_ref(1) + " >>",
                    "<< /Title (Start) /Dest [" + outlined.page_ref(1) + " /XYZ 0 800 0] >>"};
  const std::vector<std::string> inputs = {many.bytes(), small.bytes(), repaired, outlined.bytes(), "not a pdf at all",
                                           ""};
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    auto view = PdfText::open(inputs[k]);
    const std::string expected = view ? test::dump(*view) : "error: " + view.error().display();
    EXPECT_EQ(file_dump(inputs[k]), expected) << k;
  }
  EXPECT_NE(file_dump(outlined.bytes()).find("section 'Start'"), std::string::npos);
  // A descriptor that is not open is an error, not a crash.
  auto closed = PdfText::open_file(-1);
  EXPECT_FALSE(closed);
}

TEST(PdfTextOpen, TheViewIsATreeInTheBoxToo) {
  // A walk over a boxed view counts each node once without noting them all
  // only when the box knows the view is a tree.
  TextDoc doc;
  doc.pages = {"BT /F1 1 Tf 72 700 Td (a) Tj ET"};
  auto view = PdfText::open(doc.bytes());
  ASSERT_TRUE(view);
  EXPECT_TRUE(adapter::forms_tree(*view));
  EXPECT_TRUE(BoxedAdapter::of(std::move(*view)).forms_tree());
}

TEST(PdfTextOpen, HostileContentEndsWithinBounds) {
  // Past 4,096 saved matrices q is counted, and each Q still meets its own q.
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "q ";
  deep += "1 0 0 1 5 5 cm ";
  for (int i = 0; i < 5000; ++i) deep += "Q ";
  deep += "BT /F1 1 Tf 1 1 Td (z) Tj ET";
  // A million nested arrays as an operand, closed and not.
  const std::string arrays = "BT /F1 1 Tf 2 2 Td " + std::string(1000000, '[') + std::string(1000000, ']') +
                             " TJ (y) Tj ET BT [[[[";
  TextDoc doc;
  doc.pages = {deep, arrays};
  EXPECT_EQ(open_dump(doc), "page 1\n  p1:y1 x1 'z'\npage 2\n  p2:y2 x2 'y'\n");
}

TEST(PdfTextOpen, ContentBombsRefuseByName) {
  TextDoc doc;
  doc.pages = {"BT /F1 1 Tf 72 700 Td (kept) Tj ET", "(placeholder)"};
  std::string bytes = doc.bytes();
  // The second page's content inflates past its bound.
  const std::string bomb = pdf::test::deflate_run("BT /F1 1 Tf 1 1 Td (lost) Tj ET ", ' ', std::size_t{300} << 20);
  const std::string old = pdf::test::stream("", "(placeholder)");
  bytes.replace(bytes.find(old), old.size(), pdf::test::stream("/Filter /FlateDecode", bomb));
  // The page is not dropped without a word: the document is refused, the
  // file no less a PDF for it.
  auto view = PdfText::open(bytes);
  ASSERT_FALSE(view);
  const std::string said = view.error().display();
  EXPECT_TRUE(said.starts_with("page 2: content stream ") && said.ends_with(" 0 decodes to more than 256 MiB")) << said;
}

TEST(PdfTextOpen, DeepPageTreesReadTheirPage) {
  // One page under single-kid nodes, its font on the top node alone: read
  // from the tree's own tokens, or (a node without /Type) through qpdf's
  // list, which is given the tree made flat.
  for (const auto& [depth, plain] : {std::pair{300, true}, {20'000, true}, {20'000, false}}) {
    pdf::test::PdfFile f;
    const int leaf = depth + 2;
    f.objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    for (int k = 0; k < depth; ++k) {
      const int number = 2 + k;
      const std::string up = k > 0 ? " /Parent " + std::to_string(number - 1) + " 0 R"
                                   : " /Resources << /Font << /F1 " + std::to_string(leaf + 2) + " 0 R >> >>";
      f.objects.push_back(std::string("<< ") + (plain || k != depth / 2 ? "/Type /Pages " : "") + "/Kids [" +
                          std::to_string(number + 1) + " 0 R] /Count 1" + up + " >>");
    }
    f.objects.push_back("<< /Type /Page /Parent " + std::to_string(leaf - 1) + " 0 R /Contents " +
                        std::to_string(leaf + 1) + " 0 R >>");
    f.objects.push_back(pdf::test::stream("", "BT /F1 12 Tf 72 700 Td (deep leaf) Tj ET"));
    f.objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    auto view = PdfText::open(f.bytes());
    ASSERT_TRUE(view) << view.error().display();
    EXPECT_EQ(test::dump(*view), "page 1\n  p1:y700 x72 'deep leaf'\n") << depth << " " << plain;
  }
}

}  // namespace
}  // namespace vesko::text_pdf
