// This binary counts every allocation made through operator new: a number
// function applied to each capsa must not allocate per capsa, whether its
// argument is written or read from the capsa.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "exec/commands/commands.hpp"
#include "exec/correlate/correlate.hpp"
#include "exec/run/prepare.hpp"
#include "exec/run/run.hpp"
#include "support/capsae.hpp"
#include "support/engine.hpp"
#include "support/replaced_new.hpp"
#include "support/tree_adapter.hpp"

namespace vesko {
namespace {

// N leaves under the root with a number topic, digits "d", base "b" and
// exponent "e" as properties.
test::TreeAdapter leaves(int n) {
  test::TreeAdapter doc;
  for (int i = 0; i < n; ++i) {
    const NodeId leaf = doc.add(doc.root(), "n");
    doc.set_property(leaf, "d", Value::of_int(i % 4));
    doc.set_property(leaf, "b", Value::of_float(2.0 + i % 3));
    doc.set_property(leaf, "e", Value::of_int(i % 5));
  }
  return doc;
}

// Capsae on the leaves, with number topics of both kinds.
std::vector<CapsaItem> number_capsae(const test::TreeAdapter& doc) {
  std::vector<CapsaItem> out = test::capsae_on(doc);
  for (CapsaItem& c : out) {
    c.topic = c.node % 2 == 0 ? Value::of_float(c.node * 1.37) : Value::of_int(static_cast<std::int64_t>(c.node) * 3);
  }
  return out;
}

// The allocations of one run of the stage over the capsae of `doc`.
std::size_t allocations_of(const test::TreeAdapter& doc, const Command& stage) {
  std::vector<CapsaItem> capsae = number_capsae(doc);
  run::FrameGuard frame(run::RunOptions{});
  const std::size_t before = test::heap::allocations.load();
  commands::run_stage(stage, capsae, doc);
  const std::size_t after = test::heap::allocations.load();
  EXPECT_FALSE(run::take_diagnostic());
  for (const CapsaItem& c : capsae) EXPECT_TRUE(c.topic && (c.topic->is_int() || c.topic->is_float() || c.topic->is_null()));
  return after - before;
}

TEST(NumberStageAllocations, NoneGrowsWithTheCapsae) {
  const test::TreeAdapter small = leaves(500);
  const test::TreeAdapter large = leaves(5000);
  for (const std::string text : {"| round(::d)", "| log(::b)", "| pow(::e)", "| round(2)", "| pow(3)", "| sqrt",
                                  "| log", "| floor", "| abs", "| number", "| sqrt(::b)"}) {
    SCOPED_TRACE(text);
    auto parsed = run::parse_query("/* " + text, {}, small, run::RunOptions{});
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    const Command& stage = parsed->query.pipeline.front();
    const std::size_t few = allocations_of(small, stage);
    const std::size_t many = allocations_of(large, stage);
    // Ten times the capsae: the same handful of allocations for the stage.
    EXPECT_LE(many, few + 8) << few << " for 500 capsae, " << many << " for 5000";
  }
}

}  // namespace
}  // namespace vesko
