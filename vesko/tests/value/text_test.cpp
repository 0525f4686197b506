#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <bit>
#include <limits>
#include <random>
#include <vector>

#include "number/number.hpp"
#include "value/value.hpp"
#include "support/value_builders.hpp"

namespace vesko {
namespace {

using namespace vesko::testing;

TEST(FloatText, EveryRuleOfTheNumberText) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, const char*> cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {inf, "inf"},
      {-inf, "-inf"},
      {0.0, "0"},
      {-0.0, "-0"},
      {1e20, "1e+20"},
      {1.5e-7, "1.5e-07"},
      {1.2345678901234568e17, "1.2345678901234568e+17"},
      {-2.5e-9, "-2.5e-09"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {2.0, "2"},
      {1e15, "1000000000000000"},
      {1e16, "1e+16"},
      {123.25, "123.25"},
      {-0.5, "-0.5"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {9.223372036854776e18, "9.223372036854776e+18"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {123456789012345.6, "123456789012345.6"},
      {0.00012, "0.00012"},
  };
  for (const auto& [f, text] : cases) EXPECT_EQ(value::float_text(f), text) << text;
}

TEST(FloatText, ReadsBackAsTheSameNumber) {
  std::mt19937_64 rng(1);
  for (int i = 0; i < 20000; ++i) {
    double f = std::bit_cast<double>(rng());
    if (!std::isfinite(f)) continue;
    std::string text = value::float_text(f);
    auto back = number::parse_number(text);
    ASSERT_TRUE(back) << text;
    double g = back->is_int() ? static_cast<double>(back->int_value()) : back->float_value();
    EXPECT_EQ(std::bit_cast<std::uint64_t>(g), std::bit_cast<std::uint64_t>(f)) << text;
  }
}

// Numbers of a few decimals and their neighbours, across the magnitudes
// written positionally: each text is the shortest fixed text that reads back.
TEST(FloatText, FewDecimalsAsTheShortestFixedText) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::int64_t> mantissa(0, 99999999999);
  const double near[] = {1e-4, 0.00015, 0.5, 1.0, 4398046511103.5, 4398046511104.0, 4398046511104.5, 1e13};
  std::vector<double> values(std::begin(near), std::end(near));
  for (int i = 0; i < 200000; ++i) {
    const double f = static_cast<double>(mantissa(rng)) / std::pow(10.0, static_cast<int>(rng() % 8));
    values.push_back(f);
    values.push_back(std::nextafter(f, 0.0));
    values.push_back(std::nextafter(f, 1e300));
  }
  for (double f : values) {
    for (const double g : {f, -f}) {
      if (g == 0.0 || std::fabs(g) < 1e-4 || std::fabs(g) >= 1e15) continue;
      char buf[64];
      const auto r = std::to_chars(buf, buf + sizeof buf, g, std::chars_format::fixed);
      ASSERT_EQ(value::float_text(g), std::string(buf, r.ptr)) << std::bit_cast<std::uint64_t>(g);
    }
  }
}

TEST(DisplayText, ByKind) {
  Quantity written{"m", 5000, WrittenForm{5, "km"}};
  const std::pair<Value, const char*> cases[] = {
      {N(), ""},
      {B(true), "true"},
      {B(false), "false"},
      {I(-42), "-42"},
      {I(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {F(-0.0), "-0"},
      {T("a \"quoted\"\nline"), "a \"quoted\"\nline"},
      {L({I(1), L({I(2), I(3)})}), "1, 2, 3"},
      {L({}), ""},
      {R({{"n", I(2)}, {"m", I(3)}}), "%(n = 2; m = 3)"},
      {value::new_table(Tab({Row({I(1), I(2)}), Row({I(3), I(4)})}, std::vector<std::string>{"a", "b"})),
       "#(@(a; b); %(1; 2); %(3; 4))"},
      {Inst("2024-03-01T00:00:00"), "2024-03-01"},
      {Inst("2024-01-01T10:30:00.5+05:30"), "2024-01-01T10:30:00.5+05:30"},
      {Dur(5400), "PT1H30M"},
      {Value::of_period(*period::parse_absolute("2024-05-17T09:30")), "2024-05-17T09:30"},
      {Value::of_quantity(written), "5 km"},
      {Value::of_quantity(Quantity{"m", 5300, std::nullopt}), "5300 m"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(value::display_text(v), text);
}

TEST(LiteralForm, ByKindAndShape) {
  const std::pair<Value, const char*> cases[] = {
      {N(), "null"},
      {L({I(1), F(2.5), B(true)}), "@(1; 2.5; true)"},
      {L({}), "@()"},
      {R({}), "%()"},
      {R({{"n", I(2)}, {"m", I(3)}}), "%(n = 2; m = 3)"},
      {L({R({{"a", I(1)}, {"b", I(2)}}), R({{"a", I(3)}, {"b", I(4)}})}), "@%(@(a; b); %(1; 2); %(3; 4))"},
      {L({R({{"a", I(1)}})}), "@(%(a = 1))"},
      {L({R({{"a", I(1)}, {"b", I(2)}}), R({{"b", I(3)}, {"a", I(4)}})}), "@(%(a = 1; b = 2); %(b = 3; a = 4))"},
      {L({R({}), R({})}), "@(%(); %())"},
      {L({I(1), L({I(2), I(3)})}), "@(1; @(2; 3))"},
      {R({{"full name", T("x")}}), "%(\"full name\" = \"x\")"},
      {L({T("a"), N(), Dur(90)}), "@(\"a\"; null; PT1M30S)"},
      {value::new_table(Tab({})), "#()"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(value::to_literal(v), text);
}

TEST(LiteralForm, QuotingTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"${x}", "\"\\${x}\""},
      {"$x", "\"$x\""},
      {"(,", "\"\\(,\""},
      {"( ,", "\"( ,\""},
      {"tab\tand\nline\x01", "\"tab\tand\nline\x01\""},
      {"", "\"\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(value::quote_literal(text), quoted);
}

TEST(LiteralForm, FieldNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "\"\""},
      {".5", ".5"},
      {".25", ".25"},
      {".", "\".\""},
      {".5a", "\".5a\""},
      {"5a", "\"5a\""},
      {"a-b", "\"a-b\""},
      {"a.b", "\"a.b\""},
      {"full name", "\"full name\""},
      {"_x9", "_x9"},
      {"名前", "名前"},
      {"x٣", "x٣"},
      {"Ωmega", "Ωmega"},
  };
  for (const auto& [name, literal] : cases) EXPECT_EQ(value::field_name_literal(name), literal) << name;
}

TEST(TableLiterals, OneLineAndLines) {
  Table frame = Tab({Row({I(1), I(2)}), Row({I(3), I(4)})}, std::vector<std::string>{"a", "b"});
  EXPECT_EQ(value::table_literal(frame), "#(@(a; b); %(1; 2); %(3; 4))");
  EXPECT_EQ(value::table_literal_lines(frame), "#(@(a; b);\n  %(1; 2);\n  %(3; 4))");
  Table one = Tab({Row({T("x")})});
  EXPECT_EQ(value::table_literal_lines(one), "#(%(\"x\"))");
  EXPECT_EQ(value::table_literal(Tab({})), "#()");
  EXPECT_EQ(value::table_literal_lines(Tab({})), "#()");
  EXPECT_EQ(value::table_literal(Tab({}, std::vector<std::string>{"my col"})), "#(@(\"my col\"))");
}

TEST(CellText, ContainersKeepLiteralForm) {
  Table frame = Tab({Row({I(1)}), Row({I(2)})}, std::vector<std::string>{"a"});
  const std::pair<Value, const char*> cases[] = {
      {L({I(1), T("b")}), "@(1; \"b\")"},
      {R({{"a", T("x")}}), "%(a = \"x\")"},
      {value::new_table(frame), "#(@(a);\n  %(1);\n  %(2))"},
      {T("plain"), "plain"},
      {F(1e16), "1e+16"},
      {N(), ""},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(value::cell_text(v), text);
}

TEST(JsonForm, ByKind) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<Value, const char*> cases[] = {
      {N(), "null"},
      {B(true), "true"},
      {I(-3), "-3"},
      {F(-0.0), "-0"},
      {F(inf), "null"},
      {F(-inf), "null"},
      {L({F(1.5), F(nan)}), "[1.5, null]"},
      {R({{"n", I(1)}, {"m", B(true)}}), "{\"n\": 1, \"m\": true}"},
      {R({{"a", I(1)}, {"a", I(2)}}), "{\"a\": 1, \"a\": 2}"},
      {value::new_table(Tab({Row({I(1), I(2)}), Row({I(3)})}, std::vector<std::string>{"a", "b"})),
       "[{\"a\": 1, \"b\": 2}, {\"a\": 3}]"},
      {value::new_table(Tab({Row({I(1)}), Row({I(2), I(9)}), Row({})})), "[1, 2, null]"},
      {value::new_table(Tab({Row({I(1), I(2)}), Row({I(3)})})), "[[1, 2], [3]]"},
      {Inst("2024-01-01T00:00:00Z"), "\"2024-01-01T00:00:00Z\""},
      {Dur(1, 500000000), "\"PT1.5S\""},
      {Value::of_quantity(Quantity{"m", 5000, WrittenForm{5, "km"}}), "\"5 km\""},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(value::to_json(v), text);
}

TEST(JsonForm, Quoting) {
  const std::pair<std::string, const char*> cases[] = {
      {"tab\tlf\ncr\r", "\"tab\\tlf\\ncr\\r\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\x1b", "\"\\u001b\""},
      {std::string("\0", 1), "\"\\u0000\""},
      {"\x7f/é", "\"\x7f/é\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(value::json_quote(text), quoted);
}

TEST(MemoKey, NumbersShareOneKeyAcrossKinds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<Value, const char*> cases[] = {
      {N(), "0:"},
      {B(true), "b:true"},
      {I(3), "n:3"},
      {F(3.0), "n:3"},
      {T("3"), "n:3"},
      {T("2.50"), "n:2.5"},
      {F(2.5), "n:2.5"},
      {F(1e-7), "n:0.0000001"},
      {F(1e20), "n:100000000000000000000"},
      {F(nan), "n:NaN"},
      {F(inf), "n:inf"},
      {F(-inf), "n:-inf"},
      {F(-0.0), "n:0"},
      {T("abc"), "s:abc"},
      {T(""), "s:"},
  };
  for (const auto& [v, key] : cases) {
    auto k = value::memo_key(v);
    ASSERT_TRUE(k);
    EXPECT_EQ(*k, key);
  }
  EXPECT_FALSE(value::memo_key(L({I(1)})));
  EXPECT_FALSE(value::memo_key(Dur(1)));
}

}  // namespace
}  // namespace vesko
