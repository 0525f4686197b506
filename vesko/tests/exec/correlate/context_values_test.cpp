#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec/correlate/correlate.hpp"
#include "support/engine.hpp"
#include "support/result_lines.hpp"
#include "vesko-json/src/json_adapter.hpp"

namespace vesko {
namespace {

// Items whose keys meet (1, 1.0, "1"), are Null or missing, and whose values
// are numbers, numeric texts, other texts, booleans, Null or missing, laid
// out so that partitions interleave and have one, two and many members.
std::string mixed_items(int n) {
  static const char* const keys[] = {R"("g":"a",)", R"("g":"b",)", R"("g":null,)", R"("g":1,)", R"("g":1.0,)",
                                     R"("g":"1",)", ""};
  static const char* const values[] = {R"("v":1)", R"("v":2.5)", R"("v":-3)", R"("v":"4")", R"("v":"x")",
                                       R"("v":true)", R"("v":null)", R"("w":0)", R"("v":7)"};
  std::string out = R"({"items":[)";
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    out += '{';
    out += keys[(i * 5 + i / 7) % 7];
    out += values[(i * 4 + i / 3) % 9];
    out += '}';
  }
  return out + "]}";
}

// The stage over a projected path runs on the values read from the walk;
// the result must be the one the rows give.
TEST(ContextValues, ProjectedStagesAreTheRowsResults) {
  const char* const stages[] = {
      "@| shift(1)", "@| shift(-2)", "@| shift(0; ::g)", "@| shift(2; ::g)", "@| shift(-1, ::g)",
      "@| shift(-9223372036854775808; ::g)", "@| window(-2..0) | mean", "@| window(1..2) | sum",
      "@| window(..) | avg", "@| window(..0; ::g) | mean", "@| window(-1..1; ::g) | sum",
      "@| window(3; ::g) | mean", "@| window(9223372036854775807..9223372036854775807; ::g) | sum",
      "@| zscore", "@| zscore(sample)", "@| zscore(::g)", "@| zscore(sample; ::g)"};
  for (const int n : {0, 1, 2, 40, 150}) {
    const std::string text = mixed_items(n);
    auto doc = json::JsonAdapter::parse_with(std::string_view(text), false);
    ASSERT_TRUE(doc);
    for (const char* stage : stages) {
      const std::string q = std::string("/items/*::v ") + stage;
      SCOPED_TRACE(q + " over " + std::to_string(n));
      auto parsed = run::parse_query(q, {}, *doc, run::RunOptions{});
      ASSERT_TRUE(parsed) << parsed.error().to_string();
      const Query& query = parsed->query;
      ASSERT_TRUE(correlate::context_streamed(query));
      run::FrameGuard frame(run::RunOptions{});
      // Through the engine the build compiles for JSON (the box where it has none).
      run::over_engine_document(*doc, [&](const auto& d) {
        const correlate::ResultList streamed = correlate::evaluate_to_result(query, d, d.root());
        correlate::EvalResult rows = correlate::evaluate(query, d, d.root(), nullptr);
        const std::vector<std::string> expected =
            test::result_lines(correlate::rows_to_result(std::move(rows.rows), rows.kind, d));
        EXPECT_EQ(test::result_lines(streamed), expected);
        EXPECT_EQ(expected.size(), static_cast<std::size_t>(n) + 1);
      });
    }
  }
}

// Only the shapes the road answers in full take it.
TEST(ContextValues, OtherShapesTakeTheRows) {
  auto doc = json::JsonAdapter::parse_with(std::string_view(mixed_items(5)), false);
  ASSERT_TRUE(doc);
  const char* const queries[] = {
      "/items/* @| shift(1)",                  // no projection: names, not values
      "/items/*::v @| window(-1..0)",          // the lists and members stay
      "/items/*::v @| window(-1..0) | count",  // counts the members
      "/items/*::v @| window(3) | mean(2)",
      "/items/*::v @| shift(1; $.w)",          // a key that is not the node's own
      "/items/*::v @| window(3; $.w) | sum",
      "/items/*::v @| shift(1) | count",
      "/items/*::v @| number",
      "/items/*::v | ::v @| zscore",
  };
  for (const char* text : queries) {
    SCOPED_TRACE(text);
    auto parsed = run::parse_query(text, {}, *doc, run::RunOptions{});
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    EXPECT_FALSE(correlate::context_streamed(parsed->query));
  }
}

}  // namespace
}  // namespace vesko
