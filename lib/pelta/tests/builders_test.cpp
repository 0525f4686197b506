#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelta/src/builders.hpp"
#include "pelta/tests/show.hpp"

namespace vesko::pelta {
namespace {

using testing::show;

TEST(PeltaBuilders, FieldBlocksAndMonosims) {
  EXPECT_EQ(show(endo::field_blocks({{"author", "Ann"}, {"empty", ""}, {"title", "T"}})),
            "S:L{\"author\"}[P{\"Ann\"}] S:L{\"title\"}[P{\"T\"}]");
  EXPECT_EQ(show(docx::field_blocks({{"a", std::nullopt}, {"b", ""}, {"c", "v"}})), "S:L{\"c\"}[P{\"v\"}]");
  EXPECT_EQ(show(endo::eidos_monosims("  #a b\u00A0#x  ")), "M?%[a] M?%[b] M?%[x]");
  EXPECT_TRUE(endo::eidos_monosims(" \t ").empty());
  EXPECT_EQ(endo::pointer_key("  ##a  b c "), "a-b-c");
  const std::vector<std::string> keys = {"k1", "k2"};
  EXPECT_EQ(show(docx::cite_monosims(keys)), "M>[[k1] M>[[k2]");
  EXPECT_EQ(show(docx::make_monosim("?:", "x")), "M?:[x]");
  EXPECT_EQ(endo::pointer_tokens("#a #b  #"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(endo::pointer_tokens("#ж ж"), (std::vector<std::string>{"ж"}));
  const std::set<std::string, std::less<>> none;
  const std::set<std::string, std::less<>> ids = {"b1"};
  EXPECT_EQ(show(endo::pointer_monosim("b1", false, none)), "M>[b1]");
  EXPECT_EQ(show(endo::pointer_monosim("b1", false, ids)), "M>[[b1]");
  EXPECT_EQ(show(endo::pointer_monosim("x", true, none)), "M>[[x]");
}

TEST(PeltaBuilders, DocxRoutines) {
  const std::vector<std::string> styles = {"Normal", "Quote", "Title"};
  EXPECT_EQ(docx::known_style(styles), "Quote");
  const std::vector<std::string> lower = {"quote"};
  EXPECT_EQ(docx::known_style(lower), std::nullopt);
  const std::vector<std::string> parts = {"word/document.xml", "customXml/item1.xml", "customXml/itemProps1.xml",
                                          "customXml/item2.xml.rels", "customXml/item3.xml"};
  EXPECT_EQ(docx::custom_xml_parts(parts), (std::vector<std::string>{"customXml/item1.xml", "customXml/item3.xml"}));
  const std::vector<std::vector<std::size_t>> spans = {{1, 2, 1}, {}};
  EXPECT_EQ(docx::cell_start_columns(spans), (std::vector<std::vector<std::size_t>>{{0, 1, 3}, {}}));
  EXPECT_EQ(endo::strip_quote_markers(std::vector<std::string>{"> a", ">b", "c", ">> d"}),
            (std::vector<std::string>{"a", "b", "c", "> d"}));
}

TEST(PeltaBuilders, DictionaryAndTableSteps) {
  std::vector<dsl::Sense> senses(2);
  senses[0].blocks.emplace_back(ParagraphBlock{{TextInline{"one"}}});
  senses[0].subsenses.resize(1);
  senses[0].subsenses[0].blocks.emplace_back(ParagraphBlock{{TextInline{"one.a"}}});
  senses[1].blocks.emplace_back(ParagraphBlock{{TextInline{"two"}}});
  Blocks out;
  dsl::sense_blocks(std::move(senses), out);
  EXPECT_EQ(show(out), "S:~(1)[P{\"one\"} S:~(1)[P{\"one.a\"}]] S:~(2)[P{\"two\"}]");
  Inlines nested = {TextInline{"a"}, EndoInline{"/", {TextInline{"b"}, EndoInline{"*", {TextInline{"c"}}, {}, {}, true}}, {"g"}, "o", true}};
  EXPECT_EQ(show(dsl::unwrap_endo(std::move(nested))), "\"a\" \"b\" E*{\"c\"}");
  std::vector<Inlines> lines = {{TextInline{" "}}, {}, {TextInline{"x"}}, {TextInline{""}, TextInline{"\u3000"}},
                                {MonoInline{"?", "p", {}, {}}}};
  kanonizo::drop_blank_lines(lines);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(show(lines[0]), "\"x\"");
  EXPECT_EQ(show(lines[1]), "M?[p]");
}

}  // namespace
}  // namespace vesko::pelta
