/*
 * Holds the small text functions to fixed pairs of input and expected output: collapsing white
 * space, percent-encoding, slugs, pair lookups, token classes, lower-casing, plain-text paragraphs
 * and resolving a URL against a base. The expectations are exact bytes, so a change in how one
 * character is classified shows up as a named case. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesko-html/src/url.hpp"
#include "vesko-text/src/text_model.hpp"
#include "vesko-text/tests/tree_dump.hpp"

namespace vesko::text {
namespace {

TEST(TextOps, CollapseWhitespace) {
  // A literal is split in two where a hex digit would follow an escape: `"\xA0" "b"` written as
  // one literal would read `\xA0b` as a single escape.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \t\r\n \n", ""},
      {"a\xC2\xA0\xC2\xA0" "b", "a b"},
      {" a  b ", "a b"},
      {"a\xE2\x80\x8B" "b", "a\xE2\x80\x8B" "b"},  // zero width space is not white space
      {"a\xC2\xAD" "b", "a\xC2\xAD" "b"},          // nor is the soft hyphen
      {"a\xE2\x80\xA8" "b\xE3\x80\x80" "c", "a b c"},
      {"already fine", "already fine"},
      {"\xE4\xB8\xAD\xE6\x96\x87 \xC3\xA9", "\xE4\xB8\xAD\xE6\x96\x87 \xC3\xA9"},  // other scripts kept as they are
      {"\xE4\xB8\xAD\xE3\x80\x80\xE6\x96\x87", "\xE4\xB8\xAD \xE6\x96\x87"},
      {"\xC2\xA0x", "x"},
      {"x\xE2\x80\x8A", "x"},
      {"x\xE2\x81\x9Fy\xE1\x9A\x80z\xC2\x85w", "x y z w"},
      {"x\xE2\x80\xAF y", "x y"},
      {"\xC3\xA9  \xC3\xBC", "\xC3\xA9 \xC3\xBC"},
      {"x\xE2\x80\x8B\xE2\x80\x8C", "x\xE2\x80\x8B\xE2\x80\x8C"},  // U+200B and U+200C are no spaces
  };
  // Both entry points are held to one table, so a change to what counts as white space in one of
  // them has to reach the other too.
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(collapse_whitespace(in), out) << in;
    EXPECT_EQ(collapse_owned(in), out) << in;
  }
}

// Long texts are checked several bytes at a time: white space at every
// offset, across and inside those words, is still found.
TEST(TextOps, CollapseWhitespaceAtEveryOffset) {
  const std::string base = "abcdefghijklmnopqrstuvwx";
  const std::vector<std::pair<std::string, std::string>> inserts = {
      {"  ", " "}, {" \t", " "}, {"\n", " "}, {"\xC2\xA0", " "}, {"\xE3\x80\x80", " "},
      {"\x01", "\x01"}, {"\xC2\xA9", "\xC2\xA9"}, {"\xE2\x80\x8B", "\xE2\x80\x8B"}, {" ", " "},
  };
  // `<=` includes the place after the last letter, so the 24 letters give 25 offsets, and the
  // first and last of them test trimming.
  for (std::size_t at = 0; at <= base.size(); ++at) {
    for (const auto& [insert, collapsed] : inserts) {
      const std::string in = base.substr(0, at) + insert + base.substr(at);
      std::string out = base.substr(0, at) + collapsed + base.substr(at);
      // White space at either end is trimmed and not reduced to one space, so the expected text is
      // the bare base; `\x01` and U+200B stay even there.
      if (collapsed == " " && (at == 0 || at == base.size())) out = base;
      EXPECT_EQ(collapse_whitespace(in), out) << at << " " << in;
      EXPECT_EQ(collapse_owned(in), out) << at << " " << in;
    }
  }
  // Single spaces every few bytes, a leading or a trailing one.
  EXPECT_EQ(collapse_whitespace("ab cd ef gh ij kl mn op"), "ab cd ef gh ij kl mn op");
  EXPECT_EQ(collapse_whitespace("abcdefg hijklmno "), "abcdefg hijklmno");
  EXPECT_EQ(collapse_whitespace(" abcdefghijklmnop"), "abcdefghijklmnop");
  EXPECT_EQ(collapse_whitespace("abcdefgh abcdefgh"), "abcdefgh abcdefgh");
}

TEST(TextOps, EncodeWords) {
  EXPECT_EQ(encode_words({"to", "be"}), "to%20be");
  EXPECT_EQ(encode_words({}), "");
  // The hyphen, like `.`, `_` and `~` below, is escaped although RFC 3986 counts it as unreserved,
  // so a general URL encoder cannot stand in here.
  EXPECT_EQ(encode_words({"a-b"}), "a%2Db");
  EXPECT_EQ(encode_words({"\xC3\xA9._~"}), "%C3%A9%2E%5F%7E");
}

TEST(TextOps, Slug) {
  // A run of separators gives one hyphen, and none is left at the end. Hyphens of the input are
  // not merged: `a--b` keeps both, and `a -- b` comes out with three.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Hello, World!", "Hello-World"},
      {"  a--b  ", "a--b"},
      {"Stra\xC3\x9F" "e 1", "Stra\xC3\x9F" "e-1"},
      {"!!!", ""},
      {"a+b.c_d", "a+b.c_d"},
      {"x \xC2\xA9 y", "x-y"},               // the copyright sign is a separator
      {"\xC2\xAA" "b", "\xC2\xAA" "b"},       // U+00AA is alphabetic and above U+00A9
      {"\xD9\xA3" "4", "\xD9\xA3" "4"},       // an Arabic-Indic digit (Nd)
      {"\xE2\x85\xA2" " chapter", "\xE2\x85\xA2" "-chapter"},  // Roman numeral three (Nl)
      {"end - ", "end"},
      {"a -- b", "a---b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(slug(in), out) << in;
}

TEST(TextOps, PairLookups) {
  const Pairs pairs = {{"n", "1"}, {"n", "2"}, {"x", "3"}};
  // A name held twice gives a list in the order of the pairs; one held once gives the bare text,
  // not a list of one.
  EXPECT_EQ(test::lit(pair_values(pairs, "n")), test::lit(Value::of_list({Value::of_text("1"), Value::of_text("2")})));
  EXPECT_EQ(test::lit(pair_values(pairs, "x")), test::lit(Value::of_text("3")));
  EXPECT_FALSE(pair_values(pairs, "N"));
  TextBlock b;
  b.more().attributes = {{"Sent_ID", "s1"}};
  using P = std::pair<std::string, std::string>;
  // The attribute comes back in its own spelling. A pair passed in wins over the block's
  // attributes, even under another name, and only a whole name matches, so `sent` finds nothing.
  EXPECT_EQ(find_pair_ci(std::nullopt, b, "sent_id"), std::optional<P>(P{"Sent_ID", "s1"}));
  EXPECT_EQ(find_pair_ci(P{"a", "b"}, b, "sent_id"), std::optional<P>(P{"a", "b"}));
  EXPECT_FALSE(find_pair_ci(std::nullopt, b, "sent"));
  const std::unordered_map<std::string, std::uint64_t> places{{"rome", 4}};
  // Only the first `chora` pair counts: `rome` first gives place 4, while `x` first gives no link
  // although a later pair would resolve.
  EXPECT_EQ(attribute_link(9, {{"chora", "rome"}, {"chora", "x"}}, "chora", places),
            (std::optional<std::pair<NodeId, std::uint64_t>>({9, 4})));
  EXPECT_FALSE(attribute_link(9, {{"chora", "x"}, {"chora", "rome"}}, "chora", places));
  EXPECT_EQ(test::lit(texts_value({})), test::lit(Value::of_list({})));
}

TEST(TextOps, TokenClassesAndQuoteMarks) {
  // One letter is enough for class 0, even after a digit; class 1 is for numbers, and class 2
  // takes the rest, the empty token included.
  EXPECT_EQ(token_class("3rd"), 0);
  EXPECT_EQ(token_class("1990"), 1);
  EXPECT_EQ(token_class("\xD9\xA3"), 1);
  EXPECT_EQ(token_class("--"), 2);
  EXPECT_EQ(token_class(""), 2);
  EXPECT_EQ(token_class("\xD0\xB4\xD0\xB0"), 0);
  EXPECT_TRUE(is_quote_marks("\xC2\xAB"));
  EXPECT_TRUE(is_quote_marks("\"'"));
  EXPECT_TRUE(is_quote_marks("\xE3\x80\x8C\xEF\xBC\x87"));
  EXPECT_FALSE(is_quote_marks(""));
  EXPECT_FALSE(is_quote_marks("a"));
  EXPECT_FALSE(is_quote_marks("\"a"));
}

TEST(TextOps, LowerCaseIsFullLowerCaseNotFolding) {
  EXPECT_EQ(lower_case("STRASSE"), "strasse");
  // Case folding would turn the sharp s into `ss`; lower-casing keeps it, so this word and
  // `STRASSE` stay distinct.
  EXPECT_EQ(lower_case("Stra\xC3\x9F" "e"), "stra\xC3\x9F" "e");
  EXPECT_EQ(lower_case("\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCF\x82");  // final sigma
}

TEST(TextOps, PlainTextGroupsNonBlankLinesIntoParagraphs) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\r\nb\n\n\nc", "paragraph \"a b\"\nparagraph \"c\"\n"},
      {"", ""},
      {"\n \n\t\r\n\xC2\xA0\n", ""},
      {"  x  \n y\nlast", "paragraph \"x y last\"\n"},
      {"one\n\xE3\x80\x80\ntwo\n", "paragraph \"one\"\nparagraph \"two\"\n"},
  };
  for (const auto& [in, tree] : cases) {
    const TextModel m = from_plain(in);
    EXPECT_EQ(test::dump(m), tree) << in;
  }
  // Block 0 is the root: its text joins the paragraphs with one newline, and the blank line
  // between them is gone.
  EXPECT_EQ(from_plain("a\n\nb").blocks[0].text(), "a\nb");
}

TEST(TextOps, PlainCell) {
  const Cell c = plain_cell("x y");
  EXPECT_EQ(c.text, "x y");
  EXPECT_FALSE(c.label);
}

// Resolution against a base; the Python tests hold more cases to an
// independent parser.
TEST(UrlBase, RelativeReferencesTakeWhatTheyLackFromTheBase) {
  const std::string base = "https://Example.org/a/b/c.html?q=1#top";
  // Climbing past the root stops there. An empty reference keeps the base's query but drops
  // `#top`, `https:rel` is relative because it repeats the base's scheme, and backslashes read as
  // slashes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"d.html", "https://example.org/a/b/d.html"},
      {"../x", "https://example.org/a/x"},
      {"../../../../x", "https://example.org/x"},
      {"/root", "https://example.org/root"},
      {"//other.net/p", "https://other.net/p"},
      {"?z=2", "https://example.org/a/b/c.html?z=2"},
      {"#frag", "https://example.org/a/b/c.html?q=1#frag"},
      {"", "https://example.org/a/b/c.html?q=1"},
      {"https:rel", "https://example.org/a/b/rel"},
      {"http://abs.io/", "http://abs.io/"},
      {"\\\\back.net\\p", "https://back.net/p"},
      {"a b", "https://example.org/a/b/a%20b"},
  };
  for (const auto& [in, out] : cases) {
    const auto p = html::url::parse_with_base(in, base);
    EXPECT_EQ(p.status, html::url::Parsed::Status::Http) << in;
    EXPECT_EQ(p.serialized, out) << in;
  }
  // A complete URL of another scheme is `Other` whatever the base; a relative one stays `Relative`
  // when the base is a `file:` URL.
  EXPECT_EQ(html::url::parse_with_base("mailto:x@y", base).status, html::url::Parsed::Status::Other);
  EXPECT_EQ(html::url::parse_with_base("x", "file:///tmp/a").status, html::url::Parsed::Status::Relative);
}

}  // namespace
}  // namespace vesko::text
