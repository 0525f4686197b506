#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelta/src/endo/shared.hpp"
#include "pelta/tests/show.hpp"

namespace vesko::pelta::endo {
namespace {

using testing::show;

Inline endo(std::string symbol) { return EndoInline{std::move(symbol), {}, {}, std::nullopt, true}; }

TEST(PeltaEndoShared, KeysAndTrims) {
  const std::vector<std::pair<std::string_view, std::string_view>> keys = {
      {"  #a  b ", "a-b"}, {"# a", "a"}, {"#", ""}, {"a#b", "a#b"}, {"##x\u00A0y", "x-y"}, {"", ""}};
  for (const auto& [in, want] : keys) EXPECT_EQ(normalize_key(in), want) << in;

  struct Trim {
    Inlines in;
    std::string want;
  };
  std::vector<Trim> trims;
  trims.push_back({{}, ""});
  trims.push_back({{TextInline{" "}, TextInline{""}, TextInline{"\u3000"}}, ""});
  trims.push_back({{TextInline{" a"}, endo("*"), TextInline{"b "}}, "\"a\" E*{} \"b\""});
  trims.push_back({{TextInline{" a "}}, "\"a\""});
  trims.push_back({{TextInline{" "}, endo("/"), TextInline{" \n"}}, "E/{}"});
  trims.push_back({{EndoInline{"*", {TextInline{" in "}}, {}, std::nullopt, true}}, "E*{\" in \"}"});
  for (Trim& t : trims) {
    trim_inlines(t.in);
    EXPECT_EQ(show(t.in), t.want);
  }
}

TEST(PeltaEndoShared, Builders) {
  EXPECT_EQ(show(mono("?:", " #bar  nardo")), "M?:[bar-nardo]");
  EXPECT_EQ(show(link("http://x")), "E><{\"http://x\"}");
  EXPECT_EQ(show(endo_char_sim('/', {TextInline{"a"}}, {"g"})), "E/{\"a\"}.g");
  EXPECT_EQ(show(Blocks{book_block("gen", {ParagraphBlock{{TextInline{"x"}}}})}), "S#L{\"gen\"}[P{\"x\"}]");

  struct Verse {
    Inlines in;
    std::string want;
  };
  std::vector<Verse> verses;
  verses.push_back({{}, "M|[1]"});
  verses.push_back({{TextInline{"a "}}, "\"a \" M|[1]"});
  verses.push_back({{endo("*")}, "E*{} \" \" M|[1]"});
  verses.push_back({{TextInline{""}}, "\"\" \" \" M|[1]"});
  for (Verse& v : verses) {
    push_verse(v.in, "1");
    EXPECT_EQ(show(v.in), v.want);
  }

  std::vector<Stichos> strophe;
  std::vector<Strophe> strophes;
  Blocks out;
  flush_poetry(strophe, strophes, out);
  EXPECT_TRUE(out.empty());
  strophe.push_back({TextInline{"line"}});
  flush_poetry(strophe, strophes, out);
  ASSERT_EQ(out.size(), 1u);
  const auto* s = out[0].get<StichoiBlock>();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->symbol, "~");
  ASSERT_EQ(s->strophes.size(), 1u);
  EXPECT_EQ(s->strophes[0].size(), 1u);
  EXPECT_TRUE(strophe.empty());
  EXPECT_TRUE(strophes.empty());
}

TEST(PeltaEndoShared, MarkersAndErrors) {
  const std::vector<std::pair<std::string, std::string>> markers = {
      {"s", "s1"}, {"mt", "mt1"}, {"ms", "ms1"}, {"is", "is1"},   {"io", "io1"}, {"pi", "pi1"},
      {"li", "li1"}, {"s4", "s3"}, {"imt", "imt1"}, {"ili", "ili1"}, {"s2", "s2"}, {"q1", "q1"}};
  for (const auto& [in, want] : markers) EXPECT_EQ(usfm_marker(in), want) << in;
  EXPECT_EQ(org_error("x").display(), "missing or unreadable resource: org import: x");
  EXPECT_EQ(usx_error("x").display(), "missing or unreadable resource: usx import: x");
  EXPECT_EQ(usfm_error("x").display(), "missing or unreadable resource: usfm import: x");
  EXPECT_EQ(docbook_error("x").display(), "missing or unreadable resource: docbook import: x");
}

}  // namespace
}  // namespace vesko::pelta::endo
