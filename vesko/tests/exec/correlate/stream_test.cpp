#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec/commands/unsupported.hpp"
#include "exec/correlate/correlate.hpp"
#include "support/engine.hpp"
#include "support/result_lines.hpp"
#include "support/tree_adapter.hpp"
#include "vesko-json/src/json_adapter.hpp"

namespace vesko {
namespace {

// A query without a pipeline streams its results from the step driver; the
// result must be the one the capsa path (rows, merge, result list) gives:
// the same nodes or values, each node once at its first arrival, across
// branches, several start nodes and marks.
template <class Doc>
void expect_streamed_as_merged(const Doc& doc, std::span<const char* const> queries) {
  for (const char* text : queries) {
    SCOPED_TRACE(text);
    auto parsed = run::parse_query(text, {}, doc, run::RunOptions{});
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    const Query& query = parsed->query;
    ASSERT_TRUE(query.pipeline.empty());
    ASSERT_FALSE(commands::unsupported_feature(query));
    run::FrameGuard frame(run::RunOptions{});
    const correlate::ResultList streamed = correlate::evaluate_to_result(query, doc, doc.root());
    correlate::EvalResult rows = correlate::evaluate(query, doc, doc.root(), nullptr);
    const correlate::ResultList merged = correlate::rows_to_result(std::move(rows.rows), rows.kind, doc);
    EXPECT_EQ(test::result_lines(streamed), test::result_lines(merged));
  }
}

constexpr const char* kQueries[] = {
    "/items/*",
    "//price",
    "*//price",
    "//items//name",
    "/items/*/*",
    "/items/0 || /items/0::name",
    "/items/0::name || /items/0",
    "/items/*::name || //name || /items/1",
    "//box || //* || /items/0/box",
    "/items/.m/*::name",
    "//*/.m//price",
    "//*[::price > 1]",
    "/nothing",
};

TEST(StreamPlain, JsonResultsAreTheMergedRows) {
  auto doc = json::JsonAdapter::parse_with(std::string_view(
      R"({"items":[{"name":"pen","price":1,"box":{"price":2,"items":[{"name":"x","price":5}]}},{"name":"ink"}],"price":3})"), false);
  ASSERT_TRUE(doc);
  // Through the engine the build compiles for JSON (the box where it has none).
  run::over_engine_document(*doc, [](const auto& d) { expect_streamed_as_merged(d, std::span<const char* const>(kQueries)); });
}

// An adapter with owned children and no tree guarantee: the descendant walk
// and the merges take their general paths.
TEST(StreamPlain, OwnedChildrenResultsAreTheMergedRows) {
  test::TreeAdapter doc;
  const NodeId items = doc.add(doc.root(), "items");
  for (int i = 0; i < 3; ++i) {
    const NodeId item = doc.add(items, std::to_string(i));
    doc.set_property(item, "name", Value::of_text("n" + std::to_string(i)));
    doc.add_path(item, {"box", "items", "price"});
    doc.add(item, "price");
  }
  doc.add(doc.root(), "price");
  expect_streamed_as_merged(doc, std::span<const char* const>(kQueries));
}

}  // namespace
}  // namespace vesko
