/*
 * Checks the Markdown reader in two ways: short texts against expected strings written by hand,
 * and long texts against a second route through the same library. In the second way the reference
 * is `assemble_blocks(parse(text))`, whose dump has to equal the dump of what `read` gives. The
 * short tests compare event listings from `describe`, joined strings or fragments of a dump, so a
 * change to either notation changes the expectations here too. The tests share no state, and each
 * builds its own texts.
 */
#include "vesko-text-markdown/src/text_markdown.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesko-text/tests/event_dump.hpp"
#include "vesko-text/tests/tree_dump.hpp"

namespace vesko::text_markdown {
namespace {

using text::test::describe;

struct Case {
  // Also the failure message, so that a broken case can be told from the others in the table.
  const char* markdown;
  // One line per event, in document order. A '-' without quotes stands for an absent value, such
  // as a link without text or code without a language.
  const char* items;
};

// Text standing directly in a tight item shows as T, a paragraph as P, which is the sole
// difference between "- a\n- b" and the same list with a blank line in it. Calls, references and
// citations follow the text they were found in. Front matter has no meaning of its own: in
// "---\ntitle: x\n---" the first line is a thematic break that leaves no event, and the last one
// underlines "title: x" into a level 2 heading with the identifier "title-x".
TEST(TextMarkdownWalk, EachConstructBecomesItsItems) {
  const std::vector<Case> cases = {
      {"", ""},
      {"  \n\n", ""},
      {"# Title\n\nBody\n", "H1 'Title'\nId 'title'\nP 'Body'\n"},
      {"---\ntitle: x\n---\n", "H2 'title: x'\nId 'title-x'\n"},
      {"- a\n- b\n", "Open ul\nOpen li\nT 'a'\nClose\nOpen li\nT 'b'\nClose\nClose\n"},
      {"- a\n\n- b\n", "Open ul\nOpen li\nP 'a'\nClose\nOpen li\nP 'b'\nClose\nClose\n"},
      {"3. x\n4. y\n", "Open ol3\nOpen li\nT 'x'\nClose\nOpen li\nT 'y'\nClose\nClose\n"},
      {"- [x] done\n- [ ] open\n", "Open ul\nOpen li\nT 'done'\nClose\nOpen li\nT 'open'\nClose\nClose\n"},
      {"*e* **s** ~~d~~ `c` <b>h</b> ![alt text](p.png)\n", "P 'e s d c h '\n"},
      {"<div>\nraw\n</div>\n\nafter\n", "P 'after'\n"},
      {"See [the intro](#intro) and [](http://x.org)\n",
       "P 'See the intro and '\nRef# 'the intro' '#intro'\nRef - 'http://x.org'\n"},
      {"Text[^1]\n\n[^1]: Note body\n", "P 'Text'\nCall0 '1'\nOpen note0 '1'\nP 'Note body'\nClose\n"},
      {"```rust extra\nfn main() {}\n\n  x\n\n\n```\n\n    indented\n",
       "V 'rust' 'fn main() {}\n\n  x'\nV - 'indented'\n"},
      {"| Name | Age |\n|---|---|\n| Ann | 5 |\n| Bob | |\n", "Table - [Name;Age;] (Ann;5;) (Bob;;)\n"},
      {"one\ntwo\n", "P 'one two'\n"},
      {"> # In quote\n> text\n", "Open quote\nH1 'In quote'\nId 'in-quote'\nP 'text'\nClose\n"},
      {"## Intro {#Intro}\n\n# intro\n", "H2 'Intro'\nId 'Intro'\nH1 'intro'\nId 'intro'\n"},
      {"# A {.cls #x key=v}\n", "H1 'A'\nId 'x'\n"},
      {"# Set {not attrs}\n", "H1 'Set {not attrs}'\nId 'set-not-attrs'\n"},
      {"Para [see @doe99, pp. 33-35; @smith04].\n", "P 'Para [see @doe99, pp. 33-35; @smith04].'\nCit 'doe99' 'pp. 33-35'\nCit 'smith04' -\n"},
      // What a tight item or a table cell holds stays with it.
      {"- a [l](u)[^n]\n- b\n\nlater\n\n[^n]: x\n",
       "Open ul\nOpen li\nT 'a l'\nCall0 'n'\nRef 'l' 'u'\nClose\nOpen li\nT 'b'\nClose\nClose\nP 'later'\nOpen note0 'n'\nP 'x'\nClose\n"},
      // Definitions follow the document in the order they are written, called or not.
      {"a[^x] b[^y]\n\n> [^y]: two\n\n[^x]: one\n\n[^z]: three\n",
       "P 'a b'\nCall0 'x'\nCall0 'y'\nOpen quote\nClose\nOpen note0 'y'\nP 'two'\nClose\nOpen note0 'x'\nP 'one'\nClose\n"
       "Open note0 'z'\nP 'three'\nClose\n"},
      {"| h |\n|---|\n| [c](u) |\n\nafter\n", "Table - [h;] (c;)\nRef 'c' 'u'\nP 'after'\n"},
      {"- a\n  - [x](#y)\n", "Open ul\nOpen li\nT 'a'\nOpen ul\nOpen li\nT 'x'\nRef# 'x' '#y'\nClose\nClose\nClose\nClose\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(parse(c.markdown)), c.items) << c.markdown;
}

TEST(TextMarkdownIds, SlugsAndTheRegister) {
  // Each space gives its own '-', so "end - " becomes "end---" and two spaces give two. "2.
  // Results" turns into "2.-results" and then loses all before the 'r'; "2024" has no letter and
  // ends up empty. The literals are split after some bytes because a hex escape takes in as many
  // hex digits as follow, and the letters c, d and e would count as such.
  const std::vector<std::pair<std::string, std::string>> slugs = {
      {"Hello, World!", "hello-world"}, {"2. Results", "results"}, {"2024", ""},
      {"two  spaces", "two--spaces"},   {"\xC3\x9Cn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9 Stra\xC3\x9F" "e", "\xC3\xBCn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9-stra\xC3\x9F" "e"},
      {"end - ", "end---"},             {"\xC4\xB0x", "i\xCC\x87x"},
  };
  for (const auto& [text, slug] : slugs) EXPECT_EQ(heading_slug(text), slug) << text;

  // One register serves all the calls below, so their order matters: each expected suffix depends
  // on the identifiers given out before it.
  HeadingRegister used;
  EXPECT_EQ(heading_id(used, std::nullopt, "Hello, World!"), "hello-world");
  EXPECT_EQ(heading_id(used, std::nullopt, "Hello, World!"), "hello-world-1");
  // Without the comma the slug is still "hello-world", now met for the third time, hence "-2".
  EXPECT_EQ(heading_id(used, std::nullopt, "Hello World"), "hello-world-2");
  // An empty slug falls back to "section", which is then counted like any other identifier.
  EXPECT_EQ(heading_id(used, std::nullopt, "2024"), "section");
  EXPECT_EQ(heading_id(used, std::nullopt, "2025"), "section-1");
  // An explicit identifier is registered too, which is why the heading "Intro" after it gets
  // "intro-1".
  EXPECT_EQ(heading_id(used, std::string("intro"), "whatever"), "intro");
  EXPECT_EQ(heading_id(used, std::nullopt, "Intro"), "intro-1");
  // Explicit identifiers keep their case, and "Hello-World" does not collide with the
  // "hello-world" already in the register.
  EXPECT_EQ(heading_id(used, std::string("Hello-World"), "x"), "Hello-World");
}

TEST(TextMarkdownCitations, GroupsKeysAndLocators) {
  // A group runs from its '[' to the first ']', and one that is never closed gives nothing. Parts
  // are split at ';' and give at most one key each: in "b(@c" the key is b and the rest its
  // locator. An '@' after a letter or an inner '[' starts no key, while one after '(' or '-' does.
  // Punctuation inside a key stays, but at its end it goes to the locator: "a:b/c-d." gives the
  // key "a:b/c-d" and the locator ".". Commas and spaces around a locator are trimmed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[see @doe99, pp. 33-35; @smith04]", "doe99=pp. 33-35;smith04;"},
      {"[@doe99 chap. 2]", "doe99=chap. 2;"},
      {"[-@doe99]", "doe99;"},
      {"[@key.]", "key=.;"},
      {"[@a:b/c-d.]", "a:b/c-d=.;"},
      {"[mail me@example.org]", ""},
      {"@out of brackets", ""},
      {"[a [@key] b]", ""},
      {"[unclosed @x [@y]", "x=[@y;"},
      {"[@a] [open @b", "a;"},
      {"[@]", ""},
      {"[;@a;@b(@c]", "a;b=(@c;"},
      {"[x] [(@p)] [@q,, loc ]", "p=);q=loc;"},
  };
  for (const auto& [text, expected] : cases) {
    std::string got;
    // The '=' is written just when a locator is present, so an absent locator and an empty one
    // would look different.
    for (const Citation& c : scan_citations(text)) got += c.key + (c.locator ? "=" + *c.locator : "") + ";";
    EXPECT_EQ(got, expected) << text;
  }
}

TEST(TextMarkdownModel, SectionsItemsAndNotes) {
  // Takes the path through `read` to the composed model. The heading's number is not part of its
  // identifier, and the second item has to carry its ordinal.
  const text::TextModel m = read("# 2. Results\n\nBody[^1]\n\n1. a\n2. b\n\n[^1]: The note.\n[^2]: Unused.\n");
  const std::string tree = text::test::dump(m);
  EXPECT_NE(tree.find("section \""), std::string::npos) << tree;
  EXPECT_NE(tree.find("onym=results"), std::string::npos) << tree;
  EXPECT_NE(tree.find("ordered-item \"b\" ord=2"), std::string::npos) << tree;
  EXPECT_NE(tree.find("footnote \"The note.\""), std::string::npos) << tree;
}

// Nesting far beyond what a document would hold must neither crash nor lose the text inside. The
// list indents item i by 2*i spaces, so each item opens a list within the one before; the
// indentation alone makes this text about 25 MB.
TEST(TextMarkdownWalk, DeepQuotesAndListsLoad) {
  const std::string quotes(100000, '>');
  EXPECT_NE(text::test::dump(read(quotes + " deep\n")).find("deep"), std::string::npos);
  std::string list;
  for (int i = 0; i < 5000; ++i) list += std::string(static_cast<std::size_t>(i) * 2, ' ') + "- x\n";
  EXPECT_FALSE(read(list).blocks.empty());
}

// A long text is read in pieces; whatever it holds, the blocks are those of
// one walk over the whole text's tree. Each unit opens a construct, repeats
// lines that would start a heading outside it, then closes it, again and
// again over eight pieces: seven cuts, each at another place in the units.
TEST(TextMarkdownModel, LongTextsReadAsOneTree) {
  struct Unit {
    const char* open;
    // Repeated 50 times between `open` and `close`, so that a unit is long enough for cuts to fall
    // inside the construct.
    const char* inner;
    const char* close;
    const char* end = "";  // once, after the last unit
  };
  // Most units turn on a rule that decides whether a '#' line is a heading. A "~~~" does not close
  // a "~~~~" fence, a blank line does not end <pre>, and an unindented line ends a list item
  // together with the fence in it. The "# Open" unit has no closing line, so the next unit's "```"
  // closes its fence, and its headings are code in one unit and real in the next. Among the lists,
  // another marker or a thematic break starts a new list; a delimiter row with too few cells makes
  // no table.
  const std::vector<Unit> units = {
      {"# Part\n\nBody *text* and [a link](#part).\n\n- one\n- two\n\n> quoted\n", "\n# Next\n\ntext\n", "\n"},
      {"# Code\n\n```\ncode\n", "\n# not a heading\n", "```\n\nafter\n"},
      {"# Tilde\n\n~~~~ sh\n~~~\n", "\n# still code\n", "~~~~\n"},
      {"# Open\n\n```\n", "\n# in a fence never closed\n", "\n"},
      {"# Item\n\n- a\n\n  ```\n", "\n# after the item\n", "\n  ```\n\n"},
      {"# Raw\n\n<pre>\n", "\n# inside raw HTML\n", "</pre>\n\n"},
      {"# Defs\n\nSee [x][r].\n", "\n# Next\n", "\n", "\n[r]: http://x.org\n"},
      {"# Crlf\r\n\r\ntext\r\n```\r\n", "\r\n# code\r\n", "```\r\n\r\n"},
      {"# Cr\r\rtext\r```\r", "\r# code\r", "```\r\r"},
      {"# Hashes\n", "\n####### seven\n\n#x\n\n#\n\n## Two\n", "\n"},
      {"# Table\n\n| a | b |\n|---|---|\n| 1 | 2 |\n", "\n# Next\n", "\n"},
      // Cuts at blocks without headings, and inside lists and tables that
      // go on across them.
      {"Para *one*.\n\n", "Para two\nand its line.\n\n", "> quoted\n> > deeper\n\n"},
      {"- a\n\n", "- b\n  - c\n\n", "- d\n"},
      {"- a\n- b\n\n", "* c\n\n", "+ d\n\n"},
      // A footnote definition between two lists of one marker ends the first.
      {"- a\n- b\n\n", "[^d]: a note of some words\n\n- c\n- e\n\n", "\n"},
      {"1. a\n\n", "2. b\n\n", "3) c\n\n"},
      {"- a\n\n", "- - -\n\n- b\n\n", "text\n\n"},
      {"1. tight\n2. list\n\n", "10. x\n    more\n\n", "after\n\n"},
      {"| a | b |\n|---|---|\n", "| 1 | 2 |\n| x \\| y | `z` |\n", "\n"},
      {"| a | b |\n|---|---|\n", "| 1 | 2 |\n", "|\n| 3 | 4 |\n\n"},
      {"| a | b |\n|---|---|\n", "| 1 | 2 | 3 |\n|  |\n", ""},
      {"| a | b |\n|---|\n", "| 1 | 2 |\n", "\n"},
      {"| a |\n|:-:|\n", "| 1 |\nbare row\n", "\n> | q |\n> |---|\n> | r |\n\n"},
  };
  for (const Unit& unit : units) {
    std::string text;
    // Eight times 16384 is 131072 bytes. Units are added whole, so the text ends somewhat past
    // that.
    while (text.size() < 8 * kPieceBytes) {
      text += unit.open;
      for (int i = 0; i < 50; ++i) text += unit.inner;
      text += unit.close;
    }
    text += unit.end;
    const std::string whole = text::test::dump(text::assemble_blocks(parse(text)));
    // Compared with == inside EXPECT_TRUE so that a failure prints the unit's opening and not two
    // very long dumps.
    EXPECT_TRUE(text::test::dump(read(text)) == whole) << unit.open;
  }
}

// Footnote and link reference definitions serve every piece of a long text,
// wherever they stand: the blocks are those of the whole text's tree, the
// footnote bodies last in the order their labels were first written.
TEST(TextMarkdownModel, DefinitionsServeEveryPiece) {
  // Each part `i` gets its number (labels unique to it, or shared by all).
  struct Shape {
    const char* name;
    // A plain function pointer, so the lambdas below can capture nothing and a part depends on its
    // number alone.
    std::string (*part)(int i);
    const char* end = "";
    // Must occur in the reference dump. Without this check a shape would still pass if both routes
    // left its definitions unresolved in the same way. The default has no closing quote because
    // the note's text goes on after the number.
    const char* resolved = "footnote \"Note 900";  // in the whole text's model
  };
  const std::vector<Shape> shapes = {
      {"calls before their notes, notes after each part",
       [](int i) {
         // Labels match without regard to case, so [R900][] finds "[r900]:". Of the two
         // definitions of r900 the first counts, giving /u/900.
         const std::string n = std::to_string(i);
         return "Words[^n" + n + "] and a [link][r" + n + "] and [R" + n + "][].\n\n[^n" + n + "]: Note " + n +
                "\n  with a lazy line\n\n[r" + n + "]: /u/" + n + "\n[r" + n + "]: /second/" + n + "\n\n";
       }},
      {"notes and links defined once at the end, named in any case",
       [](int i) {
         // "late" names both a note and a link; the '^' keeps the two apart. The link target is
         // written in angle brackets with an escaped '>', and comes out as "a b>c".
         return "Para " + std::to_string(i) + " calls[^Late] and [^early], links [late] and [LATE][] and [x](/x).\n\n";
       },
       "[^late]: The late note, [linked][late], calling[^early].\n\n    Its second paragraph.\n\n"
       "    - a list\n    - in it\n\n[late]: <a b\\>c> 'the title'\n[^early]: Early.\n",
       "ref \"LATE\" target=a b>c"},
      {"a label once in code, defined late, duplicates and unused notes",
       [](int i) {
         // Seven labels are shared by all parts, so part 8 defines d1 again after part 1 did. The
         // lines inside the fence look like definitions but are code, and the calls must wait for
         // the ones at the very end, where the entity and the backslash in the target are decoded.
         const std::string n = std::to_string(i % 7);
         return "```\n[^code]: not a note\n[c]: /not\n```\n\nCalls[^code] [c] and[^d" + n + "].\n\n[^d" + n +
                "]: dup " + std::to_string(i) + "\n\n[^unused" + std::to_string(i) + "]: never called\n\n";
       },
       "[^code]: now a note\n\n[c]: /c?a=1&amp;b=\\*2\n", "target=/c?a=1&b=*2"},
      {"definitions in quotes, lists and tables around them",
       [](int i) {
         // A link defined inside a quote also serves the list and the table outside it, while the
         // note's own body holds a heading and a table.
         const std::string n = std::to_string(i);
         return "> [q" + n + "]: /q/" + n + "\n> quoted [q" + n + "]\n\n- item[^i" + n + "] [q" + n +
                "]\n- two\n\n| a | b |\n|---|---|\n| [q" + n + "] | x[^i" + n + "] |\n\n[^i" + n + "]: # Heading " +
                n + "\n\n    | t | u |\n    |---|---|\n    | 1 | 2 |\n\n";
       },
       "", "ref \"q900\" target=/q/900"},
      {"a key defined twice in other cases than its call's, the first as written",
       [](int i) {
         // Call and definitions differ in case on purpose: the call nOTE900 finds Note900, the
         // first of two definitions, and the note is named as that definition spells it.
         const std::string n = std::to_string(i);
         return "Call[^nOTE" + n + "] twice[^note" + n + "].\n\n[^Note" + n + "]: first " + n + "\n\n[^NOTE" + n +
                "]: second " + n + "\n\n";
       },
       "", "footnote \"first 900\" onym=Note900"},
      {"a note inside a quote: the whole text's tree",
       [](int i) { return "Call[^z" + std::to_string(i) + "].\n\n> [^z" + std::to_string(i) + "]: quoted note\n\n"; },
       "", "footnote \"quoted note\" onym=z900"},
      {"labels across lines and in other scripts",
       [](int i) {
         // Matching uses Unicode case folding, under which "ß" equals "ss", so [Straße900] finds
         // [STRASSE900]. A line break inside a label counts as one space.
         const std::string n = std::to_string(i);
         return "See [multi\nline " + n + "] and [Ǆ" + n + "] and [ǆ" + n + "] and [Straße" + n + "].\n\n[multi line " +
                n + "]: /m/" + n + "\n[ǆ" + n + "]: /džü/" + n + "\n[STRASSE" + n + "]: /ss/" + n + "\n\n";
       },
       "", "target=/ss/900"},
      {"one block of definitions whose labels span lines, used after it",
       [](int i) {
         // No blank line stands between the definitions, so they form a single block of some
         // 300000 bytes, with its uses after it.
         const std::string n = std::to_string(i);
         return "[span\nd" + n + "]: /s/" + n + "\n[d" + n + "]: /d/" + n + "\n";
       },
       "\nUses [span d900], [d901] and [span\nd7].\n", "ref \"d901\" target=/d/901"},
  };
  for (const Shape& shape : shapes) {
    std::string text;
    // About 18 times the piece size, written as a fixed number: it has to stay well above
    // `kPieceBytes` for the text to be cut at all. It also has to give more than 901 parts, since
    // the `resolved` strings name parts 900 and 901.
    for (int i = 0; text.size() < 300000; ++i) text += shape.part(i);
    text += shape.end;
    const std::string whole = text::test::dump(text::assemble_blocks(parse(text)));
    EXPECT_TRUE(text::test::dump(read(text)) == whole) << shape.name;
    // Notes and links that resolved, across pieces.
    EXPECT_NE(whole.find(shape.resolved), std::string::npos) << shape.name;
  }
}

// A text handed over is let go before the model is composed: the model is
// that of the same text read in place, in pieces, whole (notes) or empty.
TEST(TextMarkdownModel, HandedOverTextReadsAsTheTextInPlace) {
  // Holds no definitions, so the same long text can be tried both without a note and, with one
  // added at its end, with notes.
  std::string pieces;
  while (pieces.size() < 300000) pieces += "# Part\n\nBody *text* and [a link](#part).\n\n- one\n- two\n\n";
  const std::vector<std::string> texts = {
      "", "# 2. Results\n\nBody[^1]\n\n1. a\n2. b\n\n[^1]: The note.\n[^2]: Unused.\n", pieces,
      pieces + "A call[^n].\n\n[^n]: " + std::string(400, 'x') + "\n"};
  for (const std::string& text : texts) {
    // `read_owned` takes its text by value and gets a copy here, so `text` is still whole for
    // `read` and for the message.
    EXPECT_TRUE(text::test::dump(read_owned(text)) == text::test::dump(read(text))) << text.substr(0, 40);
  }
}

}  // namespace
}  // namespace vesko::text_markdown
