/*
 * Drives the lexer and parser on short query strings and compares the resulting tree, error text
 * and error position with fixed expectations. The tree and diagnostic tables go through parse_run,
 * which lexes, parses and flattens the outcome into plain values; tests that inspect the tree
 * itself call lexer::lex and parser::parse and assert on both results before dereferencing them.
 * Smaller entry points such as compile_name_pattern, parse_scope_path and expect are called
 * without a whole query. Expected strings are exact, so a change to debug_tree's notation or to
 * the wording of a tested diagnostic shows up as a failure.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lexer/lexer.hpp"
#include "parser/parser.hpp"

namespace {

using namespace vesko;

// One parse flattened to comparable values; ok decides how text is to be read. at stays empty on
// success and also for errors with no place to point at, such as an empty query.
struct ParseOutcome {
  bool ok = false;
  std::string text;               // the tree, or the error message
  std::optional<std::uint64_t> at;  // error position
};

ParseOutcome parse_run(std::string_view query) {
  auto lexed = lexer::lex(query);
  // The "lex: " prefix keeps the two stages apart. No message in the diagnostics table starts with
  // it, so a query rejected by the lexer cannot pass there as a parser refusal.
  if (!lexed) return {false, "lex: " + lexed.error().message, lexed.error().at};
  // The std::span only views lexed->spans, so lexed has to stay alive while the parser runs. The
  // tree is rendered to a string before both results go out of scope.
  auto parsed = parser::parse(lexed->tokens, std::span<const Span>(lexed->spans));
  if (!parsed) {
    // A nonfatal EXPECT, because the fatal ASSERT macros need a function returning void. Checking
    // the kind here leaves callers with only text and position to compare.
    EXPECT_EQ(parsed.error().kind, ErrorKind::Parse) << query;
    return {false, parsed.error().message, parsed.error().at};
  }
  return {true, debug_tree(*parsed), std::nullopt};
}

// Builds deeply nested or very long queries: "(" with 3 gives "(((", and n of zero or less gives
// an empty string.
std::string parse_repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Trait filters are rendered as an AND of OR-clauses. In /x<a || b && c> the && binds tighter, so
// a || (b && c) distributes to (a|b)&(a|c). Negation is pushed down to the names: !(a && b)
// becomes the single clause (!a|!b). Repeated names are kept, so a || a stays (a|a).
TEST(Parser, TreeShapes) {
  // The right side is a normalized notation, not an echo of the query. Quantifiers become bounds:
  // {2} is {2;2}, and on a group * is {0;} and + is {1;}. An operator before a group is
  // distributed, so /(p|div) gives /"p" | /"div". The spellings ;- and -; come out as the sibling
  // hops > and <.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a/b", R"(/"a" /"b")"},
      {"/a .m /b", R"(/"a" ."m" /"b")"},
      {"/a . /b", R"(/"a" . /"b")"},
      {"/a .'x y' /b", R"(/"a" ."x y" /"b")"},
      {"//?a", R"(//?"a")"},
      {"//!a", R"(//!"a")"},
      {"//a", R"(//"a")"},
      {"\\\\?a", R"(\\?"a")"},
      {"/a >>?b", R"(/"a" >>?"b")"},
      {"/a <<!*", R"(/"a" <<!*)"},
      {"/a >b", R"(/"a" >"b")"},
      {"/a <b", R"(/"a" <"b")"},
      {"/a ;-b -;c", R"(/"a" >"b" <"c")"},
      {"->a <-b --c", R"(->"a" <-"b" --"c")"},
      {"/{2;3}", "(/.){2;3}"},
      {"->{1;3}", "(->.){1;3}"},
      {"//a{2}", R"((//"a"){2;2})"},
      {"/a{1;}", R"((/"a"){1;})"},
      {"/(p|div)", R"((/"p" | /"div"))"},
      {"(/p|/div)", R"((/"p" | /"div"))"},
      {"/(p/q|r)", R"((/"p" /"q" | /"r"))"},
      {"(/a|/b){2;5}", R"((/"a" | /"b"){2;5})"},
      {"(/a|/b){3}", R"((/"a" | /"b"){3;3})"},
      {"(/a|/b){2;}", R"((/"a" | /"b"){2;})"},
      {"(/a|/b)*", R"((/"a" | /"b"){0;})"},
      {"(/a|/b)+", R"((/"a" | /"b"){1;})"},
      {"(/a|/b)", R"((/"a" | /"b"))"},
      {"(/a|/b)?", R"((/"a" | /"b")?)"},
      {"(/a)<t>!", R"((/"a")<(t)>!)"},
      {"(/a .n(/b) /c)", R"((/"a" ."n"(/"b") /"c"))"},
      {"(/a .(/b))", R"((/"a" .(/"b")))"},
      {"(/a/. | /b)", R"((/"a" /. | /"b"))"},
      {"/a$", R"(/"a"$)"},
      {"->(a && b)", "->*label<(a)&(b)>"},
      {"->(a && !b)", "->*label<(a)&(!b)>"},
      {"<-(a || b)", "<-*label<(a|b)>"},
      {"--(!a)", "--*label<(!a)>"},
      {"->(a)", R"((->"a"))"},
      {"->(a | b)", R"((->"a" | ->"b"))"},
      {"->(a && b){2}", "(->*label<(a)&(b)>){2;2}"},
      {"/a*", R"(/glob"a*")"},
      {"/\"a*\"", R"(/"a*")"},
      {"/*", "/*"},
      {"/'*'", R"(/"*")"},
      {"/(/a.c/)", R"(/regex"a.c")"},
      {"/(/(?i)ab/)", R"(/regex"(?i)ab")"},
      {"^", "^"},
      {"\\", "\\*"},
      {"\\\\", "\\\\*"},
      {"/a\\ .or. /b", R"(/"a" \* || /"b")"},
      {"^/a", R"(^ /"a")"},
      {"^::title", R"(^ ::"title")"},
      {"*//a", R"(^ *//"a")"},
      {"*//a*", R"(^ *//glob"a*")"},
      {"*//(a|b)", R"(^ (*//"a" | *//"b"))"},
      {"$$.m/a", R"($$."m" /"a")"},
      {"((@))/a", R"(((@)) /"a")"},
      {"/a::title", R"(/"a" ::"title")"},
      {"/a::", R"(/"a" ::)"},
      {"/a:: .or. /b", R"(/"a" :: || /"b")"},
      {"/a:::name", R"(/"a" :::"name")"},
      {"/a::::kind", R"(/"a" ::::"kind")"},
      {"::x", R"(::"x")"},
      {"/a || /b", R"(/"a" || /"b")"},
      {"/a .or. /b", R"(/"a" || /"b")"},
      {"/a .vel. /b", R"(/"a" || /"b")"},
      {"/a .или. /b", R"(/"a" || /"b")"},
      {"/a <=> /b", R"(/"a" <=> /"b" {stages before join: 0})"},
      {"/a <=>? /b", R"(/"a" <=>? /"b" {stages before join: 0})"},
      {"/a <=> /b <=>? /c", R"(/"a" <=> /"b" <=>? /"c" {stages before join: 0})"},
      {"/x<a>", R"(/"x"<(a)>)"},
      {"/x<!a>", R"(/"x"<(!a)>)"},
      {"/x<*>", R"(/"x"<(*)>)"},
      {"/x<a || b && c>", R"(/"x"<(a|b)&(a|c)>)"},
      {"/x<!(a && b)>", R"(/"x"<(!a|!b)>)"},
      {"/x<!(a || b)>", R"(/"x"<(!a)&(!b)>)"},
      {"/x<!!a>", R"(/"x"<(a)>)"},
      {"/x<a><b>", R"(/"x"<(a)&(b)>)"},
      {"/x<a && b>", R"(/"x"<(a)&(b)>)"},
      {"/x<a .and. b>", R"(/"x"<(a)&(b)>)"},
      {"/x<a .και. b>", R"(/"x"<(a)&(b)>)"},
      {"/x<a .и. b>", R"(/"x"<(a)&(b)>)"},
      {"/x<.not. a>", R"(/"x"<(!a)>)"},
      {"/x<.not.>", R"(/"x"<(.not.)>)"},
      {"/x<'.or.'>", R"(/"x"<(.or.)>)"},
      {"/x<xml:lang>", R"(/"x"<(xml:lang)>)"},
      {"/x<a || a>", R"(/"x"<(a|a)>)"},
      {"/x(:a)", R"(/"x"<(a)>)"},
      {"/<heading>", "/*<(heading)>"},
      {"/x<a", R"(/"x" <"a")"},
  };
  for (const auto& [query, tree] : cases) {
    const ParseOutcome out = parse_run(query);
    // EXPECT lets the remaining rows run after a mismatch. On a refusal out.text holds the error
    // message, so the log also says why the query did not parse.
    EXPECT_TRUE(out.ok) << query << ": " << out.text;
    EXPECT_EQ(out.text, tree) << query;
  }
}

// Each diagnostic with its text and the character position it points at.
TEST(Parser, Diagnostics) {
  struct Case {
    std::string query;
    std::string message;
    std::optional<std::uint64_t> at;
  };
  // The space after the sign decides the reading: '/a >b' is a sibling hop in the tree table,
  // while '/a > b' is refused. The position is that of the token after the sign, 5 for the b.
  const std::string sibling_gt =
      "'>' followed by a space is the comparison; the sibling hop is glued to its name: '>name' ('>*' for any)";
  // Positions count from zero. When the input runs out, the error falls on the last token: '/a /b
  // ||' gives 6, the '||', whereas '/a /b || ]' gives 9, the ']' that could not be used. A query
  // without tokens has nothing to point at and expects nullopt.
  const std::vector<Case> cases = {
      {"", "empty query", std::nullopt},
      {"   ", "empty query", std::nullopt},
      {"/a)", "unexpected trailing input at ')'", 2},
      {"/a /b ||", "a query branch needs at least one step or a projection", 6},
      {"/a /b || ]", "expected a navigation operator ('/', '//', '\\', …)", 9},
      {"/a .1", "a mark name starts with a letter ('.name'); quote any other ('.\"1\"'), and recall a position with ((.N))", 3},
      {"/a > b", sibling_gt, 5},
      {"/x< a>",
       "'<' followed by a space is the comparison; the sibling hop is glued to its name: '<name' ('<*' for any)", 4},
      {"//{2}", "a quantifier attaches to a single-hop operator or a parenthesized group", 2},
      {"\\\\{2}", "a quantifier attaches to a single-hop operator or a parenthesized group", 2},
      {"/(/p|/div)", "the operator before '(' distributes over name alternatives; write the strict form '(/p|/div)'", 2},
      {"(/a|)", "a path-pattern alternative needs at least one hop", 4},
      {"( .m )", "a path-pattern alternative needs at least one hop", 5},
      {"(/a /b", "expected '|' or ')' in a path-pattern group", 5},
      {"(/a /b ]", "expected a navigation operator ('/', '//', '\\', …)", 7},
      {"/a:b", "':b' reads a record's field; a node's property is '::b'", 2},
      {"/a :b", "':b' reads a record's field; a node's property is '::b'", 3},
      {"/a::b:c", "':c' reads a record's field; a node's property is '::c'", 5},
      {"/a::.or.", "a query branch needs at least one step or a projection", 4},
      {"b", "expected a navigation operator before 'b' (queries are root-anchored; start with '/', or open with an "
            "expression head: '= expr')", 0},
      {"/a '.or.' /b", "expected a navigation operator before '.or.' (queries are root-anchored; start with '/', or "
                       "open with an expression head: '= expr')", 3},
      {"/]", "a navigation operator must be followed by a name", 1},
      {"/", "a navigation operator must be followed by a name", 0},
      {"\\]", "expected a navigation operator ('/', '//', '\\', …)", 1},
      {"(/a){5;2}", "quantifier {5,2} has max below min", 4},
      {"/a:::", "core metadata `:::` needs a key", 2},
      {"/a:::: /b", "adapter metadata `::::` needs a key", 7},
      {"*//?a", "'*//' searches the whole arbor and takes no reach ('*//?', '*//!')", 4},
      {"*//?(a|b)", "'*//' searches the whole arbor and takes no reach ('*//?', '*//!')", 8},
      {"*//(a/b|c)", "'*//(…)' takes name alternatives: each a single name or pattern", 9},
      {"*//{2}", "a quantifier attaches to a single-hop operator or a parenthesized group", 3},
      {"/a || || /b", "a query branch needs at least one step or a projection", 6},
      {"->(a && )", "a label selection holds label names joined by '&&', '||' and '!': ->(a && !b)", 8},
      {"->(a && b", "expected ')' closing the label selection", 8},
      {"/(/[/)", "bad regex '~([)': missing terminating ] for character class at offset 1", 1},
  };
  for (const Case& c : cases) {
    const ParseOutcome out = parse_run(c.query);
    EXPECT_FALSE(out.ok) << c.query << " parsed as " << out.text;
    EXPECT_EQ(out.text, c.message) << c.query;
    // Both sides are optional, so a row expecting nullopt also fails when a position turns up.
    EXPECT_EQ(out.at, c.at) << c.query;
  }
}

// A chain of joins is one list on the first query, not a nested chain: here joins holds /b and /c,
// and neither has joins of its own. The outer flag sits on the expression to the right of its
// operator, so '<=>?' marks /c while the head /a stays false.
TEST(Parser, JoinedExpressionsAreFlat) {
  auto lexed = lexer::lex("/a <=> /b <=>? /c");
  ASSERT_TRUE(lexed);
  auto query = parser::parse(lexed->tokens, std::span<const Span>(lexed->spans));
  ASSERT_TRUE(query);
  ASSERT_EQ(query->joins.size(), 2u);
  EXPECT_FALSE(query->outer);
  EXPECT_FALSE(query->joins[0].outer);
  EXPECT_TRUE(query->joins[1].outer);
  for (const Query& joined : query->joins) EXPECT_TRUE(joined.joins.empty());
}

TEST(Parser, CopiesAreDeepAndIndependent) {
  auto lexed = lexer::lex("/r (/a|/b*)+<t> .m /c*");
  ASSERT_TRUE(lexed);
  auto query = parser::parse(lexed->tokens, std::span<const Span>(lexed->spans));
  ASSERT_TRUE(query);
  Query copy = *query;
  EXPECT_EQ(debug_tree(copy), debug_tree(*query));
  // elements[1] is the group, right after /r. It is held in a Box, so if copying a Box shared its
  // target, the clear() below would empty the original's group too.
  auto& group = std::get<Box<Group>>(copy.branches[0].elements[1].element);
  group->alts.clear();
  // Drops /c* from the copy's own vector; the original must still print all four elements.
  copy.branches[0].elements.pop_back();
  EXPECT_EQ(debug_tree(*query), R"(/"r" (/"a" | /glob"b*"){1;}<(t)> ."m" /glob"c*")");
}

// 64 levels parse; the 65th fails, whatever the nesting is made of, and deep
// input never exhausts the stack.
TEST(Parser, NestingLimit) {
  // The branch walk takes one level, each group's alternative one more.
  const ParseOutcome deepest = parse_run(parse_repeat("(", 63) + "/a" + parse_repeat(")", 63));
  // 63 groups plus the level of the branch walk make 64, the greatest depth accepted.
  EXPECT_TRUE(deepest.ok) << deepest.text;
  const ParseOutcome too_deep = parse_run(parse_repeat("(", 64) + "/a" + parse_repeat(")", 64));
  EXPECT_EQ(too_deep.text, "query nested more than 64 levels deep");
  // The opening parentheses occupy positions 0 to 63, so 64 is the '/' that follows them.
  EXPECT_EQ(too_deep.at, 64u);

  // Groups and pattern-push bodies share the one counter.
  const ParseOutcome mixed = parse_run(parse_repeat("(/a .p(", 70) + "/b" + parse_repeat("))", 70));
  // A repetition opens a group and a push body, two levels, so the limit is reached around the
  // 32nd repetition, long before /b.
  EXPECT_EQ(mixed.text, "query nested more than 64 levels deep");

  // None of these inputs closes its parentheses. The limit has to be reported on the way down; if
  // the parser went on to the end, it would complain about something else.
  for (const std::string& deep : {parse_repeat("(", 100000), parse_repeat("/(a", 50000), parse_repeat("(/a .p(", 30000)}) {
    EXPECT_EQ(parse_run(deep).text, "query nested more than 64 levels deep");
  }
  // Deep trait parentheses fail the trait reading quietly; the "<" then reads as a hop.
  EXPECT_FALSE(parse_run("/x<" + parse_repeat("(", 100000) + "a" + parse_repeat(")", 100000) + ">").ok);
}

TEST(Parser, TraitClauseLimit) {
  // For n = 2 this builds /x<(a0 && b0) || (a1 && b1)>. Its clauses pick one side of each pair,
  // (a0|a1)&(a0|b1)&(b0|a1)&(b0|b1), so n pairs make 2^n clauses: 9 pairs give exactly 512, and 10
  // give 1024.
  auto disjunction_of_pairs = [](int n) {
    std::string text = "/x<";
    for (int i = 0; i < n; ++i) {
      if (i > 0) text += " || ";
      text += "(a" + std::to_string(i) + " && b" + std::to_string(i) + ")";
    }
    return text + ">";
  };
  auto lexed = lexer::lex(disjunction_of_pairs(9));
  ASSERT_TRUE(lexed);
  auto query = parser::parse(lexed->tokens, std::span<const Span>(lexed->spans));
  ASSERT_TRUE(query) << query.error().message;
  const Step& step = std::get<Step>(query->branches[0].elements[0].element);
  ASSERT_EQ(step.traits.size(), 512u);
  // Literal order: the left operand's literals first, the first clause picks every "a".
  EXPECT_EQ(step.traits.front(), (std::vector<std::string>{"a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8"}));
  EXPECT_EQ(step.traits.back(), (std::vector<std::string>{"b0", "b1", "b2", "b3", "b4", "b5", "b6", "b7", "b8"}));

  const std::string too_complex = "trait filter too complex: its normal form exceeds 512 clauses";
  EXPECT_EQ(parse_run(disjunction_of_pairs(10)).text, too_complex);
  EXPECT_EQ(parse_run(disjunction_of_pairs(40)).text, too_complex);  // refused before multiplying out
  // 512 repetitions plus the last a make 513 clauses of one name each. They are identical yet
  // still exceed the limit, so repeats are counted, not merged. The label selection below is held
  // to the same limit with the same message.
  EXPECT_EQ(parse_run("/x<" + parse_repeat("a && ", 512) + "a>").text, too_complex);
  EXPECT_EQ(parse_run("->(" + parse_repeat("a && ", 512) + "a)").text, too_complex);
  // A long disjunction is one clause, read in linear time.
  EXPECT_TRUE(parse_run("/x<" + parse_repeat("a || ", 20000) + "a>").ok);
}

TEST(Parser, NamePatterns) {
  // In these rows the '*' is what makes a pattern: a?b and [ab] stay literal without it. Once a
  // '*' is present, brackets and braces are read as glob syntax, which is why 'a[b*' below is
  // refused as unclosed.
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"a?b", "Literal"}, {"[ab]", "Literal"}, {"*", "Any"}, {"a*", "Glob"}, {"x*{y,z}", "Glob"}};
  for (const auto& [text, kind] : kinds) {
    auto test = parser::compile_name_pattern(text, false);
    ASSERT_TRUE(test) << text;
    const std::size_t index = test->form.index();
    // Compares the position within the form variant, 0 for a literal, 1 for a glob and 3 for any
    // name. Reordering the variant's alternatives would break this mapping.
    EXPECT_EQ(index, kind == "Literal" ? 0u : kind == "Glob" ? 1u : 3u) << text;
  }
  // The second argument marks the text as quoted, so its '*' is an ordinary character.
  auto quoted = parser::compile_name_pattern("a*", true);
  ASSERT_TRUE(quoted);
  EXPECT_EQ(std::get<NameTest::Literal>(quoted->form).name, "a*");
  for (const auto& [text, message] : std::vector<std::pair<std::string, std::string>>{
           {"a[b*", "bad glob 'a[b*': unclosed character class; missing ']'"},
           {"a{b*", "bad glob 'a{b*': unclosed alternate group; missing '}'"}}) {
    auto bad = parser::compile_name_pattern(text, false);
    ASSERT_FALSE(bad) << text;
    EXPECT_EQ(bad.error().message, message);
    EXPECT_EQ(bad.error().kind, ErrorKind::Parse);
  }
}

TEST(Parser, NameTestsMatchNames) {
  // Returns the first step by value because the parsed query is destroyed on return. Failures give
  // nullopt, but std::get throws if the first element is not a Step, so queries passed here must
  // open with a plain hop.
  auto step_of = [](std::string_view query) -> std::optional<Step> {
    auto lexed = lexer::lex(query);
    if (!lexed) return std::nullopt;
    auto parsed = parser::parse(lexed->tokens, std::span<const Span>(lexed->spans));
    if (!parsed) return std::nullopt;
    return std::get<Step>(parsed->branches[0].elements[0].element);
  };
  const auto glob = step_of("/b*k*s");
  ASSERT_TRUE(glob);
  const auto& g = std::get<NameTest::GlobTest>(glob->matcher.form).glob;
  EXPECT_TRUE(g.matches("books"));
  // '*' may match nothing, so "bks" passes. "book" fails because the glob must cover the whole
  // name and ends in s.
  EXPECT_TRUE(g.matches("bks"));
  EXPECT_FALSE(g.matches("book"));
  const auto regex = step_of("/(/(?i)^bö+k$/)");
  ASSERT_TRUE(regex);
  const auto& r = std::get<NameTest::RegexTest>(regex->matcher.form).regex;
  // Case folding has to reach beyond ASCII for Ö to match ö. "bk" fails because ö+ needs at least
  // one.
  EXPECT_TRUE(r.found("BÖÖK"));
  EXPECT_FALSE(r.found("bk"));
}

TEST(Parser, ScopePaths) {
  auto two_steps = parser::parse_scope_path("/books/*");
  ASSERT_TRUE(two_steps);
  ASSERT_EQ(two_steps->size(), 2u);
  EXPECT_EQ(debug_tree((*two_steps)[0]) + " " + debug_tree((*two_steps)[1]), R"(/"books" /*)");
  // A leading '^' is accepted but adds no step, so the size stays 2.
  auto rooted = parser::parse_scope_path("^/books/*");
  ASSERT_TRUE(rooted);
  EXPECT_EQ(rooted->size(), 2u);

  const std::vector<std::pair<std::string, std::string>> failures = {
      {"/books/* | count", "a scope path ends with its last step: '/books/* | count'"},
      {"::title", "a scope path ends with its last step: '::title'"},
      {"", "the arrow's argument opens with a scope path ('/books/*', '//a') or with '::'"},
      {"title", "the arrow's argument opens with a scope path ('/books/*', '//a') or with '::'"},
  };
  for (const auto& [text, message] : failures) {
    auto result = parser::parse_scope_path(text);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error().message, message);
    EXPECT_EQ(result.error().kind, ErrorKind::Parse);
    // Scope path errors carry no position, unlike most refusals of a whole query.
    EXPECT_FALSE(result.error().at);
  }
}

TEST(Parser, Identifiers) {
  // The Arabic digit in "x٣" counts as a digit: allowed after the first character, refused as the
  // first one in "٣x" below.
  for (std::string_view yes : {"a1", "_x", "été", "x٣"}) EXPECT_TRUE(parser::is_identifier(yes)) << yes;
  for (std::string_view no : {"", "1a", "a-b", "a.b", "٣x"}) EXPECT_FALSE(parser::is_identifier(no)) << no;
}

TEST(Parser, ExpectLeavesTheCursorOnAMismatch) {
  const std::vector<Token> tokens = {Token(tok::RParen{}), Token(tok::Semi{})};
  parser::ParserState state;
  state.tokens = tokens;
  // A match advances the cursor past the token. The third argument describes what was wanted, and
  // on a mismatch expect puts "expected " in front of it.
  ASSERT_TRUE(parser::expect(state, Token(tok::RParen{}), "')' to close a pattern push"));
  EXPECT_EQ(state.cursor, 1u);
  auto missing = parser::expect(state, Token(tok::RParen{}), "')' to close a pattern push");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "expected ')' to close a pattern push");
  EXPECT_EQ(state.cursor, 1u);
}

TEST(Parser, ClosesWithTableIsFalseForWhatDoesNotEndInATable) {
  // Texts that do not parse, such as "" and "/rows)", yield false and not an error. "/rows |
  // table" is false because table stands after the plain pipe, not after '@|'.
  for (std::string_view text : {"", "/rows", "/rows)", "/rows | table", "/a ~ b", "(/a"}) {
    EXPECT_FALSE(query::closes_with_table(text)) << text;
  }
}

}  // namespace
