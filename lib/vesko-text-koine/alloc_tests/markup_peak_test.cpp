// This binary watches its own heap: a markup, scripture, HTML or other
// tagged text read through the koine view must not stand as a whole pelta
// document beside the model built from it, nor a scripture text as a list
// of its lines, and a bibliography's entries keep their fields in a few
// bytes beside the texts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelta/src/endo/scripture.hpp"
#include "pelta/src/parser/parser.hpp"
#include "support/replaced_new.hpp"
#include "vesko-text-koine/src/koine.hpp"

namespace vesko::koine {
namespace {

struct Markup {
  std::string_view word;
  std::string_view sample;  // headings, inline markup, links, lists, quotes, code, notes
  std::string_view head = {}, tail = {};
  // The most the heap may grow by, in times the text: the model and its
  // reserve, and what the importer reads the text through (a token list of
  // the XML ones). A whole document beside them came to 10-23 times.
  std::size_t bound = 10;
};

const std::vector<Markup>& markups() {
  static const std::vector<Markup> all = {
      {"djot",
       "# Chapter\n\nLorem _ipsum_ dolor sit *amet*, see [the site](https://e.org) and `code`[^n].\n"
       "Second line of the paragraph.\n\n- item one\n- item two\n\n1) first\n\n> quoted _text_\n\n"
       "```py\nx = 1\n```\n\n[^n]: The note.\n\n"},
      {"org",
       "* Chapter\n\nLorem /ipsum/ dolor sit *amet*, see [[https://e.org][the site]] and ~code~ [fn:1].\n"
       "Second line of the paragraph.\n\n- item one\n- item two\n  continued\n\n1. first\n\n"
       "#+BEGIN_QUOTE\nquoted /text/\n#+END_QUOTE\n\n#+BEGIN_SRC python\nx = 1\n#+END_SRC\n\n[fn:1] The note.\n\n"},
      {"rst",
       "Chapter\n=======\n\nLorem *ipsum* dolor sit **amet**, see `the site <https://e.org>`_ and ``code`` [#n]_.\n"
       "Second line of the paragraph.\n\n- item one\n- item two\n  continued\n\n1. first\n\n   quoted *text*\n\n"
       "::\n\n   x = 1\n\n.. note::\n\n   Careful.\n\n.. [#n] The note.\n\n"},
      {"usfm",
       "\\id GEN\n\\h Genesis\n\\c 1\n\\s1 the land of the lord\n\\p\n\\v 1 in the day the lord said \\add unto\\add*"
       "\\f + \\fr 1.1 \\ft the word\\f*\n\\v 2 and the people came\n\\q1\n\\v 3 a line \\nd lord\\nd*\n",
       {}, {}, 14},
      {"usx",
       "<book code=\"GEN\" style=\"id\"/>\n<chapter number=\"1\" style=\"c\"/>\n<para style=\"s1\">the land</para>\n"
       "<para style=\"p\"><verse number=\"1\" style=\"v\"/>in the day <char style=\"add\">unto</char><note "
       "caller=\"+\" style=\"f\"><char style=\"ft\">the word</char></note>\n</para>\n<para style=\"q1\"><verse "
       "number=\"2\" style=\"v\"/>a line <char style=\"nd\">lord</char></para>\n",
       "<usx version=\"3.0\">\n", "</usx>\n", 10},
      {"osis",
       "<div type=\"book\" osisID=\"Gen\"><chapter osisID=\"Gen.1\"><title>the land</title>\n<p><verse "
       "osisID=\"Gen.1.1\">in the day <transChange type=\"added\">unto</transChange><note>the word</note></verse>"
       "</p><lg><l level=\"1\"><verse osisID=\"Gen.1.2\"/>a line <divineName>lord</divineName></l></lg>"
       "</chapter></div>\n",
       "<osis xmlns=\"http://www.bibletechnologies.net/2003/OSIS/namespace\"><osisText>\n", "</osisText></osis>\n", 9},
      {"html",
       "<h2>Chapter</h2><p>Lorem <em>ipsum</em> dolor sit amet, see <a href=\"https://e.org\">the site</a> and "
       "<code>code</code>.</p>\n<ul><li>item one</li><li>item two</li></ul>\n<table><tr><th>a</th><th>b</th></tr>"
       "<tr><td>1</td><td>2</td></tr></table>\n<blockquote><p>quoted <strong>text</strong></p></blockquote>\n",
       "<!DOCTYPE html><html><head><title>T</title></head><body>", "</body></html>", 17},
      {"docbook",
       "<section><title>Chapter</title><para>Lorem <emphasis>ipsum</emphasis> dolor sit amet, consectetur "
       "adipiscing elit<footnote><para>The note.</para></footnote> ut labore, see <link "
       "xlink:href=\"https://e.org\">the site</link> and <code>code</code>.</para>\n<itemizedlist><listitem><para>"
       "item one</para></listitem></itemizedlist>\n<programlisting language=\"c\">x = 1;</programlisting></section>\n",
       "<article xmlns=\"http://docbook.org/ns/docbook\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"><info><title>"
       "T</title></info>",
       "</article>", 8},
      {"jats",
       "<sec><title>Chapter</title><p>Lorem <italic>ipsum</italic> dolor sit amet, consectetur adipiscing elit, "
       "sed do eiusmod tempor incididunt<fn><p>The note.</p></fn> ut labore <xref ref-type=\"bibr\" rid=\"r1\">1"
       "</xref>, see <ext-link xlink:href=\"https://e.org\">the site</ext-link>.</p>\n<disp-quote><p>quoted "
       "<bold>text</bold></p></disp-quote></sec>\n",
       "<article xmlns:xlink=\"http://www.w3.org/1999/xlink\"><front><article-meta><title-group><article-title>T"
       "</article-title></title-group></article-meta></front><body>",
       "</body><back><ref-list><ref id=\"r1\"><element-citation publication-type=\"journal\"><person-group>"
       "<name><surname>Roe</surname><given-names>A</given-names></name></person-group><article-title>T"
       "</article-title><source>J</source><year>2001</year></element-citation></ref></ref-list></back></article>",
       8},
      {"fb2",
       "<section><title><p>Chapter</p></title><epigraph><p>Words before.</p><text-author>Someone</text-author>"
       "</epigraph><p>Lorem <emphasis>ipsum</emphasis> dolor sit amet, consectetur adipiscing elit<a l:href=\"#n1\" "
       "type=\"note\">[1]</a> ut labore, see <a l:href=\"#c1\">the first</a> and <strong>more</strong>.</p>\n"
       "<poem><stanza><v>line one</v><v>line two</v></stanza></poem><empty-line/><p>Et <code>x = 1</code>.</p>"
       "</section>\n",
       "<FictionBook xmlns:l=\"http://www.w3.org/1999/xlink\"><description><title-info><author><first-name>Ann"
       "</first-name></author><book-title>T</book-title></title-info></description><body><section id=\"c1\"><p>a"
       "</p></section>",
       "</body><body name=\"notes\"><section id=\"n1\"><p>The note.</p></section></body></FictionBook>", 8},
  };
  return all;
}

TEST(MarkupPeak, TheImportedDocumentIsNeverWholeBesideTheModel) {
  for (const Markup& m : markups()) {
    std::string text(m.head);
    while (text.size() < (std::size_t{2} << 20)) text += m.sample;
    text += m.tail;
    test::heap::reset_peak();
    const std::size_t before = test::heap::live.load();
    auto model = import_xml(text, m.word);
    const std::size_t peak = test::heap::peak.load() - before;
    ASSERT_TRUE(model) << m.word << ": " << model.error().display();
    EXPECT_GT(model->blocks.size(), text.size() / m.sample.size()) << m.word;
    EXPECT_LT(peak, m.bound * text.size()) << m.word << ": peak " << peak << " bytes for " << text.size();
  }
}

// A TEI edition through koine: and through lit: (which reads it as
// literature) is handed to the model a division at a time: the whole
// edition imported beside the model came to 11.7 times its text, 5.5 now
// (the blocks reserved for it counted whole).
TEST(MarkupPeak, ATeiEditionIsNeverWholeBesideTheModel) {
  std::string text =
      "<TEI xmlns=\"http://www.tei-c.org/ns/1.0\"><teiHeader><fileDesc><titleStmt><title>T</title></titleStmt>"
      "</fileDesc></teiHeader><text><body>";
  for (int i = 0; text.size() < (std::size_t{2} << 20); ++i) {
    const std::string n = std::to_string(i);
    text += "<div><head>Book " + n + "</head><p>arma virum cano<note place=\"foot\">a note</note> troiae qui primus"
            "</p><div><head>Part</head><lg><l>ab oris italiam</l><l>fato profugus</l></lg><div><head>Inner</head>"
            "<p>laviniaque venit litora</p></div></div></div>\n";
  }
  text += "</body></text></TEI>\n";
  for (const bool literary : {false, true}) {
    test::heap::reset_peak();
    const std::size_t before = test::heap::live.load();
    auto model = literary ? import_lit_xml(text, "tei", std::nullopt) : import_xml(text, "tei");
    const std::size_t peak = test::heap::peak.load() - before;
    ASSERT_TRUE(model) << model.error().display();
    EXPECT_GT(model->blocks.size(), text.size() / 100) << literary;
    EXPECT_LT(peak, 7 * text.size()) << (literary ? "lit: " : "koine: ") << peak << " bytes for " << text.size();
  }
}

// One long book of short verses with notes, eight to a paragraph, in each
// scripture form: the book goes to the model a paragraph at a time, never
// whole as a tree. Its tree and then its records beside it came to 12.7
// times the text for USX, 14.0 for OSIS and 23.9 for USFM; 3.5, 3.3 and 3.9
// now (reserves counted whole).
TEST(MarkupPeak, ALongBookIsLoweredAsItIsRead) {
  struct Form {
    std::string_view word, head, verse, paragraph, tail;
    std::size_t bound;  // in tenths of the text
  };
  static const Form kForms[] = {
      {"usfm", "\\id GEN\n\\c 1\n\\p\n",
       "\\v {} unto went day \\add light the\\add*\\f + \\fr 1.{} \\ft house land word\\f*\n", "\\p\n", "", 50},
      {"usx", "<usx version=\"3.0\">\n<book code=\"GEN\" style=\"id\"/>\n<chapter number=\"1\" style=\"c\"/>\n"
              "<para style=\"p\">",
       "<verse number=\"{}\" style=\"v\"/>unto went day <char style=\"add\">light the</char><note caller=\"+\" "
       "style=\"f\"><char style=\"fr\">1.{} </char><char style=\"ft\">house land word</char></note>\n",
       "</para>\n<para style=\"p\">", "</para>\n</usx>\n", 50},
      {"osis", "<osis xmlns=\"http://www.bibletechnologies.net/2003/OSIS/namespace\"><osisText>\n<div type=\"book\" "
               "osisID=\"Gen\"><chapter osisID=\"Gen.1\"><p>",
       "<verse osisID=\"Gen.1.{}\">unto went day <transChange type=\"added\">light the</transChange><note>house "
       "land {}</note></verse>\n",
       "</p>\n<p>", "</p></chapter></div>\n</osisText></osis>\n", 50},
  };
  for (const Form& f : kForms) {
    std::string text(f.head);
    for (int v = 1; text.size() < (std::size_t{2} << 20); ++v) {
      std::string verse(f.verse);
      for (std::size_t at; (at = verse.find("{}")) != std::string::npos;) verse.replace(at, 2, std::to_string(v));
      text += verse;
      if (v % 8 == 0) text += f.paragraph;
    }
    text += f.tail;
    test::heap::reset_peak();
    const std::size_t before = test::heap::live.load();
    auto model = import_xml(text, f.word);
    const std::size_t peak = test::heap::peak.load() - before;
    ASSERT_TRUE(model) << f.word << ": " << model.error().display();
    EXPECT_GT(model->blocks.size(), text.size() / 200) << f.word;
    EXPECT_LT(10 * peak, f.bound * text.size()) << f.word << ": peak " << peak << " bytes for " << text.size();
  }
}

// A long table of one-digit cells, their end tags written or left out: the
// cells go to the model as a plain record, not as a para each beside it
// (51 and 97 times the text; 14.6 and 23.5 now, reserves counted whole).
TEST(MarkupPeak, AnHtmlTableOfPlainCellsIsKeptAsARecord) {
  for (const bool written : {true, false}) {
    std::string text = "<!DOCTYPE html><html><body><table>";
    for (int r = 0; text.size() < (std::size_t{2} << 20); ++r) {
      text += "<tr>";
      for (int c = 0; c < 40; ++c) text += "<td>" + std::to_string((r + c) % 10) + (written ? "</td>" : "");
      text += written ? "</tr>\n" : "\n";
    }
    text += "</table></body></html>";
    test::heap::reset_peak();
    const std::size_t before = test::heap::live.load();
    auto model = import_xml(text, "html");
    const std::size_t peak = test::heap::peak.load() - before;
    ASSERT_TRUE(model) << model.error().display();
    EXPECT_GT(model->blocks.size(), text.size() / 10) << written;
    EXPECT_LT(peak, (written ? 20 : 32) * text.size())
        << (written ? "written" : "implied") << ": peak " << peak << " for " << text.size();
  }
}

// The same page with its tag and attribute names in capitals, as older pages
// are written: each lowered name was kept once a tag, so the page took half
// as much again as in small letters; a name is kept once now.
TEST(MarkupPeak, AnUpperCasePageTakesWhatTheSamePageInSmallLettersTakes) {
  const Markup& html = *std::find_if(markups().begin(), markups().end(), [](const Markup& m) { return m.word == "html"; });
  std::string lower(html.head);
  while (lower.size() < (std::size_t{2} << 20)) lower += html.sample;
  lower += html.tail;
  std::string upper = lower;
  bool in_tag = false, in_value = false;
  for (char& c : upper) {
    if (!in_tag) {
      in_tag = c == '<';
    } else if (c == '"') {
      in_value = !in_value;
    } else if (!in_value && c == '>') {
      in_tag = false;
    } else if (!in_value && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  std::size_t peaks[2] = {0, 0}, blocks[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    test::heap::reset_peak();
    const std::size_t before = test::heap::live.load();
    auto model = import_xml(k ? upper : lower, "html");
    peaks[k] = test::heap::peak.load() - before;
    ASSERT_TRUE(model) << model.error().display();
    blocks[k] = model->blocks.size();
  }
  EXPECT_EQ(blocks[0], blocks[1]);
  EXPECT_LT(peaks[1], peaks[0] + peaks[0] / 10) << "upper " << peaks[1] << ", lower " << peaks[0];
}

// Lists nested six deep, an item of two words a line: the model's reserve
// must cover their blocks, as a model that outgrows it holds its old and new
// blocks both.
TEST(MarkupPeak, NestedListsStayWithinTheModelsReserve) {
  struct Nested {
    std::string_view word, item, indent, gap;
  };
  const Nested cases[] = {{"rst", "- ", "  ", "\n"}, {"org", "- ", "  ", ""}, {"djot", "- ", "  ", "\n"}};
  for (const Nested& c : cases) {
    std::string text;
    for (std::size_t part = 0; text.size() < (std::size_t{2} << 20); ++part) {
      text += c.word == "org" ? "* Part\n\n" : c.word == "rst" ? "Part\n====\n\n" : "# Part\n\n";
      for (std::size_t d = 0; d < 6; ++d) {
        std::string indent;
        for (std::size_t k = 0; k < d; ++k) indent += c.indent;
        for (int k = 0; k < 2; ++k) text += indent + std::string(c.item) + "arma virum\n" + std::string(c.gap);
      }
      text += "\n";
    }
    test::heap::reset_peak();
    const std::size_t before = test::heap::live.load();
    auto model = import_xml(text, c.word);
    const std::size_t peak = test::heap::peak.load() - before;
    ASSERT_TRUE(model) << c.word << ": " << model.error().display();
    EXPECT_GT(model->blocks.size(), 12 * (text.size() / 256)) << c.word;
    // The blocks once, in their reserve (which the heap counts whole, touched
    // or not); grown past it, the heap held them a second time: rst came to
    // 8.5 times the text, 5.4 now.
    EXPECT_LT(peak, 7 * text.size()) << c.word << ": peak " << peak << " bytes for " << text.size();
  }
}

// An article whose reference list takes twice the bytes of its body: the
// entries go on to the model a lot at a time, never all of them beside it.
TEST(MarkupPeak, AJatsReferenceListIsNeverWholeBesideTheModel) {
  std::string text = "<article xmlns:xlink=\"http://www.w3.org/1999/xlink\"><body><sec><title>S</title>";
  std::size_t refs = 0;
  while (text.size() < (std::size_t{2} << 20) / 3) {
    text += "<p>arma virum <xref ref-type=\"bibr\" rid=\"r" + std::to_string(refs++) + "\">1</xref>.</p>\n";
  }
  text += "</sec></body><back><ref-list>";
  for (std::size_t k = 0; k < refs; ++k) {
    const std::string n = std::to_string(k);
    text += "<ref id=\"r" + n + "\"><element-citation publication-type=\"journal\"><person-group><name><surname>Roe" +
            n + "</surname><given-names>A</given-names></name></person-group><article-title>On " + n +
            "</article-title><source>J</source><year>2001</year></element-citation></ref>";
  }
  text += "</ref-list></back></article>";
  test::heap::reset_peak();
  const std::size_t before = test::heap::live.load();
  auto model = import_xml(text, "jats");
  const std::size_t peak = test::heap::peak.load() - before;
  ASSERT_TRUE(model) << model.error().display();
  std::size_t bibs = 0;
  for (const auto& b : model->blocks) bibs += b.kind == text::BlockKind::Bib;
  EXPECT_EQ(bibs, refs);
  // Every entry's fields as pelta blocks beside the model came to 10.7 times
  // the text; 5.9 now, the model's reserve counted whole.
  EXPECT_LT(peak, 8 * text.size()) << "peak " << peak << " bytes for " << text.size();
}

class DroppedBooks final : public pelta::parser::BlockSink {
 public:
  void begin(std::string_view, const std::optional<std::string>&) override {}
  void block(pelta::Block&&) override { ++books; }
  std::size_t books = 0;
};

TEST(MarkupPeak, AStreamedUsfmImportHoldsItsBookNotTheTextsLines) {
  // 64 books of short verse lines, a note across two lines now and then.
  std::string text;
  for (int b = 0; b < 64; ++b) {
    text += "\\id B" + std::to_string(b) + "\n\\c 1\n\\p\n";
    for (int v = 1; v <= 1000; ++v) {
      text += "\\v " + std::to_string(v) + " in the day";
      text += v % 10 ? "\n" : " \\f + \\fr 1.1\n\\ft a note\\f*\n";
    }
  }
  DroppedBooks sink;
  test::heap::reset_peak();
  const std::size_t before = test::heap::live.load();
  auto r = pelta::endo::import_usfm(text, sink);
  const std::size_t peak = test::heap::peak.load() - before;
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(sink.books, 64u);
  // A book's blocks at a time (half the text's size here); a view of every
  // line of the text kept beside them came to 1.8 times.
  EXPECT_LT(peak, text.size()) << "peak " << peak << " bytes for " << text.size();
}

TEST(BibliographyPeak, EntriesKeepTheirFieldsInAFewBytesBesideTheirTexts) {
  std::string text;
  std::size_t entries = 0;
  while (text.size() < (std::size_t{2} << 20)) {
    text += "@article{key" + std::to_string(entries++) +
            ", author = {Roe, Ann and Poe, Edgar}, title = {A {Study} of Things},\n"
            "  journal = \"Journal\", year = 2001, pages = {1--9}}\n\n";
  }
  test::heap::reset_peak();
  const std::size_t before = test::heap::live.load();
  auto model = import_bibtex(text);
  const std::size_t peak = test::heap::peak.load() - before;
  ASSERT_TRUE(model) << model.error().display();
  std::size_t bibs = 0;
  for (const auto& b : model->blocks) bibs += b.kind == text::BlockKind::Bib;
  EXPECT_EQ(bibs, entries);
  // The entry's block, record and pairs, and the passes that resolve keys.
  // Five pairs of strings and a links record an entry came to 5.2 times; 2.4 now.
  EXPECT_LT(peak, 3 * text.size()) << "peak " << peak << " bytes for " << text.size();
}

}  // namespace
}  // namespace vesko::koine
