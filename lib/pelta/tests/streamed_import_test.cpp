// The streamed imports hand their top-level blocks over as they are made:
// djot, Org and reStructuredText read their text in pieces, scripture hands
// each book on, HTML, DocBook and JATS each block of the document's own
// level, FictionBook each block once nothing later can come before it.
// What they hand over must be the whole import's, whatever lies across the
// places where a piece may end, and so must their errors.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelta/src/endo/importers.hpp"
#include "pelta/src/endo/xml.hpp"
#include "pelta/src/endo/lightweight.hpp"
#include "pelta/src/endo/scripture.hpp"
#include "pelta/src/parser/parser.hpp"
#include "pelta/tests/show.hpp"

namespace vesko::pelta::endo {
namespace {

using testing::show;

// Collects what a streamed import hands over, so that it can be compared with the Document of the
// whole import. The language is copied from its view into a string, so it can still be read after
// the import has returned. Blocks are moved in and kept in the order they came; the second
// argument of begin is not recorded.
class HandedBlocks final : public parser::BlockSink {
 public:
  void begin(std::string_view d, const std::optional<std::string>&) override { dialektos = d; }
  void block(Block&& b) override { blocks.push_back(std::move(b)); }
  std::string dialektos;
  Blocks blocks;
};

// One row for each format, with both ways of importing it. The functions are wrapped in lambdas
// because the importers are overloaded, and a bare overloaded name cannot be turned into a
// std::function.
struct Streamed {
  std::string_view word;
  // Blocks that cross blank lines, with lines in the first column after
  // blank lines inside them where the format allows.
  std::vector<std::string_view> fragments;
  std::function<Result<Document>(std::string_view)> whole;
  // The last argument is a callback that receives offsets into the text as the import reads on.
  std::function<Result<void>(std::string_view, parser::BlockSink&, const std::function<void(std::size_t)>&)> streamed;
};

TEST(StreamedImport, PiecesHandOverTheWholeImportsBlocks) {
  const std::vector<Streamed> cases = {
      {"djot",
       {"```py\nx = 1\n\ny = 2\n```\n\nafter\n", "````\n```\n\nz\n````\n\nafter\n", "> quoted\n> *more*\n\nnext\n",
        "[^n]: The note.\n\n  Its second paragraph.\n\nafter\n", "Some _text_\nmore of it\n\n- item\n\n3) three\n",
        "crlf\r\nline\r\n\r\nnext\r\n\r\n  in\r\n", "```\n\n# not a heading\n"},
       [](std::string_view t) { return import_djot(t); },
       [](std::string_view t, parser::BlockSink& s, const std::function<void(std::size_t)>& r) {
         return import_djot(t, s, r);
       }},
      {"org",
       {"#+BEGIN_SRC python\nx = 1\n\ny = 2\n#+END_SRC\n\nafter\n",
        "#+begin_quote\nquoted\n\n#+BEGIN_QUOTE\ninner\n\n#+END_QUOTE\n\nafter\n#+end_quote\n\nnext\n",
        "#+BEGIN_EXAMPLE\n\n#+END_SRC\n\nstill\n#+END_EXAMPLE\n\nafter\n", "| a | b |\n| 1 | 2 |\n\nafter\n",
        "[fn:1] The note.\n  more\n\nafter\n", "- item\n  continued\n\n3. three\n", "* Part\n\nSome /text/.\n"},
       [](std::string_view t) { return import_org(t); },
       [](std::string_view t, parser::BlockSink& s, const std::function<void(std::size_t)>& r) {
         return import_org(t, s, r);
       }},
      {"rst",
       {"::\n\n   x = 1\n\n   y = 2\n\nafter\n", ".. note::\n\n   Careful.\n\n   Twice.\n\nafter\n",
        "term\n   definition\n\nafter\n", ".. [#n] The note.\n\n   more\n\nafter\n",
        "- item\n\n  continued\n\n   quoted\n\n3. three\n", "Part\n====\n\nSome *text*.\n", ".. note::\n\nempty\n"},
       [](std::string_view t) { return import_rst(t); },
       [](std::string_view t, parser::BlockSink& s, const std::function<void(std::size_t)>& r) {
         return import_rst(t, s, r);
       }},
  };
  for (const Streamed& c : cases) {
    for (std::string_view f : c.fragments) {
      // The filler's length moves the point where a piece reaches its size
      // across the fragment's lines, so the text is cut wherever a cut may
      // fall, and nowhere inside a block.
      for (std::size_t k = kMarkupPieceBytes - f.size() - 4; k <= kMarkupPieceBytes + 2; ++k) {
        // Blank lines part the fragment from the filler and from the last item, so it begins and
        // ends at a block boundary of its own, and there is text to import on both sides of it.
        const std::string text = "1. item\n\n" + std::string(k, 'x') + "\n\n" + std::string(f) + "\n\n2. after\n";
        auto whole = c.whole(text);
        HandedBlocks sink;
        std::vector<std::size_t> read;
        auto r = c.streamed(text, sink, [&](std::size_t end) { read.push_back(end); });
        if (!whole) {
          // An unclosed fence: the same refusal.
          ASSERT_FALSE(r) << c.word << ": " << f;
          ASSERT_EQ(r.error().display(), whole.error().display()) << c.word << ": " << f;
          // There is no document to compare with, so the next filler length is tried.
          continue;
        }
        ASSERT_TRUE(r) << c.word << ": " << r.error().display();
        EXPECT_EQ(sink.dialektos, whole->dialektos) << c.word;
        // The strings are compared first because they give a readable difference; the comparison
        // of the blocks themselves then covers what the short form leaves out, such as a taxis of
        // another kind. Both stop the test at the first mismatch, since the same fault would
        // otherwise be reported again for many filler lengths.
        ASSERT_EQ(show(sink.blocks), show(whole->blocks)) << c.word << ": " << f << " after " << k;
        ASSERT_TRUE(sink.blocks == whole->blocks) << c.word << ": " << f << " after " << k;
        // A reported offset is one past the last byte read, and that byte must end a line, so no
        // line is split between two pieces. An offset of zero must not be reported, as the index
        // would wrap.
        for (std::size_t end : read) EXPECT_EQ(text[end - 1], '\n') << c.word;
      }
    }
    // A long text is read in pieces of at least the least size.
    std::string text;
    while (text.size() < 4 * kMarkupPieceBytes) text += std::string(c.fragments.front()) + "\n";
    // A fresh sink and a fresh list of offsets, so nothing from the loop above counts here.
    HandedBlocks sink;
    std::vector<std::size_t> read;
    ASSERT_TRUE(c.streamed(text, sink, [&](std::size_t end) { read.push_back(end); })) << c.word;
    // Without enough reports the loop below would have little or nothing to measure. The text is
    // at least four times the least size, which leaves room for pieces that run on past that size
    // to a place where they may end.
    ASSERT_GE(read.size(), 3u) << c.word;
    // Each gap between neighbouring reports is the length of one piece. The first report is used
    // only as the start of the second piece.
    for (std::size_t k = 1; k < read.size(); ++k) EXPECT_GE(read[k] - read[k - 1], kMarkupPieceBytes) << c.word;
  }
}

// An error in a later piece is the whole import's error.
TEST(StreamedImport, ALaterPiecesErrorIsTheWholeImports) {
  // The unit is repeated to push the tail, which holds the error, past the first piece. The word
  // picks the importer.
  struct Failing {
    std::string_view word, unit, tail;
  };
  // The tails for djot and Org open a block and never close it; the one for reStructuredText names
  // a directive that is refused.
  for (const Failing& f : {Failing{"djot", "para\n\n", "```\nunterminated\n\nfirst column\n"},
                           Failing{"org", "para\n\n", "#+BEGIN_SRC\nunterminated\n\nfirst column\n"},
                           Failing{"rst", "para\n\n", ".. unknown:: x\n"}}) {
    std::string text;
    while (text.size() < 2 * kMarkupPieceBytes) text += f.unit;
    // At least twice the least piece size comes before this, so by the time the error is met the
    // streamed import is past its first piece.
    text += f.tail;
    HandedBlocks sink;
    const auto whole = f.word == "djot" ? import_djot(text) : f.word == "org" ? import_org(text) : import_rst(text);
    // Called without a callback here, so the import must also work when nobody listens for the
    // offsets. Anything other than djot and org is read as reStructuredText, both here and for the
    // whole import above.
    const auto streamed = f.word == "djot" ? import_djot(text, sink) : f.word == "org" ? import_org(text, sink)
                                                                                        : import_rst(text, sink);
    ASSERT_FALSE(whole) << f.word;
    ASSERT_FALSE(streamed) << f.word;
    EXPECT_EQ(streamed.error().display(), whole.error().display()) << f.word;
    // The depth is read through the type and not through an object, so a level left behind by a
    // failed import would still be there when the next one starts. Every level entered must be
    // left on the error path too.
    EXPECT_EQ(Nesting::depth(), 0u) << f.word;
  }
}

// Like Streamed, but the text is a string of its own, because it is put together at run time and
// has to outlive the function that builds it.
struct Scripture {
  std::string_view word;
  std::string text;  // several books
  std::function<Result<Document>(std::string_view)> whole;
  std::function<Result<void>(std::string_view, parser::BlockSink&)> streamed;
};

// Writes three books in each of the three formats. The tails go in after the last book and, in the
// XML formats, before the closing tags of the root, so a fault placed there is met only once all
// three books have been read. Empty tails give texts that import without error.
std::vector<Scripture> scriptures(std::string_view usfm_tail, std::string_view usx_tail, std::string_view osis_tail) {
  std::string usfm, usx = "<usx version='3.0'>", osis = "<osis><osisText><header/>";
  for (const std::string_view code : {"GEN", "EXO", "LEV"}) {
    // The content differs a little between the formats; only the USFM books have a second chapter,
    // for example. That does no harm, because each text is compared only with its own whole import
    // and never with another format's.
    usfm += "\\id " + std::string(code) +
            "\n\\c 1\n\\s1 Head\n\\p\n\\v 1 In the \\nd beginning\\nd*\\f + \\fr 1.1 \\ft note\\f*\n"
            "\\q1\n\\v 2 a line\n\\b\n\\q2 another\n\\c 2\n\\p\n\\v 1 more\n";
    usx += "<book code='" + std::string(code) + "' style='id'/><chapter number='1' style='c'/><para style='s1'>Head"
           "</para><para style='p'><verse number='1' style='v'/>In the <char style='nd'>beginning</char><note "
           "style='f' caller='+'><char style='ft'>note</char></note></para><para style='q1'><verse number='2' "
           "style='v'/>a line</para><para style='b'/><para style='q2'>another</para>";
    osis += "<div type='book' osisID='" + std::string(code) + "'><chapter osisID='" + std::string(code) +
            ".1'><title>Head</title><p><verse osisID='x.1.1'>In the <divineName>beginning</divineName><note>note"
            "</note></verse></p><lg><l level='1'>a line</l></lg></chapter></div>";
  }
  return {
      {"usfm", usfm + std::string(usfm_tail), [](std::string_view t) { return import_usfm(t); },
       [](std::string_view t, parser::BlockSink& s) { return import_usfm(t, s); }},
      {"usx", usx + std::string(usx_tail) + "</usx>", [](std::string_view t) { return import_usx(t); },
       [](std::string_view t, parser::BlockSink& s) { return import_usx(t, s); }},
      {"osis", osis + std::string(osis_tail) + "</osisText></osis>", [](std::string_view t) { return import_osis(t); },
       [](std::string_view t, parser::BlockSink& s) { return import_osis(t, s); }},
  };
}

TEST(StreamedImport, ScriptureHandsOverEachBookOfTheWholeImport) {
  // No tails, so these three texts are expected to import in full.
  for (const Scripture& c : scriptures("", "", "")) {
    auto whole = c.whole(c.text);
    ASSERT_TRUE(whole) << c.word << ": " << whole.error().display();
    HandedBlocks sink;
    ASSERT_TRUE(c.streamed(c.text, sink)) << c.word;
    EXPECT_EQ(sink.dialektos, whole->dialektos) << c.word;
    // Each book becomes exactly one top-level block, so GEN, EXO and LEV make three. A book split
    // in two, or two run together, would show here even if both imports did the same.
    EXPECT_EQ(sink.blocks.size(), 3u) << c.word;
    EXPECT_EQ(show(sink.blocks), show(whole->blocks)) << c.word;
    EXPECT_TRUE(sink.blocks == whole->blocks) << c.word;
  }
  // A fault after the books, and a text with none, fail as the whole import.
  for (const Scripture& c : scriptures("\\id\n", "<para>x</para>", "<w>x</w>")) {
    // Both imports must fail, and with the same message. What the sink received before the fault
    // is not looked at.
    auto whole = c.whole(c.text);
    HandedBlocks sink;
    auto streamed = c.streamed(c.text, sink);
    ASSERT_FALSE(whole) << c.word;
    ASSERT_FALSE(streamed) << c.word;
    EXPECT_EQ(streamed.error().display(), whole.error().display()) << c.word;
  }
  // The first pair spells out its type because the element type of the braced list is deduced from
  // it; the pairs after it are then converted to that type.
  for (const auto& [word, text] : {std::pair<std::string_view, std::string_view>{"usfm", "\\p\n\\v 1 x\n"},
                                   {"usx", "<usx version='3.0'></usx>"},
                                   {"osis", "<osis><osisText></osisText></osis>"}}) {
    HandedBlocks sink;
    // Any word other than usfm and usx goes to the OSIS importer, so another format would need its
    // own branch in both of these choices.
    auto whole = word == "usfm" ? import_usfm(text) : word == "usx" ? import_usx(text) : import_osis(text);
    auto streamed = word == "usfm" ? import_usfm(text, sink) : word == "usx" ? import_usx(text, sink)
                                                                              : import_osis(text, sink);
    ASSERT_FALSE(whole) << word;
    ASSERT_FALSE(streamed) << word;
    EXPECT_EQ(streamed.error().display(), whole.error().display()) << word;
  }
}

// The text before each point USFM reports read through is overwritten
// there: what it hands over must not read it again.
TEST(StreamedImport, UsfmReadsNoTextBeforeThePointsItReportsReadThrough) {
  // Some lines end in a carriage return and a newline, and the notes run on over a line break.
  // Text of that kind has to be put together from several places, which is where an import might
  // keep a view into the text when it needs a copy.
  std::string usfm;
  for (const std::string_view code : {"GEN", "EXO", "LEV", "NUM"}) {
    usfm += "\\id " + std::string(code) + "\r\n\\c 1\n\\p\n\\v 1 In the \\f + \\fr 1.1\n\\ft a note\r\n  read on\\f* day\n"
            "\\q1\n\\v 2 a line \\x - \\xo 1.2\n\\xt here\\x*\n\\b\n\\q2 another\n";
  }
  auto whole = import_usfm(usfm);
  ASSERT_TRUE(whole) << whole.error().display();
  // A second copy, because the callback destroys it while the import is reading. The original
  // stays whole for working out the expected offsets. The callback only writes in place, so the
  // buffer is not moved and the import's view of it stays valid.
  std::string text = usfm;
  std::vector<std::size_t> ends;
  // Everything before the offset is overwritten with a character that is not in the text, so a
  // late read of it would change the blocks and fail the comparison below.
  const std::function<void(std::size_t)> read_to = [&](std::size_t end) {
    ends.push_back(end);
    std::fill(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '#');
  };
  HandedBlocks sink;
  ASSERT_TRUE(import_usfm(text, sink, read_to));
  EXPECT_EQ(show(sink.blocks), show(whole->blocks));
  EXPECT_TRUE(sink.blocks == whole->blocks);
  // At each book after the first, where its line starts.
  std::vector<std::size_t> books;
  // The search starts at 1 to pass over the first book, which begins at offset 0. Four books
  // therefore give three offsets, those of EXO, LEV and NUM.
  for (std::size_t at = usfm.find("\\id", 1); at != std::string::npos; at = usfm.find("\\id", at + 1)) books.push_back(at);
  // The lists must match exactly: a missing report fails, and so does an extra one, such as one at
  // the end of the text.
  EXPECT_EQ(ends, books);
}

TEST(StreamedImport, TaggedTextsHandOverTheWholeImportsBlocks) {
  // Both members are views of string literals, which live as long as the program, so the table
  // owns nothing.
  struct Tagged {
    std::string_view word, text;
  };
  const std::vector<Tagged> cases = {
      {"docbook",
       "<book><title>B</title><para>lead</para></book><chapter><para>c</para><title>late</title></chapter>"
       "<article><info><title>T</title><author><personname>A</personname></author></info><para>x<footnote><para>"
       "n</para></footnote> y</para><section xml:id='s1'><title>S</title><para>in <emphasis>it</emphasis></para>"
       "<section><title>inner</title><para>deep</para></section></section><itemizedlist><listitem><para>i</para>"
       "</listitem></itemizedlist><programlisting language='c'>x = 1;</programlisting><title>loose</title></article>"},
      {"docbook", "<article><para>no title</para><title>after</title></article>"},
      {"docbook", "<article><section><para>x</para></section></article>"},  // a section without a title
      {"html",
       "<!DOCTYPE html><html><head><title>T</title></head><body><h1>H</h1><p>a <em>b</em></p><div class='verse' "
       "data-taxis='1'><p>v1</p></div><div class='verse' data-taxis='2'><p>v2</p></div><div id='d'><p>in</p>"
       "</div><ul><li>i</li></ul><table><tr><th>a</th></tr><tr><td>1</td></tr></table><blockquote><p>q</p>"
       "</blockquote></body></html>"},
      {"html", "<p>a</p><p>b</p><span>bare</span>"},
      {"jats",
       "<article><front><article-meta><title-group><article-title>T</article-title></title-group><abstract><p>ab"
       "</p></abstract></article-meta></front><body><p>lead<fn><p>n</p></fn> <xref ref-type='bibr' rid='r1'>1"
       "</xref></p><sec><title>S</title><p>in <italic>it</italic></p><sec><title>inner</title><p>deep</p></sec>"
       "</sec><disp-quote><p>q</p></disp-quote></body><back><ref-list><ref id='r1'><element-citation "
       "publication-type='journal'><person-group><name><surname>Roe</surname><given-names>A</given-names></name>"
       "</person-group><article-title>T</article-title><source>J</source><year>2001</year></element-citation>"
       "</ref></ref-list></back></article>"},
      {"jats", "<article><body><p>x</p><title>stray</title></body></article>"},
  };
  for (const Tagged& c : cases) {
    // Anything other than html and jats is read as DocBook. A new format needs a branch here and
    // in the streamed call below, or its text would go to the wrong importer on both sides.
    const auto whole = c.word == "html" ? import_html(c.text) : c.word == "jats" ? import_jats(c.text)
                                                                                 : import_docbook(c.text);
    HandedBlocks sink;
    const auto streamed = c.word == "html"   ? import_html(c.text, sink)
                          : c.word == "jats" ? import_jats(c.text, sink)
                                             : import_docbook(c.text, sink);
    // The table does not say which cases fail. The result of the whole import decides, and the
    // streamed import has to follow it either way, down to the message.
    if (!whole) {
      ASSERT_FALSE(streamed) << c.text;
      EXPECT_EQ(streamed.error().display(), whole.error().display()) << c.text;
      continue;
    }
    ASSERT_TRUE(streamed) << c.text << ": " << streamed.error().display();
    EXPECT_EQ(sink.dialektos, whole->dialektos) << c.text;
    EXPECT_EQ(show(sink.blocks), show(whole->blocks)) << c.text;
    EXPECT_TRUE(sink.blocks == whole->blocks) << c.text;
  }
}

// Shared by two tests, one that compares the blocks and one that also wipes the text behind the
// import, so a case added here is run under both.
std::vector<std::string> fb2_cases() {
  const std::string desc =
      "<description><title-info><author><first-name>Ann</first-name><last-name>Roe</last-name></author>"
      "<book-title>Book</book-title><annotation><p>About.</p></annotation></title-info></description>";
  // Has an author but no book title, so the import has to look for a title elsewhere.
  const std::string untitled = "<description><title-info><author><nickname>N</nickname></author></title-info>"
                               "</description>";
  // The two sections link to each other, so one link points forward and one back. Both also point
  // to notes, and the first to an image, that stand outside the section. A block may thus refer to
  // something that has not been read when the block is made.
  const std::string chapters =
      "<section id='c1'><title><p>One</p></title><epigraph><p>Before.</p><text-author>Someone</text-author>"
      "</epigraph><p>a<a l:href='#n1' type='note'>[1]</a> see <a l:href='#c2'>two</a></p><poem><title><p>Song</p>"
      "</title><stanza><v>l1</v><v>l2</v></stanza><date>2001</date></poem><image l:href='#i.png'/><empty-line/>"
      "</section><section id='c2'><title><p>Two</p></title><table><tr><th>h</th></tr><tr><td>1</td></tr></table>"
      "<cite><p>q</p></cite><p>b<a l:href='#n2' type='note'>[2]</a> back to <a l:href='#c1'>one</a></p>"
      "</section>";
  const std::string notes = "<body name='notes'><section id='n1'><p>First note.</p></section><section id='n2'>"
                            "<title><p>2</p></title><p>Second.</p></section></body>";
  const std::string binary = "<binary id='i.png' content-type='image/png'>QUFB</binary>";
  // Declares the l prefix that the links and images in the sections use.
  const auto book = [](const std::string& s) {
    return "<FictionBook xmlns:l='http://www.w3.org/1999/xlink'>" + s + "</FictionBook>";
  };
  // The last case is written without the helper, because its text has to break off in the middle
  // of an end tag.
  return {
      book(desc + "<body><title><p>Body</p></title>" + chapters + "</body>" + notes + binary),
      // Blocks of a transparent element, handed on before its end tag is read.
      book(desc + "<body><div><p>a</p><p>b</p><x><p>c</p><p>d</p></x></div><p>e</p></body>" + notes),
      // The title from the first body that has one, when the description has none.
      book(untitled + "<body><p>lead</p>" + chapters + "<title><p>Late</p></title></body>" + notes),
      book(untitled + "<body>" + chapters + "</body><body><title><p>Second</p></title><p>x</p></body>" + notes),
      book("<body><div><title><p>Wrapped</p></title></div>" + chapters + "</body>"),
      // A description after the body still comes first, and replaces the body's title.
      book("<body><title><p>Body</p></title>" + chapters + "</body>" + notes + desc),
      book("<body><title><p>Body</p></title>" + chapters + "</body>" + desc + notes),
      book(desc + "<body>" + chapters + "</body>" + notes + untitled),
      book(desc + "<body><p>x</p><title-info><book-title>Inner</book-title></title-info></body>"),
      // Notes before the main body still come last.
      book(desc + notes + "<body>" + chapters + "</body>"),
      book(desc + "<body><p>one</p></body>" + notes + "<body><p>two</p></body>"),
      // A lone untitled section gives its content; one named or holding a division stays.
      book(desc + "<body><section><p>a</p><p>b</p></section></body>" + notes),
      book(desc + "<body><div><section><p>a</p></section></div></body><body><section><p>c</p></section></body>"),
      book(desc + "<body><section id='s'><p>a</p></section></body>"),
      book(desc + "<body><section><section><title><p>T</p></title><p>a</p></section></section></body>"),
      book(desc + "<body><section><p>a</p></section><p>b</p></body>"),
      book(desc + "<body><p>only</p></body>"),
      book(desc + "<body></body><body name='notes'></body>"),
      book("<body name='notes'><section id='n1'><p>n</p></section></body>"),
      book(""),
      // Errors after blocks were made, in a body, in the notes, after both.
      book(desc + "<body>" + chapters + "<section><image l:href='#x'></section></body>" + notes),
      book(desc + "<body>" + chapters + "</body><body name='notes'><section id='n1'><poem><x></poem></section>"),
      book(desc + "<body>" + chapters + "</body>" + notes + "<binary id='b'>QUFB"),
      book("<body>" + chapters + "</body>" + notes + "<description><title-info><sequence>"),
      "<FictionBook><body><p>a</p></bo",
  };
}

TEST(StreamedImport, FictionBookHandsOverTheWholeImportsBlocks) {
  for (const std::string& text : fb2_cases()) {
    const auto whole = import_fb2(text);
    HandedBlocks sink;
    // Called without a callback; the next test runs the same texts with one.
    const auto streamed = import_fb2(text, sink);
    if (!whole) {
      ASSERT_FALSE(streamed) << text;
      EXPECT_EQ(streamed.error().display(), whole.error().display()) << text;
      continue;
    }
    ASSERT_TRUE(streamed) << text << ": " << streamed.error().display();
    EXPECT_EQ(sink.dialektos, whole->dialektos) << text;
    EXPECT_EQ(show(sink.blocks), show(whole->blocks)) << text;
    EXPECT_TRUE(sink.blocks == whole->blocks) << text;
  }
}

// The text before each offset it reports read through is wiped, as the
// pages given back read as zeros: nothing the import makes may change.
TEST(StreamedImport, FictionBookReadsNothingBeforeWhereItSaysItHasRead) {
  for (const std::string& text : fb2_cases()) {
    const auto whole = import_fb2(text);
    // Wiped while it is read, so the whole import has to run on the untouched text first. The
    // failure messages print the original too.
    std::string given = text;
    std::size_t wiped = 0;
    std::size_t reports = 0;
    HandedBlocks sink;
    const auto streamed = import_fb2(given, sink, [&](std::size_t to) {
      // Offsets may repeat but must not go back, and they must stay within the text. The range
      // filled below relies on both: a smaller offset would turn it round, and a larger one would
      // write past the end. A failed assertion leaves only this lambda, before the fill, and the
      // import then runs on.
      ASSERT_GE(to, wiped) << text;
      ASSERT_LE(to, given.size()) << text;
      // Only the newly released part is wiped: reports of 40 and then 100 wipe bytes 0 to 39 and
      // then 40 to 99.
      std::fill(given.begin() + static_cast<std::ptrdiff_t>(wiped), given.begin() + static_cast<std::ptrdiff_t>(to),
                '\0');
      wiped = to;
      ++reports;
    });
    if (!whole) {
      ASSERT_FALSE(streamed) << text;
      // The text before the fault may be wiped by now, so the message must not be made by reading
      // it again.
      EXPECT_EQ(streamed.error().display(), whole.error().display()) << text;
      continue;
    }
    ASSERT_TRUE(streamed) << text << ": " << streamed.error().display();
    EXPECT_EQ(show(sink.blocks), show(whole->blocks)) << text;
    EXPECT_TRUE(sink.blocks == whole->blocks) << text;
  }
  // The usual order gives back nearly all of a long book as it goes.
  std::string book =
      "<FictionBook><description><title-info><book-title>B</book-title></title-info></description><body>";
  while (book.size() < 100000) book += "<section><title><p>T</p></title><p>Some text.</p></section>";
  // The loop stops at the first length of 100000 bytes or more, so the book always ends with a
  // whole section.
  book += "</body></FictionBook>";
  std::size_t last = 0;
  HandedBlocks sink;
  ASSERT_TRUE(import_fb2(book, sink, [&](std::size_t to) { last = to; }));
  // One section is 59 bytes and the two closing tags are 21, so the last report may come up to
  // three sections before the end: 3 times 59 plus 21 is 198. An import that held the text back
  // until it was done would fail here.
  EXPECT_GT(last, book.size() - 200);
}

// The resident bytes of this process, from /proc/self/statm.
std::size_t resident_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  // Zero stands for a size that could not be read. The test that uses it requires a value above
  // zero, so a system without this file makes it fail instead of passing on empty figures.
  if (f == nullptr) return 0;
  unsigned long size = 0, resident = 0;  // NOLINT(google-runtime-int): the format's
  const int read = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  // The file counts in pages, so the second number is multiplied by the page size: 2500 pages of
  // 4096 bytes are 10240000 bytes. Both numbers must have been read, or the result is zero.
  return read == 2 ? resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// Keeps no block: notes the resident size when the first and the last come.
class ResidentAtBlocks final : public parser::BlockSink {
 public:
  void begin(std::string_view, const std::optional<std::string>&) override {}
  // The block is not moved from, so this sink holds on to nothing and the blocks do not build up
  // in the sizes it measures.
  void block(Block&&) override {
    last = resident_bytes();
    // Zero means that no size has been taken yet, so this is set once, while last is replaced at
    // every block.
    if (first == 0) first = last;
  }
  std::size_t first = 0, last = 0;
};

// The parts of a text of any length: the head opens the document, the unit is repeated as often as
// needed, and the tail closes it. The unit must therefore be complete in itself, with every tag it
// opens closed again.
struct LongTagged {
  std::string_view word;
  std::string head, unit, tail;
  std::function<Result<Document>(std::string_view)> whole;
  std::function<Result<void>(std::string_view, parser::BlockSink&)> streamed;
};

// Ids inside a unit come back in every copy, so the long texts hold the same id many times, and
// both imports must treat that alike. In the JATS text the one reference that all the citations
// point to stands in the tail, so it lies ahead of every block that needs it.
std::vector<LongTagged> long_tagged() {
  return {
      {"html", "<!DOCTYPE html><html><head><title>T</title></head><body>",
       "<h2>Chapter</h2><p>Lorem <em>ipsum</em> dolor, see <a href='https://e.org'>the site</a> and <code>c</code>."
       "</p><ul><li>one</li><li>two</li></ul><table><tr><th>a</th></tr><tr><td>1</td></tr></table><blockquote><p>"
       "q <strong>t</strong></p></blockquote><div class='verse' data-taxis='1'><p class='strophe'>a<br>b</p></div>"
       "<div id='d'><p>in</p></div>\n",
       "</body></html>", [](std::string_view t) { return import_html(t); },
       [](std::string_view t, parser::BlockSink& s) { return import_html(t, s); }},
      {"jats", "<article><front><article-meta><title-group><article-title>T</article-title></title-group>"
               "</article-meta></front><body>",
       "<sec><title>S</title><p>in <italic>it</italic><fn><p>n</p></fn> <xref ref-type='bibr' rid='r1'>1</xref>"
       "</p><disp-quote><p>q</p></disp-quote></sec><p>lead</p>\n",
       "</body><back><ref-list><ref id='r1'><element-citation publication-type='journal'><article-title>T"
       "</article-title><source>J</source><year>2001</year></element-citation></ref></ref-list></back></article>",
       [](std::string_view t) { return import_jats(t); },
       [](std::string_view t, parser::BlockSink& s) { return import_jats(t, s); }},
      {"docbook", "<article><info><title>T</title></info>",
       "<section xml:id='s1'><title>S</title><para>in <emphasis>it</emphasis><footnote><para>n</para></footnote>"
       "</para></section><itemizedlist><listitem><para>i</para></listitem></itemizedlist>\n",
       "</article>", [](std::string_view t) { return import_docbook(t); },
       [](std::string_view t, parser::BlockSink& s) { return import_docbook(t, s); }},
      {"usx", "<usx version='3.0'>",
       "<book code='GEN' style='id'/><chapter number='1' style='c'/><para style='p'><verse number='1' style='v'/>In the <char style='nd'>b"
       "</char><note style='f' caller='+'><char style='ft'>note</char></note></para><para style='q1'>a line</para>"
       "<para style='b'/><para style='q2'>another</para>\n",
       "<book code='EXO' style='id'/><para style='p'>last</para></usx>", [](std::string_view t) { return import_usx(t); },
       [](std::string_view t, parser::BlockSink& s) { return import_usx(t, s); }},
      {"osis", "<osis><osisText><header/>",
       "<div type='book' osisID='GEN'><chapter osisID='GEN.1'><title>Head</title><p><verse osisID='x.1.1'>In the "
       "<divineName>b</divineName><note>note</note></verse></p><lg><l level='1'>a line</l></lg></chapter></div>\n",
       "</osisText></osis>", [](std::string_view t) { return import_osis(t); },
       [](std::string_view t, parser::BlockSink& s) { return import_osis(t, s); }},
  };
}

// Whole units are added until the text has at least the size asked for, so it can run over by part
// of a unit, plus the fault and the tail. The fault goes in after the last unit, while the
// document is still open.
std::string long_text(const LongTagged& c, std::size_t bytes, std::string_view fault = {}) {
  std::string text = c.head;
  while (text.size() < bytes) text += c.unit;
  return text + std::string(fault) + c.tail;
}

// Long enough that the tokens behind the walk are given back many times
// over: what is handed over, and a late fault, are still the whole import's.
TEST(StreamedImport, LongTaggedTextsHandOverTheWholeImportsBlocks) {
  for (const LongTagged& c : long_tagged()) {
    // No fault; one the walk finds at the end; one the scanner finds there.
    for (const std::string_view fault : {std::string_view(), std::string_view("<zz>x</zz>"), std::string_view("<a")}) {
      // The braces give the number the type size_t before the shift; the result is 2097152 bytes.
      const std::string text = long_text(c, std::size_t{2} << 20, fault);
      const auto whole = c.whole(text);
      HandedBlocks sink;
      const auto streamed = c.streamed(text, sink);
      // A fault must make both imports fail. If the whole import accepted it, the case would prove
      // nothing, so this is asserted and not left to the result as in the tests above.
      if (!fault.empty()) {
        ASSERT_FALSE(whole) << c.word << " " << fault;
        ASSERT_FALSE(streamed) << c.word << " " << fault;
        EXPECT_EQ(streamed.error().display(), whole.error().display()) << c.word << " " << fault;
        continue;
      }
      ASSERT_TRUE(whole) << c.word << ": " << whole.error().display();
      ASSERT_TRUE(streamed) << c.word << ": " << streamed.error().display();
      EXPECT_EQ(sink.dialektos, whole->dialektos) << c.word;
      // Makes sure the text really breaks up into many top-level blocks; with only a few, the
      // comparison would say little about giving tokens back along the way.
      EXPECT_GT(sink.blocks.size(), 1000u) << c.word;
      EXPECT_TRUE(sink.blocks == whole->blocks) << c.word;
    }
  }
}

// While the blocks are handed on, the tokens behind them leave memory: by
// the last block the resident size has fallen by most of the token list's.
TEST(StreamedImport, TaggedTokensLeaveMemoryBehindTheWalk) {
#if defined(__SANITIZE_ADDRESS__)
  // The skip returns from the test, so none of the long texts below are built.
  GTEST_SKIP() << "freed blocks stay resident in the sanitizer's quarantine";
#endif
  // A copy of its own, so the row added below does not reach the test that puts faults into these
  // texts.
  std::vector<LongTagged> cases = long_tagged();
  // A FictionBook reads unknown elements through, so it stands here only.
  cases.push_back({"fb2",
                   "<FictionBook xmlns:l='http://www.w3.org/1999/xlink'><description><title-info><book-title>T"
                   "</book-title></title-info></description><body>",
                   "<section id='c'><title><p>C</p></title><p>in <emphasis>it</emphasis><a l:href='#n1' "
                   "type='note'>1</a></p><poem><stanza><v>a line</v></stanza></poem><table><tr><td>1</td><td>2</td>"
                   "</tr></table></section>\n",
                   "</body><body name='notes'><section id='n1'><p>n</p></section></body></FictionBook>",
                   [](std::string_view t) { return import_fb2(t); },
                   [](std::string_view t, parser::BlockSink& s) { return import_fb2(t, s, {}); }});
  for (const LongTagged& c : cases) {
    const std::string text = long_text(c, std::size_t{4} << 20);
    // The expected size in memory of the full token list: the estimated number of tokens times the
    // bytes of one record.
    const std::size_t tokens = token_estimate(text) * XmlTokens::record_bytes();
    ResidentAtBlocks sink;
    // Only the streamed import runs here. The whole import is left out, so its document does not
    // enter the measured sizes.
    ASSERT_TRUE(c.streamed(text, sink)) << c.word;
    // Fails when no block came at all or when the resident size could not be read, as the
    // comparison below needs a real starting value.
    ASSERT_GT(sink.first, 0u) << c.word;
    // The size must fall by more than half of the token list: with 100 MB at the first block and a
    // list of 60 MB, the last block must see less than 70 MB. It is written as a sum because the
    // sizes are unsigned, and a difference would wrap if memory had grown.
    EXPECT_LT(sink.last + tokens / 2, sink.first) << c.word << ": " << sink.first << " then " << sink.last;
  }
}

}  // namespace
}  // namespace vesko::pelta::endo
