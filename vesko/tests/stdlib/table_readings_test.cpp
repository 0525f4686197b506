#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lexer/lexer.hpp"
#include "parser/parser.hpp"
#include "stdlib/render_grid.hpp"
#include "stdlib/table_readings.hpp"
#include "support/value_builders.hpp"

namespace vesko {
namespace {

using namespace testing;

Box<CommandArg> Lit(Value v) { return Box<CommandArg>::make(CommandArg{CommandArg::Literal{std::move(v)}}); }

NamedCall Call(std::string name, std::vector<Box<CommandArg>> args = {}) {
  NamedCall call;
  call.name = std::move(name);
  call.operands = std::move(args);
  return call;
}

std::string read(const NamedCall& call, const Value& subject) {
  auto r = stdlib::table_reading(call, subject);
  return r ? value::to_literal(*r) : "! " + r.error();
}

Value frame() { return Value::of_table(Tab({Row({I(1), T("x")}), Row({I(2)})}, std::vector<std::string>{"a", "b"})); }
Value array() { return Value::of_table(Tab({Row({I(1), I(2), I(3)}), Row({I(4), I(5), I(6)})})); }

TEST(TableReadings, RowsAndCells) {
  struct Case {
    NamedCall call;
    Value subject;
    std::string expected;
  };
  std::vector<Case> cases;
  const auto add = [&](NamedCall c, Value s, std::string e) { cases.push_back({std::move(c), std::move(s), std::move(e)}); };
  std::vector<Box<CommandArg>> a1;
  a1.push_back(Lit(I(2)));
  a1.push_back(Lit(T("b")));
  add(Call("cell", std::move(a1)), frame(), "null");
  std::vector<Box<CommandArg>> a2;
  a2.push_back(Lit(I(1)));
  a2.push_back(Lit(I(-1)));
  add(Call("cell", std::move(a2)), frame(), "\"x\"");
  std::vector<Box<CommandArg>> a3;
  a3.push_back(Lit(I(1)));
  a3.push_back(Lit(I(3)));
  add(Call("cell", std::move(a3)), array(), "3");
  std::vector<Box<CommandArg>> a4;
  a4.push_back(Lit(I(1)));
  a4.push_back(Lit(T("a")));
  add(Call("cell", std::move(a4)), array(),
      "! 'a' names no column: the table has no header, its columns are positions");
  std::vector<Box<CommandArg>> a5;
  a5.push_back(Box<CommandArg>::make(CommandArg{CommandArg::RangeArg{1, 2}}));
  a5.push_back(Lit(I(2)));
  add(Call("cell", std::move(a5)), array(), "@(2; 5)");
  add(Call("@"), frame(), "@(%(a = 1; b = \"x\"); %(a = 2))");
  add(Call("rows"), array(), "@(@(1; 2; 3); @(4; 5; 6))");
  add(Call("@"), R({{"a", L({I(1), I(2)})}, {"b", L({T("p"), T("q")})}}), "@%(@(a; b); %(1; \"p\"); %(2; \"q\"))");
  add(Call("values"), frame(), "#(%(1; \"x\"); %(2))");
  add(Call("dim"), frame(), "@(2; 2)");
  add(Call("header"), array(), "null");
  add(Call("keys"), frame(), "@(\"a\"; \"b\")");
  add(Call("header-to-row"), frame(), "#(%(\"a\"; \"b\"); %(\"1\"; \"x\"); %(\"2\"; null))");
  add(Call("flatten"), frame(), "@(1; \"x\"; 2)");
  add(Call("transpose"), array(), "#(%(1; 4); %(2; 5); %(3; 6))");
  add(Call("%"), frame(), "%(a = @(1; 2); b = @(\"x\"; null))");
  const auto at = [](Box<CommandArg> arg) {
    std::vector<Box<CommandArg>> args;
    args.push_back(std::move(arg));
    return Call("[]", std::move(args));
  };
  const auto span = [](std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
    return Box<CommandArg>::make(CommandArg{CommandArg::RangeArg{a, b}});
  };
  add(at(Lit(I(2))), frame(), "%(a = 2)");
  add(at(Lit(I(-1))), array(), "@(4; 5; 6)");
  add(at(Lit(I(3))), array(), "null");
  add(at(span(2, std::nullopt)), array(), "#(%(4; 5; 6))");
  add(at(span(std::nullopt, -2)), frame(), "#(@(a; b); %(1; \"x\"))");
  add(at(span(2, 1)), L({I(1), I(2)}), "@()");
  add(at(span(-2, std::nullopt)), L({I(1), I(2), I(3)}), "@(2; 3)");
  add(at(Lit(I(0))), L({I(1)}), "null");
  add(at(Lit(T("a"))), L({I(1)}), "! '[n]' takes a position or a range");
  add(Call("[]"), L({I(1)}), "! '[n]' takes a position or a range");
  add(at(Lit(I(1))), I(5),
      "! positional selection is whole-context; write '@| [n]' / '@| [a..b]' (a plain '| [cond]' filters per capsa; "
      "on a table or a list value, '| [n]' is the row or the item)");
  for (const Case& c : cases) EXPECT_EQ(read(c.call, c.subject), c.expected) << c.call.name;
}

TEST(TableReadings, ReadingsLeaveTheSubjectShared) {
  const Value table = array();
  auto read = stdlib::read_table(table);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->same_shared(table));
}

TEST(TableReadings, FlattenOpensDeepNestingOnTheHeap) {
  // 100,000 levels: a walk on the call stack would overflow long before.
  Value v = I(7);
  for (int i = 0; i < 100'000; ++i) v = value::share_list(std::vector<Value>{v, I(i)});
  auto all = stdlib::flatten(v, std::nullopt);
  ASSERT_TRUE(all);
  const auto items = all->list();
  ASSERT_EQ(items.size(), 100'001u);
  EXPECT_EQ(items.front().int_value(), 7);
  EXPECT_EQ(items[1].int_value(), 0);
  EXPECT_EQ(items.back().int_value(), 99'999);
  auto two = stdlib::flatten(v, 2);
  ASSERT_TRUE(two);
  ASSERT_EQ(two->list().size(), 4u);
  EXPECT_TRUE(two->list().front().is_list());
}

TEST(RenderGrid, CsvQuotesAsRfc4180) {
  const std::vector<Value> rows = {R({{"a", T("x;y")}}), R({{"a", T("q\"r")}, {"b", I(1)}}), R({{"a", T("l\nm")}})};
  EXPECT_EQ(stdlib::render_grid(rows, std::nullopt, ';'), "a;b\n\"x;y\";\n\"q\"\"r\";1\n\"l\nm\";");
  EXPECT_EQ(stdlib::render_grid(rows, std::nullopt, '\t'), "a\tb\nx;y\t\n\"q\"\"r\"\t1\n\"l\nm\"\t");
  // A byte from 0x80 up stands for its Latin-1 character.
  EXPECT_EQ(stdlib::render_grid({R({{"a", T("1\xC2\xA7" "2")}, {"b", I(2)}})}, std::nullopt, 0xA7),
            "a\xC2\xA7" "b\n\"1\xC2\xA7" "2\"\xC2\xA7" "2");
}

TEST(RenderGrid, AlignedColumnsCountGraphemes) {
  const std::vector<Value> rows = {R({{"a", T("e\xCC\x81")}, {"bb", I(1)}}), I(5), R({{"a", T("long")}})};
  EXPECT_EQ(stdlib::render_grid(rows, std::nullopt, std::nullopt),
            "a     bb  value\n----  --  -----\ne\xCC\x81     1\n          5\nlong");
  EXPECT_EQ(stdlib::render_grid({}, std::nullopt, std::nullopt), "value\n-----");
  EXPECT_EQ(stdlib::render_grid({}, std::nullopt, ','), "value");
  // Trailing Unicode white space of a last cell is dropped with the padding.
  EXPECT_EQ(stdlib::render_grid({T("x\xC2\xA0 ")}, std::nullopt, std::nullopt), "value\n-----\nx");
}

// A given column shows the first field of its name; a name a record holds
// twice is two columns of its own, each its next field.
TEST(RenderGrid, AGivenColumnIsTheFirstFieldOfItsNameARepeatedNameTwoColumns) {
  const std::vector<Value> rows = {R({{"a", I(1)}, {"a", I(2)}}), R({{"b", I(3)}, {"a", I(4)}})};
  EXPECT_EQ(stdlib::render_grid(rows, std::vector<std::string>{"a", "a"}, ','), "a,a\n1,1\n4,4");
  EXPECT_EQ(stdlib::render_grid(rows, std::nullopt, ','), "a,a,b\n1,2,\n4,,3");
}

TEST(RenderGrid, TablesRenderUnderTheirColumns) {
  EXPECT_EQ(stdlib::render_table(array(), false, {}, ','), "1  2  3\n-  -  -\n1  2  3\n4  5  6");
  EXPECT_EQ(stdlib::render_table(frame(), true, {}, ','), "a,b\n1,x\n2,");
  // a lone empty field is "", as a CSV reader reads back
  EXPECT_EQ(stdlib::render_table(frame(), true, {"b"}, ';'), "b\nx\n\"\"");
  EXPECT_EQ(stdlib::pretty_text(L({I(1), T("a")})), "@(1;\n  \"a\")");
}

// The delimiter the parser admits is one ASCII byte, so the renderer's
// first-byte rule and a join on the whole delimiter text agree.
TEST(RenderGrid, ParserAdmitsOneAsciiDelimiterByte) {
  const auto delimiter_of = [](std::string_view query) -> std::optional<std::string> {
    auto lexed = lexer::lex(query);
    if (!lexed) return std::nullopt;
    auto parsed = parser::parse(lexed->tokens, std::span<const Span>(lexed->spans));
    if (!parsed) return std::nullopt;
    const auto* agg = std::get_if<Command::Aggregate>(&parsed->pipeline.back().stage);
    if (agg == nullptr) return std::nullopt;
    const stdlib::RenderOptions options = stdlib::render_options(agg->call);
    if (!options.has_delimiter) return std::string();
    const auto* setting = agg->call.operands.front()->as<CommandArg::Setting>();
    EXPECT_EQ(setting->value.text().size(), 1u);
    EXPECT_LT(static_cast<unsigned char>(setting->value.text().front()), 0x80);
    return std::string(1, static_cast<char>(options.delimiter));
  };
  EXPECT_EQ(delimiter_of("/a @| csv(\";\")"), ";");
  EXPECT_EQ(delimiter_of("/a @| csv(\"tab\")"), "\t");
  EXPECT_EQ(delimiter_of("/a @| csv"), "");
  EXPECT_EQ(delimiter_of("/a @| csv(\";;\")"), std::nullopt);
  EXPECT_EQ(delimiter_of("/a @| csv(\"\xC2\xA7\")"), std::nullopt);
}

}  // namespace
}  // namespace vesko
