/*
 * Checks which texts the capture groups of a filter's patterns give for a node. A filter is parsed
 * and its condition taken out; the search then goes through the comparisons, using sides computed
 * earlier when they are handed in and evaluating them on the fixture's one node otherwise. The
 * last test asks which right-hand sides have effects, from the parsed form alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec/commands/commands.hpp"
#include "exec/operand/capture_search.hpp"
#include "support/engine.hpp"
#include "support/tree_adapter.hpp"

namespace vesko {
namespace {

// The condition of a query's one filter stage.
Predicate condition_of(const test::TreeAdapter& doc, const std::string& filter) {
  auto parsed = run::parse_query("/* | " + filter, {}, doc, run::RunOptions{});
  EXPECT_TRUE(parsed) << filter << ": " << parsed.error().to_string();
  return *std::get<Command::Filter>(parsed->query.pipeline.front().stage).condition;
}

// std::get throws for another form, so the filter must be a single comparison, not a chain of ||.
const Predicate::Compare& compare_at(const Predicate& p) { return std::get<Predicate::Compare>(p.form); }

class CaptureSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    node = doc.add(doc.root(), "row");
    doc.set_property(node, "v", Value::of_text("abc"));
  }
  test::TreeAdapter doc;
  NodeId node = 0;
};

TEST_F(CaptureSearch, TheValuesTheConditionComputedAreReused) {
  const Predicate cond = condition_of(doc, "[::v == (/(b|y)/)]");
  operand::ComputedSides computed;
  const std::vector<Value> left{Value::of_text("xyz")};
  const std::vector<Value> right{Value::of_text("(b|y)")};
  // The values are filed under the address of the comparison inside cond, so the search has to be
  // given this same cond and not a copy.
  computed.keep(&compare_at(cond), left, right);
  run::FrameGuard frame(run::RunOptions{});
  auto found = operand::pattern_captures(doc, node, cond, operand::Scope{}, &computed);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->texts, (std::vector<std::string>{"y"}));  // not "b", the node's own value
  // Without them the side is evaluated for the node.
  found = operand::pattern_captures(doc, node, cond, operand::Scope{}, nullptr);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->texts, (std::vector<std::string>{"b"}));
}

TEST_F(CaptureSearch, TheLastMatchInWrittenOrderWinsOverLongChains) {
  std::string filter = "[::v == (/(a)/)";
  for (int i = 0; i < 3000; ++i) filter += " || ::v == (/(q)/)";
  // c matches after a and wins; the failing z behind it must not clear that result. An evaluation
  // that stopped at the first true term would give a.
  filter += " || ::v == (/(c)/) || ::v == (/z/)]";
  const Predicate cond = condition_of(doc, filter);
  run::FrameGuard frame(run::RunOptions{});
  auto found = operand::pattern_captures(doc, node, cond, operand::Scope{}, nullptr);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->texts, (std::vector<std::string>{"c"}));
}

TEST_F(CaptureSearch, SidesThatActAreNotRunForCaptures) {
  struct Case {
    const char* filter;
    bool effects;
  };
  const std::vector<Case> cases = {
      {"[::v == (::v | sh('echo'))]", true},
      {"[::v == (::v | lib:f)]", true},
      {"[::v == (::v | upper)]", false},
      {"[::v == (/x/)]", false},
  };
  for (const Case& c : cases) {
    const Predicate cond = condition_of(doc, c.filter);
    EXPECT_EQ(operand::has_effects(*compare_at(cond).right), c.effects) << c.filter;
  }
}

}  // namespace
}  // namespace vesko
