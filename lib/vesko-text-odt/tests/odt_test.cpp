/*
 * Checks the OpenDocument reader by flattening its results into one-line strings and comparing
 * them with literals. Style and body cases wrap XML fragments in a flat document, run read_package
 * and then read_body, and print the events; a reader error becomes a string too, so it shows up in
 * the same comparison. Model tests go through read and compare two roads to the same model: events
 * assembled at once against read, and a labelled read against an unlabelled one. Real ZIP bytes
 * come from libzip by way of a temporary file that is removed after use.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vesko-text-odt/src/odt.hpp"

namespace vesko::text_odt {
namespace {

// One word per event: its tag and the fields the reader fills.
std::string odt_shape(const std::vector<text::BlockEvent>& events) {
  std::string out;
  // Joins cell texts with a bar, so an empty last cell still shows: the cells "1 x y" and "" give
  // "1 x y|".
  auto cells = [](const std::vector<std::string>& texts) {
    std::string s;
    for (const auto& t : texts) s += (s.empty() ? "" : "|") + t;
    return s;
  };
  for (const auto& e : events) {
    // Containers are written as an opening bracket with a tag, and the matching Close as a lone
    // ")", so nesting can be read straight from the string, as in "(ul (li t:a ) )".
    if (const auto* o = std::get_if<text::ev::Open>(&e)) {
      if (std::holds_alternative<text::ev::OrderedList>(o->container)) out += "(ol";
      if (std::holds_alternative<text::ev::UnorderedList>(o->container)) out += "(ul";
      if (std::holds_alternative<text::ev::Item>(o->container)) out += "(li";
      if (std::holds_alternative<text::ev::Blockquote>(o->container)) out += "(q";
      if (const auto* n = std::get_if<text::ev::Note>(&o->container)) {
        out += "(note" + std::to_string(n->kind) + ":" + n->label;
      }
    } else if (std::holds_alternative<text::ev::Close>(e)) {
      out += ")";
    } else if (const auto* t = std::get_if<text::ev::Text>(&e)) {
      // Text and Paragraph get different tags because the cases rely on the difference: paragraphs
      // inside list items and quotations arrive as "t:", while those at the top level or in a note
      // body arrive as "p:".
      out += "t:" + t->text;
    } else if (const auto* p = std::get_if<text::ev::Paragraph>(&e)) {
      out += "p:" + p->text;
    } else if (const auto* h = std::get_if<text::ev::Heading>(&e)) {
      out += "h" + std::to_string(h->level) + ":" + h->text;
    } else if (const auto* c = std::get_if<text::ev::NoteCall>(&e)) {
      // The number after "@" is the call's offset in the paragraph text, "-" when there is none.
      // In "One<note/> two" the call follows three characters and prints as "call0@3".
      out += "call" + std::to_string(c->kind) + "@" + (c->at ? std::to_string(*c->at) : "-") + ":" + c->label;
    } else if (const auto* i = std::get_if<text::ev::IndexMark>(&e)) {
      out += "index:" + i->term;
    } else if (const auto* r = std::get_if<text::ev::Ref>(&e)) {
      out += "ref" + std::to_string(r->internal) + ":" + r->text.value_or("-") + ">" + r->target;
    } else if (const auto* a = std::get_if<text::ev::Anchor>(&e)) {
      out += "anchor:" + a->name;
    } else if (const auto* id = std::get_if<text::ev::Id>(&e)) {
      out += "id:" + id->name;
    } else if (const auto* s = std::get_if<text::ev::Span>(&e)) {
      // Start is inclusive and end exclusive. For "Hello world" with the second word emphasised
      // this gives 6-11; the blank that closed the span in the source is trimmed from the
      // paragraph and from the range.
      out += "span:" + s->name + "@" + std::to_string(s->start) + "-" + std::to_string(s->end);
    } else if (const auto* tb = std::get_if<text::ev::Table>(&e)) {
      out += "table[";
      if (tb->header) out += "h=" + cells(*tb->header) + ";";
      for (const auto& row : tb->rows) {
        std::vector<std::string> texts;
        for (const auto& cell : row) texts.push_back(cell.text);
        out += "r=" + cells(texts) + ";";
      }
      out += "]";
    } else {
      // An event kind not handled above still leaves a mark, so it breaks the comparison instead
      // of passing unseen.
      out += "?";
    }
    out += " ";
  }
  // Drops the blank after the last word; the check matters because pop_back on an empty string is
  // undefined.
  if (!out.empty()) out.pop_back();
  return out;
}

// A flat document: automatic styles, then the body.
std::string flat(std::string_view styles, std::string_view body) {
  // The styles stand before the body, the order read_styles counts on for a content part. No
  // namespaces are declared, so the expected shapes also need the reader to accept the prefixed
  // names as they are spelled. The fragments are pasted in unescaped, which lets a case close
  // office:text itself and open another.
  return "<?xml version=\"1.0\"?><office:document><office:automatic-styles>" + std::string(styles) +
         "</office:automatic-styles><office:body><office:text>" + std::string(body) +
         "</office:text></office:body></office:document>";
}

std::string body_shape(std::string_view styles, std::string_view body) {
  // No label is passed, so the encoding is left to the reader. Both steps can fail, and either
  // error is returned as "error: " plus its display text, which callers may test by prefix.
  auto package = read_package(flat(styles, body), std::nullopt);
  if (!package) return "error: " + package.error().display();
  auto events = read_body(*package);
  if (!events) return "error: " + events.error().display();
  return odt_shape(*events);
}

// Builds n paragraph styles, s0 to s(n-1), where each but the last names the next as its parent
// and the last carries the extra attribute. With n = 33 the attribute sits 32 parents above s0, so
// a walk from s0 visits 33 styles to reach it, exactly kMaxStyleChain; with n = 34 it is one style
// too far.
std::string chain(int n, std::string_view last_extra) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += "<style:style style:family=\"paragraph\" style:name=\"s" + std::to_string(i) + "\"";
    if (i + 1 < n) {
      out += " style:parent-style-name=\"s" + std::to_string(i + 1) + "\"/>";
    } else {
      out += std::string(" ") + std::string(last_extra) + "/>";
    }
  }
  return out;
}

// Style lookups are tested through their effect on body events, not by calling StyleSheet, so a
// case covers both the parsing of the styles and the reader's use of them.
TEST(OdtStyles, ChainsFlagsAndLists) {
  // An italic text style that one case defines first and then redefines with no properties; the
  // span that uses it must come out plain.
  const std::string italic = R"(<style:style style:family="text" style:name="I"><style:text-properties fo:font-style="italic"/></style:style>)";
  struct Case {
    std::string styles, body, shape;
  };
  // Some results are easy to misread. The style "mono" is both fixed pitch and italic yet yields a
  // single code span: code wins over emphasis. In the list case, level 1 is a bullet and level 2 a
  // number, while level 3 has no definition and falls back to unordered. The style "Quotations" is
  // never defined in its case, so the name alone makes the paragraph a quotation.
  const std::vector<Case> cases = {
      // An outline level found 32 parents up; one more is past the walk.
      {chain(33, "style:default-outline-level=\"2\""), R"(<text:p text:style-name="s0">T</text:p>)", "h2:T"},
      {chain(34, "style:default-outline-level=\"2\""), R"(<text:p text:style-name="s0">T</text:p>)", "p:T"},
      // A level 0 on a derived style stops the walk.
      {R"(<style:style style:family="paragraph" style:name="a" style:parent-style-name="b" style:default-outline-level="0"/>)"
       R"(<style:style style:family="paragraph" style:name="b" style:default-outline-level="1"/>)",
       R"(<text:p text:style-name="a">A</text:p><text:p text:style-name="b">B</text:p>)", "p:A h1:B"},
      // Two styles that name each other end the walk.
      {R"(<style:style style:family="paragraph" style:name="x" style:parent-style-name="y"/>)"
       R"(<style:style style:family="paragraph" style:name="y" style:parent-style-name="x"/>)",
       R"(<text:p text:style-name="x">X</text:p>)", "p:X"},
      // Quotations by display name and through a parent; runs close at a heading.
      {R"(<style:style style:family="paragraph" style:name="Q1" style:display-name="Quotations"/>)"
       R"(<style:style style:family="paragraph" style:name="Q2" style:parent-style-name="Q1"/>)",
       R"(<text:p text:style-name="Q1">a</text:p><text:p text:style-name="Q2">b</text:p>)"
       R"(<text:h text:outline-level="2">H</text:h><text:p text:style-name="Quotations">c</text:p><text:p>d</text:p>)",
       "(q t:a t:b ) h2:H (q t:c ) p:d"},
      // Weights: 600 and bold are emphasis, 599 and bolder are not; Italic is not italic.
      {R"(<style:style style:family="text" style:name="w600"><style:text-properties fo:font-weight="600"/></style:style>)"
       R"(<style:style style:family="text" style:name="w599"><style:text-properties fo:font-weight="599"/></style:style>)"
       R"(<style:style style:family="text" style:name="bolder"><style:text-properties fo:font-weight="bolder"/></style:style>)"
       R"(<style:style style:family="text" style:name="Cap"><style:text-properties fo:font-style="Italic"/></style:style>)"
       R"(<style:style style:family="text" style:name="mono"><style:text-properties style:font-pitch="fixed" fo:font-style="italic"/></style:style>)",
       R"(<text:p><text:span text:style-name="w600">a</text:span> <text:span text:style-name="w599">b</text:span> )"
       R"(<text:span text:style-name="bolder">c</text:span> <text:span text:style-name="Cap">d</text:span> )"
       R"(<text:span text:style-name="mono">e</text:span></text:p>)",
       "p:a b c d e span:emphasis@0-1 span:code@8-9"},
      // Bold text properties of a paragraph style are not emphasis; a later
      // definition replaces the earlier one whole.
      {italic + R"(<style:style style:family="text" style:name="I"/>)"
                R"(<style:style style:family="paragraph" style:name="P"><style:text-properties fo:font-weight="bold"/></style:style>)",
       R"(<text:p text:style-name="P"><text:span text:style-name="I">x</text:span><text:span text:style-name="P">y</text:span></text:p>)",
       "p:xy"},
      // A malformed attribute is passed over, the others kept.
      {R"(<style:style style:family="text" bogus=x style:name="I"><style:text-properties fo:font-style="oblique"/></style:style>)",
       R"(<text:p>Hello <text:span text:style-name="I">world </text:span></text:p>)", "p:Hello world span:emphasis@6-11"},
      // List styles per level; a nested list inherits its parent's style.
      {R"(<text:list-style style:name="L"><text:list-level-style-bullet text:level="1"/>)"
       R"(<text:list-level-style-number text:level="2"/></text:list-style>)",
       R"(<text:list text:style-name="L"><text:list-item><text:p>a</text:p><text:p>a2</text:p>)"
       R"(<text:list><text:list-item><text:p>b</text:p><text:list><text:list-item><text:p>c</text:p>)"
       R"(</text:list-item></text:list></text:list-item></text:list></text:list-item></text:list><text:p>after</text:p>)",
       "(ul (li t:a t:a2 (ol (li t:b (ul (li t:c ) ) ) ) ) ) p:after"},
  };
  for (const Case& c : cases) EXPECT_EQ(body_shape(c.styles, c.body), c.shape) << c.body;
}

// Covers what a body turns into besides styling: whitespace, notes, anchors, references, index
// marks, frames, headings and tables.
TEST(OdtBody, ParagraphContentTablesAndNotes) {
  struct Case {
    std::string body, shape;
  };
  // In the entity case "&#x41;" and "&#66;" give A and B, while the capital-X form, the surrogate
  // and "&nbsp;" leave nothing, hence "AB&". Note bodies follow all the paragraphs, so both come
  // after "p:E". A bookmark ahead of the text becomes the block's id, and later ones become
  // anchors. A heading without a level, or with level 0, is a paragraph, and level 12 is capped at
  // 9. A table without rows yields no event.
  const std::vector<Case> cases = {
      {R"(<text:p>Hello<text:s text:c="3"/>world</text:p><text:p>Hello<text:s text:c="0"/>world</text:p>)"
       R"(<text:p>  <text:line-break/>a<text:tab/><text:line-break/>b </text:p>)",
       "p:Hello world p:Helloworld p:a b"},
      {R"(<text:p>One<text:note text:id="n1"><text:note-citation>1</text:note-citation><text:note-body>)"
       R"(<text:p>Foot <text:a xlink:href="#x">t</text:a></text:p></text:note-body></text:note> two</text:p>)"
       R"(<text:p>E<text:note text:id="e1" text:note-class="endnote"><text:note-body><text:p>End</text:p>)"
       R"(</text:note-body></text:note></text:p>)",
       "p:One two call0@3:n1 p:E call1@1:e1 (note0:n1 p:Foot t ref1:t>x ) (note1:e1 p:End )"},
      {R"(<text:p><text:bookmark text:name="lead"/><text:bookmark text:name="second"/>Text)"
       R"(<text:bookmark-start text:name="later"/> <text:a xlink:href="http://x">   </text:a>)"
       R"(<text:a xlink:href="#Head|outline">see</text:a><text:bookmark-ref text:ref-name="r">here</text:bookmark-ref>)"
       R"(<text:reference-ref text:ref-name="e"/></text:p>)",
       "p:Text seehere id:lead anchor:second anchor:later ref0:->http://x ref1:see>Head ref1:here>r ref1:->e"},
      {R"(<text:p>&#x41;&#X41;&#xD800;&#66;&nbsp;&amp;<text:alphabetical-index-mark text:string-value="term"/>)"
       R"(<text:alphabetical-index-mark-start/>  <text:alphabetical-index-mark-end/>)"
       R"(<text:alphabetical-index-mark-start/>word<text:alphabetical-index-mark-end/></text:p>)",
       "p:AB& word index:term index:word"},
      {R"(<text:p>in<draw:frame><draw:text-box><text:p>boxed</text:p></draw:text-box></draw:frame>side</text:p>)"
       R"(<text:tracked-changes><text:p>gone</text:p></text:tracked-changes><text:h>plain</text:h>)"
       R"(<text:h text:outline-level="0">zero</text:h><text:h text:outline-level="12">deep</text:h>)",
       "p:in boxed side p:plain p:zero h9:deep"},
      {R"(<table:table><table:table-header-rows><table:table-row><table:table-cell><text:p>A</text:p></table:table-cell>)"
       R"(<table:table-cell><text:p>B</text:p></table:table-cell></table:table-row></table:table-header-rows>)"
       R"(<table:table-row><table:table-cell><text:p>1</text:p><text:p>x<text:s text:c="4"/>y</text:p></table:table-cell>)"
       R"(<table:covered-table-cell/></table:table-row></table:table><table:table></table:table>)",
       "table[h=A|B;r=1 x y|;]"},
      // A nested table's text joins the enclosing cell; the outer row survives.
      {R"(<table:table><table:table-row><table:table-cell><text:p>a</text:p><table:table><table:table-row>)"
       R"(<table:table-cell><text:p>in1</text:p></table:table-cell><table:table-cell><text:p>in2</text:p></table:table-cell>)"
       R"(</table:table-row></table:table></table:table-cell><table:table-cell><text:p>b</text:p></table:table-cell>)"
       R"(</table:table-row></table:table>)",
       "table[r=a in1 in2|b;]"},
      // Content after the body's end is never read.
      {R"(<text:p>a</text:p></office:text><office:text><text:p>b</text:p>)", "p:a"},
  };
  for (const Case& c : cases) EXPECT_EQ(body_shape("", c.body), c.shape) << c.body;
}

// Input nested far past kMaxNesting must neither fail nor lose text: the levels beyond the bound
// are folded into the deepest one that is still followed.
TEST(OdtBody, DeepNestingIsBoundedAndCutPartsFail) {
  // 10,000 nested notes: followed 64 deep, deeper text joins the innermost note.
  std::string notes = "<text:p>top";
  for (int i = 0; i < 10000; ++i) notes += "<text:note><text:note-body><text:p>n";
  for (int i = 0; i < 10000; ++i) notes += "</text:p></text:note-body></text:note>";
  notes += "</text:p>";
  const std::string shape = body_shape("", notes);
  ASSERT_FALSE(shape.starts_with("error")) << shape.substr(0, 200);
  std::size_t bodies = 0;
  // Counts the note containers by their tag; the search resumes one character past the last hit,
  // so it moves on and ends.
  for (std::size_t at = shape.find("(note"); at != std::string::npos; at = shape.find("(note", at + 1)) ++bodies;
  EXPECT_EQ(bodies, kMaxNesting);
  // Their paragraphs stay apart by a space, as a drawn shape's do.
  std::string deeper = "n";
  // The 64th note holds its own "n" and those of levels 65 to 10,000. That is 9,937 in all: the
  // one the string starts with and 9,936 added here.
  for (std::size_t i = 1; i < 10000 - kMaxNesting + 1; ++i) deeper += " n";
  EXPECT_NE(shape.find(" p:" + deeper + " "), std::string::npos);

  // 10,000 nested tables: one table whose cell holds every inner text.
  std::string tables;
  for (int i = 0; i < 10000; ++i) tables += "<table:table><table:table-row><table:table-cell><text:p>c</text:p>";
  for (int i = 0; i < 10000; ++i) tables += "</table:table-cell></table:table-row></table:table>";
  const std::string table = body_shape("", tables);
  ASSERT_TRUE(table.starts_with("table[r=c c ")) << table.substr(0, 200);
  // The count is exact because the letters of "table[" and "r=" include no "c"; what is counted is
  // cell text alone.
  EXPECT_EQ(std::count(table.begin(), table.end(), 'c'), 10000);
  // A row ends with one semicolon, so the lack of a second one shows that the inner tables added
  // no rows of their own.
  EXPECT_EQ(table.find(";", table.find(";") + 1), std::string::npos);

  // A cut main part is an error naming it, not a shorter document.
  const std::string cut = flat("", "<table:table><table:table-row><table:table-cell><text:p>x</text:p>");
  // Cutting before "</office:text>" leaves the table, its row and its cell open as well as the
  // document. read_package still succeeds, since it takes the text without checking its structure;
  // read_body is the step that reports the break, and it names content.xml even for a flat
  // document.
  auto package = read_package(cut.substr(0, cut.find("</office:text>")), std::nullopt);
  ASSERT_TRUE(package);
  auto events = read_body(*package);
  ASSERT_FALSE(events);
  EXPECT_TRUE(events.error().display().starts_with("malformed ODF XML in content.xml: ")) << events.error().display();
}

TEST(OdtBody, ALongBodyBuildsTheSameModelInBatches) {
  // Long enough that the reader hands its events to the builder in several batches.
  std::string body;
  // Heading levels cycle through 1, 2 and 3, so blocks get parents at different depths, and a note
  // and a list in each round add further containers. A batch boundary can thus fall among open
  // headings, notes and lists.
  for (int i = 0; i < 1500; ++i) {
    body += "<text:h text:outline-level=\"" + std::to_string(1 + i % 3) + "\">H" + std::to_string(i) + "</text:h>";
    body += "<text:p>p" + std::to_string(i) + "<text:note text:id=\"n" + std::to_string(i) +
            "\"><text:note-body><text:p>note</text:p></text:note-body></text:note></text:p>";
    body += "<text:list><text:list-item><text:p>item</text:p></text:list-item></text:list>";
  }
  const std::string doc = flat("", body);
  auto package = read_package(doc, std::nullopt);
  ASSERT_TRUE(package);
  auto events = read_body(*package);
  ASSERT_TRUE(events);
  // The reference model: all events are collected first and assembled in one call, whereas read
  // hands them over in batches.
  const text::TextModel whole = text::assemble_blocks(std::move(*events));
  auto batched = read(doc, std::nullopt);
  ASSERT_TRUE(batched) << batched.error().display();
  // Must stop the test on a mismatch, because the loop below indexes both models with the same
  // number.
  ASSERT_EQ(batched->blocks.size(), whole.blocks.size());
  std::size_t differing = 0;
  for (std::size_t b = 0; b < whole.blocks.size(); ++b) {
    // Adds one for each block whose kind, text or children differ, so a broken build reports a
    // single count instead of thousands of failures.
    differing += batched->blocks[b].kind != whole.blocks[b].kind || batched->blocks[b].text() != whole.blocks[b].text() ||
                 batched->child_list(b) != whole.child_list(b);
  }
  EXPECT_EQ(differing, 0u);
}

// Slots and fields follow different rules. The title slot takes the last value that is not blank,
// while author and category keep the first of theirs. The fields list keeps repeated values, and
// the blank third title appears in neither place.
TEST(OdtMeta, FieldsSlotsAndKeywords) {
  const std::string doc =
      "<office:document><office:meta><meta:initial-creator>Ann</meta:initial-creator><dc:creator>Bob</dc:creator>"
      "<dc:title>One</dc:title><dc:title>Two</dc:title><dc:title>   </dc:title><meta:keyword>Poetry</meta:keyword>"
      "<meta:keyword>poetry</meta:keyword><dc:subject>S1</dc:subject><dc:subject>S2</dc:subject>"
      "<dc:description>a <b>b</b> c</dc:description><meta:creation-date>2020-01-02T03:04:05</meta:creation-date>"
      "<dc:date>2021</dc:date><dc:language>en</dc:language></office:meta><office:body><office:text><text:p>x</text:p>"
      "</office:text></office:body></office:document>";
  auto model = read(doc, std::nullopt);
  ASSERT_TRUE(model) << model.error().display();
  const text::TextMeta& m = model->meta;
  EXPECT_EQ(m.title, "Two");
  EXPECT_EQ(m.author, "Ann");
  EXPECT_EQ(m.category, "S1");
  // Text after the nested element is not kept: "a <b>b</b> c" ends as "a b".
  EXPECT_EQ(m.description, "a b");
  // Tags that differ only in case count as one and the first spelling stays, while the keywords
  // field below still lists both.
  EXPECT_EQ(m.tags, std::vector<std::string>{"Poetry"});
  std::string fields;
  // Joined in stored order, so the comparison also checks the order of the fields, which follows
  // their first appearance in the document.
  for (const auto& [name, values] : m.fields) {
    fields += name + "=";
    for (const auto& v : values) fields += v + ",";
    fields += ";";
  }
  EXPECT_EQ(fields,
            "author=Ann,Bob,;title=One,Two,;keywords=Poetry,poetry,;subject=S1,S2,;description=a b,;"
            "created=2020-01-02T03:04:05,;modified=2021,;lang=en,;");
}

// A package written by libzip: "mimetype" stored first, the rest deflated.
std::string make_package(const std::vector<std::pair<std::string, std::string>>& members) {
  // The process id keeps test processes that run at the same time apart. Calls within one process
  // share the name, which works because the file is truncated on opening and removed before
  // returning.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("vesko-odt-" + std::to_string(::getpid()) + ".odt");
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const auto& [name, data] : members) {
    // The last argument 0 means libzip neither copies nor frees the buffer. The data is read when
    // the archive is closed, so the members must stay alive until then; the caller's vector does.
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    const zip_int64_t i = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_RAW);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(i), name == "mimetype" ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  // This is where libzip writes the archive; until it returns there is no complete file to read
  // back.
  zip_close(z);
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::filesystem::remove(path);
  return bytes;
}

// Writes one line per block as kind, text and child indices, for example "0:abc[4,5,]", so two
// models compare as strings, structure included. An error is printed in the same way, which lets
// failed reads be compared too.
std::string model_shape(const OdtResult<text::TextModel>& m) {
  if (!m) return "error: " + m.error().display();
  std::string out;
  for (std::uint64_t i = 0; i < m->blocks.size(); ++i) {
    const auto& b = m->blocks[i];
    out += std::to_string(static_cast<int>(b.kind)) + ":" + std::string(b.text()) + "[";
    for (auto c : m->child_list(i)) out += std::to_string(c) + ",";
    out += "]\n";
  }
  return out;
}

// A package read as content.xml inflates builds the model, or gives the
// error, of the whole read (a label sends the package the whole way).
TEST(OdtPackage, ReadAsContentInflatesLikeTheWholeMember) {
  std::string body;
  for (int i = 0; i < 3000; ++i) {
    // The text mixes UTF-8 sequences of two, three and four bytes. With 3,000 rounds the member is
    // long enough to inflate in pieces, and a piece may end inside a character, a tag or an
    // entity.
    body += "<text:h text:outline-level=\"" + std::to_string(1 + i % 3) + "\">H\xC3\xA9 " + std::to_string(i) +
            "</text:h><text:p text:style-name=\"Em\">a\xC2\xA0" "b\xE2\x80\x83" "c \xF0\x9D\x84\x9E &amp; <text:span "
            "text:style-name=\"Em\">x</text:span><text:note text:id=\"n" + std::to_string(i) +
            "\"><text:note-body><text:p>note</text:p></text:note-body></text:note></text:p>";
  }
  const std::string styles =
      "<style:style style:family=\"text\" style:name=\"Em\"><style:text-properties fo:font-style=\"italic\"/>"
      "</style:style>";
  // The styles sit in content.xml itself and the declaration says UTF-8, the conditions under
  // which styles and body can be read in one pass as the member inflates.
  const std::string content = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content>"
                              "<office:automatic-styles>" + styles + "</office:automatic-styles><office:body>"
                              "<office:text>" + body + "</office:text></office:body></office:document-content>";
  const std::string mime = "application/vnd.oasis.opendocument.text";
  const std::string bytes = make_package({{"mimetype", mime}, {"content.xml", content}});
  const std::string whole = model_shape(read(bytes, std::string("utf-8")));
  EXPECT_EQ(model_shape(read(bytes, std::nullopt)), whole);
  // Equal strings could also be two equal errors; finding the last heading proves that the whole
  // body was read.
  EXPECT_NE(whole.find("H\xC3\xA9 2999"), std::string::npos);
  // A mismatched end tag deep in, and the part cut short there.
  const std::size_t at = content.find("<text:p", content.size() * 3 / 4);
  for (const std::string& broken : {content.substr(0, at) + "</text:h>" + content.substr(at), content.substr(0, at)}) {
    const std::string package = make_package({{"mimetype", mime}, {"content.xml", broken}});
    const std::string expected = model_shape(read(package, std::string("utf-8")));
    // Searching backwards from position 0 tests for a prefix. It makes sure that the input really
    // fails, so the next check compares two errors and not two models.
    EXPECT_EQ(expected.rfind("error: malformed ODF XML in content.xml: ", 0), 0u) << expected;
    EXPECT_EQ(model_shape(read(package, std::nullopt)), expected);
  }
  // The same package read from a file.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("vesko-odt-file-" + std::to_string(::getpid()) + ".odt");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the file is opened for reading.
  std::ofstream(path, std::ios::binary) << bytes;
  // Calling this directly shows that the streaming road itself gave the answer: it returns none
  // when it cannot, whereas read would quietly take the whole road.
  auto from_file = read_streamed_file(path.string());
  // Removed ahead of the assertion, which would otherwise leave the file behind when it fails.
  std::filesystem::remove(path);
  ASSERT_TRUE(from_file);
  EXPECT_EQ(model_shape(std::move(*from_file)), whole);
}

}  // namespace
}  // namespace vesko::text_odt
