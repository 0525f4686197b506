// This binary keeps the most bytes live at once: a query over a table's
// rows that streams (a sum of a column of number texts, its least or
// greatest, a group count, a top) holds what it keeps, never a list of the rows or of their values,
// whether the step names the rows or takes every child.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "exec/correlate/correlate.hpp"
#include "exec/run/run.hpp"
#include "support/engine.hpp"
#include "support/replaced_new.hpp"
#include "vesko-csv/src/csv_document.hpp"
#include "vesko-lines/src/lines_adapter.hpp"

namespace vesko {
namespace {

constexpr int kRows = 100'000;

struct Answer {
  std::vector<Value> values;
  std::size_t held = 0;  // the most bytes live beyond what the run began with
};

Answer run_counted(const BoxedAdapter& box, const char* text) {
  auto parsed = run::parse_query(text, {}, box, run::RunOptions{});
  EXPECT_TRUE(parsed) << text;
  if (!parsed) return {};
  run::FrameGuard frame(run::RunOptions{});
  const std::size_t before = test::heap::live.load();
  test::heap::reset_peak();
  correlate::ResultList list = correlate::evaluate_to_result(parsed->query, box, box.root());
  Answer out;
  out.held = test::heap::peak.load() - before;
  EXPECT_FALSE(run::take_diagnostic()) << text;
  if (auto* values = std::get_if<correlate::ResultList::Values>(&list.form)) out.values = std::move(values->values);
  return out;
}

TEST(RowWalkMemory, StreamedQueriesHoldNoRowList) {
  // Amounts as texts, as a table's cells are: integers, a few with a
  // fraction, and an empty cell now and then.
  std::string text = "id,city,amount\n";
  double total = -0.0;
  std::int64_t best = -1;
  std::int64_t least = INT64_MAX;
  for (int i = 0; i < kRows; ++i) {
    const std::int64_t amount = (static_cast<std::int64_t>(i) * 7919) % 100'003;
    text += std::to_string(i) + ",c" + std::to_string(i % 7) + ",";
    if (i % 1000 != 999) {
      text += std::to_string(amount);
      total += static_cast<double>(amount);
      best = std::max(best, amount);
      least = std::min(least, amount);
    }
    text += "\n";
  }
  auto doc = csv::CsvAdapter::parse(text, ',');
  ASSERT_TRUE(doc);
  const BoxedAdapter box = BoxedAdapter::of(std::move(*doc));
  ASSERT_TRUE(box.lends_child_runs());
  // A list of every row's id alone would take 8 bytes a row.
  const std::size_t bound = kRows;
  for (const char* path : {"/row", "/*"}) {
    SCOPED_TRACE(path);
    const std::string p(path);
    const Answer sum = run_counted(box, (p + "::amount @| sum").c_str());
    ASSERT_EQ(sum.values.size(), 1u);
    // An empty cell reads as no number, so the sum is a Float, as over the values.
    EXPECT_TRUE(sum.values[0].is_float() && sum.values[0].float_value() == total) << value::display_text(sum.values[0]);
    EXPECT_LT(sum.held, bound);
    const Answer mean = run_counted(box, (p + "::amount @| mean").c_str());
    ASSERT_EQ(mean.values.size(), 1u);
    EXPECT_TRUE(mean.values[0].is_float() && mean.values[0].float_value() == total / (kRows - kRows / 1000));
    EXPECT_LT(mean.held, bound);
    // The least and greatest keep the best so far: the cell itself.
    for (const auto& [function, want] : {std::pair{"min", least}, std::pair{"max", best}}) {
      const Answer extreme = run_counted(box, (p + "::amount @| " + function).c_str());
      ASSERT_EQ(extreme.values.size(), 1u);
      EXPECT_TRUE(extreme.values[0].is_text() && extreme.values[0].text() == std::to_string(want)) << function;
      EXPECT_LT(extreme.held, bound) << function;
    }
    const Answer groups = run_counted(box, (p + " @| group(::city) | %(c = $.city; n = ($_ @| count))").c_str());
    EXPECT_EQ(groups.values.size(), 7u);
    EXPECT_LT(groups.held, bound);
    const Answer counts = run_counted(box, (p + " @| group(::city) | count").c_str());
    EXPECT_EQ(counts.values.size(), 7u);
    EXPECT_LT(counts.held, bound);
    // An empty cell is the empty text, which ranks above every number as a text does.
    const Answer top = run_counted(box, (p + " @| top(3; ::amount) | ::amount").c_str());
    ASSERT_EQ(top.values.size(), 3u);
    EXPECT_TRUE(top.values[0].is_text() && top.values[0].text().empty());
    EXPECT_LT(top.held, bound);
    const Answer bottom = run_counted(box, (p + " @| bottom(3; ::amount) | ::amount").c_str());
    ASSERT_EQ(bottom.values.size(), 3u);
    EXPECT_TRUE(bottom.values[0].is_text() && bottom.values[0].text() == std::to_string(least));
    EXPECT_LT(bottom.held, bound);
  }
}

TEST(RowWalkMemory, EveryLineCountedHoldsNoLineList) {
  std::string text;
  for (int i = 0; i < kRows; ++i) text += "line " + std::to_string(i) + "\n";
  const BoxedAdapter box = BoxedAdapter::of(lines::LinesAdapter::from_text(std::move(text)));
  ASSERT_TRUE(box.lends_child_runs());
  for (const char* query : {"/line @| count", "/* @| count"}) {
    SCOPED_TRACE(query);
    const Answer counted = run_counted(box, query);
    ASSERT_EQ(counted.values.size(), 1u);
    EXPECT_EQ(counted.values[0].int_value(), kRows);
    // A list of every line's id alone would take 8 bytes a line.
    EXPECT_LT(counted.held, static_cast<std::size_t>(kRows));
  }
}

}  // namespace
}  // namespace vesko
