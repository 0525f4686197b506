/*
 * Checks the scanning helpers behind the markup imports: searches for delimiters and closers,
 * recognition of autolinks, headings and underlines, and the unwrapping of title markers. The
 * inline searches run on UTF-32 text, so their positions count code points and not bytes.
 * DelimiterFinder and EmphasisMemo keep answers between calls, which is why the tests give each
 * text its own object and repeat calls on it in a chosen order. The last test builds blocks by
 * hand and has them changed in place.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelta/src/endo/markup.hpp"
#include "pelta/tests/show.hpp"

namespace vesko::pelta::endo {
namespace {

TEST(PeltaMarkupScan, DelimiterFinderReusesAnswers) {
  // The stars stand at 1, 2, 4 and 5 and the last letter at 6. A search returns the first match at
  // or after its start, so from 2 the pair at 2 and 3 fails on the `b` and the answer is 4.
  const std::u32string text = U"a**b**c";
  DelimiterFinder f(text);
  EXPECT_EQ(f.find(0, U"**"), 1u);
  EXPECT_EQ(f.find(1, U"**"), 1u);
  EXPECT_EQ(f.find(2, U"**"), 4u);  // the recorded occurrence lies before the start: searched again
  // A miss from 5 also holds for later starts such as 6, but says nothing about earlier ones, as
  // the search from 0 shows next.
  EXPECT_EQ(f.find(5, U"**"), std::nullopt);
  EXPECT_EQ(f.find(6, U"**"), std::nullopt);
  EXPECT_EQ(f.find(0, U"**"), 1u);  // a start before the recorded one: searched again
  EXPECT_EQ(f.find(0, U"c"), 6u);
  // An empty delimiter would match everywhere, so it counts as not found. The start of 7 below is
  // the length of the text, which is a legal place to start and finds nothing.
  EXPECT_EQ(f.find(0, U""), std::nullopt);
  EXPECT_EQ(f.find(7, U"c"), std::nullopt);
}

TEST(PeltaMarkupScan, EmphasisAndOrgClosers) {
  struct Case {
    std::u32string text;
    std::u32string delimiter;
    std::optional<std::size_t> want;
  };
  // An opener before a space and a closer after one do not count, and the content may not be
  // empty. A single star passes over a double one: in `*a**b*` the stars at 2 and 3 are skipped
  // and 5 closes.
  const std::vector<Case> cases = {
      {U"*a*", U"*", 2},     {U"**", U"*", std::nullopt},   {U"* a*", U"*", std::nullopt},
      {U"*a *", U"*", std::nullopt}, {U"**a**", U"**", 3}, {U"*a**b*", U"*", 5},
      {U"*", U"*", std::nullopt},    {U"_a_b_", U"_", 2},
  };
  for (const Case& c : cases) {
    // A fresh memo per row, as positions remembered from one text mean nothing in another.
    EmphasisMemo memo;
    EXPECT_EQ(find_emphasis_closer(c.text, memo, 0, c.delimiter), c.want);
  }
  // The memo answers a later opener from the same search.
  const std::u32string many = U"*a *b *c d*";
  // The stars at 3 and 6 follow a space and cannot close, so all three openers share the closer at
  // 10 and the later two need no new scan.
  EmphasisMemo memo;
  EXPECT_EQ(find_emphasis_closer(many, memo, 0, U"*"), 10u);
  EXPECT_EQ(find_emphasis_closer(many, memo, 3, U"*"), 10u);
  EXPECT_EQ(find_emphasis_closer(many, memo, 6, U"*"), 10u);

  // The delimiter is whatever character stands at the start position. A closer must be followed by
  // a space, punctuation or the end, so `*bold*x` has none, and the no-break space U+00A0 counts
  // as a space. In `*a *b* ` the star at 3 follows a space, so 5 closes.
  const std::vector<std::pair<std::u32string, std::optional<std::size_t>>> org = {
      {U"*bold* x", 5}, {U"*bold*,", 5}, {U"*bold*", 5}, {U"*bold*x", std::nullopt}, {U"*", std::nullopt},
      {U"*a *b* ", 5},  {U"/it/\u00A0", 3}};
  for (const auto& [text, want] : org) EXPECT_EQ(find_org_closer(text, 0), want);
}

TEST(PeltaMarkupScan, AutolinksHeadingsAdornments) {
  const std::vector<std::pair<std::u32string, bool>> links = {
      {U"<mailto:x>", true}, {U"<:x>", false},   {U"<x:>", false}, {U"<1x:y>", false},
      {U"<a b:c>", false},   {U"<>", false},     {U"<a+b.c-d:e/f>", true}, {U"<a<b:c>", false},
      {U"<a:b", false}};
  for (const auto& [text, ok] : links) {
    DelimiterFinder f(text);
    const auto r = autolink(f, 0);
    EXPECT_EQ(r.has_value(), ok);
    if (r) {
      EXPECT_EQ(r->first, text.substr(1, text.size() - 2));
      // The second value is the position just past the `>`, where scanning can go on; the first
      // leaves out both brackets.
      EXPECT_EQ(r->second, text.size());
    }
  }
  EXPECT_EQ(atx_heading("## Title ##"), (std::pair<unsigned, std::string>{2, "Title ##"}));
  EXPECT_EQ(atx_heading("###### x"), (std::pair<unsigned, std::string>{6, "x"}));
  // Refused are a missing space, a seventh mark, a tab in place of the space, marks without text,
  // and an empty line.
  for (std::string_view bad : {"#Title", "####### x", "#\tx", "###", ""}) EXPECT_EQ(atx_heading(bad), std::nullopt);
  // At least three of one character are needed, without a mixture. The level follows from the
  // character and not the length, so five dashes give 2.
  const std::vector<std::pair<std::string_view, std::optional<unsigned>>> adorn = {
      {"==", std::nullopt}, {"===", 1}, {"=-=", std::nullopt}, {"-----", 2}, {"~~~", 3},
      {"^^^", 4},           {"\"\"\"", 5}, {"'''", 6},           {"***", std::nullopt}};
  for (const auto& [line, want] : adorn) EXPECT_EQ(rst_adornment(line), want) << line;
}

TEST(PeltaMarkupScan, TitleMarkers) {
  // The explicit length is needed because the marker begins with a zero byte; built from the bare
  // literal, the string would end there and be empty.
  const std::string marker("\0title", 6);
  auto placeholder = [&] { return Inline(EndoInline{marker, {TextInline{"T"}}, {}, std::nullopt, true}); };
  Blocks blocks;
  blocks.emplace_back(ParagraphBlock{{placeholder()}});
  ParaBlock para;
  para.symbol = "#";
  para.grammata.emplace_back(ParagraphBlock{{placeholder()}});
  blocks.emplace_back(std::move(para));
  StichoiBlock verse;
  // One strophe with one line that holds one inline, which is why the check below indexes three
  // times.
  verse.strophes = {{{placeholder()}}};
  blocks.emplace_back(std::move(verse));
  DiaphaneBlock dia;
  dia.blocks.emplace_back(ParagraphBlock{{placeholder()}});
  blocks.emplace_back(std::move(dia));
  blocks.emplace_back(ParagraphBlock{{placeholder(), TextInline{"x"}}});
  unwrap_title_markers(blocks);
  // A marker is unwrapped when it is the sole inline of a paragraph, at the top level or in the
  // body of a ParaBlock. The marker goes and its content takes its place.
  EXPECT_EQ(testing::show(Blocks{blocks[0], blocks[1]}), "P{\"T\"} S#[P{\"T\"}]");
  // Verse and diaphane blocks are not entered, so their markers keep the symbol. The last
  // paragraph has text beside its marker and still holds two inlines.
  EXPECT_EQ(blocks[2].get<StichoiBlock>()->strophes[0][0][0].get<EndoInline>()->symbol, marker);
  EXPECT_EQ(blocks[3].get<DiaphaneBlock>()->blocks[0].get<ParagraphBlock>()->inlines[0].get<EndoInline>()->symbol, marker);
  EXPECT_EQ(blocks[4].get<ParagraphBlock>()->inlines.size(), 2u);
}

}  // namespace
}  // namespace vesko::pelta::endo
