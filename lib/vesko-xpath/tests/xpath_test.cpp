#include "vesko-xpath/src/xpath.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesko::xpath {
namespace {

const std::string kDescendantNote =
    "[n] on //: XPath's abbreviated // positions within each parent; Vesko positions within the hop's "
    "whole result list (equal when all matches share one parent)";
const std::string kTextNote =
    "text(): Vesko's bare :: is the concatenated descendant text; XPath text() selects immediate text "
    "nodes (equal on leaf elements)";
const std::string kAncestorOrSelfNote = "ancestor-or-self::: Vesko's \\\\ leaves out the node itself";

std::string kinds(std::string_view source) {
  auto tokens = tokenize(source);
  if (!tokens) return "error: " + tokens.error().to_string();
  std::string out;
  for (const auto& t : *tokens) {
    if (!out.empty()) out += ' ';
    out += t.shown();
    if (t.call) out += "(call)";
    out += '@' + std::to_string(t.offset);
  }
  return out;
}

TEST(XPathTokenize, KindsTextsAndOffsets) {
  struct Case {
    std::string_view source;
    std::string_view tokens;
  };
  const std::vector<Case> cases = {
      {"//a/b", "//@0 a@2 /@3 b@4"},
      {" a | b ", "a@1 |@3 b@5"},
      {"[](),@*-", "[@0 ]@1 (@2 )@3 ,@4 @@5 *@6 -@7"},
      {". .. .5 1. 1.2.3", ".@0 ..@2 0.5@5 1.@8 1.2@11 0.3@14"},
      {"< <= > >= = !=", "<@0 <=@2 >@5 >=@7 =@10 !=@12"},
      {"'a\"b' \"it's\"", "'a\"b'@0 'it's'@6"},
      {"x:item x::item x:_1", "x:item@0 x::@7 item@10 x:_1@15"},
      {"count(a) count (a)", "count(call)@0 (@5 a@6 )@7 count@9 (@15 a@16 )@17"},
      {"b-c b.c _x", "b-c@0 b.c@4 _x@8"},
      {"\xC3\xA9l\xC3\xA8ve/x", "\xC3\xA9l\xC3\xA8ve@0 /@5 x@6"},
      {"\xE2\x80\x83" "a\xE3\x80\x80" "b", "a@1 b@3"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kinds(c.source), c.tokens) << c.source;
  }
}

TEST(XPathTokenize, Errors) {
  struct Case {
    std::string_view source;
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {"/a[b!c]", "XPath syntax error at offset 4: lone '!'"},
      {"/a[@x='1]", "XPath syntax error at offset 6: unterminated string literal"},
      {"/\xC3\xA9[@x=\"1]", "XPath syntax error at offset 6: unterminated string literal"},
      {"/a + 1", "XPath syntax error at offset 3: unexpected '+'"},
      {"$x", "XPath syntax error at offset 0: unexpected '$'"},
      {"/\xE4\xB8\xAD#", "XPath syntax error at offset 2: unexpected '#'"},
      {"/a/x:1", "XPath syntax error at offset 4: unexpected ':'"},
      {"/a/x:::b", "XPath syntax error at offset 6: unexpected ':'"},
  };
  for (const auto& c : cases) {
    auto r = tokenize(c.source);
    ASSERT_FALSE(r) << c.source;
    EXPECT_TRUE(r.error().is_syntax());
    EXPECT_EQ(r.error().to_string(), c.message);
  }
}

TEST(XPathText, NamesLiteralsAndRegex) {
  EXPECT_EQ(bare_name("item-2.b_c"), "item-2.b_c");
  EXPECT_EQ(bare_name("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(bare_name("x:b"), "'x:b'");
  EXPECT_EQ(*literal("it's"), "\"it's\"");
  EXPECT_EQ(*literal("say \"hi\""), "'say \"hi\"'");
  EXPECT_EQ(*literal(""), "\"\"");
  const auto both = literal("it's \"x\"");
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().to_string(), "unsupported XPath construct: a literal containing both quote characters");
  EXPECT_EQ(escape_regex("\\^$.|?*+[]{}/-a"), "\\\\\\^\\$\\.\\|\\?\\*\\+\\[\\]\\{\\}/-a");
}

TEST(XPathTranslate, NotesInOrderWithEqualNeighboursCollapsed) {
  struct Case {
    std::string_view source;
    std::string_view text;
    std::vector<std::string> notes;
  };
  const std::vector<Case> cases = {
      {"/a/b", "/a/b", {}},
      {"/a/text()", "/a::", {kTextNote}},
      {"/a//text()", "/a::", {kTextNote}},
      {"//a[1]", "//a[1]", {kDescendantNote}},
      {"//a[last()]", "//a[-1]", {kDescendantNote}},
      {"//a[position() < 3]", "//a[..2]", {kDescendantNote}},
      {"//a[last() - 1]", "//a[-2]", {kDescendantNote}},
      {"/descendant::a[1]", "//a[1]", {}},
      {"//descendant::a[1]", "//a[1]", {}},
      {"//child::a[1]", "//a[1]", {}},
      {"//a[@x = 1]", "//a[::x = 1]", {}},
      {"/a//b[1]/c", "/a//b[1]/c", {kDescendantNote}},
      {"/x//a[1] | /y//b[1]", "/x//a[1] || /y//b[1]", {kDescendantNote}},
      {"//a[1][2]", "//a[1][2]", {kDescendantNote}},
      {"/x//a[1] | /b/text() | /y//c[1]", "/x//a[1] || /b:: || /y//c[1]", {kDescendantNote, kTextNote, kDescendantNote}},
      {"count(//a[1] | //b[1])", "//a[1] || //b[1] @| count", {kDescendantNote}},
  };
  for (const auto& c : cases) {
    auto r = translate(c.source);
    ASSERT_TRUE(r) << c.source << ": " << r.error().to_string();
    EXPECT_EQ(r->text, c.text) << c.source;
    EXPECT_EQ(r->notes, c.notes) << c.source;
  }
}

TEST(XPathTranslate, ErrorKinds) {
  const auto syntax = translate("count(/a");
  ASSERT_FALSE(syntax);
  ASSERT_TRUE(syntax.error().is_syntax());
  EXPECT_EQ(std::get<XPathError::Syntax>(syntax.error().kind).offset, 0u);
  EXPECT_EQ(syntax.error().message(), "expected ')' to close count");

  const auto refused = translate("/a/following::b");
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().is_syntax());
  EXPECT_EQ(refused.error().message(), "the following:: axis (no Vesko equivalent)");
}

TEST(XPathTranslate, LongChainsTranslateInOnePass) {
  constexpr int kTerms = 100000;
  for (const std::string_view word : {"or", "and"}) {
    std::string source = "/a[@x";
    std::string expected = "/a[::x != null";
    const std::string joined = word == "or" ? " || " : " && ";
    for (int i = 1; i < kTerms; ++i) {
      source += " " + std::string(word) + " @x";
      expected += joined + "::x != null";
    }
    source += "]";
    expected += "]";
    auto r = translate(source);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->text, expected);
  }
  std::string unions = "/a";
  std::string expected = "/a";
  for (int i = 1; i < kTerms; ++i) {
    unions += " | /a";
    expected += " || /a";
  }
  auto r = translate(unions);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, expected);
}

TEST(XPathTranslate, NestingIsBounded) {
  auto nest = [](std::string_view open, int depth) {
    std::string s = "/a[";
    for (int i = 0; i < depth; ++i) s += open;
    s += "@x";
    for (int i = 0; i < depth; ++i) s += ")";
    return s + "]";
  };
  for (const std::string_view open : {"(", "not("}) {
    auto ok = translate(nest(open, 64));
    EXPECT_TRUE(ok) << open << ": " << (ok ? "" : ok.error().to_string());
    auto deep = translate(nest(open, 65));
    ASSERT_FALSE(deep) << open;
    EXPECT_TRUE(deep.error().is_syntax());
    EXPECT_EQ(deep.error().message(), "expression nested more than 64 levels deep");
    // The 65th opening is the one refused.
    EXPECT_EQ(std::get<XPathError::Syntax>(deep.error().kind).offset, 3 + 64 * open.size());
  }
  // Deep input far past the limit fails fast and without exhausting the stack.
  const auto huge = translate(nest("(", 1'000'000));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message(), "expression nested more than 64 levels deep");

  std::string args = "/a[";
  for (int i = 0; i < 65; ++i) args += "contains(";
  args += "@x";
  for (int i = 0; i < 65; ++i) args += ", 'y')";
  args += "]";
  const auto contains = translate(args);
  ASSERT_FALSE(contains);
  EXPECT_EQ(contains.error().message(), "expression nested more than 64 levels deep");
}

TEST(XPathTranslate, PositionsAtTheIntegerLimits) {
  struct Case {
    std::string_view source;
    std::string_view result;  // text, or the display text of the error
  };
  const std::vector<Case> cases = {
      {"/a[position() > 18446744073709551614]", "/a[18446744073709551615..]"},
      {"/a[position() > 18446744073709551615]",
       "unsupported XPath construct: position() > 18446744073709551615 (out of range)"},
      {"/a[position() > 018446744073709551615]",
       "unsupported XPath construct: position() > 18446744073709551615 (out of range)"},
      {"/a[position() >= 18446744073709551616]",
       "unsupported XPath construct: position() >= 18446744073709551616 (non-integer)"},
      {"/a[position() < 18446744073709551615]", "/a[..18446744073709551614]"},
      {"/a[last() - 9223372036854775806]", "/a[-9223372036854775807]"},
      {"/a[last() - 9223372036854775807]",
       "unsupported XPath construct: last() - 9223372036854775807 (out of range)"},
      {"/a[last() - 9223372036854775808]",
       "unsupported XPath construct: last() - 9223372036854775808 (non-integer)"},
  };
  for (const auto& c : cases) {
    auto r = translate(c.source);
    EXPECT_EQ(r ? r->text : r.error().to_string(), c.result) << c.source;
  }
}

// Where no query text keeps the expression's meaning the translation is
// refused; where one does, that text is written.
TEST(XPathTranslate, TranslationsKeepTheMeaning) {
  const std::string refused = "unsupported XPath construct: cannot translate ";
  // (source, text or the display text of the error)
  const std::vector<std::pair<std::string_view, std::string>> cases = {
      {"/a/@id", "/a[::id != null]::id"},
      {"/a/b/attribute::n", "/a/b[::n != null]::n"},
      {"/@id", refused + "an attribute of the root keeping its meaning: the root node has no attributes, so XPath "
                         "selects none"},
      {"/a[@n != 2]", "/a[::n != 2 && ::n != null]"},
      {"/a[b != c]", "/a[/b:: != /c:: && /b:: != null && /c:: != null]"},
      {"/a[@x = @y]", "/a[::x = ::y && ::x != null && ::y != null]"},
      {"/a[. != 'x']", "/a[:: != \"x\"]"},
      {"/a[b < c]", refused + "'<' without a number on either side keeping its meaning: XPath compares both sides "
                              "as numbers, the query compares texts as texts"},
      {"/a[@t >= 'b']", refused + "'>=' without a number on either side keeping its meaning: XPath compares both "
                                  "sides as numbers, the query compares texts as texts"},
      {"/a[b > 1]", "/a[/b:: > 1]"},
      {"/a[text() = 'x']", refused + "text() in a predicate keeping its meaning: XPath's text() is each text node "
                                     "of the element, the query's :: its whole text"},
      {"sum(/a/b)", refused + "sum() keeping its meaning: XPath's sum is 0 over no nodes and NaN over a text that "
                              "is no number"},
      {"/a/ancestor::b", refused + "the ancestor:: axis keeping its meaning: XPath lists ancestors in document "
                                   "order, the query nearest first"},
      {"/a/ancestor-or-self::*", refused + "the ancestor-or-self:: axis keeping its meaning: XPath lists "
                                           "ancestors in document order, the query nearest first"},
      {"/a/parent::*", "/a\\*[:::name != null]"},
      {"/a/..", "/a\\*"},
      {"/a/c | /a/b", "/a/*[:::name = \"c\" || :::name = \"b\"]"},
      {"//c | //b | //c", "//*[:::name = \"c\" || :::name = \"b\"]"},
      {"/ | /a | /b", "^ || /a || /b"},
      {"/a | /", refused + "a union with the root after another path keeping its meaning: XPath lists the root "
                           "first, the query one alternative after the other"},
      {"/a/b[1] | /a/c", refused + "this union keeping its meaning: XPath lists a union in document order, the "
                                   "query one alternative after the other"},
      {"count(/a/b[1] | /a/c)", "/a/b[1] || /a/c @| count"},
  };
  for (const auto& [source, result] : cases) {
    auto r = translate(source);
    EXPECT_EQ(r ? r->text : r.error().to_string(), result) << source;
  }
}

}  // namespace
}  // namespace vesko::xpath
