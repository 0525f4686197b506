#include "vesko-html/src/html_document.hpp"
#include "vesko-html/src/tree_builder.hpp"
#include "support/resident_peak.hpp"
#include "vesko-html/tests/document_records.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>

namespace vesko::html {
namespace {

// One line per record: path, attributes and the quoted text.
std::string records(std::string_view input) {
  auto doc = HtmlDocument::parse(input);
  if (!doc) return "ERR " + doc.error().display();
  return test::records_of(*doc);
}

// The records and ids of a text read whole, or handed over in parts of `size` bytes.
std::string read_records(std::string_view input, std::size_t size = 0) {
  std::expected<HtmlDocument, HtmlError> doc = std::unexpected(HtmlError{});
  if (size == 0) {
    doc = HtmlDocument::parse(input);
  } else {
    HtmlDocument::Feed feed(input.size());
    for (std::size_t at = 0; at < input.size(); at += size) {
      if (auto added = feed.add(input.substr(at, size)); !added) return "ERR " + added.error().display();
    }
    doc = std::move(feed).finish();
  }
  if (!doc) return "ERR " + doc.error().display();
  return test::records_of(*doc) + test::ids_of(*doc);
}

struct Case {
  const char* input;
  const char* expected;
};

TEST(HtmlDocument, RecordsInDocumentOrder) {
  const Case cases[] = {
      {"", "/ []\n/html []\n/html/head []\n/html/body []\n"},
      {"\xEF\xBB\xBF<!-- c --><!DOCTYPE html><p>x", "/ [x]\n/html [x]\n/html/head []\n/html/body [x]\n/html/body/p [x]\n"},
      // Malformed UTF-8 reads as U+FFFD, the byte order mark dropped as ever.
      {"\xEF\xBB\xBF<p>a\xFF\xE2\x82" "b",
       "/ [a\xEF\xBF\xBD\xEF\xBF\xBD" "b]\n/html [a\xEF\xBF\xBD\xEF\xBF\xBD" "b]\n/html/head []\n"
       "/html/body [a\xEF\xBF\xBD\xEF\xBF\xBD" "b]\n/html/body/p [a\xEF\xBF\xBD\xEF\xBF\xBD" "b]\n"},
      {"<p>a<b>b</b>c</p><p>d</p>",
       "/ [abcd]\n/html [abcd]\n/html/head []\n/html/body [abcd]\n/html/body/p[1] [abc]\n/html/body/p[1]/b [b]\n"
       "/html/body/p[2] [d]\n"},
      {"<p>a<!-- c -->b&amp;c</p>", "/ [ab&c]\n/html [ab&c]\n/html/head []\n/html/body [ab&c]\n/html/body/p [ab&c]\n"},
      {"<div ID=x Class=' b  a '>t</div>",
       "/ [t]\n/html [t]\n/html/head []\n/html/body [t]\n/html/body/div @id=x @class= b  a  [t]\n"},
      {"<body a=1><body a=2 b=3>", "/ []\n/html []\n/html/head []\n/html/body @a=1 @b=3 []\n"},
      {"<p>1<b>2<p>3</b>4",
       "/ [1234]\n/html [1234]\n/html/head []\n/html/body [1234]\n/html/body/p[1] [12]\n/html/body/p[1]/b [2]\n"
       "/html/body/p[2] [34]\n/html/body/p[2]/b [3]\n"},
      {"<template><i>t</i></template>",
       "/ [t]\n/html [t]\n/html/head [t]\n/html/head/template [t]\n/html/head/template/i [t]\n/html/body []\n"},
      {"<table>x<tr><td>y</td></tr></table>",
       "/ [xy]\n/html [xy]\n/html/head []\n/html/body [xy]\n/html/body/table [y]\n/html/body/table/tbody [y]\n"
       "/html/body/table/tbody/tr [y]\n/html/body/table/tbody/tr/td [y]\n"},
      {"<noscript><p>a</p></noscript><p>b",
       "/ [<p>a</p>b]\n/html [<p>a</p>b]\n/html/head [<p>a</p>]\n/html/head/noscript [<p>a</p>]\n/html/body [b]\n"
       "/html/body/p [b]\n"},
      {"<body><noscript><i>x</i>&amp;</NOSCRIPT >y",
       "/ [<i>x</i>&amp;y]\n/html [<i>x</i>&amp;y]\n/html/head []\n/html/body [<i>x</i>&amp;y]\n"
       "/html/body/noscript [<i>x</i>&amp;]\n"},
      {"<script>a<b</script><style>c</style>",
       "/ [a<bc]\n/html [a<bc]\n/html/head [a<bc]\n/html/head/script [a<b]\n/html/head/style [c]\n/html/body []\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(records(c.input), c.expected) << c.input;
}

// Rules of the standard that older tree builders (html5lib among them) do
// not follow, so the differential test cannot hold them.
TEST(HtmlDocument, RulesOlderTreeBuildersMiss) {
  const Case cases[] = {
      // A document type without quirks closes the paragraph a table opens in.
      {"<!DOCTYPE html><p><table>", "/ []\n/html []\n/html/head []\n/html/body []\n/html/body/p []\n/html/body/table []\n"},
      {"<p><table>", "/ []\n/html []\n/html/head []\n/html/body []\n/html/body/p []\n/html/body/p/table []\n"},
      // The end tags p and br leave foreign content.
      {"<svg><g></p>x",
       "/ [x]\n/html [x]\n/html/head []\n/html/body [x]\n/html/body/svg []\n/html/body/svg/g []\n/html/body/p []\n"},
      {"<math></br>", "/ []\n/html []\n/html/head []\n/html/body []\n/html/body/math []\n/html/body/br []\n"},
      {"<select><hr><option>a",
       "/ [a]\n/html [a]\n/html/head []\n/html/body [a]\n/html/body/select [a]\n/html/body/select/hr []\n"
       "/html/body/select/option [a]\n"},
      {"<isindex prompt=x>", "/ []\n/html []\n/html/head []\n/html/body []\n/html/body/isindex @prompt=x []\n"},
      // A frameset keeps the white space of its text, character by character.
      {"<frameset>a b</frameset>", "/ [ ]\n/html [ ]\n/html/head []\n/html/frameset [ ]\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(records(c.input), c.expected) << c.input;
}

TEST(HtmlDocument, ForeignContent) {
  auto doc = HtmlDocument::parse(
      "<svg xlink:href='a' xml:lang='en' viewbox='0 0 1 1'><foreignObject href='h' xlink:href='x'/></svg>"
      "<div xml:lang='de'></div>");
  ASSERT_TRUE(doc);
  // html head body svg foreignObject div
  ASSERT_EQ(doc->size(), 7u);
  EXPECT_EQ(doc->name(4), "svg");
  EXPECT_EQ(doc->attribute_names(4), (std::vector<std::string_view>{"href", "lang", "viewBox"}));
  EXPECT_EQ(doc->name(5), "foreignObject");
  EXPECT_EQ(doc->attribute_names(5), (std::vector<std::string_view>{"href", "href"}));
  EXPECT_EQ(doc->attribute(5, "href"), "h");
  EXPECT_EQ(doc->attribute_names(6), (std::vector<std::string_view>{"xml:lang"}));
}

TEST(HtmlDocument, IdIndexKeepsTheFirst) {
  auto doc = HtmlDocument::parse("<p id=x>1</p><p ID=x>2</p><p id=y>3</p>");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->find_id("x"), 4u);
  EXPECT_EQ(doc->find_id("y"), 6u);
  EXPECT_EQ(doc->find_id("z"), std::nullopt);
  auto none = HtmlDocument::parse("<p>no ids</p>");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->find_id(""), std::nullopt);
}

std::size_t arena_depth(const HtmlDocument& doc) {
  std::size_t most = 0;
  for (NodeIndex i = 1; i < doc.size(); ++i) {
    std::size_t depth = 0;
    for (NodeIndex n = i; n != 0; n = *doc.parent(n)) ++depth;
    most = std::max(most, depth);
  }
  return most;
}

std::string repeated(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(HtmlDocument, DeepNestingAttachesAtTheBound) {
  // Past the bound elements are kept but not opened: they and what follows
  // attach at the bound, and their end tags are not read.
  auto doc = HtmlDocument::parse(repeated("<div>", 10000) + "x");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->text(0), "x");
  EXPECT_EQ(doc->size(), 10004u);  // the root, html, head, body and every div
  EXPECT_EQ(arena_depth(*doc), kMaxNestingDepth + 1);

  auto closed = HtmlDocument::parse(repeated("<div>", 600) + "a" + repeated("</div>", 600) + "<p>b");
  ASSERT_TRUE(closed);
  EXPECT_EQ(arena_depth(*closed), kMaxNestingDepth + 1);
  const NodeIndex p = static_cast<NodeIndex>(closed->size() - 1);
  EXPECT_EQ(closed->node_path(p), "/html/body/p");
  EXPECT_EQ(closed->text(p), "b");

  // A stray </p> at the bound makes an empty p there and closes nothing
  // else: what follows stays at the bound, inside the open elements.
  auto stray = HtmlDocument::parse(repeated("<b><i>", 300) + "</p>x<p>y");
  ASSERT_TRUE(stray);
  EXPECT_EQ(arena_depth(*stray), kMaxNestingDepth + 1);
  EXPECT_EQ(stray->text(0), "xy");
  std::size_t paragraphs = 0;
  for (NodeIndex i = 1; i < stray->size(); ++i) paragraphs += stray->name(i) == "p";
  EXPECT_EQ(paragraphs, 2u);

  // A cell left unopened at the bound still sets the cell's mode: its row's
  // end closes the cell, which is not open, and must stop at the root
  // element rather than pop it and lose what follows.
  auto cell = HtmlDocument::parse(repeated("<div>", 507) + "<table><tr><td>4</td></tr>\ny<p>z");
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->text(0).find("4"), 0u);
  EXPECT_TRUE(cell->text(0).ends_with("yz")) << cell->text(0);
}

TEST(HtmlDocument, FormattingLeftOpenIsBounded) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "<p><b class=c" + std::to_string(i) + ">x";
  text += "</b><p>y";
  auto doc = HtmlDocument::parse(text);
  ASSERT_TRUE(doc);
  std::size_t bold = 0;
  for (NodeIndex i = 1; i < doc->size(); ++i) bold += doc->name(i) == "b";
  // Each paragraph opens the list again: at most the bound plus its own.
  EXPECT_GE(bold, 300u);
  EXPECT_LE(bold, 301u * (kMaxFormattingElements + 1));
  EXPECT_EQ(doc->text(0), std::string(300, 'x') + "y");
}

// Texts drawn from tags that misnest, tables, selects, foreign content and
// templates: every one reads into an arena in pre-order whose texts nest.
TEST(HtmlDocument, GeneratedTextsKeepTheArenaSound) {
  static constexpr std::string_view kPieces[] = {
      "<div>", "</div>", "<p>", "</p>", "<b>", "</b>", "<i>", "</i>", "<a href=#x>", "</a>", "<em>", "</em>",
      "<ul>", "<li>", "</ul>", "<h2>", "</h2>", "<br>", "</br>", "<dl>", "<dt>", "<dd>", "<button>", "</button>",
      "<pre>\n", "<table>", "</table>", "<tr>", "<td>", "</td>", "<th>", "<caption>", "<col>", "<tbody>",
      "<select>", "<option>", "<optgroup>", "</select>", "<hr>", "<form>", "</form>", "<input>", "<svg>", "<g>",
      "</svg>", "<math>", "<mi>", "<annotation-xml encoding=text/html>", "</math>", "<foreignObject>",
      "<template>", "</template>", "<frameset>", "<frame>", "<nobr>", "<font size=1>", "<applet>", "</applet>",
      "<textarea>", "</textarea>", "<title>", "</title>", "<script>", "</script>", "<plaintext>", "<noscript>",
      "<body x=1>", "<html y=2>", "<head>", "</body>", "</html>", "<image>", "<ruby>", "<rt>", "<rtc>",
      "<![CDATA[c]]>", "<!-- c -->", "<!DOCTYPE html>", "&amp;", "&notin", "&#0;", "text ", " ", "\r\n",
      std::string_view("\0", 1), "caf\xC3\xA9", "\xFF"};
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int pieces = static_cast<int>(rng() % 80);
    for (int i = 0; i < pieces; ++i) text += kPieces[rng() % std::size(kPieces)];
    auto doc = HtmlDocument::parse(text);
    ASSERT_TRUE(doc) << text;
    ASSERT_GE(doc->size(), 3u) << text;
    for (NodeIndex n = 1; n < doc->size(); ++n) {
      const HtmlNode& r = doc->record(n);
      const NodeIndex up = *doc->parent(n);
      const HtmlNode& p = doc->record(up);
      ASSERT_LT(up, n) << text;
      ASSERT_TRUE(r.text_begin <= r.text_end && p.text_begin <= r.text_begin && r.text_end <= p.text_end) << text;
    }
  }
}

// Per record below the body: name, text and the distance to its parent
// (0 for the body's children).
std::vector<std::string> shapes(const HtmlDocument& doc) {
  std::vector<std::string> out;
  for (NodeIndex n = 4; n < doc.size(); ++n) {
    const NodeIndex parent = *doc.parent(n);
    out.push_back(std::string(*doc.name(n)) + " " + std::to_string(parent == 3 ? 0 : n - parent) + " [" +
                  std::string(doc.text(n)) + "]");
  }
  return out;
}

// Repairs place records made late before those made early (clones of the
// misnested formatting, text fostered out of a table): a document of many
// thousands of them reads each repetition as the piece alone reads.
TEST(HtmlDocument, LargeRepairedDocumentsReadAsTheirPieces) {
  static constexpr std::string_view kPieces[] = {
      "<div><p>1<b>2<p>3</b>4<table>x<tr><td>y</td></tr></table></div>",
      "<div><b>1<i>2</b>3</i><table><tr>z<td>w</table>u</div>",
  };
  for (const std::string_view piece : kPieces) {
    auto one = HtmlDocument::parse(piece);
    ASSERT_TRUE(one);
    const auto expected = shapes(*one);
    constexpr int kTimes = 5000;
    auto many = HtmlDocument::parse(repeated(piece, kTimes));
    ASSERT_TRUE(many);
    const auto got = shapes(*many);
    ASSERT_EQ(got.size(), expected.size() * kTimes) << piece;
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i % expected.size()]) << piece << " " << i;
  }
}

// Elements past 65535 attributes, as read, cloned by a misnested end tag and
// merged into the body by a second body tag, keep every one.
TEST(HtmlDocument, ManyAttributesSurviveRepairs) {
  constexpr int kCount = 70000;
  std::string attrs;
  for (int i = 0; i < kCount; ++i) attrs += " a" + std::to_string(i) + "=" + std::to_string(i);
  struct Shape {
    std::string input;
    std::string path;
  };
  const Shape shapes[] = {
      {"<b" + attrs + ">x", "/html/body/b"},
      // The paragraph's copy of b is the clone.
      {"<b" + attrs + "><p>x</b>y", "/html/body/p/b"},
      {"<p>x<body" + attrs + ">", "/html/body"},
  };
  for (const Shape& shape : shapes) {
    auto doc = HtmlDocument::parse(shape.input);
    ASSERT_TRUE(doc);
    std::optional<NodeIndex> found;
    for (NodeIndex n = 1; n < doc->size(); ++n) {
      if (doc->node_path(n) == shape.path) found = n;
    }
    ASSERT_TRUE(found) << shape.path;
    EXPECT_EQ(doc->attribute_count(*found), static_cast<std::size_t>(kCount)) << shape.path;
    EXPECT_EQ(doc->attribute(*found, "a0"), "0") << shape.path;
    EXPECT_EQ(doc->attribute(*found, "a69999"), "69999") << shape.path;
  }
}

// Each record's attributes in order, as `each_attribute` gives them.
std::string attribute_lines(std::string_view input) {
  auto doc = HtmlDocument::parse(input);
  if (!doc) return "ERR " + doc.error().display();
  std::string out;
  for (NodeIndex i = 1; i < doc->size(); ++i) {
    if (doc->attribute_count(i) == 0) continue;
    out += *doc->name(i);
    doc->each_attribute(i, [&](std::string_view n, std::string_view v) {
      out += " " + std::string(n) + "=" + std::string(v);
    });
    out += "\n";
  }
  return out;
}

// Values that recur are kept once, which no answer may show: each case is
// read as the tokenizer gave it, values recurring, empty, long, non-ASCII,
// after entities, of repeated names, and runs of recurring values long
// enough to span the words of bits that mark them.
TEST(HtmlDocument, AttributeValuesReadAsWritten) {
  const std::string long_value(200, 'q');
  const std::string at_bound(64, 'r'), past_bound(65, 'r');
  std::string many_in, many_out;
  for (int e = 0; e < 3; ++e) {
    many_in += "<i u=first" + std::to_string(e);
    many_out += "i u=first" + std::to_string(e);
    for (int i = 0; i < 150; ++i) {
      many_in += " a" + std::to_string(i) + "=" + (i % 70 == 69 ? "odd" + std::to_string(i) : "v");
      many_out += " a" + std::to_string(i) + "=" + (i % 70 == 69 ? "odd" + std::to_string(i) : "v");
    }
    many_in += " z=last></i>";
    many_out += " z=last\n";
  }
  struct AttrCase {
    std::string input;
    std::string expected;
  };
  const AttrCase cases[] = {
      {"<p class=a>1</p><p class=a id=x>2</p><p class=b>3</p><p class=a id=x>4</p>",
       "p class=a\np class=a id=x\np class=b\np class=a id=x\n"},
      // Empty values between recurring and laid ones.
      {"<input disabled value=x><input disabled=\"\" value=x><input value='' disabled=y>",
       "input disabled= value=x\ninput disabled= value=x\ninput value= disabled=y\n"},
      {"<a t=" + long_value + "></a><a t=" + long_value + " s=" + at_bound + "></a><a s=" + at_bound + " w=" +
           past_bound + "></a><a w=" + past_bound + "></a>",
       "a t=" + long_value + "\na t=" + long_value + " s=" + at_bound + "\na s=" + at_bound + " w=" + past_bound +
           "\na w=" + past_bound + "\n"},
      {"<b title='h\xC3\xA9llo \xE2\x9C\x93'></b><b title='h\xC3\xA9llo \xE2\x9C\x93' lang=\xCE\xB1></b>",
       "b title=h\xC3\xA9llo \xE2\x9C\x93\nb title=h\xC3\xA9llo \xE2\x9C\x93 lang=\xCE\xB1\n"},
      // The first of a repeated name is kept; its value recurs elsewhere.
      {"<a x=1 x=2 y=1></a><a y=2 x=2 y=1></a>", "a x=1 y=1\na y=2 x=2\n"},
      {"<q t='a&amp;b' u=&lt;></q><q t='a&b' u='&#60;'></q><q t=a&ampb></q>",
       "q t=a&b u=<\nq t=a&b u=<\nq t=a&ampb\n"},
      // Values alternating as a second body tag adds the missing ones.
      {"<body a=1 b=2><p a=2 b=1>x</p><body c=1 a=3 d=2>", "body a=1 b=2 c=1 d=2\np a=2 b=1\n"},
      {many_in, many_out},
  };
  for (const AttrCase& c : cases) EXPECT_EQ(attribute_lines(c.input), c.expected) << c.input.substr(0, 120);
}

// A class and a label on every element are kept once, not once an element.
TEST(HtmlDocument, RecurringValuesAreKeptOnce) {
  std::string input;
  for (int i = 0; i < 5000; ++i) {
    input += "<a class=footnote-backref aria-label='Back to content' href=#r" + std::to_string(i) + " data-x>" +
             std::to_string(i) + "</a>";
  }
  ElementArena d;
  ASSERT_TRUE(build_tree(input, d));
  std::size_t unique = 0;
  for (int i = 0; i < 5000; ++i) unique += 2 + std::to_string(i).size();
  EXPECT_LT(d.attr_text.size() + d.shared_text.size(), unique + 5000 / 60 * 40);
  auto doc = HtmlDocument::parse(input);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->attribute(doc->size() - 1, "aria-label"), "Back to content");
  EXPECT_EQ(doc->attribute(doc->size() - 1, "href"), "#r4999");
  EXPECT_EQ(doc->attribute(doc->size() - 1, "data-x"), "");
}

// Every record of an arena: name, attributes, text, parent and children.
std::vector<std::string> arena_lines(const ElementArena& d) {
  std::vector<std::string> out;
  for (ElementIndex i = 0; i < d.nodes.size(); ++i) {
    std::string line = std::string(d.name(i).value_or("-")) + " ^" +
                       (i == 0 ? std::string("-") : std::to_string(*d.parent(i))) + " [" + std::string(d.element_text(i)) +
                       "]";
    d.each_attribute(i, [&](std::string_view n, std::string_view v) { line += " @" + std::string(n) + "=" + std::string(v); });
    for (const ElementIndex c : d.children(i)) line += " " + std::to_string(c);
    out.push_back(std::move(line));
  }
  return out;
}

// The arena laid out as the nodes arrive equals the one laid out from the
// whole tree: documents that need no repair, documents of any pieces, and
// long documents whose one repair comes after the builder has given back
// the records of thousands of closed elements (some still active
// formatting, reopened paragraph after paragraph).
TEST(HtmlDocument, LaidOutInOrderAsFromTheTree) {
  static constexpr std::string_view kPieces[] = {
      "<div>", "</div>", "<p>", "</p>", "<b>", "</b>", "<i>", "</i>", "<a href=#x>", "</a>", "<ul>", "<li>",
      "</ul>", "<table>", "<tr>", "<td>", "</td>", "<th>", "</tr>", "</table>", "<caption>", "<select>",
      "<option>", "</select>", "<br>", "</br>", "<hr>", "<span class=s id=x>", "</span>", "<svg><g>", "</svg>",
      "<math><mi>", "</math>", "<pre>\n", "<script>a<b</script>", "<form>", "</form>", "<template>",
      "</template>", "<body x=1>", "<html y=2>", "<head>", "</head>", "<meta>", "<frameset>", "<title>t</title>",
      "&amp;", "text ", " ", "\n", std::string_view("\0", 1), "<!-- c -->", "1"};
  // Long runs that keep every node at the end of the document.
  static constexpr std::string_view kInOrder[] = {
      "<p>a <b>b</b> c</p>\n", "<table><tr><td>1<td>2<td>3</table>", "<table><tr><td>4</td></tr>\n</table>",
      "<ul><li>x<li>y</ul>", "<div><span a=1 b=2>s</span> t</div>", "<p><b>x</p><p>y<i>z</p>",
      "<select><option>o<option>p</select>"};
  // Each needs a repair: misnested formatting, fostered text, a head
  // element after the head, a nested link, an early closed form, a frameset.
  static constexpr std::string_view kRepairs[] = {
      "<b><p>x</b>y", "<table>z<tr><td>w</table>", "</head><meta>", "<a>1<a>2", "<form><div></form>x",
      "<frameset>", "<i><div><table><td>t</i>"};
  std::mt19937 rng(11);
  const auto both = [](const std::string& text) {
    ElementArena in_order;
    ElementArena from_tree;
    TreeLimits tree;
    tree.in_order = false;
    ASSERT_TRUE(build_tree(text, in_order));
    ASSERT_TRUE(build_tree(text, from_tree, tree));
    const auto got = arena_lines(in_order);
    const auto expected = arena_lines(from_tree);
    ASSERT_EQ(got.size(), expected.size()) << text.substr(0, 300);
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << i << " in " << text.substr(0, 300);
  };
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int pieces = static_cast<int>(rng() % 60);
    for (int i = 0; i < pieces; ++i) text += kPieces[rng() % std::size(kPieces)];
    both(text);
  }
  for (int round = 0; round < 40; ++round) {
    std::string text;
    const int pieces = static_cast<int>(500 + rng() % 3000);
    for (int i = 0; i < pieces; ++i) text += kInOrder[rng() % std::size(kInOrder)];
    if (round % 4 != 0) text.insert(text.find('<', rng() % text.size()), kRepairs[rng() % std::size(kRepairs)]);
    both(text);
  }
  // What the rules reach after thousands of records (made after thousands
  // of others): formatting closed, then reopened by text after a long run
  // of elements that do not reopen it; an element still open whose end tag
  // misnests; an open form closed out of turn.
  const std::string rows = "<table>" + repeated("<tr><td>1<td>2</tr>", 3000) + "</table>";
  both(rows + "<p><b class=k>x</p>" + repeated("<div></div>", 5000) + "y<i>z");
  both(rows + "<b><div>" + repeated("<p>1</p>", 5000) + "</b>w");
  both(rows + "<form id=f><div>" + repeated("<p>1</p>", 5000) + "</form>x");
  both(rows + repeated("<p>1", 5000) + "<table>x");
  // One repair after a long run of clean markup, whose text (decoded or
  // not) spans many pages: what was laid out before it stays laid out.
  const std::string clean = repeated("<h2>t &amp; u</h2><p>a <b>b</b> <a href=#x>c</a> d.</p>\n", 20000);
  both(clean + "<b><p>x</b>y</p>");
  both(clean + "<table><tr><td>c</td></tr>z<tr><td>d</td></tr></table>" + clean);
  both("<div>" + clean + "<b><div>" + clean + "</b>w" + clean);
  both("<p><b>x</p>" + clean + "y<i>" + clean + "</i>");
}

// Tables of one-digit cells, their end tags left implied or written: the
// build holds a compact record a cell, not a tree of the cells and their
// texts beside the arena it becomes (which took 11 and 5.5 times the text).
TEST(HtmlDocument, OneDigitCellsTakeACompactRecordEach) {
  struct Shape {
    std::string_view cell;
    std::size_t bound;  // times the text
  };
  for (const Shape shape : {Shape{"<td>7", 7}, Shape{"<td>7</td>", 4}}) {
    std::string text = "<table>";
    std::size_t rows = 0;
    for (; text.size() < (std::size_t{8} << 20); ++rows) text += "<tr>" + repeated(shape.cell, 50) + "\n";
    std::optional<HtmlDocument> doc;
    const auto peak = test::resident_peak_of([&] {
      auto parsed = HtmlDocument::parse(text);
      if (parsed) doc.emplace(std::move(*parsed));
    });
    ASSERT_TRUE(doc);
    // The root, html, head, body, table, tbody, and a row of cells each.
    EXPECT_EQ(doc->size(), 6 + rows * 51) << shape.cell;
    if (!peak) GTEST_SKIP() << "no resident figure here";
    EXPECT_LT(*peak, shape.bound * text.size()) << shape.cell << ": " << *peak << " bytes for " << text.size();
  }
}

// A text handed over in parts, cut at every byte or a few sizes, reads as
// the whole text: repairs early and late, references, line ends, ids, a
// text long enough that its read pages go back as the reading passes them.
// A part that ends inside raw text, or is not UTF-8, fails the feed rather
// than reading otherwise.
TEST(HtmlDocument, TextInPartsReadsAsTheWhole) {
  std::string long_text;
  for (int i = 0; long_text.size() < (std::size_t{300} << 10); ++i) {
    long_text += "<p id=\"p" + std::to_string(i % 700) + "\" class=\"c\">w &amp; <em>x</em> " + std::to_string(i) + "</p>\n";
  }
  const std::string texts[] = {
      "<p>a<b>b</b>c</p><p>d &amp; e &lt; f</p>\r\n<pre>\nx\r\ny</pre><br/>",
      "<table>x<tr><td>y</td></tr></table><p>after",
      "<p>1<b>2<p>3</b>4",
      "<ul><li id=a class=\"x y\">one<li data-x>two</ul><!-- c --><section class=\"footnotes\" data-footnotes>\n"
      "<ol>\n<li id=\"fn-1\">\n<p>n <a href=\"#fnref-1\" aria-label=\"Back to reference 1\">\xE2\x86\xA9</a></p>\n</li>\n"
      "</ol>\n</section>\n",
      long_text,
      long_text + "<table>late<tr><td>y</td></tr></table>" + long_text,
  };
  for (const std::string& text : texts) {
    const std::string whole = read_records(text);
    ASSERT_EQ(whole.find("ERR"), std::string::npos);
    for (const std::size_t size : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, text.size()}) {
      if (text.size() > 4096 && size == 1) continue;  // the short texts show a byte at a time
      EXPECT_EQ(read_records(text, size), whole) << size << ": " << text.substr(0, 40);
    }
  }
  for (const std::string text : {"<title>a<b</title>", "<p>a</p><p>\xFF</p>", "\xEF\xBB\xBF<p>a</p>"}) {
    EXPECT_TRUE(read_records(text, 1).starts_with("ERR")) << text;
  }
}

TEST(HtmlDocument, InputOf4GiBIsRefused) {
  const char byte = '<';
  auto doc = HtmlDocument::parse(std::string_view(&byte, std::size_t{1} << 32));
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().display(), "input too large: 4294967296 bytes (HTML texts must be smaller than 4 GiB)");
}

}  // namespace
}  // namespace vesko::html
