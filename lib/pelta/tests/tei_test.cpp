/*
 * Feeds small TEI texts to import_tei and compares the resulting blocks, printed by show as one
 * compact string, with a string written out in each case. Most cases sit in tables of fragment and
 * want: body wraps a fragment in a document, doc imports it, and run_table compares. Without a
 * unit, doc also runs the import that hands its blocks to a sink and demands the same outcome, as
 * dict does for dictionaries. Failures are turned into strings too, so refusals stand in the same
 * tables as results. run_checked_table goes on to put the documents it reads through the
 * canonical-form checks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelta/src/dialektos/dialektos.hpp"
#include "pelta/src/endo/tei.hpp"
#include "pelta/src/kanonizo.hpp"
#include "pelta/src/parser/parser.hpp"
#include "pelta/tests/fixtures.hpp"
#include "pelta/tests/show.hpp"

namespace vesko::pelta::endo {
namespace {

using testing::show;

// Keeps what the import hands over, so that it can be compared after the import has returned. The
// dialektos arrives as a view and is copied into a string, since a view need not outlive the call;
// blocks are moved in and stay in the order of arrival.
class TeiBlocks final : public parser::BlockSink {
 public:
  void begin(std::string_view d, const std::optional<std::string>& v) override {
    dialektos = d;
    version = v;
  }
  void block(Block&& b) override { blocks.push_back(std::move(b)); }
  std::string dialektos;
  std::optional<std::string> version;
  Blocks blocks;
};

// The import handed over a block at a time gives what the whole import
// gives: its document, or its error.
void expect_streamed_as_whole(std::string_view xml, const Result<Document>& whole) {
  TeiBlocks sink;
  const auto streamed = import_tei(xml, sink);
  // When the whole import refuses the text, the sink's import must refuse it with the same
  // message. Blocks that reached the sink before the error are not compared.
  if (!whole) {
    ASSERT_FALSE(streamed) << xml;
    EXPECT_EQ(streamed.error().display(), whole.error().display()) << xml;
    return;
  }
  // A failed ASSERT returns from this helper and not from the test, so the caller's table goes on
  // with its next case.
  ASSERT_TRUE(streamed) << xml << ": " << streamed.error().display();
  EXPECT_EQ(sink.dialektos, whole->dialektos) << xml;
  EXPECT_EQ(sink.version, whole->version) << xml;
  EXPECT_EQ(show(sink.blocks), show(whole->blocks)) << xml;
  // The printed forms come first because a mismatch there can be read; the comparison of the
  // blocks themselves also covers whatever the compact form does not print.
  EXPECT_TRUE(sink.blocks == whole->blocks) << xml;
}

// The whole document's blocks in the compact form, or the error's display;
// the streamed import (there is none with a unit) is checked against it.
std::string doc(std::string_view xml, std::optional<std::string_view> unit = std::nullopt) {
  // In the printed form P is a paragraph, S a section with its symbol, V verse, E a marked run, M
  // a mark with a parameter and MS a milestone. L holds a lemma, round brackets a name, and a dot
  // starts a genos. In verse a slash parts lines and a bar parts strophes. A note leaves a call
  // such as X^[n1] in the text, and its body is a section ending in (n1).
  auto r = import_tei(xml, unit);
  if (!unit) expect_streamed_as_whole(xml, r);
  if (!r) return "error: " + r.error().display();
  // Texts without dictionary entries come out in velluma and with no version. Dictionary texts go
  // through dict, which expects another dialektos.
  EXPECT_EQ(r->dialektos, "velluma");
  EXPECT_FALSE(r->version);
  return show(r->blocks);
}

// A fragment read as the content of the body.
std::string body(std::string_view fragment) {
  return doc("<TEI><text><body>" + std::string(fragment) + "</body></text></TEI>");
}

struct TeiCase {
  std::string xml;
  std::string want;
};

// The first word is put there by doc and dict, the rest is the error's own display. Tests that
// read an error's display directly, like the one for read_app, leave out the first word.
const std::string kTei = "error: missing or unreadable resource: tei import: ";

// A want of "unterminated <x>" reads the fragment as the document's unclosed end.
void run_table(const std::vector<TeiCase>& cases) {
  for (const TeiCase& c : cases) {
    if (c.want.starts_with("unterminated <")) {
      // The wrapper of body is not used here, since its end tags would follow the fragment and the
      // text would no longer simply stop inside the element. With the lg case the import sees TEI,
      // text, body, lg and one line, then nothing, and must name lg.
      EXPECT_EQ(doc("<TEI><text><body>" + c.xml), kTei + c.want) << "fragment: " << c.xml;
    } else {
      EXPECT_EQ(body(c.xml), c.want) << "fragment: " << c.xml;
    }
  }
}

// What may stand outside the body: blanks, a byte order mark and the XML declaration pass, page
// breaks and gaps are dropped even with an n, and words or unknown tags are refused. An empty text
// is an empty document, not an error.
TEST(PeltaTeiImport, DocumentLevel) {
  EXPECT_EQ(doc(""), "");
  EXPECT_EQ(doc("\uFEFF<?xml version='1.0'?><TEI><teiHeader/> \n<text><body><p>a</p></body></text></TEI>"), "P{\"a\"}");
  EXPECT_EQ(doc("<TEI><text><pb/><gap></gap><pb n='1'/><body/></text></TEI>"), "");
  EXPECT_EQ(doc("<TEI><teiHeader></teiHeader>word<text/></TEI>"),
            kTei + "unexpected text \"word\" at document level");
  EXPECT_EQ(doc("<TEI></div></TEI>"), kTei + "unexpected </div> at document level");
  EXPECT_EQ(doc("<TEI><foo/></TEI>"), kTei + "unexpected <foo/> at document level");
  // A self-closing bibl holds no record, so this bibliography yields no block, and the contents of
  // standOff and xenoData are passed over without being read as text.
  EXPECT_EQ(doc("<TEI><text><back><listBibl><bibl/></listBibl></back><standOff>x</standOff><xenoData/></text></TEI>"), "");
  EXPECT_EQ(doc("<TEI><text><body><p>a</p>"), kTei + "unterminated <body>");
  // This refusal gives a position, counted from 1, where the unclosed tag starts. The refusals
  // with a position further down count in the same way.
  EXPECT_EQ(doc("<a"), kTei + "unterminated tag at line 1 column 1");
}

// The imported document passes the canonical-form checks of its dialektos.
std::string check_failure(std::string_view xml) {
  // Returns an empty string when the document passes. Otherwise the message tells the stage: the
  // prefixes import and resolve mark the two steps before the check, and a refusal by the check
  // itself stands bare, so that a table can name it.
  auto r = import_tei(xml);
  if (!r) return "import: " + r.error().display();
  testing::TempDir dir;
  auto d = dialektos::resolve(dir.path(), r->dialektos);
  if (!d) return "resolve: " + d.error().display();
  if (auto c = kanonizo::check(*r, *d, dir.path()); !c) return c.error().display();
  return "";
}

// Like run_table, and every document read passes the canonical-form checks.
void run_checked_table(const std::vector<TeiCase>& cases) {
  run_table(cases);
  for (const TeiCase& c : cases) {
    // Refusals leave no document to check. Both spellings have to be skipped, because a want of
    // the unterminated kind gets its error prefix inside run_table and does not carry it here.
    if (c.want.starts_with("error") || c.want.starts_with("unterminated <")) continue;
    EXPECT_EQ(check_failure("<TEI><text><body>" + c.xml + "</body></text></TEI>"), "") << "fragment: " << c.xml;
  }
}

// The lists of roles and persons turn into paragraphs, or into sections where a person has a note,
// and speeches turn into a section or into verse depending on what they hold.
TEST(PeltaTeiImport, CastListsPersonsAndSpeeches) {
  // An id that is no valid name, such as one with a blank, is dropped and the item stays. The
  // first name of a person counts, and a person without one yields nothing, not even the note. A
  // speaker reference is kept just where a speaker is given: with who but no speaker the
  // paragraphs stand alone. Lines straight after the speaker make a verse speech, into which
  // groups are flattened; a stage direction before the first line, or a paragraph after it, makes
  // a section holding verse instead.
  const std::vector<TeiCase> cases = {
      {"<castList><head>Persons</head><castItem xml:id='ham'><role>Hamlet</role>, <roleDesc>prince</roleDesc>"
       "</castItem></castList>",
       "P{E#_{\"Persons\"}} P{E:!{\"Hamlet\" \", \" \"prince\"}(ham)}"},
      {"<castList><castItem xml:id='a b'>A</castItem></castList>", "P{E:!{\"A\"}}"},
      {"<castList><castItem></castItem><castItem/><roleDesc></roleDesc><roleDesc>d</roleDesc></castList><p>after</p>",
       "P{E:!{}} P{E:!{}} P{\"d\"} P{\"after\"}"},
      {"<castList><castGroup><head>G</head><castItem>a</castItem></castGroup><castGroup/><castItem>b</castItem>"
       "</castList>",
       "P{E#_{\"G\"}} P{E:!{\"a\"}} P{E:!{\"b\"}}"},
      {"<castList><castItem>a<note>n</note></castItem></castList>", "P{E:!{\"a\" X^[n1]}} S^[P{\"n\"}](n1)"},
      {"<castList>x</castList>", kTei + "unsupported text \"x\" in <castList>"},
      {"<castList><castGroup><p>x</p></castGroup></castList>",
       kTei + "unsupported <p> in <castGroup>"},
      {"<castList></p></castList>", kTei + "unsupported </p> in <castList>"},
      {"<castList><castItem>a</castItem>", "unterminated <castList>"},
      // Person entries.
      {"<listPerson><person xml:id='p1'><persName>Anna</persName><note>a widow</note></person></listPerson>",
       "S:!!L{\"Anna\"}[P{\"a widow\"}](p1)"},
      {"<listPerson><head>H</head><person xml:id='b'><sex/><persName>Bob</persName><persName>X</persName></person>"
       "<personGrp><persName>Crowd</persName></personGrp></listPerson>",
       "P{E#_{\"H\"}} P{E:!{\"Bob\"}(b)} P{E:!{\"Crowd\"}}"},
      {"<listPerson><person><note>only a note</note></person><person><persName> </persName></person>"
       "<personGrp>x</personGrp><person/></listPerson>",
       ""},
      {"<listPerson><person><persName>A<note>n</note></persName></person></listPerson>",
       "P{E:!{\"A\" X^[n1]}} S^[P{\"n\"}](n1)"},
      {"<listPerson><person></p></person></listPerson>", kTei + "unsupported </p> in <person>"},
      {"<listPerson><person><persName>A</persName>", "unterminated <person>"},
      // Speeches in prose.
      {"<sp who='#ham'><speaker>Ham.</speaker><p>To be.</p></sp>", "S:L{M?:[ham] \"Ham.\"}[P{\"To be.\"}]"},
      {"<sp who='#x'><p>a</p><p>b</p></sp>", "P{\"a\"} P{\"b\"}"},
      {"<sp who='a)'><speaker>A</speaker><p>b</p></sp>", "S:L{\"A\"}[P{\"b\"}]"},
      {"<sp><speaker>A</speaker><l>x</l><p>y</p></sp>", "S:L{\"A\"}[V~[\"x\"] P{\"y\"}]"},
      {"<sp><speaker>A</speaker><stage>enters</stage><l>x</l></sp>", "S:L{\"A\"}[S:[[P{\"enters\"}] V~[\"x\"]]"},
      {"<sp><speaker>A<note>n</note></speaker><p>b</p></sp>", "S:L{\"A\" X^[n1]}[P{\"b\"}] S^[P{\"n\"}](n1)"},
      // Speeches in verse.
      {"<sp who='#a'><speaker>A</speaker><l>one</l><l>two</l></sp>", "V:~L{M?:[a] \"A\"}[\"one\" / \"two\"]"},
      {"<sp><speaker>A</speaker><lg><l>one</l></lg><lg/><lg><l>two</l></lg></sp>", "V:~L{\"A\"}[\"one\" / \"two\"]"},
      {"<sp who='#a'> <l>one</l></sp>", "V~[\"one\"]"},
      {"<sp><speaker>A</speaker><l>x</l><stage>aside</stage><l>y</l></sp>", "V:~L{\"A\"}[\"x\" / E:({\"aside\"} / \"y\"]"},
      {"<sp><speaker>A</speaker><l>x</l><l>y</l><note>n</note></sp>",
       "V:~L{\"A\"}[\"x\" / \"y\" X^[n1]] S^[P{\"n\"}](n1)"},
      {"<sp><l>x</l><gap/><lb/><pb n='2'/><l/></sp>", "V~[\"x\" / \"[\u2026]\"]"},
      {"<sp><l>x</l><milestone unit='line' n='aaaaaaaaaaaaaaaaaaaaaaaaa'/></sp>", "V~[\"x\"]"},
      {"<sp><l>x</l><seg>y</seg></sp>",
       kTei + "unsupported <seg> in a verse speech"},
      {"<sp><l>x</l>y</sp>", kTei + "unsupported text \"y\" in a verse speech"},
      {"<sp><l>x</l>", "unterminated <sp>"},
  };
  // In a verse speech a stage direction or a gap after a line takes a line of its own, a note
  // joins the line before it, and breaks, empty lines and a milestone with an overlong n leave
  // nothing behind.
  run_checked_table(cases);
  // The header is searched for person lists as well. An empty one yields nothing, while a heading
  // without persons still gives its paragraph, as the case after next shows.
  EXPECT_EQ(doc("<TEI><teiHeader><profileDesc><particDesc><listPerson/></particDesc></profileDesc></teiHeader></TEI>"), "");
  EXPECT_EQ(doc("<TEI><teiHeader><profileDesc><listPerson><person xml:id='p'><persName>P</persName></person>"
                "</listPerson></profileDesc></teiHeader></TEI>"),
            "P{E:!{\"P\"}(p)}");
  EXPECT_EQ(doc("<TEI><teiHeader><profileDesc><listPerson><head>H</head></listPerson></profileDesc></teiHeader></TEI>"),
            "P{E#_{\"H\"}}");
  // The two start tags before listPerson take 5 and 11 characters, so it begins at column 17. The
  // position is that of the element left open, not of the end of the text.
  EXPECT_EQ(doc("<TEI><teiHeader><listPerson><head>H</head>"), kTei + "unterminated <listPerson> at line 1 column 17");
}

// Covers line groups as blocks and verse quoted inside a paragraph, where lines cannot be blocks
// and are joined by a slash between blanks.
TEST(PeltaTeiImport, Verse) {
  // Lines before and after an inner group form strophes of their own, so a, a group with b, and c
  // make three. A heading of the outermost group is the lemma, the last of two winning; one in an
  // inner group is a line at its strophe's head. A note joins the line before it, even across the
  // end of an inner group, and becomes a line by itself when none precedes. In quoted verse a bibl
  // is set off by a blank, and a gap is an ellipsis without brackets.
  const std::vector<TeiCase> cases = {
      {"<lg><l>a</l><l>b</l></lg>", "V~[\"a\" / \"b\"]"},
      {"<lg><lg><head>H</head><l>a</l></lg><lg><l>b</l></lg></lg>", "V~[E,{\"H\"}.head / \"a\" | \"b\"]"},
      {"<lg><l>a</l><lg><l>b</l></lg><l>c</l></lg>", "V~[\"a\" | \"b\" | \"c\"]"},
      {"<lg><lg><head>H</head></lg><lg/><l>a</l></lg>", "V~[E,{\"H\"}.head | \"a\"]"},
      {"<lg><head>A</head><head>B</head><l>x</l></lg>", "V~L{\"B\"}[\"x\"]"},
      {"<lg><l>a</l><note>n</note><l>b</l></lg>", "V~[\"a\" X^[n1] / \"b\"] S^[P{\"n\"}](n1)"},
      {"<lg><note>n</note><l>a</l></lg>", "V~[X^[n1] / \"a\"] S^[P{\"n\"}](n1)"},
      {"<lg><lg><l>a</l></lg><note>n</note></lg>", "V~[\"a\" X^[n1]] S^[P{\"n\"}](n1)"},
      {"<lg><l>a</l><gap/><lb/><pb>x</pb><note/></lg>", "V~[\"a\" / \"[\u2026]\"]"},
      {"<lg><l>a</l><milestone unit='x' n='aaaaaaaaaaaaaaaaaaaaaaaaa'/></lg>", "V~[\"a\"]"},
      {"<note><lg><l>a</l></lg></note>", "S^![V~[\"a\"]]"},
      {"<lg>x</lg>", kTei + "unsupported text \"x\" in <lg>"},
      {"<lg><sp/></lg>", kTei + "unsupported <sp/> in <lg>"},
      {"<lg><speaker>A</speaker></lg>",
       kTei + "unsupported <speaker> in <lg>"},
      {"<lg></p></lg>", kTei + "unsupported </p> in <lg>"},
      {"<lg><l>a</l>", "unterminated <lg>"},
      // Verse quoted in running text.
      {"<p>x <quote><l>a</l><l>b</l></quote></p>", "P{\"x \" E\"\"{\"a\" \" / \" \"b\"}}"},
      {"<p><quote><l>a</l><l>b</l><bibl>X</bibl></quote></p>",
       "P{E\"\"{\"a\" \" / \" \"b\" \" \" \"X\" \" \"}}"},
      {"<p><quote type='verse'>one &amp;\n two</quote></p>", "P{E\"\"{\"one & two\"}}"},
      {"<p><quote> <lg/></quote></p>", "P{E\"\"{}}"},
      {"<p><quote><l>a</l><gap/><pb/></quote></p>", "P{E\"\"{\"a\" \"\u2026\"}}"},
      {"<p><quote><sp><speaker>A</speaker><l>x</l></sp><sp><speaker>B</speaker><l>y</l></sp></quote></p>",
       "P{E\"\"{\"A\" \" / \" \"x\" \" / \" \"B\" \" / \" \"y\"}}"},
      {"<p><quote><l>a</l><quote><l>b</l></quote><q>c</q></quote></p>",
       "P{E\"\"{\"a\" \" / \" E\"\"{\"b\"} E\"\"{\"c\"}}}"},
      {"<p><quote><l>a</l><milestone n='aaaaaaaaaaaaaaaaaaaaaaaaa'/><note>x</note></quote></p>",
       "P{E\"\"{\"a\" \" \"}}"},
      {"<p><quote><l>a<note>x</note></l><placeName>Rome</placeName></quote></p>",
       "P{E\"\"{\"a\" X^[n1] \"Rome\"}} S^[P{\"x\"}](n1)"},
      {"<p><quote><l>a</l><seg>s</seg></quote></p>",
       kTei + "unsupported <seg> in a verse quote"},
  };
  run_checked_table(cases);
  // A quote read as verse names itself so in its refusal, which shows that the first line has
  // already settled how the quote is read.
  EXPECT_EQ(doc("<TEI><text><body><p><quote><l>a</l>"), kTei + "unterminated verse <quote>");
  std::string groups;
  for (int i = 0; i < 300; ++i) groups += "<lg>";
  // The 300 groups are never closed, yet the refusal is about depth: the limit of 256 is met on
  // the way in, before the missing end tags can be noticed.
  EXPECT_EQ(body(groups), kTei + "nesting exceeds 256 levels");
  std::string quotes = "<p>";
  for (int i = 0; i < 300; ++i) quotes += "<quote type='verse'>";
  // Quoted verse recurses by a path of its own, so its depth is tried separately from that of the
  // groups.
  EXPECT_EQ(body(quotes), kTei + "nesting exceeds 256 levels");
}

TEST(PeltaTeiImport, Epigraphs) {
  // The source goes into the H part after the body, the last bibl winning. Footnote bodies stay
  // inside the epigraph's brackets, even those called from the source, where other blocks let them
  // follow. Start and end tags around empty parts still give an empty epigraph; a self-closing
  // epigraph gives nothing. A note or a heading directly inside is refused, but a note within a
  // line is fine.
  const std::vector<TeiCase> cases = {
      {"<epigraph><cit><quote>Q</quote><bibl>B</bibl></cit></epigraph>", "S\"/[P{\"Q\"}]H{\"B\"}"},
      {"<epigraph><lg><l>a</l><note>n</note></lg></epigraph>", "S\"/[V~[\"a\" X^[n1]] S^[P{\"n\"}](n1)]"},
      {"<epigraph><p>p</p><bibl>A</bibl><bibl>B</bibl></epigraph>", "S\"/[P{\"p\"}]H{\"B\"}"},
      {"<epigraph><p>p</p></epigraph><p>after</p>", "S\"/[P{\"p\"}] P{\"after\"}"},
      {"<epigraph><quote><p>a</p><p>b</p></quote></epigraph>", "S\"/[P{\"a\"} P{\"b\"}]"},
      {"<epigraph><bibl>A<note>n</note></bibl></epigraph>", "S\"/[S^[P{\"n\"}](n1)]H{\"A\" X^[n1]}"},
      {"<epigraph><p/><bibl/><lg/><q/><pb/><gap></gap></epigraph>", "S\"/[]"},
      {"<epigraph><gap>x</gap></epigraph>", kTei + "unsupported text \"x\" in <epigraph>"},
      {"<epigraph><head>h</head></epigraph>",
       kTei + "unsupported <head> in <epigraph>"},
      {"<epigraph><note>n</note></epigraph>",
       kTei + "unsupported <note> in <epigraph>"},
      {"<epigraph></p></epigraph>", kTei + "unsupported </p> in <epigraph>"},
      {"<epigraph><p>a</p>", "unterminated <epigraph>"},
  };
  run_checked_table(cases);
}

TEST(PeltaTeiImport, FrontMatter) {
  // The paragraph b in the body follows whatever the front matter gives, so each case also shows
  // that reading takes up again at the right place.
  auto front = [](std::string_view inner) {
    return "<TEI><text><front>" + std::string(inner) + "</front><body><p>b</p></body></text></TEI>";
  };
  // A titlePage is dropped with its contents, while a docTitle or a byline standing outside one is
  // read, at the depth of a nested front too. Title parts are not told apart by type, and an empty
  // one still makes a title. Divisions, loose words and an end tag without a start are passed
  // over, but what an epigraph refuses in the body it refuses here as well. Notes are numbered
  // through from the front into the body.
  const std::vector<TeiCase> cases = {
      {"<titlePage><docTitle><titlePart>T</titlePart></docTitle><byline>X</byline></titlePage>", "P{\"b\"}"},
      {"<docTitle><titlePart>A</titlePart><titlePart type='sub'>B</titlePart></docTitle>",
       "P{E={\"A\"}} P{E={\"B\"}} P{\"b\"}"},
      {"<titlePart></titlePart><titlePart/>", "P{E={}} P{E={}} P{\"b\"}"},
      {"<front><docAuthor>X</docAuthor></front><byline>Y</byline>", "P{E=:{\"X\"}} P{E=:{\"Y\"}} P{\"b\"}"},
      {"<div type='preface'><p>x</p></div><docImprint>I</docImprint>", "P{\"b\"}"},
      {"<argument><p>a</p><p>c</p></argument>", "S=\"[P{\"a\"} P{\"c\"}] P{\"b\"}"},
      {"<titlePart>T<note>n</note></titlePart>", "P{E={\"T\" X^[n1]}} S^[P{\"n\"}](n1) P{\"b\"}"},
      {"<epigraph><p>m</p></epigraph><epigraph/>", "S\"/[P{\"m\"}] P{\"b\"}"},
      {"text</p><pb/><argument/>", "P{\"b\"}"},
      {"<epigraph><head/></epigraph>",
       "error: missing or unreadable resource: tei import: unsupported <head/> in <epigraph>"},
  };
  for (const TeiCase& c : cases) {
    EXPECT_EQ(doc(front(c.xml)), c.want) << c.xml;
    if (!c.want.starts_with("error")) {
      EXPECT_EQ(check_failure(front(c.xml)), "") << c.xml;
    }
  }
  EXPECT_EQ(doc("<TEI><text><front><titlePart>T</titlePart>"), kTei + "unterminated <front>");
  // The inner end tag closes the inner front, so the outer one is still open at the end of the
  // text. Taking the first end tag found would let this through.
  EXPECT_EQ(doc("<TEI><text><front><front></front>"), kTei + "unterminated <front>");
  EXPECT_EQ(doc("<TEI><text><front/><body><p>b</p></body></text></TEI>"), "P{\"b\"}");
}

TEST(PeltaTeiImport, BibliographyRecords) {
  auto bib = [](std::string_view records) {
    return "<TEI><text><body><p>x</p></body><back><listBibl>" + std::string(records) + "</listBibl></back></text></TEI>";
  };
  // The wants are put together from parts: a key k with the field note of value A and the type
  // misc prints as a section with lemma k that holds one section with lemma note, whose paragraph
  // is A, and ends in .misc.
  auto entry = [](std::string key, std::string fields, std::string type) {
    return "S&L{\"" + key + "\"}[" + fields + "]." + type;
  };
  auto field = [](std::string name, std::string value) { return "S:L{\"" + name + "\"}[P{\"" + value + "\"}]"; };
  // Records without an id are named by position: after a record k comes bibl-2, though bibl-1 is
  // free, and a name that a later record claims is skipped, so B becomes bibl-3. Authors and
  // editors are joined with and, places with a semicolon and without repeats. A plain year such as
  // 1999 or -300 fills year; 1999-05, or 1999 after a blank, fills date. Scope units match
  // exactly, so Vol is dropped. A record with no known part keeps its text as a note.
  const std::vector<TeiCase> cases = {
      {"<bibl>A</bibl><bibl>B</bibl>",
       entry("bibl-1", field("note", "A"), "misc") + " " + entry("bibl-2", field("note", "B"), "misc")},
      {"<bibl>A</bibl><bibl>B</bibl><bibl xml:id='bibl-2'>C</bibl>",
       entry("bibl-1", field("note", "A"), "misc") + " " + entry("bibl-3", field("note", "B"), "misc") + " " +
           entry("bibl-2", field("note", "C"), "misc")},
      {"<bibl xml:id='k'>A</bibl><bibl xml:id='k'>B <bibl>in</bibl></bibl>",
       entry("k", field("note", "A"), "misc") + " " + entry("bibl-2", field("note", "in"), "misc")},
      {"<biblStruct xml:id='s'><analytic><author>A</author><author>B</author><title level='a'>Art</title></analytic>"
       "<monogr><title level='j'>Jour</title><imprint><date when='1999-05'>May</date><biblScope unit='pp'>1-2"
       "</biblScope><biblScope unit='chapter'>3</biblScope><biblScope unit='Vol'>4</biblScope></imprint></monogr>"
       "</biblStruct>",
       entry("s",
             field("author", "A and B") + " " + field("title", "Art") + " " + field("journal", "Jour") + " " +
                 field("date", "1999-05") + " " + field("pages", "1-2"),
             "article")},
      {"<bibl><title level='m'>B</title><date>1999</date><biblScope type='volume'>2</biblScope></bibl>",
       entry("bibl-1", field("title", "B") + " " + field("year", "1999") + " " + field("volume", "2"), "book")},
      {"<bibl><title level='j'>P</title><title level='m'>Q</title><date>-300</date><date> 1999</date></bibl>",
       entry("bibl-1", field("title", "P") + " " + field("year", "-300") + " " + field("date", " 1999"), "periodical")},
      {"<bibl><title>C</title><title level='m'>B</title><pubPlace>L</pubPlace><pubPlace>L</pubPlace>"
       "<pubPlace>N</pubPlace><publisher>P</publisher></bibl>",
       entry("bibl-1",
             field("title", "C") + " " + field("booktitle", "B") + " " + field("location", "L; N") + " " +
                 field("publisher", "P"),
             "incollection")},
      {"<bibl type='Book Chapter'><editor>E</editor><editor>F</editor><note>n</note></bibl><bibl type='--'>y</bibl>",
       entry("bibl-1", field("editor", "E and F") + " " + field("note", "n"), "book-chapter") + " " +
           entry("bibl-2", field("note", "y"), "misc")},
      {"<bibl><date when='1990'/>t</bibl>", entry("bibl-1", field("note", "t"), "misc")},
  };
  // The type follows from the title levels unless the record states one: j under an article title
  // gives article, m alone book, j alone periodical, and m beside a title without level
  // incollection. A stated Book Chapter becomes book-chapter, and one that leaves no usable name
  // falls back to misc.
  for (const TeiCase& c : cases) {
    EXPECT_EQ(doc(bib(c.xml)), "P{\"x\"} G:citora[" + c.want + "]") << c.xml;
    EXPECT_EQ(check_failure(bib(c.xml)), "") << c.xml;
  }
  // Records outside a bibliography or inside the header make no entry.
  EXPECT_EQ(doc("<TEI><teiHeader><sourceDesc><listBibl><bibl>H</bibl></listBibl></sourceDesc></teiHeader>"
                "<text><body><p><bibl>X</bibl></p></body></text></TEI>"),
            "P{\"X\"}");
  // A pointer to a record is a citation; one to anything else stays a reference.
  const std::string cited =
      "<TEI><text><body><p>see <ref target='#k'>here</ref> and <ptr target='#other'/></p></body>"
      "<back><listBibl><bibl xml:id='k'><title>T</title></bibl></listBibl></back></text></TEI>";
  // The pointer stands before the record it names, so telling a citation from a plain reference
  // cannot rest on the entries already read. The words of the ref are kept beside the mark.
  EXPECT_EQ(doc(cited), "P{\"see \" D{M>[[k] \"here\"} \" and \" M>[other]} G:citora[" +
                            entry("k", field("title", "T"), "misc") + "]");
  EXPECT_EQ(check_failure(cited), "");
  // A text without a body still delivers its bibliography as the sole block.
  EXPECT_EQ(doc("<TEI><text><back><listBibl><bibl>T</bibl></listBibl></back></text></TEI>"),
            "G:citora[" + entry("bibl-1", field("note", "T"), "misc") + "]");
  EXPECT_EQ(doc("<TEI><text><back><listBibl><bibl>x"), kTei + "unterminated <bibl>");
  // Here the record's end tag comes while title is open, and the refusal gives title's position:
  // the five tags before it take 33 characters, so it starts at column 34.
  EXPECT_EQ(doc("<TEI><text><back><listBibl><bibl><title>x</bibl></listBibl></back></text></TEI>"),
            kTei + "unterminated <title> at line 1 column 34");
}

// A dictionary document's blocks, or the error's display.
std::string dict(std::string_view xml) {
  // Does for dictionaries what doc does for prose. Whether a text counts as one is up to its
  // contents: the presence of an entry makes the import answer with dictora.
  auto r = import_tei(xml);
  expect_streamed_as_whole(xml, r);
  if (!r) return "error: " + r.error().display();
  EXPECT_EQ(r->dialektos, "dictora");
  return show(r->blocks);
}

std::string dict_body(std::string_view fragment) {
  return dict("<TEI><text><body>" + std::string(fragment) + "</body></text></TEI>");
}

// The canonical-form check refuses an entry whose headword makes no name.
const std::string kNoName = "autonym sim `!`: the lemma yields no valid onym";

// Entries go through the same double import as prose. A refusal by the canonical-form check is
// part of a case here, because a faithful import of an odd dictionary can be a document the check
// does not accept.
TEST(PeltaTeiImport, DictionaryEntries) {
  struct DictCase {
    std::string xml;
    std::string want;
    std::string check;  // the canonical-form check's refusal, if any
  };
  // Homographs get numbers and a lone headword none. A reference becomes the entry's name: bank
  // with number 2 gives bank-2, New York! gives New-York. An unknown target keeps its own name, a
  // ref without target uses its text, and what makes no name is dropped. Senses are numbered among
  // their siblings at each depth, empty ones included. A division's heading gives a section
  // without contents, and the entries follow beside it. The genos of a translation is its language
  // just where that is a plain code: fr is kept, fr-FR is not.
  const std::vector<DictCase> cases = {
      // Homographs numbered where no number is given (the numbered one counts),
      // headwords trimmed, references retargeted to entry names.
      {"<entry xml:id='b1'><form><orth>bank</orth></form></entry><entry xml:id='b2'><form><orth> bank </orth>"
       "</form></entry><entry n='3'><form><orth>bank</orth></form></entry><entry xml:id='r'><form><orth>river"
       "</orth></form><sense><def>see <xr type='synonymy'><ref target='#b2'>bank</ref></xr></def></sense></entry>",
       "S!~(1)L{\"bank\"}[] S!~(2)L{\"bank\"}[] S!~(3)L{\"bank\"}[] "
       "S!~L{\"river\"}[S:~(1)[P{\"see \" M>[bank-2].syn}]]",
       ""},
      {"<entry><form><orth>bank</orth></form></entry><entry n='5'><form><orth>bank</orth></form></entry>",
       "S!~(1)L{\"bank\"}[] S!~(5)L{\"bank\"}[]",
       "autonym homographs of `bank`: taxis must run 1..n (found 5 where 2 was expected)"},
      {"<entry xml:id='ny'><form><orth> New York! </orth></form></entry><entry xml:id='lh'><form><orth>l'homme"
       "</orth></form></entry><entry id='s'><form><orth>Stra\u00dfe</orth></form></entry><entry><sense><xr type='Syn'>"
       "<lbl>see</lbl><ref target='#ny'>a</ref><ref target='#lh'/><ref target='##s'/><ref target='#zz'/>"
       "<ref>x y</ref><ref target='a(b'/><ref target='#'/><ref>r</ref></xr></sense></entry>",
       "S!~L{\"New York!\"}[] S!~L{\"l'homme\"}[] S!~L{\"Stra\u00dfe\"}[] "
       "S!~L{\"\"}[S:~(1)[P{\"see \" M>[New-York] M>[l-homme] M>[Stra\u00dfe] M>[zz] M>[r]}]]",
       kNoName},
      // Forms.
      {"<entry><form type='lemma'><orth>run</orth><orth>runne</orth><pron notation='respell'>run</pron>"
       "<pron notation='x'>r\u028cn</pron><hyph>run</hyph><syll/></form><form type='inflected'><orth>ran</orth>"
       "<form><orth>running</orth></form><orth></orth></form><gramGrp><pos>verb</pos></gramGrp>"
       "<etym>From <mentioned>rinnan</mentioned></etym><gramGrp/><etym></etym><form/></entry>",
       "S!~L{\"run\"}[P{E=~{\"runne\"}} P{E=%{\"run\"}.respell} P{E=%{\"r\u028cn\"}.ipa} P{E=-{\"run\"}} "
       "P{E=*{\"ran\"}} P{E=*{\"running\"}} P{E=&{\"verb\"}} P{E=<{\"From \" E~{\"rinnan\"}}}]",
       ""},
      // Senses three deep, numbered by position; running text between them.
      {"<entry><form><orth>a</orth></form><sense><def>first</def> text <sense><def>inner</def><sense><def>deep"
       "</def></sense></sense><sense><usg type='dom'>law</usg></sense></sense><sense/><sense><cit "
       "type='translationEquivalent'><quote xml:lang='fr'>un</quote></cit><cit type='translation'><quote "
       "xml:lang='fr-FR'>deux</quote><quote xml:lang=''>trois</quote></cit><cit><quote>ex</quote><bibl>B</bibl>"
       "</cit> <gen>m</gen><pos/><pos></pos></sense></entry>",
       "S!~L{\"a\"}[S:~(1)[P{\"first\" \" \" \" text\"} S:~(1)[P{\"inner\"} S:~(1)[P{\"deep\"}]] "
       "S:~(2)[P{E[{\"law\"}.dom}]] S:~(2)[] S:~(3)[P{E=>{\"un\"}.fr \" \" E=>{\"deux\"} E=>{\"trois\"} \" \" "
       "E~{\"ex\"} \" \" E,{\"B\"}.author \" \" E&{\"m\"} \" \" E&{\"\"}}]]",
       ""},
      // Entry-level pieces, wrappers and nested entries.
      {"<entry><form><orth>go</orth></form><xr><ref target='x'/></xr><note>n <hi>h</hi></note><usg/>"
       "<def>ignored</def><dictScrap><sense><def>d</def></sense></dictScrap><re n='2'><form><orth>go on</orth>"
       "</form></re><re/></entry><entry/>",
       "S!~L{\"go\"}[P{M>[x]} P{\"n \" \"h\"} S:~(1)[P{\"d\"}] S!~(2)L{\"go on\"}[] S!~L{\"\"}[]] S!~L{\"\"}[]",
       kNoName},
      {"<div><head>H</head><p></p><p>para</p>loose  &amp; text<entry><form><orth>x</orth></form></entry></div>",
       "S#~L{\"H\"}[] P{\"para\"} P{\"loose & text\"} S!~L{\"x\"}[]", ""},
      {"<entry><sense>", "error: missing or unreadable resource: tei import: unterminated <sense>", ""},
      {"<entry><form>", "error: missing or unreadable resource: tei import: unterminated <form>", ""},
      {"<entry><re>", "error: missing or unreadable resource: tei import: unterminated <re>", ""},
      {"<entry><sense><xr>", "error: missing or unreadable resource: tei import: unterminated <xr>", ""},
      {"<entry><sense><cit>", "error: missing or unreadable resource: tei import: unterminated <cit>", ""},
      {"<entry><gramGrp>", "error: missing or unreadable resource: tei import: unterminated <gramGrp> at line 1 column 25", ""},
  };
  // Refusals are read from a text that stops inside the fragment, the others from a closed
  // document. Only the latter go to the canonical-form check, whose answer may itself be an
  // expected message.
  for (const DictCase& c : cases) {
    if (c.want.starts_with("error")) {
      EXPECT_EQ(dict("<TEI><text><body>" + c.xml), c.want) << c.xml;
      continue;
    }
    const std::string xml = "<TEI><text><body>" + c.xml + "</body></text></TEI>";
    EXPECT_EQ(dict(xml), c.want) << c.xml;
    EXPECT_EQ(check_failure(xml), c.check) << c.xml;
  }
  // In a dictionary the paragraphs of front and back are left out; the header's title is kept and
  // comes before the entries.
  EXPECT_EQ(dict("<TEI><teiHeader><fileDesc><titleStmt><title>D</title></titleStmt></fileDesc></teiHeader><text>"
                 "<front><p>f</p></front><body><entry/></body><back><p>b</p></back></text></TEI>"),
            "P{E={\"D\"}} S!~L{\"\"}[]");
  struct Number {
    std::string n;
    std::string taxis;
  };
  // The entry's number must be digits with at most a leading plus; a blank or a minus leaves the
  // entry unnumbered. The largest value taken, 18446744073709551615, is the largest that 64 bits
  // hold, and one more is refused without an error.
  for (const Number& c : std::vector<Number>{{"2", "(2)"}, {"+2", "(2)"}, {"-2", ""}, {"two", ""}, {"", ""}, {"+", ""},
                                             {" 2", ""}, {"18446744073709551615", "(18446744073709551615)"},
                                             {"18446744073709551616", ""}}) {
    EXPECT_EQ(dict_body("<entry n='" + c.n + "'><form><orth>w</orth></form></entry>"), "S!~" + c.taxis + "L{\"w\"}[]")
        << c.n;
  }
  struct Usage {
    std::string type;
    std::string genos;
  };
  // A type without a genos, or one spelt with a capital, keeps the usage text and loses just the
  // genos.
  for (const Usage& c : std::vector<Usage>{{"dom", ".dom"}, {"domain", ".dom"}, {"hint", ".dom"}, {"reg", ".reg"},
                                           {"register", ".reg"}, {"style", ".reg"}, {"plev", ".reg"},
                                           {"geo", ".geo"}, {"geographic", ".geo"}, {"time", ".time"},
                                           {"temporal", ".time"}, {"lang", ".lang"}, {"language", ".lang"},
                                           {"colloc", ""}, {"Dom", ""}}) {
    const std::string xml = "<TEI><text><body><entry><sense><usg type='" + c.type + "'>u</usg></sense></entry></body></text></TEI>";
    EXPECT_EQ(dict(xml), "S!~L{\"\"}[S:~(1)[P{E[{\"u\"}" + c.genos + "}]]") << c.type;
  }
  std::string senses = "<entry>";
  for (int i = 0; i < 300; ++i) senses += "<sense>";
  // Senses, related entries and the quotes inside a sense recurse along different paths, so each
  // is driven past the limit on its own. The elements are left open, and the depth is still
  // reported first.
  EXPECT_EQ(dict_body(senses), kTei + "nesting exceeds 256 levels");
  std::string related = "<entry>";
  for (int i = 0; i < 300; ++i) related += "<re>";
  EXPECT_EQ(dict_body(related), kTei + "nesting exceeds 256 levels");
  std::string quotes = "<entry><sense>";
  for (int i = 0; i < 300; ++i) quotes += "<quote>";
  EXPECT_EQ(dict_body(quotes), kTei + "nesting exceeds 256 levels");
}

TEST(PeltaTeiImport, Header) {
  auto head = [](std::string_view inner) { return doc("<TEI><teiHeader>" + std::string(inner) + "</teiHeader></TEI>"); };
  // The type sub gives the subtitle its own mark; a title without type counts as the main one when
  // nothing better is there.
  EXPECT_EQ(head("<fileDesc><titleStmt><title>T</title><title type='sub'>S</title></titleStmt></fileDesc>"),
            "P{E={\"T\"}} P{E=_{\"S\"}}");
  // A title typed main beats one without a type, and the loser goes together with its note: no
  // call and no footnote remain.
  EXPECT_EQ(head("<fileDesc><titleStmt><title>A<note>x</note></title><title type='main'>M</title>"
                 "<title type='alt'>C</title></titleStmt></fileDesc>"),
            "P{E={\"M\"}}");
  // With no other candidate a title of type alt is taken after all.
  EXPECT_EQ(head("<titleStmt><title type='alt'>C</title></titleStmt>"), "P{E={\"C\"}}");
  // The main title wins even when it is empty, so U is not used in its place and no title appears.
  // Empty authors and editors leave nothing either.
  EXPECT_EQ(head("<titleStmt><title type='main'/><title>U</title><author/><editor/></titleStmt>"), "");
  // An author counts anywhere in the fileDesc, without a titleStmt around it, but not in the
  // encodingDesc.
  EXPECT_EQ(head("<fileDesc><author>A<note>n</note></author><editor>E</editor></fileDesc><encodingDesc><author>X</author></encodingDesc>"),
            "P{E=:{\"A\" X^[n1]}} S^[P{\"n\"}](n1) P{E=;{\"E\"}}");
  // A dropped title gives its note number back.
  EXPECT_EQ(doc("<TEI><teiHeader><titleStmt><title>A<note>x</note></title><title type='main'>M</title></titleStmt>"
                "</teiHeader><text><body><p>b<note>y</note></p></body></text></TEI>"),
            "P{E={\"M\"}} P{\"b\" X^[n1]} S^[P{\"y\"}](n1)");
  const std::string sent =
      "<profileDesc><correspDesc><correspAction type='sent'><persName ref='#goethe'>J. W.\n  Goethe</persName>"
      "<placeName ref='#weimar'>Weimar</placeName><placeName>Jena</placeName><date notBefore='1800-01'>"
      "Jan</date><date when='1801'/></correspAction><correspAction type='received'><persName key='schiller'>"
      "Friedrich   Schiller</persName><persName/><persName> </persName></correspAction><correspAction>"
      "<persName>Nobody</persName></correspAction></correspDesc></profileDesc>";
  // The sender takes the author's place. Of two places and two dates the first counts, so Weimar
  // and 1800-01 stay and Jena and 1801 go. Runs of blanks in names shrink to one, empty names are
  // skipped, and an action without a type is ignored. For the recipient the key serves where there
  // is no ref.
  EXPECT_EQ(head(sent), "P{E=:{M?:[goethe] M?.[weimar] M?-[1800-01] \"J. W. Goethe\"}} P{E-:{M?:[schiller] \"Friedrich Schiller\"}}");
  // A stated author keeps the sender out, while the recipient is still added.
  EXPECT_EQ(head("<titleStmt><author>A</author></titleStmt>" + sent), "P{E=:{\"A\"}} P{E-:{M?:[schiller] \"Friedrich Schiller\"}}");
  // The type sending means the same as sent. An organisation can be the sender, and without a ref
  // it gets no mark; the place is named by the settlement's text, and notAfter serves as the date.
  EXPECT_EQ(head("<correspDesc><correspAction type='sending'><orgName>O</orgName><date notAfter='1900'/>"
                 "<settlement>Rome</settlement></correspAction></correspDesc>"),
            "P{E=:{M?.[Rome] M?-[1900] \"O\"}}");
  EXPECT_EQ(doc("<TEI><teiHeader><title>T</title>"), kTei + "unterminated <teiHeader>");
  EXPECT_EQ(head("<correspDesc><correspAction type='sent'>"), kTei + "unterminated <correspDesc> at line 1 column 17");
}

// Covers what may stand directly in the body, above all words outside any element and elements
// that hold nothing.
TEST(PeltaTeiImport, BlockWalk) {
  // Loose words become a paragraph. Punctuation alone is dropped when it is as short as a dot or
  // two dashes, but the five characters of a longer run are kept, and so is an ellipsis. A note
  // and a page break join the loose run, while a milestone starts a paragraph after the footnotes.
  // An end tag of p without its start is ignored, that of hi is refused. A metamark matters just
  // with the function line, where it becomes a row of stars.
  const std::vector<TeiCase> cases = {
      {"Hello<p>World</p>", "P{\"Hello\"} P{\"World\"}"},
      {". <p>a</p> -- <p>b</p>?!", "P{\"a\"} P{\"b\"}"},
      {"<p>a</p> -- ?!", "P{\"a\"} P{\"-- ?!\"}"},
      {"\u2026", "P{\"\u2026\"}"},
      {"abcd", "P{\"abcd\"}"},
      {"a<note>n</note><pb/>b<milestone unit='page' n='3'/>", "P{\"a\" X^[n1] \" \" \"b\"} S^[P{\"n\"}](n1) P{MS[page:3]}"},
      {"<pb/><pb></pb>", ""},
      {"<pb>text</pb>", kTei + "unsupported </pb> at block level"},
      {"</p><p>a</p>", "P{\"a\"}"},
      {"</hi>", kTei + "unsupported </hi> at block level"},
      {"<label>A</label><speaker>S</speaker>", "P{E,{\"A\"}.label} P{E,{\"S\"}.speaker}"},
      {"<closer><salute>Yours</salute><signed>Me</signed><dateline>Today</dateline></closer>",
       "P{E-={\"Yours\"}} P{E-_{\"Me\"}} P{E-/{\"Today\"}}"},
      {"<metamark function='line'/><metamark function='x'>gone</metamark>", "P{E**{\" * * * \"}}"},
      {"<milestone n='3'/><milestone n='1234567890123456789012345'/>", "P{MS[milestone:3]}"},
      {"<div><listBibl><bibl/></listBibl><p>a</p></div>", "P{\"a\"}"},
      {"<label/><stage/><table/><cit/><list/><p/><div/><note/><figure/><quote/>", ""},
      {"<frobnicate a='1'/>", kTei + "unsupported <frobnicate a=\"1\"/> at block level"},
      {"<div><p>a</p>", "unterminated <div>"},
      {"<stage>Exit</stage>", "S:[[P{\"Exit\"}]"},
      {"<note>n</note>", "S^![P{\"n\"}]"},
      {"<opener><salute>Dear</salute></opener><postscript><p>PS</p></postscript><noteGrp><note>x</note></noteGrp>",
       "P{E-={\"Dear\"}} P{\"PS\"} S^![P{\"x\"}]"},
      {"<trailer>End</trailer><interpGrp><interp/></interpGrp><desc>d</desc><docAuthor>A</docAuthor>", "P{E-/{\"End\"}}"},
  };
  run_table(cases);
}

// Covers how divisions become sections, and how paragraphs and quotations choose between block and
// inline form.
TEST(PeltaTeiImport, DivisionsParagraphsQuotations) {
  // A division without a heading dissolves into its blocks. With one, its level depends on type
  // and depth: inside a part, the divisions below go from === through # to ####, and deeper ones
  // stay at ####. The heading may follow a milestone, and a second heading turns into a label. A
  // said that fills its paragraph becomes a dialogue block; beside other words it stays a
  // quotation. An app gives its lem, and one with just a rdg gives nothing. Loose lines gather
  // into one verse across blanks.
  const std::vector<TeiCase> cases = {
      {"<div><head>One</head><p>x</p></div>", "S===L{\"One\"}[P{\"x\"}]"},
      {"<div type='part'><head>P</head><div><head>C</head><div><head>S</head><div><head>SS</head><div><head>T</head>"
       "<div><head>U</head><div><head>V</head></div></div></div></div></div></div></div>",
       "S==L{\"P\"}[S===L{\"C\"}[S#L{\"S\"}[S##L{\"SS\"}[S###L{\"T\"}[S####L{\"U\"}[S####L{\"V\"}[]]]]]]]"},
      {"<div type='chapter'><milestone n='2'/><head>H</head><p>a</p><head>Again</head></div>",
       "S===L{\"H\"}[P{MS[milestone:2]} P{\"a\"} P{E,{\"Again\"}.head}]"},
      {"<div><p>a</p></div><div><head/><p>b</p></div><div/><div></div>", "P{\"a\"} P{\"b\"}"},
      {"<div3><head>Three</head></div3><div10>x</div10>",
       kTei + "unsupported <div10> at block level"},
      {"<div3 type='book'><head>B</head></div3>", "S==L{\"B\"}[]"},
      {"<p ana='#a b'>x</p>", "P{M?%[a] M?%[b] \"x\"}"},
      {"<p>  \n </p>", ""},
      {"<p><note>n</note></p>", "P{X^[n1]} S^[P{\"n\"}](n1)"},
      {"<p><note> </note></p>", ""},
      {"<p> <said who='#hamlet'>Words</said> </p>", "D[P{E:-{M?:[hamlet] \"Words\"}}]"},
      {"<p><said>Words</said> more</p>", "P{E\"\"{\"Words\"}.said \" more\"}"},
      {"<quote><p>a</p><p>b</p></quote>", "S\"[P{\"a\"} P{\"b\"}]"},
      {"<quote>plain</quote><quote></quote>", "S\"[P{\"plain\"}] S\"[P{}]"},
      {"<cit><quote>Q</quote><bibl>Ref</bibl></cit>", "S\"[P{\"Q\"}]H{\"Ref\"}"},
      {"<cit>loose</cit>", kTei + "unsupported text \"loose\" in <cit>"},
      {"<cit><p/></cit>", kTei + "unsupported <p/> in <cit>"},
      {"<app><lem>a</lem><rdg>b</rdg></app>", "P{\"a\"}"},
      {"<app><lem><p>para</p></lem></app><app><rdg>only</rdg></app>", "P{\"para\"}"},
      {"<app><rdgGrp><lem>g</lem><rdg>r</rdg></rdgGrp><lem/></app>", "P{\"g\"}"},
      {"<app><lem>a</lem>", "unterminated <app>"},
      {"<div><l>one</l> <l>two <note>n</note></l><l/><p>p</p></div>", "V~[\"one\" / \"two \" X^[n1]] S^[P{\"n\"}](n1) P{\"p\"}"},
  };
  run_table(cases);
}

// Covers running text: how marks are chosen, how blanks shrink, and how a refusal points to its
// place.
TEST(PeltaTeiImport, InlineWalk) {
  // The values bold and b of rend give strong type, and Bold, which differs in case, falls back to
  // emphasis; a language code is turned to lower case instead. Any run of blanks becomes one. Line
  // and page breaks leave a blank, a gap its sign without its contents. The slash is set between
  // lines, not before the first. A refusal quotes the text read last, even from an earlier
  // paragraph, cut to 60 characters: of 100 x it shows the final 60.
  const std::vector<TeiCase> cases = {
      {"<p>a <hi rend='bold'>b</hi> c <hi rend='Bold'>d</hi><hi rend='b'>e</hi><hi>f</hi></p>",
       "P{\"a \" E*{\"b\"} \" c \" E/{\"d\"} E*{\"e\"} E/{\"f\"}}"},
      {"<p>x &amp;\t\n  y&#65;</p>", "P{\"x & yA\"}"},
      {"<p><foreign xml:lang='GRC'>l</foreign><foreign>m</foreign><foreign xml:lang=''>n</foreign></p>",
       "P{E/{\"l\"}.foreign.grc E/{\"m\"}.foreign E/{\"n\"}.foreign}"},
      {"<p><title>T</title><term>t</term><soCalled>s</soCalled><stage>x</stage><emph>e</emph></p>",
       "P{E/{\"T\"}.title E/{\"t\"}.term E\"\"{\"s\"} E:({\"x\"} E/{\"e\"}}"},
      {"<p><q>plain</q><q who='#a' direct='false' aloud='false'>w</q></p>",
       "P{E\"\"{\"plain\"} E\"\"{M?:[a] \"w\"}.said.indirect.thought}"},
      {"<p><quote><p>inner</p></quote></p>", "P{E\"\"{\"inner\"}}"},
      {"<p>a</p><p>x</p></p>", "P{\"a\"} P{\"x\"}"},
      {"<p>a</hi></p>", kTei + "unsupported </hi> inline (near: \"...a\")"},
      {"<p>before</p> after <cb/>", kTei + "unsupported <cb/> inline (near: \"...after\")"},
      {"<p>before</p><hi><cb/></hi>", kTei + "unsupported <cb/> inline (near: \"...before\")"},
      {"<p>a <cb/></p>", kTei + "unsupported <cb/> inline (near: \"...a\")"},
      {"<p>" + std::string(100, 'x') + "<orig>o</orig></p>",
       kTei + "unsupported <orig> inline (near: \"..." +
           std::string(60, 'x') + "\")"},
      {"<p>t<list><item>a</item> <item>b</item></list></p>", "P{\"t\" \" \" \"a\" \"; \" \"b\"}"},
      {"<p><list><item>a</item>x</list></p>", kTei + "unsupported text \"x\" in an inline list"},
      {"<p><list><item>a</item>", "unterminated <list>"},
      {"<p><cit><quote>q</quote><bibl>b</bibl></cit></p>", "P{E\"\"{\"q\"} \" \" \"b\"}"},
      {"<p>a<figure><head>h</head></figure></p>", "P{\"a\"}"},
      {"<p><l>one</l>b<l>two</l></p>", "P{\"one\" \"b\" \" / \" \"two\"}"},
      {"<p><stage/><term/><soCalled/><idno/><quote/>x</p>", "P{\"x\"}"},
      {"<p>a<hi>b", "unterminated <hi>"},
      {"<p><p>in</p> <head>h</head></p>", "P{\"in\" \" \" \" \" \"h\"}"},
      {"<p><author>a</author><lb/><lb></lb><pb/>b<gap/><gap>gone</gap><anchor/><delSpan></delSpan></p>",
       "P{\"a\" \" \" \" \" \" \" \"b\" \"[\u2026]\" \"[\u2026]\"}"},
      {"<p><reg>r</reg><abbr>ab</abbr></p>", "P{\"ab\"}"},
  };
  run_table(cases);
}

// Covers pointers, footnotes and milestones in running text, whose numbers and places depend on
// what was read before.
TEST(PeltaTeiImport, ReferencesNotesMilestones) {
  // A ref to a note and that note share one call, n1, and the ref's words go. In a list of targets
  // each gets a mark, and one that makes no name is dropped while the words stay. A blank note
  // uses no number, so the next is still n2. A note that opens with a paragraph keeps its
  // paragraphs; a newline in front makes it one run of text. A nested note takes n2, and its body
  // stands inside n1.
  const std::vector<TeiCase> cases = {
      {"<p>a<ref target='#n5'>see</ref> <note xml:id='n5'>body</note></p>", "P{\"a\" X^[n1]} S^[P{\"body\"}](n1)"},
      {"<p><ptr type='bibr' target='#b1 #b2'/><ptr type='bibr' target='#b1 #b2'>c</ptr></p>",
       "P{M>[[b1] M>[[b2] D{M>[[b1] M>[[b2] \"c\"}}"},
      {"<p><ref target='#x'>t</ref></p>", "P{D{M>[x] \"t\"}}"},
      {"<p><ref target='#x #'>t</ref><ref target='#a(b'>u</ref></p>", "P{D{M>[x] \"t\"} \"u\"}"},
      {"<p><ref target='http://e.org/a'>site</ref><ptr target='http://e.org/b'/></p>",
       "P{\"site\" \" (\" E><{\"http://e.org/a\"} \")\" E><{\"http://e.org/b\"}}"},
      {"<p><ref target='Gen.1.1'>v</ref><ref target='two words'>w</ref><ref target=' '/><ref>plain</ref></p>",
       "P{E,{M?>[Gen.1.1] \"v\"}.ref E,{M?>[two-words] \"w\"}.ref E,{M?>[]}.ref \"plain\"}"},
      {"<p>a<note>one</note>b<note>  </note>c<note>two</note></p>",
       "P{\"a\" X^[n1] \"b\" \"c\" X^[n2]} S^[P{\"one\"}](n1) S^[P{\"two\"}](n2)"},
      {"<p><note><p>x</p><p>y</p></note><note>\n<p>x</p><p>y</p></note></p>",
       "P{X^[n1] X^[n2]} S^[P{\"x\"} P{\"y\"}](n1) S^[P{\"x\" \" \" \"y\"}](n2)"},
      {"<p><note><p>x</p>tail<note>in</note></note></p>",
       "P{X^[n1]} S^[P{\"x\"} S^[P{\"in\"}](n2) P{\"tail\" X^[n2]}](n1)"},
      {"<p><milestone unit='card' n='12'/><milestone unit='Sec_Part' resp='Ed One' n='  a b  '/></p>",
       "P{MS[perseus:card:12].card MS[ed-one:a-b].sec-part}"},
      {"<p>x<milestone n='.'/>y<milestone n='1234567890123456789012345'/><milestone/></p>",
       "P{\"x\" \" \" \"y\"}"},
      {"<p>a<milestone unit='page x' n='1'/>b</p>", "P{\"a\" \" \" \"b\"}"},
      {"<p><milestone unit='bekker' n='1094a'/>a<milestone unit='bekker' n='5'/>b<milestone unit='bekker' n='5'/></p>",
       "P{MS[bekker:1094a] \"a\" MS[bekker:1094a5] \"b\" \" \"}"},
  };
  // A milestone that cannot be used leaves a blank, so that the words on either side do not run
  // together; a repeated one does the same. The resp, where given, supplies the scheme, in lower
  // case and with a hyphen for the blank.
  run_table(cases);
}

// Covers links to persons, places and dates, and the pairs among which an editor offers a choice.
TEST(PeltaTeiImport, NamesChoicesEditorial) {
  // A name without a reference is plain text, and an empty one vanishes even with a key. The type
  // picks the mark, so a key under an unknown type is dropped while the topics in ana stay. For
  // dates when beats from, and an open range keeps its slash, as in /2. In a choice the
  // abbreviated or original form becomes the mark, the other the text, in whichever order they
  // come; the last reg wins. A form that fits no mark, such as a(b, leaves just the text.
  const std::vector<TeiCase> cases = {
      {"<p><persName ref='#ham'>Hamlet</persName> <persName>Plain</persName></p>",
       "P{E,{M?:[ham] \"Hamlet\"}.persname \" \" \"Plain\"}"},
      {"<p><rs type='place' key='k'>r</rs><rs type='place'>n</rs><rs type='thing' key='k' ana='#c'>t</rs></p>",
       "P{E,{M?.[k] \"r\"}.rs \"n\" E,{M?%[c] \"t\"}.rs}"},
      {"<p><date when='1900' from='1'>d</date><dateRange from='1' to='2'>r</dateRange><dateRange to='2'>t</dateRange></p>",
       "P{E,{M?-[1900] \"d\"}.date E,{M?-[1/2] \"r\"}.date E,{M?-[/2] \"t\"}.date}"},
      {"<p><seg ana='#a #b'>s</seg><orgName key='o'/><name type='org' ref='#u'>N</name></p>",
       "P{E,{M?%[a] M?%[b] \"s\"}.seg E,{M?&[u] \"N\"}.name}"},
      {"<p><choice><abbr>Dr</abbr><expan>Doctor</expan></choice><choice><expan>Mister</expan><abbr>Mr</abbr></choice></p>",
       "P{D{M?~[Dr] \"Doctor\"} D{M?~[Mr] \"Mister\"}}"},
      {"<p><choice><sic>teh</sic><corr/></choice><choice><orig>a(b</orig><reg>ab</reg></choice></p>",
       "P{\"teh\" \"ab\"}"},
      {"<p><choice><orig>two\n words</orig><reg>x</reg><reg>y</reg></choice></p>", "P{D{M?~[two words] \"y\"}}"},
      {"<p><choice><hi>x</hi></choice></p>", kTei + "unsupported <hi> in <choice>"},
      {"<p><choice>t</choice></p>", kTei + "unsupported text \"t\" in <choice>"},
      {"<p><choice><abbr>a</abbr>", "unterminated <choice>"},
      // A note inside a member keeps its footnote.
      {"<p><choice><abbr>a<note>n</note></abbr><expan>b</expan></choice></p>",
       "P{D{M?~[a] \"b\"}} S^[P{\"n\"}](n1)"},
      {"<p><del>d</del><supplied><unclear>u</unclear></supplied><gloss/></p>",
       "P{E,{\"d\"}.del E,{E,{\"u\"}.unclear}.supplied}"},
      {"<p><app><lem>l</lem><rdg>r1</rdg><rdg>r2</rdg></app></p>", "P{\"l\"}"},
  };
  run_table(cases);
}

// Covers speech as a block, and the numbering and analysis of sentences and words.
TEST(PeltaTeiImport, SaidSentencesWords) {
  // A label inside said becomes the speaker and loses its final full stop. Sentences without a
  // usable n are numbered by a counter that a named one does not advance: a, b, x-y and d get 1,
  // 2, x-y and 3. For a word pos beats type, blanks in the lemma become a hyphen, and the bar in
  // msd becomes a comma. A pc is accepted for its topics; without any it is refused.
  const std::vector<TeiCase> cases = {
      {"<said who='#h'><label>HAMLET.</label>To be</said>", "S:L{M?:[h] \"HAMLET\"}[P{\"To be\"}]"},
      {"<said who='h'>w</said>", "D[P{E:-{M?:[h] \"w\"}}]"},
      {"<said direct='false'>w</said>", "D[P{\"w\"}]"},
      {"<said ana='#x' aloud='false'>w</said>", "D[P{E:-{M?%[x] \"w\"}.thought}]"},
      {"<said><milestone n='4'/><milestone n='1234567890123456789012345'/><label>L</label>s</said>",
       "S:L{\"L\"}[P{MS[milestone:4] \"s\"}]"},
      {"<said/><p>a</p>", "D[P{}] P{\"a\"}"},
      {"<p><s>a</s><s xml:id='#'>b</s><s n='x y'>c</s><s>d</s></p>",
       "P{D{M!.[1] \"a\"} D{M!.[2] \"b\"} D{M!.[x-y] \"c\"} D{M!.[3] \"d\"}}"},
      {"<p><w lemma='be  it' pos='V' msd='a|b'>is</w><w type='N' pos='P'>x</w><w type='T'>y</w><w>plain</w></p>",
       "P{D{M!=[be-it] M!/[V] M!%[a,b] \"is\"} D{M!/[P] \"x\"} D{M!/[T] \"y\"} \"plain\"}"},
      {"<p><pc ana='#p #q'>,</pc><s><w pos='A'>w</w> x</s></p>", "P{D{M?%[p] M?%[q] \",\"} D{M!.[1] D{M!/[A] \"w\"} \" x\"}}"},
      {"<p><pc>.</pc></p>", kTei + "unsupported <pc> inline (near: \"...\")"},
  };
  run_table(cases);
  // Every import counts its sentences from 1.
  EXPECT_EQ(body("<p><s>a</s></p>"), "P{D{M!.[1] \"a\"}}");
}

// Covers lists and tables as blocks; a list inside a paragraph is treated with the inline walk.
TEST(PeltaTeiImport, ListsAndTables) {
  // A label goes with the next item and is replaced by a later label: X gives way to L2, and one
  // at the end is dropped. An item without a label stays a plain item in the same list, and an
  // empty one uses no number. The role label makes a heading row. Spans become marks at the head
  // of the cell's text; a span of 1 or one that is no number gets none. Footnotes called in a cell
  // follow the whole table.
  const std::vector<TeiCase> cases = {
      {"<list type='ordered'><item>a</item><item>b</item><item>c</item></list>",
       "S..[S.-(1)[P{\"a\"}] S.-(2)[P{\"b\"}] S.-(3)[P{\"c\"}]]"},
      {"<list><head>H</head><item>a</item></list>", "S--[P{E#_{\"H\"}} S-[P{\"a\"}]]"},
      {"<list><label>L1</label><item>d1</item><label>X</label><label>L2</label><item>d2</item><item>u</item><label>end</label></list>",
       "S::;[S::L{\"L1\"}[S;[P{\"d1\"}]] S::L{\"L2\"}[S;[P{\"d2\"}]] S-[P{\"u\"}]]"},
      {"<list type='ordered'><label> </label><item>a</item><item/></list>", "S..[S.-(1)[P{\"a\"}]]"},
      {"<list><pb/></list>", kTei + "unsupported <pb/> in <list>"},
      {"<list>x</list>", kTei + "unsupported text \"x\" in <list>"},
      {"<list><item>a</item>", "unterminated <list>"},
      {"<table><head>T</head><row role='label'><cell>a</cell><cell>b</cell></row><row><cell cols='2'>X</cell>"
       "<cell cols='1' rows='+3'/><cell cols='two'/></row></table>",
       "S+L{\"T\"}[S+=[S+:[P{\"a\"}] S+:[P{\"b\"}]] S+-[S+:[P{M+>[2] \" \" \"X\"}] S+:[P{M+_[+3]}] S+:[]]]"},
      {"<table><row>x</row></table>", kTei + "unsupported text \"x\" in <row>"},
      {"<table><row><cell>a</cell>", "unterminated <row>"},
      {"<table>x</table>", kTei + "unsupported text \"x\" in <table>"},
      {"<table><row><cell>a<note>n</note></cell></row></table><p>after</p>",
       "S+[S+-[S+:[P{\"a\" X^[n1]}]]] S^[P{\"n\"}](n1) P{\"after\"}"},
  };
  run_table(cases);
}

// Covers figures and the ab element, which turns into verse or a paragraph according to what it
// holds.
TEST(PeltaTeiImport, FiguresAndAnonymousBlocks) {
  // A figure keeps its pictures and its heading, wherever that stands; paragraphs, the description
  // and a graphic without url are dropped, but loose words are refused. Groups in an ab become
  // strophes of one verse, and its type a genos in lower case if it makes a valid one. An ab with
  // a note and a line directly inside is read as a paragraph, with the slash between them. Once
  // lines have begun, loose words are refused.
  const std::vector<TeiCase> cases = {
      {"<figure xml:id='f1'><head>Cap</head><graphic url='a.png'/><figDesc>d</figDesc></figure>",
       "S<~L{\"Cap\"}[MEDIA[a.png]](f1)"},
      {"<figure xml:id='bad id'><p>one</p><p>two</p><graphic/><graphic url='b'></graphic><head>H</head></figure>",
       "S<~L{\"H\"}[MEDIA[b]]"},
      {"<figure>text</figure>", kTei + "unsupported text \"text\" in <figure>"},
      {"<figure><table/></figure>", kTei + "unsupported <table/> in <figure>"},
      {"<ab type='Poem'><lg><l>a</l><l>b</l></lg> <lg><l>c</l><note>n</note><l>d</l></lg></ab>",
       "V~[\"a\" / \"b\" | \"c\" X^[n1] / \"d\"].poem S^[P{\"n\"}](n1)"},
      {"<ab type='no genos!'><lg><note>first</note><l>x</l></lg></ab>", "V~[X^[n1] / \"x\"] S^[P{\"first\"}](n1)"},
      {"<ab><note>n</note><l>x</l></ab>", "P{X^[n1] \" / \" \"x\"} S^[P{\"n\"}](n1)"},
      {"<ab>text <hi>h</hi></ab><ab/>", "P{\"text \" E/{\"h\"}}"},
      {"<ab><l>x</l>loose</ab>", kTei + "unsupported text \"loose\" in an <ab> verse"},
  };
  run_table(cases);
}

// Calls the reader of one app directly, with tokens and a context of its own, and so sees what a
// full import hides: where reading stopped and how many blocks were set aside.
TEST(PeltaTeiImport, ApparatusReader) {
  struct AppCase {
    std::string_view xml;
    std::string want;
  };
  // A want is the text read, an @ and the count of blocks set aside. In the fourth case two lem
  // elements run together and the note within the first is the one block; the note beside them
  // counts for nothing.
  const std::vector<AppCase> cases = {
      {"<app><lem>word</lem><rdg wit='#B'>other</rdg></app>", "\"word\" @0"},
      {"<app><rdgGrp><lem>a</lem><rdg>b</rdg></rdgGrp></app>", "\"a\" @0"},
      {"<app><lem/></app>", " @0"},
      {"<app><lem>a<note>n</note></lem><lem>b</lem><note>x</note></app>", "\"a\" X^[n1] \"b\" @1"},
      {"<app><lem>a</lem>", "missing or unreadable resource: tei import: unterminated <app>"},
      {"<app><rdg>a</app>", "missing or unreadable resource: tei import: unterminated <rdg> at line 1 column 6"},
  };
  for (const AppCase& c : cases) {
    auto t = tokenize_xml(c.xml);
    ASSERT_TRUE(t);
    TeiContext ctx;
    // Reading starts at token 1, just behind the start tag of app. The context is new for each
    // case, so notes start from n1.
    auto r = read_app(*t, 1, ctx);
    if (!r) {
      EXPECT_EQ(r.error().display(), c.want) << c.xml;
      continue;
    }
    // The end is the index after the end tag of app, which here is the last token; stopping short
    // would leave the caller inside the element.
    EXPECT_EQ(r->next, t->size()) << c.xml;
    // Notes among the readings are passed over without a number.
    EXPECT_LE(ctx.note_counter, 1u);
    // The lem with a note brings the counter to 1 at most. Had the note beside it been numbered as
    // well, the counter would stand at 2.
    EXPECT_EQ(show(r->inlines) + " @" + std::to_string(r->side_blocks.size()), c.want)
        << c.xml;
  }
}

TEST(PeltaTeiImport, ReferenceMilestonesOnImport) {
  EXPECT_EQ(doc("<TEI><text><body><div type='book' n='2'><head>B</head><p><l n='5'>five</l></p></div></body></text></TEI>",
                "line"),
            "S==L{\"B\"}[P{MS[line:2.5] \"five\"}]");
}

// Nesting: the body's block walk is one level, the paragraph's inline walk a
// second, and each hi one more.
std::string nested_hi(std::size_t n) {
  std::string xml = "<p>";
  for (std::size_t i = 0; i < n; ++i) xml += "<hi>";
  xml += "x";
  for (std::size_t i = 0; i < n; ++i) xml += "</hi>";
  return body(xml + "</p>");
}

TEST(PeltaTeiImport, NestingIsBounded) {
  // The 254 hi elements and the two outer walks make exactly 256 levels, which is allowed. The
  // first six characters are enough to show a paragraph with nested marks instead of an error.
  EXPECT_EQ(nested_hi(254).substr(0, 6), "P{E/{E");
  // One hi more makes 257, the first depth that is refused.
  EXPECT_EQ(nested_hi(255), kTei + "nesting exceeds 256 levels");
  // The body, 254 divisions and the paragraph's inline walk make 256 levels.
  std::string divs;
  for (int i = 0; i < 254; ++i) divs += "<div>";
  std::string closes;
  for (int i = 0; i < 254; ++i) closes += "</div>";
  // The divisions have no headings, so all 254 dissolve and a bare paragraph is left. Being read
  // that deep is the point: divisions count as levels even when they leave no section.
  EXPECT_EQ(body(divs + "<p>x</p>" + closes), "P{\"x\"}");
  // One more division around the same text brings the count to 257. Block walks and inline walks
  // draw on the same limit, else the paragraph at the bottom would not matter.
  EXPECT_EQ(body("<div>" + divs + "<p>x</p>" + closes + "</div>"), kTei + "nesting exceeds 256 levels");
  std::string notes;
  for (int i = 0; i < 300; ++i) notes += "<note>";
  // Notes, lists with items and quotes with paragraphs switch between block and inline reading on
  // the way down, and must meet the same limit.
  EXPECT_EQ(body("<p>" + notes + "</p>"), kTei + "nesting exceeds 256 levels");
  std::string lists;
  for (int i = 0; i < 300; ++i) lists += "<list><item>";
  EXPECT_EQ(body(lists), kTei + "nesting exceeds 256 levels");
  std::string quotes;
  for (int i = 0; i < 300; ++i) quotes += "<quote><p>";
  EXPECT_EQ(body(quotes), kTei + "nesting exceeds 256 levels");
}

TEST(PeltaTeiImport, SelfClosingContainersAreEmpty) {
  // Each container written self-closing reads as the empty element, never
  // swallowing what follows it.
  const std::vector<std::string_view> names = {
      "div", "p", "ab", "q", "quote", "cit", "app", "list", "table", "note", "figure", "label", "speaker", "stage",
      "salute", "signed", "dateline", "trailer", "opener", "closer", "postscript", "noteGrp", "head", "listBibl",
      "metamark", "milestone", "lb", "pb", "gap", "lg", "sp", "castList", "epigraph"};
  // The paragraph behind the element is the probe: a reader that looked for an end tag would take
  // it as contents or run to the end of the text.
  for (std::string_view n : names) {
    EXPECT_EQ(body("<" + std::string(n) + "/><p>after</p>"), "P{\"after\"}") << n;
  }
  const std::vector<std::string_view> inline_names = {
      "hi", "emph", "title", "foreign", "term", "soCalled", "stage", "said", "q", "quote", "bibl", "l", "list",
      "ref", "note", "choice", "del", "sic", "corr", "gloss", "label", "supplied", "unclear", "app", "s", "persName",
      "rs", "seg", "date", "add", "figure", "p", "head", "reg"};
  for (std::string_view n : inline_names) {
    // In running text the letters a and b must come out side by side, without a blank. Breaks and
    // gaps are not in this list, since they leave a blank or a sign of their own.
    EXPECT_EQ(body("<p>a<" + std::string(n) + "/>b</p>"), "P{\"a\" \"b\"}") << n;
  }
  // A said on its own is the exception and gives a dialogue with an empty paragraph, so it could
  // not stand in the list of blocks above.
  EXPECT_EQ(body("<said/>"), "D[P{}]");
  // The parts of the document itself may be self-closing as well, and then yield no blocks.
  EXPECT_EQ(doc("<TEI><teiHeader/><text><body/><back/></text></TEI>"), "");
}

}  // namespace
}  // namespace vesko::pelta::endo
