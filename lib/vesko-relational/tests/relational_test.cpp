#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vesko-relational/src/relational.hpp"

namespace vesko::relational {
namespace {

TEST(RelationalSql, IdentifiersAreAlwaysQuoted) {
  const std::pair<std::string, std::string> cases[] = {
      {"id", "\"id\""},
      {"order items", "\"order items\""},
      {"a\"b", "\"a\"\"b\""},
      {"x\"; DROP TABLE t; --", "\"x\"\"; DROP TABLE t; --\""},
      {"", "\"\""},
  };
  for (const auto& [name, quoted] : cases) EXPECT_EQ(quote_ident(name), quoted) << name;
}

TEST(RelationalSql, LiteralsOnlyWherePortable) {
  const std::pair<Value, std::optional<std::string>> cases[] = {
      {Value::of_int(-3), "-3"},
      {Value::of_int(7), "7"},
      {Value::of_float(2.0), "2.0"},
      {Value::of_float(0.5), "0.5"},
      {Value::of_float(1e16), "1e16"},
      {Value::of_float(1.5e-7), "1.5e-7"},
      {Value::of_float(0.0001), "0.0001"},
      {Value::of_float(0.00001), "1e-5"},
      {Value::of_float(0.0), "0.0"},
      {Value::of_float(std::numeric_limits<double>::infinity()), std::nullopt},
      {Value::of_float(std::nan("")), std::nullopt},
      {Value::of_text("o'k"), "'o''k'"},
      {Value::of_text("a\\b"), std::nullopt},
      {Value::of_text(std::string_view("a\0b", 3)), std::nullopt},
      {Value::null(), std::nullopt},
      {Value::of_bool(true), std::nullopt},
  };
  for (const auto& [value, literal] : cases) EXPECT_EQ(quote_literal(value), literal) << text_form(value);
}

TEST(RelationalSql, WhereClausesAndPlanFigures) {
  const TableSpec spec{0, "t", {"id", "name"}, {}};
  const RelCondition both[] = {{0, Value::of_int(7)}, {1, Value::of_text("x")}};
  EXPECT_EQ(where_clause(spec, both, quote_ident), " WHERE \"id\" = 7 AND \"name\" = 'x'");
  EXPECT_EQ(where_clause(spec, {}, quote_ident), "");
  const RelCondition boolean[] = {{0, Value::of_bool(true)}};
  EXPECT_EQ(where_clause(spec, boolean, quote_ident), "");
  const RelCondition past[] = {{2, Value::of_int(1)}};
  EXPECT_FALSE(conditions_text(spec, past, quote_ident));
  const std::string plan = "Seq Scan on t  (cost=1.00..2.00 rows=42 width=8)";
  EXPECT_EQ(number_after(plan, "rows="), 42u);
  EXPECT_EQ(number_after(plan, "width="), 8u);
  EXPECT_FALSE(number_after(plan, "loops="));
  EXPECT_FALSE(number_after("rows=x", "rows="));
  EXPECT_FALSE(number_after("rows=99999999999999999999999", "rows="));
}

struct RecordingSource final : RelationalSource {
  std::vector<std::optional<std::string>> filters;
  ReadResult read(std::size_t, const TableSpec&, std::optional<std::string_view> filter) override {
    filters.emplace_back(filter ? std::optional<std::string>(std::string(*filter)) : std::nullopt);
    return std::vector<SourceRow>{SourceRow{5, {Value::of_int(1), Value::of_text("x")}}};
  }
};

TEST(RelationalSql, InListReadsGoThroughTheSourceFilter) {
  auto source = std::make_shared<RecordingSource>();
  const KeyedRead keyed = in_list(source, quote_ident);
  const TableSpec keyed_spec{0, "t", {"id", "name"}, {}};
  const Value values[] = {Value::of_int(1), Value::of_int(2), Value::of_text("x")};
  auto rows = keyed(0, keyed_spec, std::nullopt, values);
  ASSERT_TRUE(rows);
  EXPECT_FALSE((*rows)[0].rowid);  // rows read by key have no position
  EXPECT_EQ(source->filters.back(), "\"id\" IN (1, 2, 'x')");
  EXPECT_TRUE(keyed(0, keyed_spec, 1, std::span<const Value>()).value().empty());
  const Value odd[] = {Value::of_text("a\\b")};
  EXPECT_EQ(keyed(0, keyed_spec, 1, odd).error(), "a value with no portable SQL literal");
  const TableSpec positional{std::nullopt, "t", {"id"}, {}};
  EXPECT_EQ(keyed(0, positional, 0, values).error(), "rows are named by position");
  // The model over the source: a lookup by name is one filtered read.
  RelationalModel model = with_source({keyed_spec}, source, quote_ident);
  EXPECT_EQ(model.children_named(RelationalModel::table_node(0), "1").size(), 1u);
  EXPECT_EQ(source->filters.back(), "\"id\" IN (1)");
  EXPECT_EQ(model.children(RelationalModel::table_node(0)).size(), 1u);
  EXPECT_EQ(source->filters.back(), std::nullopt);
}

TEST(RelationalRefs, DocumentsAndTheirErrors) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(open_refs(R"({"refs": {"customer": "customers", "orders.item": "items"}})").value(),
            (Pairs{{"customer", "customers"}, {"orders.item", "items"}}));
  EXPECT_EQ(open_refs(R"({"refs": {}})").value(), Pairs{});
  const std::string expected = "expected {\"refs\": {\"field\": \"container\", ...}}";
  EXPECT_EQ(open_refs(R"({"ref": {}})").error(), expected);
  EXPECT_EQ(open_refs("[1]").error(), expected);
  EXPECT_EQ(open_refs(R"({"refs": {"a": 1}})").error(), "ref target for 'a' must be a string");
  EXPECT_TRUE(open_refs("{").error().starts_with("invalid JSON: "));
  // Depth is bounded: a deep document is an error, not a deep recursion.
  std::string deep = R"({"refs": {}, "x": )" + std::string(10000, '[') + std::string(10000, ']') + "}";
  EXPECT_TRUE(open_refs(deep).error().starts_with("invalid JSON: "));
}

}  // namespace
}  // namespace vesko::relational
