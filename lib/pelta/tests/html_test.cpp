#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelta/src/endo/importers.hpp"
#include "pelta/src/endo/lightweight.hpp"
#include "pelta/tests/show.hpp"

namespace vesko::pelta::endo {
namespace {

using testing::show;

std::string html_doc(std::string_view text) {
  auto r = import_html(text);
  EXPECT_EQ(Nesting::depth(), 0u);
  if (!r) return "error: " + r.error().display();
  EXPECT_EQ(r->dialektos, "pe-html");
  EXPECT_FALSE(r->version);
  const std::string shown = show(r->blocks);
  EXPECT_EQ(shown.find('\0'), std::string::npos) << "a marker leaked from " << text;
  return shown;
}

struct HtmlCase {
  std::string text;
  std::string want;
};

void run_html(const std::vector<HtmlCase>& cases) {
  for (const HtmlCase& c : cases) EXPECT_EQ(html_doc(c.text), c.want) << "input: " << c.text;
}

TEST(PeltaHtmlImport, ScannerAndScaffolding) {
  run_html({
      {"", ""},
      {" \n\t ", ""},
      {"<!DOCTYPE html>\n<html><head><title>T</title><meta charset='utf-8'><style>p{}</style></head>"
       "<body><p>x</p></body></html>",
       "P{\"x\"}"},
      {"<HTML><BODY><P>x</P></BODY></HTML>", "P{\"x\"}"},
      {"<head><p>gone</p></head><p>y</p>", "P{\"y\"}"},
      {"<p><a href='a>b'>a>b</a></p>", "P{E><{\"a>b\"}}"},
      {"<p><a href=\"it's\">t</a></p>", "P{\"t\" \" (\" E><{\"it's\"} \")\"}"},
      {"<!--><p>x</p>", "P{\"x\"}"},
      {"<!-- a > b --><p>x</p>", "P{\"x\"}"},
      {"<p><![CDATA[&lt; & <b>]]></p>", "P{\"&lt; & <b>\"}"},
      {"<p><![CDATA[]]></p>", "P{\"\"}"},
      {"<p>x</p >", "P{\"x\"}"},
      {"<p>&mdash; &amp; &#x41;&#66;&#0;</p>", "P{\"&mdash; & AB&#0;\"}"},
      {std::string("<p>a\0b</p>", 10), "P{\"a\xEF\xBF\xBD" "b\"}"},
      {"<!-- x", "error: html import: unterminated comment at line 1 column 1"},
      {"<![CDATA[x", "error: html import: unterminated CDATA section at line 1 column 1"},
      {"<!DOCTYPE html", "error: html import: unterminated declaration at line 1 column 1"},
      {"<p class='a", "error: html import: unterminated tag at line 1 column 1"},
      {"<p>a < b</p", "error: html import: unterminated tag at line 1 column 6"},
      {"<>", "error: html import: empty tag at line 1 column 1"},
      {"< />", "error: html import: empty tag at line 1 column 1"},
      {"</>", "error: html import: unexpected `</>`"},
      {"</p x>", "error: html import: unexpected `</p x>`"},
      {"<?xml version='1.0'?><p>x</p>", "error: html import: unsupported element at block level: `<?xml>`"},
      {"<script>x</script>", "error: html import: unsupported element at block level: `<script>`"},
      {"<p x=y>", "error: html import: unquoted attribute value after `x`"},
      {"<p X=>", "error: html import: unquoted attribute value after `x`"},
      {"<p a\"='x\">", "error: html import: unterminated attribute `a\"`"},
  });
}

TEST(PeltaHtmlImport, AttributesKeepOrderFoldNamesAndDecode) {
  run_html({
      {"<div CLASS='Note wide' class='other' ID='x1'><p>a</p></div>", "S_[P{\"a\"}](x1).Note.wide"},
      {"<div class = \"a  b\"id='i'></div>", "S_[](i).a.b"},
      {"<div id='' class=''></div>", "S_[]"},
      {"<div hidden id='a&amp;b'></div>", "S_[](a&b)"},
      {"<div ='x' id='z'></div>", "S_[](z)"},
  });
}

TEST(PeltaHtmlImport, Blocks) {
  run_html({
      {"<p>x</p> y ", "error: html import: bare text at block level: `y`"},
      {"<p>x</p>&amp;", "error: html import: bare text at block level: `&amp;`"},
      {"<h2>Title</h2>", "P{E##{\"Title\"}}"},
      {"<h01>T</h01>", "P{E#{\"T\"}}"},
      {"<h+6>T</h+6>", "P{E######{\"T\"}}"},
      {"<h7>x</h7>", "error: html import: unsupported element at block level: `<h7>`"},
      {"<h0>x</h0>", "error: html import: unsupported element at block level: `<h0>`"},
      {"<h->x</h->", "error: html import: unsupported element at block level: `<h->`"},
      {"<h1>x</h01>", "error: html import: unexpected `</h01>`"},
      {"<p></p>", "P{}"},
      {"<p>x", "error: html import: unclosed `<p>`"},
      {"<div><p>x</p>", "error: html import: unclosed `<div>`"},
      {"<p>x</p></div>", "error: html import: unexpected `</div>`"},
      {"<hr>", "error: html import: unsupported element at block level: `<hr>`"},
      {"<section></section>", "error: html import: unsupported element at block level: `<section>`"},
      {"<blockquote><p>q</p></blockquote>", "S>~[P{\"q\"}]"},
      {"<div class='poem verse'><p>x</p></div>", "S_[P{\"x\"}].poem.verse"},
      {"<img src='a b.png' alt='x'>", "MEDIA[a b.png]"},
      {"<img src='a.png'></img>", "MEDIA[a.png]"},
      {"<img src='a.png'/></img>", "error: html import: unexpected `</img>`"},
      {"<img alt='x'>", "error: html import: img without src"},
      {"<pre><code>x\n</code></pre>", "V\"x\\n\""},
      {"<pre><code class='lang-c'>x</code></pre>", "V\"x\\n\""},
      {"<pre>\n  a &lt; b</pre>", "V\"\\n  a < b\\n\""},
      {"<pre></pre>", "V\"\""},
      {"<pre><code>x</code> </pre>", "error: html import: unclosed `<pre>`"},
      {"<pre>a<b>x</b></pre>", "error: html import: unclosed `<pre>`"},
      {"<pre><code>a<em>x</em></code></pre>", "error: html import: unclosed `<code>` in `<pre>`"},
      {"<pre><code>a", "error: html import: unclosed `<code>` in `<pre>`"},
  });
}

TEST(PeltaHtmlImport, ListsReadBothWays) {
  run_html({
      {"<ul>\n <li>a</li>\n <li><p>b</p></li>\n</ul>", "S--[S-[P{\"a\"}] S-[P{\"b\"}]]"},
      {"<ul><li><em>a</em> b</li></ul>", "S--[S-[P{E/{\"a\"} \" b\"}]]"},
      {"<ul><li></li></ul>", "S--[S-[]]"},
      {"<ul><li> <p>a</p> </li></ul>", "S--[S-[P{\"a\"}]]"},
      // Items are numbered by their place, whatever `value` says.
      {"<ol><li>a</li><li value='10'>b</li><li>c</li></ol>",
       "S..[S.(1)[P{\"a\"}] S.(2)[P{\"b\"}] S.(3)[P{\"c\"}]]"},
      {"<ol start='5'><li>a</li></ol><ol><li>b</li></ol>", "S..[S.(1)[P{\"a\"}]] S..[S.(1)[P{\"b\"}]]"},
      {"<ul><li> <em>x</em></li></ul>", "error: html import: unsupported element at block level: `<em>`"},
      {"<ul><li>text<ul><li>x</li></ul></li></ul>", "error: html import: unsupported inline element: `<ul>`"},
      {"<ul><li><a href='x'>x</a></li></ul>", "error: html import: unsupported element at block level: `<a>`"},
      {"<ul><li>a<li>b</li></ul>", "error: html import: unsupported inline element: `<li>`"},
      {"<ul>x</ul>", "error: html import: expected `<li>` or `</ul>`"},
      {"<ol><p>x</p></ol>", "error: html import: expected `<li>` or `</ol>`"},
      {"<ul><li>a</li>", "error: html import: expected `<li>` or `</ul>`"},
  });
}

TEST(PeltaHtmlImport, Inlines) {
  run_html({
      {"<p>Hello\n  world</p>", "P{\"Hello\\n  world\"}"},
      {"<p> a <em>b</em> </p>", "P{\" a \" E/{\"b\"} \" \"}"},
      {"<p><em>x</p>", "error: html import: unexpected `</p>`"},
      {"<p><strong>s</strong></p>", "P{E!{\"s\"}}"},
      {"<p><a href='x'>x</a></p>", "P{E><{\"x\"}}"},
      {"<p><a href=' x '> x </a></p>", "P{E><{\"x\"}}"},
      {"<p><a href='x'></a></p>", "P{E><{\"x\"}}"},
      {"<p><a href='x'>Example</a></p>", "P{\"Example\" \" (\" E><{\"x\"} \")\"}"},
      {"<p><a href='x'><em>x</em></a></p>", "P{E/{\"x\"} \" (\" E><{\"x\"} \")\"}"},
      {"<p><a>t</a></p>", "P{\"t\"}"},
      {"<p><a href='  '>t <em>u</em></a></p>", "P{\"t \" E/{\"u\"}}"},
      {"<p><a href='#notes' class='x pointer'>see</a></p>", "P{X_[notes]}"},
      {"<p><a href='#' class='pointer'>s</a></p>", "P{\"s\" \" (\" E><{\"#\"} \")\"}"},
      {"<p><a href='#n'>s</a></p>", "P{\"s\" \" (\" E><{\"#n\"} \")\"}"},
      {"<p><span id='intro'></span></p>", "P{A[intro]}"},
      {"<p><span id='i' class='c'></span></p>", "P{E,{}.c}"},
      {"<p><span id='i'>t</span></p>", "P{E,{\"t\"}}"},
      {"<p><span></span></p>", "P{E,{}}"},
      {"<p><code>&lt;x&gt;</code></p>", "P{V\"<x>\"}"},
      {"<p><code></code></p>", "P{V\"\"}"},
      {"<p><code><em>x</em></code></p>", "error: html import: unclosed `<code>`"},
      {"<p>a<br>b</p>", "error: html import: unsupported inline element: `<br>`"},
      {"<p><b>x</b></p>", "error: html import: unsupported inline element: `<b>`"},
      {"<p><img src='a'></p>", "error: html import: unsupported inline element: `<img>`"},
  });
}

TEST(PeltaHtmlImport, Tables) {
  run_html({
      {"<table><tr><th>a</th><th>b</th></tr><tr><td>c</td><td>d</td></tr></table>",
       "S+[S+=[S+:[P{\"a\"}] S+:[P{\"b\"}]] S+-[S+:[P{\"c\"}] S+:[P{\"d\"}]]]"},
      {"<table><tr><th>a</th><td>b</td></tr><tr></tr></table>", "S+[S+-[S+:[P{\"a\"}] S+:[P{\"b\"}]] S+-[]]"},
      {"<table id='t1'><caption>A</caption><caption> <em>B</em></caption></table>", "S+L{\" \" E/{\"B\"}}[](t1)"},
      {"<table><tr><td colspan='3' rowspan='2'>x</td></tr></table>",
       "S+[S+-[S+:[P{M+>[3] M+_[2] \" \" \"x\"}]]]"},
      {"<table><tr><td colspan='1'>a</td><td colspan='0'>b</td><td colspan='abc'>c</td><td colspan='-2'>d</td>"
       "</tr></table>",
       "S+[S+-[S+:[P{\"a\"}] S+:[P{\"b\"}] S+:[P{\"c\"}] S+:[P{\"d\"}]]]"},
      {"<table><tr><td colspan=' +3 '>a</td><td rowspan='++3'>b</td></tr></table>",
       "S+[S+-[S+:[P{M+>[+3] \" \" \"a\"}] S+:[P{\"b\"}]]]"},
      {"<table><tr><td colspan='18446744073709551615'>a</td><td colspan='123456789012345678901'>b</td></tr></table>",
       "S+[S+-[S+:[P{M+>[18446744073709551615] \" \" \"a\"}] S+:[P{\"b\"}]]]"},
      {"<table><tr><td> </td><td colspan='2'> </td></tr></table>", "S+[S+-[S+:[] S+:[P{M+>[2]}]]]"},
      {"<table><tr><td rowspan='2'><p>x</p></td></tr></table>", "S+[S+-[S+:[P{M+_[2] \" \" \"x\"}]]]"},
      {"<table><tr><td colspan='2'><ul><li>x</li></ul></td></tr></table>",
       "S+[S+-[S+:[P{M+>[2]} S--[S-[P{\"x\"}]]]]]"},
      {"<table><tr><td> <p>x</p> </td><td><table></table></td></tr></table>",
       "S+[S+-[S+:[P{\"x\"}] S+:[S+[]]]]"},
      {"<table><tr><td> a <em>b</em> </td></tr></table>", "S+[S+-[S+:[P{\"a \" E/{\"b\"}}]]]"},
      {"<table><tr><td><img src='a'></td></tr></table>", "error: html import: unsupported inline element: `<img>`"},
      {"<table><td>a</td><td>b</td></table>", "S+[S+-[S+:[P{\"a\"}]] S+-[S+:[P{\"b\"}]]]"},
      {"<table><thead><tr><th>h</th></tr></thead><tbody><tr><td>d</td></tr></tbody></table>",
       "S+[S+=[S+:[P{\"h\"}]] S+-[S+:[P{\"d\"}]]]"},
      {"<table>junk<p>x</p><tr><td>a</td></tr></table>", "S+[S+-[S+:[P{\"a\"}]]]"},
      // A table start tag outside a cell is ignored; its end tag ends the table.
      {"<table><table><tr><td>a</td></tr></table><p>x</p>", "S+[S+-[S+:[P{\"a\"}]]] P{\"x\"}"},
      {"<table><tr><td>a</td></tr><p>x</p><td>b</td>", "S+[S+-[S+:[P{\"a\"}]] S+-[S+:[P{\"b\"}]]]"},
      {"<table><tr><td>a</td></tr></table><table><tr><td>a</td></tr></table>",
       "S+[S+-[S+:[P{\"a\"}]]] S+[S+-[S+:[P{\"a\"}]]]"},
      {"<table><caption>a", "error: html import: unclosed `<caption>`"},
      {"<table><tr><td><em>a</td></tr></table>", "error: html import: unexpected `</td>`"},
  });
}

// Rows and cells whose end tags are left out end where the next one (or the
// table's end) begins, and keep what they hold.
TEST(PeltaHtmlImport, RowsAndCellsLeftOpenKeepTheirCells) {
  run_html({
      {"<table><tr><td>a</td><tr><td>b</td></tr></table>", "S+[S+-[S+:[P{\"a\"}]] S+-[S+:[P{\"b\"}]]]"},
      {"<table><tr><th>a</th></table>", "S+[S+=[S+:[P{\"a\"}]]]"},
      {"<table><tr><td>a</td>", "S+[S+-[S+:[P{\"a\"}]]]"},
      {"<table><tr><td>a<td>b<tr><td>c</table>", "S+[S+-[S+:[P{\"a\"}] S+:[P{\"b\"}]] S+-[S+:[P{\"c\"}]]]"},
      {"<table><tr><th>h<tr><td><p>x</p><td>y</tr></table>",
       "S+[S+=[S+:[P{\"h\"}]] S+-[S+:[P{\"x\"}] S+:[P{\"y\"}]]]"},
      {"<table><thead><tr><th>h<tbody><tr><td>d</table><p>after</p>",
       "S+[S+=[S+:[P{\"h\"}]] S+-[S+:[P{\"d\"}]]] P{\"after\"}"},
      {"<table><tr><td>a", "S+[S+-[S+:[P{\"a\"}]]]"},
  });
}

TEST(PeltaHtmlImport, VerseDivisions) {
  run_html({
      {"<div class='verse sonnet' data-taxis='3'><p class='verse-title'>T</p><p class='strophe'>a<br>b</p>"
       "<p class='strophe x'>c</p><p class='verse-attribution'>A</p></div>",
       "V~(1)L{\"T\"}[\"a\" / \"b\" | \"c\"]H{\"A\"}.sonnet"},
      // Numbered verses are numbered by their place among their neighbours.
      {"<div class='verse' data-taxis='7'></div><div class='verse' data-taxis='+9'></div>"
       "<div class='verse' data-taxis='x'></div><div class='verse' data-taxis='2'></div>",
       "V~(1)[] V~(2)[] V~[] V~(1)[]"},
      {"<div class='verse'><p class='strophe'>line<br/>\nsecond<br />\n</p></div>", "V~[\"line\" / \"second\"]"},
      {"<div class='verse'><p class='strophe'>a<br></br>b<br> </p></div>", "V~[\"a\" / \"b\"]"},
      {"<div class='verse'><p class='strophe'>\n\na</p></div>", "V~[\"a\"]"},
      {"<div class='verse'><p class='strophe'></p></div>", "V~[]"},
      {"<div class='verse'><p class='strophe'>a<em>b<br>c</em>d</p></div>",
       "V~[\"a\" E/{\"b\" \" \" \"c\"} \"d\"]"},
      {"<div class='verse'><p class='strophe'><span class='x'><strong>a<br>b</strong></span></p></div>",
       "V~[E,{E!{\"a\" \" \" \"b\"}}.x]"},
      {"<div class='verse'><p class='strophe'><a href='u'>u</a></p></div>", "V~[E><{\"u\"}]"},
      {"<div class='verse'><p class='strophe'><a href='u'>x<br>y</a></p></div>",
       "V~[\"x\" / \"y\" \" (\" E><{\"u\"} \")\"]"},
      {"<div class='verse'><p class='strophe'><a>x<br>y</a></p></div>", "V~[\"x\" / \"y\"]"},
      {"<div class='verse'><p class='verse-title'>a<br>b</p></div>",
       "error: html import: unsupported inline element: `<br>`"},
      {"<div class='verse'><div></div></div>", "error: html import: unsupported content inside a verse"},
      {"<div class='verse'>x</div>", "error: html import: unsupported content inside a verse"},
      {"<div class='verse'></p></div>", "error: html import: unsupported content inside a verse"},
      {"<div class='verse'><p>x</p></div>", "error: html import: unsupported paragraph inside a verse"},
      {"<div class='verse'><p class=' '>x</p></div>", "error: html import: unsupported paragraph inside a verse"},
      {"<div class='verse'><p class='stanza'>x</p></div>", "error: html import: unsupported paragraph inside a verse"},
      {"<div class='verse'><p class='strophe'>x</p>", "error: html import: unterminated verse division"},
  });
}

std::string html_nested(const std::string& open, const std::string& close, std::size_t n, const std::string& inner) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += open;
  s += inner;
  for (std::size_t i = 0; i < n; ++i) s += close;
  return s;
}

TEST(PeltaHtmlImport, NestingBoundAndCounter) {
  const std::string deep = "error: html import: nesting deeper than 64 levels";
  // The call for the whole document counts too.
  EXPECT_NE(html_doc(html_nested("<blockquote>", "</blockquote>", 63, "")), deep);
  EXPECT_EQ(html_doc(html_nested("<blockquote>", "</blockquote>", 64, "")), deep);
  EXPECT_NE(html_doc("<p>" + html_nested("<em>", "</em>", 62, "x") + "</p>"), deep);
  EXPECT_EQ(html_doc("<p>" + html_nested("<em>", "</em>", 63, "x") + "</p>"), deep);
  EXPECT_EQ(html_doc(html_nested("<table><tr><td>", "</td></tr></table>", 40, "x")), deep);
  EXPECT_EQ(html_doc(html_nested("<div>", "</div>", 100000, "")), deep);
  EXPECT_EQ(Nesting::depth(), 0u);
}

}  // namespace
}  // namespace vesko::pelta::endo
