/*
 * Feeds small in-memory inputs to the docx readers and checks what they return. The body and note
 * tests flatten the event stream into one string with shape, so that nesting and order are checked
 * by a single comparison. The field, bibliography, property and decoding tests compare returned
 * values directly. Each test builds its own input and opens no archive, so the tests can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "encoding/utf8.hpp"
#include "vesko-text-docx/src/package.hpp"
#include "vesko-text-docx/src/docx.hpp"

namespace vesko::text_docx {
namespace {

constexpr std::string_view kBibNs = "http://schemas.openxmlformats.org/officeDocument/2006/bibliography";

// One line per event: its tag and the fields a reader fills.
std::string shape(const std::vector<text::BlockEvent>& events) {
  std::string out;
  for (const auto& e : events) {
    if (const auto* o = std::get_if<text::ev::Open>(&e)) {
      // A container not named in these four tests, a note for one, adds nothing when it opens, yet
      // its Close still adds a parenthesis. Shapes of note events therefore hold closings without
      // openings.
      if (std::holds_alternative<text::ev::OrderedList>(o->container)) out += "(ol ";
      if (std::holds_alternative<text::ev::UnorderedList>(o->container)) out += "(ul ";
      if (std::holds_alternative<text::ev::Item>(o->container)) out += "(li ";
      if (std::holds_alternative<text::ev::Blockquote>(o->container)) out += "(q ";
    } else if (std::holds_alternative<text::ev::Close>(e)) {
      out += ") ";
    } else if (const auto* t = std::get_if<text::ev::Text>(&e)) {
      out += t->text + " ";
    } else if (const auto* p = std::get_if<text::ev::Paragraph>(&e)) {
      out += "p:" + p->text + " ";
    } else if (const auto* h = std::get_if<text::ev::Heading>(&e)) {
      out += "h" + std::to_string(h->level) + ":" + h->text + " ";
    }
  }
  // Each piece ends in one space, so one pop_back removes the trailing blank. The check is needed
  // because pop_back on an empty string is undefined.
  if (!out.empty()) out.pop_back();
  return out;
}

// Builds a list paragraph: num picks the numbering and ilvl the depth, counted from 0. The text
// goes in unescaped, so callers must pass none of the characters XML reserves.
std::string item(std::string_view text, int num, int ilvl) {
  return "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"" + std::to_string(ilvl) + "\"/><w:numId w:val=\"" +
         std::to_string(num) + "\"/></w:numPr></w:pPr><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p>";
}

TEST(DocxBody, ListsOpenAndCloseInOrder) {
  // Numbering 5 points to abstract 1, which defines level 0 alone, as decimal. Level 1 of
  // numbering 5 and the whole of numbering 6 are left undefined on purpose: the cases expect both
  // to come out as unordered lists.
  const Numbering numbering = read_numbering(
      "<w:numbering><w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"decimal\"/></w:lvl>"
      "</w:abstractNum><w:num w:numId=\"5\"><w:abstractNumId w:val=\"1\"/></w:num></w:numbering>");
  struct Case {
    std::string body;
    std::string shape;
  };
  // In the first case b opens a list inside the still open item a, c joins it, and d closes the
  // inner list and item a before it starts. A change of numbering at the same depth closes one
  // list and opens another. A first item at depth 2 opens three lists at once, with no items
  // between them, and a plain paragraph closes what is open.
  const Case cases[] = {
      {item("a", 5, 0) + item("b", 5, 1) + item("c", 5, 1) + item("d", 5, 0),
       "(ol (li a (ul (li b ) (li c ) ) ) (li d ) )"},
      {item("a", 5, 0) + item("b", 6, 0), "(ol (li a ) ) (ul (li b ) )"},
      {item("deep", 5, 2), "(ol (ul (ul (li deep ) ) ) )"},
      {item("a", 5, 0) + "<w:p><w:r><w:t>p</w:t></w:r></w:p>", "(ol (li a ) ) p:p"},
  };
  for (const Case& c : cases) {
    auto events = walk_body("<w:document><w:body>" + c.body + "</w:body></w:document>", {}, numbering, {});
    // An assertion, not an expectation: the next line dereferences events, which holds no value
    // after an error.
    ASSERT_TRUE(events) << events.error().display();
    EXPECT_EQ(shape(*events), c.shape) << c.body;
  }
}

TEST(DocxBody, QuotesAndHeadings) {
  // Covers two readings of an outline level: "+1" is accepted as 1, while 256, the first value
  // that does not fit in eight bits, leaves the style in place but without an outline.
  const Styles styles = read_styles(
      "<w:styles><w:style w:styleId=\"Quote\"/><w:style w:styleId=\"H\"><w:pPr><w:outlineLvl w:val=\"+1\"/></w:pPr>"
      "</w:style><w:style w:styleId=\"Big\"><w:pPr><w:outlineLvl w:val=\"256\"/></w:pPr></w:style></w:styles>");
  ASSERT_TRUE(styles.contains("H"));
  EXPECT_EQ(styles.at("H").outline_level, 1);
  EXPECT_FALSE(styles.at("Big").has_outline);
  auto p = [](std::string_view style, std::string_view text) {
    return "<w:p><w:pPr><w:pStyle w:val=\"" + std::string(style) + "\"/></w:pPr><w:r><w:t>" + std::string(text) +
           "</w:t></w:r></w:p>";
  };
  // The empty H paragraph between the quotes and the title is there to show that a heading without
  // text makes no event.
  auto events = walk_body("<w:body>" + p("Quote", "q1") + p("Quote", "q2") + p("H", "") + p("H", "T") +
                              p("Quote", "q3") + "</w:body>",
                          styles, {}, {});
  ASSERT_TRUE(events);
  // Neighbouring Quote paragraphs share one blockquote and arrive as texts, not paragraphs.
  // Outline levels count from 0 and headings from 1, so level 1 gives h2. The heading ends the
  // first quote, so q3 needs a new one.
  EXPECT_EQ(shape(*events), "(q q1 q2 ) h2:T (q q3 )");
}

TEST(DocxBody, TruncatedBodyIsAnError) {
  // The input stops with the run, the paragraph, the table cell and the body still open. The walk
  // must report that and not hand back the events made so far.
  auto events = walk_body("<w:document><w:body><w:tbl><w:tr><w:tc><w:p><w:r><w:t>x</w:t>", {}, {}, {});
  ASSERT_FALSE(events);
  EXPECT_EQ(events.error().kind, DocxError::Kind::Xml);
  EXPECT_TRUE(events.error().display().starts_with("malformed OOXML in word/document.xml: ")) << events.error().display();
}

TEST(DocxFields, Instructions) {
  struct CitCase {
    std::string_view instruction;
    std::optional<std::string> key, locator;
  };
  // The rules these pin: the value of \l is not taken for a locator, the last \p wins, quotes keep
  // spaces inside a value, an unclosed quote runs to the end, and the field word must match whole,
  // so CITATIONS is refused.
  const CitCase cits[] = {
      {"CITATION Smi20 \\l 1033 \\p 12", "Smi20", "12"},
      {" CITATION \"Smi20\" \\p \"12 f.\" ", "Smi20", "12 f."},
      {"CITATION Smi20 \\p 3 \\p 4", "Smi20", "4"},
      {"CITATION Smi20 \\p \"unclosed", "Smi20", "unclosed"},
      {"CITATION", std::nullopt, std::nullopt},
      {"CITATIONS x", std::nullopt, std::nullopt},
  };
  for (const CitCase& c : cits) {
    auto got = parse_citation(c.instruction);
    EXPECT_EQ(got.has_value(), c.key.has_value()) << c.instruction;
    if (got && c.key) {
      EXPECT_EQ(got->key, *c.key);
      EXPECT_EQ(got->locator, c.locator) << c.instruction;
    }
  }
  struct LinkCase {
    std::string_view instruction;
    std::optional<std::string> target;
    bool internal;
  };
  // A \l alone gives an internal target. Beside a file name it becomes that file's fragment, as in
  // a.docx#sec, and the link is external. The argument of \o is consumed with its switch, so a tip
  // standing before the address is not mistaken for it.
  const LinkCase links[] = {
      {"HYPERLINK \\l \"top\"", "top", true},
      {"HYPERLINK \"https://x.org/a b\" \\o tip", "https://x.org/a b", false},
      {"HYPERLINK \"https://x.org", "https://x.org", false},
      {"HYPERLINK \\o \"tip\" \"https://x.org/\"", "https://x.org/", false},
      {"HYPERLINK \"a.docx\" \\l \"sec\"", "a.docx#sec", false},
      {"HYPERLINK \\l \"_Toc1\" \\o \"tip\" \\h", "_Toc1", true},
      {"HYPERLINK https://x.org", "https://x.org", false},
      {" PAGEREF _Toc1 \\h", "_Toc1", true},
      {"REF", std::nullopt, false},
      {"TOC \\o", std::nullopt, false},
  };
  for (const LinkCase& c : links) {
    auto got = parse_link_field(c.instruction);
    // Must be an assertion: once it holds, a result implies that c.target has a value, and the
    // dereference below relies on that.
    ASSERT_EQ(got.has_value(), c.target.has_value()) << c.instruction;
    if (got) {
      EXPECT_EQ(got->target, *c.target);
      EXPECT_EQ(got->internal, c.internal) << c.instruction;
    }
  }
  EXPECT_EQ(parse_index_entry("XE \"Term:Sub\""), "Term:Sub");
  // An empty entry is still an entry: the result is an empty string, distinct from the nullopt
  // given for unquoted text or another field word. No space is needed before the quote.
  EXPECT_EQ(parse_index_entry("XE\"\""), "");
  EXPECT_EQ(parse_index_entry("XE Term"), std::nullopt);
  EXPECT_EQ(parse_index_entry("XEN \"a\""), std::nullopt);
}

TEST(DocxBibliography, SourcesToLatinFields) {
  const std::string part =
      "<b:Sources xmlns:b=\"" + std::string(kBibNs) +
      "\"><b:Source><b:Tag>Smi20</b:Tag><b:SourceType>Book</b:SourceType><b:Author><b:Author><b:NameList>"
      "<b:Person><b:Last>Smith</b:Last><b:First>John</b:First></b:Person></b:NameList></b:Author>"
      "<b:Editor><b:NameList><b:Person><b:Last>Ed</b:Last></b:Person></b:NameList></b:Editor></b:Author>"
      "<b:Title>A History</b:Title><b:Year>2020</b:Year><b:Pages/></b:Source>"
      "<b:Source><b:Tag>X</b:Tag><b:SourceType>Novel</b:SourceType><b:Year> 1999 </b:Year></b:Source>"
      "<b:Source><b:Title>keyless</b:Title></b:Source></b:Sources>";
  auto bibs = read_bibliography(part);
  // Three sources go in and two come out, because the last has no Tag and so no key to be cited
  // by. The indexing below depends on this size.
  ASSERT_EQ(bibs.size(), 2u);
  const auto& a = std::get<text::ev::Bib>(bibs[0]);
  EXPECT_EQ(a.key, "Smi20");
  EXPECT_EQ(a.genus, "liber");
  // The text joins author, title and year with full stops. The editor appears among the fields but
  // not here.
  EXPECT_EQ(a.text, "Smith, John. A History. 2020");
  // The empty Pages element must add no pair, so the list ends at annus.
  const text::Pairs fields{{"auctor", "Smith, John"}, {"editor", "Ed"}, {"titulus", "A History"}, {"annus", "2020"}};
  EXPECT_EQ(a.fields, fields);
  const auto& b = std::get<text::ev::Bib>(bibs[1]);
  // Novel has no genus of its own. The source is kept all the same, and its year is trimmed of the
  // spaces around it.
  EXPECT_EQ(b.genus, std::nullopt);
  EXPECT_EQ(b.text, "1999");
}

TEST(DocxProperties, Slots) {
  auto meta = read_core_properties(
      "<cp:coreProperties><dc:subject>S</dc:subject><cp:category>C</cp:category><dc:language>en</dc:language>"
      "<dcterms:modified>2024</dcterms:modified><cp:keywords>a;A, b</cp:keywords></cp:coreProperties>");
  EXPECT_EQ(meta.category, "C");
  // The keywords "a;A, b" split at both the semicolon and the comma, giving a, A and b. A is
  // dropped as a repeat of a in another case, and the blank before b is trimmed.
  const std::vector<std::string> tags{"a", "b"};
  EXPECT_EQ(meta.tags, tags);
  ASSERT_EQ(meta.fields.size(), 5u);
  EXPECT_EQ(meta.fields[0].first, "subject");
  EXPECT_EQ(meta.fields[2].first, "lang");
  EXPECT_EQ(meta.fields[3].first, "modified");
  // The field keeps the keywords as written, unsplit, beside the tags made from them.
  EXPECT_EQ(meta.fields[4].second, std::vector<std::string>{"a;A, b"});
}

// Each event's tag and text, a note's label with it.
std::string notes_shape(const std::vector<text::BlockEvent>& events) {
  // The labels are gathered ahead of the rest: notes labelled 1 and 2 give "(n1 (n2 " and then the
  // whole of shape's line. This adds the labels that shape leaves out.
  std::string out;
  for (const auto& e : events) {
    if (const auto* o = std::get_if<text::ev::Open>(&e)) {
      if (const auto* n = std::get_if<text::ev::Note>(&o->container)) out += "(n" + n->label + " ";
    }
  }
  return out + shape(events);
}

// Notes read with a drain reach it in batches of a bounded size, in the
// order and with the events they have read whole, after what `out` held.
TEST(DocxNotes, DrainedInBatchesInTheirOrder) {
  std::string part = "<w:footnotes xmlns:w=\"w\"><w:footnote w:type=\"separator\" w:id=\"-1\"><w:p/></w:footnote>";
  for (int k = 1; k <= 1500; ++k) {
    part += "<w:footnote w:id=\"" + std::to_string(k) + "\"><w:p><w:r><w:t>note " + std::to_string(k) +
            "</w:t></w:r></w:p></w:footnote>";
  }
  part += "</w:footnotes>";
  std::vector<text::BlockEvent> whole = {text::ev::Paragraph{"body"}};
  ASSERT_TRUE(read_notes(part, "word/footnotes.xml", "w:footnote", 0, whole));
  // One event was there before, and each of the 1500 notes adds three, which makes 4501. The
  // separator at the head of the part must add none.
  ASSERT_EQ(whole.size(), 1u + 1500 * 3);
  std::vector<text::BlockEvent> drained, out = {text::ev::Paragraph{"body"}};
  std::size_t batches = 0, largest = 0;
  // Moves the events out but leaves the batch at its old length, so emptying it is left to
  // read_notes.
  const auto drain = [&](std::vector<text::BlockEvent>& batch) {
    ++batches;
    largest = std::max(largest, batch.size());
    for (auto& e : batch) drained.push_back(std::move(e));
  };
  ASSERT_TRUE(read_notes(part, "word/footnotes.xml", "w:footnote", 0, out, drain));
  // What the last batch did not take is still in out and has to follow the drained events, or the
  // tail would be missing from the comparison.
  for (auto& e : out) drained.push_back(std::move(e));
  // Four batches of at most 1026 hold 4104 of the 4501 events, so at least 397 are left for
  // further batches or for out.
  EXPECT_GE(batches, 4u);
  EXPECT_LE(largest, 1026u);
  EXPECT_EQ(notes_shape(drained), notes_shape(whole));
}

TEST(DocxPackage, MemberDecoding) {
  // The length is given because the text holds zero bytes, at which a plain C string would end. FF
  // FE is the little-endian UTF-16 mark, and it must not show up in the result.
  auto utf16 = office::decode_member(std::string("\xFF\xFEh\0i\0", 6), std::nullopt);
  ASSERT_TRUE(utf16);
  EXPECT_EQ(*utf16, "hi");
  // The offset counts from 0: c, a and f are bytes 0 to 2, and the lone E9 is byte 3. With
  // windows-1252 declared the same byte reads as é, C3 A9 in UTF-8.
  auto bad = office::decode_member("caf\xE9", std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("not valid UTF-8 at byte 3 ")) << bad.error();
  EXPECT_EQ(office::decode_member("caf\xE9", std::string("windows-1252")).value_or(""), "caf\xC3\xA9");
  auto unknown = office::decode_member("<?xml version=\"1.0\" encoding=\"nope\"?><a/>", std::nullopt);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().starts_with("unknown encoding label \"nope\" (labels")) << unknown.error();
  // A member declared UTF-8 whose bytes are not: where it fails is named.
  auto declared = office::decode_member("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xC3</a>", std::nullopt);
  // The expected text has U+FFFD, the bytes EF BF BD, where the lone lead byte C3 stood, and the
  // markup around it is untouched.
  EXPECT_EQ(declared.value_or(""), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xEF\xBF\xBD</a>");
}

TEST(DocxPackage, ValidPrefixAgreesWithTheCore) {
  const std::string long_text(200, 'x');
  // The broken inputs are a stray FF after 200 good bytes, a three-byte sequence cut after two, an
  // overlong slash (C0 AF) and an encoded surrogate (ED A0 80). The others are valid to their end,
  // one of them with a two-byte character as its last.
  const std::vector<std::string> cases = {
      "", "plain", "h\xC3\xA9 \xED\x95\x9C\xEA\xB8\x80 \xF0\x9F\x98\x80", long_text + "\xFF" + long_text,
      long_text + "\xE2\x82", "\xC0\xAF", "a\xED\xA0\x80", long_text + "\xC3\xA9",
  };
  // Two implementations are held against each other, not against fixed offsets, so a change to
  // either must keep them in step.
  for (const std::string& c : cases) EXPECT_EQ(office::utf8_valid_prefix(c), utf8::valid_up_to(c)) << c;
}

}  // namespace
}  // namespace vesko::text_docx
