/*
 * Checks the budget text parser and the comparison of a parsed budget with an estimate.
 * parse_budget returns a Budget whose limits stay unset unless named, or an error sentence;
 * check_estimate then returns a refusal sentence, or nullopt when the plan may run. The sentences
 * are compared in full, so a change of wording breaks these tests.
 */
#include <gtest/gtest.h>

#include "plan/budget.hpp"

namespace vesko::plan {
namespace {

TEST(Budget, Counts) {
  struct Case { const char* text; std::uint64_t nodes; };
  // A plain unit counts in thousands and an "i" unit in 1024s: "2 KiB" is 2 * 1024 = 2048, while
  // "1MB" is 1000000. Trailing b's carry no value, even doubled, and "rows" fills the same limit
  // as "nodes".
  const Case ok[] = {
      {"nodes=10k", 10000}, {"nodes=10K", 10000}, {"nodes=1MiB", 1048576}, {"nodes=1MB", 1000000},
      {"nodes=2 KiB", 2048}, {"nodes=5bb", 5}, {"rows=7", 7}, {"nodes=3Ti", 3ULL << 40},
      {"nodes= 42 ", 42}, {"nodes=18446744073709551615", 18446744073709551615ULL},
  };
  for (const auto& c : ok) {
    auto b = parse_budget(c.text);
    ASSERT_TRUE(b) << c.text << ": " << b.error();
    EXPECT_EQ(b->nodes, c.nodes) << c.text;
  }
  auto bytes = parse_budget("bytes=1MiB,requests=4294967295,nodes=1,nodes=2");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->bytes, 1048576u);
  EXPECT_EQ(bytes->requests, 4294967295u);
  EXPECT_EQ(bytes->nodes, 2u);  // a later piece overwrites
}

TEST(Budget, Refusals) {
  // Digits that overflow u64 on their own read as a missing count; "beyond u64" is kept for a
  // product, as in 20000000000T = 2 * 10^22. The requests limit is narrower: 5G passes 4294967295.
  // Blanks may follow the "=" but not precede it, and k is taken in lower case where m is not.
  const std::pair<const char*, const char*> cases[] = {
      {"nodes=", "budget nodes: a count is needed; got ''"},
      {"nodes=k", "budget nodes: a count is needed; got 'k'"},
      {"rows=abc", "budget nodes: a count with an optional k/M/G/T or Ki/Mi/Gi/Ti unit; got 'abc'"},
      {"nodes=1.5k", "budget nodes: a count with an optional k/M/G/T or Ki/Mi/Gi/Ti unit; got '1.5k'"},
      {"nodes=-5", "budget nodes: a count with an optional k/M/G/T or Ki/Mi/Gi/Ti unit; got '-5'"},
      {"bytes=5m", "budget bytes: a count with an optional k/M/G/T or Ki/Mi/Gi/Ti unit; got '5m'"},
      {"nodes=99999999999999999999", "budget nodes: a count is needed; got '99999999999999999999'"},
      {"nodes=20000000000T", "budget nodes: '20000000000T' is beyond u64"},
      {"requests=5G", "budget requests: '5G' is beyond u32"},
      {"Strict", "budget takes nodes=N, bytes=N, requests=N and strict, comma-separated; got 'Strict'"},
      {"nodes = 5", "budget takes nodes=N, bytes=N, requests=N and strict, comma-separated; got 'nodes = 5'"},
      {"strict, depth=3", "budget takes nodes=N, bytes=N, requests=N and strict, comma-separated; got 'depth=3'"},
  };
  for (const auto& [text, message] : cases) {
    auto b = parse_budget(text);
    ASSERT_FALSE(b) << text;
    EXPECT_EQ(b.error(), message) << text;
  }
}

TEST(Budget, EmptyPiecesAndStrict) {
  auto b = parse_budget(",, strict ,,");
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->strict);
  // The limits are optionals, so this tests that none was set, not that one is zero.
  EXPECT_FALSE(b->nodes || b->bytes || b->requests);
  auto empty = parse_budget("");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->strict || empty->nodes);
  // Unicode white space (an ideographic space) is trimmed around pieces.
  auto wide = parse_budget("\xE3\x80\x80strict\xE3\x80\x80");
  ASSERT_TRUE(wide);
  EXPECT_TRUE(wide->strict);
}

Estimate nodes_estimate(std::uint64_t low, std::uint64_t high) {
  Estimate e;
  e.known = true;
  e.nodes = {low, high};
  return e;
}

TEST(BudgetCheck, Sentences) {
  const auto nodes100 = *parse_budget("nodes=100");
  const auto strict100 = *parse_budget("nodes=100,strict");
  constexpr auto inf = Estimate::kUnbounded;
  struct Case { Budget budget; Estimate estimate; std::optional<std::string> refusal; };
  Estimate both = nodes_estimate(500, 500);
  both.bytes = Estimate::Range{10, 10};
  Estimate requests = nodes_estimate(1, 1);
  requests.requests = 9;
  // A low end above the limit refuses first; equal ends read "estimates", unequal ones "reaches at
  // least". Otherwise a bounded high end above the limit refuses with "up to". A high end equal to
  // the limit passes, and an unbounded one is refused only under strict. When nodes and bytes are
  // both over, nodes are named.
  const Case cases[] = {
      {nodes100, nodes_estimate(500, 500), "the plan estimates 500 nodes; the budget allows 100"},
      {nodes100, nodes_estimate(500, 900), "the plan reaches at least 500 nodes; the budget allows 100"},
      {nodes100, nodes_estimate(10, 900), "the plan estimates up to 900 nodes; the budget allows 100"},
      {nodes100, nodes_estimate(10, 100), std::nullopt},
      {nodes100, nodes_estimate(10, inf), std::nullopt},
      {strict100, nodes_estimate(10, inf), "the plan's nodes are unbounded (at least 10) and the budget is strict"},
      {*parse_budget("nodes=1"), Estimate::unknown(), std::nullopt},
      {*parse_budget("strict"), Estimate::unknown(), "the plan's cost is unknown (no estimator answers) and the budget is strict"},
      {*parse_budget("nodes=100,bytes=1"), both, "the plan estimates 500 nodes; the budget allows 100"},
      {*parse_budget("bytes=1"), both, "the plan estimates 10 bytes; the budget allows 1"},
      {*parse_budget("bytes=1,strict"), nodes_estimate(1, 1), std::nullopt},  // no byte range: never refused on bytes
      {*parse_budget("requests=8"), requests, "the plan makes 9 requests; the budget allows 8"},
      {*parse_budget("requests=9"), requests, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(check_estimate(c.budget, c.estimate), c.refusal);
}

}  // namespace
}  // namespace vesko::plan
