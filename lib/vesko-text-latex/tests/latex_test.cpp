/*
 * Pins the LaTeX reader's output by turning its events into short text lines and comparing them
 * with literal strings. Three tests are tables of named cases, each a source and its expected
 * lines, run through one helper that parses and compares. The two hostile tests check properties
 * instead of exact output: random mixes of commands must end in valid UTF-8, and very deep nesting
 * must still give its text. They build their input in loops, the random one from a fixed seed, so
 * every run sees the same sources.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoding/utf8.hpp"
#include "vesko-text-latex/src/text_latex.hpp"
#include "vesko-text/tests/event_dump.hpp"

namespace vesko::text_latex {
namespace {

// One line per event, in the order the reader gives them. Kinds whose fields matter here are
// spelled out; the rest go to the shared `describe`, so a change of its format changes expected
// strings below.
std::string shape(std::string_view source) {
  std::string out;
  for (const text::BlockEvent& e : parse(source)) {
    if (const auto* i = std::get_if<text::ev::IndexMark>(&e)) {
      out += "Index '" + i->term + "'\n";
    } else if (const auto* n = std::get_if<text::ev::NoteCall>(&e)) {
      // Kind, then margin, then label: `\footnote` gives Call0/0, `\endnote` Call1/0, `\sidenote`
      // Call0/1 and `\marginpar` Call2/0.
      out += "Call" + std::to_string(n->kind) + "/" + std::to_string(n->margin) + " '" + n->label + "'\n";
    } else if (const auto* o = std::get_if<text::ev::Open>(&e); o && std::holds_alternative<text::ev::Note>(o->container)) {
      // The condition has already checked the alternative, so this `get` cannot throw. Only the
      // opening is written here; the body and its Close follow as events of their own.
      const auto& note = std::get<text::ev::Note>(o->container);
      out += "Note" + std::to_string(note.kind) + "/" + std::to_string(note.margin) + " '" + note.label + "'\n";
    } else if (const auto* b = std::get_if<text::ev::Bib>(&e)) {
      out += "Bib '" + b->key + "' '" + b->text + "'\n";
    } else if (const auto* v = std::get_if<text::ev::Verse>(&e)) {
      out += "Verse";
      for (const auto& stanza : v->strophes) {
        out += " [";
        // A bar ends each line rather than parting two, so an empty line would still show: [a|b|]
        // is a strophe of two lines.
        for (const auto& line : stanza) out += line + "|";
        out += "]";
      }
      out += "\n";
    } else {
      out += text::test::describe({e});
    }
  }
  return out;
}

struct Case {
  std::string what, source, expected;
};

void run_cases(const std::vector<Case>& cases) {
  // EXPECT, not ASSERT, so one failing case does not hide those after it. A failure is reported at
  // this line for every table, which leaves `what` to tell the cases apart.
  for (const Case& c : cases) EXPECT_EQ(shape(c.source), c.expected) << c.what;
}

TEST(LatexScan, TextCommentsMathAndBreaks) {
  // In these literals `\\\\` is TeX's `\\`. A hex escape takes in every hex digit after it, so a
  // letter a to f right behind one needs the literal split in two.
  run_cases({
      {"empty", "", ""},
      {"blank line", "one\ntwo\n\nthree", "P 'one two'\nP 'three'\n"},
      {"blank line with spaces", "a\n  \t\nb", "P 'a'\nP 'b'\n"},
      {"CR LF line ends", "one\r\ntwo\r\n\r\nthree\r\n", "P 'one two'\nP 'three'\n"},
      {"a comment joins lines", "ab% c\ncd", "P 'abcd'\n"},
      {"text before a comment keeps its space", "ab % c\ncd", "P 'ab cd'\n"},
      {"inline math", "a $x^2 \\alpha$ b", "P 'a x^2 \\alpha b'\n"},
      {"display math", "a $$y$$ b", "P 'a y b'\n"},
      {"escaped dollar in math", "$a\\$b$ c", "P 'a\\$b c'\n"},
      {"unclosed math", "a $b c\n\nd", "P 'a b c d'\n"},
      {"braces vanish", "a{b}c", "P 'abc'\n"},
      {"tilde", "a~b", "P 'a b'\n"},
      {"quotes and dashes as TeX sets them", "``q'' `s' don't -- ---",
       "P '\xE2\x80\x9Cq\xE2\x80\x9D \xE2\x80\x98s\xE2\x80\x99 don\xE2\x80\x99t \xE2\x80\x93 \xE2\x80\x94'\n"},
      {"escapes", "\\% \\& \\$ \\# \\_ \\{ \\} a\\\\b \\,x", "P '% & $ # _ { } a b ,x'\n"},
      {"accent", "\\'e", "P ''e'\n"},
      {"non-ASCII after a backslash", "\\\xC3\xA9t\xC3\xA9", "P '\xC3\xA9t\xC3\xA9'\n"},
      {"a truncated character after a backslash", "a\\\xC3", "P 'a\xC3'\n"},
      {"final backslash", "a\\", "P 'a'\n"},
      {"dots", "a\\dots b\\ldots", "P 'a... b...'\n"},
      {"par", "a\\par b", "P 'a'\nP 'b'\n"},
  });
}

// Text directly in a list item or quote comes out loose (T), text under the root as a paragraph
// (P). Containers still open at the end of the source get their Close there, as the mismatched end
// shows.
TEST(LatexScan, Environments) {
  // A skipped figure ends at the first `\end{figure}`, with no count of nesting: of the nested
  // pair only y is dropped, and z is text again.
  run_cases({
      {"itemize", "\\begin{itemize}\\item one\n\\item two\\end{itemize}after",
       "Open ul\nOpen li\nT 'one'\nClose\nOpen li\nT 'two'\nClose\nClose\nP 'after'\n"},
      {"enumerate", "\\begin{enumerate}\\item[a] x\\end{enumerate}", "Open ol1\nOpen li\nT 'x'\nClose\nClose\n"},
      {"quote", "\\begin{quote}q\\end{quotation}", "Open quote\nT 'q'\nClose\n"},
      {"a mismatched end only flushes", "\\begin{quote}a\\end{itemize}b", "Open quote\nT 'a'\nT 'b'\nClose\n"},
      {"item outside lists", "a\\item b", "P 'a'\nP 'b'\n"},
      {"a section closes the lists", "\\begin{itemize}\\item x\\section{S}y",
       "Open ul\nOpen li\nT 'x'\nClose\nClose\nH3 'S'\nP 'y'\n"},
      {"skipped environments", "a\\begin{figure}x\\end{figure}b\\begin{figure}\\begin{figure}y\\end{figure}z\\end{figure}",
       "P 'abz'\n"},
      // A table float is read: its tables are tables, its other text paragraphs.
      {"a table float", "a\\begin{table}y\\end{table}z", "P 'a'\nP 'y'\nP 'z'\n"},
      {"a figure without its end", "a\\begin{figure} rest\n\nmore", "P 'a'\n"},
      {"unknown environment is text", "\\begin{center}c\\end{center}", "P 'c'\n"},
      {"verbatim", "\\begin{verbatim}\n  x \\y\n\nz\n\\end{verbatim}", "V - '  x \\y\n\nz'\n"},
      {"empty verbatim", "\\begin{verbatim}\\end{verbatim}", "V - ''\n"},
      {"unclosed verbatim", "\\begin{verbatim}abc", "V - 'abc'\n"},
      {"verse", "\\begin{verse}a\\\\ b\n\nc\n\n\\\\ \\\\\n\\end{verse}", "Verse [a|b|] [c|]\n"},
      {"verse with CR LF", "\\begin{verse}a\r\n\r\nb\\end{verse}", "Verse [a|] [b|]\n"},
      {"verse notes count per line", "\\begin{verse}a\\footnote{x}\\\\ b\\footnote{y}\\end{verse}",
       "Verse [a|b|]\nCall0/0 '1'\nCall0/0 '1'\nNote0/0 '1'\nP 'x'\nClose\nNote0/0 '1'\nP 'y'\nClose\n"},
      {"bibliography", "\\begin{thebibliography}{9}\\bibitem{k1} Some book.\n\\bibitem{k2}\n\\bibitem[L]{k3} x"
                       "\\end{thebibliography}",
       "Bib 'k1' 'Some book.'\nT '[L]k3 x'\n"},
  });
}

// Labels, references, citations and note calls follow the block they stand in, and note bodies
// come after the calls. A label right after a heading becomes the heading's Id; elsewhere it is an
// anchor (A).
TEST(LatexCommands, Table) {
  // Footnotes and sidenotes share one count, endnotes have their own: `\footnote[9]`, `\endnote`,
  // `\sidenote` are numbered 1, 1, 2, the 9 being ignored. `\footnotemark[7]` does keep its
  // number, and `\footnotetext` counts apart from the marks.
  run_cases({
      {"sections", "\\part{P}\\chapter{C}\\section*[short]{S}\\subsection{s}\\subsubsection{ss}\\paragraph{x}",
       "H1 'P'\nH2 'C'\nH3 'S'\nH4 's'\nH5 'ss'\nP 'x'\n"},
      {"title", "\\title{The \\emph{Title}}\\author{A}\\date{D}\\maketitle", "P 'The Title'\n"},
      {"labels after a heading", "\\section{S}\\label{a}\\label{b}text\\label{c}",
       "H3 'S'\nId 'a'\nId 'b'\nP 'text'\nA 'c'\n"},
      {"a label before any item", "\\label{x}text", "P 'text'\nA 'x'\n"},
      {"refs", "see \\ref{sec} and \\pageref{p}", "P 'see sec and p'\nRef# - 'sec'\nRef# - 'p'\n"},
      {"url and href", "\\url{http://a.org} \\href{http://b.org}{B}", "P 'http://a.org B'\nRef 'http://a.org' 'http://a.org'\nRef 'B' 'http://b.org'\n"},
      {"href without text", "\\href{http://b.org} x", "P 'x'\n"},
      {"index", "word\\index{term|see}", "P 'word'\nIndex 'term|see'\n"},
      {"two keys", "\\cite{a, b}", "P 'a, b'\nCit 'a' -\nCit 'b' -\n"},
      {"pre and post notes", "\\citep[see][p.~4]{k}", "P 'k'\nCit 'k' 'p. 4'\n"},
      {"a tilde locator is none", "\\cite[~]{k}", "P 'k'\nCit 'k' -\n"},
      {"cite without keys", "\\cite[p]x", "P 'x'\n"},
      {"footnotes", "a\\footnote[9]{one}b\\endnote{e}\\sidenote{s}",
       "P 'ab'\nCall0/0 '1'\nCall1/0 '1'\nCall0/1 '2'\nNote0/0 '1'\nP 'one'\nClose\nNote1/0 '1'\nP 'e'\nClose\n"
       "Note0/1 '2'\nP 's'\nClose\n"},
      {"marks and texts count apart", "a\\footnote{f}\\footnotemark\\footnotemark[7]\\footnotetext{t}",
       "P 'a'\nCall0/0 '1'\nCall0/0 '2'\nCall0/0 '7'\nNote0/0 '1'\nP 'f'\nClose\nNote0/0 '1'\nP 't'\nClose\n"},
      {"margin notes", "a\\marginpar{m}\\marginnote{n}[x]", "P 'a'\nCall2/0 '1'\nCall2/0 '2'\nNote2/0 '1'\nP 'm'\nClose\n"
                                                              "Note2/0 '2'\nP 'n'\nClose\n"},
      {"a note body is plain text", "a\\footnote{see \\cite{k}\\footnote{inner}}",
       "P 'a'\nCall0/0 '1'\nNote0/0 '1'\nP 'see k'\nClose\n"},
      {"verb", "\\verb+a\\b{+ x \\verb*|y|", "P 'a\\b{ x y'\n"},
      {"verb at the end", "a\\verb", "P 'a'\n"},
      {"unclosed verb", "\\verb|abc", "P 'abc'\n"},
      {"verb with a truncated delimiter", "\\verb\xC3", ""},
      {"unknown command keeps its first group", "\\emph{one} \\foo[o]{a}{b} \\bar  x", "P 'one ab x'\n"},
      {"no-op commands", "\\noindent a\\centering", "P 'a'\n"},
      {"skipped commands", "\\documentclass[a4]{article}\\usepackage{x}\\newcommand{\\x}[1]{y}"
                           "\\newenvironment{e}{b}{e}\\definecolor{c}{rgb}{1}z\\newtheorem{t}{T}[s]",
       "P 'rgb1z'\n"},
      {"unclosed group", "\\emph{abc\n\ndef", "P 'abc def'\n"},
  });
}

// Soup of the pieces that steer the scan: whatever the mix of valid UTF-8
// source, the reader ends and every text it gives is valid UTF-8.
TEST(LatexHostile, CommandSoupGivesValidText) {
  // Each piece must be valid UTF-8 by itself, since the test rests on the joined input being
  // valid; a cut character belongs in the case tables above.
  static const char* kPieces[] = {"{", "}", "\\", "\\\xC3\xA9", "$", "$$", "%", "\n", "\n\n", "\r\n", "~", "[", "]",
                                  "\\section", "\\footnote", "\\verb", "\\verb\xE2\x82\xAC", "\xE2\x82\xAC", "\\cite",
                                  "\\label", "\\begin{itemize}", "\\end{itemize}", "\\item", "\\begin{verse}",
                                  "\\end{verse}", "\\begin{verbatim}", "\\begin{thebibliography}", "\\bibitem",
                                  "\\marginpar", "\\foo", "\\href", "word ", "caf\xC3\xA9 ",
                                  // Definitions that name themselves, tables cut anywhere, TeX's ligatures (the
                                  // bound on definitions that double is held by the Python tests).
                                  "\\newcommand{\\foo}{a\\foo}", "\\def\\x#1{#1\\x}", "\\x", "#",
                                  "\\renewcommand\\foo[2][d]{#2#1}", "\\begin{tabular}{ll}", "\\end{tabular}",
                                  "\\begin{longtable}{l}", "\\end{longtable}", "&", "\\\\", "\\hline", "\\cline{1-2}",
                                  "\\multicolumn{2}{c}", "``", "''", "--", "---", "`", "'"};
  // The state must not start at zero, which the shifts below would keep at zero. It is declared
  // outside the rounds so that each one goes on with the sequence and gets a different input.
  std::uint64_t x = 88172645463325252ull;
  std::size_t checked = 0;
  for (int round = 0; round < 300; ++round) {
    std::string input;
    for (int i = 0; i < 200; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      // The divisor follows the array's length, so a new piece needs no other change, though it
      // does alter every input.
      input += kPieces[x % (sizeof kPieces / sizeof kPieces[0])];
    }
    for (const text::BlockEvent& e : parse(input)) {
      std::visit(
          [&](const auto& item) {
            // `item` is of a dependent type, so an event without a `text` member makes this false
            // instead of failing to compile.
            if constexpr (requires { item.text; }) {
              // Nested, not joined by `&&`: the type of `item.text` may be named only where the
              // member is known to exist.
              if constexpr (std::is_same_v<std::decay_t<decltype(item.text)>, std::string>) {
                // The valid prefix must be the whole text. The round printed on failure is enough
                // to rebuild the input.
                EXPECT_EQ(utf8::valid_up_to(item.text), item.text.size()) << round;
                ++checked;
              }
            }
          },
          e);
    }
  }
  // Keeps the test from passing on nothing: a reader that gave no texts would meet no expectation
  // above. It asks for little more than three texts a round.
  EXPECT_GT(checked, 1000u);
}

// 100000 levels lie far beyond `kMaxFragmentDepth` (64), so a reader that recursed once per level
// could exhaust the stack here.
TEST(LatexHostile, DeepNestingLoads) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "\\x{";
  deep += "core";
  deep += std::string(100000, '}');
  auto items = parse(deep);
  // Stops the test before `items[0]` is read from an empty list.
  ASSERT_EQ(items.size(), 1u);
  const auto* p = std::get_if<text::ev::Paragraph>(&items[0]);
  ASSERT_TRUE(p);
  // Searched for, not compared whole: groups past the depth bound keep their raw text, so commands
  // and braces may surround the word.
  EXPECT_NE(p->text.find("core"), std::string::npos);
  // Bare braces that never close: they vanish in the scan, and the text after them still arrives.
  EXPECT_EQ(shape(std::string(1000000, '{') + "x"), "P 'x'\n");
  EXPECT_EQ(fragment_text("a \\emph{b} c"), "a b c");
}

}  // namespace
}  // namespace vesko::text_latex
