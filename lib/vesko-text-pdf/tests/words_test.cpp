#include "vesko-text-pdf/src/words.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesko::text_pdf {
namespace {

TEST(PdfWords, LigaturesAsTheirLetters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\uFB00 \uFB01 \uFB02 \uFB03 \uFB04 \uFB05 \uFB06", "ff fi fl ffi ffl \u017Ft st"},
      {"e\uFB00ect o\uFB03ce", "effect office"},
      {"\uFB01", "fi"},
      // Neighbours of the block stay: U+FAFF, U+FB07, U+FB13 (an Armenian ligature), and a lone lead byte.
      {"\uFAFF\uFB07\uFB13", "\uFAFF\uFB07\uFB13"},
      {"plain", "plain"},
      {"\xEF\xAC", "\xEF\xAC"},
  };
  for (const auto& [text, letters] : cases) {
    std::string scratch;
    EXPECT_EQ(ligature_letters(text, scratch), letters) << text;
  }
}

TEST(PdfWords, RightToLeftRunsInLogicalOrder) {
  // Each case: the text as it lies on the page from left to right, and as it reads.
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Arabic and Hebrew words, their letters and the words themselves backwards.
      {"\u0645\u0627\u0644\u0633", "\u0633\u0644\u0627\u0645"},
      {"\u0645\u0643\u064A\u0644\u0639 \u0645\u0627\u0644\u0633", "\u0633\u0644\u0627\u0645 \u0639\u0644\u064A\u0643\u0645"},
      {"\u05DD\u05D5\u05DC\u05E9 \u05D4\u05DE", "\u05DE\u05D4 \u05E9\u05DC\u05D5\u05DD"},
      // A combining mark stays after its letter.
      {"\u0628\u064E\u0627", "\u0627\u0628\u064E"},
      // Numbers keep their digits in order, with their separators; a sign between words moves with them.
      {"\u0628\u062A\u0643 1,250.5 \u062F\u062F\u0639", "\u0639\u062F\u062F 1,250.5 \u0643\u062A\u0628"},
      {"\u0627\u0630\u0625 \u060C\u0629\u062B\u064A\u062F\u062D\u0644\u0627", "\u0627\u0644\u062D\u062F\u064A\u062B\u0629\u060C \u0625\u0630\u0627"},
      {"\u0669\u0668 \u0628", "\u0628 \u0669\u0668"},
      // In a line read from the left, each run backwards in its place; the spaces beside it stay.
      {"see \u0645\u0627\u0644\u0633 here", "see \u0633\u0644\u0627\u0645 here"},
      {"abc \u0628\u0627 \u062A\u062B def \u062C\u062D ghi", "abc \u062B\u062A \u0627\u0628 def \u062D\u062C ghi"},
      // In a line read from the right, its left-to-right runs keep their order.
      {"\u0645\u0627\u0644\u0633 PDF 1.7 \u0641\u0644\u0645", "\u0645\u0644\u0641 PDF 1.7 \u0633\u0644\u0627\u0645"},
      // Brackets are the characters given.
      {")\u0628\u0627( \u062A", "\u062A (\u0627\u0628)"},
      // A number after a left-to-right run, spaces alone or signs alone between, ends it; one a space and a
      // sign part from it stands apart; one right before it, signs alone between, starts it.
      {"\u05D0\u05D1\u05D2 MPEG-4 \u05D3\u05D4\u05D5", "\u05D5\u05D4\u05D3 MPEG-4 \u05D2\u05D1\u05D0"},
      {"\u05D0\u05D1\u05D2\u05D3 USB .1", "1. USB \u05D3\u05D2\u05D1\u05D0"},
      {"\u05D0\u05D1 1.0A \u05D2\u05D3", "\u05D3\u05D2 1.0A \u05D1\u05D0"},
      // Nothing right-to-left: unchanged, Greek and marks alike.
      {"caf\u00E9 \u03B1\u03B2 12", "caf\u00E9 \u03B1\u03B2 12"},
      {"", ""},
  };
  for (const auto& [visual, logical] : cases) EXPECT_EQ(logical_order(visual), logical) << visual;
}

TEST(PdfWords, ReadingsOfALine) {
  const std::string lam_alef = "\u0645\u0644\u0627\u0633";  // a glyph of lam and alef between two letters
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> units = {{2, 6}};
  const std::string mixed = "autoremove\u05D0\u05D1 Name";
  const std::vector<std::pair<std::uint32_t, std::int8_t>> named = {{0, 1}}, typed = {{0, -1}};
  // (case, the reading, the text as it lies, as it reads, the brackets' pairs as given and mirrored)
  struct Case {
    const char* name;
    Reading reading;
    std::string visual, logical;
    std::uint32_t given = 0, mirrored = 0;
  };
  const std::vector<Case> cases = {
      {"a unit keeps its order", {units, 0, false, {}}, lam_alef, "\u0633\u0644\u0627\u0645"},
      {"read from the right", {{}, 1, false, {}}, mixed, "Name \u05D1\u05D0autoremove"},
      {"read from the left", {{}, -1, false, {}}, mixed, "autoremove\u05D1\u05D0 Name"},
      {"brackets as given", {{}, 0, false, {}}, ")\u0628( ]\u062A[", "[\u062A] (\u0628)", 2, 0},
      {"brackets mirrored", {{}, 0, true, {}}, "(\u0628) [\u062A]", "[\u062A] (\u0628)", 0, 2},
      // A bracket whose font tells what its text names reads by that alone, and is not counted.
      {"a bracket named by its shape", {{}, 0, false, named}, ")\u0628( ]\u062A[", "[\u062A] (\u0628(", 1, 0},
      {"a bracket as typed", {{}, 0, true, typed}, ")\u0628( ]\u062A[", "]\u062A[ )\u0628)", 1, 0},
  };
  for (const Case& c : cases) {
    BracketPairs pairs;
    EXPECT_EQ(logical_order(c.visual, c.reading, &pairs), c.logical) << c.name;
    EXPECT_EQ(pairs.given, c.given) << c.name;
    EXPECT_EQ(pairs.mirrored, c.mirrored) << c.name;
  }
}

}  // namespace
}  // namespace vesko::text_pdf
