#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "exec/correlate/correlate.hpp"
#include "exec/steps/quantified.hpp"
#include "exec/steps/steps.hpp"
#include "support/engine.hpp"

namespace vesko {
namespace {

// A graph whose child relation may loop: node i is named "n<i>" and its
// children are whatever the test wires. No node has a parent. The
// quantifier bound is the graph's own.
class Graph final : public AdapterBase<Graph> {
 public:
  explicit Graph(std::size_t n, std::uint64_t bound = 32) : kids_(n), bound_(bound) {}
  Graph& wire(NodeId from, NodeId to) {
    kids_[from].push_back(to);
    return *this;
  }
  std::vector<NodeId> children(NodeId node) const override {
    return node < kids_.size() ? kids_[node] : std::vector<NodeId>{};
  }
  AdapterText name(NodeId node) const override {
    if (node >= kids_.size()) return {};
    return AdapterText("n" + std::to_string(node));
  }
  std::optional<NodeId> parent(NodeId) const override { return std::nullopt; }
  std::optional<Value> metadata(NodeId, std::string_view) const override { return std::nullopt; }
  std::uint64_t quantifier_bound() const override { return bound_; }

 private:
  std::vector<std::vector<NodeId>> kids_;
  std::uint64_t bound_;
};

// A chain 0 -> 1 -> ... -> n-1.
Graph chain_graph(std::size_t n, std::uint64_t bound = 32) {
  Graph g(n, bound);
  for (NodeId i = 0; i + 1 < n; ++i) g.wire(i, i + 1);
  return g;
}

using Ids = std::vector<NodeId>;

// The nodes of a run, or its error text.
std::variant<Ids, std::string> run_nodes(const Graph& doc, const char* text, run::RunOptions options = {}) {
  auto parsed = run::parse_query(text, {}, doc, options);
  if (!parsed) return parsed.error().to_string();
  auto outcome = run::run_query(*parsed, doc, options);
  if (!outcome) return outcome.error().to_string();
  const std::vector<NodeId>* nodes = outcome->results.nodes();
  return nodes ? *nodes : Ids{};
}

std::string probe_message(std::uint64_t bound) { return "refused: " + steps::probe_refusal(bound); }

run::RunOptions with_bound(std::uint64_t bound) {
  run::RunOptions o;
  o.quantifier_bound = bound;
  return o;
}

TEST(Quantified, RunsOverGraphsByTable) {
  Graph cycle(3);
  cycle.wire(0, 1).wire(1, 2).wire(2, 0);
  Graph diamond(4);
  diamond.wire(0, 1).wire(0, 2).wire(1, 3).wire(2, 3);
  Graph self(2);
  self.wire(0, 1).wire(1, 1);
  struct Case {
    const char* what;
    const Graph* doc;
    const char* query;
    std::variant<Ids, std::string> want;
    run::RunOptions options{};
  };
  const Graph chain10 = chain_graph(10);
  const Graph chain10_bound3 = chain_graph(10, 3);
  const std::vector<Case> cases = {
      {"a cycle ends the walk without a refusal", &cycle, "(/*)+", Ids{1, 2}},
      {"a cycle under '*' keeps the start first", &cycle, "(/*)*", Ids{0, 1, 2}},
      {"a node that is its own child", &self, "(/*)+", Ids{1}},
      {"the deepest round on a cycle", &cycle, "(/*)+!", Ids{2}},
      {"two routes to one node give one row", &diamond, "(/*){2}", Ids{3}},
      {"the run's bound: a chain as long as it", &chain10, "(/*)+", Ids{1, 2, 3, 4, 5, 6, 7, 8, 9},
       with_bound(9)},
      {"the run's bound cut short", &chain10, "(/*)+", probe_message(5), with_bound(5)},
      {"the document's bound", &chain10_bound3, "(/*)+", probe_message(3)},
      {"the document's bound under the ceiling", &chain10_bound3, "(/*){4}",
       "refused: " + steps::ceiling_refusal(4, 3)},
      {"the run's bound over the document's", &chain10_bound3, "(/*){4}", Ids{4}, with_bound(4)},
      {"a ceiling never probes", &chain10_bound3, "(/*){1;3}", Ids{1, 2, 3}},
      {"bound zero: round 0 alone, probed", &chain10, "(/*)*", probe_message(0), with_bound(0)},
      {"bound zero: '{0}' is no repetition", &chain10, "(/*){0}", Ids{0}, with_bound(0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_nodes(*c.doc, c.query, c.options), c.want) << c.what;
  }
}

TEST(Quantified, VisitedSetsAreSetsWhateverTheOrder) {
  using steps::VisitedSet;
  const VisitedSet a = VisitedSet::of(1).with(2).with(3);
  const VisitedSet b = VisitedSet::of(1).with(3).with(2);
  const VisitedSet c = VisitedSet::of(1).with(2).with(4);
  EXPECT_TRUE(same_set(a, b));
  EXPECT_FALSE(same_set(a, c));
  EXPECT_FALSE(same_set(a, VisitedSet::of(1).with(2)));
  EXPECT_EQ(a.sorted(), (Ids{1, 2, 3}));
  for (NodeId n : {1, 2, 3}) EXPECT_TRUE(a.contains(n)) << n;
  for (NodeId n : {0, 4, 1000}) EXPECT_FALSE(a.contains(n)) << n;
  // A fork shares its prefix and leaves the set it grew from unchanged.
  const VisitedSet fork = a.with(9);
  EXPECT_FALSE(a.contains(9));
  EXPECT_TRUE(fork.contains(9));
  EXPECT_EQ(fork.size(), 4u);
  // Many members: the filter saturates and the chain decides.
  VisitedSet big = VisitedSet::of(0);
  for (NodeId n = 1; n < 500; ++n) big = big.with(n * 7);
  for (NodeId n = 0; n < 500; ++n) EXPECT_TRUE(big.contains(n * 7));
  EXPECT_FALSE(big.contains(7 * 500));
  EXPECT_FALSE(big.contains(3));
}

// The group of the first element of a parsed one-path query.
struct ParsedGroup {
  run::QueryRecord record;
  const Group& group() const {
    return *std::get<Box<Group>>(record.query.branches.front().elements.front().element);
  }
};

ParsedGroup parse_group(const Graph& doc, const char* text) {
  auto parsed = run::parse_query(text, {}, doc, run::RunOptions{});
  EXPECT_TRUE(parsed) << text;
  return ParsedGroup{std::move(*parsed)};
}

steps::GroupWalk start_at(NodeId node) {
  steps::GroupWalk w;
  w.visited = steps::VisitedSet::of(node);
  w.node = node;
  return w;
}

TEST(Quantified, WalksKeepDifferentVisitedSetsApart) {
  run::FrameGuard frame(run::RunOptions{});
  Graph diamond(4);
  diamond.wire(0, 1).wire(0, 2).wire(1, 3).wire(2, 3);
  const ParsedGroup g = parse_group(diamond, "(/*){2}");
  std::vector<steps::GroupWalk> walks = steps::eval_quantified(BoxedAdapter::lending(diamond), g.group(), start_at(0));
  ASSERT_EQ(walks.size(), 2u);
  EXPECT_EQ(walks[0].visited.sorted(), (Ids{0, 1, 3}));
  EXPECT_EQ(walks[1].visited.sorted(), (Ids{0, 2, 3}));
  // The driver's rows merge them, the two hops kept as the row's edges.
  const auto rows = steps::eval_steps(BoxedAdapter::lending(diamond), g.record.query.branches.front().elements, 0, {}, {});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].node, 3u);
  EXPECT_EQ(rows[0].edges, (std::vector<steps::Edge>{{"[child]", 1, 3}, {"[child]", 2, 3}}));
}

TEST(Quantified, EqualWalksMergeWithinARoundMarksExcluded) {
  run::FrameGuard frame(run::RunOptions{});
  Graph g(2);
  g.wire(0, 1);
  // Both alternatives take the same hop: one walk, the first one's marks.
  const ParsedGroup same = parse_group(g, "(/* .m|/n1 .k){1}");
  std::vector<steps::GroupWalk> walks = steps::eval_quantified(BoxedAdapter::lending(g), same.group(), start_at(0));
  ASSERT_EQ(walks.size(), 1u);
  ASSERT_EQ(walks[0].marks.view().size(), 1u);
  EXPECT_EQ(walks[0].marks.view()[0].name, std::optional<std::string>("m"));
  // Registers that differ in value keep the walks apart; equal ones merge.
  const ParsedGroup differ = parse_group(g, "(/* .v(1)|/* .v(2)|/* .v(1)){1}");
  walks = steps::eval_quantified(BoxedAdapter::lending(g), differ.group(), start_at(0));
  ASSERT_EQ(walks.size(), 2u);
  EXPECT_EQ(value::display_text(walks[0].registers.view().at(0).value()), "1");
  EXPECT_EQ(value::display_text(walks[1].registers.view().at(0).value()), "2");
  EXPECT_FALSE(run::has_diagnostic());
}

TEST(Quantified, ProbeRefusesOnlyWhenAHopRemains) {
  // Bound 2 on a chain of three hops: the probe from node 2 finds node 3.
  const Graph g = chain_graph(4, 2);
  {
    run::FrameGuard frame(run::RunOptions{});
    const ParsedGroup p = parse_group(g, "(/*)+");
    EXPECT_TRUE(steps::eval_quantified(BoxedAdapter::lending(g), p.group(), start_at(0)).empty());
  }
  EXPECT_EQ(run::take_diagnostic(), std::optional<std::string>(steps::probe_refusal(2)));
  {
    // From node 1 the chain is exactly two hops long: answered whole.
    run::FrameGuard frame(run::RunOptions{});
    const ParsedGroup p = parse_group(g, "(/*)+");
    const auto walks = steps::eval_quantified(BoxedAdapter::lending(g), p.group(), start_at(1));
    ASSERT_EQ(walks.size(), 2u);
    EXPECT_EQ(walks[1].node, 3u);
    EXPECT_FALSE(run::has_diagnostic());
  }
}

TEST(Quantified, DeepNestingIsRefusedNotOverflowed) {
  const Graph g = chain_graph(3);
  // Groups nested far past any written query, built directly.
  Step hop;
  hop.axis.kind = AxisKind::Child;
  hop.matcher.form = NameTest::Any{};
  Group inner;
  inner.alts.push_back({PathElement{hop}});
  for (int i = 0; i < 500; ++i) {
    Group outer;
    outer.alts.push_back({PathElement{Box<Group>::make(std::move(inner))}});
    inner = std::move(outer);
  }
  {
    run::FrameGuard frame(run::RunOptions{});
    EXPECT_TRUE(steps::eval_quantified(BoxedAdapter::lending(g), inner, start_at(0)).empty());
  }
  EXPECT_EQ(run::take_diagnostic(), std::optional<std::string>(steps::nesting_refusal()));
}

}  // namespace
}  // namespace vesko
