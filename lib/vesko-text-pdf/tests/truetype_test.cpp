#include "vesko-text-pdf/src/truetype.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace vesko::text_pdf {
namespace {

// DejaVu Sans, as fonts-dejavu-core installs it for the text view's tests.
std::string dejavu() {
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PdfTrueType, BracketsFaceTheirWay) {
  const std::string program = dejavu();
  if (program.empty()) GTEST_SKIP() << "DejaVu Sans is not installed (fonts-dejavu-core)";
  const auto font = TrueType::parse(program);
  ASSERT_TRUE(font);
  // (character, -1 for one open to the right as "(", 1 for one as ")")
  const std::pair<char32_t, int> cases[] = {{U'(', -1}, {U')', 1}, {U'[', -1}, {U']', 1}, {U'{', -1},
                                            {U'}', 1},  {U'<', -1}, {U'>', 1},  {0xAB, -1}, {0xBB, 1}};
  for (const auto& [c, facing] : cases) {
    const auto glyph = font->glyph(3, 1, c);
    ASSERT_TRUE(glyph) << static_cast<std::uint32_t>(c);
    EXPECT_EQ(font->facing(*glyph), facing) << static_cast<std::uint32_t>(c);
  }
  // A code the map lacks has no glyph; what is no TrueType program parses as none.
  EXPECT_FALSE(font->glyph(3, 1, 0x10FFFF));
  EXPECT_FALSE(TrueType::parse(program.substr(0, 11)));
  EXPECT_FALSE(TrueType::parse("OTTO" + program.substr(4)));
}

// The points read over many calls count against one font's budget: a font
// whose many codes draw one heavy glyph costs no more than that.
TEST(PdfTrueType, OneFontsOutlinesShareABudgetOfPoints) {
  const std::string program = dejavu();
  if (program.empty()) GTEST_SKIP() << "DejaVu Sans is not installed (fonts-dejavu-core)";
  const auto font = TrueType::parse(program);
  ASSERT_TRUE(font);
  const auto glyph = font->glyph(3, 1, U'(');
  ASSERT_TRUE(glyph);
  std::size_t spent = 0;
  EXPECT_EQ(font->facing(*glyph, spent), -1);
  const std::size_t one = spent;
  EXPECT_GT(one, 0u);
  EXPECT_EQ(font->facing(*glyph, spent), -1);
  EXPECT_EQ(spent, 2 * one);
  // Read and telling a way, or not read at all: said apart.
  bool unread = true;
  EXPECT_EQ(font->facing(*glyph, spent, &unread), -1);
  EXPECT_FALSE(unread);
  spent = TrueType::kFontPoints;
  EXPECT_EQ(font->facing(*glyph, spent, &unread), 0);
  EXPECT_TRUE(unread);
  EXPECT_EQ(spent, TrueType::kFontPoints);
  const auto space = font->glyph(3, 1, U' ');
  ASSERT_TRUE(space);
  spent = 0;
  EXPECT_EQ(font->facing(*space, spent, &unread), 0);
  EXPECT_FALSE(unread);
}

TEST(PdfTrueType, DamagedProgramsReadNothingPastTheirEnd) {
  const std::string program = dejavu();
  if (program.empty()) GTEST_SKIP() << "DejaVu Sans is not installed (fonts-dejavu-core)";
  std::mt19937 rng(184);
  for (int k = 0; k < 200; ++k) {
    std::string damaged = program;
    if (k % 2 == 0) {
      damaged.resize(std::uniform_int_distribution<std::size_t>(0, program.size())(rng));
    } else {
      for (int n = 0; n < 1 + k; ++n) {
        damaged[std::uniform_int_distribution<std::size_t>(0, damaged.size() - 1)(rng)] =
            static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
      }
    }
    // A string of its own size: under the sanitizers a read past its end
    // stops the test; the calls below check for that alone.
    const std::string bytes(damaged);
    const auto font = TrueType::parse(bytes);
    if (!font) continue;
    for (char32_t c : {U'(', U')', U'[', U']', U'a', U'{'}) {
      for (auto [platform, encoding] : {std::pair{3, 1}, {3, 0}, {1, 0}, {0, 3}}) {
        if (auto glyph = font->glyph(static_cast<std::uint16_t>(platform), static_cast<std::uint16_t>(encoding), c)) {
          font->facing(*glyph);
        }
      }
    }
    for (std::uint32_t g = 0; g < 64; ++g) font->facing(static_cast<std::uint16_t>(g));
  }
}

}  // namespace
}  // namespace vesko::text_pdf
