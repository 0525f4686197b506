/*
 * Checks the USFM, USX and OSIS importers by turning small inputs into documents and comparing
 * their compact show() text, or the error text, with an exact string. Table rows pass through
 * helpers that wrap a fragment in a minimal book and unwrap the result, so the expected strings
 * hold only what the fragment produced. Nesting limits are tested at their boundary, together with
 * the depth counter that must return to 0 after success or failure. The last tests compare one
 * passage across the three formats and run apply_scheme, which rewrites milestones in place.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelta/src/endo/lightweight.hpp"
#include "pelta/src/endo/scripture.hpp"
#include "pelta/tests/show.hpp"

namespace vesko::pelta::endo {
namespace {

using testing::show;

struct ScriptureCase {
  std::string text;
  std::string want;
};

// Folds success and failure into one string, so a table can mix good and bad inputs. The same
// dialektos is expected whichever importer made the result, and no version may be set. These
// checks are non-fatal, so the blocks are still rendered when one fails.
std::string shown(const Result<Document>& r) {
  if (!r) return "error: " + r.error().display();
  EXPECT_EQ(r->dialektos, "pe-usfm");
  EXPECT_FALSE(r->version.has_value());
  return show(r->blocks);
}

// The grammata of the only book, or the whole document when it is not one
// book.
std::string one_book(const Result<Document>& r) {
  // An error, several books or a lone block that is not a book falls through to shown, so a row
  // that expects one book then fails with the full output visible.
  if (r && r->blocks.size() == 1) {
    if (const auto* b = r->blocks[0].get<ParaBlock>(); b && b->symbol == "#") return show(b->grammata);
  }
  return shown(r);
}

// The three importers report failures through the same error kind, so only the import name in the
// prefix tells them apart. The tests compare the full display text, which means that rewording a
// message breaks them.
const std::string kUsfmError = "error: missing or unreadable resource: usfm import: ";
const std::string kUsxError = "error: missing or unreadable resource: usx import: ";
const std::string kOsisError = "error: missing or unreadable resource: osis import: ";

// ---- USFM lines ------------------------------------------------------------------

TEST(PeltaUsfmImport, LinesMarkersAndPoetry) {
  // In the expected strings P{} is a paragraph, M##[1] a chapter number, M|[1] a verse number and
  // E a styled span or block with its marker after the dot. V~[] is poetry, with / between lines
  // and | between stanzas. In the first row the chapter gets a paragraph of its own, and the line
  // break between the two verses becomes a single blank text.
  const std::vector<ScriptureCase> cases = {
      {"\\c 1\n\\p\n\\v 1 In the beginning\n\\v 2 And\n",
       "P{M##[1]} P{M|[1] \" \" \"In the beginning\" \" \" M|[2] \" \" \"And\"}"},
      // Canonical forms of the one-line markers; an empty one still writes a block.
      {"\\s Heading\n\\s4 Low\n\\mt Title\n\\s\n", "P{E_{\"Heading\"}.s1} P{E_{\"Low\"}.s3} P{E_{\"Title\"}.mt1} P{E_{}.s1}"},
      // Typed paragraphs take text lines; "li" reads as li1; ignored lines leave no trace.
      {"\\m first\nsecond\n\\rem a comment\n\\li item\n", "P{E_{\"first\" \" \" \"second\"}.m} P{E_{\"item\"}.li1}"},
      {"\\c 2 extra words\n\\p\n\\v\n", "P{M##[2]} P{M|[]}"},
      // A marker line with leading space is text of the open paragraph.
      {"\\p a\n \\nd Lord\\nd*\n", "P{\"a\" \" \" E,{\"Lord\"}.nd}"},
      // A footnote closed on the next physical line is one logical line.
      {"\\p a\\f + \\fr 1.1 \\ft note\n   text\\f* b\n", "P{\"a\" E^{E,{\"1.1\"}.fr \" \" \"note text\"}.f \" b\"}"},
      // A closing form without an opener never drives the note depth below 0.
      {"\\p a\\f*\n\\p b\n", kUsfmError + "unterminated \\f"},
      // Poetry: a bare q line takes the verse that follows.
      {"\\q\n\\v 1 words\n", "V~[E,{M|[1] \" \" \"words\"}.q1]"},
      // A text line continues the line after its phrase; the next verse then
      // starts a new line at q1.
      {"\\q2 some words\ncontinued\n\\v 2 next\n",
       "V~[E,{\"some words\"}.q2 \" \" \"continued\" / E,{M|[2] \" \" \"next\"}.q1]"},
      {"\\q2 a\n\\v 2 b\n", "V~[E,{\"a\"}.q2 / E,{M|[2] \" \" \"b\"}.q2]"},
      // Stanza breaks: inside poetry, after a finished stanza (level inherited
      // from it), and outside poetry where it closes the paragraph.
      {"\\q1 a\n\\b\n\\q1 b\n\\p\n\\v 1 x\n", "V~[E,{\"a\"}.q1 | E,{\"b\"}.q1] P{M|[1] \" \" \"x\"}"},
      {"\\qm a\n\\b\n\\v 3 c\n", "V~[E,{\"a\"}.qm1 | E,{M|[3] \" \" \"c\"}.qm1]"},
      {"\\p a\n\\b\n\\p b\n", "P{\"a\"} P{\"b\"}"},
      {"\\q1 a\n\\m b\n", "V~[E,{\"a\"}.q1] P{E_{\"b\"}.m}"},
      {"\\q1 a\n\\s T\n\\q1 b\n", "V~[E,{\"a\"}.q1] P{E_{\"T\"}.s1} V~[E,{\"b\"}.q1]"},
      {"\\p a \n\\q1 b \n", "P{\"a\"} V~[E,{\"b\"}.q1]"},
      {"\\tr \\th1 A \\th2 B\n", "P{E_{E,{\"A \" E,{\"B\"}.th2}.th1}.tr}"},
  };
  // The prepended \id line supplies the book that one_book strips again, so the rows need neither.
  for (const ScriptureCase& c : cases) EXPECT_EQ(one_book(import_usfm("\\id GEN\n" + c.text)), c.want) << c.text;
}

TEST(PeltaUsfmImport, BooksAndRefusals) {
  // Content before the first \id joins the first book instead of being refused, as long as some
  // \id follows. Book codes are lowercased beyond ASCII too (ÄBC gives äbc), and words after the
  // code are dropped. Quoted stray text loses its trailing blanks but keeps the leading ones.
  const std::vector<ScriptureCase> cases = {
      {"\\p before\n\\id GEN Genesis\n\\p a\n\\id exo\r\n\\p b",
       "S#L{\"gen\"}[P{\"before\"} P{\"a\"}] S#L{\"exo\"}[P{\"b\"}]"},
      {"\\id ÄBC\n", "S#L{\"äbc\"}[]"},
      {"\\p x\n", kUsfmError + "missing \\id"},
      {"\\id\n", kUsfmError + "\\id without a book code"},
      {"\\id GEN\n\\c\n", kUsfmError + "\\c without a chapter number"},
      {"\\id GEN\n\\mt4 x\n", kUsfmError + "unsupported marker \\mt4"},
      {"\\id GEN\n\\q10 x\n", kUsfmError + "unsupported marker \\q10"},
      {"\\id GEN\n\\im x\n\\ x\n", kUsfmError + "unsupported marker \\"},
      {"\\id GEN\nhello \n", kUsfmError + "stray text outside a paragraph: hello"},
      {"\\id GEN\n\\s T\n  after\n", kUsfmError + "stray text outside a paragraph:   after"},
      {"\\id GEN\n\\q1 a\n\\b\nafter\n", kUsfmError + "stray text outside a paragraph: after"},
      {"\\id GEN\n\\p a\\f + note\n", kUsfmError + "unterminated \\f"},
      {"\\id GEN\n\\p \\f + \\nd x\\f*\n", kUsfmError + "unterminated \\nd in a note"},
      {"\\id GEN\n\\p a \\ b\n", kUsfmError + "unexpected inline marker \\"},
      {"\\id GEN\n\\p a \\+ b\n", kUsfmError + "unexpected inline marker \\"},
  };
  for (const ScriptureCase& c : cases) EXPECT_EQ(shown(import_usfm(c.text)), c.want) << c.text;
  // Quoted text is cut at 4 KiB.
  const std::string long_line(5000, 'a');
  // The 5000 letters exceed the limit, so the message keeps the first 4096 and adds an ellipsis,
  // written below as its three UTF-8 bytes. Nothing is cut from the fixed part of the message.
  const std::string message = shown(import_usfm("\\id GEN\n" + long_line));
  EXPECT_EQ(message, kUsfmError + "stray text outside a paragraph: " + long_line.substr(0, 4096) + "\xE2\x80\xA6");
}

// ---- USFM inlines ----------------------------------------------------------------

std::string usfm_inlines(std::string_view text) {
  // Calls the inline parser directly, without a book or paragraph, so these rows see no line
  // handling.
  auto r = parse_usfm_inlines(text);
  if (!r) return "error: " + r.error().display();
  return show(*r);
}

TEST(PeltaUsfmImport, InlineMarkersAndNotes) {
  // A \w span disappears and its text joins what follows, with the attributes after the bar
  // dropped. A span left open runs to the end of the text. In notes the caller is dropped when
  // parts follow, but \f +\f* keeps the + because it is the only content. Note text parts such as
  // \ft and \fq become plain text joined by one blank, while \fr and \nd keep their spans and an
  // empty \fr vanishes.
  const std::vector<ScriptureCase> cases = {
      {"tail text ", "\"tail text \""},
      {"a  \\v 3   b", "\"a\" \" \" M|[3] \" \" \"b\""},
      {"\\v 3 b", "M|[3] \" \" \"b\""},
      {"\\v 3", "M|[3] \" \""},
      {"\\w word|lemma=\"x\"\\w* rest", "\"word rest\""},
      {"\\w |x\\w*y", "\"y\""},
      {"\\w a \\nd b\\nd*|x\\w* c", "\"a \" E,{\"b\"}.nd \" c\""},
      {"\\nd Lord", "E,{\"Lord\"}.nd"},
      {"x \\p y", "\"x \" E,{\"y\"}.p"},
      {"\\tc1 a \\tc2 b", "E,{\"a \" E,{\"b\"}.tc2}.tc1"},
      {"\\bd a \\+it b\\+it* c\\bd*", "E,{\"a \" E,{\"b\"}.it \" c\"}.bd"},
      {"\\+bd a\\bd* b", "E,{\"a\"}.bd \" b\""},
      {"\\wj  I am \\wj* said", "E,{M?:[Jesus] \"I am\"}.wj \" said\""},
      {"\\wj I am", "E,{M?:[Jesus] \"I am\"}.wj"},
      {"\\va 2\\va* x \\vp 1a\\vp*", "\" x \""},
      {"\\nd*", "E,{\"*\"}.nd"},
      {"\\f*", "error: missing or unreadable resource: usfm import: unterminated \\f"},
      {"\\f +\\f*", "E^{\"+\"}.f"},
      {"\\f + \\fr 1.1 \\ft Or \\fq light\\f*", "E^{E,{\"1.1\"}.fr \" \" \"Or\" \" \" \"light\"}.f"},
      {"\\x - \\xo 1.2 \\xt Gen 1:1\\x*", "E^{E,{\"1.2\"}.xo \" \" \"Gen 1:1\"}.x"},
      {"\\fe a \\fr \\ft text\\fe*", "E^{\"text\"}.fe"},
      {"\\f + \\ft see \\nd Lord\\nd* here\\f*", "E^{\"see \" E,{\"Lord\"}.nd \" here\"}.f"},
  };
  for (const ScriptureCase& c : cases) EXPECT_EQ(usfm_inlines(c.text), c.want) << c.text;
}

// ---- nesting -----------------------------------------------------------------------

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int k = 0; k < n; ++k) out += piece;
  return out;
}

TEST(PeltaScriptureImport, NestingIsBounded) {
  // The boundary is the same in each format below: 63 levels are accepted and 64 refused. The
  // EXPECT_NE rows prove only that this particular error is absent; the output itself is not
  // compared.
  const std::string usfm_deep = "error: missing or unreadable resource: usfm import: nesting deeper than 64 levels";
  // Unclosed spans, each covering the rest of the line.
  EXPECT_NE(usfm_inlines(repeat("\\nd ", 63) + "x"), usfm_deep);
  EXPECT_EQ(usfm_inlines(repeat("\\nd ", 64) + "x"), usfm_deep);
  // Far past the limit the parser must still return the error. Recursing once per marker without a
  // bound could exhaust the stack here.
  EXPECT_EQ(usfm_inlines(repeat("\\nd ", 100000) + "x"), usfm_deep);
  // Closed spans read by recursion.
  auto closed = [](int n) {
    // Each level gets its own marker number, so a closing form can pair only with its own opener.
    // Closers are put in front of the earlier ones to close from the inside out: n = 2 gives \k1
    // \k2 x\k2*\k1*.
    std::string open, close;
    for (int k = 1; k <= n; ++k) {
      open += "\\k" + std::to_string(k) + " ";
      close = "\\k" + std::to_string(k) + "*" + close;
    }
    return open + "x" + close;
  };
  EXPECT_NE(usfm_inlines(closed(63)), usfm_deep);
  EXPECT_EQ(usfm_inlines(closed(64)), usfm_deep);
  // The depth is a counter shared between calls. If an error path left it raised, later imports
  // would start with part of their 64 levels already used.
  EXPECT_EQ(Nesting::depth(), 0u);

  auto usx = [](int n) {
    return "<usx><book code='GEN'/><para style='p'>" + repeat("<char style='bd'>", n) + "x" + repeat("</char>", n) +
           "</para></usx>";
  };
  EXPECT_NE(shown(import_usx(usx(63))), kUsxError + "nesting deeper than 64 levels");
  EXPECT_EQ(shown(import_usx(usx(64))), kUsxError + "nesting deeper than 64 levels");
  // Each repetition opens two elements, so n must be even to give n levels. That is why the
  // accepted case uses 62 and not 63.
  auto usx_note = [](int n) {
    return "<usx><book code='GEN'/><para style='p'>" + repeat("<note><char style='ft'>", n / 2) + "x" +
           repeat("</char></note>", n / 2) + "</para></usx>";
  };
  // A note inside a character span inside a note: each element one level.
  EXPECT_NE(shown(import_usx(usx_note(62))), kUsxError + "nesting deeper than 64 levels");
  EXPECT_EQ(shown(import_usx(usx_note(64))), kUsxError + "nesting deeper than 64 levels");

  auto osis = [](const std::string& body) {
    return "<osis><div type='book' osisID='Gen'>" + body + "</div></osis>";
  };
  auto osis_hi = [&](int n) { return osis("<p>" + repeat("<hi>", n) + "x" + repeat("</hi>", n) + "</p>"); };
  EXPECT_NE(shown(import_osis(osis_hi(63))), kOsisError + "nesting deeper than 64 levels");
  EXPECT_EQ(shown(import_osis(osis_hi(64))), kOsisError + "nesting deeper than 64 levels");
  // Only the groups are counted in n. The single line inside them is the extra level that the
  // accepted case also has to fit.
  auto osis_lg = [&](int n) { return osis(repeat("<lg>", n) + "<l>x</l>" + repeat("</lg>", n)); };
  // The innermost group's line is read one level deeper still.
  EXPECT_NE(shown(import_osis(osis_lg(63))), kOsisError + "nesting deeper than 64 levels");
  EXPECT_EQ(shown(import_osis(osis_lg(64))), kOsisError + "nesting deeper than 64 levels");
  auto osis_note = [&](int n) {
    return osis("<p>" + repeat("<note><hi>", n / 2) + "x" + repeat("</hi></note>", n / 2) + "</p>");
  };
  EXPECT_NE(shown(import_osis(osis_note(62))), kOsisError + "nesting deeper than 64 levels");
  EXPECT_EQ(shown(import_osis(osis_note(64))), kOsisError + "nesting deeper than 64 levels");
  // Checked again because the USX and OSIS imports above also ended in errors at full depth.
  EXPECT_EQ(Nesting::depth(), 0u);
}

// ---- USX ---------------------------------------------------------------------------

std::string usx_book(std::string_view body) {
  // The line feeds around the body are part of the input, which is why the stray text row expects
  // "\ntext\n" in its message. Blank text between elements must leave no trace at book level, or
  // the other rows would fail.
  return one_book(import_usx("<usx version='3.0'><book code='GEN' style='id'>Genesis</book>\n" + std::string(body) +
                             "\n</usx>"));
}

TEST(PeltaUsxImport, BookLevel) {
  // Poetry goes on across paragraphs: a b paragraph starts a new stanza, even if it holds only
  // blanks, and a chapter without a number changes nothing. A numbered chapter closes the poem, so
  // a line after it opens a new one. Runs of blanks shrink to one but are not trimmed at the
  // paragraph's edges.
  const std::vector<ScriptureCase> cases = {
      {"<chapter number='1' style='c'/><para style='p'><verse number='1' style='v'/>In the beginning</para>",
       "P{M##[1]} P{M|[1] \" \" \"In the beginning\"}"},
      {"<para style='s'>Heading</para><para style='ide'>x</para><para style='usfm'/>", "P{E_{\"Heading\"}.s1}"},
      {"<para style='p'></para><para style='p'/>", "P{}"},
      {"<para style='p'> a  b </para>", "P{\" a b \"}"},
      {"<para style='q1'>a</para><para style='b'/><chapter/><para style='q'>b</para><para style='b'> </para>"
       "<para style='qm'>c</para><para style='p'>x</para>",
       "V~[E,{\"a\"}.q1 | E,{\"b\"}.q1 | E,{\"c\"}.qm1] P{\"x\"}"},
      {"<para style='q1'>a</para><chapter number='2'/><para style='q2'>b</para>",
       "V~[E,{\"a\"}.q1] P{M##[2]} V~[E,{\"b\"}.q2]"},
      {"<para style='li'>item</para><para style='tr'><char style='tc1'>cell</char></para>",
       "P{E_{\"item\"}.li1} P{E_{E,{\"cell\"}.tc1}.tr}"},
      {"<para style='im'>x</para>", kUsxError + "unsupported para style `im`"},
      {"<para style=''>x</para>", kUsxError + "unsupported para style ``"},
      {"<para style=''/>", ""},
      {"<para style='b'>x</para>", kUsxError + "<para style=\"b\"> with content"},
      {"<para>x</para>", kUsxError + "<para> without a style"},
      {"text", kUsxError + "unexpected text \"\\ntext\\n\" at book level"},
      {"<verse number='1'/>", kUsxError + "unexpected <verse number=\"1\"/> at book level"},
      {"</para>", kUsxError + "unexpected </para> at book level"},
  };
  for (const ScriptureCase& c : cases) EXPECT_EQ(usx_book(c.text), c.want) << c.text;
  // These rows go to the importer without the usx_book wrapper, to test book boundaries and input
  // that breaks off. The first shows that neither a usx root nor a leading book is required: the
  // early paragraph joins the first book. In the last row the error comes with another prefix, so
  // it is written out in full; the column is 6 because the five characters of <usx> come first.
  const std::vector<ScriptureCase> documents = {
      {"<para style='p'>a</para><book code='GEN'/><book code='EXO'>Exodus</book><para style='p'>b</para>",
       "S#L{\"gen\"}[P{\"a\"}] S#L{\"exo\"}[P{\"b\"}]"},
      {"<usx><para style='p'>a</para></usx>", kUsxError + "missing <book code>"},
      {"<usx><book/></usx>", kUsxError + "<book> without a code"},
      // No document type declaration is read: its entities stay unexpanded.
      {"<!DOCTYPE usx [<!ENTITY big \"boom\">]><usx><book code='GEN'/><para style='p'>&big;</para></usx>",
       "S#L{\"gen\"}[P{\"&big;\"}]"},
      {"<usx><book code='GEN'/><para style='p'>x", kUsxError + "unterminated <para>"},
      {"<usx><book code='GEN'/><para style='p'><note>a", kUsxError + "unterminated <note>"},
      {"<usx><book code='GEN'/><para style='p'><char style='bd'>a", kUsxError + "unterminated <char>"},
      {"<usx><book code='GEN'/><para style='p'>a</usx>", kUsxError + "unexpected </usx> in inline content"},
      {"<usx><book code='GEN'>", "error: missing or unreadable resource: tei import: unterminated <book> at line 1 column 6"},
  };
  for (const ScriptureCase& c : documents) EXPECT_EQ(shown(import_usx(c.text)), c.want) << c.text;
}

TEST(PeltaUsxImport, InlinesNotesAndQuotations) {
  // A verse adds a blank only if the text after it has none, so "text" gains one and " text" does
  // not. Entities are decoded once: &amp;lt; gives &lt; and not <. A qt-s milestone opens a
  // quotation that ends at the next qt-e, at another start or at the end of the paragraph; it is
  // dropped when empty. A ref whose loc converts only in part keeps the whole loc, with blanks
  // turned into dashes: "GEN 1:1; foo bar" gives GEN-1:1;-foo-bar.
  const std::vector<ScriptureCase> cases = {
      {"<verse number='1'/>text", "M|[1] \" \" \"text\""},
      // CDATA stays as written; only the five entities and character
      // references are decoded, once.
      {"<![CDATA[a &amp; <b>]]> &x; &amp;lt; &#65;", "\"a &amp; <b>\" \" &x; &lt; A\""},
      {"<verse number='1'/> text", "M|[1] \" text\""},
      {"a<verse number='2'/><verse/>b", "\"a\" \" \" M|[2] \" \" \"b\""},
      {"<verse number='1'/><char style='nd'> Lord </char>", "M|[1] \" \" E,{\"Lord\"}.nd"},
      {"<char style='w' strong='H1'>word</char>s", "\"word\" \"s\""},
      {"<char style='wj'>I am</char><char style=''>x</char><char style='bd'/>",
       "E,{M?:[Jesus] \"I am\"}.wj E,{\"x\"}."},
      {"<char style='nd'>a <char style='+add'>b</char></char>", "E,{\"a \" E,{\"b\"}.+add}.nd"},
      {"<ms style='qt-s' who='Peter'/>Hi <ms style='qt-e'/> rest", "E,{M?:[Peter] \"Hi\"}.said \" rest\""},
      {"<ms style='qt-s' who='Peter'/>Hi<ms style='qt-e'/>.<ms style='qt-s'/><char style='nd'>L</char>",
       "E,{M?:[Peter] \"Hi\"}.said \".\" E,{E,{\"L\"}.nd}.said"},
      {"<ms style='qt1-s' who='A'/>a<ms style='qt-s' who='B b'/>b", "E,{M?:[A] \"a\"}.said E,{M?:[B-b] \"b\"}.said"},
      {"x<ms style='qt-s'/> q <ms style='qt-e'/><ms style='qt-e'/><ms style='qt-s' who='C'/>  ",
       "\"x\" E,{\"q\"}.said"},
      {"<ms style='ts'/>a<ms style='qt-s' who='D'>gone</ms>b", "\"a\" E,{M?:[D] \"b\"}.said"},
      {"<ref loc='JHN 3:16'> John 3:16 </ref>", "E,{M?>[John.3.16] \"John 3:16\"}.ref"},
      {"<ref loc='GEN 1:1;EXO 2'>x</ref>", "E,{M?>[Gen.1.1,Exod.2] \"x\"}.ref"},
      {"<ref loc='GEN 1:1; foo bar'>x</ref>", "E,{M?>[GEN-1:1;-foo-bar] \"x\"}.ref"},
      {"<ref> plain </ref><ref loc='GEN 1'/>", "\" plain \""},
      {"a<optbreak/>b<optbreak loc='GEN 2'>c</optbreak>", "\"a\" \" \" \"b\" \" \" E,{M?>[Gen.2] \"c\"}.ref"},
      {"<note style='f' caller='+'><char style='fr'>1.1 </char><char style='ft'>text</char></note>",
       "E^{E,{\"1.1\"}.fr \" \" \"text\"}.f"},
      {"<note style='ex'><char style='xo'>1.2</char><char style='xt'>Gen</char><char style='xk'>k </char></note>"
       "<note style='ef'>a</note><note style='fe'>b</note><note>c</note><note style='f'/>",
       "E^{E,{\"1.2\"}.xo \"Gen\" E,{\"k \"}.xk}.x E^{\"a\"}.f E^{\"b\"}.fe E^{\"c\"}.f"},
      {"<note style='f'><char style='wj'>w</char><char>e</char><ref loc='MAT 5'>r</ref></note>",
       "E^{E,{\"w\"}.wj E,{\"e\"}. E,{M?>[Matt.5] \"r\"}.ref}.f"},
      {"<char>x</char>", kUsxError + "<char> without a style"},
      {"<table/>", kUsxError + "unexpected <table/> in inline content"},
      {"<verse number='1'>x</verse>", kUsxError + "unexpected </verse> in inline content"},
      {"<note><verse number='1'/></note>",
       kUsxError + "unexpected <verse number=\"1\"/> in a note"},
      {"<note>a</char></note>", kUsxError + "unexpected </char> in a note"},
  };
  for (const ScriptureCase& c : cases) {
    // The body is placed in one paragraph and that shell is cut off again: two characters in front
    // and one behind, hence size minus 3. Error texts do not start with P{ and stay whole.
    std::string got = usx_book("<para style='p'>" + c.text + "</para>");
    if (got.starts_with("P{") && got.ends_with("}")) got = got.substr(2, got.size() - 3);
    EXPECT_EQ(got, c.want) << c.text;
  }
}

// ---- OSIS --------------------------------------------------------------------------

std::string osis_book(std::string_view body) {
  // The header and the bookGroup division are there to be passed over; the importer has to find
  // the book inside them.
  return one_book(import_osis("<osis xmlns='http://www.bibletechnologies.net/2003/OSIS/namespace'><osisText>"
                              "<header><work/></header><div type='bookGroup'><div type='book' osisID='Gen'>" +
                              std::string(body) + "</div></div></osisText></osis>"));
}

TEST(PeltaOsisImport, DocumentsAndBlocks) {
  // Chapters and verses may be milestone pairs (sID, eID) or containers, and both give the same
  // marks. The number is the last part of the osisID, so Gen.1.2 gives 2, unless n is present:
  // n='II' wins over Gen.2. Neighbouring line groups become stanzas of one poem, and a title
  // between them splits it. A book division inside a book is mere grouping: its paragraphs stay in
  // the outer book. The unclosed lg row runs into the closing </div> that osis_book adds.
  const std::vector<ScriptureCase> cases = {
      {"<chapter sID='Gen.1' osisID='Gen.1'/><verse sID='Gen.1.1' osisID='Gen.1.1'/>In the beginning"
       "<verse eID='Gen.1.1'/>\n<verse sID='Gen.1.2' osisID='Gen.1.2'/> the earth<verse eID='Gen.1.2'/>"
       "<chapter eID='Gen.1'/>",
       "P{M##[1]} P{M|[1] \" \" \"In the beginning\" \" \" M|[2] \" the earth\"}"},
      {"<chapter osisID='Gen.2' n='II'><verse osisID='Gen.2.1'>In <w lemma='x'>the</w> start</verse></chapter>",
       "P{M##[II]} P{M|[1] \" \" \"In \" \"the\" \" start\"}"},
      {"<div type='section'><p>a</p><p> </p></div><p>b</p>", "P{\"a\"} P{\"b\"}"},
      {"<div type='book' osisID='Exod'><p>inner</p></div><p>outer</p>", "P{\"inner\"} P{\"outer\"}"},
      {"<lg><l level='2'>a</l><l>b</l></lg><lg><l>c</l><l/></lg>",
       "V~[E,{\"a\"}.q2 / E,{\"b\"}.q1 | E,{\"c\"}.q1]"},
      {"<lg><l>a</l></lg><title>T</title><lg><lg><l>b</l></lg><l>c</l></lg>",
       "V~[E,{\"a\"}.q1] P{E_{\"T\"}.s1} V~[E,{\"b\"}.q1 | E,{\"c\"}.q1]"},
      {"<title type='main' short='Gen'>Genesis</title><title type='psalm'>P</title><title type='x'/>"
       "<speaker>Job</speaker><speaker></speaker>",
       "P{E_{\"Gen\"}.h} P{E_{\"Genesis\"}.mt1} P{E_{\"P\"}.d} P{E_{}.s1} P{E_{\"Job\"}.sp} P{E_{}.sp}"},
      {"<lb/><milestone type='x'>gone</milestone><q/><p/>", ""},
      {"<verse osisID='Gen.1.1'/>a<w>b</w>", kOsisError + "unexpected <w> at block level"},
      {"text", kOsisError + "bare text at block level: `text`"},
      {"</p>", kOsisError + "unexpected </p> at block level"},
      {"<lg><verse osisID='Gen.1.1'/><l>a</l></lg>",
       kOsisError + "unexpected <verse osisID=\"Gen.1.1\"/> in an "
                    "lg"},
      {"<lg><l>a</l>", kOsisError + "unexpected </div> in an lg"},
  };
  for (const ScriptureCase& c : cases) EXPECT_EQ(osis_book(c.text), c.want) << c.text;
  // These rows supply the whole document. Here the lemma is the lowercased osisID (Matt gives
  // matt), not a three-letter code as in the other formats. A title outside a book is skipped
  // whole, including a title nested in it, so only the lack of a book is reported.
  const std::vector<ScriptureCase> documents = {
      {"<osis><div type='book' osisID='Matt'></div><div type='book' osisID='Mark'><p>m</p></div></osis>",
       "S#L{\"matt\"}[] S#L{\"mark\"}[P{\"m\"}]"},
      {"<osis><div type='bookGroup'><p>x</p></div></osis>",
       kOsisError + "unexpected <p> at document level"},
      {"<osis><div type='bookGroup'></div></osis>", kOsisError + "no book div found"},
      {"<osis><div type='book'></div></osis>", kOsisError + "book div without an osisID"},
      {"<osis><div type='book' osisID='Gen'><p>x</p>", kOsisError + "unterminated <div>"},
      {"<osis><div type='book' osisID='Gen'><lg><l>x</l>", kOsisError + "unterminated <lg>"},
      // A self-closing book division still reads on to the next division end.
      {"<osis><div type='book' osisID='Gen'/><div><p>x</p></div></osis>",
       kOsisError + "unexpected </osis> at block level"},
      {"<osis>x</osis>", kOsisError + "unexpected text \"x\" at document level"},
      {"<osis><title>a<title>b</title></title><header/></osis>", kOsisError + "no book div found"},
  };
  for (const ScriptureCase& c : documents) EXPECT_EQ(shown(import_osis(c.text)), c.want) << c.text;
}

TEST(PeltaOsisImport, InlinesAndNotes) {
  // Unknown seg types keep their own name as the style, while a seg without a type leaves only its
  // text. A reference is styled by its place: ref in running text, xo in a cross-reference note,
  // fr in other notes. Inside a note a hi loses its style and keeps its text, and an empty note is
  // dropped. A reference without osisRef is plain text outside notes.
  const std::vector<ScriptureCase> cases = {
      {"<verse sID='a' osisID='Gen.1.1'/><w>the</w>", "M|[1] \" \" \"the\""},
      {"<verse osisID='Gen.1.1'/> the", "M|[1] \" the\""},
      {"<![CDATA[x &amp; y]]>&lt;", "\"x &amp; y\" \"<\""},
      {"<q who='Jesus'>I am</q><q who='Peter the apostle'> Lord </q><q>plain</q>",
       "E,{M?:[Jesus] \"I am\"}.wj E,{M?:[Peter-the-apostle] \"Lord\"}.said \"plain\""},
      {"<hi type='italic'>i</hi><hi type='bold'>b</hi><hi type='small-caps'>s</hi><hi type='normal'>n</hi>"
       "<hi type='underline'>u</hi><hi>e</hi>",
       "E,{\"i\"}.it E,{\"b\"}.bd E,{\"s\"}.sc E,{\"n\"}.no E,{\"u\"}.em E,{\"e\"}.em"},
      {"<seg type='selah'>s</seg><seg type='keyword'>k</seg><seg type='otPassage'>o</seg><seg type='x-alt'>x</seg>"
       "<seg>flat</seg>",
       "E,{\"s\"}.qs E,{\"k\"}.k E,{\"o\"}.qt E,{\"x\"}.x-alt \"flat\""},
      {"<name type='x-workTitle'>Book</name><name>Abram</name><signed>Paul</signed><foreign>Talitha</foreign>"
       "<divineName>Lord</divineName><transChange type='added'>is</transChange>",
       "E,{\"Book\"}.bk \"Abram\" E,{\"Paul\"}.sig E,{\"Talitha\"}.tl E,{\"Lord\"}.nd E,{\"is\"}.add"},
      {"<reference osisRef='Gen.1.1'> here </reference><reference>there</reference>",
       "E,{M?>[Gen.1.1] \"here\"}.ref \"there\""},
      {"a<note type='crossReference' osisRef='Gen.1.1'> <reference osisRef='Exod.1.1'>Ex</reference> </note>",
       "\"a\" E^{M?>[Gen.1.1] E,{M?>[Exod.1.1] \"Ex\"}.xo}.x"},
      {"<note type='study'><catchWord>w</catchWord>: <hi>see</hi> <reference>Gen</reference><lb/></note><note/>",
       "E^{\"w\" \": \" \"see\" \" \" E,{\"Gen\"}.fr}.f"},
      {"<verse osisID='Gen.1.1'/><hi>x</hi>", "M|[1] \" \" E,{\"x\"}.em"},
      {"a<lb/><milestone/>b", "\"a\" \"b\""},
      {"<list><item>a</item></list>", kOsisError + "unsupported inline element <item>"},
      {"<list></list>", kOsisError + "unsupported inline element <list>"},
      {"<foo/>", kOsisError + "unexpected <foo/> in inline content"},
      {"a</q>", kOsisError + "unmatched </q>"},
      {"<note>a</hi></note>", kOsisError + "unmatched </hi> in a note"},
  };
  for (const ScriptureCase& c : cases) {
    std::string got = osis_book("<p>" + c.text + "</p>");
    if (got.starts_with("P{") && got.ends_with("}")) got = got.substr(2, got.size() - 3);
    EXPECT_EQ(got, c.want) << c.text;
  }
  // When the input ends early, the innermost open element is named: the paragraph here, the note
  // in the next check.
  EXPECT_EQ(shown(import_osis("<osis><div type='book' osisID='Gen'><p>x")), kOsisError + "unterminated <p>");
  EXPECT_EQ(shown(import_osis("<osis><div type='book' osisID='Gen'><p><note>x")), kOsisError + "unterminated <note>");
}

// ---- one passage, three formats ----------------------------------------------------

// Adjacent texts merged, recursively: the formats split running text
// differently.
void normalize_texts(Inlines& list) {
  Inlines out;
  for (Inline& i : list) {
    // Children are merged first, whatever happens at this level. A span between two texts keeps
    // them apart, because only the last element already moved to out is considered.
    if (auto* e = i.get<EndoInline>()) normalize_texts(e->grammata);
    if (auto* t = i.get<TextInline>(); t && !out.empty()) {
      // Appending to the previous text replaces pushing the element, so the continue is needed;
      // without it the text would appear twice.
      if (auto* last = out.back().get<TextInline>()) {
        last->text += t->text;
        continue;
      }
    }
    out.push_back(std::move(i));
  }
  list = std::move(out);
}

// Recurses through nested blocks and hands each list of inlines to the overload above. Block kinds
// other than these three are left as they are.
void normalize_texts(Blocks& blocks) {
  for (Block& b : blocks) {
    if (auto* p = b.get<ParagraphBlock>()) normalize_texts(p->inlines);
    if (auto* para = b.get<ParaBlock>()) normalize_texts(para->grammata);
    if (auto* s = b.get<StichoiBlock>()) {
      for (Strophe& strophe : s->strophes) {
        for (Stichos& line : strophe) normalize_texts(line);
      }
    }
  }
}

TEST(PeltaScriptureImport, OnePassageInThreeFormats) {
  // Each source holds the same chapter, heading, two prose verses, a note, two poetry lines and a
  // second stanza spoken by Jesus. They are written in each format's own idiom: the stanza break
  // is \b, an empty b paragraph or a second lg, and the speaker comes from \wj, a wj span or the
  // who attribute.
  const std::string usfm =
      "\\id MAT\n\\c 5\n\\s The Sermon\n\\p\n\\v 1 Seeing the crowds, he went up.\n\\v 2 And he taught "
      "them\\f + \\fr 5.2 \\ft Or \\fq spoke\\f*:\n\\q1\n\\v 3 Blessed are the \\nd poor\\nd*\n\\q2 for theirs is "
      "the kingdom.\n\\b\n\\q1 \\wj Rejoice\\wj*\n";
  const std::string usx =
      "<usx version='3.0'><book code='MAT' style='id'/><chapter number='5' style='c'/><para style='s'>The Sermon"
      "</para><para style='p'><verse number='1' style='v'/>Seeing the crowds, he went up. <verse number='2' "
      "style='v'/>And he taught them<note style='f' caller='+'><char style='fr'>5.2 </char><char style='ft'>Or "
      "</char><char style='fq'>spoke</char></note>:</para><para style='q1'><verse number='3' style='v'/>Blessed are "
      "the <char style='nd'>poor</char></para><para style='q2'>for theirs is the kingdom.</para><para style='b'/>"
      "<para style='q1'><char style='wj'>Rejoice</char></para></usx>";
  const std::string osis =
      "<osis><osisText><div type='book' osisID='Matt'><chapter osisID='Matt.5'><title>The Sermon</title><p>"
      "<verse osisID='Matt.5.1'>Seeing the crowds, he went up.</verse> <verse osisID='Matt.5.2'>And he taught them"
      "<note><reference>5.2</reference>Or spoke</note>:</verse></p><lg><l level='1'><verse osisID='Matt.5.3'/>"
      "Blessed are the <divineName>poor</divineName></l><l level='2'>for theirs is the kingdom.</l></lg><lg><l>"
      "<q who='Jesus'>Rejoice</q></l></lg></chapter></div></osisText></osis>";
  auto a = import_usfm(usfm);
  auto b = import_usx(usx);
  auto c = import_osis(osis);
  // Must be fatal, since the results are dereferenced below. The outputs are streamed so that a
  // failure shows which of the three imports went wrong.
  ASSERT_TRUE(a && b && c) << shown(a) << "\n" << shown(b) << "\n" << shown(c);
  // The OSIS book keeps its own name (the books vocabulary maps it), and an
  // OSIS note has no part markers to separate its parts with spaces.
  auto* osis_book = c->blocks[0].get<ParaBlock>();
  // The pointer refers into c, so the lemma change below edits the document that is compared
  // later. The local name hides the helper function osis_book in this test.
  ASSERT_NE(osis_book, nullptr);
  EXPECT_EQ(show(osis_book->lemma), "\"matt\"");
  osis_book->lemma = {TextInline{"mat"}};
  // Has to run before the comparison: the importers split running text at different points, for
  // example around the blank after a verse number, and show prints each piece in its own quotes.
  for (Document* d : {&*a, &*b, &*c}) normalize_texts(d->blocks);
  const std::string want =
      "S#L{\"mat\"}[P{M##[5]} P{E_{\"The Sermon\"}.s1} P{M|[1] \" Seeing the crowds, he went up. \" M|[2] \" And he "
      "taught them\" E^{E,{\"5.2\"}.fr \"NOTE\"}.f \":\"} V~[E,{M|[3] \" Blessed are the \" E,{\"poor\"}.nd}.q1 / "
      "E,{\"for theirs is the kingdom.\"}.q2 | E,{E,{M?:[Jesus] \"Rejoice\"}.wj}.q1]]";
  // USFM and USX put a blank before the note text and OSIS does not, so either form is replaced by
  // the word used in want. The opening quote is part of each search string, which keeps the
  // shorter form from matching inside the longer one.
  auto note_free = [](std::string s) {
    for (std::string_view body : {"\" Or spoke\"", "\"Or spoke\""}) {
      if (auto at = s.find(body); at != std::string::npos) s.replace(at, body.size(), "\"NOTE\"");
    }
    return s;
  };
  EXPECT_EQ(note_free(show(a->blocks)), want);
  EXPECT_EQ(note_free(show(b->blocks)), want);
  EXPECT_EQ(note_free(show(c->blocks)), want);
}

// ---- references and the scheme pass ----------------------------------------------

TEST(PeltaScriptureImport, UsfmReferencesInOsisForm) {
  // The end of a range takes what it lacks from the start: 5:3-12 ends at Matt.5.12, while 5:3-6:2
  // names its own chapter. A verse may carry a letter (1a) but must begin with a digit. Codes
  // match in any of the cases tried, but a full name such as Genesis is not accepted.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GEN", "Gen"},
      {"gen 1", "Gen.1"},
      {"Gen 1:1", "Gen.1.1"},
      {"JHN 3:16", "John.3.16"},
      {"MAT 5:3-12", "Matt.5.3-Matt.5.12"},
      {"MAT 5:3-6:2", "Matt.5.3-Matt.6.2"},
      {"PSA 1-2", "Ps.1-Ps.2"},
      {"1CO 13:4", "1Cor.13.4"},
      {"S3Y 1:1", "PrAzar.1.1"},
      {"DAG 3", "DanGr.3"},
      {"  GEN 1 : 1 - 3  ", "Gen.1.1-Gen.1.3"},
      {"GEN 1:1a", "Gen.1.1a"},
      {"XYZ 1:1", ""},
      {"Genesis 1:1", ""},
      {"GEN a:1", ""},
      {"GEN :1", ""},
      {"", ""},
  };
  // No result is folded into an empty string, so the rows that want "" are the inputs that cannot
  // be converted.
  for (const auto& [in, want] : cases) EXPECT_EQ(usfm_ref_to_osis(in).value_or(""), want) << in;
}

// Builds milestones that already have a scheme, unlike the chapter and verse marks that the
// importers leave for apply_scheme to convert.
Inline scheme_milestone(std::string scheme, std::string value, Genoses genoses = {}) {
  return MilestoneInline{std::move(scheme), std::move(value), std::move(genoses), std::nullopt};
}

TEST(PeltaScriptureImport, SchemePass) {
  // The import keeps only 25 from Matt.4.25, so that verse, standing before any chapter mark, has
  // no chapter to build on and stays unconverted. Chapter 5 then gives mat.5, and verse 3 gives
  // mat.5.3. The chapter with an empty number stays as it is and does not end chapter 5, so the
  // verse in the poem becomes mat.5.5. A book the vocabulary does not map keeps its own name.
  auto doc = import_osis(
      "<osis><div type='book' osisID='Matt'><verse osisID='Matt.4.25'/>early<chapter osisID='Matt.5'/>"
      "<chapter n=''/><p>a <verse osisID='Matt.5.3'/>b <note>n</note></p><lg><l><verse n='5'/>c</l>"
      "</lg></div><div type='book' osisID='Unknown'><chapter n='1'/><verse n='1'/>x</div></osis>");
  ASSERT_TRUE(doc) << shown(doc);
  // A chapter mark in front of all books has no book name to use, so its value starts with the
  // dot: .9.
  doc->blocks.insert(doc->blocks.begin(), ParagraphBlock{{MonoInline{"##", "9", {}, std::nullopt}}});
  apply_scheme(*doc, "bcv");
  EXPECT_EQ(show(doc->blocks),
            "P{MS[bcv:.9]} S#L{\"matt\"}[P{M|[25] \" \" \"early\"} P{MS[bcv:mat.5]} P{M##[]} "
            "P{\"a \" MS[bcv:mat.5.3] \" \" \"b \" E^{\"n\"}.f} V~[E,{MS[bcv:mat.5.5] \" \" \"c\"}.q1]] "
            "S#L{\"unknown\"}[P{MS[bcv:unknown.1]} P{MS[bcv:unknown.1.1] \" \" \"x\"}]");
  const std::string once = show(doc->blocks);
  // A second run must change nothing: the converted marks are now milestones of the scheme, and
  // those left alone before are left alone again.
  apply_scheme(*doc, "bcv");
  EXPECT_EQ(show(doc->blocks), once);

  // A native edition: page and section milestones become the scheme's,
  // unless the document already holds milestones of the scheme.
  Document edition{"velluma",
                   {ParagraphBlock{{scheme_milestone("page", "12"), TextInline{"x"}, scheme_milestone("section", "12a"),
                                    scheme_milestone("line", "3")}}},
                   std::nullopt};
  // The copy has to be taken before the pass, because apply_scheme changes its argument in place
  // and the second case needs the original milestones.
  Document marked = edition;
  // Page and section take the new scheme and keep their old scheme name as a class, so page 12
  // becomes MS[cts:12].page. The line milestone is not one of the converted kinds and stays.
  apply_scheme(edition, "cts");
  EXPECT_EQ(show(edition.blocks), "P{MS[cts:12].page \"x\" MS[cts:12a].section MS[line:3]}");
  // The cts milestone sits inside a nested block at the very end. The page and section marks
  // before it must still stay unchanged, so the search has to cover the whole document, nested
  // blocks included, before anything is rewritten.
  marked.blocks.push_back(ParaBlock{true, "#", {}, {ParagraphBlock{{scheme_milestone("cts", "1")}}}, {}, {}, {}, {}});
  apply_scheme(marked, "cts");
  EXPECT_EQ(show(marked.blocks), "P{MS[page:12] \"x\" MS[section:12a] MS[line:3]} S#[P{MS[cts:1]}]");
}

}  // namespace
}  // namespace vesko::pelta::endo
