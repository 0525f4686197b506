/*
 * Pins the exact text the query printer writes, from whole queries down to single arguments. Most
 * tests send a source text through the lexer, the parser and write_query and compare the result
 * with a table row. The later command tests build trees by hand and call the smaller writers
 * directly. The last two tests parse the printed text again and compare trees: kReadsBack lists
 * queries whose tree must survive, and the final table lists those whose tree must change or whose
 * printed text must be refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lexer/lexer.hpp"
#include "parser/parser.hpp"
#include "unparse/unparse.hpp"

namespace {

using namespace vesko;

// Both stages report through one Result, so a caller handles a single kind of failure whichever of
// them stopped. The spans go to the parser beside the tokens they were lexed with.
Result<Query> parse_query_text(std::string_view text) {
  auto lexed = lexer::lex(text);
  if (!lexed) return fail(std::move(lexed.error()));
  return parser::parse(lexed->tokens, std::span<const Span>(lexed->spans));
}

// The printed query, or the error that stopped the parse.
std::string printed(std::string_view text) {
  // A refused query becomes ordinary text, so its table row fails with the parser's message in the
  // mismatch and the rows after it still run.
  auto query = parse_query_text(text);
  if (!query) return "error: " + query.error().message;
  return unparse::write_query(*query);
}

// The tree with the stages of the root pipeline and of each joined part.
std::string tree_text(const Query& query) {
  // The stages follow the debug tree, each behind " ;; ", so two queries that differ in a command
  // or in the order of commands give different strings. The round trip tests compare queries
  // through this string alone.
  std::string out = debug_tree(query);
  auto stages = [&out](const Query& part) {
    for (const Command& command : part.pipeline) out += " ;; " + debug_command(command);
  };
  stages(query);
  // A joined part is a Query with a pipeline of its own. Without this loop its stages would not be
  // added, and the walk goes one level deep: joins of a joined part are not followed.
  for (const Query& joined : query.joins) stages(joined);
  return out;
}

// One table row: the source to parse and the exact spelling the printer must give. The two are
// equal where the source is already in printed form and differ where the row shows a
// normalization.
struct PrintCase {
  std::string query;
  std::string text;
};

// Uses EXPECT_EQ, so one wrong row does not hide the next. The source is added to the failure
// because the expected text may not identify the row: "/a || /b" is the result of both "/a || /b"
// and "/a .or. /b".
void expect_prints(const std::vector<PrintCase>& cases) {
  for (const PrintCase& c : cases) EXPECT_EQ(printed(c.query), c.text) << c.query;
}

// ---- Paths, steps, groups ---------------------------------------------------

TEST(QueryPrinter, StepsAxesAndNameTests) {
  // C++ doubles the backslashes, so the row "\\" holds a query of one backslash. Several source
  // spellings collapse into one: ";-" prints as ">", "-;" as "<", "/.." as a backslash, "[+2]" as
  // "[2]", and a "(?" filter as square brackets. Spaces between steps go, except where the
  // neighbours would glue into another token, as in "/a- ->b". Quotes stay where they change the
  // meaning, so a name "*" is not printed as the bare star.
  expect_prints({
      {"/a/b", "/a/b"},
      {"//?a", "//?a"},
      {"//!a", "//!a"},
      {"\\\\?a", "\\\\?a"},
      {"\\", "\\"},
      {"\\\\", "\\\\"},
      {"/a\\ .or. /b", "/a\\ || /b"},
      // Two bare parent steps are spaced apart: glued they are the ancestor axis.
      {"/../..", "\\ \\"},
      {"/a\\ \\\\b", "/a\\ \\\\b"},
      {"/a >>?b", "/a>>?b"},
      {"/a <<!*", "/a<<!*"},
      {"/a ;-b -;c", "/a>b<c"},
      {"->a <-b --c", "->a<-b--c"},
      // A name after "<" that begins with "-" is quoted; after "--" it is
      // spaced off; after "<-" a leading digit is spaced off.
      {"/a <'-b'", "/a<\"-b\""},
      {"/a >'-b'", "/a>\"-b\""},
      {"/a <-'-b'", "/a<- -b"},
      // A name ending in "-" is spaced off an arrow; one ending in "." off a group.
      {"/a- ->b", "/a- ->b"},
      {"/a- --b", "/a- --b"},
      {"/a- /b", "/a-/b"},
      {"/a. (/b)", "/a. (/b)"},
      {"/a --'-b'", "/a-- -b"},
      {"/a <-'1'", "/a<- 1"},
      {"/a*", "/a*"},
      {"/\"a*\"", "/\"a*\""},
      {"/'*'", "/\"*\""},
      {"/*", "/*"},
      {"/'x y'", "/\"x y\""},
      {"/'.x'", "/\".x\""},
      {"/x.y", "/x.y"},
      {"/(/a.c/)", "/(/a.c/)"},
      {"/(/a\\/b/)", "/(/a\\/b/)"},
      // A step's regex keeps its inline flags in the pattern.
      {"/(/(?i)ab/)", "/(/(?i)ab/)"},
      {"/a$", "/a$"},
      {"/a[3]", "/a[3]"},
      {"/a[-1]", "/a[-1]"},
      {"/a[+2]", "/a[2]"},
      {"/a[2..5]", "/a[2..5]"},
      {"/a[..3]", "/a[..3]"},
      {"/a[-2..]", "/a[-2..]"},
      {"/a[..]", "/a[..]"},
      {"/a(?::x > 1)", "/a[::x > 1]"},
      {"/a[::x > 1][2]$", "/a[::x > 1][2]$"},
  });
}

TEST(QueryPrinter, MarksGroupsAndQuantifiers) {
  // The bounds decide the spelling: "{1;}" on a group is written "+", while "{2;}" and "{3}" keep
  // their braces. A single step under braces gains parentheses, so "/a{1;}" gives "(/a)+", and the
  // empty step of "/{2;3}" is spelled out as "/.". Alternatives inside one step become whole
  // paths: "/(p/q|r)" gives "(/p/q|/r)".
  expect_prints({
      {"/a .m /b", "/a .m /b"},
      {"/a . /b", "/a . /b"},
      {"/a .'x y' /b", "/a .\"x y\" /b"},
      // The space after a final mark goes with write_path's trimming.
      {"/a .m", "/a .m"},
      {"/{2;3}", "(/.){2;3}"},
      {"//a{2}", "(//a){2}"},
      {"/a{1;}", "(/a)+"},
      {"(/a|/b)*", "(/a|/b)*"},
      {"(/a|/b){2;}", "(/a|/b){2;}"},
      {"(/a|/b){2;5}", "(/a|/b){2;5}"},
      {"(/a|/b){3}", "(/a|/b){3}"},
      // Minimum 0 and maximum 1 is the braced form; a trailing "?" is the reach.
      {"(/a|/b){0;1}", "(/a|/b){0;1}"},
      {"(/a|/b)", "(/a|/b)"},
      {"(/a|/b)?", "(/a|/b)?"},
      {"(/a)<t>!", "(/a)<t>!"},
      {"(/a|/b)[::x]", "(/a|/b)[::x]"},
      {"/(p/q|r)", "(/p/q|/r)"},
      // A group that would read as a regex literal opens with a space.
      {"/(v|d/i)", "( /v|/d/i)"},
      {"/(v|d/x/y)", "(/v|/d/x/y)"},
      {"(/a .n(/b) /c)", "(/a .n(/b)/c)"},
      {"(/a .(/b))", "(/a .(/b))"},
      {"/r (/a|/b*)+<t> .m /c*", "/r(/a|/b*)+<t> .m /c*"},
  });
}

TEST(QueryPrinter, TraitsAndLabels) {
  // Trait conditions print as clauses joined by "&&", each clause an "||" of traits. In "a || b &&
  // c" the "||" is distributed over b and c, which gives "(a || b) && (a || c)". A negation moves
  // inward onto the traits, so "!(a && b)" becomes "!a || !b". The printed condition can thus be
  // longer than the written one. A trait test on a step without a name gains a "*".
  expect_prints({
      {"/x<a>", "/x<a>"},
      {"/x<!a>", "/x<!a>"},
      {"/x<*>", "/x<*>"},
      {"/x(:a)", "/x<a>"},
      {"/<heading>", "/*<heading>"},
      // One clause of two traits bare; several clauses parenthesize only the
      // clauses of two or more.
      {"/x<a || b>", "/x<a || b>"},
      {"/x<a || b && c>", "/x<(a || b) && (a || c)>"},
      {"/x<a && b>", "/x<a && b>"},
      {"/x<!(a && b)>", "/x<!a || !b>"},
      {"/x<xml:lang>", "/x<\"xml:lang\">"},
      {"/x<!'a b'>", "/x<!\"a b\">"},
      {"/x<.not.>", "/x<.not.>"},
      {"/x<not- >", "/x<not- >"},
      {"->(a && b)", "->(a && b)"},
      {"->(a && !b)", "->(a && !b)"},
      {"<-(a || b)", "<-(a || b)"},
      {"->(a && (b || c))", "->(a && (b || c))"},
      {"->(a)", "(->a)"},
      {"->(a && b){2}", "(->(a && b)){2}"},
  });
}

TEST(QueryPrinter, AnchorsProjectionsAndResolutions) {
  expect_prints({
      {"^", "^"},
      {"^/a", "^/a"},
      {"^::title", "^::title"},
      // The whole-arbor search drops the root anchor, also over alternatives.
      {"*//a", "*//a"},
      {"*//(a|b)", "*//(a|b)"},
      {"*//(a<t>|b[1]){2}/c", "*//(a<t>|b[1]){2}/c"},
      {"$$.m/a", "$$.m/a"},
      {"$$.2/a", "$$.2/a"},
      {"((@))/a", "((@))/a"},
      {"/a[((@x))/b]", "/a[((@x))/b]"},
      {"/a[((!'x'))/b]", "/a[((!\"x\"))/b]"},
      {"/a::title", "/a::title"},
      {"/a::", "/a::"},
      {"/a:::name", "/a:::name"},
      {"/a::::kind", "/a::::kind"},
      {"/a::'x y'", "/a::\"x y\""},
      // The connective words are always quoted after a projection sigil.
      {"/a::'or'", "/a::\"or\""},
      {"/paper::cites-->", "/paper::cites-->"},
      {"/paper-->ref", "/paper-->ref"},
      {"/paper::cites-->[1]$", "/paper::cites-->[1]$"},
      {"/p<--", "/p<--"},
      {"/p<--lbl(/a/*)", "/p<--lbl(/a/*)"},
      {"/p<--(/a/*::*)", "/p<--(/a/*::*)"},
      {"/p<--(/a/*::'*')", "/p<--(/a/*::\"*\")"},
      {"/p<--(^/a/*::x)", "/p<--(/a/*::x)"},
      {"/p<--(::cites)", "/p<--(::cites)"},
      {"/p::a=>(::b)", "/p::a=>(::b)"},
      {"/p[::a=>(/people/*::id)]", "/p[::a=>(/people/*::id)]"},
  });
}

// ---- Predicates ---------------------------------------------------------------

TEST(QueryPrinter, Predicates) {
  // Word operators print as symbols: ".gt." gives ">", ".неболее." gives "<=" and ".non." gives
  // "!". Parentheses follow the shape of the tree. In "::a || ::b && ::c" the "&&" pair is one
  // operand of the "||", so it is wrapped. In "::a && (::b && ::c)" they stay because the flat
  // spelling would group to the left. A star outside the quotes makes a pattern, while a star
  // inside them is plain text and is printed back within quotes.
  expect_prints({
      {"/a[::x .gt. 3]", "/a[::x > 3]"},
      {"/a[::x .неболее. 3]", "/a[::x <= 3]"},
      {"/a[::x != 2]", "/a[::x != 2]"},
      // No precedence between "&&" and "||": only a left chain of one
      // operator prints flat.
      {"/a[::a || ::b && ::c]", "/a[::a || (::b && ::c)]"},
      {"/a[::a && ::b || ::c]", "/a[(::a && ::b) || ::c]"},
      {"/a[::a && ::b && ::c]", "/a[::a && ::b && ::c]"},
      {"/a[::a || ::b || ::c]", "/a[::a || ::b || ::c]"},
      {"/a[::a && (::b && ::c)]", "/a[::a && (::b && ::c)]"},
      {"/a[!::a]", "/a[!::a]"},
      {"/a[.non. ::a]", "/a[!::a]"},
      {"/a[!!::a]", "/a[!!::a]"},
      {"/a[!(::a > 1)]", "/a[!(::a > 1)]"},
      // "*=" against a text is written as a pattern with a star at each end.
      {"/a[::x *= \"b\"]", "/a[::x == *\"b\"*]"},
      {"/a[::x *= $.k]", "/a[::x *= $.k]"},
      {"/a[::x == \"b\"*]", "/a[::x == \"b\"*]"},
      {"/a[::x !== *\"b\"]", "/a[::x !== *\"b\"]"},
      {"/a[::x == '*']", "/a[::x == \"*\"]"},
      // A regex comparison moves a leading inline flag group to the flags.
      {"/a[::x == (/(?i)b/)]", "/a[::x == (/b/i)]"},
      {"/a[::x !== (/(?U)b/)]", "/a[::x !== (/(?U)b/)]"},
      {"/a[::x == (/a\\/b/)]", "/a[::x == (/a\\/b/)]"},
      {"/a[(::x ?? 0) > 1]", "/a[(::x ?? 0) > 1]"},
      {"/a[(::x ?? 0)]", "/a[(::x ?? 0)]"},
      {"/a[(::x ?? 0) + 1 > 2]", "/a[(::x ?? 0) + 1 > 2]"},
      {"/a[- (::x ?? 0) < 2]", "/a[- (::x ?? 0) < 2]"},
  });
}

// ---- Queries --------------------------------------------------------------------

TEST(QueryPrinter, UnionsJoinsAndExpressionHeads) {
  // Stages print where they were written, before the next "<=>", and are not gathered at the end:
  // "/a | first <=> /b | count <=> /c | sort" comes back unchanged. An expression head keeps its
  // "=" after a join sign too, as in "= 1 <=> = 2 <=> /b"; it is what marks the part as an
  // expression.
  expect_prints({
      {"/a || /b", "/a || /b"},
      {"/a .or. /b", "/a || /b"},
      {"/a:: .or. /b", "/a:: || /b"},
      {"/a <=> /b", "/a <=> /b"},
      {"/a <=>? /b", "/a <=>? /b"},
      {"/a <=> /b <=>? /c", "/a <=> /b <=>? /c"},
      // The join condition stays in the joined part's last brackets.
      {"/a <=> /b[::x = _::x]", "/a <=> /b[::x = _::x]"},
      {"/a | count <=> /b", "/a | count <=> /b"},
      {"/a <=> /b | count", "/a <=> /b | count"},
      {"/a | first <=> /b | count <=> /c | sort", "/a | first <=> /b | count <=> /c | sort"},
      {"= 1 + 2", "= 1 + 2"},
      {"= 1 | upper", "= 1 | upper"},
      {"= @(1; 2) | count", "= @(1; 2) | count"},
      {"= 1 <=> /b", "= 1 <=> /b"},
      {"= 1 <=> = 2 <=> /b", "= 1 <=> = 2 <=> /b"},
      {"/a <=> = 1 | upper", "/a <=> = 1 | upper"},
      {"(/a$) | count", "(/a$) | count"},
  });
}

TEST(QueryPrinter, UnionBranchEndingInEndMarkBeforeAPipe) {
  auto query = parse_query_text("/a || /b$");
  // Fatal, since the lines below dereference the query.
  ASSERT_TRUE(query);
  // The union is parsed alone and the stage is added to the tree afterwards, so the source holds
  // no parentheses and those in the output come from the printer.
  query->pipeline.push_back(Command{Command::Named{NamedCall{"count", {}}}});
  // Only the last branch meets the pipe, so "/b$" is wrapped and "/a" stays bare.
  EXPECT_EQ(unparse::write_query(*query), "/a || (/b$) | count");
  // The same branches without the wrapping: the parentheses depend on what follows the union, not
  // on the branch itself.
  EXPECT_EQ(unparse::write_union(query->branches, false), "/a || /b$");
  // "$|" and "@|" do not begin with "|": no parentheses.
  query->pipeline.front() = Command{Command::Aggregate{NamedCall{"count", {}}}};
  EXPECT_EQ(unparse::write_query(*query), "/a || /b$ @| count");

  auto joined = parse_query_text("/a <=> /b$");
  ASSERT_TRUE(joined);
  // The stage goes onto the root query, yet it prints behind the last joined part, so that part is
  // the one that meets the pipe and is wrapped.
  joined->pipeline.push_back(Command{Command::Named{NamedCall{"count", {}}}});
  EXPECT_EQ(unparse::write_query(*joined), "/a <=> (/b$) | count");
}

// ---- Commands ---------------------------------------------------------------------

TEST(CommandPrinter, StagesAsParsed) {
  // The pipe token is part of what a stage means, so "|", "@|" and "$|" are written back as they
  // were. After a dot, "name" stays bare and "1st" is quoted because it begins with a digit.
  // Repeat bounds stay in braces: ".%{1;}" has no upper bound and keeps its semicolon, without the
  // "+" that a path group would get, and an exact count such as ".{2}" is a single number.
  expect_prints({
      {"/a | .", "/a | ."},
      {"/a | [2]", "/a | [2]"},
      {"/a | [-1..]", "/a | [-1..]"},
      {"/a | .name", "/a | .name"},
      {"/a | .\"1st\"", "/a | .\"1st\""},
      {"/a | .%", "/a | .%"},
      {"/a | ...", "/a | ..."},
      {"/a | ...?", "/a | ...?"},
      {"/a | %.", "/a | %."},
      {"/a | %%.", "/a | %%."},
      {"/a | @.", "/a | @."},
      {"/a | .(/b)", "/a | .(/b)"},
      {"/a | .n(/b | count)", "/a | .n(/b | count)"},
      {"/a | .(1 + 2)", "/a | .(1 + 2)"},
      {"/a | .(count)", "/a | .(count)"},
      {"/a @| .(count)", "/a @| .(count)"},
      {"/a @| .n($_)", "/a @| .n($_)"},
      {"/a @| %(a = 1; b = 2)", "/a @| %(a = 1; b = 2)"},
      {"/a @| %%(a = 1)", "/a @| %%(a = 1)"},
      {"/a @| %.", "/a @| %."},
      {"/a @| [2]", "/a @| [2]"},
      {"/a @| [2..3]", "/a @| [2..3]"},
      {"/a | [::x > 1]", "/a | [::x > 1]"},
      {"/a | %%(a = 1)", "/a | %%(a = 1)"},
      {"/a | .%(a = 1)", "/a | .%(a = 1)"},
      {"/a | .n%%(a = 1)", "/a | .n%%(a = 1)"},
      {"/a | /b", "/a | /b"},
      {"/a | //b::t", "/a | //b::t"},
      {"/a | .a{1;3}", "/a | .a{1;3}"},
      {"/a | .{2}", "/a | .{2}"},
      {"/a | .%{1;}", "/a | .%{1;}"},
      {"/a | .(/b){2;}", "/a | .(/b){2;}"},
      {"/a $| upper", "/a $| upper"},
      {"/a | upper $| ::x", "/a | upper $| ::x"},
  });
}

TEST(CommandPrinter, ExpressionsAndAppends) {
  // An operator without a left side gets it spelled out: "* 2" prints as "$_ * 2". Values after
  // "+|" need fewer parentheses than after "|", so 1, -3 and null stand bare there. The row with
  // "(b)(c)(d)" has three capturing groups, which is what lets "(3)" be read as the third capture
  // and printed as "$3".
  expect_prints({
      // Bare after "| ": registers, fields, texts, lists, parenthesized forms.
      {"/a | :x", "/a | :x"},
      {"/a | ::x", "/a | ::x"},
      {"/a | \"t\"", "/a | \"t\""},
      {"/a | $.x", "/a | $.x"},
      {"/a | @(1; 2)", "/a | @(1; 2)"},
      {"/a | * 2", "/a | $_ * 2"},
      {"/a | (1 + 2)", "/a | (1 + 2)"},
      // A number glued in parentheses is a capture reference: "(3)" is "$3"
      // (refused where no pattern of the query captures).
      {"/a | (3 )", "/a | ( 3)"},
      {"/a | [::x == (/(b)(c)(d)/)] | (3)", "/a | [::x == (/(b)(c)(d)/)] | $3"},
      {"/a | (/b | count)", "/a | (/b | count)"},
      {"/a | (::x ? 1 : 2)", "/a | (::x ? 1 : 2)"},
      {"/a | (::x ?= 1 ? \"a\" : (/(?i)b/) ? \"b\" : \"c\")", "/a | (::x ?= 1 ? \"a\" : (/b/i) ? \"b\" : \"c\")"},
      // Parenthesized: table literals, record lists, and "??".
      {"/a | #(%(1; 2))", "/a | (#(%(1; 2)))"},
      {"/a | @%(@(a); %(1))", "/a | (@%(@(a); %(1)))"},
      {"/a | (::x ?? 0)", "/a | (::x ?? 0)"},
      {"/a | upper +| lower", "/a | upper +| lower"},
      {"/a::t +|! upper", "/a::t +|! upper"},
      {"/a | upper +| \"x\"", "/a | upper +| \"x\""},
      {"/a | upper +| 1", "/a | upper +| 1"},
      {"/a | upper +| -3", "/a | upper +| -3"},
      {"/a | upper +| null", "/a | upper +| null"},
      {"/a | upper +| ::x", "/a | upper +| ::x"},
      {"/a | upper +| (::x ?? 1)", "/a | upper +| (::x ?? 1)"},
      {"/a | upper +|! %(a = 1)", "/a | upper +|! %(a = 1)"},
      {"/a @| count +| 1", "/a @| count +| 1"},
  });
}

TEST(CommandPrinter, NamedCommands) {
  // Empty parentheses go, so "sort()" prints as "sort". "-=" opens the options when the first one
  // would read as a number: "(-= -9)" keeps it, but in "(-x -= -9)" the "-x" has already opened
  // them, and "(-x -9)" is enough. Quotes on an option value carry its type, so "--y=\"true\""
  // stays a text and "--y=true" does not. Record keys lose quotes they do not need: "%(\"k\" = 1)"
  // gives "%(k = 1)".
  expect_prints({
      {"/a | upper | trim", "/a | upper | trim"},
      {"/a | sort()", "/a | sort"},
      {"/a | first(2..4)", "/a | first(2..4)"},
      {"/a | last(..3)", "/a | last(..3)"},
      {"/a | first(4..)", "/a | first(4..)"},
      {"/a | join(\", \")", "/a | join(\", \")"},
      {"/a | lib:fn", "/a | lib:fn"},
      // A named command does not pair a text with the argument after it.
      {"/a | lib:fn(::x; \"k\"; 2)", "/a | lib:fn(::x; \"k\"; 2)"},
      {"/a | lib:fn(-q --all)", "/a | lib:fn(-q --all)"},
      {"/a | lib:fn(-= -9)", "/a | lib:fn(-= -9)"},
      {"/a | lib:fn(-x -= -9)", "/a | lib:fn(-x -9)"},
      {"/a | lib:fn(1; -x --y=2)", "/a | lib:fn(1; -x --y=2)"},
      {"/a | lib:fn(--y=abc)", "/a | lib:fn(--y=abc)"},
      {"/a | lib:fn(--y=\"a b\")", "/a | lib:fn(--y=\"a b\")"},
      {"/a | lib:fn(--y=\"true\")", "/a | lib:fn(--y=\"true\")"},
      {"/a | lib:fn(--y=true)", "/a | lib:fn(--y=true)"},
      {"/a | lib:fn(--y=-1)", "/a | lib:fn(--y=-1)"},
      {"/a | lib:fn(--y=$.x)", "/a | lib:fn(--y=$.x)"},
      {"/a | s/A/b/i", "/a | s/A/b/i"},
      {"/a | s/x/y/", "/a | s/x/y/"},
      {"/a | s/a\\/b/c/g", "/a | s/a\\/b/c/g"},
      {"/a | `echo hi`", "/a | `echo hi`"},
      {"/a | `echo \\`x\\``", "/a | `echo \\`x\\``"},
      {"/a | `echo ${::x} $$`", "/a | `echo ${::x} \\$\\$`"},
      {"/a | sh(\"a\"; \"b\")", "/a | sh(\"a\"; \"b\")"},
      {"/a | #(3)", "/a | #(3)"},
      // The delimiter of csv is stored as a named literal and read from a text.
      {"/a | csv(\"tab\")", "/a | csv(\"\t\")"},
      {"/a @| csv(';')", "/a @| csv(\";\")"},
      {"/a | %(a = 1; \"b c\" = 2)", "/a | %(a = 1; \"b c\" = 2)"},
      {"/a | %(\"k\" = 1)", "/a | %(k = 1)"},
      {"/a | %(::x)", "/a | %(::x)"},
      {"/a | %(a = 1; @(b; c) = @(1; 2))", "/a | %(a = 1; @(\"b\"; \"c\") = @(1; 2))"},
      {"/a @| count", "/a @| count"},
      {"/a @| window(-2..0)", "/a @| window(-2..0)"},
      {"/a @| lib:agg", "/a @| lib:agg"},
      {"/a @| #(3)", "/a @| #(3)"},
      {"/a @| #(@(a; b))", "/a @| #(@(a; b))"},
      {"/a @| group(::x)", "/a @| group(::x)"},
      {"/a @| group(k = ::x)", "/a @| group(k = ::x)"},
  });
}

// Trees the parser does not build from text (yet), built by hand.
Box<Operand> literal(Value v) { return Box<Operand>::make(Operand::Literal{std::move(v)}); }
// Parses the text as a whole query and keeps only its first branch, so "::x" becomes an operand
// holding that one path. Further branches, joins or stages in the text would be left out of the
// operand.
Box<Operand> path_operand(std::string_view text) {
  auto query = parse_query_text(text);
  EXPECT_TRUE(query) << text;
  return Box<Operand>::make(Operand::Path{query->branches.front()});
}
// Boxes one argument; the three helpers after it build on this one.
Box<CommandArg> arg(CommandArg a) { return Box<CommandArg>::make(std::move(a)); }
// The text goes in as a plain value without quotes, so any quotes in the output were chosen by the
// printer.
Box<CommandArg> text_arg(std::string_view s) { return arg({CommandArg::Literal{Value::of_text(s)}}); }
Box<CommandArg> int_arg(std::int64_t i) { return arg({CommandArg::Literal{Value::of_int(i)}}); }
// An empty Box means an option without a value, printed as its name alone: option("-v") gives
// "-v", while "--y" with the literal 2 gives "--y=2". Option takes the value before the name, the
// reverse of the parameters here.
Box<CommandArg> option(std::string name, Box<Operand> value = {}) {
  return arg({CommandArg::Option{std::move(value), std::move(name)}});
}
// A parameter pack and not an initializer list, whose elements are const and could only be copied.
// The fold over the comma runs left to right, so the operands keep the order of the call, and an
// empty call gives an empty list.
template <class... A>
std::vector<Box<CommandArg>> args(A... a) {
  std::vector<Box<CommandArg>> out;
  (out.push_back(std::move(a)), ...);
  return out;
}
// With the default empty list an ordinary command prints as its name alone, as "upper" does below.
Command named(std::string name, std::vector<Box<CommandArg>> operands = {}) {
  return Command{Command::Named{NamedCall{std::move(name), std::move(operands)}}};
}
// A stage that holds nothing but an expression. Whether it prints in parentheses depends on the
// kind of operand.
Command expr(Box<Operand> value) { return Command{Command::Expr{std::move(value)}}; }

TEST(CommandPrinter, OptionSegments) {
  // The trees hold no "-=" of their own, so the printer has to find where one is needed. "-v"
  // opens the options by itself. The name "k" has no dash and "-9" would read as a number, so
  // those lists start with "-=". One sign covers the whole run, as the "-x" after "-9" shows.
  EXPECT_EQ(unparse::write_named_command(NamedCall{"f", args(option("-v"))}), "f(-v)");
  EXPECT_EQ(unparse::write_named_command(NamedCall{"f", args(option("k", literal(Value::of_text("v"))))}),
            "f(-= k=v)");
  EXPECT_EQ(unparse::write_named_command(NamedCall{"f", args(option("-9"), option("-x"))}), "f(-= -9 -x)");
  // A semicolon parts the options from the positional 1, while a space parts one option from the
  // next.
  EXPECT_EQ(unparse::write_named_command(
                NamedCall{"f", args(int_arg(1), option("-x"), option("--y", literal(Value::of_int(2))))}),
            "f(1; -x --y=2)");
  // Option values: a bare word when it reads back as the same text.
  const std::vector<std::pair<std::string, std::string>> values = {
      {"abc", "--k=abc"},         {"a-b_c", "--k=a-b_c"},   {"", "--k=\"\""},
      {"1a", "--k=\"1a\""},       {"-a", "--k=\"-a\""},     {"null", "--k=\"null\""},
      {"a b", "--k=\"a b\""},     {"é", "--k=é"},
  };
  // "1a" begins like a number, "-a" like an option, and "null" would read as the literal, so these
  // are quoted. The empty text is quoted because nothing would be left of it otherwise. A dash
  // inside a word, as in "a-b_c", changes nothing.
  for (const auto& [text, expected] : values) {
    EXPECT_EQ(unparse::write_arg(*option("--k", literal(Value::of_text(text)))), expected) << text;
  }
}

TEST(CommandPrinter, ArgumentListsPairKeys) {
  // Nine arguments: four texts, each directly before an argument of another kind, and a last 3
  // with no text before it. The range has no upper bound and prints as "1..".
  const auto list = args(text_arg("a"), int_arg(1), text_arg("b c"),
                         arg({CommandArg::Expression{path_operand("::x")}}), text_arg(".1"), int_arg(2),
                         text_arg("_k9"), arg({CommandArg::RangeArg{1, std::nullopt}}), int_arg(3));
  // write_args joins each text with the argument after it as key and value, so the nine arguments
  // print as four pairs and a lone 3. Keys have a spelling rule of their own, under which ".1"
  // stays bare and "b c" is quoted.
  EXPECT_EQ(unparse::write_args(list), "(a = 1; \"b c\" = ::x; .1 = 2; _k9 = 1..; 3)");
  // The same list under an ordinary command name keeps nine separate positions. Its texts are
  // values here and not keys, so all four are quoted, "a" and ".1" included.
  EXPECT_EQ(unparse::write_named_command(NamedCall{"f", list}), "f(\"a\"; 1; \"b c\"; ::x; \".1\"; 2; \"_k9\"; 1..; 3)");
  // A text standing last has nothing to name.
  EXPECT_EQ(unparse::write_args(args(int_arg(1), text_arg("z"))), "(1; \"z\")");
  EXPECT_EQ(unparse::write_args({}), "()");
  // The limits of a bare key: a digit followed by a letter, or a dot followed by a letter, needs
  // quotes, although ".1" above did not.
  EXPECT_EQ(unparse::write_args(args(text_arg("1a"), int_arg(1), text_arg(".x"), int_arg(2))),
            "(\"1a\" = 1; \".x\" = 2)");
  // A Setting carries its own name, so it prints as a pair without a text argument in front of it.
  EXPECT_EQ(unparse::write_arg(*arg({CommandArg::Setting{"delimiter", Value::of_text(";")}})), "delimiter = \";\"");
  // Here the key is itself an operand, so "::k" prints as a path and without quotes.
  EXPECT_EQ(unparse::write_arg(*arg({CommandArg::PairwiseField{path_operand("::k"), path_operand("::v")}})),
            "::k = ::v");
}

TEST(CommandPrinter, SigilForms) {
  // One literal operand that holds a whole list, not three operands. It prints as "@(...)" inside
  // the sigil form, with "a" bare, "b c" quoted and 2 as a number.
  auto list = Value::of_list({Value::of_text("a"), Value::of_text("b c"), Value::of_int(2)});
  EXPECT_EQ(unparse::write_command(named("#", args(arg({CommandArg::Literal{list}})))), "| #(@(a; \"b c\"; 2))");
  EXPECT_EQ(unparse::write_command(named("#", args(int_arg(3), int_arg(4)))), "| #(3)");
  EXPECT_EQ(unparse::write_command(named("#", args(text_arg("x\"y")))), "| #(\"x\\\"y\")");
  EXPECT_EQ(unparse::write_command(named("#")), "| #");
  // The slash separates the parts of this form, so a slash inside the pattern or the replacement
  // is escaped. The form needs the third text, the flags: with two texts the next check gets an
  // ordinary call with quoted arguments.
  EXPECT_EQ(unparse::write_command(named("s", args(text_arg("a/b"), text_arg("c/d"), text_arg("g/")))),
            "| s/a\\/b/c\\/d/g/");
  EXPECT_EQ(unparse::write_command(named("s", args(text_arg("a"), text_arg("b")))), "| s(\"a\"; \"b\")");
  // The name gives way to the "%" sigil, and the operands are paired as in write_args, so "k" and
  // 1 become "k = 1".
  EXPECT_EQ(unparse::write_command(named("record", args(text_arg("k"), int_arg(1)))), "| %(k = 1)");
  // The parentheses stay when there are no operands, unlike "#" above, which then stands alone.
  EXPECT_EQ(unparse::write_command(named("rec")), "| %()");

  // A single text turns the call into a backtick literal. The dollar, the backslash and the
  // backtick are escaped, since bare they could open a hole, begin an escape or end the literal.
  EXPECT_EQ(unparse::write_command(named("sh", args(text_arg("a $x \\ `y`")))), "| `a \\$x \\\\ \\`y\\``");
  Operand::Interp interp;
  // This text ends in a dollar right before a hole. Escaped, it stays text, and the output reads
  // "\$${::x}" with the hole intact.
  interp.parts.push_back(InterpPart{InterpPart::Text{"echo $"}});
  interp.parts.push_back(InterpPart{InterpPart::Hole{path_operand("::x")}});
  // A strict hole takes an optional message. "no y" follows the ":?" directly, and with nullopt on
  // the next line the ":?" still prints, which keeps that hole apart from a plain one.
  interp.parts.push_back(InterpPart{InterpPart::Strict{path_operand("::y"), "no y"}});
  interp.parts.push_back(InterpPart{InterpPart::Strict{path_operand("::z"), std::nullopt}});
  // A default prints after ":-", so the literal 0 gives "${::w:-0}".
  interp.parts.push_back(InterpPart{InterpPart::Default{path_operand("::w"), literal(Value::of_int(0))}});
  // One expression operand that holds the interpolation; the printer writes it between backticks
  // as it does a single text.
  const auto shell = args(arg({CommandArg::Expression{Box<Operand>::make(interp)}}));
  EXPECT_EQ(unparse::write_command(named("sh", shell)), "| `echo \\$${::x}${::y:?no y}${::z:?}${::w:-0}`");
  // Any other argument list is a plain named command.
  EXPECT_EQ(unparse::write_command(named("sh", args(int_arg(1)))), "| sh(1)");
}

TEST(CommandPrinter, ExpressionRuleOverBuiltOperands) {
  // The inner space keeps the number from reading as a capture reference. The float on the next
  // line prints without one.
  EXPECT_EQ(unparse::write_command(expr(literal(Value::of_int(3)))), "| ( 3)");
  EXPECT_EQ(unparse::write_command(expr(literal(Value::of_float(2.5)))), "| (2.5)");
  // Without parentheses "| /a" would be a path stage, a different command from an expression that
  // holds a path.
  EXPECT_EQ(unparse::write_command(expr(path_operand("/a"))), "| (/a)");
  EXPECT_EQ(unparse::write_command(expr(literal(Value::of_text("t")))), "| \"t\"");
  EXPECT_EQ(unparse::write_command(expr(Box<Operand>::make(Operand::Topic{}))), "| $_");

  // Wraps the value twice, as an expression inside an append, and prints the outer command.
  // Passing true for overwrite adds the "!" to the token.
  auto append = [](Box<Operand> value, bool overwrite = false) {
    return unparse::write_command(
        Command{Command::Append{overwrite, Box<Command>::make(Command{Command::Expr{std::move(value)}})}});
  };
  // Integers and floats, which take parentheses after "|", stand bare here, a negative one
  // included. A path keeps its parentheses in both places.
  EXPECT_EQ(append(literal(Value::of_int(-3))), "+| -3");
  EXPECT_EQ(append(literal(Value::of_float(2.5))), "+| 2.5");
  EXPECT_EQ(append(literal(Value::of_bool(false)), true), "+|! false");
  EXPECT_EQ(append(path_operand("/a")), "+| (/a)");
  EXPECT_EQ(append(literal(Value::of_text(""))), "+| \"\"");

  // The inner pipe token goes: "| " of a command, "@| " of an aggregate.
  auto inner = [](Command c) { return Box<Command>::make(std::move(c)); };
  // Used under a map and under an append below. inner takes its argument by value, so each use
  // works on a copy and this one stays whole.
  const Command count = Command{Command::Aggregate{NamedCall{"count", {}}}};
  EXPECT_EQ(unparse::write_command(Command{Command::Map{inner(count)}}), "$| count");
  EXPECT_EQ(unparse::write_command(Command{Command::Append{false, inner(count)}}), "+| count");
  EXPECT_EQ(unparse::write_command(Command{Command::Map{inner(named("upper"))}}), "$| upper");
  // group keeps its parentheses with no operands, where count prints without them.
  EXPECT_EQ(unparse::write_command(Command{Command::Aggregate{NamedCall{"group", {}}}}), "@| group()");
  // Repeat takes the minimum, then the command, then the maximum, so the 2 and the 3 stand apart
  // here but print together as "{2;3}".
  EXPECT_EQ(unparse::write_command(Command{Command::Repeat{2, inner(Command{Command::Push{"p"}}), 3}}),
            "| .p{2;3}");
  EXPECT_EQ(unparse::write_command(Command{Command::Push{"1st"}}), "| .\"1st\"");
}

TEST(CommandPrinter, CommandLists) {
  // Printed as a list first and then moved into the pipe further down, so a check that needs this
  // vector has to come before the move.
  std::vector<Command> two;
  two.push_back(named("a"));
  two.push_back(named("b"));
  // The first command drops its "| ", and the later ones keep it as the separator.
  EXPECT_EQ(unparse::write_command_list(two), "a | b");
  std::vector<Command> aggregate;
  aggregate.push_back(Command{Command::Aggregate{NamedCall{"count", {}}}});
  // An aggregate keeps its token even in first place, since a leading "count" alone would read as
  // the plain command.
  EXPECT_EQ(unparse::write_command_list(aggregate), "@| count");
  EXPECT_EQ(unparse::write_command_list({}), "");
  // An expression pipe over the seed prints as its bare list, in parentheses.
  Operand::Piped piped;
  // A Seed base is not written, so the text starts with the first command.
  piped.base = Box<Operand>::make(Operand::Seed{});
  piped.commands = std::move(two);
  EXPECT_EQ(unparse::write_operand(Operand{piped}), "(a | b)");
  // The same tree through the item writer: the parentheses above come from the operand position,
  // not from the pipe itself.
  EXPECT_EQ(unparse::write_item(Operand{piped}), "a | b");
}

// ---- Round trip ------------------------------------------------------------------

// Queries from the parser tests whose printed text reads back as the same tree.
const std::vector<std::string> kReadsBack = {
    // Paths, steps and groups.
    "/a/b", "/a .m /b", "/a . /b", "/a .'x y' /b", "//?a", "//!a", "//a", "\\\\?a", "/a >>?b", "/a <<!*", "/a >b",
    "/a <b", "/a ;-b -;c", "->a <-b --c", "/a --'-b'", "/a <-'1'", "/a <'-b'", "/{2;3}", "->{1;3}", "//a{2}",
    "/a{1;}", "/(p|div)", "(/p|/div)", "/(p/q|r)", "(/a|/b){2;5}", "(/a|/b){3}", "(/a|/b){2;}", "(/a|/b)*",
    "(/a|/b)+", "(/a|/b)", "(/a|/b)?", "(/a|/b){0;1}", "(/a)<t>!", "(/a .n(/b) /c)", "(/a .(/b))", "(/a/. | /b)",
    "/a$", "->(a && b)", "->(a && !b)", "<-(a || b)", "--(!a)", "->(a)", "->(a | b)", "->(a && b){2}",
    "->(a && (b || c))", "/a*", "/\"a*\"", "/*", "/'*'", "/(/a.c/)", "/(/(?i)ab/)", "/(/a\\/b/)", "^", "\\", "\\\\",
    "/a\\ .or. /b", "^/a", "^::title", "*//a", "*//a*", "*//(a|b)", "*//(a<t>|b[1]){2}/c", "$$.m/a", "$$.2/a",
    "((@))/a", "/a::title", "/a::", "/a:: .or. /b", "/a:::name", "/a::::kind", "/a::'or'", "::x", "/a || /b",
    "/a .or. /b", "/a <=> /b", "/a <=>? /b", "/a <=> /b <=>? /c", "/x<a>", "/x<!a>", "/x<*>", "/x<a || b && c>",
    "/x<!(a && b)>", "/x<!(a || b)>", "/x<!!a>", "/x<a><b>", "/x<a && b>", "/x<.not. a>", "/x<.not.>", "/x<'.or.'>",
    "/x<xml:lang>", "/x<a || a>", "/x(:a)", "/<heading>", "/x<a", "/r (/a|/b*)+<t> .m /c*",
    // Brackets, operands and resolution forms.
    "/a[3]", "/a[-1]", "/a[+2]", "/a[\"3\"]", "/a[2..5]", "/a[..3]", "/a[-2..]", "/a[..]", "/a[1..2..3]",
    "/a[\"not\"]", "/a(?::x > 1)", "/a[::x > 1][2]", "/a[upper == \"A\"]", "/a[>b]", "/a[/b::c-->x > 1]",
    "(/a|/b)[::x]", "/paper::cites-->", "/paper-->ref", "/paper::cites-->[1]$", "/p<--", "/p<--lbl(/a/*)",
    "/p[<--(/papers/*::cites)]", "/p<--(/a/*::*)", "/p<--(/a/*::'*')", "/p<--(^/a/*::x)", "/p<--(::cites)",
    "/p::a=>(::b)", "/p[::a=>(/people/*::id)]", "/a[1 + 2 * 3]", "/a[1 - 2 - 3]", "/a[$.a div 2 mod 3]",
    "/a[2 idiv 3 x 4]", "/a[(1 + 2) * 3]", "/a[- $.a:name]", "/a[- 5]", "/a[-5]", "/a[- - 5]", "/a[$.a+1]",
    "/a[(1 + 2)]", "/a[(::a == 1)]", "(/a|/b)/c", "(/a|/b)::t", "/a[$.]", "/a[$.3]", "/a[$.x3]", "/a[@.]",
    "/a[$_]", "/a[$ord]", "/a[$7]", "/a[%+]", "/a[$*]", "/a <=> /b <=> /c[$$1/c::p = 1]", "/c <=> /a[_]", "/c <=> /a[_/a::p]", "/a[$-]",
    "/a[$-::p]", "/a[@-]", "/a[@*::p]", "/a[@*:::k]", "/a[::]", "/a[^::title]", "/a[*//a]", "/a[*//(a|b)]",
    "/a[((@x))/a]", "/a[$$.m/a]", "/a[((!'x'))/a]", "/a[-->ref]", "/a[::cites-->]", "/a[::cites-->/t]",
    "/a['x']", "/a[true]", "/a[null]", "/a[1,5]", "/a[now()]", "/a[$.x[2]]", "/a[$.x[..3]]", "/a[$.x[-1, 2..]]",
    "/a[$.x[1][2]]", "/a[::name:x]", "/a[:name]", "/a[$.x:a:b]", "/c <=> /a[_:.t]", "/a <=> /b <=> /c[$$1:%.]", "/a[$.x:::source]",
    "/a[$.x:a:::k]", "/a[#()]", "/a[#(@(a; b))]", "/a[#(@(1; 2.5))]", "/a[#(%(1; 2), %(3; 4))]",
    "/a[@%(@(a); %(1))]", "/a[1..5]", "/a[1..10..2]", "/a[-3..3]", "/a[1..($.n)..2]", "/a[($.n + 1)..5]",
    "/a[::x .gt. 3]", "/a[::x .неболее. 3]", "/a[::x <= 1 && ::y >= 2]", "/a[::x != 2]", "/a[!!::a]",
    "/a[.non. ::a]", "/a[!(::a > 1)]", "/a[::a && ::b && ::c]", "/a[::n == '*']", "/a[::n == $.k]",
    "/a[::n == (/^a/)]", "/a[::x == \"b\"*]", "/a[::x !== (/b/)]", "/a[::x == (/(?i)b/)]", "/a[::x == (/a\\/b/)]",
    "/a[(::x ?? 0) > 1]", "/a[+99999999999999999999]", "/a[007]", "/a[12abc]", "/a[-inf]",
    // Queries and pipelines.
    "/a <=> /b[::x = _::x]", "/a | count <=> /b", "/a <=> /b | count", "/a | first <=> /b | count <=> /c | sort",
    "= 1 + 2", "= 1 | upper", "= ::x", "= @(1; 2) | count", "= 1 <=> /b", "/a | .", "/a | .name", "/a | .имя",
    "/a | .\"1st\"", "/a | .%", "/a | ...", "/a | ...?", "/a | %", "/a | @", "/a | #", "/a | %.", "/a | @.",
    "/a | %%.", "/a | upper", "/a | upper | trim", "/a | sort", "/a | sort()", "/a | first(2..4)", "/a | last(..3)",
    "/a | first(4..)", "/a | s/A/b/i", "/a | s/x/y/", "/a | s/a\\/b/c/g", "/a | `echo hi`", "/a | `echo \\`x\\``",
    "/a | sh(\"a\"; \"b\")", "/a | lib:fn", "/a | lib:fn(-= -9)", "/a | lib:fn(-q --all)", "/a | lib:fn(-x -= -9)",
    "/a | lib:fn(1; -x --y=2)", "/a | lib:fn(--y=abc)", "/a | lib:fn(--y=\"a b\")", "/a | lib:fn(--y=\"true\")",
    "/a | lib:fn(--y=true)", "/a | lib:fn(--y=-1)", "/a | lib:fn(--y=$.x)", "/a | lib:fn(::x; \"k\"; 2)",
    "/a | melt(--name --value)", "/a | csv(\"tab\")", "/a | csv(\"pipe\")", "/a @| csv(';')", "/a | /b", "/a | //b::t", "/a | .x | /b", "/a | upper | . | /b", "/a | .a{1;3}",
    "/a | .{2}", "/a | .%{1;}", "/a | .x{2;}", "/a | .(/b){1;3}", "/a | upper +| lower", "/a::t +|! upper",
    "/a $| upper", "/a @| count", "/a @| %", "/a @| %.", "/a @| %%.", "/a @| @.", "/a @| @", "/a @| #",
    "/a @| window(..3)", "/a @| window(-2..0)", "/a @| frequencies(11..20)", "/a @| ungroup", "/a @| lib:agg",
    "/a @| window(..3) | sort_by", "/a | .(/b)", "/a | .n(/b | count)", "/a | :x", "/a | ::x", "/a | \"t\"",
    "/a | $.x", "/a | @(1; 2)", "/a | @%(@(a); %(1))", "/a | #(%(1; 2))", "/a | (1 + 2)", "/a | $_ * 2",
    "/a | * 2", "/a | .(1 + 2)", "/a | .n(::x)", "/a @| .(count)", "/a @| .n($_)", "/a @| %(a = 1; b = 2)",
    "/a @| %%(a = 1)", "/a @| [2]", "/a @| [2..3]", "/a | [::x > 1]", "/a | $.", "/a | $.n", "/a | %%(a = 1)",
    "/a | .%(a = 1)", "/a | .n%%(a = 1)", "/a | %(a = 1; \"b c\" = 2)", "/a | %(a = 1; @(b; c) = @(1; 2))",
    "/a @| count +| 1", "/a | upper +| \"x\"", "/a | upper +| 1", "/a | upper +| -3", "/a | upper +| ::x",
    "/a | upper +|! %(a = 1)", "/a | upper +| null", "/a | upper +| @(1)", "/a | upper +| $.x",
    "/a | upper +| (1 + 2)", "/a | upper +| .x", "/a | upper +| [::x]", "/a | upper $| lower", "/a | upper $| ::x",
    "/a @| group(::x)", "/a @| group(k = ::x)", "/a | #(3)", "/a @| #(3)", "/a | first(2)", "/a | join(\", \")",
    "/a | (::x | upper)", "/a | (/b | count)", "/a | ($_ | upper | trim)", "/a | (::x ?? 0)", "/a | (::x ?? 0) + 1", "/a | (::x ? 1 : 2)",
    "/a | (::x ?= 1 ? \"a\" : (/(?i)b/) ? \"b\" : \"c\")", "/a | \"tab\there\"", "/a | \"nl\\nx\"",
    "/a | \"a\\${b\"", "/a | @(1; 2) $| upper", "/a | (@(1; 2) $| upper)", "/a | (::x @| count)",
    "/a | (1..3 | count)", "/a | .(::x ?? 0)", "/a | lib:fn(::x ?? 0)", "/a | %(::x)", "/a | %(::x = @(1))",
    "/a | %(\"k\" = 1)", "/a | [::x == (/(b)(c)(d)/)] | (3)", "/a | - ::x", "/a | $ord", "/z <=> /a | _", "/a | %+", "/a | @-", "/a | $-",
    "/a | $*", "/a | 'x'", "/a | (/b)", "/a | .(count)", "/a[(upper) == \"A\"]",
    // Texts that would glue into other tokens.
    "/a- ->b", "/a- >b", "/a- --b", "/a- -->x", "/a <- -lbl", "/p<-(-a|b)", "/a | (1 )", "/x<not- >", "/a. (/b)",
    "/(v|d/i)", "/a/(x|y/s)", "\\ \\", "/..\\ i", "/a\\ \\\\b", "= 1 <=> = 1 <=> /b", "/a <=> = 1 | upper",
    "/a <=> = 2 | upper <=> /c | count",
    "/a | [2]", "/a | [..3]", "/a >'-b'", "/a @| #(@(a; \"b c\"))",
    // Interpolated texts and shell literals with holes.
    "/a | \"x${::y}z\"", "/a | \"x${::y:?bad}z\"", "/a | \"x${::y:-0}z\"", "/a | `echo ${::x} $$`",
    "/a | `echo ${::x:-1}`", "/a[::t == \"a${::x}\"]", "/a | \"a\\\"b${$.x}\\$\"",
};

TEST(QueryPrinter, PrintedQueriesReadBackAsTheSameTree) {
  for (const std::string& text : kReadsBack) {
    auto query = parse_query_text(text);
    // Reports the text and goes on, so one query that fails to parse does not hide the rest of the
    // list.
    if (!query) {
      ADD_FAILURE() << text << ": " << query.error().message;
      continue;
    }
    // The printed text may differ from the source, as "/a{1;}" prints as "(/a)+". Only the trees
    // have to agree, so the source spelling is not compared here.
    const std::string once = unparse::write_query(*query);
    auto again = parse_query_text(once);
    // A printed text that does not parse is reported with both spellings, which shows whether the
    // printer glued or dropped something.
    if (!again) {
      ADD_FAILURE() << text << " printed as " << once << ": " << again.error().message;
      continue;
    }
    // tree_text includes the stages, so a command lost in printing is caught as well as a changed
    // step.
    EXPECT_EQ(tree_text(*again), tree_text(*query)) << text << " printed as " << once;
    // Printing has to settle after one round: "(/a)+", parsed and printed again, must stay
    // "(/a)+".
    EXPECT_EQ(unparse::write_query(*again), once) << text;
  }
}

// Printed forms that deliberately read back as another tree, or not at all.
TEST(QueryPrinter, PrintedFormsThatDoNotReadBack) {
  // Extends the source and printed text with the outcome of the second parse. A row with true must
  // parse into a different tree, and a row with false must not parse.
  struct Case {
    std::string query;
    std::string text;
    bool reparses;  // else the printed text is refused
  };
  // The last two rows print the same list, @(1; 2), as "1, 2". As arguments of lib:fn that text is
  // accepted but gives another tree, while as the value of a record key it is refused.
  const std::vector<Case> cases = {
      // Nested connectives are parenthesized; the parser keeps those parentheses.
      {"/a[::a || ::b && ::c]", "/a[::a || (::b && ::c)]", true},
      {"/a[::a && ::b || ::c]", "/a[(::a && ::b) || ::c]", true},
      // "*=" against a text prints as the equivalent pattern match.
      {"/a[::x *= \"b\"]", "/a[::x == *\"b\"*]", true},
      // A bracket holding an integer condition prints as a position.
      {"/a[1_000]", "/a[1000]", true},
      // A float with an integral value prints in the float text form, without a fraction.
      {"/a[(::x ?? 0.)]", "/a[(::x ?? 0)]", true},
      // A negated list literal: "!" glued to "@(" is refused by the lexer.
      {"/a[!(@(1; 2))]", "/a[!@(1; 2)]", false},
      // A literal list prints its display text.
      {"/a | lib:fn(@(1; 2))", "/a | lib:fn(1, 2)", true},
      {"/a | %(k = @(1; 2))", "/a | %(k = 1, 2)", false},
  };
  for (const Case& c : cases) {
    auto query = parse_query_text(c.query);
    // Fatal, unlike the check in the round trip loop: a source that does not parse ends the test
    // before the rows after it.
    ASSERT_TRUE(query) << c.query;
    const std::string once = unparse::write_query(*query);
    EXPECT_EQ(once, c.text) << c.query;
    auto again = parse_query_text(once);
    // Compared with the flag and not just required, so the row fails both when an accepted text is
    // refused and when a refused one becomes readable.
    EXPECT_EQ(again.has_value(), c.reparses) << c.query;
    if (again) {
      // Demands a difference, so a change that makes one of these forms survive the round trip
      // fails here, and its row then belongs in kReadsBack.
      EXPECT_NE(tree_text(*again), tree_text(*query)) << c.query;
    }
  }
}

}  // namespace
