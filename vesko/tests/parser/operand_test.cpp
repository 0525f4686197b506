/*
 * Checks the expression reader and the query parser by comparing printed trees, or error messages
 * with their positions, against tables of short texts. One helper drives detail::parse_expression
 * on a ParserState of its own, so it can look at the cursor and the nesting depth afterwards;
 * another goes through parser::parse and takes the position from the returned error. A third
 * answers yes or no for chains too long to print. Each text is lexed afresh and gets its own
 * parse, so the tests share no state and can run in any order. Trees and messages are compared
 * verbatim, so a change of wording, spacing or tree printing fails here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lexer/lexer.hpp"
#include "parser/parser.hpp"
#include "parser/internal.hpp"
#include "unparse/unparse.hpp"

namespace {

using namespace vesko;

// Result of one read in a form the tables can compare directly. A lexer failure, a parse error and
// a leftover token all end with ok false and differ by the text: "lex: ..." , the bare parser
// message, or "trailing ..." followed by the token.
struct OperandOutcome {
  bool ok = false;
  std::string text;                 // the tree, or the error message
  // Empty on success, on a lexer failure and when there are no spans. An empty value differs from
  // position 0, which many diagnostics really report.
  std::optional<std::uint64_t> at;  // error position
};

// Reads the text as one whole expression, as a group's content is read, and
// positions errors as the parse entry does.
OperandOutcome expression(std::string_view text, std::vector<std::string> parameters = {}) {
  // A lexer failure is returned as an outcome instead of stopping the test, so the case loop
  // reports it with its text and goes on to the next case.
  auto lexed = lexer::lex(text);
  if (!lexed) return {false, "lex: " + lexed.error().message, std::nullopt};
  parser::ParserState state;
  state.tokens = lexed->tokens;
  // Names listed here are readable as "$name" in the text. With {"x"}, "$x" reads as param("x");
  // with the default empty list the same "$x" is an error.
  state.parameters = std::move(parameters);
  auto read = parser::detail::parse_expression(state);
  // Called after the read has stopped, and captures by reference, so it sees the final cursor. It
  // turns that token index into the start of the token in the text.
  auto position = [&] {
    // The cursor may stand one past the last token, so it is clamped to the last span: "(1 + 2"
    // ends with cursor 4 over four tokens and reports 5, the start of "2". The empty check comes
    // first because size() - 1 would wrap around on an empty list.
    return lexed->spans.empty() ? std::optional<std::uint64_t>{}
                                : std::optional<std::uint64_t>(
                                      lexed->spans[std::min(state.cursor, lexed->spans.size() - 1)].start);
  };
  if (!read) {
    // Failures of the reader must carry the Parse kind as well as the right message. EXPECT is
    // used because the ASSERT macros return void and cannot stand in a function that returns a
    // value.
    EXPECT_EQ(read.error().kind, ErrorKind::Parse) << text;
    return {false, read.error().message, position()};
  }
  // A successful read may still stop before the end of the text. The outcome then counts as failed
  // and names the token under the cursor, which is what ReadsStopWhereTheGrammarSays compares.
  if (!state.at_end()) return {false, "trailing " + state.peek()->debug(), position()};
  // Levels taken while reading must all be given back after a complete read. A level left behind
  // would count against the nesting limit of whatever is read next with the same state.
  EXPECT_EQ(state.depth, 0u) << text;
  return {true, debug_tree(**read), std::nullopt};
}

// Reads the text as a whole query through the public entry. The spans are handed to the parser, so
// the error already holds its position and no cursor arithmetic is needed here, unlike in
// expression().
OperandOutcome query(std::string_view text) {
  auto lexed = lexer::lex(text);
  if (!lexed) return {false, "lex: " + lexed.error().message, std::nullopt};
  auto parsed = parser::parse(lexed->tokens, std::span<const Span>(lexed->spans));
  if (!parsed) return {false, parsed.error().message, parsed.error().at};
  return {true, debug_tree(*parsed), std::nullopt};
}

// Reads and drops the expression without printing it: long chains must
// neither overflow the stack nor leak.
bool parses(std::string_view text) {
  auto lexed = lexer::lex(text);
  if (!lexed) return false;
  parser::ParserState state;
  state.tokens = lexed->tokens;
  auto read = parser::detail::parse_expression(state);
  // The tree is dropped when read leaves scope, so a call also exercises the destructor on the
  // whole chain. Checking at_end() matters: a reader that gave up halfway along a chain would
  // otherwise pass.
  return read && state.at_end();
}

// Joins n copies of the piece with nothing between them, so a separator belongs in the piece
// itself: "1 + " twice gives "1 + 1 + ", which still needs a last operand. A count of 0 gives an
// empty string.
std::string operand_repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct TreeCase {
  std::string text;
  std::string tree;
};

// The position is the start of the token where reading stopped, which need not be the offending
// character. In "$.a- 1" the minus stands at 3, but 5 is expected, the start of the token after
// it.
struct ErrorCase {
  std::string text;
  std::string message;
  std::optional<std::uint64_t> at;
};

// Pins precedence, grouping to the left and the part spaces play. "2 idiv 3 x 4" groups as (2 idiv
// 3) x 4, so both words share one level. "$.a+1" without spaces is a register named "a+1", and "-
// 5" negates while "-5" is a literal. Parentheses around arithmetic leave no node of their own,
// whereas a parenthesized condition prints as parens(...).
TEST(OperandParser, OperatorLevels) {
  const std::vector<TreeCase> cases = {
      {"1 + 2 * 3", "(1 + (2 * 3))"},
      {"1 - 2 - 3", "((1 - 2) - 3)"},
      {"$.a div 2 mod 3", R"((($."a" div 2) mod 3))"},
      {"2 idiv 3 x 4", "((2 idiv 3) x 4)"},
      {"(1 + 2) * 3", "((1 + 2) * 3)"},
      {"- $.a:name", R"(neg(field($."a"; "name")))"},
      {"- 5", "neg(5)"},
      {"-5", "-5"},
      {"- - 5", "neg(neg(5))"},
      {"$.a+1", R"($."a+1")"},
      {"$.a-b", R"($."a-b")"},
      {"(1 + 2)", "(1 + 2)"},
      {"(::a == 1)", R"(parens(cmp(path(::"a") == 1)))"},
      {"(/a|/b)/c", R"(path((/"a" | /"b") /"c"))"},
      {"(/a|/b)::t", R"(path((/"a" | /"b") ::"t"))"},
      {"\"a\" * \"b\"", R"(("a" * "b"))"},
  };
  // Nonfatal checks let the loop finish, so one run lists all the broken rows. When a read fails,
  // the text holds the parser's message, which the first check prints beside the input.
  for (const auto& c : cases) {
    const OperandOutcome out = expression(c.text);
    EXPECT_TRUE(out.ok) << c.text << ": " << out.text;
    EXPECT_EQ(out.text, c.tree) << c.text;
  }
}

TEST(OperandParser, PrimaryForms) {
  const std::vector<TreeCase> cases = {
      // Registers and references.
      {"$.", "$."},
      {"$.3", "$.3"},
      {"$.x3", R"($."x3")"},
      {"@.", "@."},
      {"$_", "$_"},
      {"$ord", "$ord"},
      {"$7", "$7"},
      {"%+", "%+"},
      {"$*", "context($*)"},
      {"$$2/child::p", R"(context($$2 /"child" ::"p"))"},
      {"$$0", "outer(path())"},
      {"_", "outer(path())"},
      {"$$0/a::p", R"(outer(path(/"a" ::"p")))"},
      {"_/a::p", R"(outer(path(/"a" ::"p")))"},
      {"$-", "$-"},
      {"$-::p", R"($-::"p")"},
      {"@-", "@-"},
      {"@*::p", R"(@*::"p")"},
      {"@*:::k", R"(@*:::"k")"},
      // Paths.
      {"/a/b::c", R"(path(/"a" /"b" ::"c"))"},
      {"::x", R"(path(::"x"))"},
      {"::", "path(::)"},
      {"/a:::source", R"(path(/"a" :::"source"))"},
      {"^::title", R"(path(^ ::"title"))"},
      {"^/a", R"(path(^ /"a"))"},
      {"*//a", R"(path(^ *//"a"))"},
      {"((@x))/a", R"(path(((@"x")) /"a"))"},
      {"$$.m/a", R"(path($$."m" /"a"))"},
      {"((!'x'))/a", R"(path(((!"x")) /"a"))"},
      {"-->ref", R"(path(-->{label:"ref"}*))"},
      {"::cites-->", R"(path(-->{property:"cites"}*))"},
      {"::cites-->/t", R"(path(-->{property:"cites"}* /"t"))"},
      // Words and literals.
      {"'x'", R"("x")"},
      {"\"x\"", R"("x")"},
      {"true", "true"},
      {"null", "null"},
      {"1,5", "1.5f"},
      {"(/^a/)", R"("^a")"},
      {"now()", "now()"},
      // Postfix reads.
      {"$.x[2]", R"(index($."x"; [2]))"},
      {"$.x[2..4; \"age\"]", R"(index($."x"; [2..4; "age"]))"},
      {"$.x[..3]", R"(index($."x"; [..3]))"},
      {"$.x[-1, 2..]", R"(index($."x"; [-1; 2..]))"},
      {"$.x[1][2]", R"(index(index($."x"; [1]); [2]))"},
      {"::name:x", R"(field(path(::"name"); "x"))"},
      {":name", R"(field($_; "name"))"},
      {"$.x:a:b", R"(field(field($."x"; "a"); "b"))"},
      {"/a:.n", R"(peer(path(/"a"); $."n"))"},
      {"/a:.3", R"(peer(path(/"a"); $.3))"},
      {"/a:@.", "peer(path(/\"a\"); @.)"},
      {"_:.t", R"(peer(outer(path()); $."t"))"},
      {"$$2:%.", R"(peer(context($$2); %.))"},
      {"$.x:::source", R"(meta($."x"; "source"))"},
      {"$.x:a:::k", R"(meta(field($."x"; "a"); "k"))"},
      // Composite literals.
      {"@()", "list()"},
      {"@(1, 2; 3)", "list(1; 2; 3)"},
      {"@(1; $.x)", R"(list(1; $."x"))"},
      {"#()", "table()"},
      {"#(@(a; b))", R"(table(header("a"; "b")))"},
      {"#(@(1; 2.5))", R"(table(header("1"; "2.5")))"},
      // The header reads bare names as texts, "true" included.
      {"#(@(true))", R"(table(header("true")))"},
      {"#(%(1; 2), %(3; 4))", "table(row(1; 2); row(3; 4))"},
      {"#(@(name; age); %(name = \"Rirevi\"; 22))", R"(table(header("name"; "age"); row("name"="Rirevi"; 22)))"},
      {"@%(@(a); %(1))", R"(records(header("a"); row(1)))"},
      // Ranges.
      {"1..5", "range(1; 5)"},
      {"1..10..2", "range(1; 10; 2)"},
      {"-3..3", "range(-3; 3)"},
      {"1..($.n)..2", R"(range(1; $."n"; 2))"},
      {"1..($.n)..($.m)", R"(range(1; $."n"; $."m"))"},
      {"($.n + 1)..5", R"(range(($."n" + 1); 5))"},
  };
  for (const auto& c : cases) {
    const OperandOutcome out = expression(c.text);
    EXPECT_TRUE(out.ok) << c.text << ": " << out.text;
    EXPECT_EQ(out.text, c.tree) << c.text;
  }
  // The parameter list is what makes "$x" legal here; "$ord" needs no entry in it.
  // ExpressionDiagnostics reads "$x" without the list and expects an error at 1.
  const OperandOutcome param = expression("$x + $ord", {"x"});
  EXPECT_EQ(param.text, R"((param("x") + $ord))");
}

TEST(OperandParser, Conditions) {
  const std::vector<TreeCase> cases = {
      {"::x > 3", R"(parens(cmp(path(::"x") > 3)))"},
      {"::x .gt. 3", R"(parens(cmp(path(::"x") > 3)))"},
      {"::x .μεγαλύτερο. 3", R"(parens(cmp(path(::"x") > 3)))"},
      {"::x .menor. 3", R"(parens(cmp(path(::"x") < 3)))"},
      {"::x .неболее. 3", R"(parens(cmp(path(::"x") <= 3)))"},
      {"::x .τουλάχιστον. 3", R"(parens(cmp(path(::"x") >= 3)))"},
      {"::x <= 1 && ::y >= 2", R"(parens(and(cmp(path(::"x") <= 1), cmp(path(::"y") >= 2))))"},
      {"::x != 2", R"(parens(cmp(path(::"x") != 2)))"},
      {"::x *= \"b\"", R"(parens(cmp(path(::"x") *= "b")))"},
      {"::a || ::b && ::c", R"(parens(or(path(::"a"), and(path(::"b"), path(::"c")))))"},
      {"::a && ::b || ::c", R"(parens(or(and(path(::"a"), path(::"b")), path(::"c"))))"},
      {"::a .et. ::b .vel. ::c", R"(parens(or(and(path(::"a"), path(::"b")), path(::"c"))))"},
      {"!!::a", R"(parens(not(not(path(::"a")))))"},
      {".non. ::a", R"(parens(not(path(::"a"))))"},
      // Patterns and the pattern-or-operand decision.
      {"::n == \"a\"*", R"(parens(cmp(path(::"n") = pattern("a" *))))"},
      {"::n !== *\"b\"*", R"(parens(cmp(path(::"n") != pattern(* "b" *))))"},
      {"::n == \"a\"", R"(parens(cmp(path(::"n") = pattern("a"))))"},
      {"::n == '*'", R"(parens(cmp(path(::"n") = pattern("*"))))"},
      {"::n = \"a\"", R"(parens(cmp(path(::"n") = "a")))"},
      {"::n == \"a\" + \"b\"", R"(parens(cmp(path(::"n") == ("a" + "b"))))"},
      {"::n == $.k", R"(parens(cmp(path(::"n") == $."k")))"},
      {"::n == (/^a/)", R"(parens(cmp(path(::"n") == "^a")))"},
      // The expression level.
      {"::x ?? 0", R"(coalesce(path(::"x"); 0))"},
      {"::x ?? ::y ?? 0", R"(coalesce(path(::"x"); coalesce(path(::"y"); 0)))"},
      {"::x > 1 ?? 0", R"(coalesce(parens(cmp(path(::"x") > 1)); 0))"},
      {"::x > 1 ? \"big\" : \"small\"", R"(cond(cmp(path(::"x") > 1) ? "big" : "small"))"},
      {"::a ? 1 : ::b ? 2 : 3", R"(cond(path(::"a") ? 1 : cond(path(::"b") ? 2 : 3)))"},
      {"::lang ?= \"en\" ? 1 : \"de\" ? 2 : 0", R"(match(path(::"lang"); "en" => 1; "de" => 2; else 0))"},
      {"::x ?= (/(?i)ab/) ? 1 : 0", R"(match(path(::"x"); ~"(?i)ab" => 1; else 0))"},
  };
  for (const auto& c : cases) {
    const OperandOutcome out = expression(c.text);
    EXPECT_TRUE(out.ok) << c.text << ": " << out.text;
    EXPECT_EQ(out.text, c.tree) << c.text;
  }
}

// Each row pins the message and the position together. Where the input ends too early, the
// position falls back to the last token: "::x ?= 1 ? 2" lacks its ':' and reports 11, the start of
// the final "2".
TEST(OperandParser, ExpressionDiagnostics) {
  // Shared by the rows for "==" and "=", which must give the same advice and differ in position
  // alone, 7 against 6.
  const std::string lone_star =
      "a lone '*' is not a pattern — attach it to a string (*\"...\"*, \"...\"*), quote it ('*') to compare against "
      "the literal star, or test existence with the bare key";
  const std::string provenance =
      "':::key' after a value reads its provenance: write it after a register value ($.name), the topic ($_), or a "
      "record field";
  // Messages are compared character by character, so the long runs of spaces inside some of them
  // are part of the expectation and must be kept when a row is edited.
  const std::vector<ErrorCase> cases = {
      // Operator spacing.
      {"$.a +1", "'+' is an operator and takes a space on both sides: write ' + '", 4},
      {"$.a *2", "'*' is an operator and takes a space on both sides: write ' * '", 4},
      {"$.a- 1", "'-' is an operator and takes a space on both sides: write ' - '", 5},
      {"1 + $.a- .5", "'-' is an operator and takes a space on both sides: write ' - '", 9},
      {"10-2", "'-' is an operator and takes a space on both sides: write '10 - 2', or quote a text that holds it "
               "('\"10-2\"')", 0},
      {"10*2", "'*' is an operator and takes a space on both sides: write '10 * 2', or quote a text that holds it "
               "('\"10*2\"')", 0},
      {"1.5+2-3", "'+' is an operator and takes a space on both sides: write '1.5 + 2 - 3', or quote a text that "
                  "holds it ('\"1.5+2-3\"')", 0},
      {"x 2", "'x' is the matrix product and stands between two operands; the string is written quoted (\"x\")", 0},
      // Comparisons and patterns.
      {"::x >3", "'>' glued to what follows is the sibling hop; the comparison is spaced: '::x > 3'", 4},
      {"::x> 3",
       "'>' is an operator and takes a space on both sides: write ' > ' (the sibling hop is glued to its name: "
       "'>name')",
       3},
      {"::n = \"a\"*", "a pattern literal after '=' is retired: the pattern comparison is '==' ('== \"a\"*')", 9},
      {"::n != *\"a\"", "a pattern literal after '!=' is retired: the pattern comparison is '!==' ('!== *\"a\"')", 8},
      {"::n == *", lone_star, 7},
      {"::n = *", lone_star, 6},
      {"::n == \"a\"*\"${x}\"",
       "a pattern segment must be a literal string — an interpolated \"${...}\" hole cannot glob; use == with a path "
       "for a dynamic pattern",
       11},
      {"::n == \"a\"*\"b\"x", "a pattern segment must be a quoted string or the glob star", 14},
      {"::n = (/a/)", "'= (/…/)' is retired: the pattern comparison is '== (/…/)'", 6},
      {"::n != (/a/)", "'!= (/…/)' is retired: the pattern comparison is '!== (/…/)'", 7},
      {"::a and ::b", "the bare word 'and' is retired: write '&&' (or the dotted '.and.')", 4},
      // Conditionals and value matches.
      {"::x > 1 ?\"big\" : \"small\"", "'?' is an operator and takes a space on both sides: write ' ? '", 8},
      {"::c ? 1 :\"b\"", "':' is an operator and takes a space on both sides: write ' : '", 8},
      // A glued ":2" reads the field "2" of the then-branch; the colon is then missing.
      {"::c ? 1 :2", "expected ':' between the conditional's branches", 9},
      {"::c ? 1 2", "expected ':' between the conditional's branches", 8},
      {"::x ?= 0", "a value match needs at least one arm:                      '(x ?= k ? r : else)'", 7},
      {"::x ?= (/^a/)",
       "a value match needs a final else after the                              regex arm: '(x ?= ~(pat) ? r : else)'",
       7},
      {"::x ?= 1 ? 2 : (/^a/)",
       "a value match needs a final else after the                              regex arm: '(x ?= ~(pat) ? r : else)'",
       15},
      {"::x ?= 1 ? 2", "expected ':' after a value-match arm", 11},
      {"::x > 1 ?= 1 ? 2 : 3",
       "the value match compares a VALUE: '(x ?= k ? r : else)'                      — a boolean condition belongs "
       "to the plain conditional",
       11},
      // Registers and references.
      {"$", "expected '.name' (a register), a capture number ('$1'), '_', '-', 'ord' or '$N' (a joined node) after '$' in an operand", 0},
      {"$x", "expected '.name' (a register), a capture number ('$1'), '_', '-', 'ord' or '$N' (a joined node) after '$' in an operand: a register is written '$.x'", 1},
      {"$'x'", "expected '.name' (a register), a capture number ('$1'), '_', '-', 'ord' or '$N' (a joined node) after '$' in an operand", 1},
      {"$*2", "'$*2' is retired: the join's N-th node is '$$2'", 1},
      {"$ordinal", "'$ordinal' is retired: write '$ord'", 1},
      {"$0", "capture references are 1-based ('$1'); for the number 0 in parentheses write '( 0 )' or 0", 1},
      {"$99999999999999999999", "bad capture reference '$99999999999999999999'", 1},
      {"$$99999999999999999999", "bad join position '$$99999999999999999999'", 1},
      {"$$x",
       "the capsa is shared: '$.name', '$_' and '$ord' read the same register inside a body or a join condition; "
       "'_' is the served node, '$$N' a bound node, '$$.name' a mark",
       1},
      {"$-:::k", "an edge carries plain properties only ($-::prop)", 5},
      {"@-::::k", "an edge carries plain properties only (@-::prop)", 6},
      {"@x", "expected '-' (arrived edges), '.' (register), or '*' (the context) after '@' in an operand", 1},
      {"^", "'^' in operand position starts a root-anchored path;                          follow it with steps or a "
            "projection",
       0},
      {"now(1)", "now() takes no arguments (it is the invocation instant)", 0},
      {"((!'x')", "expected '))' to close the node-id anchor '((!…))'", 6},
      // Groups and postfix reads.
      {"(@x)", "a mark anchor is a node: write '((@x))' (single parentheses are the value side)", 0},
      {"(@)", "a mark anchor is a node: write '((@))' (single parentheses are the value side)", 0},
      {"(name)/a", "a mark anchor is a node: write '$$.name' (single parentheses are the value side)", 0},
      {"(1 + 2", "expected ')' to close a group", 5},
      {"$.x[a]",
       "'[a…]' on a value is not an index: a position, a range or a quoted column name indexes a value; a "
       "condition on a value is not read (write the filter on the pipe, '| [cond]')",
       5},
      {"$.x[1..b]", "'1..b' is not a range of positions", 8},
      {"$.x[::a]",
       "brackets on a value hold an index: a position ([2]), a range ([2..4], [..3]), or a column name ([\"age\"]); "
       "a condition on a value is not read",
       4},
      {"$.x[1, 2, 3]", "expected ']' to close the index", 8},
      {"/a:x", "':x' reads a record's field; a node's property is '::x'", 3},
      {"$.x:.n",
       "':.n' reads the register of the capsa standing at a node: write it after a node path (<-link:.n, \\/*:.n)",
       3},
      {"5:::k", provenance, 1},
      {"/a::b:::k", provenance, 5},
      {"$.x:::", "value provenance `:::` needs a key", 3},
      {"::.and.", "expected a value or path in a predicate, found the end of the query", 2},
      // Composite literals and ranges.
      {"@(1; ]", "expected a value or path in a predicate, found ']'", 5},
      {"@(1 2)", "a list literal separates its items with ';': @(a; b)", 4},
      {"#(%(1; 2); @(3; 4))",
       "a table's rows are records: write %(3; 4), not @(3; 4); only the header, standing first, is a list "
       "(#(@(name; age); %(\"Rirevi\"; 22)))",
       11},
      {"#(x)",
       "a table holds record rows %(…) after an optional header list of names: #(@(name; age); %(\"Rirevi\"; 22)), "
       "or #(%(1; 2); %(3; 4)) for an array",
       2},
      {"#(%(1) %(2))", "a table separates its rows with ';': #(%(1; 2); %(3; 4))", 7},
      {"#(%(1 2))", "a table row separates its items with ';': %(\"Rirevi\"; 22)", 6},
      {"#(@(1 + 2))",
       "a table's header is a list of names, bare or quoted (#(@(name; age); …)); a value computed there names "
       "nothing",
       10},
      {"#x", "expected '(' after '#'", 1},
      {"@%(%(1))", "the record array opens with its header list: @%(@(name; age); %(\"Devizu\"; 41))", 7},
      {"1..", "a range's bound is an integer or a parenthesized expression: 1..5, 1..(n + 1)", 0},
      {"1..(2", "expected ')' to close the range's bound", 4},
      {"($.a)..1..2..3", "a range has at most three parts: start..end..step", 5},
  };
  for (const ErrorCase& c : cases) {
    const OperandOutcome out = expression(c.text);
    // If the text is accepted by mistake, the outcome holds the tree, so the failure shows how it
    // was read.
    EXPECT_FALSE(out.ok) << c.text << " parsed as " << out.text;
    EXPECT_EQ(out.text, c.message) << c.text;
    // Compares optionals, so a missing position does not match an expected 0.
    EXPECT_EQ(out.at, c.at) << c.text;
  }
}

// What the grammar leaves for the caller stays under the cursor.
TEST(OperandParser, ReadsStopWhereTheGrammarSays) {
  // The second string is the debug form of the first token left over. In "$.x:::a:b" the
  // provenance read closes the postfix chain, so ":b" remains as a Field token, although "$.x:a:b"
  // is read to its end.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"$.x:::a:b", "Field"},
      {"($.n)..x", R"(Name { text: "..x", quoted: false, glued: true })"},
      {"\"a\" (1)", "Dollar"},  // a quoted word is never a call
      {"::n == \"a\"\"b\"", R"(Name { text: "b", quoted: true, glued: true })"},
      // The lexer keeps "*b" one name: the pattern ends at "a" and the rest is left.
      {"::n == \"a\"*b", R"(Name { text: "*b", quoted: false, glued: true })"},
      // "x" does not carry a single text on: it is a one-segment pattern.
      {"::n == \"a\" x \"b\"", R"(Name { text: "x", quoted: false, glued: false })"},
  };
  // The outcome counts as failed here even though the read itself succeeded. Comparing the whole
  // string with its "trailing " prefix keeps a real parse error from passing for a leftover token.
  for (const auto& [text, left] : cases) EXPECT_EQ(expression(text).text, "trailing " + left) << text;
}

// Pins when a bracket is a position and when it is a condition. An integer or a range of two
// bounds selects by position, and "[+2]" equals [2]. A quoted "3", a range of three parts or a
// word such as "+-2" becomes a where condition instead. "[+99999999999999999999]" is too large for
// an integer and turns into a condition on 1e+20, while the same digits without the sign are an
// error in QueryDiagnostics.
TEST(OperandParser, BracketsInPaths) {
  const std::vector<TreeCase> cases = {
      {"/a[3]", R"(/"a"[3])"},
      {"/a[-1]", R"(/"a"[-1])"},
      {"/a[+2]", R"(/"a"[2])"},
      {"/a[\"3\"]", R"(/"a"[where "3"])"},
      {"/a[+99999999999999999999]", R"(/"a"[where 1e+20f])"},
      {"/a[2..5]", R"(/"a"[2..5])"},
      {"/a[..3]", R"(/"a"[..3])"},
      {"/a[-2..]", R"(/"a"[-2..])"},
      {"/a[..]", R"(/"a"[..])"},
      {"/a[1..2..3]", R"(/"a"[where range(1; 2; 3)])"},
      {"/a[1..+-2]", R"(/"a"[where "1..+-2"])"},
      {"/a[+-2]", R"(/"a"[where "+-2"])"},
      {"/a[\"not\"]", R"(/"a"[where "not"])"},
      {"/a(?::x > 1)", R"(/"a"[where cmp(path(::"x") > 1)])"},
      {"/a[::x > 1][2]", R"(/"a"[where cmp(path(::"x") > 1)][2])"},
      {"/a[>b]", R"(/"a"[where path(>"b")])"},
      {"/a[/b::c-->x > 1]", R"(/"a"[where cmp(path(/"b" -->{property:"c" label:"x"}*) > 1)])"},
      {"(/a|/b)[::x]", R"((/"a" | /"b")[where path(::"x")])"},
      // Resolution forms.
      {"/paper::cites-->", R"(/"paper" -->{property:"cites"}*)"},
      {"/paper-->ref", R"(/"paper" -->{label:"ref"}*)"},
      {"/paper::cites-->[1]$", R"(/"paper" -->{property:"cites"}*[1]$)"},
      {"/p<--", R"(/"p" <--{}*)"},
      {"/p<--lbl(/a/*)", R"(/"p" <--{label:"lbl" scope:(/"a" /*)}*)"},
      {"/p[<--(/papers/*::cites)]", R"(/"p"[where path(<--{scope:(/"papers" /*) property:"cites"}*)])"},
      {"/p<--(/a/*::*)", R"(/"p" <--{scope:(/"a" /*) property:*}*)"},
      {"/p<--(/a/*::'*')", R"(/"p" <--{scope:(/"a" /*) property:"*"}*)"},
      {"/p<--(^/a/*::x)", R"(/"p" <--{scope:(/"a" /*) property:"x"}*)"},
      {"/p<--(::cites)", R"(/"p" <--{property:"cites"}*)"},
      {"/p::a=>(::b)", R"(/"p" =>{own:"a" compared:"b"}*)"},
      {"/p[::a=>(/people/*::id)]", R"(/"p"[where path(=>{own:"a" scope:(/"people" /*) compared:"id"}*)])"},
      {"/a::::size", R"(/"a" ::::"size")"},
  };
  for (const auto& c : cases) {
    const OperandOutcome out = query(c.text);
    EXPECT_TRUE(out.ok) << c.text << ": " << out.text;
    EXPECT_EQ(out.text, c.tree) << c.text;
  }
  // A leading "^" in the scope and the "(?" spelling leave no trace in the tree. The table above
  // has already matched both left sides to real trees, so two equal error messages cannot satisfy
  // these checks.
  EXPECT_EQ(query("/p<--(^/a/*::x)").text, query("/p<--(/a/*::x)").text);
  EXPECT_EQ(query("/a(?::x > 1)").text, query("/a[::x > 1]").text);
}

// Covers errors that need a whole query: brackets, arrows and their arguments. The positions come
// from the parser's own error, so this also checks that parser::parse maps tokens to spans.
TEST(OperandParser, QueryDiagnostics) {
  // Expected for three predicates, with the position just after the arrow has been read in full: 6
  // is the "]" of "/p[<--]". The third row hides the arrow in a group's second alternative, so the
  // check has to look inside groups. Outside a predicate "/p<--" is accepted, as BracketsInPaths
  // shows.
  const std::string unscoped_reverse =
      "an unscoped reverse resolution '<--' is not allowed inside a predicate (it would walk the whole arbor per "
      "node); give it a scope, '<--(/path/*::y)', or use an incoming edge '<-'";
  const std::vector<ErrorCase> cases = {
      {"/a[99999999999999999999]", "positional index [99999999999999999999] is out of range", 3},
      {"/a[-99999999999999999999]", "positional index [-99999999999999999999] is out of range", 3},
      {"/a[not ::x]", "the bare word 'not' is retired: write '!' (or the dotted '.not.')", 3},
      {"/a[::x or ::y]", "the bare word 'or' is retired: write '||' (or the dotted '.or.')", 7},
      {"/a[::x > 1", "expected ']' to close a predicate (')' for the '(?' spelling)", 9},
      {"/a(?::x > 1", "expected ']' to close a predicate (')' for the '(?' spelling)", 10},
      {"/a[::x ?? ::y]", "expected ']' to close a predicate (')' for the '(?' spelling)", 7},
      {"/a[< b]", "expected a value or path in a predicate, found '<'", 3},
      {"/a[]", "expected a value or path in a predicate, found ']'", 3},
      {"/p[<--]", unscoped_reverse, 6},
      {"/p[<--(::cites)]", unscoped_reverse, 15},
      {"/p[/a(/b|<--)]", unscoped_reverse, 12},
      {"/p<--()",
       "'<--()' is empty: write '<--' for the whole arbor, '<--(::y)' for a property, or '<--(/scope/*)' for a scope",
       6},
      {"/p<--(::*)", "'<--(::*)' asks every property of every node: give it a scope, '<--(/path/*::*)'", 9},
      {"/p<--('*')", "the arrow's argument opens with a scope path ('/books/*', '//a') or with '::'", 6},
      {"/p<--(::)",
       "the reverse arrow's argument names a property after '::' ('<--(::y)', '<--(/scope/*::y)', "
       "'<--(/scope/*::*)')",
       8},
      {"/p<--(/a/*::x", "expected ')' to close the reverse arrow's argument", 12},
      {"/p::a<--",
       "a property before '<--' has no meaning: the property is the referring nodes' own and goes in the argument — "
       "write '<--(::a)', or '<--(/scope/*::a)' to bound the search",
       2},
      {"/p::a=>/x", "the value match takes its argument in parentheses: '::a=>(/scope/*::b)' or '::a=>(::b)'", 7},
      {"/p::a=>(::*)", "the value match compares one named property ('::b')", 10},
      {"/p::a=>(/x)", "the value match names the property to compare after '::': '::a=>(/scope/*::b)'", 10},
      {"/p::a=>(/s/*::b", "expected ')' to close the value match's argument", 14},
      {"/p[::a=>(::b)]",
       "an unscoped value match '=>(::b)' is not allowed inside a predicate (it would walk the whole arbor per "
       "node); give it a scope, '=>(/path/*::b)'",
       13},
      {"/a[" + std::string(1000, '!') + "::x]", "query nested more than 64 levels deep", 66},
  };
  // The last row builds its text from 1000 "!" signs. The first stands at 3, so the expected 66 is
  // the 64th of them, and the reader stops there instead of descending through the rest.
  for (const ErrorCase& c : cases) {
    const OperandOutcome out = query(c.text);
    EXPECT_FALSE(out.ok) << c.text << " parsed as " << out.text;
    EXPECT_EQ(out.text, c.message) << c.text;
    EXPECT_EQ(out.at, c.at) << c.text;
  }
}

// Separates real nesting, which is limited, from long flat chains, which are not. The limit keeps
// recursion bounded, and the chains must be read and dropped without using stack for each link.
TEST(OperandParser, NestingAndLongChains) {
  // Unary minus, "!" and groups take one level each.
  EXPECT_TRUE(parses(operand_repeat("- ", 60) + "5"));
  // Sixty signs pass above and seventy fail here, so the two cases stand on either side of the
  // limit of 64.
  EXPECT_EQ(expression(operand_repeat("- ", 70) + "5").text, "query nested more than 64 levels deep");
  // The limit has to act while the groups are being opened. A check made after reading them would
  // come too late, since 100000 nested calls could exhaust the stack first.
  EXPECT_EQ(expression(operand_repeat("(", 100000) + "1").text, "query nested more than 64 levels deep");
  // Each conditional stands in the else branch of the one before, so 100 of them nest 100 deep and
  // hit the limit, although the text looks like a flat chain.
  EXPECT_EQ(expression(operand_repeat("::a ? 1 : ", 100) + "0").text, "query nested more than 64 levels deep");
  // Chains that nest to the left (or are read as lists) have no depth limit
  // and must not exhaust the stack when dropped.
  EXPECT_TRUE(parses(operand_repeat("1 + ", 30000) + "1"));
  EXPECT_TRUE(parses(operand_repeat("2 * ", 30000) + "1"));
  EXPECT_TRUE(parses(operand_repeat("::a && ", 30000) + "::a"));
  EXPECT_TRUE(parses(operand_repeat("::a || ", 30000) + "::a"));
  EXPECT_TRUE(parses(operand_repeat("::a ?? ", 30000) + "0"));
  // Each postfix wraps the value before it, so the tree is index(index(...)) 30000 deep on its
  // left side. The field chain after it has the same shape.
  EXPECT_TRUE(parses("$.x" + operand_repeat("[1]", 30000)));
  EXPECT_TRUE(parses("$.x" + operand_repeat(":a", 30000)));
  // The spacing check looks only at the right edge of a long sum.
  EXPECT_EQ(expression(operand_repeat("1 + ", 30000) + "$.a- 1").text,
            "'-' is an operator and takes a space on both sides: write ' - '");
}

// A long chain's copy (a macro binds its arguments by copying them) must not
// exhaust the stack either, and must keep every node. Under the sanitizers,
// whose frames are larger and each node slow to lex and parse, a quarter of
// the depth still overflows a copy that recurses.
TEST(OperandParser, LongChainsCopy) {
#ifdef __SANITIZE_ADDRESS__
  constexpr int kDepth = 75000;
#else
  // The sum alone is then 4 * 300000 + 1 = 1200001 characters of text, with one operator node for
  // each repetition.
  constexpr int kDepth = 300000;
#endif
  const std::vector<std::string> chains = {
      operand_repeat("1 + ", kDepth) + "1",     operand_repeat("2 * ", kDepth) + "1",  operand_repeat("::a && ", kDepth) + "::a",
      operand_repeat("::a || ", kDepth) + "::a", operand_repeat("::a ?? ", kDepth) + "0", "$.x" + operand_repeat("[1]", kDepth),
      "$.x" + operand_repeat(":a", kDepth),
  };
  for (const std::string& text : chains) {
    auto lexed = lexer::lex(text);
    ASSERT_TRUE(lexed);
    parser::ParserState state;
    state.tokens = lexed->tokens;
    auto read = parser::detail::parse_expression(state);
    // The message is cut to 20 characters because the whole text can exceed a million, and the
    // start is enough to tell the chains apart.
    ASSERT_TRUE(read && state.at_end()) << text.substr(0, 20);
    // Exercises the copy constructor on the whole tree, while the original stays alive for the
    // comparison further down.
    const Operand copy = **read;
    Operand again;
    // The target is declared first and filled afterwards, so this goes through copy assignment;
    // initializing it in the declaration would call the copy constructor a second time. All three
    // trees are then dropped at the end of the loop body, which tests destruction at this depth as
    // well.
    again = copy;
    // The spine of a sum: every node kept, in order, the foot last.
    if (const auto* top = std::get_if<Operand::Arith>(&again.form)) {
      std::size_t depth = 0;
      const Operand* at = &again;
      // Follows the left operands in a loop, because a recursive walk would exhaust the stack the
      // test is meant to spare. It ends at the first node that is not Arith, the leftmost literal.
      // Chains whose top is another form skip this walk and need only survive being copied and
      // dropped.
      while (const auto* node = std::get_if<Operand::Arith>(&at->form)) {
        // The right operand hangs beside the spine, so counting the left links alone would not
        // notice that a copy had lost it.
        ASSERT_TRUE(node->right);
        at = node->left.get();
        ++depth;
      }
      // There is one node per operator: "1 + 1 + 1" is two repetitions plus the last operand and
      // has depth 2. A smaller count means the copy was cut short.
      EXPECT_EQ(depth, std::size_t{kDepth});
      EXPECT_EQ(top->op, std::get<Operand::Arith>((*read)->form).op);
    }
  }
}

// Pins which bare words become numbers, booleans or null and which stay text. A single "_" may
// stand between digits, but "1__0", "_1" and "1_" are text. A comma is a decimal mark, so "1,000"
// is the float 1. An integer too large becomes a float, a float too large such as "1e999" stays
// text, and the smallest 64-bit integer is still an Int.
TEST(OperandParser, WordLiterals) {
  auto show = [](std::string_view text, bool quoted) {
    const Value v = parser::detail::read_word_literal(text, quoted);
    std::string out(kind_name(v.kind()));
    out += ' ';
    // Text is shown raw and other kinds through display_text. Null displays as nothing, which is
    // why its expected string is "Null " with a trailing space.
    out += v.is_text() ? std::string(v.text()) : value::display_text(v);
    return out;
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1_000", "Int 1000"},   {"1,5", "Float 1.5"},       {"1.5", "Float 1.5"},     {"1,000", "Float 1"},
      {"-5", "Int -5"},        {"+5", "Int 5"},            {".5", "Float 0.5"},      {"1e5", "Float 100000"},
      {"007", "Int 7"},        {"1.", "Float 1"},          {"-2.5", "Float -2.5"},   {"-1_0", "Int -10"},
      {"true", "Bool true"},   {"false", "Bool false"},    {"null", "Null "},        {"1.2.3", "Text 1.2.3"},
      {"12abc", "Text 12abc"}, {"1e999", "Text 1e999"},    {"nan", "Text nan"},      {"inf", "Text inf"},
      {"-inf", "Text -inf"},   {"0x10", "Text 0x10"},      {"1__0", "Text 1__0"},    {"_1", "Text _1"},
      {"1_", "Text 1_"},       {"-", "Text -"},            {"+", "Text +"},          {"1e", "Text 1e"},
      {"+-5", "Text +-5"},     {"-+5", "Text -+5"},
      {"99999999999999999999", "Float 1e+20"},             {"-9223372036854775808", "Int -9223372036854775808"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(show(text, false), shown) << text;
  // The quoted flag switches off the reading of numbers and words, so the same characters that
  // give an Int or a Bool when bare come back as Text.
  EXPECT_EQ(show("12", true), "Text 12");
  EXPECT_EQ(show("true", true), "Text true");
}

// A connective needs its dots and its exact case: ".AND." and "and" are refused. ".gt." is refused
// as well, because it is a comparison and not a connective, and the empty string must simply give
// false.
TEST(OperandParser, ConnectiveWords) {
  for (std::string_view yes : {".o.", ".или.", ".и.", ".και.", ".οχι.", ".όχι.", ".no."}) {
    EXPECT_TRUE(parser::is_connective_word(yes)) << yes;
  }
  for (std::string_view no : {".AND.", "and", ".gt.", ".x.", ""}) EXPECT_FALSE(parser::is_connective_word(no)) << no;
}

// Tests on its own the search for resolutions that would walk the whole arbor. QueryDiagnostics
// shows the errors for such arrows inside predicates.
TEST(OperandParser, UnscopedResolutionSearch) {
  auto elements = [](std::string_view text) {
    auto lexed = lexer::lex(text);
    EXPECT_TRUE(lexed);
    auto parsed = parser::parse(lexed->tokens, std::nullopt);
    EXPECT_TRUE(parsed) << text;
    // The deduced return type is a value, so the caller gets a copy of the elements that outlives
    // the local parse result.
    return parsed->branches.front().elements;
  };
  EXPECT_TRUE(parser::detail::has_unscoped_resolution(elements("/a<--")));
  // The unscoped "=>" sits in the second alternative of a group, so the search must descend into
  // every branch and not stop after the top-level steps or the first alternative.
  EXPECT_TRUE(parser::detail::has_unscoped_resolution(elements("/a(/b|/c::x=>(::y))")));
  EXPECT_FALSE(parser::detail::has_unscoped_resolution(elements("/a<--(/s/*)")));
  // A forward resolution has no scope either but does not count, so the search has to tell the
  // arrow kinds apart and not merely test for a missing scope.
  EXPECT_FALSE(parser::detail::has_unscoped_resolution(elements("/a-->/b")));
}

}  // namespace
