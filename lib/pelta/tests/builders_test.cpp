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

TEST(PeltaBuilders, ImporterSpansFieldsAndTables) {
  EXPECT_EQ(endo::genos_from_name("persName"), Genoses{"persname"});
  EXPECT_EQ(endo::genos_from_name("ÄrgerXY"), Genoses{"Ärgerxy"});
  struct Case {
    std::string who;
    Inlines content;
    std::string said;
    std::string span;
  };
  const std::vector<Case> cases = {
      {"", {TextInline{"  hi  "}}, "E,{\"hi\"}.said", "E,{\"hi\"}.g"},
      {"p1", {TextInline{" hi"}}, "E,{M?:[p1] \"hi\"}.said", "E,{\"hi\"}.g"},
      {"p1", {TextInline{" \n "}}, "", "E,{}.g"},
      {"p1", {}, "", "E,{}.g"},
  };
  for (const Case& c : cases) {
    Inlines said;
    endo::push_said(said, c.who, c.content);
    EXPECT_EQ(show(said), c.said) << c.who;
    Inlines span;
    endo::push_span(span, "g", c.content);
    EXPECT_EQ(show(span), c.span) << c.who;
  }
  Blocks fields;
  endo::push_field(fields, "year", "");
  EXPECT_TRUE(fields.empty());
  endo::push_field(fields, "year", "12");
  EXPECT_EQ(show(fields), "S:L{\"year\"}[P{\"12\"}]");
  Blocks rows;
  rows.push_back(ParagraphBlock{{TextInline{"a | b"}}});
  EXPECT_EQ(show(endo::table_block({TextInline{"Cap"}}, std::move(rows))), "S+L{\"Cap\"}[P{\"a | b\"}]");
}

TEST(PeltaBuilders, ImporterTextRoutines) {
  const std::vector<std::pair<std::string, std::string>> collapse = {
      {"  a \t\n b  ", "a b"}, {" \t\n", ""}, {"a\u00A0\u2003b", "a b"}, {"\u3000x\u3000", "x"}, {"ab", "ab"},
      {"word\u00A0\u00E9t\u00E9 \x0B\x0C" "end", "word \u00E9t\u00E9 end"}, {"a\r\nb\u2003 c d", "a b c d"}};
  for (const auto& [in, want] : collapse) EXPECT_EQ(endo::collapse_space(in), want) << in;
  EXPECT_EQ(endo::escape_ampersands("a&b&&"), "a&amp;b&amp;&amp;");
  EXPECT_EQ(endo::escape_ampersands("plain"), "plain");
  EXPECT_EQ(endo::replace_with_hyphen("a--b---c", "--"), "a-b--c");
  EXPECT_EQ(endo::replace_with_hyphen("x::y", "::"), "x-y");
  EXPECT_EQ(endo::replace_with_hyphen("none", "::"), "none");
  struct ErrCase {
    Error e;
    std::string text;
  };
  const std::vector<ErrCase> errors = {
      {endo::tei_unterminated_tag(), "tei import: unterminated tag"},
      {endo::tei_unterminated("div"), "tei import: unterminated <div>"},
      {endo::osis_missing_book_id(), "osis import: book div without an osisID"},
      {endo::usfm_missing_book_code(), "usfm import: \\id without a book code"},
  };
  for (const ErrCase& c : errors) {
    EXPECT_EQ(c.e.kind, ErrorKind::MissingResource);
    EXPECT_EQ(c.e.text, c.text);
    EXPECT_FALSE(c.e.location);
  }
}

TEST(PeltaBuilders, HasMilestoneSearchesNestedContent) {
  auto milestone = [](std::string scheme) { return Inline(MilestoneInline{std::move(scheme), "1", {}, std::nullopt}); };
  // Inside a span inside the lemma of a para nested in another para.
  ParaBlock inner;
  inner.symbol = "#";
  inner.lemma.push_back(EndoInline{",", {TextInline{"x"}, milestone("verse")}, {}, std::nullopt, true});
  ParaBlock outer;
  outer.symbol = "#";
  outer.grammata.push_back(Block(std::move(inner)));
  Blocks blocks;
  blocks.push_back(Block(std::move(outer)));
  EXPECT_TRUE(endo::has_milestone(blocks, "verse"));
  EXPECT_FALSE(endo::has_milestone(blocks, "vers"));
  EXPECT_FALSE(endo::has_milestone(blocks, "chapter"));
  // Verbatim text is not searched, nor a milestone of another scheme.
  Blocks verbatim;
  verbatim.push_back(ParagraphBlock{{VerbatimInline{"@(\"verse:1\")", {}, std::nullopt}, milestone("page")}});
  EXPECT_FALSE(endo::has_milestone(verbatim, "verse"));
  EXPECT_TRUE(endo::has_milestone(verbatim, "page"));
  StichoiBlock st;
  st.strophes = {{{TextInline{"a"}}, {DiaphaneInline{{milestone("line")}, {}, std::nullopt}}}};
  EnglossisBlock region;
  region.dialektos = "x";
  region.blocks.push_back(Block(std::move(st)));
  Blocks regions;
  regions.push_back(Block(std::move(region)));
  EXPECT_TRUE(endo::has_milestone(regions, "line"));
}

}  // namespace
}  // namespace vesko::pelta
