#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "pelta/src/docx/docx.hpp"
#include "pelta/tests/show.hpp"

namespace vesko::pelta::docx {
namespace {

namespace fs = std::filesystem;
using testing::show;
using Parts = std::vector<std::pair<std::string, std::string>>;

std::string zip_of(const Parts& parts) {
  const fs::path path = fs::temp_directory_path() / ("pelta-docx-" + std::to_string(::getpid()) + ".zip");
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const auto& [name, data] : parts) {
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_RAW);
  }
  zip_close(z);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  fs::remove(path);
  return bytes;
}

std::string body(std::string_view content) {
  return "<w:document><w:body>" + std::string(content) + "</w:body></w:document>";
}

std::string imported(const Parts& parts) {
  auto r = import(zip_of(parts));
  if (!r) return "error: " + r.error().display();
  EXPECT_EQ(r->dialektos, "velluma");
  return show(r->blocks);
}

std::string p(std::string_view text, std::string_view ppr = "") {
  return "<w:p>" + (ppr.empty() ? std::string() : "<w:pPr>" + std::string(ppr) + "</w:pPr>") + "<w:r><w:t>" +
         std::string(text) + "</w:t></w:r></w:p>";
}
std::string styled(std::string_view text, std::string_view style) {
  return p(text, "<w:pStyle w:val=\"" + std::string(style) + "\"/>");
}
std::string heading(std::string_view text, int level) {
  return p(text, "<w:outlineLvl w:val=\"" + std::to_string(level) + "\"/>");
}
std::string item(std::string_view text, int num, int level) {
  return p(text, "<w:numPr><w:ilvl w:val=\"" + std::to_string(level) + "\"/><w:numId w:val=\"" + std::to_string(num) +
                     "\"/></w:numPr>");
}
std::string run(std::string_view text, std::string_view rpr) {
  return "<w:r><w:rPr>" + std::string(rpr) + "</w:rPr><w:t>" + std::string(text) + "</w:t></w:r>";
}
std::string cell(std::string_view content, std::string_view tcpr = "") {
  return "<w:tc>" + (tcpr.empty() ? std::string() : "<w:tcPr>" + std::string(tcpr) + "</w:tcPr>") +
         std::string(content) + "</w:tc>";
}

const std::string kNumbering =
    "<w:numbering><w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"decimal\"/></w:lvl>"
    "<w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"bullet\"/></w:lvl></w:abstractNum>"
    "<w:num w:numId=\"7\"><w:abstractNumId w:val=\"1\"/></w:num></w:numbering>";

struct Case {
  Parts parts;
  std::string want;
};

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(imported(c.parts), c.want) << "document: " << c.parts.front().second;
}

TEST(DocxImport, BrokenPackagesFailByName) {
  EXPECT_TRUE(imported({}).starts_with("error: missing or unreadable resource: docx import: not a zip: "))
      << imported({});
  auto r = import("plain text");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("missing or unreadable resource: docx import: not a zip: "));
  run_cases({
      {{{"Word/document.xml", body(p("x"))}},
       "error: missing or unreadable resource: docx import: word/document.xml is missing: not a Word document"},
      {{{"word/document.xml", "<w:document/>"}},
       "error: missing or unreadable resource: docx import: word/document.xml has no w:body"},
      {{{"word/document.xml", "<w:document><w:body><w:p><w:r><w:t>x</w:t></w:p></w:body>"}},
       "error: missing or unreadable resource: docx import: unterminated <w:r>"},
      {{{"word/document.xml", "<w:document><w:body><w:tbl><w:tr>"}},
       "error: missing or unreadable resource: docx import: unterminated <w:tbl>"},
      {{{"word/document.xml", "<w:document><w:body>" + p("x")}},
       "error: missing or unreadable resource: docx import: unterminated <w:body>"},
  });
}

TEST(DocxImport, HeadStructureAndRoles) {
  const std::string core =
      "<cp:coreProperties><dc:title> The T </dc:title><dc:creator>Ann</dc:creator></cp:coreProperties>";
  const std::string styles =
      "<w:styles><w:style w:styleId=\"H\"><w:pPr><w:outlineLvl w:val=\"1\"/></w:pPr></w:style>"
      "<w:style w:styleId=\"MyQuote\"><w:basedOn w:val=\"Quote\"/></w:style>"
      "<w:style w:styleId=\"Quote\"><w:basedOn w:val=\"Loop\"/></w:style>"
      "<w:style w:styleId=\"Loop\"><w:basedOn w:val=\"Quote\"/></w:style></w:styles>";
  run_cases({
      // Head from the core properties, title before author; a body title wins.
      {{{"word/document.xml", body(p("x"))}, {"docProps/core.xml", core}},
       "P{E={\"The T\"}} P{E=:{\"Ann\"}} P{\"x\"}"},
      {{{"word/document.xml", body(styled("Own", "Title"))}, {"docProps/core.xml", core}},
       "P{E=:{\"Ann\"}} P{E={\"Own\"}}"},
      // Sections by outline level; a level past 3 still gives "####".
      {{{"word/document.xml", body(heading("A", 0) + heading("B", 1) + p("b") + heading("C", 0) + heading("D", 5))}},
       "S#L{\"A\"}[S##L{\"B\"}[P{\"b\"}]] S#L{\"C\"}[S####L{\"D\"}[]]"},
      // An anchor paragraph before a deeper heading names it; before a sibling it stays.
      {{{"word/document.xml",
         body("<w:bookmarkStart w:name=\"_Intro here\"/>" + heading("A", 0) + "<w:bookmarkStart w:name=\"x\"/>" +
              heading("B", 0))}},
       "S#L{\"A\"}[P{A[x]}](Intro-here) S#L{\"B\"}[]"},
      // Style chain: based on Quote gives quote; a looping chain ends; outline in the style gives heading.
      {{{"word/document.xml", body(styled("q1", "MyQuote") + styled("q2", "Quote") + styled("h", "H"))},
        {"word/styles.xml", styles}},
       "S\"[P{\"q1\"} P{\"q2\"}] S##L{\"h\"}[]"},
      {{{"word/document.xml", body(styled("c", "SourceCode") + styled("s", "Subtitle") + styled("a", "Abstract"))}},
       "V\"c\" P{E=_{\"s\"}} S=\"[P{\"a\"}]"},
  });
}

TEST(DocxImport, ListsAttachAndCount) {
  run_cases({
      // 0, 1, 1, 0: the nested list ends the first item's grammata.
      {{{"word/document.xml", body(item("a", 7, 0) + item("b", 7, 1) + item("c", 7, 1) + item("d", 7, 0))},
        {"word/numbering.xml", kNumbering}},
       "S..[S.-(1)[P{\"a\"} S--[S-[P{\"b\"}] S-[P{\"c\"}]]] S.-(2)[P{\"d\"}]]"},
      // Unknown numbering: unordered; a body paragraph ends the list.
      {{{"word/document.xml", body(item("a", 3, 0) + p("x") + item("b", 3, 0))}},
       "S--[S-[P{\"a\"}]] P{\"x\"} S--[S-[P{\"b\"}]]"},
      // numId 0 is no list: the style's outline level decides.
      {{{"word/document.xml", body(p("h", "<w:numPr><w:numId w:val=\"0\"/></w:numPr><w:outlineLvl w:val=\"0\"/>"))}},
       "S#L{\"h\"}[]"},
  });
}

TEST(DocxImport, AlternateContentReadsTheFirstBranch) {
  const std::string box = "<w:txbxContent>" + p("BOX") + "</w:txbxContent>";
  const auto alternate = [](std::string_view branches) {
    return "<w:r><mc:AlternateContent>" + std::string(branches) + "</mc:AlternateContent></w:r>";
  };
  const std::string plain = "<w:r><w:t>Before</w:t></w:r>";
  run_cases({
      // A text box written twice: the drawing in the Choice, its VML copy in the Fallback.
      {{{"word/document.xml",
         body("<w:p>" + plain +
              alternate("<mc:Choice Requires=\"wps\"><w:drawing>" + box + "</w:drawing></mc:Choice><mc:Fallback><w:pict>" +
                        box + "</w:pict></mc:Fallback>") +
              "</w:p>")}},
       "P{\"Before\"} P{\"BOX\"}"},
      // Runs in the branches: only the first Choice; a lone Fallback is read.
      {{{"word/document.xml",
         body("<w:p>" + alternate("<mc:Choice><w:t>one</w:t></mc:Choice><mc:Choice><w:t>two</w:t></mc:Choice>"
                                  "<mc:Fallback><w:t>three</w:t></mc:Fallback>") +
              alternate("<mc:Fallback><w:t>+four</w:t></mc:Fallback>") + "</w:p>")}},
       "P{\"one+four\"}"},
      // Paragraphs in the branches.
      {{{"word/document.xml",
         body("<mc:AlternateContent><mc:Choice>" + p("new") + "</mc:Choice><mc:Fallback>" + p("old") +
              "</mc:Fallback></mc:AlternateContent>")}},
       "P{\"new\"}"},
  });
}

TEST(DocxImport, ListsThroughParagraphStyles) {
  const std::string styles =
      "<w:styles><w:style w:styleId=\"ListNumber\"><w:pPr><w:numPr><w:numId w:val=\"7\"/></w:numPr></w:pPr></w:style>"
      "<w:style w:styleId=\"Mine\"><w:basedOn w:val=\"ListNumber\"/></w:style>"
      "<w:style w:styleId=\"Sub\"><w:pPr><w:numPr><w:ilvl w:val=\"1\"/><w:numId w:val=\"7\"/></w:numPr></w:pPr></w:style>"
      "<w:style w:styleId=\"H\"><w:pPr><w:numPr><w:numId w:val=\"7\"/></w:numPr><w:outlineLvl w:val=\"0\"/></w:pPr>"
      "</w:style></w:styles>";
  run_cases({
      // The style's numbering, also through the based-on chain; its level.
      {{{"word/document.xml", body(styled("a", "ListNumber") + styled("b", "Sub") + styled("c", "Mine"))},
        {"word/styles.xml", styles},
        {"word/numbering.xml", kNumbering}},
       "S..[S.-(1)[P{\"a\"} S--[S-[P{\"b\"}]]] S.-(2)[P{\"c\"}]]"},
      // The paragraph's numbering id 0 wins over the style's; a numbered heading style stays a heading.
      {{{"word/document.xml",
         body(p("x", "<w:pStyle w:val=\"ListNumber\"/><w:numPr><w:numId w:val=\"0\"/></w:numPr>") + styled("h", "H"))},
        {"word/styles.xml", styles},
        {"word/numbering.xml", kNumbering}},
       "P{\"x\"} S#L{\"h\"}[]"},
  });
}

TEST(DocxImport, RunsMergeByFormatting) {
  run_cases({
      {{{"word/document.xml",
         body("<w:p>" + run("ab", "<w:b/>") + run("cd", "<w:b w:val=\"on\"/>") + run("e", "<w:b/><w:i/>") +
              run("f", "<w:b w:val=\"0\"/>") + run("g", "<w:i w:val=\"false\"/>") + "</w:p>")}},
       "P{E*{\"abcd\"} E*/{\"e\"} \"fg\"}"},
      {{{"word/document.xml",
         body("<w:p>" + run("x", "<w:rStyle w:val=\"VerbatimChar\"/><w:b/>") + run("y", "<w:rStyle w:val=\"SourceCode\"/>") +
              "</w:p>")}},
       "P{V\"x\" V\"y\"}"},
      // Tabs and breaks are spaces (trimmed at the ends); page breaks nothing; deleted text never shows.
      {{{"word/document.xml",
         body("<w:p><w:r><w:tab/><w:t>a</w:t><w:br w:type=\"page\"/><w:t>b</w:t><w:cr/><w:t>c</w:t><w:br/></w:r>"
              "<w:del><w:r><w:t>gone</w:t></w:r></w:del><w:ins><w:r><w:t>+</w:t></w:r></w:ins></w:p>")}},
       "P{\"ab c +\"}"},
      // Symbols: hex codes, surrogates and codes past Unicode as U+FFFD, unreadable ones nothing.
      {{{"word/document.xml",
         body("<w:p><w:r><w:sym w:char=\"41\"/><w:sym w:char=\"D800\"/><w:sym w:char=\"110000\"/>"
              "<w:sym w:char=\"zz\"/><w:sym w:char=\"+\"/></w:r></w:p>")}},
       "P{\"A\xEF\xBF\xBD\xEF\xBF\xBD\"}"},
      // A non-breaking hyphen is a hyphen of the word; an optional one shows nothing.
      {{{"word/document.xml",
         body("<w:p><w:r><w:t>non</w:t><w:noBreakHyphen/><w:t>stop</w:t><w:softHyphen/><w:t>x</w:t></w:r></w:p>")}},
       "P{\"non-stopx\"}"},
  });
}

TEST(DocxImport, TablesWithSpans) {
  const std::string header = "<w:trPr><w:tblHeader/></w:trPr>";
  run_cases({
      {{{"word/document.xml",
         body("<w:tbl><w:tr>" + header + cell(p("h1")) + cell(p("h2")) + "</w:tr><w:tr>" + cell(p("a")) + cell(p("b")) +
              "</w:tr></w:tbl>")}},
       "S+[S+=[S+:[P{\"h1\"}] S+:[P{\"h2\"}]] S+-[S+:[P{\"a\"}] S+:[P{\"b\"}]]]"},
      // A restart with two continues below: "+_" 3; a column span: "+>" 2; both, in that order.
      {{{"word/document.xml",
         body("<w:tbl><w:tr>" + cell(p("x"), "<w:gridSpan w:val=\"2\"/><w:vMerge w:val=\"restart\"/>") + cell(p("y")) +
              "</w:tr><w:tr>" + cell(p("gone"), "<w:gridSpan w:val=\"2\"/><w:vMerge/>") + cell(p("z")) +
              "</w:tr><w:tr>" + cell("", "<w:gridSpan w:val=\"2\"/><w:vMerge w:val=\"continue\"/>") +
              cell("", "<w:gridSpan w:val=\"99999999999999999999999\"/>") + "</w:tr></w:tbl>")}},
       "S+[S+-[S+:[P{M+>[2] M+_[3] \" \" \"x\"}] S+:[P{\"y\"}]] S+-[S+:[P{\"z\"}]] S+-[S+:[]]]"},
      // A caption after a table is its hypograph; before it, its lemma.
      {{{"word/document.xml",
         body(styled("Before", "Caption") + "<w:tbl><w:tr>" + cell(p("c")) + "</w:tr></w:tbl>" + styled("After", "Caption"))}},
       "S+L{\"Before\"}[S+-[S+:[P{\"c\"}]]]H{\"After\"}"},
  });
}

std::string nested_tables(int depth) {
  std::string s = p("core");
  for (int k = 0; k < depth; ++k) s = "<w:tbl><w:tr><w:tc>" + s + "</w:tc></w:tr></w:tbl>";
  return s;
}

TEST(DocxImport, NestingIsBounded) {
  auto ok = import(zip_of({{"word/document.xml", body(nested_tables(64))}}));
  EXPECT_TRUE(ok) << ok.error().display();
  auto deep = import(zip_of({{"word/document.xml", body(nested_tables(65))}}));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().display(), "missing or unreadable resource: docx import: nesting deeper than 64 levels");
  std::string links = "<w:r><w:t>x</w:t></w:r>";
  for (int k = 0; k < 5000; ++k) links = "<w:hyperlink>" + links + "</w:hyperlink>";
  auto hl = import(zip_of({{"word/document.xml", body("<w:p>" + links + "</w:p>")}}));
  ASSERT_FALSE(hl);
  EXPECT_EQ(hl.error().display(), "missing or unreadable resource: docx import: nesting deeper than 64 levels");
}

TEST(DocxImport, NotesCommentsAndSelfReferences) {
  const std::string foot =
      "<w:footnotes><w:footnote w:type=\"separator\" w:id=\"-1\"><w:p/></w:footnote>"
      "<w:footnote w:id=\"2\">" + p("two") + "</w:footnote><w:footnote w:id=\"5\">" + p("five") + "</w:footnote>"
      "</w:footnotes>";
  const std::string ref = "<w:r><w:footnoteReference w:id=\"2\"/></w:r>";
  run_cases({
      {{{"word/document.xml",
         body("<w:p>" + ref + ref + "<w:r><w:footnoteReference w:id=\"5\"/><w:footnoteReference w:id=\"-1\"/></w:r>"
              "<w:r><w:commentReference w:id=\"0\"/></w:r></w:p>")},
        {"word/footnotes.xml", foot},
        {"word/comments.xml", "<w:comments><w:comment w:id=\"0\">" + p("c") + "</w:comment></w:comments>"}},
       "P{X^[f1] X^[f1] X^[f2] X^![c1]} S^[P{\"two\"}](f1) S^[P{\"five\"}](f2) S^![P{\"c\"}](c1)"},
      // No notes part: no callout, no error (and an empty paragraph makes no block).
      {{{"word/document.xml", body("<w:p>" + ref + "</w:p>" + p("x"))}}, "P{\"x\"}"},
      // A footnote that refers to itself, and one to a note that never appears.
      {{{"word/document.xml", body("<w:p>" + ref + "</w:p>")},
        {"word/footnotes.xml",
         "<w:footnotes><w:footnote w:id=\"2\"><w:p><w:r><w:t>self</w:t><w:footnoteReference w:id=\"2\"/>"
         "<w:footnoteReference w:id=\"9\"/></w:r></w:p></w:footnote></w:footnotes>"}},
       "P{X^[f1]} S^[P{\"self\" X^[f1]}](f1)"},
      // Comments that refer to one another.
      {{{"word/document.xml", body("<w:p><w:r><w:commentReference w:id=\"1\"/></w:r></w:p>")},
        {"word/comments.xml",
         "<w:comments><w:comment w:id=\"1\"><w:p><w:r><w:commentReference w:id=\"2\"/></w:r></w:p></w:comment>"
         "<w:comment w:id=\"2\"><w:p><w:r><w:commentReference w:id=\"1\"/></w:r></w:p></w:comment></w:comments>"}},
       "P{X^![c2]} S^![P{X^![c2]}](c1) S^![P{X^![c1]}](c2)"},
  });
}

std::string field(std::string_view instr, std::string_view result) {
  return "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>" + std::string(instr) +
         "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>" + std::string(result) +
         "</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
}

TEST(DocxImport, FieldsHyperlinksAndCitations) {
  const std::string rels =
      "<Relationships><Relationship Id=\"r1\" Target=\"http://x.org/\" TargetMode=\"External\"/>"
      "<Relationship Id=\"r2\" Target=\"other.xml\"/></Relationships>";
  const std::string csl =
      "ADDIN ZOTERO_ITEM CSL_CITATION {\"citationItems\":[{\"id\":1,\"itemData\":{\"citation-key\":\"Smith:2020 (b)\","
      "\"type\":\"chapter\",\"title\":\"T\",\"container-title\":\"Book\",\"author\":[{\"family\":\"Smith\",\"given\":"
      "\"Anna\"},{\"literal\":\"ACME\"},{\"given\":\"Only\"}],\"issued\":{\"date-parts\":[[2020,5]]}}},"
      "{\"id\":42,\"itemData\":{\"title\":\"lost to the source tagged 42\"}}]}";
  const std::string endnote =
      "ADDIN EN.CITE &lt;EndNote&gt;&lt;Cite&gt;&lt;record&gt;&lt;rec-number&gt;7&lt;/rec-number&gt;"
      "&lt;ref-type name=\"Book\"&gt;6&lt;/ref-type&gt;&lt;contributors&gt;&lt;authors&gt;&lt;author&gt;Doe, J"
      "&lt;/author&gt;&lt;/authors&gt;&lt;/contributors&gt;&lt;/record&gt;&lt;/Cite&gt;&lt;/EndNote&gt;";
  const std::string sources =
      "<b:Sources><b:Source><b:Tag> Smi20 </b:Tag><b:SourceType>JournalArticle</b:SourceType>"
      "<b:Author><b:Author><b:NameList><b:Person><b:Last>Smith</b:Last><b:First>Anna</b:First><b:Middle>B."
      "</b:Middle></b:Person><b:Person><b:Last>Doe</b:Last></b:Person></b:NameList></b:Author>"
      "<b:Translator><b:NameList><b:Person><b:Last>T</b:Last></b:Person></b:NameList></b:Translator></b:Author>"
      "<b:JournalName>J</b:JournalName></b:Source><b:Source><b:Tag>42</b:Tag></b:Source>"
      "<b:Source><b:Title>untagged</b:Title></b:Source></b:Sources>";
  run_cases({
      {{{"word/document.xml",
         body("<w:p><w:hyperlink r:id=\"r1\"><w:r><w:t>site</w:t></w:r></w:hyperlink>"
              "<w:hyperlink r:id=\"r1\"><w:r><w:t>http://x.org/</w:t></w:r></w:hyperlink>"
              "<w:hyperlink w:anchor=\"_Ref1\"><w:r><w:t>see</w:t></w:r></w:hyperlink>"
              "<w:hyperlink r:id=\"r2\"><w:r><w:t> in </w:t></w:r></w:hyperlink></w:p>")},
        {"word/_rels/document.xml.rels", rels}},
       "P{\"site\" \" (\" E><{\"http://x.org/\"} \")\" E><{\"http://x.org/\"} \"see\" M>[Ref1] \"in\"}"},
      {{{"word/document.xml",
         body("<w:p>" + field(" XE \"term\" ", "shown") + field("PAGE", "3") + field("HYPERLINK \"http://y/\"", "http://y/") +
              field("CITATION Smi20 \\l 1033", "(Smith 2020)") + field("CITATION", "kept") + "</w:p>")}},
       "P{M%%[term] \"3\" E><{\"http://y/\"} D{M>[[Smi20] \"(Smith 2020)\"} \"kept\"}"},
      // A bibliography field drops everything up to its end, across paragraphs.
      {{{"word/document.xml",
         body("<w:p><w:r><w:t>a</w:t><w:fldChar w:fldCharType=\"begin\"/><w:instrText> ADDIN ZOTERO_BIBL x"
              "</w:instrText><w:fldChar w:fldCharType=\"separate\"/><w:t>gone</w:t></w:r></w:p><w:p><w:r><w:t>also"
              "</w:t><w:fldChar w:fldCharType=\"end\"/><w:t>b</w:t></w:r></w:p>")}},
       "P{\"a\"} P{\"b\"}"},
      // CSL-JSON and EndNote citations, merged with the customXml sources (a source wins over a citation entry).
      {{{"word/document.xml", body("<w:p>" + field(csl, "(S 2020)") + field(endnote, "") + field("CITATION Smi20", "") + "</w:p>")},
        {"customXml/item10.xml", sources},
        {"customXml/item2.xml", "<b:Sources><b:Source><b:Tag>first</b:Tag></b:Source></b:Sources>"},
        {"customXml/itemProps1.xml", "<b:Sources><b:Source><b:Tag>never</b:Tag></b:Source></b:Sources>"}},
       "P{D{M>[[Smith-2020-b] M>[[42] \"(S 2020)\"} M>[[Doe7] M>[[Smi20]} "
       "G:citora[S&L{\"Smi20\"}[S:L{\"author\"}[P{\"Smith, Anna B. and Doe\"}] S:L{\"journal\"}[P{\"J\"}]].article "
       "S&L{\"42\"}[].misc S&L{\"first\"}[].misc "
       "S&L{\"Smith-2020-b\"}[S:L{\"author\"}[P{\"Smith, Anna and ACME\"}] S:L{\"title\"}[P{\"T\"}] "
       "S:L{\"booktitle\"}[P{\"Book\"}] S:L{\"year\"}[P{\"2020\"}]].incollection "
       "S&L{\"Doe7\"}[S:L{\"author\"}[P{\"Doe, J\"}]].book]"},
  });
}

TEST(DocxImport, ImagesFiguresAndBombs) {
  const std::string rels =
      "<Relationships><Relationship Id=\"i1\" Target=\"/word/media/a.png\"/>"
      "<Relationship Id=\"i2\" Target=\"http://x/b.png\" TargetMode=\"External\"/></Relationships>";
  const std::string pic = "<w:p><w:r><w:drawing><a:blip r:embed=\"i1\"/></w:drawing></w:r></w:p>";
  run_cases({
      {{{"word/document.xml", body(pic + styled("Cap", "Caption") + pic + p("after") +
                                   "<w:p><w:r><w:drawing><a:blip r:embed=\"i2\"/></w:drawing></w:r></w:p>")},
        {"word/_rels/document.xml.rels", rels},
        {"word/media/a.png", std::string(100, 'x')}},
       "S<~[MEDIA[media/a.png] P{\"Cap\"}] MEDIA[media/a.png] P{\"after\"}"},
  });
  // A member that inflates far past its size stops at the ZIP module's ratio.
  auto bomb = import(zip_of({{"word/document.xml", body(p("x"))}, {"word/media/z.bin", std::string(200u << 20, '\0')}}));
  ASSERT_FALSE(bomb);
  EXPECT_NE(bomb.error().display().find("docx import: word/media/z.bin: inflates past"), std::string::npos)
      << bomb.error().display();
}

TEST(DocxImport, OnymMakers) {
  const std::pair<std::string, std::optional<std::string>> anchors[] = {
      {"_Toc 12.3", "Toc-12-3"}, {"__", std::nullopt}, {"caf\xC3\xA9 (x)", "caf\xC3\xA9-x"}};
  for (const auto& [name, want] : anchors) EXPECT_EQ(anchor_onym(name), want) << name;
  EXPECT_EQ(citation_key("Smith:2020 (b)"), "Smith-2020-b");
  EXPECT_EQ(citation_key("  _42_  "), "42");
  EXPECT_EQ(citation_key("--"), "");
}

}  // namespace
}  // namespace vesko::pelta::docx
