// Operator chains far longer than the nesting bound: the parser nests them as
// deep as they are long, and the printer, the debug print and the analyses
// walk them term by term, so 100,000 terms take constant stack.

#include <gtest/gtest.h>

#include <string>

#include "ast/chain.hpp"
#include "lexer/lexer.hpp"
#include "parser/internal.hpp"
#include "parser/parser.hpp"
#include "reflect/analyses.hpp"
#include "unparse/unparse.hpp"

namespace {

using namespace vesko;

// The unit for each chain in these tests: n terms carry n - 1 operators, which is why the checks
// below count kTerms - 1 parentheses.
constexpr int kTerms = 100'000;

// Puts the operator between terms only, so 3 terms of "$.a" with " - " give "$.a - $.a - $.a", and
// a count of 0 gives an empty text.
std::string joined(std::string_view term, std::string_view op, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += op;
    out += term;
  }
  return out;
}

// The at_end check matters because parse_expression may stop early, and a long text cut short
// would otherwise pass as a shorter chain. On a failed parse the caller still gets an operand it
// can dereference, a Topic.
Box<Operand> read(const std::string& text) {
  auto lexed = lexer::lex(text);
  EXPECT_TRUE(lexed);
  parser::ParserState state;
  state.tokens = lexed->tokens;
  auto operand = parser::detail::parse_expression(state);
  EXPECT_TRUE(operand) << (operand ? "" : operand.error().message);
  EXPECT_TRUE(state.at_end());
  return operand ? std::move(*operand) : Box<Operand>::make(Operand{Operand::Topic{}});
}

// The reference points into the operand, so the Box from read must outlive it. An operand that is
// not Parens makes std::get throw.
const Predicate& condition_of(const Operand& operand) {
  return *std::get<Operand::Parens>(operand.form).condition;
}

TEST(Chains, TermsComeInWrittenOrder) {
  const Box<Operand> sum = read("1 - 2 - 3 - 4");
  std::string seen;
  chain::each_left_term<Operand::Arith>(*sum, [&seen](const Operand& term) {
    seen += std::to_string(std::get<Operand::Literal>(term.form).value.int_value());
    return true;
  });
  EXPECT_EQ(seen, "1234");
  // Counts links and not terms: four numbers are joined by three minus signs.
  EXPECT_EQ(chain::left_length<Operand::Arith>(*sum), 3u);
  // A visit that answers false stops the walk.
  int visits = 0;
  // The first visit answers 1 < 2, true, and the second 2 < 2, false, so two of the four terms are
  // seen.
  EXPECT_FALSE(chain::each_left_term<Operand::Arith>(*sum, [&visits](const Operand&) { return ++visits < 2; }));
  EXPECT_EQ(visits, 2);
  const Box<Operand> choice = read("$.a ?? $.b ?? 3");
  visits = 0;
  EXPECT_TRUE(chain::each_right_term<Operand::Coalesce>(*choice, [&visits](const Operand&) { return ++visits > 0; }));
  EXPECT_EQ(visits, 3);
}

TEST(Chains, LongConditionsPrintAndWalk) {
  for (const std::string_view op : {" && ", " || "}) {
    // The outer parentheses make the text a Parens operand, the form condition_of unpacks.
    const std::string text = "(" + joined("::k = 12", op, kTerms) + ")";
    const Box<Operand> parsed = read(text);
    const Predicate& condition = condition_of(*parsed);
    EXPECT_EQ(unparse::write_operand(*parsed), text);
    // One opening word per link, then the terms with a closing parenthesis after each but the first.
    const std::string term = debug_tree(condition_of(*read("(::k = 12)")));
    std::string expected;
    // Three "&&" terms t would give "and(and(t, t), t)".
    for (int i = 1; i < kTerms; ++i) expected += op == " && " ? "and(" : "or(";
    expected += term;
    for (int i = 1; i < kTerms; ++i) expected += ", " + term + ")";
    EXPECT_EQ(debug_tree(condition), expected);
    reflect::ShellProbe shell;
    shell.walk_predicate(condition);
    EXPECT_FALSE(shell.found);
  }
}

TEST(Chains, LongArithmeticAndChoicesPrint) {
  const std::string sum = joined("$.a", " - ", kTerms);
  const Box<Operand> parsed_sum = read(sum);
  EXPECT_EQ(unparse::write_operand(*parsed_sum), sum);
  // Subtraction nests to the left, so the opening parentheses gather at the front, one per
  // operator.
  EXPECT_TRUE(debug_tree(*parsed_sum).starts_with(std::string(kTerms - 1, '(')));
  const std::string product = "(" + joined("$.a", " + ", 3) + ") * " + joined("$.b", " * ", kTerms);
  EXPECT_EQ(unparse::write_operand(*read(product)), product);
  const std::string choice = joined("$.a", " ?? ", kTerms);
  const Box<Operand> parsed_choice = read(choice);
  EXPECT_EQ(unparse::write_operand(*parsed_choice), choice);
  const std::string debug = debug_tree(*parsed_choice);
  EXPECT_TRUE(debug.starts_with("coalesce(") && !debug.starts_with("coalesce(coalesce("));
  EXPECT_TRUE(debug.ends_with(std::string(kTerms - 1, ')')));
}

TEST(Chains, LongPostfixReadsPrint) {
  for (const std::string_view read_one : {":a[2; 3]", ":::source"}) {
    std::string reads;
    // Each ":a[2; 3]" adds two levels, a field and an index, so that text nests 200,000 deep.
    for (int i = 0; i < kTerms; ++i) reads += read_one;
    const Box<Operand> parsed = read("$.x" + reads);
    EXPECT_EQ(unparse::write_operand(*parsed), "$.x" + reads) << read_one;
    const std::string debug = debug_tree(*parsed);
    EXPECT_TRUE(debug.ends_with("])") || debug.ends_with("\")")) << read_one;
  }
  // Each read wraps the one inside it, the innermost's base written first.
  EXPECT_EQ(debug_tree(*read("$_:a[1]:b[2; 3]:c:::k")),
            "meta(field(index(field(index(field($_; \"a\"); [1]); \"b\"); [2; 3]); \"c\"); \"k\")");
  // Compares two printed texts, which leaves open how the "$_" base itself is spelled.
  EXPECT_EQ(unparse::write_operand(*read("$_:a:b")), unparse::write_operand(*read("$_:a")) + ":b");
  EXPECT_EQ(unparse::write_operand(*read(":a:b")), ":a:b");
}

}  // namespace
