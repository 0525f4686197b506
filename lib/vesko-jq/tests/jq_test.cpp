#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesko-jq/src/jq.hpp"

namespace vesko::jq {
namespace {

const std::string VP =
    "value projection: scalar leaves agree with jq; a container projects as empty here \xE2\x80\x94 "
    "pipe it through | json to serialize the subtree";
const std::string COLLECT = "array collect: Vesko streams the values; jq boxes them into one array";
const std::string KEYS = "keys: Vesko streams the names; jq boxes them into one array";
const std::string MAP = "map: Vesko streams the mapped values; jq boxes them into one array";
const std::string SLICE = "slice: Vesko streams the selected elements; jq boxes them into one array";
const std::string OPT = "?: a missing key is an empty result in Vesko (jq yields null, or a type error without ?)";
const std::string TRUTH = "select(.key): 0 and \"\" are falsy in Vesko but truthy in jq";

using Notes = std::vector<std::string>;

TEST(JqTranslate, TextsAndNotes) {
  struct Case { std::string jq, text; Notes notes; };
  const Case cases[] = {
      {".", "^::", {VP}},
      {". | .", "^::", {VP}},
      {".a", "/a::", {VP}},
      {".a.b", "/a/b::", {VP}},
      {".a b", "/a/b::", {VP}},
      {".a[0]", "/a/0::", {VP}},
      {".a[-1]", "/a/*[-1]::", {VP}},
      {".[]", "/*::", {VP}},
      {".a[]", "/a/*::", {VP}},
      {".\"x y\"", "/'x y'::", {VP}},
      {".[\"a-b\"]", "/a-b::", {VP}},
      {".[\"\"]", "/''::", {VP}},
      {".[-0]", "/0::", {VP}},
      {".a?", "/a::", {OPT, VP}},
      {".a?.b?", "/a/b::", {OPT, VP}},
      {".[2:4]", "/*[3..4]::", {SLICE, VP}},
      {".[:3]", "/*[..3]::", {SLICE, VP}},
      {".[-2:]", "/*[-2..]::", {SLICE, VP}},
      {".[:-1]", "/*[..-2]::", {SLICE, VP}},
      {".[1:0]", "/*[2..0]::", {SLICE, VP}},
      {".[1:3][]", "/*[2..3]::", {SLICE, VP}},
      {".[1:3] | length", "/*[2..3]:: @| count", {SLICE}},
      {".[1:3] | map(.a)", "/*[2..3]/a::", {SLICE, MAP}},
      {".[] | .name", "/*/name::", {VP}},
      {".a | length", "/a::::length", {}},
      {"length", "::::length", {}},
      {".a | length | length", "/a::::length @| count", {}},
      {".a | keys", "/a/*:::name @| sort", {KEYS}},
      {"map(.a)", "/*/a::", {MAP}},
      {"map(.a) | length", "/*/a:: @| count", {MAP}},
      {"map(.a) | sort", "/*/a:: @| sort", {MAP}},
      {".items | map(.price) | sum", "/items/*/price:: @| sum", {MAP}},
      {".a | sort", "/a/*:: @| sort", {}},
      {".a | unique | length", "/a/*:: @| unique @| sort @| count", {}},
      {".a | join(\"-\")", "/a/*:: @| join(\"-\")", {}},
      {".a | join(\"say \\\"hi\\\"\")", "/a/*:: @| join('say \"hi\"')", {}},
      {".a | min | max", "/a/*:: @| min @| max", {}},
      {".[] | select(.age > 30) | .name", "/*[/age:: > 30]/name::", {VP}},
      {".[] | select(.a == \"x\")", "/*[/a:: = \"x\"]::", {VP}},
      {".[] | select(.n >= -2)", "/*[/n:: >= -2]::", {VP}},
      {".[] | select(.a)", "/*[/a::]::", {TRUTH, VP}},
      {".[] | select(has(\"id\"))", "/*[/id]::", {VP}},
      {".[] | select(has(\"x y\"))", "/*[/'x y']::", {VP}},
      {".[] | select(. == 3)", "/*[:: = 3]::", {VP}},
      {".[] | select(.)", "/*[::]::", {VP}},
      {".[] | select(.a and .b)", "/*[/a:: && /b::]::", {TRUTH, VP}},
      {".[] | select(.a or (.b and .c))", "/*[/a:: || (/b:: && /c::)]::", {TRUTH, VP}},
      {".[] | select(.a or .b and .c)", "/*[/a:: || /b:: && /c::]::", {TRUTH, VP}},
      {".[] | select(.a.b != 1.5)", "/*[/a/b:: != 1.5]::", {VP}},
      {".[] | select(1 < .a)", "/*[1 < /a::]::", {VP}},
      {".[] | select(.a? == 1)", "/*[/a:: = 1]::", {OPT, VP}},
      // a group around a lone number is written bare: "(1)" would be a capture
      {".[] | select((1) < .a)", "/*[1 < /a::]::", {VP}},
      {".[] | select(((-1.5)) != .a)", "/*[-1.5 != /a::]::", {VP}},
      {".[] | select((.a) == 1)", "/*[(/a::) = 1]::", {TRUTH, VP}},
      {".[] | select(.a) | select(.b)", "/*[/a::][/b::]::", {TRUTH, VP}},
      {"[.[] | .a] | length", "/*/a:: @| count", {COLLECT}},
      {"[.[]] | unique", "/*:: @| unique @| sort", {COLLECT}},
      {"[.[]] | join(\", \")", "/*:: @| join(\", \")", {COLLECT}},
      {"[.[] | length]", "/*::::length", {COLLECT}},
      {"[.[]]", "/*::", {COLLECT}},
      {"[.[]] | sort | reverse | first", "/*:: @| sort @| reverse @| first", {COLLECT}},
      {"[.a?]", "/a::", {OPT, COLLECT}},
      {" \t.a\n", "/a::", {VP}},
  };
  for (const Case& c : cases) {
    auto got = translate(c.jq);
    ASSERT_TRUE(got.has_value()) << c.jq << ": " << got.error().to_string();
    EXPECT_EQ(got->text, c.text) << c.jq;
    EXPECT_EQ(got->notes, c.notes) << c.jq;
  }
}

TEST(JqTranslate, Errors) {
  struct Case { std::string jq, display; };
  const Case cases[] = {
      // tokens
      {"", "jq syntax error at offset 0: expected a command, found end"},
      {"   ", "jq syntax error at offset 0: expected a command, found end"},
      {".a | !.b", "jq syntax error at offset 5: lone '!'"},
      {".a | \"abc", "jq syntax error at offset 5: unterminated string"},
      {"\"abc\\", "jq syntax error at offset 0: unterminated string"},
      {"\"x\\(1)\"", "unsupported jq construct: string interpolation"},
      {"\"x\\u0041\"", "unsupported jq construct: the string escape \\u"},
      {"\"x\\r\"", "unsupported jq construct: the string escape \\r"},
      {".a = 1", "unsupported jq construct: assignment (=)"},
      {"{a: 1}", "unsupported jq construct: object construction {...}"},
      {"'a'", "jq syntax error at offset 0: unexpected '''"},
      {"\xC3\xA9\xC3\xA9 | #", "jq syntax error at offset 5: unexpected '#'"},
      {".a | if . then 1 else 2 end", "unsupported jq construct: the if construct"},
      {".a as $x | $x", "unsupported jq construct: the as construct"},
      {"reduce .[] as $x (0; . + $x)", "unsupported jq construct: the reduce construct"},
      // entry and collect
      {".a, .b", "jq syntax error at offset 2: unexpected trailing ','"},
      {"[.a][0]", "jq syntax error at offset 4: unexpected trailing '['"},
      {"[.a", "jq syntax error at offset 0: expected ']' to close the array collect"},
      {"[.a )", "jq syntax error at offset 4: expected ']' to close the array collect"},
      {"[.[]] | .a", "unsupported jq construct: '.' after an array collect (only array functions follow)"},
      {"[.[]] |", "unsupported jq construct: 'end' after an array collect (only array functions follow)"},
      {"[.[]] | add", "unsupported jq construct: 'add' after an array collect (only array functions follow)"},
      {"[.[]] | | sort", "unsupported jq construct: '|' after an array collect (only array functions follow)"},
      {"[.[]] | join(.a)", "unsupported jq construct: join with a non-literal argument"},
      {"[.[]] | join(\",\"", "jq syntax error at offset 0: expected ')'"},
      {"[]", "jq syntax error at offset 0: expected a command, found ]"},
      {".a | not", "jq syntax error at offset 0: expected a command, found not"},
      {".a | \"s\"", "jq syntax error at offset 0: expected a command, found \"s\""},
      // stages
      {".[1:3] | .a", "unsupported jq construct: navigation on a sliced array (iterate the slice with [] first)"},
      {".[1:3].a", "unsupported jq construct: indexing into a slice (iterate it with [] first)"},
      {".[1:3][0]", "unsupported jq construct: indexing into a slice (iterate it with [] first)"},
      {".a | length | .b", "unsupported jq construct: navigation after a value-producing command"},
      {"map(.a) | .b", "unsupported jq construct: navigation after a value-producing command"},
      {".a | length | keys", "unsupported jq construct: keys after a value-producing command"},
      {".a | length | map(.b)", "unsupported jq construct: map after a value-producing command"},
      {"map(select(.x))", "unsupported jq construct: map with a non-path body"},
      {"map(.[1:2])", "unsupported jq construct: a slice inside map"},
      {"map(.a", "jq syntax error at offset 0: expected ')' to close map"},
      {"map(.a .b]", "jq syntax error at offset 9: expected ')' to close map"},
      {".[1:2] | select(.a)",
       "unsupported jq construct: select on a sliced array (jq tests the whole array; iterate the slice with [] first)"},
      {".a | sort | select(.a)", "unsupported jq construct: select after a value-producing command"},
      {"select(.x > 1)", "unsupported jq construct: select on the whole input (start with a path such as .[])"},
      {". | select(.x)", "unsupported jq construct: select on the whole input (start with a path such as .[])"},
      {".a | add", "unsupported jq construct: the add function"},
      {".a | map", "unsupported jq construct: the map function"},
      {".a | length()", "unsupported jq construct: the length function"},
      {".a | to_entries", "unsupported jq construct: the to_entries function"},
      {"$x", "unsupported jq construct: the variable $x"},
      {"..", "unsupported jq construct: recursive descent .. (use Vesko's // in a hand-written query)"},
      {".[] | [.a]", "unsupported jq construct: array construction inside a pipeline (only supported at the start)"},
      {"join(.a)", "unsupported jq construct: join with a non-literal argument"},
      {"join(\"a\" x", "jq syntax error at offset 9: expected ')'"},
      {".a | sort\"x\"", "jq syntax error at offset 9: unexpected trailing '\"x\"'"},
      // indexes
      {".[1.5]", "unsupported jq construct: the non-integer index 1.5"},
      {".[-]", "jq syntax error at offset 0: expected a number after '-'"},
      {".[99999999999999999999]", "jq syntax error at offset 0: bad number 99999999999999999999"},
      {".[-9223372036854775808]", "jq syntax error at offset 0: bad number 9223372036854775808"},
      {".[9223372036854775807:]", "unsupported jq construct: the index 9223372036854775807 (out of range)"},
      {".[a]", "jq syntax error at offset 2: expected ':' or ']' in a bracket segment"},
      {".[1:2", "jq syntax error at offset 0: expected ']' to close the slice"},
      {".[\"a\"", "jq syntax error at offset 0: expected ']'"},
      // conditions
      {".[] | select(test(\"x\"))", "unsupported jq construct: the test function in a condition"},
      {".[] | select(true)", "unsupported jq construct: the true function in a condition"},
      {".[] | select(has(.a))", "unsupported jq construct: has with a non-literal key"},
      {".[] | select(has \"a\")", "unsupported jq construct: the has function in a condition"},
      {".[] | select(has(\"a\"]", "jq syntax error at offset 20: expected ')' to close has"},
      {".[] | select(.[1:2])", "unsupported jq construct: a slice inside a condition"},
      {".[] | select(not)", "jq syntax error at offset 0: expected a condition, found not"},
      {".[] | select($v)", "jq syntax error at offset 0: expected a condition, found $v"},
      {".[] | select(.a ==", "jq syntax error at offset 0: expected a condition, found end"},
      {".[] | select(.a | not)", "jq syntax error at offset 16: expected ')' to close select"},
      {".[] | select(.a == 1 == 2)", "jq syntax error at offset 21: expected ')' to close select"},
      {".[] | select(.a == 'x')", "jq syntax error at offset 19: unexpected '''"},
      {".[] | select((.a", "jq syntax error at offset 0: expected ')' to close the group"},
      {".[] | select((.a]", "jq syntax error at offset 16: expected ')' to close the group"},
      {".[] | select(.a > -x)", "jq syntax error at offset 0: expected a number after '-'"},
      {".[] | select(.a == \"it's \\\"x\\\"\")", "unsupported jq construct: a literal containing both quote characters"},
      {".[] | select", "unsupported jq construct: the select function"},
      {".[] | select(1)",
       "unsupported jq construct: a number as the whole condition (a bracketed number selects a position)"},
      {".[] | select(((-2)))",
       "unsupported jq construct: a number as the whole condition (a bracketed number selects a position)"},
  };
  for (const Case& c : cases) {
    auto got = translate(c.jq);
    ASSERT_FALSE(got.has_value()) << c.jq << " gave " << got->text;
    EXPECT_EQ(got.error().to_string(), c.display) << c.jq;
  }
}

TEST(JqTranslate, ErrorKinds) {
  EXPECT_EQ(translate(".a, .b").error(), JqError::syntax("unexpected trailing ','", 2));
  EXPECT_EQ(translate(".a | add").error(), JqError::unsupported("the add function"));
}

TEST(JqTokenize, KindsTextsAndOffsets) {
  auto tokens = tokenize("\xC3\xA9 .a[1.5]? != \"q\\n\" $v_1 f( and or not -: , <= > == |");
  ASSERT_TRUE(tokens.has_value());
  struct Want { TokenKind kind; std::string text; bool call; std::size_t offset; };
  const Want want[] = {
      {TokenKind::Name, "\xC3\xA9", false, 0}, {TokenKind::Dot, "", false, 2},
      {TokenKind::Name, "a", false, 3},        {TokenKind::LBracket, "", false, 4},
      {TokenKind::Number, "1.5", false, 5},    {TokenKind::RBracket, "", false, 8},
      {TokenKind::Question, "", false, 9},     {TokenKind::Op, "!=", false, 11},
      {TokenKind::Str, "q\n", false, 14},      {TokenKind::Var, "v_1", false, 20},
      {TokenKind::Name, "f", true, 25},        {TokenKind::LParen, "", false, 26},
      {TokenKind::And, "", false, 28},         {TokenKind::Or, "", false, 32},
      {TokenKind::Not, "", false, 35},         {TokenKind::Minus, "", false, 39},
      {TokenKind::Colon, "", false, 40},       {TokenKind::Comma, "", false, 42},
      {TokenKind::Op, "<=", false, 44},        {TokenKind::Op, ">", false, 47},
      {TokenKind::Op, "==", false, 49},        {TokenKind::Pipe, "", false, 52},
  };
  ASSERT_EQ(tokens->size(), std::size(want));
  for (std::size_t k = 0; k < std::size(want); ++k) {
    const JqToken& t = (*tokens)[k];
    EXPECT_EQ(t.kind, want[k].kind) << k;
    EXPECT_EQ(t.text, want[k].text) << k;
    EXPECT_EQ(t.call, want[k].call) << k;
    EXPECT_EQ(t.offset, want[k].offset) << k;
  }
}

TEST(JqTokenize, NumbersStopAtALoneDot) {
  auto tokens = tokenize("1. 2.5.3 $");
  ASSERT_TRUE(tokens.has_value());
  std::vector<std::string> shown;
  for (const JqToken& t : *tokens) shown.push_back(t.to_string());
  EXPECT_EQ(shown, (std::vector<std::string>{"1", ".", "2.5", ".", "3", "$"}));
}

TEST(JqText, BareNames) {
  struct Case { std::string key, written; };
  const Case cases[] = {
      {"a-b.c_1", "a-b.c_1"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"..x", "..x"},
      {"", "''"},
      {"x y", "'x y'"},
      {"*x", "'*x'"},
      {"${x}", "'${x}'"},
      // read back as other tokens when bare: the parent and ancestor steps,
      // an edge step, the served node
      {"..", "'..'"},
      {"...", "'...'"},
      {"a--b", "'a--b'"},
      {"_", "'_'"},
      // no single-quoted form holds a single quote
      {"it's", "\"it's\""},
      {"it's \"q\" ${", "\"it's \\\"q\\\" \\${\""},
  };
  for (const Case& c : cases) EXPECT_EQ(bare_name(c.key), c.written) << c.key;
}

TEST(JqText, Literals) {
  struct Case { std::string text, written; };
  const Case cases[] = {
      {"it's", "\"it's\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"f(x) $y a\\b", "\"f(x) $y a\\b\""},
      // hole openers and escape-forming backslashes are escaped
      {"x${y}", "\"x\\${y}\""},
      {"a(,b)", "\"a\\(,b)\""},
      {"a\\", "\"a\\\\\""},
      {"p\\$q", "\"p\\\\$q\""},
      {"\\\\", "\"\\\\\\\\\""},
      {"say \"${x}\"", "'say \"${x}\"'"},
  };
  for (const Case& c : cases) EXPECT_EQ(literal(c.text).value(), c.written) << c.text;
  EXPECT_EQ(literal("a'\"").error(), JqError::unsupported("a literal containing both quote characters"));
  EXPECT_EQ(command_name("unique"), "unique @| sort");
  EXPECT_EQ(command_name("add"), std::nullopt);
}

// Long chains are loops, not recursion; their notes collapse as they come.
TEST(JqTranslate, LongConditionChains) {
  constexpr int kTerms = 100000;
  std::string jq = ".[] | select(.a";
  std::string want = "/*[/a::";
  for (int k = 0; k < kTerms; ++k) {
    jq += k % 2 ? " and .a" : " or .a";
    want += k % 2 ? " && /a::" : " || /a::";
  }
  jq += ")";
  want += "]::";
  auto got = translate(jq);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->text, want);
  EXPECT_EQ(got->notes, (Notes{TRUTH, VP}));
}

TEST(JqTranslate, GroupDepthIsBounded) {
  auto nested = [](int depth) {
    return ".[] | select(" + std::string(depth, '(') + ".a" + std::string(depth, ')') + ")";
  };
  auto ok = translate(nested(64));
  ASSERT_TRUE(ok.has_value()) << ok.error().to_string();
  EXPECT_EQ(ok->text, "/*[" + std::string(64, '(') + "/a::" + std::string(64, ')') + "]::");
  // The 65th "(" is at offset 13 + 64.
  EXPECT_EQ(translate(nested(65)).error(), JqError::syntax("groups nest deeper than 64 levels", 77));
  EXPECT_FALSE(translate(nested(100000)).has_value());
}

}  // namespace
}  // namespace vesko::jq
