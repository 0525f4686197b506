#include <gtest/gtest.h>

#include "budget.hpp"

namespace vesko::plan {
namespace {

TEST(Budget, Counts) {
  struct Case { const char* text; std::uint64_t nodes; };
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
  EXPECT_FALSE(b->nodes || b->bytes || b->requests);
  auto empty = parse_budget("");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->strict || empty->nodes);
  // Unicode white space (an ideographic space) is trimmed around pieces.
  auto wide = parse_budget("\xE3\x80\x80strict\xE3\x80\x80");
  ASSERT_TRUE(wide);
  EXPECT_TRUE(wide->strict);
}

}  // namespace
}  // namespace vesko::plan
