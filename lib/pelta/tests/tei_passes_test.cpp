/*
 * Runs single passes over hand-made input, without a whole import, and compares the printed result
 * with a written one. The passes on tokens take the output of tokenize_xml; those on blocks take
 * trees built here by hand. The milestone passes carry a state along, so each example starts with
 * a fresh one, while the tree example shares one across its paragraphs and verse.
 */
#include <gtest/gtest.h>

#include <string>
using namespace std::string_literals;
#include <vector>

#include "pelta/src/endo/tei_passes.hpp"
#include "pelta/tests/show.hpp"

namespace vesko::pelta::endo {
namespace {

using testing::show;

// Lists the milestones as unit=n, parted by spaces, and passes over other tokens. Both attributes
// are dereferenced unasked, so a milestone in the input must carry both.
std::string dump(const XmlTokens& t) {
  std::string out;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (!t[i].is_open("milestone")) continue;
    out += std::string(out.empty() ? "" : " ") + std::string(*attr(t.attrs(i), "unit")) + "=" +
           std::string(*attr(t.attrs(i), "n"));
  }
  return out;
}

TEST(PeltaTeiPasses, DivisionNames) {
  auto t = tokenize_xml("<div3 n='1'><div10/><divX></divX></div3><div>");
  ASSERT_TRUE(t);
  rename_numbered_divisions(*t);
  std::vector<std::string> names;
  for (const XmlToken& x : t->tokens()) names.emplace_back(x.name);
  EXPECT_EQ(names, (std::vector<std::string>{"div", "div10", "divX", "divX", "div", "div"}));
  // find_close returns the index just past the match: the renamed end tag is token 4, so the
  // answer is 5. It would miss if start and end tags were renamed differently.
  EXPECT_EQ(find_close(*t, 1, "div"), 5u);
}

TEST(PeltaTeiPasses, ReferenceMilestones) {
  struct Case {
    std::string_view xml;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"<div type='Book' n='2'><l n='5'/><l n='7'>x</l><l n=' 10 '/><l n='+5'/><l n='-5'/><l n='0'/></div>",
       "line=2.5 line=2.10 line=2.5 line=2.0"},
      {"<l n='1'/><l n='3'/><l/><l n='x'/>", "line=1"},
      {"<div subtype='BOOK' n='3'><div type='book'><l n='1'/></div><l n='5'/></div><l n='5'/>",
       "line=3.1 line=3.5 line=5"},
      {"<div type='chapter' n='4'><l n='1'/></div>", "line=1"},
      {"<div type='book' n='4294967296'><l n='1'/></div>", "line=1"},
  };
  for (const Case& c : cases) {
    auto t = tokenize_xml(c.xml);
    ASSERT_TRUE(t);
    XmlTokens out = insert_reference_milestones(std::move(*t), "line");
    EXPECT_EQ(dump(out), c.want) << c.xml;
  }
  // The milestone follows its line's start tag, and end tags still pair.
  auto t = tokenize_xml("<div><l n='1'>a</l></div>");
  ASSERT_TRUE(t);
  XmlTokens out = insert_reference_milestones(std::move(*t), "verse");
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(debug_form(out, 2), R"(Open { name: "milestone", attrs: [("unit", "verse"), ("n", "1")], self_closing: true })");
  EXPECT_EQ(find_close(out, 1, "div"), 6u);
}

Inline ms(std::string scheme, std::string value, Genoses g = {}) {
  return MilestoneInline{std::move(scheme), std::move(value), std::move(g), std::nullopt};
}

TEST(PeltaTeiPasses, Milestones) {
  MilestoneState state;
  Inlines bekker = {ms("bekker", "1094a"), ms("bekker", "5"), ms("bekker", "5")};
  // A bare 5 after 1094a is completed to 1094a5; the same place again becomes a blank.
  normalize_milestones(bekker, state);
  EXPECT_EQ(show(bekker), "MS[bekker:1094a] MS[bekker:1094a5] \" \"");

  MilestoneState s2;
  Inlines page = {ms("bekker", "7"), ms("stephanus", "327", {"page"}),
                  EndoInline{"*", {ms("section", "327b"), ms("section", "9")}, {}, std::nullopt, true},
                  ms("other", "327"), ms("other", "327")};
  // With no page seen, 7 stays. 327b, which begins with the page 327, takes the scheme stephanus,
  // and 9 does not. A repeat counts within one scheme.
  normalize_milestones(page, s2);
  EXPECT_EQ(show(page), "MS[bekker:7] MS[stephanus:327].page E*{MS[stephanus:327b] MS[section:9]} MS[other:327] \" \"");

  // One state over the whole tree, in reading order; a stichoi line counts.
  Blocks blocks;
  ParaBlock para;
  para.lemma = {ms("p", "1")};
  para.grammata.emplace_back(ParagraphBlock{{ms("p", "1")}});
  blocks.emplace_back(std::move(para));
  StichoiBlock verse;
  verse.strophes = {{{ms("p", "2")}, {ms("p", "2")}}};
  blocks.emplace_back(std::move(verse));
  MilestoneState s3;
  normalize_tei_milestones(blocks, s3);
  EXPECT_EQ(show(blocks[0].get<ParaBlock>()->grammata), "P{\" \"}");
  EXPECT_EQ(show(blocks[1].get<StichoiBlock>()->strophes[0][1]), "\" \"");
}

TEST(PeltaTeiPasses, HeadMarkersAndRefs) {
  const std::string marker(kHeadMarker);
  Blocks blocks;
  blocks.emplace_back(ParagraphBlock{{EndoInline{marker, {TextInline{"H"}}, {"x"}, "o", true}}});
  ParaBlock para;
  para.symbol = "#";
  para.lemma = {EndoInline{marker, {}, {}, std::nullopt, true}};
  para.grammata.emplace_back(ParagraphBlock{{EndoInline{marker, {}, {}, std::nullopt, true}}});
  blocks.emplace_back(std::move(para));
  resolve_head_markers(blocks);
  // The s suffix keeps the text after the NUL byte, where a plain literal would end. The marker in
  // the section's lemma stays; those in paragraphs become labels with the genos head, which
  // replaces x.
  EXPECT_EQ(show(blocks), "P{E,{\"H\"}(o).head} S#L{E\0head{}}[P{E,{}.head}]"s);

  std::unordered_map<std::string, std::string> names = {{"e12", "bank-1"}};
  Blocks refs;
  refs.emplace_back(ParagraphBlock{{MonoInline{">", "e12", {}, std::nullopt}, MonoInline{">", "e13", {}, std::nullopt},
                                    MonoInline{">[", "e12", {}, std::nullopt}}});
  ParaBlock outer;
  outer.symbol = ":";
  outer.grammata.emplace_back(ParagraphBlock{{EndoInline{"*", {MonoInline{">", "e12", {}, std::nullopt}}, {}, std::nullopt, true}}});
  refs.emplace_back(std::move(outer));
  StichoiBlock lined;
  lined.strophes = {{{MonoInline{">", "e12", {}, std::nullopt}}}};
  refs.emplace_back(std::move(lined));
  // Names without an entry in the map stay, as does the symbol >[; lines of verse are not entered.
  rewrite_entry_refs(refs, names);
  EXPECT_EQ(show(Blocks{refs[0], refs[1]}), "P{M>[bank-1] M>[e13] M>[[e12]} S:[P{E*{M>[bank-1]}}]");
  EXPECT_EQ(refs[2].get<StichoiBlock>()->strophes[0][0][0].get<MonoInline>()->param, "e12");
}

TEST(PeltaTeiPasses, UsageGenos) {
  // The match is exact, so Geo with a capital yields nothing.
  const std::vector<std::pair<std::string_view, std::optional<std::string_view>>> cases = {
      {"dom", "dom"},  {"domain", "dom"},   {"hint", "dom"},   {"reg", "reg"},         {"register", "reg"},
      {"style", "reg"}, {"plev", "reg"},    {"geo", "geo"},    {"geographic", "geo"},  {"time", "time"},
      {"temporal", "time"}, {"lang", "lang"}, {"language", "lang"}, {"Geo", std::nullopt}, {"gram", std::nullopt}};
  for (const auto& [in, want] : cases) EXPECT_EQ(usage_genos(in), want) << in;
}

}  // namespace
}  // namespace vesko::pelta::endo
