/*
 * Checks what the HTML adapter answers about parsed pages, and what the Markdown renderer and
 * charset sniffer return, against literal strings or a second run with the limits lifted. Most
 * adapter tests load a short text, locate an element with `find` and compare an answer flattened
 * by `show`. Node numbers run in document order without gaps, so tests also reach neighbours by
 * adding to a found number or by writing it out; adding an element to a sample text shifts those
 * that follow. The Markdown tests take an uncapped, uncut rendering as the reference for capped or
 * cut ones. No state passes from one test to another.
 */
#include "vesko-html/src/html_adapter.hpp"
#include "vesko-html/tests/document_records.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace vesko::html {
namespace {

// Flattens an answer into a tagged string, so that one comparison checks both kind and content. An
// absent value gives "none", while an empty text gives "text " with its trailing blank, which
// keeps the two apart.
std::string show(const std::optional<Value>& v) {
  if (!v) return "none";
  if (v->is_int()) return "int " + std::to_string(v->int_value());
  if (v->is_text()) return "text " + std::string(v->text());
  if (v->is_list()) {
    std::string out = "list";
    // Items are read as texts, so this suits only lists of texts. An empty list leaves the bare
    // word "list".
    for (const Value& item : v->list()) out += " " + std::string(item.text());
    return out;
  }
  // No expected string in these tests is "other", so a value of an unforeseen kind fails its
  // comparison.
  return "other";
}

// Closes each trait with a semicolon, so order and number count too: a heading must give
// "block;heading;" and an element without traits the empty string.
std::string show(const std::vector<AdapterText>& traits) {
  std::string out;
  for (const auto& t : traits) out += std::string(t.view()) + ";";
  return out;
}

// A fragment that is present but empty would still print " # ". The expected "doc.html" for
// "doc.html#" therefore proves that an empty fragment is reported as absent.
std::string show(const std::optional<ExternalTarget>& t) {
  if (!t) return "none";
  return t->location + (t->fragment ? " # " + *t->fragment : "");
}

// Takes the result without looking for an error, so it suits only texts that are sure to parse.
// Tests that must see a failed parse hold the result themselves and assert on it.
HtmlAdapter load(std::string_view text) { return std::move(*HtmlAdapter::parse(text)); }

// The record of the first element with that tag, in document order.
NodeId find(const HtmlAdapter& doc, std::string_view tag) {
  // Starts past 0, the document itself, which has no tag. The walk ends at the first number not in
  // use, so it relies on the numbering having no gaps.
  for (NodeId i = 1; doc.contains_node(i); ++i) {
    if (doc.name(i).is(tag)) return i;
  }
  // Records the failure but lets the test run on with node 0, so a missing tag can bring further
  // mismatches after the first message.
  ADD_FAILURE() << "no " << tag;
  return 0;
}

// Even an empty text yields four nodes: the document 0, html 1, head 2 and body 3. Other tests
// count on these numbers, as when 3 stands for the body.
TEST(HtmlAdapter, EmptyText) {
  const HtmlAdapter doc = load("");
  EXPECT_EQ(doc.children(0), std::vector<NodeId>{1});
  EXPECT_EQ(doc.children(1), (std::vector<NodeId>{2, 3}));
  const char* paths[] = {"/", "/html", "/html/head", "/html/body"};
  for (NodeId i = 0; i < 4; ++i) {
    EXPECT_EQ(doc.node_path(i), paths[i]);
    EXPECT_EQ(show(doc.default_value(i)), "text ");
  }
  EXPECT_FALSE(doc.contains_node(4));
  // The document node answers attribute questions as an element with no attributes would, but it
  // has no tag to give.
  EXPECT_EQ(show(doc.metadata(0, "n-attrs")), "int 0");
  EXPECT_EQ(show(doc.metadata(0, "attrs")), "list");
  EXPECT_EQ(show(doc.metadata(0, "tag")), "none");
  EXPECT_TRUE(doc.traits(0).empty());
}

TEST(HtmlAdapter, Traits) {
  const HtmlAdapter doc = load(
      "<span>s</span><div></div><table></table><h6>h</h6><a href=''>e</a><b><a id=n>n</a></b><link href=x>"
      "<area href=y>");
  struct Row {
    NodeId node;
    const char* expected;
  };
  // The first anchor has an empty href and still counts as a link. The second, reached as the node
  // after b, has only an id and is merely inline; link and area are not links here even with an
  // href.
  const NodeId anchors = find(doc, "a");
  const Row rows[] = {
      {find(doc, "span"), "inline;"},        {find(doc, "div"), "block;"},
      {find(doc, "table"), "block;tabula;"}, {find(doc, "h6"), "block;heading;"},
      {anchors, "inline;link;"},             {find(doc, "b") + 1, "inline;"},
      {find(doc, "link"), "inline;"},        {find(doc, "area"), "inline;"},
      {1, "block;"},
  };
  for (const Row& r : rows) EXPECT_EQ(show(doc.traits(r.node)), r.expected) << doc.node_path(r.node);
}

TEST(HtmlAdapter, TextPropertiesAndMetadata) {
  const HtmlAdapter doc = load("<p>a<b>b</b>c</p><div id=x class=' b  a '></div><p>z</p>");
  const NodeId p = find(doc, "p");
  const NodeId div = find(doc, "div");
  // An element's text joins that of its descendants in document order: p gives "a", "b" and "c" as
  // "abc", and the document adds the "z" of the last paragraph.
  EXPECT_EQ(show(doc.default_value(p)), "text abc");
  EXPECT_EQ(show(doc.default_value(p + 1)), "text b");
  EXPECT_EQ(show(doc.default_value(0)), "text abcz");
  // A path step carries an index only where siblings share the tag: there are two paragraphs,
  // hence p[1], but one div, hence no index.
  EXPECT_EQ(doc.node_path(p), "/html/body/p[1]");
  EXPECT_EQ(doc.node_path(div), "/html/body/div");
  // The attribute list comes sorted by name, so class precedes id, whereas `field_names` and
  // `properties` keep the written order. The class list also keeps its written order, b before a.
  EXPECT_EQ(show(doc.metadata(div, "attrs")), "list class id");
  EXPECT_EQ(show(doc.metadata(div, "classes")), "list b a");
  EXPECT_EQ(show(doc.metadata(div, "n-attrs")), "int 2");
  EXPECT_EQ(show(doc.metadata(div, "tag")), "text div");
  // No class attribute means no value at all; the blank class attribute at the end of the test
  // gives an empty list instead.
  EXPECT_EQ(show(doc.metadata(p, "classes")), "none");
  EXPECT_EQ(show(doc.metadata(div, "other")), "none");
  EXPECT_EQ(doc.field_names(div), (std::vector<std::string>{"id", "class"}));
  const std::vector<Property> props = doc.properties(div);
  ASSERT_EQ(props.size(), 2u);
  EXPECT_EQ(props[0].name, "id");
  EXPECT_EQ(show(props[0].value), "text x");
  EXPECT_EQ(props[1].name, "class");
  // The value keeps its blanks as written. The first of the two blanks after "text" belongs to
  // `show`, the second to the attribute.
  EXPECT_EQ(show(props[1].value), "text  b  a ");
  EXPECT_TRUE(doc.properties(p).empty());
  EXPECT_TRUE(doc.properties(0).empty());
  EXPECT_EQ(show(doc.property(div, "class")), "text  b  a ");
  // Lookup by name is exact, so "ID" finds nothing although the attribute id is there.
  EXPECT_EQ(show(doc.property(div, "ID")), "none");
  EXPECT_EQ(doc.children_named(3, "p").size(), 2u);
  const HtmlAdapter blank = load("<i class='  '>");
  EXPECT_EQ(show(blank.metadata(find(blank, "i"), "classes")), "list");
}

TEST(HtmlAdapter, ReferencesAndRelations) {
  const HtmlAdapter doc = load(
      "<a href='#s2' rel='Next prev'>1</a><a href='#s2'>2</a><a href=' #s2'>3</a><a>4</a>"
      "<iframe src=f></iframe><img src=i><p id=s2>t</p><p id=s2>u</p><a href=x rel=' nofollow '>5</a>"
      "<a href=x rel=''>6</a>");
  // In document order the anchors 1 to 4 are `a1` to `a1 + 3`, followed by iframe, img and the two
  // paragraphs. Anchors 5 and 6 are therefore `target + 2` and `target + 3`.
  const NodeId a1 = find(doc, "a");
  // Both paragraphs have the id s2, and a reference must lead to the first.
  const NodeId target = find(doc, "p");
  // A label matches any one word of rel without regard to case: "Next prev" answers to next and
  // NEXT but not to first. With no label, or with "*", the rel is not consulted.
  EXPECT_EQ(doc.resolve(a1, "href", "next"), target);
  EXPECT_EQ(doc.resolve(a1, "href", "NEXT"), target);
  EXPECT_EQ(doc.resolve(a1, "href", "first"), std::nullopt);
  EXPECT_EQ(doc.resolve(a1, "href", std::nullopt), target);
  EXPECT_EQ(doc.resolve(a1, "href", "*"), target);
  // An anchor without rel matches no named label, yet it still resolves when no label is asked
  // for.
  EXPECT_EQ(doc.resolve(a1 + 1, "href", "next"), std::nullopt);
  EXPECT_EQ(doc.resolve(a1 + 1, "href", std::nullopt), target);
  // The blank before "#s2" keeps the reference from resolving inside the document, and the next
  // check shows that it does not become an external target either.
  EXPECT_EQ(doc.resolve(a1 + 2, "href", std::nullopt), std::nullopt);
  EXPECT_EQ(show(doc.external_target(a1 + 2, "href", std::nullopt)), "none");
  EXPECT_EQ(doc.resolve_fragment(0, "s2"), target);
  // Ids, unlike labels, are compared with case.
  EXPECT_EQ(doc.resolve_fragment(5, "S2"), std::nullopt);
  EXPECT_EQ(doc.reference_property(a1).view(), "href");
  EXPECT_FALSE(doc.reference_property(a1 + 3));
  EXPECT_EQ(doc.reference_property(find(doc, "iframe")).view(), "src");
  EXPECT_FALSE(doc.reference_property(find(doc, "img")));
  EXPECT_EQ(doc.reference_label(a1, "href").view(), "Next prev");
  // The label comes back without its surrounding blanks, and an empty rel counts as no label.
  EXPECT_EQ(doc.reference_label(target + 2, "href").view(), "nofollow");
  EXPECT_FALSE(doc.reference_label(target + 3, "href"));
  EXPECT_FALSE(doc.reference_label(target + 2, "src"));
  EXPECT_EQ(doc.may_refer_to(1, 2), true);
}

TEST(HtmlAdapter, ExternalTargets) {
  struct Case {
    const char* href;
    const char* expected;
  };
  const Case cases[] = {
      {"doc.html#part", "doc.html # part"},
      {"doc.html#", "doc.html"},
      {"page", "page"},
      {" ../up/x?q=1 ", "../up/x?q=1"},
      {"mailto:a@b.c", "none"},
      {"ftp://host/x", "none"},
      {"javascript:void(0)", "none"},
      {"HTTP://EXAMPLE.COM/A#Frag", "http://example.com/A # Frag"},
      {"https://example.com:443/a/./b/../c?x y#f g", "https://example.com/a/c?x%20y # f%20g"},
      {"http://example.com:8080", "http://example.com:8080/"},
      {"http:\\\\example.com\\a", "http://example.com/a"},
      {"http://user:pa ss@h/", "http://user:pa%20ss@h/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://[::1]:80/", "http://[::1]/"},
      {"http://[2001:db8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
      {"http://b\xC3\xBC" "cher.de/", "http://xn--bcher-kva.de/"},
      {"http://exa mple.com/", "none"},
      {"http://example.com:99999/", "none"},
      {"http://[::1/", "none"},
      {"http://1.2.3.256/", "none"},
      {"http:///", "none"},
      {"#frag", "none"},
      {"  ", "none"},
  };
  for (const Case& c : cases) {
    // The joined string is gone once this statement ends, so the adapter must not depend on the
    // caller's text afterwards.
    const HtmlAdapter doc = load(std::string("<a href='") + c.href + "'>x</a>");
    EXPECT_EQ(show(doc.external_target(find(doc, "a"), "href", std::nullopt)), c.expected) << c.href;
  }
  const HtmlAdapter doc = load("<a href='http://a/' rel=next>x</a>");
  // The label filters external targets as it does references inside the document: a link marked
  // next gives nothing for prev.
  EXPECT_EQ(show(doc.external_target(find(doc, "a"), "href", "prev")), "none");
  EXPECT_EQ(show(doc.external_target(find(doc, "a"), "href", "next")), "http://a/");
}

TEST(HtmlAdapter, Markdown) {
  auto doc = HtmlAdapter::parse_markdown(
      "# T\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n~~gone~~ [x](#t)\n\n- [x] done\n\nnote[^1]\n\n[^1]: foot\n\n<b>raw</b>\n");
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->has_trait(find(*doc, "h1"), "heading"));
  EXPECT_TRUE(doc->has_trait(find(*doc, "table"), "tabula"));
  EXPECT_TRUE(doc->name(find(*doc, "del")));
  EXPECT_TRUE(doc->name(find(*doc, "input")));
  EXPECT_TRUE(doc->name(find(*doc, "section")));  // the footnotes
  EXPECT_EQ(show(doc->default_value(find(*doc, "del"))), "text gone");
  // Raw HTML in Markdown must not become elements. The loop is written out because `find` would
  // itself report the missing tag as a failure.
  for (NodeId i = 1; doc->contains_node(i); ++i) EXPECT_FALSE(doc->name(i).is("b"));
}

// Documents that nest no deeper than the cap render as they would without it
// (the deepest case here nests eight quotes and lists).
TEST(Markdown, OrdinaryDocumentsRenderAsWithoutACap) {
  const std::string cases[] = {
      "# Title\n\nSome *text* with `code` and a [link](http://a/b).\n",
      "> quote\n> > nested *quote*\n> > > third\n>\n> back\n\nafter\n",
      "- a\n  - b\n    - c\n      > q\n      > - d\n- e\n\n1. one\n2. two\n   1. inner\n",
      "* loose\n\n* list\n\n  para\n\n      code\n",
      "| a | b |\n|---|---|\n| 1 | 2 |\n\n- [ ] todo\n- [x] done\n\n~~x~~ note[^1]\n\n[^1]: > foot\n",
      "```\nfenced\n```\n\n> ```\n> in quote\n> ```\n\n<div>raw</div>\n",
      "> - > - > - > - x\n",
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(render_markdown(text), render_markdown(text, std::numeric_limits<std::size_t>::max())) << text;
    // A cap equal to the nesting must change nothing. "> - > - > - > - x" holds four quotes and
    // four lists, which makes eight; list items are not counted.
    EXPECT_EQ(render_markdown(text, 8), render_markdown(text, std::numeric_limits<std::size_t>::max())) << text;
  }
}

// (markdown, cap, rendering)
TEST(Markdown, DeeperBlocksAttachAtTheCapInOrder) {
  // With a cap of 2, the quotes of c and d vanish and their paragraphs join b in the second quote,
  // in order. The blank quote line ends that quote, so e opens a new one. In the tight list c
  // lands in b's item, which gives the whole inner list paragraph tags, d included, while a and e
  // in the outer list stay bare.
  struct Case {
    std::string markdown;
    std::size_t cap;
    std::string html;
  };
  const Case cases[] = {
      {">>>>> x\n", 2, "<blockquote>\n<blockquote>\n<p>x</p>\n</blockquote>\n</blockquote>\n"},
      {"> a\n> > b\n> > > c\n> > > > d\n>\n> > e\n\nf\n", 2,
       "<blockquote>\n<p>a</p>\n<blockquote>\n<p>b</p>\n<p>c</p>\n<p>d</p>\n</blockquote>\n<blockquote>\n<p>e</p>\n"
       "</blockquote>\n</blockquote>\n<p>f</p>\n"},
      {"- - - x\n", 1, "<ul>\n<li>x</li>\n</ul>\n"},
      // Paragraphs that meet in an item of a tight list keep apart.
      {"- a\n  - b\n    - c\n  - d\n- e\n", 2,
       "<ul>\n<li>a\n<ul>\n<li>\n<p>b</p>\n<p>c</p>\n</li>\n<li>\n<p>d</p>\n</li>\n</ul>\n</li>\n<li>e</li>\n</ul>\n"},
      {"> - > - x\n", 2, "<blockquote>\n<ul>\n<li>x</li>\n</ul>\n</blockquote>\n"},
      {"> > >\n", 1, "<blockquote>\n</blockquote>\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(render_markdown(c.markdown, c.cap), c.html) << c.markdown;
}

// Texts that cut into pieces at list, table, fence and note edges.
std::vector<std::string> piece_cases() {
  // Forty items, 830 bytes in all, form one list, so pieces of 40 bytes must cut it many times and
  // the parts must be joined again.
  std::string many;
  for (int i = 0; i < 40; ++i) many += "- item " + std::to_string(i) + "\n  - inner\n\n";
  // The header and its alignments stand only at the top, so rows that fall in a later piece still
  // depend on them.
  std::string rows = "| a | b |\n|:--|--:|\n";
  for (int i = 0; i < 40; ++i) rows += "| " + std::to_string(i) + " | *x* |\n";
  // Groups of paragraphs calling notes whose bodies call the next group's.
  std::string nested;
  // Note a of each group calls b of its own group and a of the next; in groups 0, 3, 6 and 9 b
  // calls back, which closes a loop. The last group calls a12, which is defined nowhere.
  for (int i = 0; i < 12; ++i) {
    const std::string g = std::to_string(i), n = std::to_string(i + 1);
    nested += "para[^a" + g + "] and[^b" + g + "].\n\n[^a" + g + "]: a calls [^b" + g + "][^a" + n + "]\n\n";
    nested += "[^b" + g + "]: b" + (i % 3 == 0 ? " calls [^a" + g + "]" : std::string()) + "\n\n";
  }
  const std::string cases[] = {
      "# T\n\npara one\nwith two lines\n\n## U\n\npara *two*\n\n---\n\nlast\n",
      many,
      many + "after\n",
      "3. three\n\n4. four\n   more\n\n5) paren\n\n6) six\n\n- dash\n\n+ plus\n\n* star\n",
      "- a\n- b\n\n- c\n- d\n\npara\n\n- e\n",
      rows,
      rows + "\nafter\n\n" + rows + "| not | a | row |\n\n| x |\n| - |\n",
      "| a |\n|---|\n| 1 |\n\n| b | c |\n|---|---|\n| 2 | 3 |\n",
      "> q\n> > deep\n\n> again\n\n    code\n\n```\nfence\n\n# not a heading\n```\n\n~~~\nx\n~~~\n",
      "\xEF\xBB\xBF# bom\n\n- [ ] task\n\n- [x] done\n\n~~gone~~ and [^dangling]\n",
      "1. a\n\n   - b\n\n     > c\n\n2. d\n\ne &amp; <i>\n",
      // Definitions serve the whole text: links defined before or after
      // their use, with titles (quoted, escaped, across lines), labels in
      // any case, the first definition of a label serving; footnotes called
      // again and again, from pieces apart, bodies of several blocks.
      "[Ref] and [other][Ref]\n\n[ref]: /u \"T \\\"q\\\" &amp; x\"\n\npara\n\n[REF]: /second\n\n"
      "late [far] and ![img][far]\n\n[far]: <a b> (one\ntwo)\n",
      "a[^x] b[^y] c[^X].\n\nmiddle\n\n[^x]: note *x* [r]\n\n[^y]: note y\n    - item\n\n"
      "more[^x] and [^none]\n\n[r]: http://e.org 'T'\n\nlast[^y][^x]\n\n[^y]: a second body\n",
      // A definition between two lists ends the first, called or not.
      "- item\n- two\n\n[^d]: b b b b b b b b b b b\n\n- item\n- two\n",
      "x[^d]\n\n- item\n- two\n\n[^d]: b b b b b b b b b b b\n\n- item\n- two\n",
      "- [^n] in a list\n- two\n\n| a | b |\n|---|---|\n| [^n] | [l] |\n| 2 | 3 |\n\n[^n]: body\n\n[l]: /l\n",
      // Bodies that call notes: every call counts where it is written, in
      // a body never called or a second definition too; bodies defined
      // before and after their calls, calling themselves and each other,
      // across lists, tables and blocks, labels in other cases, calls of
      // labels defined nowhere.
      "p[^a]\n\n[^a]: calls [^b]\n\n[^b]: b\n\nq[^b]\n",
      "P1[^a].\n\n[^a]: body a calls[^z]\n\nP2[^b].\n\n[^z]: z calls[^y]\n\n[^b]: b calls[^x] and[^a]\n\n"
      "[^y]: y\n\n[^x]: x\n",
      "[^a]: body a calls[^z]\n\n[^u]: never called, calls[^w] and[^z]\n\nP1[^b] then[^a].\n\n[^w]: w\n\n"
      "[^z]: z\n\n[^b]: b\n",
      "P1[^a].\n\n[^u]: u calls [^a]\n\nP2[^a].\n\n[^a]: body\n\n[^a]: again calls [^a] and [^b]\n\nP3[^a][^b]\n\n"
      "[^b]: b\n",
      "x[^c]\n\n[^c]: c[^e] and [^c]\n\n[^e]: e[^c]\n\ny[^e][^c]\n",
      "- item[^n]\n- two[^m]\n\n| a | b |\n|---|---|\n| [^m] | 1 |\n\n[^n]: n calls [^m] twice [^m]\n\n[^m]: m\n",
      "a[^p]\n\n[^p]: first\n\n    second calls [^q]\n\n[^q]: q *em*\n",
      "A[^Ab] b[^ab]\n\n[^aB]: calls [^C]\n\n[^c]: c\n",
      "x[^\xC3\xA9] y[^a-2] z[^a-2]\n\n[^\xC3\xA9]: e [^a-2]\n\n[^a-2]: calls [^\xC3\xA9] [^a&b]\n\n[^a&b]: amp\n",
      "a[^x]\n\n[^x]: calls [^nothing] and [^y]\n\n[^y]: y\n\nas noted[^y]: here\n",
      // A label written as a definition in code, before the definition.
      "| a | b |\n|---|---|\n| x | x |\n\n```\n[^n1]: not a definition\n```\n\n[^n1]: b b[^n2]\n\nc[^n1]\n\n[^n2]: n\n",
      nested,
      // A definition inside a quote: read whole.
      "> [q]: /in-quote\n\n[q] after\n\n[^z]\n\n> [^z]: inside\n",
      // A destination longer than a short size holds, shared with a piece apart.
      "[Long]\n\n[long]: /" + std::string(70000, 'd') + " \"t\"\n\npara\n\n[LONG] again[^n]\n\n[^n]: n\n",
  };
  return std::vector<std::string>(std::begin(cases), std::end(cases));
}

// A text read in pieces renders as it renders whole, lists and tables that go
// on across a cut joined again; the smallest pieces cut at every place.
TEST(Markdown, PiecesRenderAsTheWholeText) {
  for (const std::string& text : piece_cases()) {
    // The third argument is the piece size; its largest value keeps the text in one piece and so
    // gives the reference.
    const std::string whole = render_markdown(text, kMaxNestingDepth, std::numeric_limits<std::size_t>::max());
    EXPECT_EQ(render_markdown(text, kMaxNestingDepth, 1), whole) << text;
    EXPECT_EQ(render_markdown(text, kMaxNestingDepth, 40), whole) << text;
    // Cutting and capping are also tried together, against a reference with the same cap, since
    // the cap alone changes the rendering.
    EXPECT_EQ(render_markdown(text, 2, 1), render_markdown(text, 2, std::numeric_limits<std::size_t>::max())) << text;
  }
}

// The pieces' HTML read as it is rendered makes the document of the whole
// rendering: children, texts, attributes, ids, notes and their numbers and
// return links.
TEST(Markdown, PiecesReadAsTheWholeRendering) {
  for (const std::string& text : piece_cases()) {
    auto whole = HtmlDocument::parse(render_markdown(text, kMaxNestingDepth, std::numeric_limits<std::size_t>::max()));
    ASSERT_TRUE(whole);
    // The id index is compared beside the records, so a lookup that leads to the wrong element
    // shows even where the attributes agree.
    const std::string expected = test::records_of(*whole) + test::ids_of(*whole);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{40}}) {
      // Goes from Markdown to a document in one call, without the whole rendering that the
      // reference is parsed from.
      auto read = read_markdown(text, piece);
      ASSERT_TRUE(read) << text;
      EXPECT_EQ(test::records_of(*read) + test::ids_of(*read), expected) << piece << ": " << text;
    }
  }
}

// Counts the steps from each node up to the root, which itself has depth 0, and returns the
// largest count.
std::size_t deepest(const HtmlDocument& doc) {
  std::size_t best = 0;
  for (NodeIndex i = 0; i < doc.size(); ++i) {
    std::size_t d = 0;
    for (auto p = doc.parent(i); p; p = doc.parent(*p)) ++d;
    best = std::max(best, d);
  }
  return best;
}

TEST(Markdown, DeepNestingReadsWithinTheCap) {
  // Forty times the cap puts the text far past it; the mixed text opens a quote and a list per
  // round, so it nests twice as deep again.
  const std::size_t n = 40 * kMaxNestingDepth;
  std::string quotes(n, '>');
  std::string lists;
  std::string mixed;
  for (std::size_t i = 0; i < n; ++i) lists += "- ";
  for (std::size_t i = 0; i < n; ++i) mixed += "> 1. ";
  for (const std::string& text : {quotes, lists, mixed}) {
    auto doc = HtmlAdapter::parse_markdown(text + "x\n");
    ASSERT_TRUE(doc);
    const std::size_t depth = deepest(doc->document());
    // Lists hold list items: twice the cap, and the root, html and body.
    EXPECT_GE(depth, kMaxNestingDepth) << text.substr(0, 10);
    EXPECT_LE(depth, 2 * kMaxNestingDepth + 3) << text.substr(0, 10);
    std::string text_seen(doc->document().text(0));
    // The rendering puts line ends between block tags. Once they are removed, exactly one x must
    // remain, which shows that the innermost text is neither lost nor repeated.
    std::erase(text_seen, '\n');
    EXPECT_EQ(text_seen, "x") << text.substr(0, 10);
  }
}

TEST(HtmlCharset, Sniffing) {
  struct Case {
    std::string bytes;
    const char* expected;
  };
  // Only the first 1024 bytes are searched. After 1020 blanks just "<met" falls inside, so nothing
  // is found. After 1000 blanks the value starts at byte 1015 and nine bytes remain, which gives
  // "windows-1".
  const std::string filler(1020, ' ');
  // An XML declaration at the very first byte wins over a meta tag and keeps its case, while meta
  // values come back in lower case. If its encoding is empty the search goes on to meta. A meta
  // content counts only with http-equiv content-type. Names are matched loosely: "<metadata"
  // passes for meta, and an unquoted value takes in a slash, as in "x/". Of two charset attributes
  // the first serves.
  const Case cases[] = {
      {"<meta charset=Shift_JIS>", "shift_jis"},
      {"<META HTTP-EQUIV='Content-Type' CONTENT='text/html; charset=ISO-8859-2'>", "iso-8859-2"},
      {"<?xml version='1.0' encoding='Windows-1251'?><meta charset=utf-8>", "Windows-1251"},
      {"<?xml version='1.0' encoding = \" koi8-r \"?>", "koi8-r"},
      {"<?xml version='1.0' encoding=''?><meta charset=utf-8>", "utf-8"},
      {"\xEF\xBB\xBF<?xml version='1.0' encoding='latin1'?>", "none"},
      {" <?xml version='1.0' encoding='latin1'?>", "none"},
      {"<?xml encoding='latin1'", "none"},
      {filler + "<meta charset=utf-8>", "none"},
      {std::string(1000, ' ') + "<meta charset='windows-1252'>", "windows-1"},
      {"<meta charset='' http-equiv=content-type content='text/html;charset=\"gbk\"'>", "gbk"},
      {"<meta http-equiv=refresh content='0;charset=gbk'>", "none"},
      {"<metadata charset=euc-kr>", "euc-kr"},
      {"<meta name=x><meta charset=big5>", "big5"},
      {"<meta charset=a charset=b>", "a"},
      {"<meta =charset=x>", "none"},
      {"<meta/charset/=/x>", "none"},
      {"<meta/ charset = x/>", "x/"},
      {"<meta charset>", "none"},
      {"", "none"},
  };
  for (const Case& c : cases) {
    auto got = HtmlAdapter::sniff_charset(c.bytes);
    EXPECT_EQ(got ? *got : "none", c.expected) << c.bytes;
  }
}

}  // namespace
}  // namespace vesko::html

namespace vesko::html {
namespace {

TEST(HtmlAdapter, Estimates) {
  const HtmlAdapter doc = load("<p>1</p><p>2<b>x</b></p><div><p>3</p></div>");
  const std::vector<std::string> body = {"html", "body"};
  // Asks for the direct children of body named p. The paragraph inside the div does not count, so
  // both ends of the range are 2 and the estimate is exact.
  Estimate e = doc.estimate(body, StepRequest{"p", false, {}, {}, {}});
  ASSERT_TRUE(e.known);
  EXPECT_EQ(e.nodes.low, 2u);
  EXPECT_EQ(e.nodes.high, 2u);
  EXPECT_EQ(e.confidence, Estimate::Confidence::Exact);
  EXPECT_FALSE(e.bytes);
  EXPECT_EQ(e.requests, std::uint32_t{0});
  // With the flag set and an empty path, the count covers descendants from the document down, so
  // the paragraph in the div makes it 3.
  e = doc.estimate({}, StepRequest{"p", true, {}, {}, {}});
  EXPECT_EQ(e.nodes.high, 3u);
  // A path starting at body does not fit the tree, whose top element is html; asked with a default
  // step, it gives no known estimate.
  EXPECT_FALSE(doc.estimate(std::vector<std::string>{"body"}, StepRequest{}).known);
}

}  // namespace
}  // namespace vesko::html
