#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelta/src/endo/importers.hpp"
#include "pelta/src/endo/lightweight.hpp"
#include "pelta/tests/show.hpp"

namespace vesko::pelta::endo {
namespace {

using testing::show;

std::string jats_doc(std::string_view text) {
  auto r = import_jats(text);
  EXPECT_EQ(Nesting::depth(), 0u);
  if (!r) return "error: " + r.error().display();
  EXPECT_EQ(r->dialektos, "velluma");
  const std::string shown = show(r->blocks);
  EXPECT_EQ(shown.find('\0'), std::string::npos) << "a title marker survived in " << text;
  return shown;
}

std::string jats_body(std::string_view content) { return "<article><body>" + std::string(content) + "</body></article>"; }

struct JatsCase {
  std::string text;
  std::string want;
};

void run_jats(const std::vector<JatsCase>& cases) {
  for (const JatsCase& c : cases) EXPECT_EQ(jats_doc(c.text), c.want) << "input: " << c.text;
}

const std::string kJatsFail = "error: missing or unreadable resource: jats import: ";

TEST(PeltaJatsImport, ArticleStructure) {
  run_jats({
      {"", ""},
      {"<article>\n  </article>", ""},
      {"<front><article-meta><title-group><article-title>The <italic>T</italic></article-title></title-group>"
       "<contrib-group><contrib contrib-type='editor'><name><surname>Quill</surname><given-names>Mara</given-names>"
       "</name><aff>Somewhere</aff></contrib><contrib><name><surname>Roe</surname></name></contrib>"
       "<contrib><string-name>A. N. Other</string-name><surname>X</surname></contrib><contrib><collab>C</collab>"
       "</contrib></contrib-group></article-meta></front>",
       "P{E={\"The \" E/{\"T\"}}} P{E=:{\"Mara Quill\"}} P{E=:{\"Roe\"}} P{E=:{\"A. N. Other\"}}"},
      {"<front><front></front><article-title>T</article-title></front>", "P{E={\"T\"}}"},
      {"<front><abstract><title>Abstract</title><p>Text.</p></abstract></front>", "S=\"[P{\"Text.\"}]"},
      {"<front><abstract><title>A<fn><p>n</p></fn></title></abstract></front>",
       kJatsFail + "<title> outside the head of a <sec> (in <abstract>)"},
      {jats_body("<p>x</p><p/><disp-quote/>"), "P{\"x\"} P{} S\"[]"},
      {jats_body("<sec/>"), kJatsFail + "sec without a title"},
      {"<front/><body/><back/>", ""},
      {jats_body("<sec><title>A</title><p>x</p></sec>"), "S#L{\"A\"}[P{\"x\"}]"},
      {jats_body("<sec><title>1</title><sec><title>2</title><sec><title>3</title><sec><title>4</title><sec><title>5"
            "</title></sec></sec></sec></sec></sec>"),
       "S#L{\"1\"}[S##L{\"2\"}[S###L{\"3\"}[S####L{\"4\"}[S####L{\"5\"}[]]]]]"},
      {jats_body("<sec><title>A</title><disp-quote><sec><title>B</title><p>x</p></sec></disp-quote></sec>"),
       "S#L{\"A\"}[S\"[S##L{\"B\"}[P{\"x\"}]]]"},
      {jats_body("<sec><label>1</label><title>A</title></sec>"),
       kJatsFail + "unsupported <label> at block level"},
      {jats_body("<sec><p>x</p></sec>"), kJatsFail + "sec without a title"},
      {jats_body("<title>T</title>"), kJatsFail + "<title> outside the head of a <sec> (in <body>)"},
      {jats_body("<sec><title>A</title><title>B</title></sec>"), kJatsFail + "<title> outside the head of a <sec> (in <sec>)"},
      {jats_body("text"), kJatsFail + "bare text at block level: `text`"},
      {jats_body("<list><list-item/></list>"),
       kJatsFail + "unsupported <list> at block level"},
      {"<note/>", kJatsFail + "unexpected <note/> at document level"},
      {"<note>", kJatsFail + "unexpected <note> at document level"},
      {"</body>", kJatsFail + "unexpected </body> at document level"},
      {"<front><article-title>T", kJatsFail + "unterminated <article-title>"},
      {"<front>", kJatsFail + "unterminated <front>"},
      {"<front><contrib><surname>Q</surname>", kJatsFail + "unterminated <contrib>"},
      {"<front><contrib><surname><italic>X</italic></surname></contrib></front>",
       "error: missing or unreadable resource: docbook import: unsupported <italic> in <surname>"},
      {"<body><p>x</p>", kJatsFail + "unterminated <body>"},
  });
}

TEST(PeltaJatsImport, InlinesAndFootnotes) {
  run_jats({
      {jats_body("<p>See <xref ref-type=\"bibr\" rid=\"b1\">[1]</xref>.</p>"), "P{\"See \" M>[[b1] \".\"}"},
      {jats_body("<p><xref ref-type='bibr' rid='b1 b2'/></p>"), "P{M>[[b1 b2]}"},
      {jats_body("<p><xref ref-type='fig' rid='f1'/></p>"), kJatsFail + "only xref[ref-type=bibr] is supported"},
      {jats_body("<p><xref/></p>"), kJatsFail + "only xref[ref-type=bibr] is supported"},
      {jats_body("<p><xref ref-type='bibr'/></p>"), kJatsFail + "xref without rid"},
      {jats_body("<p><xref ref-type='bibr' rid='b'>x"), "error: missing or unreadable resource: tei import: unterminated <xref> at line 1 column 19"},
      {jats_body("<p><ext-link xlink:href='U'>site</ext-link></p>"), "P{E><{\"U\"}}"},
      {jats_body("<p><ext-link> http://e.org </ext-link></p>"), "P{E><{\"http://e.org\"}}"},
      {jats_body("<p>  a   <bold> b </bold>  c  </p>"), "P{\"a \" E*{\"b\"} \" c\"}"},
      {jats_body("<p><italic>i</italic><monospace> m &amp; </monospace></p>"), "P{E/{\"i\"} V\" m & \"}"},
      {jats_body("<p><monospace><![CDATA[a &lt; b]]></monospace></p>"), "P{V\"a &lt; b\"}"},
      {jats_body("<p><sup>2</sup></p>"),
       kJatsFail + "unsupported <sup> inline"},
      {jats_body("<p><bold>x</p>"), kJatsFail + "unsupported </p> inline"},
      {jats_body("<p>a<fn><p>x</p></fn> b<fn><p>y<fn><p>z</p></fn></p></fn></p><p>c</p>"),
       "P{\"a\" X^[n1] \" b\" X^[n2]} S^[P{\"x\"}](n1) S^[P{\"y\" X^[n3]} S^[P{\"z\"}](n3)](n2) P{\"c\"}"},
      {jats_body("<sec><title>T<fn><p>t</p></fn></title><p><bold>b<fn><p>u</p></fn></bold></p></sec>"),
       "S#L{\"T\" X^[n1]}[S^[P{\"t\"}](n1) P{E*{\"b\" X^[n2]}} S^[P{\"u\"}](n2)]"},
      // Footnote labels run on through front matter and body; a title's own
      // footnote keeps its label but has nowhere to stand.
      {"<front><article-title>T<fn><p>f</p></fn></article-title><abstract><p>a<fn><p>g</p></fn></p></abstract>"
       "</front><body><p>b<fn><p>h</p></fn></p></body>",
       "P{E={\"T\" X^[n1]}} S=\"[P{\"a\" X^[n2]} S^[P{\"g\"}](n2)] P{\"b\" X^[n3]} S^[P{\"h\"}](n3)"},
  });
}

TEST(PeltaJatsImport, References) {
  run_jats({
      {"<back><ref-list><title>References</title><ref id=\"r1\"><element-citation publication-type=\"journal\">"
       "<person-group><name><surname>Roe</surname><given-names>A</given-names></name><name><surname>Poe</surname>"
       "</name></person-group><article-title>T</article-title><source>J</source><year>2001</year><fpage>1</fpage>"
       "<lpage>9</lpage></element-citation></ref></ref-list></back>",
       "G:citora[S&L{\"r1\"}[S:L{\"author\"}[P{\"Roe, A and Poe\"}] S:L{\"title\"}[P{\"T\"}] "
       "S:L{\"journal\"}[P{\"J\"}] S:L{\"year\"}[P{\"2001\"}] S:L{\"pages\"}[P{\"1\"}] S:L{\"lpages\"}[P{\"9\"}]]"
       ".article]"},
      {"<back><ref id='r2'><mixed-citation publication-type='book'>Roe A. <source>Book</source>.\n 2001."
       "</mixed-citation></ref></back>",
       "G:citora[S&L{\"r2\"}[S:L{\"note\"}[P{\"Roe A. Book. 2001.\"}]].book]"},
      {"<back><ref id='r3'><element-citation publication-type='report'><volume>4</volume><year></year>"
       "<publisher-name>P</publisher-name></element-citation></ref><ref id='r4'/></back>",
       "G:citora[S&L{\"r3\"}[S:L{\"volume\"}[P{\"4\"}] S:L{\"publisher\"}[P{\"P\"}]].report S&L{\"r4\"}[].misc]"},
      {"<back><ref id='r5'><string-name>Smith &amp; Co</string-name><string-name><given-names>G</given-names>"
       "</string-name><name></name></ref></back>",
       "G:citora[S&L{\"r5\"}[S:L{\"author\"}[P{\"Smith & Co and , G and \"}]].misc]"},
      {"<back><ref id='r6'><string-name> Roe <x>A.</x> </string-name></ref></back>",
       "G:citora[S&L{\"r6\"}[S:L{\"author\"}[P{\"RoeA.\"}]].misc]"},
      // The bibliography stands last, whatever the order of the source.
      {"<back><ref id='b1'/></back><body><p>See <xref ref-type='bibr' rid='b1'/> and <xref ref-type='bibr' "
       "rid='b9'/>.</p></body>",
       "P{\"See \" M>[[b1] \" and \" M>[[b9] \".\"} G:citora[S&L{\"b1\"}[].misc]"},
      {"<back><ref></ref></back>", kJatsFail + "ref without id"},
      {"<back><ref id='r'>", kJatsFail + "unterminated <ref>"},
      {"<back><ref id='r'><name><surname>x</surname>", kJatsFail + "unterminated <name>"},
      {"<back><ref id='r'><mixed-citation>x<i>y</i>", kJatsFail + "unterminated <mixed-citation>"},
      {"<back>", kJatsFail + "unterminated <back>"},
      {"<back><ref id='r'><year><b>1</b></year></ref></back>",
       "error: missing or unreadable resource: docbook import: unsupported <b> in <year>"},
  });
}

TEST(PeltaJatsImport, NestingBoundAndCounter) {
  const std::string deep = kJatsFail + "nesting deeper than 64 levels";
  std::string quotes = "<body>";
  std::string want;
  for (int i = 0; i < 63; ++i) quotes += "<disp-quote>";
  for (int i = 0; i < 63; ++i) quotes += "</disp-quote>";
  for (int i = 0; i < 63; ++i) want += "S\"[";
  for (int i = 0; i < 63; ++i) want += "]";
  // The walk of the body counts too.
  EXPECT_EQ(jats_doc(quotes + "</body>"), want);
  EXPECT_EQ(jats_doc("<body><disp-quote>" + quotes.substr(6) + "</disp-quote></body>"), deep);
  std::string bold = "<body><p>";
  for (int i = 0; i < 100000; ++i) bold += "<bold>";
  EXPECT_EQ(jats_doc(bold), deep);
  std::string notes = "<body>";
  for (int i = 0; i < 40; ++i) notes += "<p><fn>";
  EXPECT_EQ(jats_doc(notes), deep);
  EXPECT_EQ(Nesting::depth(), 0u);
}

}  // namespace
}  // namespace vesko::pelta::endo
