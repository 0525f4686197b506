/*
 * Feeds small FB2 books to the importer as strings and compares the block tree it builds, written
 * out in a compact notation, with the expected one. Helpers wrap a fragment in a book, a body and
 * a titled section, so that a case holds little more than the markup it is about. A runner passes
 * the cases of a table through one function that returns either the rendered blocks or the error
 * text, so successes and failures are compared alike. Expected error columns count the wrappers'
 * characters too, so a changed wrapper moves them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelta/src/endo/importers.hpp"
#include "pelta/tests/show.hpp"

namespace vesko::pelta::endo {
namespace {

using testing::show;

// Folds both outcomes into one string, an error being marked by its `error: ` prefix. The dialect
// and version checks run for each successful import; they are non-fatal, so the rendering is still
// returned and compared.
std::string fb2_doc(std::string_view text) {
  auto r = import_fb2(text);
  if (!r) return "error: " + r.error().display();
  EXPECT_EQ(r->dialektos, "velluma");
  EXPECT_FALSE(r->version.has_value());
  return show(r->blocks);
}

// The opening tag takes 13 characters, so the content starts at column 14.
std::string fb2_book(std::string_view content) { return "<FictionBook>" + std::string(content) + "</FictionBook>"; }
std::string fb2_body(std::string_view content) { return fb2_book("<body>" + std::string(content) + "</body>"); }
// A titled section, so that the body keeps it (a lone untitled one is unwrapped).
std::string fb2_titled(std::string_view content) {
  // The content starts at column 52: 13 characters for the book, 6 for the body and 32 for the
  // section with its title come before it. Cases that begin with an unclosed element expect that
  // column.
  return fb2_body("<section><title><p>T</p></title>" + std::string(content) + "</section>");
}
// The expected side of fb2_titled; the two have to change together.
std::string fb2_in_titled(std::string_view shown) { return "S#L{\"T\"}[" + std::string(shown) + "]"; }

struct Fb2Case {
  std::string text;
  std::string want;
};

void run_fb2(const std::vector<Fb2Case>& cases) {
  // The cases of a table share this source line, so the input is printed to tell which one failed.
  for (const Fb2Case& c : cases) EXPECT_EQ(fb2_doc(c.text), c.want) << "input: " << c.text;
}

const std::string kFb2Unterminated = "error: missing or unreadable resource: tei import: unterminated <";
const std::string kFb2TooDeep = "error: fb2 import: elements nested deeper than 64 levels";

// The title comes out first, then the authors in reading order, then the annotation. A non-empty
// book title wins over a body's title wherever it stands in the file: `Late` replaces `B` although
// its description follows the body.
TEST(PeltaFb2Import, Description) {
  // An author is the first, middle and last name with blanks collapsed, or else the nickname; one
  // with only an email gives no block. The source, document and publishing parts add nothing, not
  // even through a body inside them. Of the bodies here, those without a name attribute or with
  // the name `main` are read, while `MAIN` and an empty name are not.
  run_fb2({
      {"", ""},
      {"<FictionBook/>", ""},
      {fb2_book("<description><title-info><genre>prose</genre><author><first-name> Ann\n </first-name><middle-name>B."
            "</middle-name><last-name>Roe</last-name><email>a@b</email></author><author><nickname>Nick</nickname>"
            "<home-page>h</home-page></author><author><email>only@mail</email></author><author><first-name>Mary \t "
            "Ann</first-name><last-name/><last-name> </last-name></author><book-title>The <emphasis>Book</emphasis>"
            "</book-title><lang>en</lang><date>2001</date><sequence name='s'></sequence><sequence name='t'/>"
            "</title-info></description>"),
       "P{E={\"The \" E/{\"Book\"}}} P{E=:{\"Ann B. Roe\"}} P{E=:{\"Nick\"}} P{E=:{\"Mary Ann\"}}"},
      // Two descriptions merge: authors of both, the later title and annotation.
      {fb2_book("<description><title-info><author><nickname>A</nickname></author><book-title>One</book-title>"
            "<annotation><p>first</p></annotation></title-info><title-info><author><nickname>B</nickname></author>"
            "<book-title>Two</book-title><annotation><title><p>gone</p></title><p>second</p><text-author>x"
            "</text-author></annotation></title-info></description>"),
       "P{E={\"Two\"}} P{E=:{\"A\"}} P{E=:{\"B\"}} S=\"[P{\"second\"}]"},
      {fb2_book("<description><src-title-info><author><nickname>S</nickname></author><book-title>Src</book-title>"
            "<annotation><p>a</p></annotation></src-title-info><document-info><author><nickname>D</nickname>"
            "</author></document-info><publish-info><book-name>P</book-name><body><p>hidden</p></body></publish-info>"
            "<custom-info info-type='x'>c</custom-info></description><stylesheet type='text/css'>p {}</stylesheet>"),
       ""},
      // An empty book title gives way to the body's own; a later book title
      // replaces it again; a body title after a book title is dropped.
      {fb2_book("<description><title-info><book-title></book-title></title-info></description><body><title><p>Body</p>"
            "<p>Title</p>loose</title><p>x</p></body>"),
       "P{E={\"Body\" \" \" \"Title\"}} P{\"x\"}"},
      {fb2_book("<body><title><p>B</p></title></body><description><title-info><book-title>Late</book-title></title-info>"
            "</description>"),
       "P{E={\"Late\"}}"},
      {fb2_book("<description><title-info><book-title>Own</book-title></title-info></description><body><title><p>B</p>"
            "</title><p>x</p><text-author>gone</text-author></body><body name='main'><title><p>C</p></title><p>y</p>"
            "</body>"),
       "P{E={\"Own\"}} P{\"x\"} P{\"y\"}"},
      {fb2_book("<body name='MAIN'><p>not main</p></body><body name=''><p>nor this</p></body>"), ""},
      // Skipped parts must be closed; an unclosed binary fails rather than
      // silently dropping the rest of the book.
      {fb2_book("<binary id='a.png' content-type='image/png'>QUJD\nREVG</binary><binary/><body><p>x</p></body>"
            "<binary id='b'><binary>nested</binary></binary><body><p>y</p></body>"),
       "P{\"x\"} P{\"y\"}"},
      {fb2_book("<body><p>x</p></body><binary id='a'>QUJD<body><p>y</p></body>"), kFb2Unterminated + "binary> at line 1 column 35"},
      {fb2_book("<stylesheet>p {}<body><p>x</p></body>"), kFb2Unterminated + "stylesheet> at line 1 column 14"},
      {fb2_book("<description><publish-info><publisher>P</publisher>"), kFb2Unterminated + "publish-info> at line 1 column 27"},
      {fb2_book("<description><title-info><genre>prose"), kFb2Unterminated + "genre> at line 1 column 39"},
      {"<FictionBook><body", "error: missing or unreadable resource: tei import: unterminated tag at line 1 column 14"},
  });
}

// Sections deeper than four levels keep the fourth level's symbol, so the fifth in the nested case
// is again `S####`. Loose text directly in a section is dropped, and two empty lines in a row give
// one separator.
TEST(PeltaFb2Import, Blocks) {
  // A local image reference loses its `#` and has slashes and backslashes turned into hyphens, so
  // `#a/b\c.jpg` becomes media/a-b-c.jpg. References that leave no file name, such as `#`, `#.`
  // and `#..`, give no block, nor do web addresses. An image with a separate close tag is skipped
  // like other ignored elements, which is why leaving it open is an error.
  run_fb2({
      {fb2_titled("<p></p><p> \n </p><p/><p>x</p>loose<empty-line/><empty-line></empty-line><subtitle>s</subtitle>"
              "<subtitle> </subtitle>"),
       fb2_in_titled("P{\"x\"} P{E**{\" * * * \"}} P{E#_{\"s\"}}")},
      {fb2_titled("<image l:href='#pic.png'/><image xlink:href='#a/b\\c.jpg'/><image href='#x'/><image l:href='#'/>"
              "<image l:href='#.'/><image l:href='#..'/><image l:href='https://e.org/p.png'/><image/>"
              "<image l:href='#closed.png'></image>"),
       fb2_in_titled("MEDIA[media/pic.png] MEDIA[media/a-b-c.jpg] MEDIA[media/x]")},
      {fb2_titled("<image l:href='#p.png'>"), kFb2Unterminated + "image> at line 1 column 52"},
      {fb2_titled("<annotation><p>gone</p></annotation><p>x</p>"), fb2_in_titled("P{\"x\"}")},
      {fb2_titled("<annotation><p>x</p>"), kFb2Unterminated + "annotation> at line 1 column 52"},
      {fb2_body("<section><title><p>1</p></title><section><title><p>2</p></title><section><title><p>3</p></title><section>"
            "<title><p>4</p></title><section><title><p>5</p></title></section></section></section></section></section>"),
       "S#L{\"1\"}[S##L{\"2\"}[S###L{\"3\"}[S####L{\"4\"}[S####L{\"5\"}[]]]]]"},
      // Ids: a valid onym names the section, anything else is no onym.
      {fb2_body("<section id='s1'><title><p>A</p><p>B</p></title></section><section id='a b'><title><p>C</p></title>"
            "</section><section id='c2'><p>x</p></section><section><title></title><p>y</p></section>"),
       "S#L{\"A\" \" \" \"B\"}[](s1) S#L{\"C\"}[] S_[P{\"x\"}](c2) S_[P{\"y\"}]"},
      // The lone untitled section without id is unwrapped, unless it holds a
      // division or carries an onym.
      {fb2_body("<section><p>a</p><p>b</p></section>"), "P{\"a\"} P{\"b\"}"},
      {fb2_body("<section id='no onym'><p>a</p></section>"), "P{\"a\"}"},
      {fb2_body("<section><section><title><p>S</p></title></section></section>"), "S_[S##L{\"S\"}[]]"},
      {fb2_body("<section id='n1'><p>a</p></section>"), "S_[P{\"a\"}](n1)"},
      {fb2_body("<section><p>a</p></section><section><p>b</p></section>"), "S_[P{\"a\"}] S_[P{\"b\"}]"},
      {fb2_body("<section><cite><p>q</p></cite></section>"), "S\"[P{\"q\"}]"},
      {fb2_titled("<cite><title><p>gone</p></title><p>q</p><text-author>A</text-author><text-author>B</text-author></cite>"
              "<epigraph><p>e</p><text-author><emphasis>Who</emphasis></text-author></epigraph><cite/>"),
       fb2_in_titled("S\"[P{\"q\"}]H{\"A\" \" \" \"B\"} S\"/[P{\"e\"}]H{E/{\"Who\"}}")},
      // Unknown wrappers are transparent: blocks, a title the section lacks,
      // text authors.
      {fb2_body("<section><div><title><p>W</p></title><p>x</p></div><div><title><p>gone</p></title></div></section>"),
       "S#L{\"W\"}[P{\"x\"}]"},
      {fb2_titled("<cite><div><text-author>A</text-author></div><div><text-author>B</text-author></div></cite>"),
       fb2_in_titled("S\"[]H{\"A\" \"B\"}")},
      {fb2_titled("<table><tr><th>h1</th><th>h2</th></tr><tr align='x'><td>a <strong>b</strong></td><td></td><td/>"
              "<p>gone</p></tr><tr/></table><table></table>"),
       fb2_in_titled("V+[\"| \" \"h1\" \" \" \"| \" \"h2\" \" \" \"|\" / \"| \" \"a \" E*{\"b\"} \" \" \"| \" \" \" \"| \" "
                 "\" \" \"|\" / \"|\"] V+[]")},
      // Missing close tags of what the walks read are tolerated.
      {fb2_body("<section><title><p>T</p></title><p>x</p>"), fb2_in_titled("P{\"x\"}")},
      {fb2_body("<p>a<p>b</p>"), "P{\"a\" \"b\"}"},
      {fb2_titled("</p></section-x><p>x</p>"), fb2_in_titled("P{\"x\"}")},
  });
}

// One poem can give several blocks in a fixed order: its epigraph, the verse with its title and
// authors, then a paragraph for each date that is not blank.
TEST(PeltaFb2Import, Poems) {
  // In the expected text ` / ` parts lines and ` | ` parts stanzas. An empty `<v>` keeps its place
  // as an empty line, while an empty stanza leaves nothing. Ignored elements have to be closed but
  // walked ones need not be: `<poem><subtitle>s` fails at column 58, which is 52 plus the six
  // characters of `<poem>`, whereas a poem cut off after a `<v>` is kept.
  run_fb2({
      {fb2_titled("<poem><title><p>Song</p></title><epigraph><p>E</p><text-author>EA</text-author></epigraph><stanza>"
              "<title><p>gone</p></title><subtitle>gone</subtitle><v>l1</v><v>l2</v></stanza><stanza><v>l3</v><v></v>"
              "<v/></stanza><stanza></stanza><stanza><div><v>l4</v></div></stanza><text-author>PA</text-author>"
              "<text-author>PB</text-author><date>1901</date><date> </date><date>1902</date><subtitle>gone</subtitle>"
              "</poem>"),
       fb2_in_titled("S\"/[P{\"E\"}]H{\"EA\"} V~L{\"Song\"}[\"l1\" / \"l2\" | \"l3\" /  /  | \"l4\"]H{\"PA\" \" \" \"PB\"} "
                 "P{E-/{\"1901\"}} P{E-/{\"1902\"}}")},
      {fb2_titled("<poem></poem><poem/>"), fb2_in_titled("V~[]")},
      {fb2_titled("<poem><subtitle>s"), kFb2Unterminated + "subtitle> at line 1 column 58"},
      {fb2_titled("<poem><stanza><title><p>t</p>"), kFb2Unterminated + "title> at line 1 column 66"},
      {fb2_titled("<poem><stanza><v>a</v>"), fb2_in_titled("V~[\"a\"]")},
      // A poem's epigraph is walked at level 0, whatever the poem's depth.
      {fb2_body("<section><title><p>S</p></title><section><title><p>U</p></title><poem><epigraph><section><title><p>E"
            "</p></title></section></epigraph></poem></section></section>"),
       "S#L{\"S\"}[S##L{\"U\"}[S\"/[S#L{\"E\"}[]] V~[]]]"},
  });
}

TEST(PeltaFb2Import, Inlines) {
  // Emphasis and strong have symbols of their own; sub, sup and strikethrough share the `,` mark
  // and differ by class. Unknown wrappers such as `style` and `u` leave just their text, and an
  // image inside a paragraph leaves nothing. Code keeps its blanks and line breaks but loses inner
  // tags. An entity that is not known, here `&mdash;`, stays as written, and CDATA is not decoded
  // at all.
  run_fb2({
      {fb2_titled("<p>one <emphasis>two</emphasis>!</p>"), fb2_in_titled("P{\"one \" E/{\"two\"} \"!\"}")},
      {fb2_titled("<p>\n a\tb&#160;c&nbsp;d \n</p>"), fb2_in_titled("P{\"a b c d\"}")},
      {fb2_titled("<p>a<emphasis> b </emphasis>c</p>"), fb2_in_titled("P{\"a\" E/{\"b\"} \"c\"}")},
      {fb2_titled("<p><strong>s</strong><sub>1</sub><sup>2</sup><strikethrough>x</strikethrough></p>"),
       fb2_in_titled("P{E*{\"s\"} E,{\"1\"}.sub E,{\"2\"}.sup E,{\"x\"}.strikethrough}")},
      {fb2_titled("<p><code> a  <b>x</b>&lt;<code>in</code>\n</code> z</p>"), fb2_in_titled("P{V\" a  x<in\\n\" \" z\"}")},
      {fb2_titled("<p>a<style name='x'>b</style>c<image l:href='#i'/><u>d</u></p>"),
       fb2_in_titled("P{\"a\" \"b\" \"c\" \"d\"}")},
      {fb2_titled("<p>a &amp; b &mdash; &#x41;</p>"), fb2_in_titled("P{\"a & b &mdash; A\"}")},
      {fb2_titled("<p><![CDATA[a &lt; b]]></p>"), fb2_in_titled("P{\"a &lt; b\"}")},
      {fb2_titled("<p><emphasis>open"), fb2_in_titled("P{E/{\"open\"}}")},
  });
}

TEST(PeltaFb2Import, NotesAndLinks) {
  // The titles of the body and of its notes do not reach the output. `_2 b` is no valid onym and
  // becomes `fb2-2-b`, in the link as in the section, so that the two still meet. A note without
  // an id, or with one like `--` that leaves nothing usable, is dropped.
  const std::string notes =
      "<body name='notes'><title><p>Notes</p></title><section id='n1'><title><p>1</p></title><p>first</p></section>"
      "<section id='_2 b'><p>second</p></section><section id='--'><p>lost</p></section><section><p>lost</p></section>"
      "</body>";
  // A link becomes a note call only if it has type `note` and its target is a kept note; `#n1`
  // without the type and `#ch`, an ordinary section, both fall back to plain text. A link to a
  // section with a valid onym becomes a reference. A web link shows its address once when the text
  // is empty or equal to it, and otherwise puts the address in parentheses after the text.
  run_fb2({
      // The links come before the notes they call.
      {fb2_book("<body><section><title><p>T</p></title><p>x<a l:href='#n1' type='note'>[1]</a> y<a xlink:href='#_2 b' "
            "type='note'>2</a></p></section></body>" + notes),
       "S#L{\"T\"}[P{\"x\" X^[n1] \" y\" X^[fb2-2-b]}] S^[P{\"first\"}](n1) S^[P{\"second\"}](fb2-2-b)"},
      {fb2_book("<body><p><a l:href='#n1'>[1]</a> <a l:href='#--' type='note'>[3]</a> <a l:href='#n9' type='note'>9</a> "
            "<a l:href='#ch' type='note'>c</a></p><section id='ch'><title><p>C</p></title></section></body>" + notes),
       "P{\"[1]\" \" \" \"[3]\" \" \" \"9\" \" \" \"c\"} S#L{\"C\"}[](ch) S^[P{\"first\"}](n1) "
       "S^[P{\"second\"}](fb2-2-b)"},
      {fb2_body("<p><a l:href='#ch2'>see</a> <a l:href='#nowhere'>x</a> <a l:href='#bad id'>y</a></p><section id='ch2'>"
            "<title><p>Two</p></title></section><section id='bad id'><title><p>B</p></title></section>"),
       "P{D{M>[ch2] \"see\"} \" \" \"x\" \" \" \"y\"} S#L{\"Two\"}[](ch2) S#L{\"B\"}[]"},
      {fb2_titled("<p><a l:href='https://e.org'>https://e.org</a>|<a xlink:href='https://e.org'> <emphasis>https://e.org"
              "</emphasis> </a>|<a l:href='https://e.org'>the <strong>site</strong></a>|<a href='x.html'></a>|"
              "<a>plain</a>|<a l:href=''>empty</a>|<a l:href='#'>hash</a></p>"),
       fb2_in_titled("P{E><{\"https://e.org\"} \"|\" E><{\"https://e.org\"} \"|\" \"the \" E*{\"site\"} \" (\" "
                 "E><{\"https://e.org\"} \")\" \"|\" E><{\"x.html\"} \"|\" \"plain\" \"|\" \"empty\" \"|\" \"hash\"}")},
      // A note nested in another note stays in its parent, yet is called.
      {fb2_book("<body><p><a l:href='#c2' type='note'>2</a></p></body><body name='comments'><section id='c1'><p>a</p>"
            "<section id='c2'><p>b</p></section></section></body>"),
       "P{X^[c2]} S^[P{\"a\"} S_[P{\"b\"}](c2)](c1)"},
      {fb2_book("<body><p><a l:href='#n' type='note'>n</a></p></body><body name='notes'><section id='n'><p>a</p>"),
       "P{X^[n]} S^[P{\"a\"}](n)"},
      // Ids outside bodies register nothing.
      {fb2_book("<section id='out'/><body><p><a l:href='#out'>o</a></p></body>"), "P{\"o\"}"},
  });
}

std::string fb2_repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Elements of different kinds draw on one shared count, so 40 rounds of cite, p and a, 120 levels
// in all, fail as surely as a single repeated tag. The inputs with 100000 tags show that the limit
// stops the descent long before its depth follows the input.
TEST(PeltaFb2Import, NestingBound) {
  // The body's walk is the first of the 64.
  struct Case {
    std::string text;
    std::string want;
  };
  // The first pair marks the edge: the body and 63 sections make 64 levels and pass, one more
  // section fails. A paragraph takes a level too, so 62 sections and a `<p>` just fit. A notes
  // body takes none, so 64 nested notes pass there, and a book title is itself the first level,
  // leaving room for 63 `<strong>`.
  const std::vector<Case> cases = {
      {fb2_body(fb2_repeat("<section>", 63) + fb2_repeat("</section>", 63)), fb2_repeat("S_[", 63) + fb2_repeat("]", 63)},
      {fb2_body(fb2_repeat("<section>", 64) + fb2_repeat("</section>", 64)), kFb2TooDeep},
      {fb2_body(fb2_repeat("<section>", 62) + "<p>x</p>" + fb2_repeat("</section>", 62)),
       fb2_repeat("S_[", 62) + "P{\"x\"}" + fb2_repeat("]", 62)},
      {fb2_body(fb2_repeat("<section>", 63) + "<p>x</p>"), kFb2TooDeep},
      {fb2_body("<p>" + fb2_repeat("<emphasis>", 62) + "x" + fb2_repeat("</emphasis>", 62) + "</p>"),
       "P{" + fb2_repeat("E/{", 62) + "\"x\"" + fb2_repeat("}", 62) + "}"},
      {fb2_body("<p>" + fb2_repeat("<emphasis>", 63) + "x"), kFb2TooDeep},
      {fb2_body("<p>" + fb2_repeat("<style>", 100000)), kFb2TooDeep},
      {fb2_body(fb2_repeat("<div>", 100000)), kFb2TooDeep},
      {fb2_body(fb2_repeat("<cite><p><a href='#x'>", 40)), kFb2TooDeep},
      {fb2_book("<body name='notes'>" + fb2_repeat("<section id='s'>", 64)), "S^[" + fb2_repeat("S_[", 63) + fb2_repeat("](s)", 64)},
      {fb2_book("<body name='notes'>" + fb2_repeat("<section id='s'>", 65)), kFb2TooDeep},
      {fb2_book("<description><title-info><book-title>" + fb2_repeat("<strong>", 63) + "x</book-title></title-info>"
            "</description>"),
       "P{E={" + fb2_repeat("E*{", 63) + "\"x\"" + fb2_repeat("}", 63) + "}}"},
      {fb2_book("<description><title-info><book-title>" + fb2_repeat("<strong>", 64)), kFb2TooDeep},
  };
  // Some inputs run to hundreds of thousands of characters, so only their start is printed.
  for (const Case& c : cases) EXPECT_EQ(fb2_doc(c.text), c.want) << c.text.substr(0, 200);
  // A failed walk gives its levels back: the next import starts at zero.
  EXPECT_EQ(fb2_doc(cases[0].text), cases[0].want);
}

TEST(PeltaFb2Import, HasDivision) {
  // The sign may be joined with another, as in `:#` and `_/`. Four `#` is the deepest section the
  // importer writes, and `#####` is no division; nor is `=`, although `==` is.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"#", true}, {"####", true}, {"==", true}, {"_", true}, {":#", true}, {"_/", true},
      {"\"", false}, {"^", false}, {"#####", false}, {"=", false},
  };
  for (const auto& [symbol, want] : cases) {
    ParaBlock p;
    p.symbol = symbol;
    // The division stands second, so the search has to go past the plain paragraph before it.
    Blocks top{Block(ParagraphBlock{}), Block(std::move(p))};
    EXPECT_EQ(has_division(top), want) << symbol;
    // A nested division does not count.
    ParaBlock outer;
    outer.symbol = "\"";
    // This empties top, so the check on top itself has to come first.
    outer.grammata = std::move(top);
    // The outer symbol `"` is no division, so a true result could come only from looking inside
    // the block.
    EXPECT_FALSE(has_division(Blocks{Block(std::move(outer))})) << symbol;
  }
}

}  // namespace
}  // namespace vesko::pelta::endo
