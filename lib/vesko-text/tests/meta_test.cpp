/*
 * Checks the metadata of a document and the helpers that name, link and cite its blocks. Most
 * tests assemble a small model from events and then ask about blocks by number. Block 0 is the
 * root, and events that create a block are numbered from 1 in order, while events such as Id,
 * Attributes and Close only change or end one. Adding a block-making event therefore shifts the
 * numbers expected after it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesko-text/src/text_model.hpp"
#include "vesko-text/tests/tree_dump.hpp"

namespace vesko::text {
namespace {

TEST(TextMeta, FieldsTagsAndTitles) {
  TextMeta m;
  // Repeated values stay in order, duplicates included, so get answers a list of three here; a key
  // with one value answers plain text.
  m.add("k", "one");
  m.add("k", "two");
  m.add("k", "two");
  // White space is trimmed and its runs collapsed. The blank value and the empty key store
  // nothing, which is why only two fields are counted below.
  m.add("s", "  a  b ");
  m.add("s", "   ");
  m.add("", "x");
  EXPECT_EQ(test::lit(m.get("k")), test::lit(Value::of_list({Value::of_text("one"), Value::of_text("two"), Value::of_text("two")})));
  EXPECT_EQ(test::lit(m.get("s")), test::lit(Value::of_text("a b")));
  EXPECT_FALSE(m.get("K"));
  EXPECT_EQ(m.fields.size(), 2u);
  // Tags, unlike fields, are compared without regard to case, and the first spelling is the one
  // kept.
  m.add_distinct("poetry");
  m.add_distinct("Poetry");
  m.add_distinct("  ");
  m.add_distinct("prose  works");
  EXPECT_EQ(m.tags, (std::vector<std::string>{"poetry", "prose works"}));
}

TEST(TextMeta, KeywordsSplitAtSemicolonsAndCommas) {
  struct Case {
    std::vector<std::string> values;
    std::vector<std::string> tags;
  };
  // In the fourth case "x" is stored first, "X; y" adds only y, and " y ,z" adds only z, so
  // duplicates are dropped across calls as well as within one value.
  const Case cases[] = {
      {{"alpha; beta,Alpha"}, {"alpha", "beta"}},
      {{";;, ,"}, {}},
      {{"one  two;three"}, {"one two", "three"}},
      {{"x", "X; y", " y ,z"}, {"x", "y", "z"}},
      {{""}, {}},
  };
  for (const Case& c : cases) {
    TextMeta m;
    for (const std::string& v : c.values) m.add_keywords(v);
    // The message reads the first value, so each case needs at least one, even if it is an empty
    // string.
    EXPECT_EQ(m.tags, c.tags) << c.values.front();
    EXPECT_TRUE(m.fields.empty());
  }
}

TEST(TextMeta, LinkTitleIsTheMetaTitleElseTheFirstSectionOnly) {
  TextModel m = assemble_blocks({ev::Paragraph{"p"}, ev::Heading{1, "First"}, ev::Heading{1, "Second"}});
  EXPECT_EQ(m.link_title(), std::optional<std::string>("First"));
  TextMeta meta;
  meta.title = "Given";
  m.set_meta(meta);
  EXPECT_EQ(m.link_title(), std::optional<std::string>("Given"));
  // Once the first section has lost its title there is no link title at all; the search does not
  // move on to "Later".
  TextModel untitled = assemble_blocks({ev::Heading{1, ""}, ev::Heading{1, "Later"}});
  untitled.blocks[1].set_title(std::nullopt);
  EXPECT_FALSE(untitled.link_title());
}

TEST(TextMeta, Setters) {
  TextModel m;
  m.set_base_url("not a url");
  EXPECT_FALSE(m.base_url);
  // The URL is trimmed, its scheme and host are lowercased, and "a/.." cancels out, leaving
  // /b.html.
  m.set_base_url(" HTTPS://Example.ORG/a/../b.html ");
  EXPECT_EQ(m.base_url, std::optional<std::string>("https://example.org/b.html"));
  m.set_canonical_url("/relative");
  EXPECT_FALSE(m.canonical_url);
  m.set_canonical_url("file:///srv/x.txt");
  EXPECT_EQ(m.canonical_url, std::optional<std::string>("file:///srv/x.txt"));
  // An unknown table is reported as an error and leaves the setting empty, which the check after
  // the message confirms.
  auto bad = m.set_modernize("klingon");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("unknown spelling table 'klingon'"), std::string::npos);
  EXPECT_FALSE(m.modernize);
  ASSERT_TRUE(m.set_modernize("long-s"));
  EXPECT_EQ(m.modernize, std::optional<std::string>("long-s"));
  EXPECT_EQ(m.modernized("\xC5\xBF" "ome"), "some");
  EXPECT_EQ(m.lowered("\xC5\xBF" "OME"), "some");
  m.omit_notes();
  EXPECT_TRUE(m.notes_mode);
}

// One row of the Href test: the model's base URL and source, the block asked about, and the link
// expected, where an empty href means that no link can be made.
struct HrefCase {
  const char* what;
  std::optional<std::string> base_url;
  std::optional<std::string> source;
  std::uint64_t block;
  std::optional<std::string> href;
};

TEST(TextHelpers, Href) {
  // 1 section (onym intro), 2 paragraph "hello world", 3 an empty blockquote.
  std::string twenty;
  // The third word becomes "w3-x", which puts a hyphen among the opening words quoted by the link
  // further down.
  for (int i = 1; i <= 20; ++i) twenty += "w" + std::to_string(i) + (i == 3 ? "-x " : " ");
  TextModel m = assemble_blocks({ev::Heading{1, "Intro"}, ev::Id{"intro"}, ev::Paragraph{"hello world"},
                                 ev::Open{std::nullopt, ev::Blockquote{}}, ev::Close{}});
  const std::vector<HrefCase> cases = {
      {"no base, no source", std::nullopt, std::nullopt, 2, std::nullopt},
      {"a file that is not a page", std::nullopt, "/docs/report.pdf", 2, "/docs/report.pdf"},
      {"the root is the base", "https://x.org/p.html", std::nullopt, 0, "https://x.org/p.html"},
      {"own anchor", "https://x.org/p.html", std::nullopt, 1, "https://x.org/p.html#intro"},
      {"inherited anchor and words", "https://x.org/p.html", std::nullopt, 2,
       "https://x.org/p.html#intro:~:text=hello%20world"},
      {"a directory base", "https://x.org/dir/", std::nullopt, 2, "https://x.org/dir/#intro:~:text=hello%20world"},
      {"a query hides no extension", "https://x.org/a.txt?x=1.html", std::nullopt, 2, "https://x.org/a.txt?x=1.html"},
      {"an empty block: its inherited anchor, no words", "https://x.org/", std::nullopt, 3, "https://x.org/#intro"},
  };
  for (const HrefCase& c : cases) {
    // The fields are assigned directly so that an empty optional clears what the previous case
    // left behind.
    m.base_url = c.base_url;
    m.source = c.source;
    EXPECT_EQ(m.href(c.block), c.href) << c.what;
  }
  TextModel flat = from_plain(twenty);
  flat.set_source("notes");
  // Twenty words are shortened to the first six and the last six with a comma between them. A
  // hyphen has a meaning of its own in text fragments, so the one in w3-x is written %2D.
  EXPECT_EQ(flat.href(1),
            "notes#:~:text=w1%20w2%20w3%2Dx%20w4%20w5%20w6,w15%20w16%20w17%20w18%20w19%20w20");
  TextModel twelve = from_plain("a b c d e f g h i j k l");
  twelve.set_base_url("http://h/");
  // Twelve words are still quoted whole, since six from each end would already cover them all.
  EXPECT_EQ(twelve.href(1), "http://h/#:~:text=a%20b%20c%20d%20e%20f%20g%20h%20i%20j%20k%20l");
  EXPECT_FALSE(m.href(99));
}

TEST(TextHelpers, SectionPathAndAnchor) {
  TextModel m = assemble_blocks({ev::Heading{1, "Part I"}, ev::Heading{2, ""}, ev::Heading{3, "Chapter 2"},
                                 ev::Paragraph{"p"}, ev::Anchor{"here"}, ev::NoteCall{0, 0, std::nullopt, "n"}});
  // The level 2 heading has an empty title and is left out of the path, with no blank step between
  // the separators.
  EXPECT_EQ(section_path(m, 4), std::optional<std::string>("Part I / Chapter 2"));
  EXPECT_FALSE(section_path(m, 0));
  EXPECT_FALSE(m.anchor(4));
  // The flag in the pair tells whether the anchor was inherited: false for the block's own, true
  // for one taken from a block above, as in the last check.
  EXPECT_EQ(m.anchor(5), (std::optional<std::pair<std::string, bool>>({"here", false})));
  // A note call's label is no anchor, and it inherits none here.
  EXPECT_FALSE(m.anchor(6));
  m.blocks[1].more().onym = "top";
  EXPECT_EQ(m.anchor(6), (std::optional<std::pair<std::string, bool>>({"top", true})));
}

// 1 section "S"; 2 paragraph "aaa bbb ccc" with milestones 12 at 0 (3) and
// 13 at 8 (4), a span over "ccc" (5) and a note call at 9 (6); 7 paragraph
// "ddd" with milestone 14 (8) and a line milestone (9); 10 the note body with
// paragraph 11.
TextModel cited() {
  // The call and the note body share the label "n", which is what ties block 10 to the call at
  // offset 9.
  return assemble_blocks({ev::Heading{1, "S"}, ev::Paragraph{"aaa bbb ccc"}, ev::Milestone{0, "page", "12"},
                          ev::Milestone{8, "page", "13"}, ev::Span{8, 11, "em", {}, {}},
                          ev::NoteCall{0, 0, 9u, "n"}, ev::Paragraph{"ddd"}, ev::Milestone{0, "page", "14"},
                          ev::Milestone{2, "line", "7"}, ev::Open{std::nullopt, ev::Note{0, 0, "n"}},
                          ev::Paragraph{"note text"}, ev::Close{}});
}

TEST(TextHelpers, CiteWithMilestones) {
  TextModel m = cited();
  ASSERT_EQ(m.blocks[3].kind, BlockKind::Milestone);
  ASSERT_EQ(m.blocks[10].kind, BlockKind::Footnote);
  // Blocks 5 and 6 start at offsets 8 and 9, at or after milestone 13. The note body and its
  // paragraph also cite 13, the page of their call, although 14 comes just before them in reading
  // order. The root and the section take the first milestone, 12.
  const std::vector<std::pair<std::uint64_t, std::optional<std::string>>> cases = {
      {0, "12"}, {1, "12"}, {2, "12"}, {5, "13"}, {6, "13"}, {7, "14"}, {10, "13"}, {11, "13"},
  };
  for (const auto& [b, want] : cases) EXPECT_EQ(m.cite(b), want) << b;
  // A milestone counts from its own offset onwards: 7 is still on page 12, and 8 is already on
  // page 13.
  EXPECT_EQ(m.cite_at(2, 7), std::optional<std::string>("12"));
  EXPECT_EQ(m.cite_at(2, 8), std::optional<std::string>("13"));
  EXPECT_EQ(m.cite_at(11, 0), std::optional<std::string>("13"));
  // Another scheme: the next citation rebuilds its index.
  m.set_scheme("line");
  // The line milestone sits at offset 2, after the start of block 7, so the block falls back to
  // its section path while offset 5 finds the milestone.
  EXPECT_EQ(m.cite(7), std::optional<std::string>("S"));
  EXPECT_EQ(m.cite_at(7, 5), std::optional<std::string>("7"));
  EXPECT_EQ(m.cite(0), std::optional<std::string>("7"));
}

TEST(TextHelpers, CiteWithoutMilestonesIsTheSectionPath) {
  TextModel m = assemble_blocks({ev::Heading{1, "A"}, ev::Heading{2, "B"}, ev::Paragraph{"p"}});
  EXPECT_EQ(m.cite(3), std::optional<std::string>("A / B"));
  EXPECT_FALSE(m.cite(0));
  EXPECT_EQ(m.cite_at(3, 0), std::optional<std::string>("A / B"));
  EXPECT_FALSE(m.cite(42));
}

TEST(TextHelpers, ANoteCalledFromItselfIsNotCitedForever) {
  TextModel m = assemble_blocks({ev::Paragraph{"p"}, ev::Milestone{0, "page", "1"},
                                 ev::Open{std::nullopt, ev::Note{0, 0, "n"}}, ev::Paragraph{"q"},
                                 ev::NoteCall{0, 0, std::nullopt, "n"}, ev::Close{}});
  // The call in block 5 lies inside the body it calls, so going from body to call and back would
  // never end. This assertion makes sure the loop exists before the citation is asked for.
  ASSERT_EQ(m.call_body(5), std::optional<std::uint64_t>(3));
  EXPECT_FALSE(m.cite(4));
}

TEST(TextHelpers, BodyTextAndAbbreviations) {
  TextModel m = assemble_blocks({ev::Open{std::string("Title"), ev::Blockquote{}}, ev::Text{"Body text"},
                                 ev::Close{std::string("Source")}, ev::Open{std::nullopt, ev::UnorderedList{}},
                                 ev::Attributes{{{"kind", "abbreviations"}}}, ev::Open{std::string("Dr, Dr."), ev::Item{}},
                                 ev::Text{"doctor"}, ev::Close{}, ev::Close{}, ev::Open{std::nullopt, ev::UnorderedList{}},
                                 ev::Attributes{{{"kind", "abbreviations"}}}, ev::Open{std::string("Mr"), ev::Item{}},
                                 ev::Close{}, ev::Close{}});
  EXPECT_EQ(m.blocks[1].text(), "Title\nBody text\nSource");
  // The title now runs into the body after a colon, and body_text has to remove it in that form
  // too, along with the source line.
  m.blocks[1].set_text("Title: Body text\nSource");
  EXPECT_EQ(m.body_text(1), "Body text");
  // The item's title lists two forms separated by a comma, and either one finds it. The query is
  // trimmed, but its case must match.
  EXPECT_EQ(m.abbreviation(" Dr "), std::optional<std::uint64_t>(3));
  EXPECT_EQ(m.abbreviation("Dr."), std::optional<std::uint64_t>(3));
  EXPECT_FALSE(m.abbreviation("dr"));
  EXPECT_FALSE(m.abbreviation("Mr"));  // only the first list is searched
  EXPECT_FALSE(m.abbreviation("  "));
}

TEST(TextHelpers, CoveringSpansDescendOnlyIntoSpans) {
  TextModel m = assemble_blocks({ev::Paragraph{"abcdefgh"}, ev::Span{0, 2, "a", {}, {}}, ev::Span{0, 6, "b", {}, {}},
                                 ev::Span{3, 5, "c", {}, {}}, ev::Span{4, 5, "d", {}, {}}});
  // b holds c, c holds d; a is a sibling of b.
  EXPECT_EQ(m.covering_blocks(1, 4), (std::vector<std::uint64_t>{3, 4, 5}));
  EXPECT_EQ(m.covering_blocks(1, 1), (std::vector<std::uint64_t>{2, 3}));
  EXPECT_TRUE(m.covering_blocks(1, 7).empty());
  // A span whose parent span does not cover the position is still found.
  m.blocks[3].set_range(std::pair<std::uint32_t, std::uint32_t>{0, 1});
  // Span b now ends at 1 and drops out, yet c and d are still reached through it.
  EXPECT_EQ(m.covering_blocks(1, 4), (std::vector<std::uint64_t>{4, 5}));
  EXPECT_TRUE(m.covering_blocks(0, 4).empty());  // below a paragraph child: not looked at
}

TEST(TextHelpers, AttributesOfAnyNodeKeepTheFirstValue) {
  TextModel m = from_plain("x");
  const NodeId token = node_id::token(1, 0);
  m.add_attribute(token, "speaker", "A");
  m.add_attribute(token, "speaker", "B");
  m.add_attribute(1, "k", "v");
  m.add_attribute(1, "k", "w");
  // Attributes of a token are kept in the model's node_attributes, those of a block in the block
  // itself; in both places a second value for the same name is ignored.
  EXPECT_EQ(m.node_attributes.at(token), (Pairs{{"speaker", "A"}}));
  EXPECT_EQ(m.blocks[1].attributes(), (Pairs{{"k", "v"}}));
  EXPECT_TRUE(m.has_attribute(token, "speaker"));
  EXPECT_FALSE(m.has_attribute(node_id::token(1, 1), "speaker"));
  EXPECT_TRUE(m.has_attribute(1, "k"));
  EXPECT_FALSE(m.has_attribute(77, "k"));
}

}  // namespace
}  // namespace vesko::text
