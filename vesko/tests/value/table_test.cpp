#include <gtest/gtest.h>

#include "value/value.hpp"
#include "support/value_builders.hpp"

namespace vesko {
namespace {

using namespace vesko::testing;

std::string lit(const Value& v) { return value::to_literal(v); }
std::string lit(const std::optional<Value>& v) { return v ? value::to_literal(*v) : "none"; }

TEST(TableValues, RowValuesByFace) {
  Table frame = Tab({Row({I(1), I(2), I(3)}), Row({I(4)})}, std::vector<std::string>{"a", "b"});
  EXPECT_EQ(lit(value::table_rows(frame)), "@(%(a = 1; b = 2); %(a = 4))");

  Table single = Tab({Row({I(1)}), Row({I(2), I(3)}), Row({})});
  EXPECT_EQ(lit(value::table_rows(single)), "@(1; 2; null)");

  Table wide = Tab({Row({I(1), I(2)}), Row({}), Row({I(3)})});
  EXPECT_EQ(lit(value::table_rows(wide)), "@(@(1; 2); @(); @(3))");
}

TEST(TableValues, RowAtIsOneBased) {
  Table t = Tab({Row({I(1), I(2)}), Row({I(3), I(4)})});
  EXPECT_EQ(lit(value::row_at(t, 1)), "@(1; 2)");
  EXPECT_EQ(lit(value::row_at(t, 2)), "@(3; 4)");
  EXPECT_EQ(lit(value::row_at(t, 0)), "none");
  EXPECT_EQ(lit(value::row_at(t, 3)), "none");
  EXPECT_EQ(lit(value::row_at(t, -1)), "none");
}

TEST(TableValues, Dims) {
  EXPECT_EQ(lit(value::table_dims(Tab({}))), "@(0; 0)");
  EXPECT_EQ(lit(value::table_dims(Tab({}, std::vector<std::string>{"a", "b", "c"}))), "@(0; 3)");
  EXPECT_EQ(lit(value::table_dims(Tab({Row({I(1), I(2)}), Row({I(1)})}))), "@(2; 2)");
}

TEST(TableValues, ColumnByKey) {
  Table array = Tab({Row({I(1), I(2)}), Row({I(3)})});
  const std::pair<const char*, const char*> array_cases[] = {
      {"1", "@(1; 3)"}, {"+1", "@(1; 3)"}, {"2", "@(2; null)"}, {"3", "none"},
      {"0", "none"},    {"-1", "none"},    {"1.0", "none"},     {"", "none"},
      {"+", "none"},    {" 1", "none"},    {"99999999999999999999999", "none"},
  };
  for (const auto& [key, literal] : array_cases) EXPECT_EQ(lit(value::column_by_key(array, key)), literal) << key;

  Table frame = Tab({Row({I(1), I(2)})}, std::vector<std::string>{"a", "1"});
  EXPECT_EQ(lit(value::column_by_key(frame, "a")), "@(1)");
  EXPECT_EQ(lit(value::column_by_key(frame, "1")), "@(2)");
  EXPECT_EQ(lit(value::column_by_key(frame, "2")), "none");
  EXPECT_EQ(lit(value::column_by_key(Tab({}), "1")), "none");
}

TEST(TableValues, ColumnsAsRecord) {
  EXPECT_EQ(lit(value::table_columns_record(Tab({Row({I(1), I(2)}), Row({I(3)})}))),
            "%(\"1\" = @(1; 3); \"2\" = @(2; null))");
  EXPECT_EQ(lit(value::table_columns_record(Tab({Row({I(1)})}, std::vector<std::string>{"x", "y"}))),
            "%(x = @(1); y = @(null))");
}

TEST(TableValues, ColumnTypesLookAtTheFirstNonNullCell) {
  Table mixed = Tab({Row({N(), T("a")}), Row({I(5), B(true)}), Row({T("x")})});
  EXPECT_EQ(lit(value::column_types(mixed)), "@(\"integer\"; \"text\")");
  EXPECT_EQ(lit(value::column_types(Tab({}))), "@()");
  EXPECT_EQ(lit(value::column_types(Tab({}, std::vector<std::string>{"a", "b", "c"}))),
            "@(\"text\"; \"text\"; \"text\")");
  Table kinds = Tab({Row({F(1), Inst("2024-01-01"), Dur(1), Value::of_period(Period{}), Q("1 m"), L({})})});
  EXPECT_EQ(lit(value::column_types(kinds)),
            "@(\"float\"; \"instant\"; \"duration\"; \"period\"; \"quantity\"; \"text\")");
}

TEST(TableValues, TypedColumnsCastEveryCell) {
  // null, 5, "x": the first non-null cell says integer, every cell says text.
  Table t = value::type_table_columns({Row({N()}), Row({I(5)}), Row({T("x")})}, std::nullopt);
  EXPECT_EQ(value::table_literal(t), "#(%(null); %(\"5\"); %(\"x\"))");

  Table padded = value::type_table_columns({Row({I(1), T("x")}), Row({I(2)})}, std::nullopt);
  EXPECT_EQ(value::table_literal(padded), "#(%(1; \"x\"); %(2; null))");

  Table texts = value::type_table_columns({Row({T("1"), T("true")}), Row({T("2.5"), T("false")}), Row({T("3")})},
                                          std::vector<std::string>{"n", "flag"});
  EXPECT_EQ(value::table_literal(texts), "#(@(n; flag); %(1; true); %(2.5; false); %(3; null))");
  EXPECT_TRUE(texts.rows[0][0].is_float());

  Table beyond = value::type_table_columns({Row({T("1"), T("extra")})}, std::vector<std::string>{"n"});
  EXPECT_EQ(value::table_literal(beyond), "#(@(n); %(1; \"extra\"))");

  Table empty = value::type_table_columns({}, std::vector<std::string>{"a"});
  EXPECT_EQ(value::table_literal(empty), "#(@(a))");
}

TEST(TableValues, UniformArray) {
  Table floats = value::uniform_array({Row({I(1), I(2)}), Row({F(3.5), I(4)})});
  EXPECT_EQ(value::table_literal(floats), "#(%(1; 2); %(3.5; 4))");
  EXPECT_TRUE(floats.rows[0][0].is_float());
  EXPECT_FALSE(floats.header);

  Table ragged = value::uniform_array({Row({I(1), I(2)}), Row({I(3)})});
  EXPECT_EQ(value::table_literal(ragged), "#(%(1; 2); %(3))");

  Table recut = value::uniform_array({Row({I(1), I(2)}), Row({I(3), I(4), I(5)})});
  EXPECT_EQ(value::table_literal(recut), "#(%(1; 2); %(3; 4); %(5))");

  EXPECT_TRUE(value::uniform_array({Row({}), Row({I(1)})}).rows.empty());
}

}  // namespace
}  // namespace vesko
