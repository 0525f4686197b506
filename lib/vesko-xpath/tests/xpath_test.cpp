/*
 * Pins the exact output of the XPath translator: tokens with their offsets, the quoting helpers,
 * the translated query text, its notes, and the kind and wording of errors. Most tests walk a
 * table of source and expected string, so a change of spacing or message wording in the translator
 * shows up here as a failure. Two helpers make the tables readable: one flattens a token list or
 * its error into a single line, the other strips the no-namespace tests from a translation before
 * it is compared. Tests that compare the raw text without that stripping spell the namespace tests
 * out.
 */
#include "vesko-xpath/src/xpath.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesko::xpath {
namespace {

// Compared whole with the notes of a translation, so rewording it in the translator must be
// mirrored here. A union with two text() steps still expects it a single time.
const std::string kTextNote =
    "text(): XPath selects an element's own text nodes, each apart; the translation answers, as one value, the whole "
    "text of each element that holds text of its own, its child elements' text included: the two agree where no "
    "element mixes its text with child elements or comments";
// XPath's number() of a node's text, and an element's text of its own, as the translations write them.
const std::string kNumber = "(/^[ \\t\\n\\r]*-?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][+-]?[0-9]+)?[ \\t\\n\\r]*$/)";
// Goes between square brackets after a step, or in front of a further condition: "/a[text() =
// 'x']" expects this, then " && ", then the comparison, all in one pair of brackets.
const std::string kOwn = "(:: | cc) > (( /*:: | cc @| sum) ?? 0)";

// A name with no prefix tests an element in no namespace, `<!default-ns>`
// after it (a space before a '>>' that follows), on the node itself by its
// traits; the tables below are
// written without it, the table of names places it.
std::string without_namespace_tests(std::string text) {
  // The form written after a step's name, as in "/a<!default-ns>/b<!default-ns>".
  constexpr std::string_view kNone = "<!default-ns>";
  // The form written inside a predicate that already tests the node itself. Its leading " && "
  // belongs to the match, so removing it leaves the rest of the predicate well formed.
  constexpr std::string_view kSelf = " && !(:::traits *= \"default-ns\")";
  std::string out;
  // There is no increment in the loop header because each branch advances the index by what it
  // consumed. The index stays below the size, so compare() cannot throw, and near the end it sees
  // a shorter piece that simply does not match.
  for (std::size_t at = 0; at < text.size();) {
    if (text.compare(at, kNone.size(), kNone) == 0) {
      at += kNone.size();
      // Drops just the space, leaving ">>" to be copied: "/a<!default-ns> >>b<!default-ns>"
      // becomes "/a>>b". The space before "@|" must stay, since the expected texts contain it.
      if (text.compare(at, 3, " >>") == 0) ++at;
      continue;
    }
    if (text.compare(at, kSelf.size(), kSelf) == 0) {
      at += kSelf.size();
      continue;
    }
    out += text[at++];
  }
  return out;
}

// Flattens a token list so that a table row can hold it as one string: "count(a)" gives
// "count(call)@0 (@5 a@6 )@7". A failure comes back as text starting with "error: ", so an
// unexpected one appears in the mismatch instead of being dereferenced.
std::string kinds(std::string_view source) {
  auto tokens = tokenize(source);
  if (!tokens) return "error: " + tokens.error().to_string();
  std::string out;
  for (const auto& t : *tokens) {
    // Separates by what is already written, so an empty source yields an empty string with no
    // stray space.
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
  // Offsets count characters, not bytes: the accented five-letter name takes seven bytes, yet the
  // slash after it is at 5. "1.2.3" reads as two numbers, 1.2 at 11 and .3 at 14, the latter shown
  // as 0.3. One colon joins a prefixed name, two make an axis token, and "count (a)" with a space
  // is no call. The Unicode-space row splits its literals because a hex escape would swallow the
  // following "a" or "b" as another digit.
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
  // An unterminated literal is reported at its opening quote, not at the end of input. In
  // "/a/x:::b" the first two colons complete the axis, so the third, at 6, is the unexpected one.
  // The rows with non-ASCII names again count characters: "#" is at 2 although four bytes precede
  // it.
  const std::vector<Case> cases = {
      {"/a[b!c]", "XPath syntax error at offset 4: lone '!'"},
      {"/a[@x='1]", "XPath syntax error at offset 6: unterminated string literal"},
      {"/\xC3\xA9[@x=\"1]", "XPath syntax error at offset 6: unterminated string literal"},
      {"/\xE4\xB8\xAD#", "XPath syntax error at offset 2: unexpected '#'"},
      {"/a/x:1", "XPath syntax error at offset 4: unexpected ':'"},
      {"/a/x:::b", "XPath syntax error at offset 6: unexpected ':'"},
  };
  for (const auto& c : cases) {
    auto r = tokenize(c.source);
    // Has to stop the test, since calling error() on a result that holds a value is undefined.
    ASSERT_FALSE(r) << c.source;
    EXPECT_TRUE(r.error().is_syntax());
    EXPECT_EQ(r.error().to_string(), c.message);
  }
  // XPath's arithmetic and variables are valid XPath, refused by name.
  for (const auto& [source, message] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"$x", "unsupported XPath construct: variable references ($...)"}}) {
    // The tokenizer itself refuses this one, but as unsupported, so the display text has no
    // offset.
    auto r = tokenize(source);
    ASSERT_FALSE(r) << source;
    EXPECT_FALSE(r.error().is_syntax());
    EXPECT_EQ(r.error().to_string(), message);
  }
}

TEST(XPathText, NamesLiteralsAndRegex) {
  EXPECT_EQ(bare_name("item-2.b_c"), "item-2.b_c");
  EXPECT_EQ(bare_name("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
  // A colon is outside the characters a bare name may have, so a prefixed name is quoted.
  EXPECT_EQ(bare_name("x:b"), "'x:b'");
  // XML names that the query would read as the served node or an edge step.
  EXPECT_EQ(bare_name("_"), "'_'");
  // Single hyphens are fine, as "item-2.b_c" shows; two in a row force the quotes.
  EXPECT_EQ(bare_name("a--b"), "'a--b'");
  EXPECT_EQ(*literal("it's"), "\"it's\"");
  EXPECT_EQ(*literal("say \"hi\""), "'say \"hi\"'");
  EXPECT_EQ(*literal(""), "\"\"");
  // One XPath 1.0 literal cannot hold both quote characters, so this refusal is reached by calling
  // the helper directly.
  const auto both = literal("it's \"x\"");
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().to_string(), "unsupported XPath construct: a literal containing both quote characters");
  // The trailing "/-a" checks the other side: a slash and a hyphen pass through without a
  // backslash.
  EXPECT_EQ(escape_regex("\\^$.|?*+[]{}/-a"), "\\\\\\^\\$\\.\\|\\?\\*\\+\\[\\]\\{\\}/-a");
}

// text() is the one form whose meaning a query keeps only in part: each use
// says so once.
TEST(XPathTranslate, TextStepsCarryTheirNote) {
  struct Case {
    std::string_view source;
    // An owning string, because the rows build it by concatenation; a view would dangle once the
    // temporary is gone.
    std::string text;
    std::vector<std::string> notes;
  };
  // The final "::" reads the text of the selected node, so it is absent where the path is just
  // tested for existence, as in "/a[b/text()]". In a union it is written once, after the last
  // branch. The "//a[1]" row has no text() and must carry no note.
  const std::vector<Case> cases = {
      {"/a/b", "/a/b", {}},
      {"/a/text()", "/a[" + kOwn + "]::", {kTextNote}},
      {"/a//text()", "/a( /{0}|//*)[" + kOwn + "]::", {kTextNote}},
      {"//text()", "//*[" + kOwn + "]::", {kTextNote}},
      {"/a[text() = 'x']", "/a[" + kOwn + " && :: == \"x\"]", {kTextNote}},
      {"/a[b/text()]", "/a[/b[" + kOwn + "]]", {kTextNote}},
      {"/a/text() | /b/text()", "/a[" + kOwn + "] || /b[" + kOwn + "]::", {kTextNote}},
      {"//a[1]", "( /a[1]|//*/a[1]) @| sort_by(:::id)", {}},
  };
  for (const auto& c : cases) {
    auto r = translate(c.source);
    // The streamed message is evaluated just on failure, so error() is not called on a successful
    // result.
    ASSERT_TRUE(r) << c.source << ": " << r.error().to_string();
    EXPECT_EQ(without_namespace_tests(r->text), c.text) << c.source;
    EXPECT_EQ(r->notes, c.notes) << c.source;
  }
}

TEST(XPathTranslate, ErrorKinds) {
  const auto syntax = translate("count(/a");
  ASSERT_FALSE(syntax);
  // Must be fatal: std::get below throws if the error holds the other alternative.
  ASSERT_TRUE(syntax.error().is_syntax());
  EXPECT_EQ(std::get<XPathError::Syntax>(syntax.error().kind).offset, 0u);
  EXPECT_EQ(syntax.error().message(), "expected ')' to close count");

  // The axis is valid XPath, so it must be reported as unsupported and not as a syntax error.
  const auto refused = translate("/a/following::b");
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().is_syntax());
  EXPECT_EQ(refused.error().message(), "the following:: axis (no Vesko equivalent)");
}

TEST(XPathTranslate, LongChainsTranslateInOnePass) {
  // Large enough that recursion per term or quadratic copying would overflow the stack or run very
  // long.
  constexpr int kTerms = 100000;
  for (const std::string_view word : {"or", "and"}) {
    std::string source = "/a[@x";
    std::string expected = "/a<!default-ns>[::x != null";
    const std::string joined = word == "or" ? " || " : " && ";
    // Starts at 1 because both strings already hold the first term, giving kTerms tests in total.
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
  // Distinct paths of a union are each written once, in one pass.
  std::string unions = "/a0";
  // The source repeats "/a0" after each new path, 199,999 paths in all, while the expected text
  // has the 100,000 distinct ones in order of first appearance. No sort is expected, since a
  // document has one root element and so at most one branch can match.
  std::string expected = "/a0<!default-ns>";
  for (int i = 1; i < kTerms; ++i) {
    unions += " | /a" + std::to_string(i) + " | /a0";
    expected += " || /a" + std::to_string(i) + "<!default-ns>";
  }
  auto r = translate(unions);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, expected);
}

TEST(XPathTranslate, NamesWithNoPrefixTestNoNamespace) {
  // Prefixed names, "*" and "p:*" get no namespace test. Neither does an unprefixed attribute,
  // because a default namespace does not apply to attributes.
  const struct {
    std::string_view source;
    std::string_view text;
  } cases[] = {
      {"/a/b", "/a<!default-ns>/b<!default-ns>"},
      {"/a/x:b/*", "/a<!default-ns>/'x:b'/*"},
      {"/a/p:*[c]", "/a<!default-ns>/(/^p:/)[/c<!default-ns>]"},
      {"/a[@b = 'x']/c", "/a<!default-ns>[::b == \"x\"]/c<!default-ns>"},
      {"/a/following-sibling::b", "/a<!default-ns> >>b<!default-ns>"},
      {"//a/ancestor::b", "//a<!default-ns>\\\\b<!default-ns> @| sort_by(:::id)"},
  };
  for (const auto& c : cases) {
    auto r = translate(c.source);
    ASSERT_TRUE(r) << c.source;
    EXPECT_EQ(r->text, c.text) << c.source;
  }
}

TEST(XPathTranslate, NestingIsBounded) {
  // Builds "/a[" plus the given number of openings around "@x": "(" at depth 2 gives "/a[((@x))]".
  // An opening must contain exactly one parenthesis, as one is closed per level.
  auto nest = [](std::string_view open, int depth) {
    std::string s = "/a[";
    for (int i = 0; i < depth; ++i) s += open;
    s += "@x";
    for (int i = 0; i < depth; ++i) s += ")";
    return s + "]";
  };
  for (const std::string_view open : {"(", "not("}) {
    // 64 levels inside the predicate pass, so the predicate's own bracket does not use one up.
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
  // Nests through the first argument, "contains(contains(@x, 'y'), 'y')", to show that function
  // arguments count against the same limit as parentheses.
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
  // Positions stop at 2^64-1. "> n" becomes a range from n+1, so n = 2^64-2 still fits and 2^64-1
  // is out of range; 2^64 itself no longer reads as an integer. "last() - n" becomes -(n+1),
  // because last() is -1, so 9223372036854775806 gives -9223372036854775807 and the next value is
  // refused. The row with a leading zero shows that messages print the normalized number.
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
    // Text and error share one column; the refusals start with "unsupported XPath construct",
    // which a translated query does not, so one cannot pass for the other.
    EXPECT_EQ(r ? without_namespace_tests(r->text) : r.error().to_string(), c.result) << c.source;
  }
}

// Where no query text keeps the expression's meaning the translation is
// refused; where one does, that text is written. The differential run against
// lxml (tests/test_translate_xpath.py) checks the answers; these pin the forms.
TEST(XPathTranslate, TranslationsKeepTheMeaning) {
  // Shared start of most refusals. "position() != last()" is refused without the "cannot
  // translate" part, so that row spells its message out.
  const std::string refused = "unsupported XPath construct: cannot translate ";
  // Appended where a step can leave document order or repeat a node's subtree, as in "//b/c". It
  // comes before "@| [1]", because the first node depends on the order, and is left out under
  // count, whose result does not.
  const std::string order = " @| sort_by(:::id)";
  // (source, text or the display text of the error)
  const std::vector<std::pair<std::string_view, std::string>> cases = {
      // attributes: only those that are there
      {"/a/@id", "/a[::id != null]::id"},
      {"//@id", "//*[::id != null]::id"},
      {"/a//@id", "/a( /{0}|//*)[::id != null]::id"},
      {"/@id", refused + "an attribute of the root keeping its meaning: the root node has no attributes, so XPath "
                         "selects none"},
      {"/text()", refused + "text() of the root keeping its meaning: the root holds no text node, so XPath "
                            "selects none"},
      // a text against a text compares as text, a number against a number
      {"/a[@n = '1']", "/a[::n == \"1\"]"},
      {"/a[@n != '1']", "/a[::n != null && ::n !== \"1\"]"},
      {"/a[b = 'x']", "/a[/b[:: == \"x\"]]"},
      {"/a[@n = 1]", "/a[::n == " + kNumber + " && ::n = 1]"},
      {"/a[@n != 2]", "/a[::n != null && (::n !== " + kNumber + " || ::n != 2)]"},
      {"/a[@n > -1]", "/a[::n == " + kNumber + " && ::n > -1]"},
      {"/a[@n < '5']", "/a[::n == " + kNumber + " && ::n < 5]"},
      {"/a[@n < '1e1']", "/a[::n == " + kNumber + " && ::n < 1e1]"},
      {"/a[@t >= 'b']", "/a[false]"},
      {"/a[@x = @y]", "/a[::x != null && ::y != null && ( ::x | s/^/x/) = ( ::y | s/^/x/)]"},
      {"/a[@x < .]", "/a[::x != null && ::x == " + kNumber + " && :: == " + kNumber + " && ::x < ::]"},
      {"/a[b < c]", refused + "a comparison of two paths that may hold several nodes keeping its meaning: XPath "
                              "compares every pair of their nodes"},
      {"/a[1 = '1.0']", "/a[true]"},
      {"/a[(@x = 2) = 1]", "unsupported XPath construct: cannot translate a comparison with a condition keeping its "
                           "meaning: XPath compares it as a boolean"},
      // the text of the first node, for contains() and starts-with()
      {"/a[contains(b, 'x')]", "/a[/b[1]:: *= \"x\"]"},
      {"/a[contains(b/c, 'x')]", "/a[( /b/c:: @| [1]) *= \"x\"]"},
      {"/a[contains(b//c, 'x')]", "/a[( /b//c:: @| [1]) *= \"x\"]"},
      {"/a[contains(.//c/d, 'x')]", "/a[( //c/d" + order + " @| [1] | ::) *= \"x\"]"},
      {"/a[starts-with(.//@n, 'x')]", "/a[( ( /{0}|//*)[::n != null]" + order + " @| [1] | ::n) == \"x\"*]"},
      {"/a[contains(@t, '')]", "/a[true]"},
      {"/a[contains(., @t)]", "/a[(:: *= ::t || !(::t != null && ::t != \"\"))]"},
      {"/a[contains(@t, 1.50)]", "/a[::t *= \"1.5\"]"},
      {"/a[starts-with(b, 'f(x')]", "/a[/b[1]:: == \"f(x\"*]"},
      // positions: within each parent after //, compared with last()
      {"//c[3]", "( /c[3]|//*/c[3])" + order},
      {"/a//c[@x][2]/d", "/a( /c[::x != null][2]|//*/c[::x != null][2])/d" + order},
      {"//c[@x]", "//c[::x != null]"},
      {"/descendant::c[1]", "//c[1]"},
      {"/a/b[position() = last()]", "/a/b[-1]"},
      {"/a/b[position() < last() - 1]", "/a/b[..-3]"},
      {"/a/b[position() > last()]", "/a/b[false]"},
      {"/a/b[position() >= last() - 2]", "/a/b[-3..]"},
      {"/a/b[position() != last()]", "unsupported XPath construct: position() != last()"},
      {"/a/b[007]", "/a/b[7]"},
      {"/a/b[-1]", "/a/b[false]"},
      {"/a/b[(2)]", "/a/b[2]"},
      {"/a/descendant-or-self::b[1]", refused + "a position on descendant-or-self:: keeping its meaning: XPath "
                                                "counts the node and its descendants as one list"},
      // document order: wherever a step can leave it, the nodes are sorted back
      {"/a/b/c", "/a/b/c"},
      {"//b", "//b"},
      {"//b/c", "//b/c" + order},
      {"/a/b/..", "/a/b\\*" + order},
      {"/a/..", "/a\\*"},
      {"/a/parent::*", "/a\\*[:::name != null]"},
      {"/a/b/ancestor::*", "/a/b\\\\*[:::name != null]" + order},
      {"/a/ancestor-or-self::b", "/a( /{0}[:::name == \"b\"]|\\\\b)" + order},
      {"/a/b/preceding-sibling::*", "/a/b<<*[:::name != null]" + order},
      {"/a/following-sibling::node()", refused + "following-sibling::node() keeping its meaning: XPath's node() "
                                                 "also selects the text nodes beside it"},
      {"/a/descendant-or-self::b", "/a( /{0}[:::name == \"b\"]|//b)"},
      {"//self::b", "//b"},
      {"/a | /b", "/a || /b"},
      {"/ | /a", "^ || /a"},
      {"/a | /", "/a || ^" + order},
      {"/a/c | /a/b", "/a/c || /a/b" + order},
      {"/a/c/@n | /a/b/@n", "/a/c[::n != null] || /a/b[::n != null]" + order + " | ::n"},
      {"/a/c | /a/b/@n", refused + "a union of paths that end in different kinds of nodes keeping its meaning: "
                                   "XPath answers attributes, texts and elements in one document order"},
      {"count(//b/ancestor::*)", "//b\\\\*[:::name != null] @| count"},
      {"count(/a/b[1] | /a/c)", "/a/b[1] || /a/c @| count"},
      // sum: each node as XPath's number(), 0 over none
      {"sum(/a/b)", "/a/b | (:: == " + kNumber + " ? :: + 0 : 0 div 0) @| sum | default(0)"},
      {"sum(//b/@n)", "//b[::n != null] | (::n == " + kNumber + " ? ::n + 0 : 0 div 0) @| sum | default(0)"},
  };
  // Two rules explain many rows. A comparison with a missing attribute is false in XPath, even
  // "!=", hence the "!= null" guard in front of it. Positions from the end count last() as -1: in
  // "position() < last() - 1" the bound is -2, and strictly before it gives "..-3", while ">=
  // last() - 2" gives "-3..".
  for (const auto& [source, result] : cases) {
    auto r = translate(source);
    EXPECT_EQ(r ? without_namespace_tests(r->text) : r.error().to_string(), result) << source;
  }
}

}  // namespace
}  // namespace vesko::xpath
