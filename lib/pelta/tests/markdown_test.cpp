/*
 * Checks the Markdown import by rendering the resulting blocks as compact text with show and
 * comparing that with an expected string. Tables of short inputs run through run_markdown and md,
 * which also checks that the shared nesting counter is back at zero after the import. Further
 * tests cover the depth limit, long runs of openers, and reading in pieces, where the import of a
 * whole text, the import into a sink and a direct parse of all lines must agree. The last test
 * covers two helpers, ordered_marker and clip_quoted.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelta/src/endo/lightweight.hpp"
#include "pelta/src/parser/parser.hpp"
#include "pelta/tests/show.hpp"

namespace vesko::pelta::endo {
namespace {

using testing::show;

// The counter is read before the error branch, so an import that fails has to restore it as well.
// A level left behind would make later imports hit the depth limit too early.
std::string md(std::string_view text) {
  auto r = import_markdown(text);
  EXPECT_EQ(Nesting::depth(), 0u);
  if (!r) return "error: " + r.error().display();
  EXPECT_EQ(r->dialektos, "pe-markdown");
  EXPECT_FALSE(r->version);
  return show(r->blocks);
}

struct MarkdownCase {
  std::string text;
  std::string want;
};

void run_markdown(const std::vector<MarkdownCase>& cases) {
  for (const MarkdownCase& c : cases) EXPECT_EQ(md(c.text), c.want) << "input: " << c.text;
}

// In the expected strings P{} is a paragraph, E with a symbol is an inline with its content, S
// with a symbol is a block with its body, V is verbatim text with its language after the dot, and
// X is a reference. Round brackets hold an item number or a note name.
TEST(PeltaMarkdownImport, Blocks) {
  // Lines join an item only when indented to its content: two columns after `- `, three after `1.
  // `. A fence closes at the start of a line with at least as many backticks as opened it;
  // otherwise the code runs to the end. Any other block in between ends a numbered run, so `7. 8.
  // - 2.` gives 1, 2, a bullet and 1 again, while blank lines do not. The largest number read is
  // 2^64 - 1; one more and the line stays text. Unsupported markup such as `* a` or `1) x` also
  // stays text.
  run_markdown({
      {"", ""},
      {"\n  \n\t\n", ""},
      {"a\nb", "P{\"a b\"}"},
      {"a\n\nb", "P{\"a\"} P{\"b\"}"},
      {"# Title #", "P{E#{\"Title #\"}}"},
      {"###### six", "P{E######{\"six\"}}"},
      {"#Title", "P{\"#Title\"}"},
      {"####### x", "P{\"####### x\"}"},
      {"#", "P{\"#\"}"},
      {"para\n# head", "P{\"para\"} P{E#{\"head\"}}"},
      {"  - item", "P{\"  - item\"}"},
      {"- a\n  b", "S-[P{\"a b\"}]"},
      {"- a\nb", "S-[P{\"a\"}] P{\"b\"}"},
      {"- a\n\n  b", "S-[P{\"a\"} P{\"b\"}]"},
      {"- a\n\nb", "S-[P{\"a\"}] P{\"b\"}"},
      {"- a\n- b", "S-[P{\"a\"}] S-[P{\"b\"}]"},
      {"- a\n  - b", "S-[P{\"a\"} S-[P{\"b\"}]]"},
      {"* a", "P{\"* a\"}"},
      {"+ a", "P{\"+ a\"}"},
      {"1. x\n   y", "S.(1)[P{\"x y\"}]"},
      {"1. x\n  y", "S.(1)[P{\"x\"}] P{\"  y\"}"},
      // Items are numbered by their place in the run, whatever they are written.
      {"7. x", "S.(1)[P{\"x\"}]"},
      {"7. x\n8. y\n- z\n2. w", "S.(1)[P{\"x\"}] S.(2)[P{\"y\"}] S-[P{\"z\"}] S.(1)[P{\"w\"}]"},
      {"1. a\n1. b", "S.(1)[P{\"a\"}] S.(2)[P{\"b\"}]"},
      {"3. a\n\n3. b\n9. c", "S.(1)[P{\"a\"}] S.(2)[P{\"b\"}] S.(3)[P{\"c\"}]"},
      {"1. a\n\nx\n\n1. b", "S.(1)[P{\"a\"}] P{\"x\"} S.(1)[P{\"b\"}]"},
      {"18446744073709551615. a\n1. b", "S.(1)[P{\"a\"}] S.(2)[P{\"b\"}]"},
      {"18446744073709551615. x", "S.(1)[P{\"x\"}]"},
      {"18446744073709551616. x", "P{\"18446744073709551616. x\"}"},
      {"1) x", "P{\"1) x\"}"},
      {"[^n]: text\n    more", "S^[P{\"text more\"}](n)"},
      {"[^]: x", "P{X^[] \": x\"}"},
      {"para\n[^n]: x", "P{\"para \" X^[n] \": x\"}"},
      {"> a\n> b", "S>~[P{\"a b\"}]"},
      {"> a\n>\n> b", "S>~[P{\"a\"} P{\"b\"}]"},
      {"> a\nb", "S>~[P{\"a\"}] P{\"b\"}"},
      {"> > a", "S>~[S>~[P{\"a\"}]]"},
      {"```sh\necho\n", "V\"echo\\n\".sh"},
      {"``` c++ \na\nb\n```\nafter", "V\"a\\nb\\n\".c++ P{\"after\"}"},
      {"```\n```", "V\"\\n\""},
      {"```\na\n````\nb", "V\"a\\n\" P{\"b\"}"},
      {"````\na\n```\n", "V\"a\\n```\\n\""},
      {"```\na\n  ```\nb", "V\"a\\n  ```\\nb\\n\""},
      {"para\n```\ncode\n```", "P{\"para\"} V\"code\\n\""},
      {"![](pic.png)", "MEDIA[pic.png]"},
      {"![](../../x)  ", "MEDIA[../../x]"},
      {"![]()", "MEDIA[]"},
      {"![](pic.png) after", "P{\"![](pic.png) after\"}"},
      {"![alt](pic.png)", "P{\"![alt](pic.png)\"}"},
      {"---\n***\nsetext\n===\n| a | b |\n<div>x</div>\n    code",
       "P{\"--- *** setext === | a | b | <div>x</div>     code\"}"},
      {"# a\r\n- b\r\n  c\r\n", "P{E#{\"a\"}} S-[P{\"b c\"}]"},
      {"\xEF\xBB\xBF# a", "P{\"\xEF\xBB\xBF# a\"}"},
      {"a\rb", "P{\"a\rb\"}"},
  });
}

TEST(PeltaMarkdownImport, Inlines) {
  // A link becomes its text followed by the target in brackets, but just the target when the text
  // is blank or equal to it, and just the text when the target is empty. An autolink needs a
  // scheme that starts with a letter, something after the colon and no spaces. The row with
  // accented letters puts two-byte characters next to escapes, where mixing byte and character
  // offsets would cut or shift them. Extra stars stay text, so `**a*` keeps one star before the
  // emphasis.
  run_markdown({
      {"a *b* c", "P{\"a \" E*{\"b\"} \" c\"}"},
      {"a*b*c", "P{\"a\" E*{\"b\"} \"c\"}"},
      {"**b**", "P{E**{\"b\"}}"},
      {"***b***", "P{E*{E**{\"b\"}}}"},
      {"* a*", "P{\"* a*\"}"},
      {"**a*", "P{\"*\" E*{\"a\"}}"},
      {"****", "P{E**{}}"},
      {"_a_", "P{\"_a_\"}"},
      {"`a*b`", "P{V\"a*b\"}"},
      {"a ` b", "P{\"a ` b\"}"},
      {"``", "P{V\"\"}"},
      {"\\*a\\*", "P{\"*a*\"}"},
      {"\\a", "P{\"\\a\"}"},
      {"\xC3\xA9\\*\xC3\xBC *\xC3\xB1* \\`\xC3\x9F", "P{\"\xC3\xA9*\xC3\xBC \" E*{\"\xC3\xB1\"} \" `\xC3\x9F\"}"},
      {"a\\\\b\\*", "P{\"a\\b*\"}"},
      {"\\[x](u)\\!", "P{\"[x](u)!\"}"},
      {"[x](u) y", "P{\"x\" \" (\" E><{\"u\"} \")\" \" y\"}"},
      {"[*x*]( u )", "P{E*{\"x\"} \" (\" E><{\"u\"} \")\"}"},
      {"[u](u)", "P{E><{\"u\"}}"},
      {"[ ](u)", "P{E><{\"u\"}}"},
      {"[x]()", "P{\"x\"}"},
      {"[x] (u)", "P{\"[x] (u)\"}"},
      {"![a](b)", "P{\"![a](b)\"}"},
      {"[^1]", "P{X^[1]}"},
      {"[^a b] tail", "P{X^[a b] \" tail\"}"},
      {"[^]", "P{X^[]}"},
      {"[^x", "P{\"[^x\"}"},
      {"<https://a.b/c>", "P{E><{\"https://a.b/c\"}}"},
      {"<javascript:x>", "P{E><{\"javascript:x\"}}"},
      {"<abc>", "P{\"<abc>\"}"},
      {"<a b:c>", "P{\"<a b:c>\"}"},
      {"<1a:b>", "P{\"<1a:b>\"}"},
      {"<a:>", "P{\"<a:>\"}"},
      {"# *T* [x](u)", "P{E#{E*{\"T\"} \" \" \"x\" \" (\" E><{\"u\"} \")\"}}"},
  });
}

// The marks stand together with one space after the last, so quotes(3) is `>>> a`, three
// quotations deep.
std::string quotes(std::size_t depth) { return std::string(depth, '>') + " a"; }

TEST(PeltaMarkdownImport, NestingBoundAndCounter) {
  // The top level is one level: 63 quotation marks make 64.
  std::string want = "P{\"a\"}";
  // Wraps from the inside out, one quotation per turn, giving 63 around the innermost paragraph.
  for (int k = 0; k < 63; ++k) want = "S>~[" + want + "]";
  EXPECT_EQ(md(quotes(63)), want);
  EXPECT_EQ(md(quotes(64)), "error: markdown import: nesting deeper than 64 levels");
  // Far beyond the bound, so many levels are open when the error arises, and all of them must be
  // released. The plain heading after it shows that the next import starts from zero.
  auto failed = import_markdown(quotes(200));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ErrorKind::Syntax);
  EXPECT_EQ(Nesting::depth(), 0u);
  EXPECT_EQ(md("# after"), "P{E#{\"after\"}}");
  // Item bodies nest through the same counter.
  std::string items;
  // Item k is indented by 2k spaces, the width of one `- ` per level, so each item lies inside the
  // one before. With the top level, 64 items ask for 65 levels and fail, while the 63 below just
  // fit.
  for (int k = 0; k < 64; ++k) items += std::string(2 * static_cast<std::size_t>(k), ' ') + "- x\n";
  EXPECT_EQ(md(items), "error: markdown import: nesting deeper than 64 levels");
  std::string ok;
  for (int k = 0; k < 63; ++k) ok += std::string(2 * static_cast<std::size_t>(k), ' ') + "- x\n";
  EXPECT_TRUE(import_markdown(ok));
}

TEST(PeltaMarkdownImport, UnmatchedOpenersStayText) {
  for (char c : std::string("*[`<")) {
    // Searching to the end again from each of 20,000 openers would take about 200 million steps,
    // so the openers have to share what earlier searches found. The leading `x ` keeps the run
    // from starting a block. Only the block count is compared, because neighbouring stars can pair
    // up, as `****` does in the table above.
    const std::string text(20000, c);
    auto r = import_markdown("x " + text);
    ASSERT_TRUE(r) << c;
    EXPECT_EQ(r->blocks.size(), 1u);
  }
  // No bracket ever closes, so the whole run must come back as one piece of text, with nothing
  // lost or split.
  auto r = import_markdown(std::string(20000, '['));
  ASSERT_TRUE(r);
  EXPECT_EQ(show(r->blocks), "P{\"" + std::string(20000, '[') + "\"}");
}

// Collects what the block-at-a-time import hands over.
struct Collect final : parser::BlockSink {
  std::string dialektos;
  Blocks blocks;
  void begin(std::string_view d, const std::optional<std::string>&) override { dialektos = d; }
  // Takes the block over by move and keeps the order of arrival, so the list can be compared with
  // a parse of the whole text.
  void block(Block&& b) override { blocks.push_back(std::move(b)); }
};

TEST(PeltaMarkdownImport, ReadInPiecesAsWhole) {
  // Each fragment follows a paragraph whose length moves the point where a
  // piece reaches its size across the fragment's lines, so the text is cut
  // wherever a cut may fall, and nowhere inside a block.
  const std::vector<std::string> fragments = {
      "```\nx\n\n\ny\n```\n\nafter\n",
      "````\n```\n\nz\n````\n\nafter\n",
      "```\n\n# not a heading\n",  // unclosed: the rest is code
      "- a\n- b\n\n  still b\n\nnext\n",
      "1. one\n\n2. two\n\n   more two\n\n3. three\n",
      "[^n]: note\n\n    more note\n\nafter\n",
      "> q\n>\n> r\n\ns\n",
      "crlf\r\nline\r\n\r\nnext\r\n\r\n  in\r\n",
      "   indented\n\n\tand tabbed\n\nx\n",
      "last line without a line feed",
  };
  // 65,536 bytes. The fragments are placed around this offset, so the test reaches the cuts only
  // while the importer makes its pieces about this large.
  constexpr std::size_t kPiece = std::size_t{1} << 16;
  for (const std::string& f : fragments) {
    // Nine bytes come before the filler and two after it, so the fragment starts at k + 11. The
    // smallest k puts its end 7 bytes past the piece size and the largest puts its start 13 bytes
    // past it. Moving one byte at a time, the boundary sweeps from near the end of the fragment
    // back into the filler.
    for (std::size_t k = kPiece - f.size() - 4; k <= kPiece + 2; ++k) {
      // The closing item tests that numbering carries over a cut: after the fragment with three
      // items it belongs to the same run and is the fourth, but after a paragraph it starts again
      // at 1.
      const std::string text = "1. item\n\n" + std::string(k, 'x') + "\n\n" + f + "\n\n2. after\n";
      // The lines are views that own no characters, so the text has to outlive the parse.
      const std::vector<std::string_view> lines = markup_lines(text);
      auto whole = parse_markdown_blocks(lines);
      ASSERT_TRUE(whole);
      auto pieced = import_markdown(text);
      ASSERT_TRUE(pieced);
      ASSERT_EQ(show(pieced->blocks), show(*whole)) << f << " after " << k;
      // Declared inside the loop, so blocks from an earlier length cannot mix with this
      // comparison.
      Collect sink;
      ASSERT_TRUE(import_markdown(text, sink));
      EXPECT_EQ(sink.dialektos, "pe-markdown");
      ASSERT_EQ(show(sink.blocks), show(*whole)) << f << " after " << k;
    }
  }
  // Grows to at least two pieces of closed paragraphs, so blocks have been handed over before the
  // faulty end is reached.
  std::string filler;
  while (filler.size() < 2 * kPiece) filler += "Filler *text* of a paragraph.\n\n";
  // An error in a later piece is the import's error, with the blocks
  // before it handed over.
  Collect sink;
  auto failed = import_markdown(filler + quotes(64), sink);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "markdown import: nesting deeper than 64 levels");
  // Delivered blocks are not taken back when the import fails, so a sink can hold the first part
  // of a document and must look at the returned result before using it.
  EXPECT_FALSE(sink.blocks.empty());
  EXPECT_EQ(Nesting::depth(), 0u);
}

TEST(PeltaMarkupKit, OrderedMarkerAndClipping) {
  struct M {
    std::string line;
    bool paren;
    std::optional<std::uint64_t> number;
    std::string rest;
  };
  // The flag decides whether `)` is accepted beside the dot. A marker needs digits first and a
  // space after the mark, though the rest may be empty, as in `12. `. The long run of nines
  // exceeds 2^64 - 1 and is refused, not wrapped to a smaller number.
  const std::vector<M> cases = {
      {"1. a", false, 1, "a"},  {"1) a", false, std::nullopt, ""}, {"1) a", true, 1, "a"},
      {"12. ", true, 12, ""},   {"1.a", true, std::nullopt, ""},    {"1.", false, std::nullopt, ""},
      {". a", true, std::nullopt, ""}, {"(1) a", true, std::nullopt, ""}, {"a. b", true, std::nullopt, ""},
      {"99999999999999999999. a", true, std::nullopt, ""},
  };
  for (const M& m : cases) {
    auto got = ordered_marker(m.line, m.paren);
    EXPECT_EQ(got.has_value(), m.number.has_value()) << m.line;
    // The values are compared only when both sides have one; in the refused rows the rest is a
    // filler that nothing reads.
    if (got && m.number) {
      EXPECT_EQ(got->first, *m.number) << m.line;
      EXPECT_EQ(got->second, m.rest) << m.line;
    }
  }
  EXPECT_EQ(clip_quoted("short"), "short");
  const std::string big(5000, 'x');
  // The limit is 4096 bytes of the input, and the three bytes of the ellipsis come on top, so the
  // result is 4099 bytes long.
  EXPECT_EQ(clip_quoted(big), std::string(4096, 'x') + "\xE2\x80\xA6");
  // A cut never splits a character.
  const std::string wide = std::string(4095, 'x') + "\xC3\xA9" + std::string(10, 'y');
  // The two-byte character sits at offsets 4095 and 4096, so a cut at 4096 would leave half of it.
  // It is dropped whole, and 4095 bytes remain before the ellipsis.
  EXPECT_EQ(clip_quoted(wide), std::string(4095, 'x') + "\xE2\x80\xA6");
}

}  // namespace
}  // namespace vesko::pelta::endo
