#include <gtest/gtest.h>

#include <span>
#include <string>

#include "exec/correlate/correlate.hpp"
#include "exec/correlate/keyed_rows.hpp"
#include "support/engine.hpp"
#include "support/result_lines.hpp"
#include "support/tree_adapter.hpp"
#include "vesko-json/src/json_adapter.hpp"

namespace vesko {
namespace {

// A keyed stage over plain keys runs without a row per node; its result
// must be the one the rows give (correlate::evaluate never takes the road):
// the same groups in the same order, the same ranks and ties, the same
// rows through the stages after it, and the same diagnostics.
template <class Doc>
void expect_keyed_as_rows(const Doc& doc, std::span<const char* const> queries) {
  for (const char* text : queries) {
    SCOPED_TRACE(text);
    auto parsed = run::parse_query(text, {}, doc, run::RunOptions{});
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    const Query& query = parsed->query;
    ASSERT_TRUE(correlate::keyed_streamed(query));
    std::vector<std::string> keyed;
    std::vector<std::string> rows;
    std::optional<std::string> keyed_refusal;
    std::optional<std::string> rows_refusal;
    {
      run::FrameGuard frame(run::RunOptions{});
      keyed = test::result_lines(correlate::evaluate_to_result(query, doc, doc.root()));
      keyed_refusal = run::take_diagnostic();
    }
    {
      run::FrameGuard frame(run::RunOptions{});
      correlate::EvalResult evaluated = correlate::evaluate(query, doc, doc.root(), nullptr);
      rows = test::result_lines(correlate::rows_to_result(std::move(evaluated.rows), evaluated.kind, doc));
      rows_refusal = run::take_diagnostic();
    }
    EXPECT_EQ(keyed, rows);
    EXPECT_EQ(keyed_refusal, rows_refusal);
  }
}

constexpr const char* kJsonQueries[] = {
    "/items/* @| group(::k) | count",
    "/items/* @| group(::k; ::v) | count",
    "/items/* @| group(key = ::k; \"n\" = 1) | count",
    "/items/* @| group(::absent) | count",
    "//*[::v] @| group(::v) | count",
    "/items/* @| top(3; ::v)",
    "/items/* @| top(3; ::v) | ::id",
    "/items/*::v @| bottom(2; ::v)",
    "/items/* @| bottom(3; ::v; ::k) | ::id",
    "/items/* @| top(-2; ::v) | ::id",
    "/items/* @| top(2..3; ::v) | ::id",
    "/items/* @| top(0; ::v) | ::id",
    "/items/* @| top(3; ::v) | @-",
    "//*[::v] @| top(4; ::v) | ::id @| count",
    "/nothing/* @| group(::k) | count",
    "/nothing/* @| top(1; ::k) | ::id",
};

TEST(KeyedRows, JsonResultsAreTheRows) {
  auto doc = json::JsonAdapter::parse_with(std::string_view(R"({"items":[
      {"id":1,"k":"a","v":2},{"id":2,"k":"b","v":2.0},{"id":3,"k":"a","v":null},{"id":4,"k":null,"v":7},
      {"id":5,"k":1,"v":"7"},{"id":6,"k":"1","v":[1]},{"id":7,"k":"a","v":2},{"id":8,"v":-0.0},
      {"id":9,"k":true,"v":0},{"id":10,"k":"b","v":"x"}],"box":{"v":3,"deep":{"v":2}}})"),
                                           false);
  ASSERT_TRUE(doc);
  run::over_engine_document(*doc, [](const auto& d) { expect_keyed_as_rows(d, std::span<const char* const>(kJsonQueries)); });
}

// A document that declares no tree: a one-step path's nodes come from its
// step, and stages after the keyed one run only over such a path.
TEST(KeyedRows, OwnedChildrenResultsAreTheRows) {
  test::TreeAdapter doc;
  const NodeId items = doc.add(doc.root(), "items");
  const Value ks[] = {Value::of_text("a"), Value::of_int(1), Value::null(), Value::of_text("a"), Value::of_float(1.0)};
  for (int i = 0; i < 12; ++i) {
    const NodeId item = doc.add(items, std::to_string(i));
    doc.set_property(item, "id", Value::of_int(i));
    doc.set_property(item, "k", ks[i % 5]);
    doc.set_property(item, "v", Value::of_int((i * 7) % 4));
  }
  constexpr const char* kQueries[] = {
      "/items/* @| group(::k) | count",
      "/items/* @| group(::k; ::v) | count",
      "/items/* @| top(4; ::v)",
      "/items/* @| bottom(5; ::k) | ::id",
      "//* @| top(3; ::v; ::id)",
      "/items/*[::v > 0] @| top(3; ::v) | ::id",
  };
  expect_keyed_as_rows(doc, std::span<const char* const>(kQueries));
}

TEST(KeyedRows, OtherShapesTakeTheRows) {
  auto doc = json::JsonAdapter::parse_with(std::string_view(R"({"items":[{"k":1}]})"), false);
  ASSERT_TRUE(doc);
  for (const char* text : {"/items/* @| group(::k)", "/items/* @| group(::k) | count | json",
                           "/items/* @| group(::k) | count(::k)", "/items/* @| top(2; ::k + 1)",
                           "/items/* @| sort_by(::k)", "/items/* @| unique_by(::k)"}) {
    SCOPED_TRACE(text);
    auto parsed = run::parse_query(text, {}, *doc, run::RunOptions{});
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    EXPECT_FALSE(correlate::keyed_streamed(parsed->query));
  }
}

}  // namespace
}  // namespace vesko
