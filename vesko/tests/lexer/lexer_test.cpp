/*
 * Pins down what the lexer makes of a query: its tokens, their spans and the exact text of its
 * errors. Most tests are tables whose rows go through check, which renders the result of
 * lexer::lex as one string and compares it with the expected one, so a row can expect either
 * tokens or an error. Spans count characters, not bytes, and run from a start up to but not
 * including an end. Later tests replace tables with properties: random input, very long input and
 * coverage of the token kinds. The last group calls the lexer's helper functions directly,
 * including the one that writes a name so that it lexes back unchanged.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lexer/lexer.hpp"
#include "encoding/utf8.hpp"

namespace vesko {
namespace {

// A compact rendering for the tables: names as N"text" with q (quoted) and g
// (glued) marks, every other token by its debug text, each with its span.
std::string render_token(const Token& t, const Span& s) {
  std::string out;
  if (const auto* name = t.as<tok::Name>()) {
    out = "N\"" + name->text + "\"";
    // The marks follow the closing quote mark in a fixed order, so a name that is both quoted and
    // glued ends in "qg", as the second token of x'a' does.
    if (name->quoted) out += 'q';
    if (name->glued) out += 'g';
  } else {
    out = t.debug();
  }
  out += '@' + std::to_string(s.start) + '-' + std::to_string(s.end);
  return out;
}

// Turns either outcome into one comparable string. Tokens are joined by single spaces, so "/a"
// gives Slash@0-1 N"a"g@1-2, and a failure gives the kind's name, a colon and the message. A query
// without tokens renders as the empty string.
std::string render(std::string_view query) {
  auto lexed = lexer::lex(query);
  if (!lexed) {
    const VeskoError& e = lexed.error();
    return std::string(kind_name(e.kind)) + ": " + e.message;
  }
  // The loop below reads both lists with one index, so they have to be equally long.
  EXPECT_EQ(lexed->tokens.size(), lexed->spans.size());
  std::string out;
  for (std::size_t i = 0; i < lexed->tokens.size(); ++i) {
    if (i) out += ' ';
    out += render_token(lexed->tokens[i], lexed->spans[i]);
  }
  return out;
}

struct Case {
  std::string query;
  std::string expected;
};

void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(render(c.query), c.expected) << "query: " << c.query;
}

// The longest form that fits its surroundings wins. "/.." alone is one Backslash token, but in
// "/..x" the dots belong to a name and the slash stands alone. What follows matters too: "<-3"
// reads as less-than and the name "-3", while "<--5" reads as ArrowIn and "-5". The start of the
// text counts as whitespace before an operator, which is why the Lt of "<-3" has before set to
// true. For Lt and Gt, spaced looks only at the side after the sign: "a< b" has spaced true and
// before false.
TEST(LexerForms, StepsAndSiblings) {
  check({
      {"/a", R"(Slash@0-1 N"a"g@1-2)"},
      {"//a", R"(SlashSlash@0-2 N"a"g@2-3)"},
      {"\\", "Backslash@0-1"},
      {"\\\\", "BackslashBackslash@0-2"},
      {"/..", "Backslash@0-3"},
      {"/../a", R"(Backslash@0-3 Slash@3-4 N"a"g@4-5)"},
      {"/..-->x", R"(Backslash@0-3 Resolve@3-6 N"x"g@6-7)"},
      {"/..x", R"(Slash@0-1 N"..x"g@1-4)"},
      {"/...", "BackslashBackslash@0-4"},
      {"/... x", R"(BackslashBackslash@0-4 N"x"@5-6)"},
      {"/...->x", R"(BackslashBackslash@0-4 ArrowOut@4-6 N"x"g@6-7)"},
      {"/...x", R"(Slash@0-1 N"...x"g@1-5)"},
      {";-", "NextSibling@0-2"},
      {"-;", "PrevSibling@0-2"},
      {">>", "FollowingSiblings(' ')@0-2"},
      {">>?", "FollowingSiblings('?')@0-3"},
      {";;-", "FollowingSiblings(' ')@0-3"},
      {";;-!", "FollowingSiblings('!')@0-4"},
      {"<<", "PrecedingSiblings(' ')@0-2"},
      {"<<!", "PrecedingSiblings('!')@0-3"},
      {"-;;", "PrecedingSiblings(' ')@0-3"},
      {"-;;?", "PrecedingSiblings('?')@0-4"},
      {";;x", R"(Semi@0-1 Semi@1-2 N"x"g@2-3)"},
      {"a->b", R"(N"a"@0-1 ArrowOut@1-3 N"b"g@3-4)"},
      {"a:-b", R"(N"a"@0-1 ArrowOut@1-3 N"b"g@3-4)"},
      {":-", "ArrowOut@0-2"},
      {"a<-b", R"(N"a"@0-1 ArrowIn@1-3 N"b"g@3-4)"},
      {"a-:b", R"(N"a"@0-1 ArrowIn@1-3 N"b"g@3-4)"},
      {"<-", "ArrowIn@0-2"},
      {"<--5", R"(ArrowIn@0-2 N"-5"g@2-4)"},
      {"<-3", R"(Lt { spaced: false, before: true }@0-1 N"-3"g@1-3)"},
      {"a-->b", R"(N"a"@0-1 Resolve@1-4 N"b"g@4-5)"},
      {"a:--b", R"(N"a"@0-1 Resolve@1-4 N"b"g@4-5)"},
      {"a<--b", R"(N"a"@0-1 ReverseResolve@1-4 N"b"g@4-5)"},
      {"a--:b", R"(N"a"@0-1 ReverseResolve@1-4 N"b"g@4-5)"},
      {"a --", R"(N"a"@0-1 DashDash@2-4)"},
      {"a => b", R"(N"a"@0-1 ValueMatch@2-4 N"b"@5-6)"},
      {"a=>b", R"(N"a"@0-1 ValueMatch@1-3 N"b"g@3-4)"},
      {"<=>", "Correlate@0-3"},
      {":=:", "Correlate@0-3"},
      {"a > b", R"(N"a"@0-1 Gt { spaced: true, before: true }@2-3 N"b"@4-5)"},
      {"a>b", R"(N"a"@0-1 Gt { spaced: false, before: false }@1-2 N"b"g@2-3)"},
      {"a <b", R"(N"a"@0-1 Lt { spaced: false, before: true }@2-3 N"b"g@3-4)"},
      {"a< b", R"(N"a"@0-1 Lt { spaced: true, before: false }@1-2 N"b"@3-4)"},
  });
}

// One written form may stand for several tokens, and these then share the span of the whole form:
// "*__" gives At and Pipe, both at 0-3, and "x:::@tag" gives its two tokens the same 1-8. Unlike
// Lt and Gt, a Question is spaced only with whitespace or an edge of the text on both sides, so "a
// ?b" and "a?" are both unspaced. Context decides for "*" as well: "f *(x)" has an At, while in
// "f*(x)" the star is part of the name.
TEST(LexerForms, SigilsAndPunctuation) {
  check({
      {"?", "Question { spaced: true }@0-1"},
      {"a ? b", R"(N"a"@0-1 Question { spaced: true }@2-3 N"b"@4-5)"},
      {"a?", R"(N"a"@0-1 Question { spaced: false }@1-2)"},
      {"a ?b", R"(N"a"@0-1 Question { spaced: false }@2-3 N"b"g@3-4)"},
      {"+__", "AppendPipe { overwrite: false }@0-3"},
      {"+__!", "AppendPipe { overwrite: true }@0-4"},
      {"+|", "AppendPipe { overwrite: false }@0-2"},
      {"+|!", "AppendPipe { overwrite: true }@0-3"},
      {"+__x", R"(N"+__x"@0-4)"},
      {"+5", R"(N"+5"@0-2)"},
      {"!x", R"(Bang@0-1 N"x"g@1-2)"},
      {"^", "Caret@0-1"},
      {"#", "Hash@0-1"},
      {"$", "Dollar@0-1"},
      {"$$2", R"(Dollar@0-1 Dollar@1-2 N"2"g@2-3)"},
      {"$_", R"(Dollar@0-1 N"_"g@1-2)"},
      {"$$_x", R"(Dollar@0-1 Dollar@1-2 N"_x"g@2-4)"},
      {"a::b", R"(N"a"@0-1 ColonColon@1-3 N"b"g@3-4)"},
      {"x::;", R"(N"x"@0-1 ColonColon@1-3 Semi@3-4)"},
      {"a:::b", R"(N"a"@0-1 ColonColonColon@1-4 N"b"g@4-5)"},
      {"x:::@tag", R"(N"x"@0-1 ColonColonColon@1-8 N"@tag"g@1-8)"},
      {"x:::%a-b_c d", R"(N"x"@0-1 ColonColonColon@1-10 N"%a-b_c"g@1-10 N"d"@11-12)"},
      {"x::::", R"(N"x"@0-1 SemiSemiSemi@1-5)"},
      {"|", "Pipe@0-1"},
      {"__", "Pipe@0-2"},
      {"a __ b", R"(N"a"@0-1 Pipe@2-4 N"b"@5-6)"},
      {"*__", "At@0-3 Pipe@0-3"},
      {",__", "Dollar@0-3 Pipe@0-3"},
      {"[a]", R"(LBracket@0-1 N"a"g@1-2 RBracket@2-3)"},
      {")", "RParen@0-1"},
      {"_", "Driver@0-1"},
      {"_x", R"(N"_x"@0-2)"},
      {"__x", R"(N"__x"@0-3)"},
      {"_(", R"(N"_"@0-1 LParen@1-2)"},
      {"f(a, b)", R"(N"f"@0-1 LParen@1-2 N"a"g@2-3 Comma@3-4 N"b"@5-6 RParen@6-7)"},
      {"a,", R"(N"a"@0-1 Comma@1-2)"},
      {"a; b", R"(N"a"@0-1 Semi@1-2 N"b"@3-4)"},
      {"@", "At@0-1"},
      {"@x", R"(At@0-1 N"x"g@1-2)"},
      {"/@x", R"(Slash@0-1 N"@x"g@1-3)"},
      {"/ @x-->y", R"(Slash@0-1 N"@x"@2-4 Resolve@4-7 N"y"g@7-8)"},
      {"*(x)", R"(At@0-1 LParen@1-2 N"x"g@2-3 RParen@3-4)"},
      {"f *(x)", R"(N"f"@0-1 At@2-3 LParen@3-4 N"x"g@4-5 RParen@5-6)"},
      {"f*(x)", R"(N"f*"@0-2 LParen@2-3 N"x"g@3-4 RParen@4-5)"},
      {"*x", R"(N"*x"@0-2)"},
      {"@(1)", R"(At@0-1 LParen@1-2 N"1"g@2-3 RParen@3-4)"},
      {"(@(1))", R"(LParen@0-1 At@1-2 LParen@2-3 N"1"g@3-4 RParen@4-5 RParen@5-6)"},
      {"a, @(1)", R"(N"a"@0-1 Comma@1-2 At@3-4 LParen@4-5 N"1"g@5-6 RParen@6-7)"},
      {"%", "Percent@0-1"},
      {"%+", "PercentPlus@0-2"},
      {"%(a)", R"(Percent@0-1 LParen@1-2 N"a"g@2-3 RParen@3-4)"},
      {"%%(", "Percent@0-2 Percent@0-2 LParen@2-3"},
      {".a%(", R"(N".a"@0-2 Percent@2-3 LParen@3-4)"},
      {"x.a%%(", R"(N"x.a"@0-3 Percent@3-5 Percent@3-5 LParen@5-6)"},
      {"(%(", "LParen@0-1 Percent@1-2 LParen@2-3"},
      {"@%(", "At@0-1 Percent@1-2 LParen@2-3"},
      {"&", "Amp@0-1"},
      {" : ", "Colon { spaced: true }@1-2"},
      {"a:", R"(N"a"@0-1 Colon { spaced: false }@1-2)"},
      {":-5", R"(Colon { spaced: false }@0-1 N"-5"g@1-3)"},
      {":.a", R"(Colon { spaced: false }@0-1 N".a"g@1-3)"},
      {"x:y", R"(N"x"@0-1 Field@1-2 N"y"g@2-3)"},
      {"a :1", R"(N"a"@0-1 Field@2-3 N"1"g@3-4)"},
      {":_x", R"(Field@0-1 N"_x"g@1-3)"},
      {"x:@.name", R"(N"x"@0-1 Capsa("@.name")@1-8)"},
      {"x:%%.total", R"(N"x"@0-1 Capsa("%%.total")@1-10)"},
      {"x:%.t_1 y", R"(N"x"@0-1 Capsa("%.t_1")@1-7 N"y"@8-9)"},
      {"x:.n", R"(N"x"@0-1 Capsa(".n")@1-4)"},
      {"x:(*.)", R"(N"x"@0-1 Capsa("@.")@1-6)"},
      {"):.a", R"(RParen@0-1 Capsa(".a")@1-4)"},
      {"\"s\":.a", R"(N"s"q@0-3 Capsa(".a")@3-6)"},
  });
}

// "=" gives Eq between spaces and OptEq when glued to an option name, as in "--name=x" or "-v=3".
// The start and the end of the text count as whitespace, so "= x" and "x ==" are accepted.
TEST(LexerForms, OperatorsWithTheirSpacing) {
  check({
      {"a = b", R"(N"a"@0-1 Eq@2-3 N"b"@4-5)"},
      {"= x", R"(Eq@0-1 N"x"@2-3)"},
      {"=x", R"(Eq@0-1 N"x"g@1-2)"},
      {"--name=x", R"(DashDash@0-2 N"name"g@2-6 OptEq@6-7 N"x"g@7-8)"},
      {"-v=3", R"(N"-v"@0-2 OptEq@2-3 N"3"g@3-4)"},
      {"a -v=1", R"(N"a"@0-1 N"-v"@2-4 OptEq@4-5 N"1"g@5-6)"},
      {"-=x", R"(N"-"@0-1 OptEq@1-2 N"x"g@2-3)"},
      {"a != b", R"(N"a"@0-1 Ne@2-4 N"b"@5-6)"},
      {"a !== b", R"(N"a"@0-1 NotMatchEq@2-5 N"b"@6-7)"},
      {"a == b", R"(N"a"@0-1 MatchEq@2-4 N"b"@5-6)"},
      {"x ==", R"(N"x"@0-1 MatchEq@2-4)"},
      {"a <= b", R"(N"a"@0-1 Le@2-4 N"b"@5-6)"},
      {"a >= b", R"(N"a"@0-1 Ge@2-4 N"b"@5-6)"},
      {"a ?= b", R"(N"a"@0-1 QuestionEq@2-4 N"b"@5-6)"},
      {"a ?? b", R"(N"a"@0-1 Coalesce@2-4 N"b"@5-6)"},
      {"a && b", R"(N"a"@0-1 AmpAmp@2-4 N"b"@5-6)"},
      {"a || b", R"(N"a"@0-1 PipePipe@2-4 N"b"@5-6)"},
      {"a *= b", R"(N"a"@0-1 Contains@2-4 N"b"@5-6)"},
      {"!= b", R"(Ne@0-2 N"b"@3-4)"},
      {"a\t==\nb", R"(N"a"@0-1 MatchEq@2-4 N"b"@5-6)"},
  });
}

// An operator glued on either side is an error that names the operator and shows the accepted
// spelling. With "==" the three faulty spellings are "a==b", "a ==b" and "a== b".
TEST(LexerSpacing, SpacedOperatorsNeedWhitespaceOnBothSides) {
  const std::vector<std::string> ops = {"!=", "!==", "==", "<=", ">=", "?=", "??", "&&", "||", "*=", "="};
  for (const std::string& op : ops) {
    // The message holds the operator twice, first bare and then with its spaces, so it is built
    // from op rather than listed for each one.
    const std::string message =
        "Lex: '" + op + "' is an operator and takes a space on both sides: write ' " + op + " '";
    EXPECT_EQ(render("a" + op + "b"), message) << op;
    EXPECT_EQ(render("a " + op + "b"), message) << op;
    EXPECT_EQ(render("a" + op + " b"), message) << op;
    // Only the prefix is compared, because the tokens differ from operator to operator. A lexical
    // error renders with "Lex:" in front, while an accepted query starts with the rendering of the
    // name a.
    EXPECT_NE(render("a " + op + " b").substr(0, 4), "Lex:") << op;
    // The end of the text serves as the space after the operator.
    EXPECT_NE(render("a " + op).substr(0, 4), "Lex:") << op;
    // Whitespace is any Unicode White_Space character.
    EXPECT_NE(render("a\u3000" + op + "\u00A0b").substr(0, 4), "Lex:") << op;
  }
  // Options glue "=" to their name; a quoted name is no option.
  EXPECT_EQ(render("'-v'=3"), "Lex: '=' is an operator and takes a space on both sides: write ' = '");
  // The space before "=" cuts it off from the option name, so it is read as the ordinary operator,
  // which then lacks its space on the right.
  EXPECT_EQ(render("a --b =c"), "Lex: '=' is an operator and takes a space on both sides: write ' = '");
}

// Digits, separators and timestamps stay inside one name token, and the lexer does no number
// conversion here. A comma joins only between digits, as in "1,5". The colons of a timestamp stay
// in the name only while the text still reads as a time: in "2024-05-01T10:00x:00" the letter x
// ends that, and the next colon becomes a Field. In double quotes a backslash is dropped before a
// quote, a backslash, "$" or "(", but backslash and n stay as two characters. The name in CJK
// characters has the span 0-4, two characters and two quotes, whatever its length in bytes.
TEST(LexerForms, NamesAndNumbers) {
  check({
      {"añb", R"(N"añb"@0-3)"},
      {"1_000", R"(N"1_000"@0-5)"},
      {"1,5", R"(N"1,5"@0-3)"},
      {"1.5", R"(N"1.5"@0-3)"},
      {"1_0,5", R"(N"1_0,5"@0-5)"},
      {"1,5 x", R"(N"1,5"@0-3 N"x"@4-5)"},
      {"2024-05-01T10:00:00Z", R"(N"2024-05-01T10:00:00Z"@0-20)"},
      {"2024-05-01T10:00:00+02:00", R"(N"2024-05-01T10:00:00+02:00"@0-25)"},
      {"2024-05-01T10:00x:00", R"(N"2024-05-01T10:00x"@0-17 Field@17-18 N"00"g@18-20)"},
      {"a..(x)", R"(N"a.."@0-3 LParen@3-4 N"x"g@4-5 RParen@5-6)"},
      {"a../b", R"(N"a"@0-1 N".."g@1-3 Slash@3-4 N"b"g@4-5)"},
      {"a*=b", "Lex: '*=' is an operator and takes a space on both sides: write ' *= '"},
      {"a-;b", R"(N"a"@0-1 PrevSibling@1-3 N"b"g@3-4)"},
      {"a-::b", R"(N"a-"@0-2 ColonColon@2-4 N"b"g@4-5)"},
      {"a+b-c.d", R"(N"a+b-c.d"@0-7)"},
      {"'a b'", R"(N"a b"q@0-5)"},
      {"'a\nb'", "N\"a\nb\"q@0-5"},
      {"x'a'", R"(N"x"@0-1 N"a"qg@1-4)"},
      {"''", R"(N""q@0-2)"},
      {"\"\"", R"(N""q@0-2)"},
      {"\"a\\\"b\\\\c\"", R"(N"a"b\c"q@0-9)"},
      {"\"\\$x\"", R"(N"$x"q@0-5)"},
      {"\"\\(,x)\"", R"~(N"(,x)"q@0-7)~"},
      {"\"a\\nb\"", R"(N"a\nb"q@0-6)"},
      {"x\"a\"", R"(N"x"@0-1 N"a"qg@1-4)"},
      {"\xF0\x9D\x91\xA5 = 1", R"(N"𝑥"@0-1 Eq@2-3 N"1"@4-5)"},
      {"'日本' x", R"(N"日本"q@0-4 N"x"@5-6)"},
  });
}

// A shorthand is expanded into the tokens of its longer spelling, and the tokens it yields carry
// the span of the whole form. "((3))" gives Dollar, Dollar and the name "3", as "$$3" would, all
// at 0-5. The forms that open with MarkOpen also get an RParen made by the lexer, so that the
// group is closed. Where the content doesn't fit a shorthand, as in "(x)", the parentheses remain
// ordinary tokens with spans of their own.
TEST(LexerForms, ParenthesisedShorthands) {
  check({
      {"((0))", "Driver@0-5"},
      {"(())", "Caret@0-4"},
      {"((3))", R"(Dollar@0-5 Dollar@0-5 N"3"g@0-5)"},
      {"((.2))", R"(MarkOpen@0-6 N"2"g@0-6 RParen@0-6)"},
      {"((@))", "MarkOpen@0-5 At@0-5 RParen@0-5"},
      {"((*))", "MarkOpen@0-5 At@0-5 RParen@0-5"},
      {"((@x))", R"(MarkOpen@0-6 At@0-6 N"x"g@0-6 RParen@0-6)"},
      {"((*x))", R"(MarkOpen@0-6 At@0-6 N"x"g@0-6 RParen@0-6)"},
      {"((a.b))", R"(MarkOpen@0-7 N"a.b"g@0-7 RParen@0-7)"},
      {"((_x))", R"(MarkOpen@0-6 N"_x"g@0-6 RParen@0-6)"},
      {"$$.name", R"(MarkOpen@0-7 N"name"g@0-7 RParen@0-7)"},
      {"$$.a-->b", R"(MarkOpen@0-4 N"a"g@0-4 RParen@0-4 Resolve@4-7 N"b"g@7-8)"},
      {"$$.", R"(MarkOpen@0-3 N"."g@0-3 RParen@0-3)"},
      {"((!x))", R"(IdAnchorOpen@0-3 N"x"g@3-4 RParen@4-5 RParen@5-6)"},
      {"(.)", R"(Dollar@0-3 N"."g@0-3)"},
      {"(-)", R"(Dollar@0-3 N"-"g@0-3)"},
      {"(_)", R"(Dollar@0-3 N"_"g@0-3)"},
      {"(7)", R"(Dollar@0-3 N"7"g@0-3)"},
      {"(.total)", R"(Dollar@0-8 N".total"g@0-8)"},
      {"(*)", R"(At@0-3 N"*"g@0-3)"},
      {"(*.)", R"(At@0-4 N"."g@0-4)"},
      {"(*-)", R"(At@0-4 N"-"g@0-4)"},
      {"(=tag)", R"(Amp@0-6 N"tag"g@0-6)"},
      {"(=tag!)", R"(Amp@0-7 N"tag"g@0-7 Bang@0-7)"},
      {"(,x)", R"(Dollar@0-4 N"x"g@0-4)"},
      {"(x)", R"(LParen@0-1 N"x"g@1-2 RParen@2-3)"},
      {"(+3)", R"(LParen@0-1 N"+3"g@1-3 RParen@3-4)"},
      {"((x)", R"(LParen@0-1 LParen@1-2 N"x"g@2-3 RParen@3-4)"},
      // Glued to a call head, no shorthand applies.
      {"f(.x)", R"(N"f"@0-1 LParen@1-2 N".x"g@2-4 RParen@4-5)"},
      // Only the first "(" is glued; the second opens the single form "(0)".
      {"f((0))", R"(N"f"@0-1 LParen@1-2 Dollar@2-5 N"0"g@2-5 RParen@5-6)"},
      {"$(7)", R"(Dollar@0-1 LParen@1-2 N"7"g@2-3 RParen@3-4)"},
      {"f (.x)", R"(N"f"@0-1 Dollar@2-6 N".x"g@2-6)"},
  });
}

// The closing parenthesis takes its meaning from its opener: after "(?" it becomes RBracket, after
// "(:" it becomes Gt. The lexer therefore has to remember open brackets across nesting, as in "/x
// (:a(b)c)", where the inner ")" remains an RParen. A "(:" is a trait only if its content allows
// it and it isn't glued to a call head. "|", "=" or a name such as "-b" inside turns it back into
// LParen and Field, while "&" and "||" keep it a trait.
TEST(LexerForms, BracketsPredicatesAndTraits) {
  check({
      {"(?x)", R"(LBracket@0-2 N"x"g@2-3 RBracket@3-4)"},
      {"a(?x)", R"(N"a"@0-1 LBracket@1-3 N"x"g@3-4 RBracket@4-5)"},
      {"(?[a])", R"(LBracket@0-2 LBracket@2-3 N"a"g@3-4 RBracket@4-5 RBracket@5-6)"},
      {"[a)]", R"(LBracket@0-1 N"a"g@1-2 RParen@2-3 RBracket@3-4)"},
      {"(x]", R"(LParen@0-1 N"x"g@1-2 RBracket@2-3)"},
      {"/x(:a & b)",
       R"(Slash@0-1 N"x"g@1-2 Lt { spaced: false, before: false }@2-4 N"a"g@4-5 Amp@6-7 N"b"@8-9 )"
       R"(Gt { spaced: false, before: false }@9-10)"},
      {"(:a)]", R"(Lt { spaced: false, before: true }@0-2 N"a"g@2-3 Gt { spaced: false, before: false }@3-4 )"
                R"(RBracket@4-5)"},
      {"/x(:a || b)",
       R"(Slash@0-1 N"x"g@1-2 Lt { spaced: false, before: false }@2-4 N"a"g@4-5 PipePipe@6-8 N"b"@9-10 )"
       R"(Gt { spaced: false, before: false }@10-11)"},
      {"/x (:a(b)c)",
       R"(Slash@0-1 N"x"g@1-2 Lt { spaced: false, before: true }@3-5 N"a"g@5-6 LParen@6-7 N"b"g@7-8 )"
       R"(RParen@8-9 N"c"g@9-10 Gt { spaced: false, before: false }@10-11)"},
      {"(:)", "Lt { spaced: false, before: true }@0-2 Gt { spaced: false, before: false }@2-3"},
      {"(:", "Lt { spaced: false, before: true }@0-2"},
      {"/x(:a | b)", R"(Slash@0-1 N"x"g@1-2 LParen@2-3 Field@3-4 N"a"g@4-5 Pipe@6-7 N"b"@8-9 RParen@9-10)"},
      {"/x(:a -b)", R"(Slash@0-1 N"x"g@1-2 LParen@2-3 Field@3-4 N"a"g@4-5 N"-b"@6-8 RParen@8-9)"},
      {"f(:a & b)", R"(N"f"@0-1 LParen@1-2 Field@2-3 N"a"g@3-4 Amp@5-6 N"b"@7-8 RParen@8-9)"},
      {"(:a = b)", R"(LParen@0-1 Field@1-2 N"a"g@2-3 Eq@4-5 N"b"@6-7 RParen@7-8)"},
      {"(:-a)", R"(LParen@0-1 ArrowOut@1-3 N"a"g@3-4 RParen@4-5)"},
      {"(::a)", R"(LParen@0-1 ColonColon@1-3 N"a"g@3-4 RParen@4-5)"},
  });
}

// Literals are read in one piece, and text that doesn't complete one falls back to ordinary
// tokens: "(/ab/q)" has an unknown flag and becomes parenthesis, slash and names. Regex flags move
// into the pattern, so "(/ab/i)" holds "(?i)ab". An upper bound too large for 64 bits, as in
// "{1;18446744073709551616}", counts as no bound at all. Holes keep their text unread, spaces
// included, and quotes inside them hide a closing bracket: the hole of "${'}'}" is '}' with its
// quotes. In a shell literal, balanced inner parentheses belong to the command, and an escaped one
// loses its backslash.
TEST(LexerForms, Literals) {
  check({
      {"(/a\\/b/)", R"(Regex("a/b")@0-8)"},
      {"(/ab/i)", R"(Regex("(?i)ab")@0-7)"},
      {"(/ab/mx)", R"(Regex("(?mx)ab")@0-8)"},
      {"(/a/b/)", R"(Regex("a/b")@0-7)"},
      {"(/a\\d/)", R"(Regex("a\\d")@0-7)"},
      {"/(/b/)", R"(Slash@0-1 Regex("b")@1-6)"},
      {"/(/ab/i)", R"(Slash@0-1 LParen@1-2 Slash@2-3 N"ab"g@3-5 Slash@5-6 N"i"g@6-7 RParen@7-8)"},
      {"/a (/b/i)", R"(Slash@0-1 N"a"g@1-2 Regex("(?i)b")@3-9)"},
      {"(/ab", R"(LParen@0-1 Slash@1-2 N"ab"g@2-4)"},
      {"(/ab/q)", R"(LParen@0-1 Slash@1-2 N"ab"g@2-4 Slash@4-5 N"q"g@5-6 RParen@6-7)"},
      {"(/a\nb/)", R"(LParen@0-1 Slash@1-2 N"a"g@2-3 N"b"@4-5 Slash@5-6 RParen@6-7)"},
      {"(//a)", R"(LParen@0-1 SlashSlash@1-3 N"a"g@3-4 RParen@4-5)"},
      {"{2;5}", "Quant { min: 2, max: Some(5) }@0-5"},
      {"{3}", "Quant { min: 3, max: Some(3) }@0-3"},
      {"{2;}", "Quant { min: 2, max: None }@0-4"},
      {"{3;}", "Quant { min: 3, max: None }@0-4"},
      {"{ 2 ; 5 }", "Quant { min: 2, max: Some(5) }@0-9"},
      {"{1;18446744073709551616}", "Quant { min: 1, max: None }@0-24"},
      {"(+2;5)", "Quant { min: 2, max: Some(5) }@0-6"},
      {"(+2;)", "Quant { min: 2, max: None }@0-5"},
      {"a{2}", R"(N"a"@0-1 Quant { min: 2, max: Some(2) }@1-4)"},
      {"__ s/a\\/b/c/gi", R"(Pipe@0-2 Subst { pattern: "a/b", replacement: "c", mods: "gi" }@3-14)"},
      {"| s/x//", R"(Pipe@0-1 Subst { pattern: "x", replacement: "", mods: "" }@2-7)"},
      {"|s/a\\d/b/g x", R"(Pipe@0-1 Subst { pattern: "a\\d", replacement: "b", mods: "g" }@1-10 N"x"@11-12)"},
      {"s/a/b/", R"(N"s"@0-1 Slash@1-2 N"a"g@2-3 Slash@3-4 N"b"g@4-5 Slash@5-6)"},
      {"\"a ${x} b\"", R"(Interp([Text("a "), Hole("x"), Text(" b")])@0-10)"},
      {"\"(,)\"", R"(Interp([Hole("")])@0-5)"},
      {"\"${a}\"", R"(Interp([Hole("a")])@0-6)"},
      {"\"${ {a} }\"", R"(Interp([Hole(" {a} ")])@0-10)"},
      {"\"${'}'}\"", R"(Interp([Hole("'}'")])@0-8)"},
      {"\"(,f(x))\"", R"~(Interp([Hole("f(x)")])@0-9)~"},
      {"\"(,')')x\"", R"(Interp([Hole("')'"), Text("x")])@0-9)"},
      {"\"${a}${b}\"", R"(Interp([Hole("a"), Hole("b")])@0-10)"},
      {"`ls ${d}`", R"(Shell([Text("ls "), Hole("d")])@0-9)"},
      {"``", "Shell([])@0-2"},
      {"`a`", R"(Shell([Text("a")])@0-3)"},
      {"(;echo hi)", R"(Shell([Text("echo hi")])@0-10)"},
      {"(;ls ${dir})", R"(Shell([Text("ls "), Hole("dir")])@0-12)"},
      {"(;echo (a) \\) b)", R"(Shell([Text("echo (a) ) b")])@0-16)"},
      {"(;echo ')' x)", R"(Shell([Text("echo ')' x")])@0-13)"},
      {"(;a (,b) c)", R"(Shell([Text("a "), Hole("b"), Text(" c")])@0-11)"},
      {"(;;)", R"(Shell([Text(";")])@0-4)"},
      {"(;)", "Shell([])@0-3"},
      {"f(;x)", R"(N"f"@0-1 LParen@1-2 Semi@2-3 N"x"g@3-4 RParen@4-5)"},
  });
}

// The complete message is compared, so rewording an error means changing its row here. Retired
// spellings are recognised on purpose and answered with their replacement instead of a general
// error. A bracket closed by the wrong sign is reported by the form that opened it, as in "(?x]".
// The kind matters as well: a character that starts no token gives Unsupported rather than Lex. An
// overflowing number is an error as the exact count "{18446744073709551616}", although the same
// number is accepted as an upper bound.
TEST(LexerDiagnostics, ExactTextAndKind) {
  check({
      {"a !~ b", "Lex: '!~' is retired: the pattern comparison is '!==' ('!== (/…/)')"},
      {"a =~ b", "Lex: '=~' is retired: the pattern comparison is '==' ('== (/…/)')"},
      {"a <~ b", "Lex: '<~' is retired: write '<--'"},
      {"a ~> b", "Lex: '~>' is retired: write '-->'"},
      {"~(a)", "Lex: '~(…)' is retired: the regex literal is '(/…/)'"},
      {"a ~ b", "Lex: '~' is not an operator: the regex literal is '(/…/)', the resolution '-->'"},
      {"x;;;y", "Lex: ';;;' is retired: adapter metadata is '::::'"},
      {"x::;a", "Lex: '::;' is retired: adapter metadata is '::::'"},
      {"x::;_", "Lex: '::;' is retired: adapter metadata is '::::'"},
      {"x::;\"a\"", "Lex: '::;' is retired: adapter metadata is '::::'"},
      {"x::;'a'", "Lex: '::;' is retired: adapter metadata is '::::'"},
      {"$$_", "Lex: '$$_' is retired: the served node is '_' ('_::prop', '_/child')"},
      {"$$_/a", "Lex: '$$_' is retired: the served node is '_' ('_::prop', '_/child')"},
      {"$$_1", "Lex: '$$_N' is retired: the join's N-th node is '$$N'"},
      {"$$/a", "Lex: a bare '$$' is retired: the served node is '_' ('_::prop', '_/child')"},
      {"$$::a", "Lex: a bare '$$' is retired: the served node is '_' ('_::prop', '_/child')"},
      {"a,b", "Lex: a comma separator is followed by a space — 'f(a, b)' — or write the separator ';' ('f(a; b)')"},
      {",_", "Lex: a comma separator is followed by a space — 'f(a, b)' — or write the separator ';' ('f(a; b)')"},
      {",__x", "Lex: a comma separator is followed by a space — 'f(a, b)' — or write the separator ';' ('f(a; b)')"},
      {"a@(1)", "Lex: a list literal follows whitespace: write ' @(…)'"},
      {"a%(", "Lex: a record sigil follows whitespace or a push dot: write ' %(…)' or '.name%(…)'"},
      {"a%%(", "Lex: a record sigil follows whitespace or a push dot: write ' %(…)' or '.name%(…)'"},
      {"..a%(", "Lex: a record sigil follows whitespace or a push dot: write ' %(…)' or '.name%(…)'"},
      {"a.(x)", "Lex: a push dot is never glued to a name: write `a .(…)` (glued, the dot is part of the name)"},
      {"ab.(x)", "Lex: a push dot is never glued to a name: write `ab .(…)` (glued, the dot is part of the name)"},
      {"1,000,000",
       "Lex: '1,000,…': a thousands separator is written '_' (1_000_000); '.' and ',' are the decimal point"},
      {"1.5,3", "Lex: '1.5,…': a thousands separator is written '_' (1_000_000); '.' and ',' are the decimal point"},
      {"'abc", "Lex: unterminated quoted name ('…)"},
      {"(?x]", "Lex: a '(?' predicate closes with ')', not ']'"},
      {"(:a]", "Lex: a '(:' trait closes with ')', not ']'"},
      {"(:a>", "Lex: a '(:' trait closes with ')', not '>'"},
      {"§", "Unsupported: operator '§' is not implemented yet"},
      {"a }", "Unsupported: operator '}' is not implemented yet"},
      {"€", "Unsupported: operator '€' is not implemented yet"},
      {"a\xE2\x80\x8B", "Unsupported: operator '\xE2\x80\x8B' is not implemented yet"},  // U+200B is no whitespace
      {"((_))", "Lex: '((_))' and '((_N))' are retired: the served node is '((0))', the joined '((N))'"},
      {"((_2))", "Lex: '((_))' and '((_N))' are retired: the served node is '((0))', the joined '((N))'"},
      {"((_)", "Lex: '((_))' and '((_N))' are retired: the served node is '((0))', the joined '((N))'"},
      {"f((_))", "Lex: '((_))' and '((_N))' are retired: the served node is '((0))', the joined '((N))'"},
      {"(;echo", "Lex: unterminated shell literal '(;…)': no balancing ')'"},
      {"(;echo 'x)", "Lex: unterminated shell literal '(;…)': no balancing ')'"},
      {"(;3)", "Lex: the rounded quantifier is (+m;n) — (;…) is the shell literal"},
      {"(;1;2)", "Lex: the rounded quantifier is (+m;n) — (;…) is the shell literal"},
      {"\"${x", "Lex: unterminated interpolation '${…' (missing '}')"},
      {"\"${'}\"", "Lex: unterminated interpolation '${…' (missing '}')"},
      {"(;${x)", "Lex: unterminated interpolation '${…' (missing '}')"},
      {"\"${}\"", "Lex: empty interpolation '${}'"},
      {"\"${ }\"", "Lex: empty interpolation '${}'"},
      {"`${\t}`", "Lex: empty interpolation '${}'"},
      {"\"(,x", "Lex: unterminated interpolation '(,…' (missing ')')"},
      {"\"abc", "Lex: unterminated quoted name (\"…)"},
      {"`abc", "Lex: unterminated quoted name (\"…)"},
      {"| s/a/b", "Lex: unterminated substitution 's/pat/repl/'"},
      {"|s/a", "Lex: unterminated substitution 's/pat/repl/'"},
      {"{2,5}", "Lex: the comma is retired in a quantifier: write {m;n} (rounded (+m;n))"},
      {"(+;5)", "Lex: malformed quantifier '(;…)': write (;n), (;m;n), or (;m;)"},
      {"{x}", "Lex: malformed quantifier '{…}': write {n}, {m;n}, or {m;}"},
      {"{}", "Lex: malformed quantifier '{…}': write {n}, {m;n}, or {m;}"},
      {"{2;5", "Lex: malformed quantifier '{…}': write {n}, {m;n}, or {m;}"},
      {"{2;x}", "Lex: malformed quantifier '{…}': write {n}, {m;n}, or {m;}"},
      {"{18446744073709551616}", "Lex: malformed quantifier '{…}': write {n}, {m;n}, or {m;}"},
  });
}

// The lexer fills in only the kind and the message. The four queries fail in different places:
// operator spacing, an unknown character, an open quote and a misused quantifier.
TEST(LexerDiagnostics, ErrorsCarryNoPositionHintOrSource) {
  for (const char* q : {"a=b", "§", "'x", "(;3)"}) {
    auto lexed = lexer::lex(q);
    ASSERT_FALSE(lexed) << q;
    EXPECT_FALSE(lexed.error().at) << q;
    EXPECT_FALSE(lexed.error().hint) << q;
    EXPECT_FALSE(lexed.error().source) << q;
  }
  // to_string puts its own wording of the kind in front, "lex error" here, while render uses
  // kind_name and gives "Lex".
  EXPECT_EQ(lexer::lex("a=b").error().to_string(),
            "lex error: '=' is an operator and takes a space on both sides: write ' = '");
  EXPECT_EQ(lexer::lex("§").error().to_string(), "not yet supported: operator '§' is not implemented yet");
}

// A text of nothing but whitespace is a success with no tokens, not an error. The last query adds
// a no-break space and a line separator to the ASCII whitespace.
TEST(LexerText, EmptyAndBlank) {
  for (const char* q : {"", " ", "\t\n\r \u00A0\u2028"}) {
    auto lexed = lexer::lex(q);
    ASSERT_TRUE(lexed) << q;
    EXPECT_TRUE(lexed->tokens.empty());
    EXPECT_TRUE(lexed->spans.empty());
  }
}

// Bytes that aren't valid UTF-8 are read as U+FFFD, written EF BF BD in the expectations, and each
// replacement counts as one character in the spans. The quoted a, FF, b is five characters with
// its quotes, hence 0-5. The cut-off sequence E2 82 becomes a single replacement, hence 0-3. Some
// literals are split in two because a hex escape would otherwise take the following b as another
// digit.
TEST(LexerText, MalformedUtf8ReadsAsReplacementCharacters) {
  check({
      {"'a\xFF" "b'", "N\"a\xEF\xBF\xBD" "b\"q@0-5"},
      {"a \xC3", "Unsupported: operator '\xEF\xBF\xBD' is not implemented yet"},
      {"\xFF", "Unsupported: operator '\xEF\xBF\xBD' is not implemented yet"},
      {"\"\xE2\x82\" x", "N\"\xEF\xBF\xBD\"q@0-3 N\"x\"@4-5"},
  });
}

// lex_tokens has to give the same tokens as lex, and the same message when the query is wrong.
TEST(LexerApi, LexTokensDropsTheSpans) {
  auto full = lexer::lex("a -> b | count");
  auto tokens = lexer::lex_tokens("a -> b | count");
  ASSERT_TRUE(full && tokens);
  EXPECT_EQ(*tokens, full->tokens);
  auto bad = lexer::lex_tokens("a=b");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "'=' is an operator and takes a space on both sides: write ' = '");
}

TEST(LexerKinds, WrittenFormsCoverEveryKind) {
  // Fragments are enough here, since the lexer accepts an opener without its closer, such as "["
  // or "((!". A form may add several kinds: "/a" contributes the slash and the name.
  const char* forms[] = {
      "/a",    "//a",   "\\",     "\\\\",   "a > b",  ";-",       "-;",      ">>",    "<",     "<<",   "?",
      "a ?= b", "a ?? b", "+|",   "!",      "^",      "#",        "$",       "a::b",  "a:::b", "x::::", "|",
      "a || b", "[",    "]",      "(",      "((a))",  "((!",      "_",       ")",     "a, b",  "a = b", "-v=1",
      "a != b", "a <= b", "a >= b", "a == b", "a !== b", "a *= b", "->",     "<-",    "--",    "@",    "%",
      "&",     "a && b", " : ",   "x:y",    "x:.a",   "%+",       ";",       "<=>",   "-->",   "=>",   "<--",
      "{2}",   "(/a/)", "| s/a/b/", "x",    "\"${x}\"", "`ls`",
  };
  std::set<TokenKind> seen;
  for (const char* f : forms) {
    auto lexed = lexer::lex(f);
    // The streamed text is evaluated only when the assertion fails, so error() is not read from a
    // result that holds tokens.
    ASSERT_TRUE(lexed) << f << ": " << lexed.error().message;
    for (const Token& t : lexed->tokens) seen.insert(t.kind());
  }
  // The set drops repeated kinds, so its size is the number of different kinds met. A new token
  // kind makes this fail until a form that produces it is added to the list.
  EXPECT_EQ(seen.size(), kTokenKindCount);
}

// Properties that hold for any input: tokens and spans run in parallel, spans
// are ordered and inside the text, and a failure is one plain lexical error.
TEST(LexerRobustness, RandomInputsGiveTokensOrOneError) {
  // The picks below are single bytes, not characters. The two bytes of an accented letter can be
  // drawn apart, and FF and 80 stand alone, so many of the inputs are malformed UTF-8.
  const std::string alphabet =
      "!#$%&'()*+,-./:;<=>?@[\\]^_`{|}~ \t\nabsx019\"\xC3\xA9\xFF\x80\xE2\x80\x8B";
  // The seed is fixed and the standard defines the sequence of mt19937. With plain remainders
  // instead of a distribution, whose results may vary between libraries, a failing query comes up
  // again on the next run.
  std::mt19937 rng(12345);
  for (int round = 0; round < 20000; ++round) {
    std::string q;
    // Lengths run from 0 to 23, so the empty query is covered too.
    const int len = static_cast<int>(rng() % 24);
    for (int i = 0; i < len; ++i) q += alphabet[rng() % alphabet.size()];
    auto lexed = lexer::lex(q);
    if (!lexed) {
      const VeskoError& e = lexed.error();
      // Any other kind would mean that an internal failure or an error of a later stage came out
      // of the lexer.
      EXPECT_TRUE(e.kind == ErrorKind::Lex || e.kind == ErrorKind::Unsupported) << q;
      EXPECT_FALSE(e.at || e.hint || e.source) << q;
      EXPECT_FALSE(e.message.empty()) << q;
      continue;
    }
    ASSERT_EQ(lexed->tokens.size(), lexed->spans.size()) << q;
    // Spans are in characters, so the byte length would be too loose a bound: an accented letter
    // of two bytes allows an end of at most 1.
    const std::uint64_t chars = utf8::count(q);
    std::uint64_t last_start = 0;
    for (const Span& s : lexed->spans) {
      EXPECT_LT(s.start, s.end) << q;
      EXPECT_LE(s.end, chars) << q;
      // Starts may repeat but not go back, because the tokens of an expanded form share one span:
      // "((3))" gives three that start at 0.
      EXPECT_GE(s.start, last_start) << q;
      last_start = s.start;
    }
  }
}

TEST(LexerRobustness, DeepAndLongInputsStayLinear) {
  // A million nested parentheses (a quarter of that under the sanitizers,
  // which are slow per token); the other shapes at a quarter, where any
  // quadratic look-back would still hang.
#ifdef __SANITIZE_ADDRESS__
  const std::size_t big = 1 << 18;
#else
  const std::size_t big = 1 << 20;
#endif
  // With 262,144 characters, work that grows with the square of the length comes to about 69
  // thousand million steps, which shows up as a hang rather than a failed check.
  const std::size_t n = 1 << 18;
  // Each "(" could begin a shorthand such as "((0))", so the lexer has to look ahead at every one
  // of them and give up quickly.
  const std::string opens(big, '(');
  auto lexed = lexer::lex(opens);
  ASSERT_TRUE(lexed);
  // No shorthand fits, so each parenthesis stays a token of its own and none is merged or lost.
  ASSERT_EQ(lexed->tokens.size(), big);
  // The last token covers exactly the last character, which shows that positions are still right
  // at the far end.
  EXPECT_EQ(lexed->spans.back(), (Span{big - 1, big}));

  // Whether "(:" opens a trait depends on what comes after it, and here none is ever closed. The
  // loop adds 131,071 openers, so a search to the end of the text for each one would be quadratic.
  std::string traits = "/x";
  while (traits.size() < n) traits += "(:";
  EXPECT_TRUE(lexer::lex(traits));

  // The same trap for regex literals: each "(/a" asks for a closing slash and parenthesis that
  // never come, and has to fall back to ordinary tokens as "(/ab" does.
  std::string regexes;
  while (regexes.size() < n) regexes += "(/a";
  EXPECT_TRUE(lexer::lex(regexes));

  // The hole counts nested braces and reaches the end with them still open, which is an error. The
  // shell literal on the next line does the same with parentheses.
  EXPECT_FALSE(lexer::lex("\"${" + std::string(n, '{')));
  EXPECT_FALSE(lexer::lex("(;" + std::string(n, '(')));
  // Here the nesting is closed properly, so the record of open brackets grows to its full depth
  // and is emptied again. One function call per level could run out of stack at this depth.
  EXPECT_TRUE(lexer::lex(std::string(n, '[') + std::string(n, ']')));
}

// Letters and numbers of any script count, among them an Arabic digit, a Roman numeral sign and a
// superscript two. The last value refused, 0x110000, lies just past the highest Unicode code
// point.
TEST(LexerHelpers, NameCharacters) {
  for (char32_t c : {U'a', U'Z', U'7', U'é', U'ж', U'٣', U'*', U'+', U'-', U'.', U'_', U'Ⅻ', U'²'})
    EXPECT_TRUE(lexer::is_name_char(c)) << static_cast<std::uint32_t>(c);
  for (char32_t c : {U'!', U'|', U'(', U'/', U':', U'#', U' ', U'§', U'\u00A0', U'\u200B', char32_t{0x110000}})
    EXPECT_FALSE(lexer::is_name_char(c)) << static_cast<std::uint32_t>(c);
  EXPECT_TRUE(lexer::is_name_char_not_bang(U'-'));
  EXPECT_FALSE(lexer::is_name_char_not_bang(U'!'));
}

TEST(LexerHelpers, Whitespace) {
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
                     U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'})
    EXPECT_TRUE(lexer::is_whitespace(c)) << static_cast<std::uint32_t>(c);
  // These look like blanks or print nothing, but they lack the White_Space property. Treating
  // U+200B as a space would let an operator pass as spaced when nothing visible separates it.
  for (char32_t c : {U'\u200B', U'\u180E', U'\uFEFF', U'a', U'\0'})
    EXPECT_FALSE(lexer::is_whitespace(c)) << static_cast<std::uint32_t>(c);
}

// Both functions have to agree on these texts. The empty text has no offending character, so the
// answer for it is false.
TEST(LexerHelpers, NonWordCharacters) {
  for (const char* t : {"", "abc_12", "_", "Ωμέγα", "東京", "x²", "ⅻ", "٣", "\u00AA"}) {
    EXPECT_FALSE(lexer::has_non_word_char(std::string_view(t))) << t;
    EXPECT_FALSE(lexer::has_non_identifier_char(t)) << t;
  }
  for (const char* t : {"a-b", "a.b", "a b", "a*", "a!", "$a", "a\t", "\u00A9"}) {
    EXPECT_TRUE(lexer::has_non_word_char(std::string_view(t))) << t;
    EXPECT_TRUE(lexer::has_non_identifier_char(t)) << t;
  }
  // The overload for decoded text has to follow the same rule as the one for UTF-8.
  EXPECT_TRUE(lexer::has_non_word_char(std::u32string_view(U"a-b")));
  EXPECT_FALSE(lexer::has_non_word_char(std::u32string_view(U"ab")));
}

// An option name is a single dash, then a letter, then letters, digits, "-" or "_". "-1" is
// refused, so a negative number isn't taken for an option.
TEST(LexerHelpers, OptionNames) {
  for (const char* t : {"-v", "-name", "-a-b_c1", "-é"}) EXPECT_TRUE(lexer::is_option_name(t)) << t;
  for (const char* t : {"", "-", "--v", "-1", "v", "-v!", "-v.x"}) EXPECT_FALSE(lexer::is_option_name(t)) << t;
}

// read_count skips whitespace, reads digits and skips whitespace again, leaving the position on
// the first character it didn't use. For "  7  ;" it returns 7 and stops at 5, on the semicolon.
// Without digits it returns nothing but has still passed the leading blanks, so "  x" ends at 2. A
// number above 18446744073709551615 also returns nothing, yet its digits are consumed, so the
// position alone doesn't tell success from failure.
TEST(LexerHelpers, ReadCount) {
  struct CountCase {
    std::u32string text;
    std::size_t from;
    std::optional<std::uint64_t> value;
    std::size_t end;
  };
  const std::vector<CountCase> cases = {
      {U"12", 0, 12, 2},
      {U"  7  ;", 0, 7, 5},
      {U"x7", 1, 7, 2},
      {U"", 0, std::nullopt, 0},
      {U"x", 0, std::nullopt, 0},
      {U"  x", 0, std::nullopt, 2},
      {U"+3", 0, std::nullopt, 0},
      {U"007", 0, 7, 3},
      {U"\u3000 5\u00A0}", 0, 5, 4},
      {U"18446744073709551615", 0, 18446744073709551615ULL, 20},
      {U"18446744073709551616 ;", 0, std::nullopt, 21},
      {U"99999999999999999999999", 0, std::nullopt, 23},
  };
  for (const auto& c : cases) {
    // The position is passed in and out, so it needs a variable of its own; it is compared only
    // after the call has moved it.
    std::size_t pos = c.from;
    EXPECT_EQ(lexer::read_count(c.text, pos), c.value);
    EXPECT_EQ(pos, c.end);
  }
}

// Asks whether a text, written bare as a step, reads as a name. Numbers and odd names such as
// "___" or "-a-" qualify, but a double dash anywhere doesn't, because it belongs to the edge
// steps.
TEST(LexerHelpers, StepNames) {
  for (std::string_view name : {"a", "item-2.b_c", "_a", "a_", "___", "-a-", "1", "e1", "inf", ".", "._", "\xC3\xA9l"}) {
    EXPECT_TRUE(lexer::reads_as_step_name(name)) << name;
  }
  // The served node, edge steps, the parent step, and texts that are no name.
  for (std::string_view name : {"", "_", "__", "a--b", "a--", "--a", "--", "..", "...", "..x", "a b", "a:b", "a(b"}) {
    EXPECT_FALSE(lexer::reads_as_step_name(name)) << name;
  }
}

// append_step_name leaves a name bare or puts it in double quotes with the needed escapes, and
// lexing has to give the same name back. "${x}" gets a backslash before the dollar sign, since
// otherwise the quotes would hold an interpolation and not a name. "$x(" starts no interpolation
// and needs only the quotes.
TEST(LexerHelpers, StepNamesWrittenToReadBack) {
  // Each name, written after "/" and followed by another step or a position,
  // lexes back as one name of exactly that text: bare where it can be.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"items", "items"}, {"0", "0"}, {"a_b", "a_b"}, {"a-b", "a-b"}, {"x.y", "x.y"}, {"_a", "_a"},
      {"\xC3\xB1" "ame", "\xC3\xB1" "ame"}, {"1.5", "1.5"}, {"and", "and"}, {"first-name", "first-name"},
      {"v1.2", "v1.2"}, {"a-.b", "a-.b"}, {"a.-b", "a.-b"}, {"a-", "a-"}, {"-x", "-x"}, {"a-b-c", "a-b-c"},
      {"dc:creator", "\"dc:creator\""}, {"a b", "\"a b\""}, {"x/y", "\"x/y\""}, {"e;f", "\"e;f\""},
      {"g,h", "\"g,h\""}, {"q\"t", "\"q\\\"t\""}, {"s'q", "\"s'q\""}, {"a\\b", "\"a\\\\b\""},
      {"a*", "\"a*\""}, {"[1]", "\"[1]\""}, {"", "\"\""}, {"_", "\"_\""}, {"a--b", "\"a--b\""},
      {"..", "\"..\""}, {"a.", "\"a.\""}, {"a..", "\"a..\""}, {"${x}", "\"\\${x}\""}, {"(,y", "\"\\(,y\""},
      {"$x(", "\"$x(\""}, {"a\xC2\xA0" "b", "\"a\xC2\xA0" "b\""},
  };
  for (const auto& [name, written] : cases) {
    // The function appends to its argument, so each name starts with an empty string.
    std::string step;
    lexer::append_step_name(step, name);
    EXPECT_EQ(step, written) << name;
    // bare_step_name has to say yes exactly for the names that were written without quotes.
    EXPECT_EQ(lexer::bare_step_name(name), step == name) << name;
    // What follows could change how the end of the name is read, so the step is tried at the end
    // of the text, before another step and before a position.
    for (const std::string after : {"", "/b", "[2]"}) {
      auto tokens = lexer::lex_tokens("/" + step + after);
      ASSERT_TRUE(tokens) << step << after;
      ASSERT_GE(tokens->size(), 2u) << step << after;
      // Token 0 is the slash and token 1 the name. The pointer is null if the text came back as
      // another kind, such as an interpolation.
      const auto* read = (*tokens)[1].as<tok::Name>();
      ASSERT_TRUE(read) << step << after;
      EXPECT_EQ(read->text, name) << step << after;
      EXPECT_EQ(read->quoted, step != name) << step << after;
    }
  }
}

// The flags of Name are quoted and then glued, so both helpers build an unquoted name that is
// marked as glued to what stands before it.
TEST(LexerHelpers, GluedName) {
  EXPECT_EQ(lexer::glued_name("ab"), Token(tok::Name{"ab", false, true}));
  EXPECT_EQ(lexer::make_glued_name("*"), Token(tok::Name{"*", false, true}));
}

}  // namespace
}  // namespace vesko
