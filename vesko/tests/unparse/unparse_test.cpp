#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lexer/lexer.hpp"
#include "parser/parser.hpp"
#include "parser/internal.hpp"
#include "unparse/unparse.hpp"

namespace {

using namespace vesko;

Box<Operand> read_operand(std::string_view text) {
  auto lexed = lexer::lex(text);
  EXPECT_TRUE(lexed) << text;
  parser::ParserState state;
  state.tokens = lexed->tokens;
  auto operand = parser::detail::parse_expression(state);
  EXPECT_TRUE(operand) << text << ": " << (operand ? "" : operand.error().message);
  EXPECT_TRUE(state.at_end()) << text;
  return operand ? std::move(*operand) : Box<Operand>::make(Operand{Operand::Topic{}});
}

Operand arith(Operand left, ArithOp op, Operand right) {
  return Operand{Operand::Arith{Box<Operand>::make(std::move(left)), Box<Operand>::make(std::move(right)), op}};
}
Operand literal_of(std::int64_t i) { return Operand{Operand::Literal{Value::of_int(i)}}; }
Operand text(std::string_view t) { return Operand{Operand::Literal{Value::of_text(t)}}; }

// Parsed text written back: the printed form of each operand kind.
TEST(Unparse, OperandsReadBackAsWritten) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1 + 2 * 3", "1 + 2 * 3"},
      {"(1 + 2) * 3", "(1 + 2) * 3"},
      {"1 - (2 + 3)", "1 - (2 + 3)"},
      {"1 - 2 - 3", "1 - 2 - 3"},
      {"2 * (3 * 4)", "2 * (3 * 4)"},
      {"$.a div 2 mod 3", "$.a div 2 mod 3"},
      {"- (1 + 2)", "- (1 + 2)"},
      {"- $.a", "- $.a"},
      {"$.", "$."},
      {"$.3", "$.3"},
      {"@.", "@."},
      {"$_", "$_"},
      {":name", ":name"},
      {"$.x:a:::k", "$.x:a:::k"},
      {"/a:.n", "/a:.n"},
      {"/a:@.", "/a:@."},
      {"%+", "%+"},
      {"$ord", "$ord"},
      {"$4", "$4"},
      {"_/a::p", "_/a::p"},
      {"$$2/child::p", "$$2/child::p"},
      {"$*", "$*"},
      {"$-::p", "$-::p"},
      {"@*:::k", "@*:::k"},
      {"@-", "@-"},
      {"now()", "now()"},
      {"@(1; \"a\"; 2.5)", "@(1; \"a\"; 2.5)"},
      {"#(%(1, 2), %(3; 4))", "#(%(1; 2); %(3; 4))"},
      {"#(@(name; age); %(name = \"R\"; 22))", "#(@(name; age); %(name = \"R\"; 22))"},
      {"@%(@(a); %(1))", "@%(@(a); %(1))"},
      {"1..5", "1..5"},
      {"-3..3..2", "-3..3..2"},
      {"1..($.n + 1)", "1..($.n + 1)"},
      {"$.x[2..4; \"age\"]", "$.x[2..4; \"age\"]"},
      {"$.x[..3, -1]", "$.x[..3; -1]"},
      {"::x ?? 0", "::x ?? 0"},
      {"::x > 1 ? \"big\" : \"small\"", "(::x > 1 ? \"big\" : \"small\")"},
      {"::lang ?= \"en\" ? 1 : 0", "(::lang ?= \"en\" ? 1 : 0)"},
      {"::x ?= (/(?i)a\\/b/) ? 1 : 0", "(::x ?= (/a\\/b/i) ? 1 : 0)"},
      {"::a || ::b && ::c", "(::a || (::b && ::c))"},
      {"::a && ::b || ::c", "((::a && ::b) || ::c)"},
      {"::a && ::b && ::c", "(::a && ::b && ::c)"},
      {"!::a", "(!::a)"},
      {"!(::a && ::b)", "(!(::a && ::b))"},
      {"::n == \"a\"*", "(::n == \"a\"*)"},
      {"::n !== *\"b\"*", "(::n !== *\"b\"*)"},
      {"::n == (/(?i)ab/)", "(::n == (/ab/i))"},
      {"::n *= \"b\"", "(::n == *\"b\"*)"},
      {"::x .gt. 3", "(::x > 3)"},
      {"^/a::t", "^/a::t"},
      {"*//a", "*//a"},
      {"/a[2]/b[::x > 1]", "/a[2]/b[::x > 1]"},
      {"/p<--(/a/*::*)", "/p<--(/a/*::*)"},
      {"/p::a=>(/s/*::b)", "/p::a=>(/s/*::b)"},
      {"/p::cites-->ref", "/p::cites-->ref"},
  };
  for (const auto& [input, printed] : cases) {
    EXPECT_EQ(unparse::write_operand(*read_operand(input)), printed) << input;
  }
}

TEST(Unparse, ArithmeticParenthesesFollowPrecedence) {
  // a - (b + c) keeps them; (a - b) - c and a + (b * c) print flat.
  EXPECT_EQ(unparse::write_operand(arith(literal_of(1), ArithOp::Sub, arith(literal_of(2), ArithOp::Add, literal_of(3)))), "1 - (2 + 3)");
  EXPECT_EQ(unparse::write_operand(arith(arith(literal_of(1), ArithOp::Sub, literal_of(2)), ArithOp::Sub, literal_of(3))), "1 - 2 - 3");
  EXPECT_EQ(unparse::write_operand(arith(literal_of(1), ArithOp::Add, arith(literal_of(2), ArithOp::Mul, literal_of(3)))), "1 + 2 * 3");
  EXPECT_EQ(unparse::write_operand(arith(arith(literal_of(1), ArithOp::Add, literal_of(2)), ArithOp::MatMul, literal_of(3))),
            "(1 + 2) x 3");
  EXPECT_EQ(unparse::write_operand(Operand{Operand::Neg{Box<Operand>::make(literal_of(5))}}), "- 5");
}

TEST(Unparse, NamesAndQuoting) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {"title", "title"}, {"a.b", "a.b"},       {".a", "\".a\""}, {"", "\"\""},
      {"1st", "1st"},     {"a b", "\"a b\""},   {"x-y_z+", "x-y_z+"}, {"été", "été"},
  };
  for (const auto& [name, written] : names) EXPECT_EQ(unparse::write_name(name), written) << name;
  EXPECT_EQ(unparse::write_mark_name("m-1_x"), "m-1_x");
  EXPECT_EQ(unparse::write_mark_name("1st"), "\"1st\"");
  EXPECT_EQ(unparse::write_mark_name(""), "\"\"");
  EXPECT_EQ(unparse::write_trait("!draft"), "!draft");
  EXPECT_EQ(unparse::write_trait("!a b"), "!\"a b\"");
  EXPECT_EQ(unparse::write_trait("x*"), "x*");
  EXPECT_EQ(unparse::write_literal(Value::of_text("")), "\"\"");
  EXPECT_EQ(unparse::write_literal(Value::null()), "null");
  EXPECT_EQ(unparse::write_literal(Value::of_int(-4)), "-4");
  EXPECT_EQ(unparse::write_literal(Value::of_bool(true)), "true");
  EXPECT_EQ(unparse::write_projection(Projection{ProjectionKind::Property, std::string("and"), std::nullopt}), "::\"and\"");
  EXPECT_EQ(unparse::write_projection(Projection{ProjectionKind::AdapterMeta, std::string("size"), std::nullopt}), "::::size");
  // A property read by a name pattern writes the pattern back as a regex literal.
  EXPECT_EQ(unparse::write_projection(Projection{ProjectionKind::PropertyMatch, std::string("(?i)^a b$"),
                                                 Regex::compile("(?i)^a b$").value()}),
            "::(/(?i)^a b$/)");
}

TEST(Unparse, ParenthesesRegexesAndRegisters) {
  EXPECT_EQ(unparse::parenthesize("a"), "(a)");
  EXPECT_EQ(unparse::parenthesize(":a"), "( :a)");
  EXPECT_EQ(unparse::parenthesize("::a"), "(::a)");
  EXPECT_EQ(unparse::parenthesize(";"), "( ;)");
  EXPECT_EQ(unparse::parenthesize(";;x"), "(;;x)");
  EXPECT_EQ(unparse::write_regex("(?i)abc", true), "(/abc/i)");
  EXPECT_EQ(unparse::write_regex("(?i)abc", false), "(/(?i)abc/)");
  EXPECT_EQ(unparse::write_regex("(?u)abc", true), "(/(?u)abc/)");
  EXPECT_EQ(unparse::write_regex("(?i", true), "(/(?i/)");
  EXPECT_EQ(unparse::write_regex("a/b", false), "(/a\\/b/)");
  EXPECT_EQ(unparse::write_register(RegisterRef{RegisterRef::Name{"a b"}}), "$.a b");
  EXPECT_EQ(unparse::write_register(RegisterRef{RegisterRef::DoubleView{}}), "%%.");
}

TEST(Unparse, InterpolatedStringsAndValueMatches) {
  Operand::Interp interp;
  interp.parts.emplace_back().form.emplace<InterpPart::Text>(InterpPart::Text{"a\"$\\b"});
  interp.parts.emplace_back().form.emplace<InterpPart::Hole>(InterpPart::Hole{Box<Operand>::make(literal_of(1))});
  interp.parts.emplace_back().form.emplace<InterpPart::Strict>(
      InterpPart::Strict{Box<Operand>::make(Operand{Operand::Topic{}}), std::string("no \"x\"")});
  interp.parts.emplace_back().form.emplace<InterpPart::Default>(
      InterpPart::Default{Box<Operand>::make(Operand{Operand::Topic{}}), Box<Operand>::make(text("d"))});
  EXPECT_EQ(unparse::write_operand(Operand{std::move(interp)}), R"("a\"\$\\b${1}${$_:?no "x"}${$_:-"d"}")");

  // A subject that begins with ":" gets a space after "(".
  EXPECT_EQ(unparse::write_operand(*read_operand(":a ?= 1 ? 2 : 3")), "( :a ?= 1 ? 2 : 3)");
  // A table without a header, a record array whose header is empty.
  Operand::RecordArray records;
  EXPECT_EQ(unparse::write_operand(Operand{std::move(records)}), "@%(@())");
}

}  // namespace

namespace vesko {
namespace {

Box<CommandArg> ordinary_arg(std::int64_t i) { return Box<CommandArg>::make(CommandArg{CommandArg::Literal{Value::of_int(i)}}); }
Box<CommandArg> option_arg(std::string name) {
  return Box<CommandArg>::make(CommandArg{CommandArg::Option{Box<Operand>(), std::move(name)}});
}

TEST(SplitOptionArgs, KeepsWrittenOrderOnEachSide) {
  struct Case {
    std::string kinds;  // 'a' ordinary, 'o' option
    std::string ordinary;
    std::string options;
  };
  const std::vector<Case> cases = {
      {"aa", "t0 t1", ""},
      {"oo", "", "t0 t1"},
      {"aoao", "t0 t2", "t1 t3"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kinds);
    std::vector<Box<CommandArg>> args;
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < c.kinds.size(); ++i) {
      args.push_back(c.kinds[i] == 'o' ? option_arg("-x") : ordinary_arg(static_cast<std::int64_t>(i)));
      texts.push_back("t" + std::to_string(i));
    }
    const unparse::SplitArgs split = unparse::split_option_args(std::move(texts), args);
    const auto join = [](const auto& side) {
      std::string out;
      for (const auto& [text, arg] : side) out += (out.empty() ? "" : " ") + text;
      return out;
    };
    EXPECT_EQ(join(split.ordinary), c.ordinary);
    EXPECT_EQ(join(split.options), c.options);
    for (const auto& [text, arg] : split.options) EXPECT_NE(arg->as<CommandArg::Option>(), nullptr);
  }
  // More texts than arguments: the extra ones are dropped.
  std::vector<Box<CommandArg>> one;
  one.push_back(ordinary_arg(1));
  const unparse::SplitArgs split = unparse::split_option_args({"a", "b"}, one);
  EXPECT_EQ(split.ordinary.size(), 1u);
  EXPECT_TRUE(split.options.empty());
}

}  // namespace
}  // namespace vesko
