/*
 * Compares the ANSI highlighter's output byte for byte with hand-built expectations, then checks
 * the spans from scan_highlight_spans directly. The one-letter helpers build the coloured pieces,
 * and text written without a helper is expected to come through uncoloured. Tables of Case rows go
 * through check, which calls highlight_ansi once per row. The last test skips colours and requires
 * the spans to tile the input with no gap, overlap or split character.
 */
#include <gtest/gtest.h>

#include "highlight/highlight.hpp"
#include "encoding/utf8.hpp"

namespace vesko::highlight {
namespace {

// Each helper wraps its text in one colour sequence and a reset, so a neighbouring span of the
// same colour still needs its own pair of escapes in the expectation. The tables use K for
// keywords, Q for quoted text, N for numbers, O for operators, P for path slashes and S for
// sigils.
std::string K(std::string_view s) { return "\x1b[1;36m" + std::string(s) + "\x1b[0m"; }
std::string Q(std::string_view s) { return "\x1b[32m" + std::string(s) + "\x1b[0m"; }
std::string N(std::string_view s) { return "\x1b[35m" + std::string(s) + "\x1b[0m"; }
std::string O(std::string_view s) { return "\x1b[33m" + std::string(s) + "\x1b[0m"; }
std::string P(std::string_view s) { return "\x1b[34m" + std::string(s) + "\x1b[0m"; }
std::string S(std::string_view s) { return "\x1b[36m" + std::string(s) + "\x1b[0m"; }

struct Case {
  std::string query;
  std::string coloured;
};

void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(highlight_ansi(c.query), c.coloured) << c.query;
}

TEST(Highlight, PlainText) {
  check({
      {"", ""},
      {" \t\r\n\f", " \t\r\n\f"},
      {"\v", "\v"},  // no whitespace span, but copied all the same
      {"AND", "AND"},
      {"__x", "__x"},
      {"# x", "# x"},
      {".. x", ".. x"},
      {"nam\xC3\xA9", "nam\xC3\xA9"},
      {"a-", "a-"},
      {"* & ; ^ ~ ` \\ -", "* & ; ^ ~ ` \\ -"},
  });
}

// A keyword has to match as a whole word and in lower case: "Upper" stays plain, while
// "row-to-header" is one span, hyphens included.
TEST(Highlight, Keywords) {
  check({
      {"and", K("and")},
      {"def x", K("def") + " x"},
      {"macro", K("macro")},
      {"not vel non ou et or", K("not") + " " + K("vel") + " " + K("non") + " " + K("ou") + " " + K("et") + " " +
                                   K("or")},
      {"upper", K("upper")},
      {"Upper", "Upper"},
      {"row-to-header", K("row-to-header")},
      {"sort_by", K("sort_by")},
  });
}

// A quote that never closes is coloured to the end of the text. A backslash takes the whole next
// character with it, even a two-byte one, and may also be the last byte.
TEST(Highlight, Quoted) {
  check({
      {"'it\\'s'", Q("'it\\'s'")},
      {"\"abc", Q("\"abc")},
      {"'a\"b' x", Q("'a\"b'") + " x"},
      {"\"\\\xC3\xA9\"", Q("\"\\\xC3\xA9\"")},
      {"'\\", Q("'\\")},
  });
}

// A unit belongs to its number, so "2.5kg/m^2" is one span and its slash is no path step. A dot
// joins only when a digit follows: "1.x" splits into "1" and the sigil ".x".
TEST(Highlight, Numbers) {
  check({
      {"42", N("42")},
      {"2.5kg/m^2", N("2.5kg/m^2")},
      {"1.x", N("1") + S(".x")},
      {"1_000", N("1") + "_000"},
      {"10%", N("10") + S("%")},
      {"3px-2", N("3px-2")},
      {"7.", N("7") + "."},
  });
}

// A dash inside a name ends the name only where an operator starts. "a-b" stays plain and "a->b"
// is split, but in "name-::x" the dash stays with the name because "::" is the operator there.
TEST(Highlight, PathsAndOperators) {
  check({
      {"/a//b", P("/") + "a" + P("//") + "b"},
      {"../x", P("../") + "x"},
      {"..//x", P("..//") + "x"},
      {"::", O("::")},
      {":=:?", O(":=:?")},
      {"::::", O("::::")},
      {"%+", O("%+")},
      {"@|", O("@|")},
      {"__", O("__")},
      {"(())", O("(())")},
      {"<=>?", O("<=>?")},
      {"!==", O("!==")},
      {".inf.", O(".inf.")},
      {".nonmaior.", O(".nonmaior.")},
      {".\xCE\xBC\xCE\xB5\xCE\xB3\xCE\xB1\xCE\xBB\xCF\x8D\xCF\x84\xCE\xB5\xCF\x81\xCE\xBF.",
       O(".\xCE\xBC\xCE\xB5\xCE\xB3\xCE\xB1\xCE\xBB\xCF\x8D\xCF\x84\xCE\xB5\xCF\x81\xCE\xBF.")},
      {".\xD0\xB1\xD0\xBE\xD0\xBB\xD0\xB5\xD0\xB5.", O(".\xD0\xB1\xD0\xBE\xD0\xBB\xD0\xB5\xD0\xB5.")},
      {"name-->x", "name" + O("-->") + "x"},
      {"name-::x", "name-" + O("::") + "x"},
      {"a-;b", "a" + O("-;") + "b"},
      {"a->b", "a" + O("->") + "b"},
      {"a-:b", "a" + O("-:") + "b"},
      {"a-b", "a-b"},
      {"x{1}", "x" + O("{") + N("1") + O("}")},
  });
}

TEST(Highlight, Sigils) {
  check({
      {"%rec", S("%rec")},
      {"@list", S("@list")},
      {"$$1", S("$$1")},
      {"$.x", S("$.x")},
      {"@-", S("@-")},
      {"$a-b_c", S("$a-b_c")},
      {".name", S(".name")},
      {"._x-y", S("._x-y")},
  });
}

// "]" and "::" meet here and are still two spans, unlike "(())" or "::::", which are coloured as
// one.
TEST(Highlight, WholeQuery) {
  check({
      {"/items/*[price >= 10]::name | upper",
       P("/") + "items" + P("/") + "*" + O("[") + "price " + O(">=") + " " + N("10") + O("]") + O("::") + "name " +
           O("|") + " " + K("upper")},
      {"def f = 'x'; f", K("def") + " f " + O("=") + " " + Q("'x'") + "; f"},
  });
}

TEST(Highlight, SpansCoverEveryByteOnCharacterBoundaries) {
  const std::string_view inputs[] = {
      "/a[.x == 'y\\'z'] @| $.v -- \xE2\x82\xAC 3.5kg",
      "\xFF\x80\"\xC3",
      "\xCE\xB1\xCE\xB2 .\xCE\xB3",
      "--::-;;-",
  };
  for (std::string_view in : inputs) {
    std::size_t at = 0;
    // The running offset must equal the start of the next span, which rules out gaps and overlaps
    // together. The length check rules out empty spans, which would pass the offset check
    // unnoticed.
    for (const HighlightSpan& span : scan_highlight_spans(in)) {
      EXPECT_EQ(span.start, at) << in;
      EXPECT_GT(span.length, 0u) << in;
      at += span.length;
      // A malformed byte stands alone; in valid text no span ends inside a character.
      if (at < in.size() && utf8::valid(in)) {
        // UTF-8 continuation bytes have the form 10xxxxxx. The euro sign is E2 82 AC: a span
        // ending after E2 would leave the offset on 82, and 82 & C0 is 80.
        EXPECT_NE(static_cast<unsigned char>(in[at]) & 0xC0, 0x80) << in;
      }
    }
    // Without this a scan that stopped early would pass, since the loop sees only the spans it is
    // given.
    EXPECT_EQ(at, in.size()) << in;
  }
}

}  // namespace
}  // namespace vesko::highlight
