/*
 * Feeds HTML texts to the readers and compares the result with an expected dump. Body cases go
 * through `blocks`, which runs `read_fragment` and renders the events one to a line; head cases go
 * through `meta_of` and `fields`, which parse the page and print its metadata; URL and link cases
 * read a whole model. Where a test is a table of cases, the HTML or its tail is the failure
 * message, so a miss names its input. The remaining tests guard the walk itself: deep nesting, the
 * reduced tree built for text against the whole tree, and a long page read into a model against
 * its own events.
 */
#include "vesko-text-html/src/text_html.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "value/value.hpp"
#include "vesko-html/src/tree_builder.hpp"
#include "vesko-text/tests/event_dump.hpp"
#include "vesko-text/tests/tree_dump.hpp"

namespace vesko::text_html {
namespace {

using text::test::describe;

// A failed read is reported and then gives an empty string, so the caller's comparison runs on
// without touching a missing value.
std::string blocks(std::string_view html) {
  auto items = read_fragment(html);
  EXPECT_TRUE(items.has_value());
  return items ? describe(*items) : std::string();
}

// One input and the dump expected of it. A `-` stands where a code block has no language, a link
// no text or a table no caption. A table shows its header in square brackets when it has one, then
// each row in parentheses with `;` after every cell; `v=k` is a cell `v` that carries the row
// label `k`.
struct Case {
  const char* html;
  const char* items;
};

// Loose text outside a paragraph becomes a T item, and a div edge alone does not split it:
// `one<div>two</div>` gives `onetwo`. A br turns into a space in a paragraph or heading but stays
// a line break in loose text, list items and pre. Consecutive dt terms join into one item's label
// (`A, B`), the dd texts after them share that item, and the next dt starts a new one. An ordered
// list starts at 1 when its start is negative or not a number (`-3`, `5a`), while `+7` is read as
// 7.
TEST(TextHtmlBody, EachElementBecomesItsItems) {
  // Attribute matches are exact: `role='navigation'` drops the div but `navigation banner` does
  // not, and `aria-hidden` counts only as lower case `true`. A plain aside vanishes, yet one typed
  // as a note is kept. Margin notes without an id are numbered m1, m2 in order, and each is
  // preceded by a call with the same id, since nothing in the page refers to it. In a quote the
  // last cite or footer becomes the attribution on the closing event; an earlier cite falls back
  // into the text, hence `Onex` and `Two`.
  const std::vector<Case> cases = {
      {"<p>a <b>b</b></p><p> </p>", "P 'a b'\nP ''\n"},
      {"<h2 id=' intro '>Intro</h2>", "H2 'Intro'\nId 'intro'\n"},
      {"<body>one<div>two</div></body>", "T 'onetwo'\n"},
      {"<div>one<br>two</div>", "T 'one\ntwo'\n"},
      {"<p>a<br>b</p>", "P 'a b'\n"},
      {"<p><b>Title<br></b>Body text</p><h2>One<br class=x>Two</h2>", "P 'Title Body text'\nH2 'One Two'\n"},
      {"<pre>a<br>b</pre><ul><li>c<br>d</li></ul>", "V - 'a\nb'\nOpen ul\nOpen li\nT 'c\nd'\nClose\nClose\n"},
      {"<span>Parallel<br></span>Was", "T 'Parallel\nWas'\n"},
      {"<ol start='-3'><li>x</li></ol><ol start=' 5'></ol><ol start='5a'></ol><ol start='+7'></ol>",
       "Open ol1\nOpen li\nT 'x'\nClose\nClose\nOpen ol1\nClose\nOpen ol1\nClose\nOpen ol7\nClose\n"},
      {"<ul><li>a<ul><li>b</li></ul></li></ul>",
       "Open ul\nOpen li\nT 'a'\nOpen ul\nOpen li\nT 'b'\nClose\nClose\nClose\nClose\n"},
      {"<dl><dt>A</dt><dt>B</dt><dd>x</dd><dd>y</dd><dt>C</dt></dl>",
       "Open ul\nOpen li 'A, B'\nT 'x'\nT 'y'\nClose\nOpen li 'C'\nClose\nClose\n"},
      {"<dl><dd>orphan</dd><div><dt>K</dt><dd>v</dd></div></dl>",
       "Open ul\nOpen li\nT 'orphan'\nClose\nOpen li 'K'\nT 'v'\nClose\nClose\n"},
      {"<dl><dd>- Various 3D arrows<br><dd>- Some buildings<br></dl>",
       "Open ul\nOpen li\nT '- Various 3D arrows\n'\nT '- Some buildings\n'\nClose\nClose\n"},
      {"<blockquote><p>q</p><footer>Author</footer></blockquote>", "Open quote\nP 'q'\nClose 'Author'\n"},
      {"<blockquote id=q><cite>One</cite>x<cite>Two</cite></blockquote>",
       "Open quote\nId 'q'\nT 'Onex'\nClose 'Two'\n"},
      {"<figure><blockquote>q</blockquote><figcaption>Who</figcaption></figure>", "Open quote\nT 'q'\nClose 'Who'\n"},
      {"<figure><figcaption>Cap</figcaption>pic</figure>", "P 'Cap'\nT 'pic'\n"},
      {"<pre class='x language-sql'><code>select 1;</code></pre>", "V 'sql' 'select 1;'\n"},
      {"<pre class='language-'>a\n  b</pre>", "V - 'a\n  b'\n"},
      {"<pre><code class='language-rust'>fn</code></pre>", "V 'rust' 'fn'\n"},
      {"<nav>n</nav><aside>a</aside><header>h</header><footer>f</footer><script>s</script><img alt=i>"
       "<div aria-hidden='true'>x</div><p>kept</p>",
       "P 'kept'\n"},
      {"<div role='navigation banner'>shown</div><div role='navigation'>gone</div><div aria-hidden='True'>too</div>",
       "T 'shown'\nT 'too'\n"},
      {"<div hidden>read</div>", "T 'read'\n"},
      {"<aside epub:type='footnote' id='fn-a'><p>Body</p></aside>", "Open note0 'fn-a'\nP 'Body'\nClose\n"},
      {"<aside epub:type='marginalia'>one</aside><aside epub:type='marginalia'>two</aside>",
       "Call2 'm1'\nOpen note2 'm1'\nT 'one'\nClose\nCall2 'm2'\nOpen note2 'm2'\nT 'two'\nClose\n"},
      {"<div role='doc-endnote' id=e>end</div><div epub:type='rearnote'>r</div>",
       "Open note1 'e'\nT 'end'\nClose\nOpen note1 ''\nT 'r'\nClose\n"},
      {"x<a epub:type='noteref' href='n.xhtml#fn3'>3</a>y", "T 'x'\nCall255 'fn3'\nT 'y'\n"},
      {"<p>lead</p>tail<hr>more", "P 'lead'\nT 'tail'\nT 'more'\n"},
      {"<section>a<p>b</p>c</section>", "T 'a'\nP 'b'\nT 'c'\n"},
      {"<span>a <a href='x'>l</a></span> b", "T 'a l b'\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(blocks(c.html), c.items) << c.html;
}

// Links, anchors, note calls and inline notes are taken out of the running text and follow the
// block they stood in, in source order. The text of a note reference leaves the paragraph
// altogether, while a link's text stays in it and is repeated in the Ref.
TEST(TextHtmlInline, RunsFollowTheirBlock) {
  // A call takes what lies between the first and second `#`, so `a#b#c` gives `b` and `plain`
  // gives an empty id. A margin note with its own id does not use up a number: after `m9` the next
  // unnamed one is still `m1`. Inside an inline note nothing is nested further; its link is
  // flattened to text and a note within it is left out, which gives `in k end`. An href of spaces
  // alone makes no Ref, but a link without text still makes one.
  const std::vector<Case> cases = {
      {"<p>See <a href='#s2' id=\"x\">part <b>two</b></a>.</p>", "P 'See part two.'\nA 'x'\nRef# 'part two' '#s2'\n"},
      {"<p>Text<a epub:type=\"noteref\" href='notes.xhtml#fn3'>3</a> more</p>", "P 'Text more'\nCall255 'fn3'\n"},
      {"<p>a<a role='doc-noteref' href='a#b#c'>1</a><a role='doc-noteref' href='plain'>2</a></p>",
       "P 'a'\nCall255 'b'\nCall255 ''\n"},
      {"<p>Before <span epub:type=\"footnote\">Body text</span> after</p>",
       "P 'Before after'\nOpen note0 ''\nT 'Body text'\nClose\n"},
      {"<p>x<span epub:type='marginalia' id='m9'>side</span></p><aside epub:type='marginalia'>n</aside>",
       "P 'x'\nCall2 'm9'\nOpen note2 'm9'\nT 'side'\nClose\nCall2 'm1'\nOpen note2 'm1'\nT 'n'\nClose\n"},
      {"<p>a<span epub:type='marginalia'>b</span></p><aside epub:type='marginalia'>c</aside>",
       "P 'a'\nCall2 'm1'\nOpen note2 'm1'\nT 'b'\nClose\nCall2 'm2'\nOpen note2 'm2'\nT 'c'\nClose\n"},
      {"<p><a href=\"  \">x</a> <img alt='pic'>y</p>", "P 'x y'\n"},
      {"<p><a href='u'>a<br>b</a>c<span epub:type='footnote'>n<br>m</span></p>",
       "P 'a bc'\nRef 'a b' 'u'\nOpen note0 ''\nT 'n m'\nClose\n"},
      {"<p><a href='http://e.org/'></a>z</p>", "P 'z'\nRef - 'http://e.org/'\n"},
      {"<h1><a href='u'>A <span id=i>B</span></a> C</h1>", "H1 'A B C'\nRef 'A B' 'u'\nA 'i'\n"},
      {"<p>n<span epub:type='footnote'>in <a href='#q'>k</a><span epub:type='footnote'>deep</span> end</span></p>",
       "P 'n'\nOpen note0 ''\nT 'in k end'\nClose\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(blocks(c.html), c.items) << c.html;
}

// How header, caption and labels are chosen. A first row of one lone th serves as the caption if
// the table has none, and the all-th row after it is then the header; with a caption element
// present both stay ordinary rows. Only one header row is taken, so a second all-th row is data. A
// th that opens a row followed by td cells labels the next cell: `Name` and `Ann` give `Ann=Name`.
TEST(TextHtmlTables, RowsFollowTheHeaderRules) {
  // A th at the end of the row as well cancels the labelling, and with an empty value only the
  // label's text remains as a cell. Rows without cells are dropped, a colspan adds no cells, and a
  // nested table is flattened into the text of the cell around it.
  const std::vector<Case> cases = {
      {"<table><tr><th>Prices</th></tr><tr><th>Item</th><th>Cost</th></tr><tr><td>tea</td><td>2</td></tr></table>",
       "Table 'Prices' [Item;Cost;] (tea;2;)\n"},
      {"<table><caption>Price list</caption><tr><th>Prices</th></tr><tr><th>Item</th><th>Cost</th></tr></table>",
       "Table 'Price list' (Prices;) (Item;Cost;)\n"},
      {"<table><tr><th>Name</th><td>Ann</td></tr><tr><th>Age</th><td></td></tr><tr><th></th><td>v</td></tr></table>",
       "Table - (Ann=Name;) (Age;) (v;)\n"},
      {"<table><thead><tr><td>a</td><td>b</td></tr></thead><tr><td>1</td><td>2</td></tr></table>",
       "Table - [a;b;] (1;2;)\n"},
      {"<table><tr><th>a</th><th>b</th></tr><tr><th>c</th><th>d</th></tr></table>", "Table - [a;b;] (c;d;)\n"},
      {"<table><tr><th>a</th><td>b</td><th>c</th></tr></table>", "Table - (a;b;c;)\n"},
      {"<table><tr><td colspan=2>wide</td></tr></table>", "Table - (wide;)\n"},
      {"<table><tr><td>out <table><tr><td>in</td></tr></table></td></tr></table>", "Table - (out in;)\n"},
      {"<table><tr></tr><tr></tr><tr> </tr></table>", "Table -\n"},
      {"<table><tr><td aria-hidden='true'>seen <nav>no</nav></td></tr></table>", "Table - (seen;)\n"},
      {"<table><tr><th>k</th><td>v</td><td>w</td></tr></table>", "Table - (v=k;w;)\n"},
      {"<table><caption>a<br>b</caption><tr><td>c<br>d</td></tr></table>", "Table 'a b' (c d;)\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(blocks(c.html), c.items) << c.html;
}

// Puts 100000 open divs before the paragraph and as many unclosed blockquotes after it. A walk
// that called itself once per level could exhaust the call stack here; the test asks only that the
// read succeeds and the paragraph's text survives whole.
TEST(TextHtmlWalk, DeepNestingLoadsWithoutRecursion) {
  const std::size_t depth = 100000;
  std::string html;
  for (std::size_t i = 0; i < depth; ++i) html += "<div>";
  html += "<p>bottom <span>x</span></p>";
  for (std::size_t i = 0; i < depth; ++i) html += "<blockquote>";
  auto model = read(html);
  ASSERT_TRUE(model.has_value());
  bool found = false;
  // The paragraph's place among the blocks is not pinned, because the quotes opened after it add
  // blocks of their own.
  for (const auto& b : model->blocks) found = found || b.text() == "bottom x";
  EXPECT_TRUE(found);
}

// Built for the text alone, the tree leaves out the formatting elements the
// depth bound leaves unopened and empty, and inside a paragraph or heading
// those whose attributes say nothing to the text; the blocks and metadata
// read from it are those of the whole tree, whatever stands beside them:
// text, attributes, blocks, tables, end tags the bound drops, repairs
// (moving such an element while it is open, or after), at a block's edge or
// the page's.
TEST(TextHtmlWalk, TheTreeBuiltForTextReadsAsTheWholeTree) {
  // Each round opens two formatting elements, so this prefix leaves 600 open at once, and none is
  // ever closed by the prefix itself.
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "<b><i>";
  // Block elements fill the depth here, so that the formatting elements in a case come after 520
  // open divs rather than after other formatting elements.
  std::string divs;
  for (int i = 0; i < 520; ++i) divs += "<div>";
  const std::vector<std::string> cases = {
      deep + "x",
      deep + "a <em>b</em> c",
      deep + "w<br>v <u>u</u> <b id=k>k</b> <a href='#t'>link</a> <a>plain</a> <code class=c>z</code>",
      deep + "one</b></i></b>two</em>three",
      "<p>open " + deep + "in<p>next<b>b</b></p>after",
      deep + "<p>a</p><h2>h</h2><ul><li>i<li>j</ul><dl><dt>t<dd>d</dl>tail",
      "<table><tr><td>" + deep + "c<td>d</table>after",
      divs + "<p><b>x</p><p><i>y<b>z</b>w",
      divs + "<table><b>f<tr><td>c<td><i>d</table>e",
      divs + "<i>a<a>x<a>y</a>z<b>q</i>r",
      "<b><p>x</b>y</p>" + deep + "<span>s</span>t",
      deep + "<aside>gone</aside><em epub:type=footnote id=n1>note</em><sup><a href='#n1' role=doc-noteref>1</a></sup>",
      // Formatting elements left open, opened again by each block.
      "<p><b><i>a<p>b<p>c</b>d</i>e<ul><li>f<p>g</ul>h",
      "<p><b>x<p>y<div>z<p>q</div>w<h2>h</b>v</h2>t",
      "<p><b class=k>x<p>y<i>z<p>w",
      "<h1><em>a<h2>b</h1>c<p>d</em>e",
      "<p><b>x<p>y<i>q<button>z</b>w</button>v<p>u",
      "<p><b>x<p><i>y<marquee>z</b>w</marquee>v</i>u<p>t",
      "<p><b><i>x<p>y<span>s<div>d</b>e</div>f</i>g",
      "<p><a>x<p>y<a>z</a>w<p>v",
      "<p><b>x<table><td>c</b>d<p>e</table>f<p>g",
      "<!DOCTYPE html><p><b>x<table><tr><td><i>c<p>d</b>e</table>f<p>g",
      "<p><b>x</p><table><b>y<tr><td>z</table>w<p>v",
      "<p><b><i><em><s><u><strong><code><font><nobr><big><small><tt><strike><a><b><i><em><s><u><strong><code>"
      "<font><nobr><big><small><tt><strike><a>x<p>y</b>z<p>w",
      divs + "<p><b>x<p>y<i>q<button>z</b>w",
      "<pre><b>x<p>y<code class=language-c>z</code></pre><p>w",
      // Attributes the text reads, on elements opened again.
      "<p><b id=k class=c>x<p>y<p><a href='#t' rel=tag>z<p>w<i title=t>v<p>u",
      "<p><em role=doc-noteref href='#n'>x<p>y<b aria-hidden=true>z<p>w<s epub:type=footnote id=f>v<p>u",
      "<h2><a rel=tag>t</h2><p><code class=language-c>c<p>d",
  };
  // Each case is parsed twice, the second time with the flag that builds the tree for text alone,
  // and both trees go through the same readers. Any difference therefore comes from the tree and
  // not from the walk.
  for (const std::string& html : cases) {
    auto whole = html::HtmlDocument::parse(html);
    auto for_text = html::HtmlDocument::parse(html, true);
    ASSERT_TRUE(whole.has_value() && for_text.has_value());
    // The deep cases share a long identical prefix, so the last 60 bytes are what tells them apart
    // in a failure message. The size test keeps the subtraction from wrapping on shorter inputs.
    const std::string tail = html.substr(html.size() > 60 ? html.size() - 60 : 0);
    EXPECT_EQ(describe(read_blocks(*for_text)), describe(read_blocks(*whole))) << tail;
    const text::TextMeta text_meta = read_metadata(*for_text), whole_meta = read_metadata(*whole);
    EXPECT_EQ(text_meta.fields, whole_meta.fields) << tail;
  }
  // The records the bound leaves unopened go: the tree stays within the bound.
  auto whole = html::HtmlDocument::parse(deep + deep + "x");
  // Two prefixes give 1200 formatting elements. The whole tree has a record for more than 1100 of
  // them, while the tree for text must stay within the nesting bound plus a small margin for the
  // elements around them.
  auto for_text = html::HtmlDocument::parse(deep + deep + "x", true);
  ASSERT_TRUE(whole.has_value() && for_text.has_value());
  EXPECT_GT(whole->size(), 1100u);
  EXPECT_LT(for_text->size(), html::kMaxNestingDepth + 16);
  // Paragraphs that each open the ones left open again: a record each.
  std::string reopened;
  // The paragraphs cycle through b, i and em and close none of them. HTML parsing opens such
  // elements again in each following paragraph, but keeps at most three identical ones, so up to
  // nine come back each time. That is why the whole tree passes 9000 records for 1000 paragraphs.
  for (int i = 0; i < 1000; ++i) reopened += std::string("<p>") + (i % 3 == 0 ? "<b class=k>" : i % 3 == 1 ? "<i>" : "<em>") + "w ";
  auto whole_paragraphs = html::HtmlDocument::parse(reopened);
  auto text_paragraphs = html::HtmlDocument::parse(reopened, true);
  ASSERT_TRUE(whole_paragraphs.has_value() && text_paragraphs.has_value());
  EXPECT_GT(whole_paragraphs->size(), 9000u);
  // About one record a paragraph: the 1000 p elements and a few for the page itself. The
  // comparison below shows that the omitted records carried nothing the blocks need.
  EXPECT_LT(text_paragraphs->size(), 1010u);
  EXPECT_EQ(describe(read_blocks(*text_paragraphs)), describe(read_blocks(*whole_paragraphs)));
}

// Reads the metadata straight from a whole tree, so these tests do not depend on the body's walk
// or on URL resolution.
text::TextMeta meta_of(std::string_view html) {
  auto doc = html::HtmlDocument::parse(html);
  EXPECT_TRUE(doc.has_value());
  return read_metadata(*doc);
}

// Prints one line a field, with `|` after every value, so a repeated field shows as `A|B|`. The
// fields keep their stored order, and the expected strings therefore check that order too.
std::string fields(const text::TextMeta& m) {
  std::string out;
  for (const auto& [n, values] : m.fields) {
    out += n + "=";
    for (const auto& v : values) out += v + "|";
    out += "\n";
  }
  return out;
}

// The page mixes usable facts with ones that must be passed over: a canonical link without an
// href, and a meta whose empty name hides its `og:title` property. Inner and outer spaces of the
// title collapse, and `rel='nofollow tag'` counts because tag is one of its words.
TEST(TextHtmlMeta, HeadFactsAndTheirDerivations) {
  const auto m = meta_of(
      "<html lang=fr><head><title> The  Page </title>"
      "<link rel=canonical><link rel=canonical href='https://e.org/a/b'>"
      "<meta name='Keywords' content='a, b,,c'><meta property='article:tag' content='B'>"
      "<meta name='' property='og:title' content='ignored'>"
      "<meta property='article:published_time' content='not a date'><meta name='DC.date' content='2020-01-02'>"
      "<meta name='article:modified_time' content=' 2021-03-04T05:06:07Z '>"
      "<meta name=description content='Desc'>"
      "</head><body><a rel='nofollow tag' href=t>  Topic  </a></body></html>");
  EXPECT_EQ(fields(m),
            "title=The Page|\nlang=fr|\ncanonical=https://e.org/a/b|\nKeywords=a, b,,c|\narticle:tag=B|\n"
            "article:published_time=not a date|\nDC.date=2020-01-02|\narticle:modified_time=2021-03-04T05:06:07Z|\n"
            "description=Desc|\nrel:tag=Topic|\n");
  // The keyword list is split at commas and the empty piece in `b,,c` is dropped. The `B` of
  // article:tag adds no entry beside `b`, although the field itself is recorded above.
  EXPECT_EQ(m.tags, (std::vector<std::string>{"a", "b", "c", "Topic"}));
  EXPECT_EQ(m.title, "The Page");
  EXPECT_EQ(m.description, "Desc");
  // The unreadable `article:published_time` leaves the date unset even though `DC.date` holds a
  // readable one; both remain available as fields.
  EXPECT_FALSE(m.published.has_value());
  ASSERT_TRUE(m.modified.has_value());
  // The modified time has to be an instant, not the source text, and the spaces around it in the
  // attribute must not matter.
  EXPECT_EQ(text::test::lit(m.modified), text::test::lit(Value::of_instant(*temporal::parse_instant("2021-03-04T05:06:07Z"))));
}

// Three scripts in one head: an object, a text that does not parse and an array. The broken one is
// skipped without hiding the array after it, and the bare 3 inside the array is passed over.
TEST(TextHtmlMeta, JsonLdObjectsArraysAndBrokenTexts) {
  const auto m = meta_of(
      "<head><script type='application/ld+json'>{\"@context\":\"x\",\"headline\":\"H\","
      "\"author\":[{\"name\":\"A\",\"familyName\":\"Y\"},{\"name\":\"B\"}],\"keywords\":[\"x\",[\"y\"]],"
      "\"publisher\":{\"logo\":{\"url\":\"u\"},\"name\":\"P\"},\"wordCount\":1200,\"free\":true,\"none\":null}</script>"
      "<script type='application/ld+json'>{broken</script>"
      "<script type='application/ld+json'>[{\"name\":\"N1\"},3,{\"datePublished\":\"2019-05-06\"}]</script></head>");
  // Names are joined with a dot one level down, and values from an array of objects gather under
  // one name, which gives `author.name=A|B`. The `@context` key, the null and the object two
  // levels down (`publisher.logo`) leave no field, while numbers and booleans are written as text.
  EXPECT_EQ(fields(m),
            "schema:headline=H|\nschema:author.name=A|B|\nschema:author.familyName=Y|\nschema:keywords=x|y|\n"
            "schema:publisher.name=P|\nschema:wordCount=1200|\nschema:free=true|\nschema:name=N1|\n"
            "schema:datePublished=2019-05-06|\n");
  EXPECT_EQ(m.author, "A");
  // Both a headline and a later name are present, and the headline becomes the title. The author
  // likewise is the first of the two names.
  EXPECT_EQ(m.title, "H");
  EXPECT_EQ(m.tags, (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(m.published.has_value());
}

TEST(TextHtmlMeta, NestedJsonLdArraysAreWalkedWithoutRecursion) {
  // Fifty nested arrays still parse, and the walk flattens them down to the single value `k`.
  const std::string fifty = "{\"keywords\":" + std::string(50, '[') + "\"k\"" + std::string(50, ']') + "}";
  EXPECT_EQ(fields(meta_of("<script type='application/ld+json'>" + fifty + "</script>")), "schema:keywords=k|\n");
  // Past the JSON reader's depth cap the text is skipped like any that does not parse.
  std::string nested = "{\"keywords\":" + std::string(5000, '[') + "\"k\"" + std::string(5000, ']') + "}";
  const auto m = meta_of("<script type='application/ld+json'>" + nested + "</script><body><p>x</p><title>t</title>");
  EXPECT_EQ(fields(m), "");  // a title outside head does not count either
}

TEST(TextHtmlUrls, CanonicalIsTheDocumentUrlAndBaseResolvesAgainstIt) {
  struct UrlCase {
    const char* html;
    std::optional<std::string> document_url, base_url;
  };
  const std::vector<UrlCase> cases = {
      {"<p>x", std::nullopt, std::nullopt},
      {"<head><link rel=canonical href='https://h.org/a/b/c'><base href='../x/'></head>", "https://h.org/a/b/c",
       "https://h.org/a/x/"},
      {"<head><base href='https://b.org/d/'></head>", std::nullopt, "https://b.org/d/"},
      {"<head><base href='rel/'></head>", std::nullopt, std::nullopt},
      {"<head><link rel=canonical href='nope'><base href='rel/'></head>", std::nullopt, std::nullopt},
      {"<head><link rel=canonical href='https://c.org/p/q'></head>", "https://c.org/p/q", std::nullopt},
      {"<head><base href='  '><base href='https://b.org/'></head>", std::nullopt, std::nullopt},
      {"<head><link rel=canonical href='https://c.org/p/'><meta name=canonical content='https://o.org/'>"
       "<base href='https://b.org/z/'></head>",
       std::nullopt, "https://b.org/z/"},
      {"<head><link rel=canonical href='https://c.org/p/'><meta name=canonical content='https://o.org/'>"
       "<base href='z/'></head>",
       std::nullopt, std::nullopt},
  };
  for (const UrlCase& c : cases) {
    auto model = read(c.html);
    ASSERT_TRUE(model.has_value());
    EXPECT_EQ(model->base_url, c.document_url) << c.html;
    EXPECT_EQ(model->canonical_url, c.base_url) << c.html;
  }
}

TEST(TextHtmlUrls, ALinkResolvesAgainstTheBaseElseTheDocumentUrl) {
  struct LinkCase {
    const char* head;
    const char* href;
    std::optional<std::string> target;  // the link's external target, fragment included
  };
  const char* both = "<link rel=canonical href='https://h.org/a/b/c'><base href='../x/'>";
  // With a base present the link resolves against it, otherwise against the canonical URL, where
  // `y` replaces the last segment: `a/b/c` becomes `a/b/y`. A bare fragment and a mailto link have
  // no external target, nor does a relative link without an absolute URL to start from.
  const std::vector<LinkCase> cases = {
      {both, "y", "https://h.org/a/x/y"},
      {both, "../z.html#part", "https://h.org/a/z.html#part"},
      {both, "/root", "https://h.org/root"},
      {both, "https://o.org/p", "https://o.org/p"},
      {both, "#local", std::nullopt},
      {both, "mailto:a@h.org", std::nullopt},
      {"<link rel=canonical href='https://h.org/a/b/c'>", "y", "https://h.org/a/b/y"},
      {"<base href='https://b.org/d/'>", "y", "https://b.org/d/y"},
      {"<base href='rel/'>", "y", std::nullopt},
      {"", "y", std::nullopt},
      {"", "https://o.org/p", "https://o.org/p"},
  };
  for (const LinkCase& c : cases) {
    const std::string html = std::string("<head>") + c.head + "</head><p><a href='" + c.href + "'>l</a>";
    auto model = read(html);
    ASSERT_TRUE(model.has_value());
    std::optional<std::string> got;
    int refs = 0;
    for (std::uint64_t b = 0; b < model->blocks.size(); ++b) {
      if (model->blocks[b].kind != text::BlockKind::Ref) continue;
      ++refs;
      if (auto target = model->external_target(b, "target", std::nullopt)) got = target->to_text();
    }
    // Exactly one Ref must exist. Without this count, a link that was lost would look the same as
    // one that has no external target.
    EXPECT_EQ(refs, 1) << html;
    EXPECT_EQ(got, c.target) << html;
  }
}

}  // namespace
}  // namespace vesko::text_html

namespace vesko::text_html {
namespace {

// A page read into a model gives back the element records and the text its
// walk has passed: the model is the one the same events make when the page
// is kept whole, over a page long enough to give back many pages of both,
// with text between children at every depth, lists and definition lists
// whose items wait on the walk's stack, tables, and a head read first.
TEST(TextHtmlModel, GivingBackWhatTheWalkPassedKeepsEveryBlock) {
  std::string html = "<!DOCTYPE html><html><head><title>The page</title><base href='/b/'></head><body>lead ";
  for (int i = 0; i < 3000; ++i) {
    html += "<div>d" + std::to_string(i) + " <p>p" + std::to_string(i) + " <b>bold</b></p> tail" +
            std::to_string(i) + "<span> s</span></div>\n";
    // True for six of the 3000 rounds, from 0 to 2500, so the long lists and tables are spread
    // across the page and have plain text both before and after them.
    if (i % 500 == 0) {
      html += "<dl>";
      for (int k = 0; k < 300; ++k) html += "<dt>t" + std::to_string(k) + "<dd>d" + std::to_string(k);
      html += "</dl><ul>";
      for (int k = 0; k < 300; ++k) html += "<li>i" + std::to_string(k) + "<ol><li>n</li></ol> after";
      html += "</ul><table>";
      for (int k = 0; k < 200; ++k) html += "<tr><td>" + std::to_string(k) + "<td>c";
      html += "</table>";
    }
  }
  html += " end</body></html>";
  auto events = read_fragment(html);
  ASSERT_TRUE(events.has_value());
  // The reference model is assembled from the events of a fragment read, which carry no metadata,
  // so the title is checked separately on the other model.
  const text::TextModel whole = text::assemble_blocks(std::move(*events));
  auto read_model = read(html);
  ASSERT_TRUE(read_model.has_value());
  EXPECT_EQ(read_model->meta.title, "The page");
  // A differing count stops the test here, before two very long dumps are compared and printed.
  ASSERT_EQ(read_model->blocks.size(), whole.blocks.size());
  EXPECT_EQ(text::test::dump(*read_model), text::test::dump(whole));
}

}  // namespace
}  // namespace vesko::text_html
