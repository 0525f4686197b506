/*
 * Tests evaluation from a single step up to a whole query, mostly over small trees built in
 * memory. The early tests put steps and paths together by hand, so that the parser plays no part,
 * and hand them to the evaluator. Later ones check the built-in attributes of nodes and the
 * merging of result rows, and the last runs query text through parsing and evaluation. Children
 * keep the order in which they were added, and the expected lists depend on it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec/correlate/correlate.hpp"
#include "exec/identity/identity.hpp"
#include "exec/steps/steps.hpp"
#include "support/engine.hpp"
#include "support/tree_adapter.hpp"

namespace vesko {
namespace {

using test::TreeAdapter;

Step step(AxisKind axis, NameTest::Literal name) {
  Step s;
  s.axis.kind = axis;
  s.matcher.form = std::move(name);
  return s;
}
Step any(AxisKind axis) {
  Step s;
  s.axis.kind = axis;
  s.matcher.form = NameTest::Any{};
  return s;
}
PathElement el(Step s) { return PathElement{std::move(s)}; }
PathElement mark(std::optional<std::string> name) { return PathElement{vesko::Mark{std::move(name)}}; }

std::vector<NodeId> nodes_of(const std::vector<steps::StepRow>& rows) {
  std::vector<NodeId> out;
  for (const auto& r : rows) out.push_back(r.node);
  return out;
}

// root
//   x
//     a (1)
//       a (2)
//         b
//       b
//     c
struct Fixture {
  TreeAdapter doc;
  NodeId x, a1, a2, b_deep, b1, c;
  Fixture() {
    x = doc.add(0, "x");
    a1 = doc.add(x, "a");
    a2 = doc.add(a1, "a");
    b_deep = doc.add(a2, "b");
    // Added after a2, so b_deep, which lies below a2, comes before b1 in document order although
    // it is one level deeper. Several expected lists rest on this.
    b1 = doc.add(a1, "b");
    c = doc.add(x, "c");
  }
};

// ---- The step-list driver ----------------------------------------------------

TEST(StepDriver, EmptyListYieldsTheStartRowAlone) {
  Fixture f;
  identity::Mark given{"m", f.c};
  const auto rows = steps::eval_steps(f.doc, {}, f.x, {given}, {});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].node, f.x);
  ASSERT_EQ(rows[0].marks.size(), 1u);
  EXPECT_EQ(rows[0].marks[0].node, f.c);
  EXPECT_TRUE(rows[0].edges.empty());
}

TEST(StepDriver, MarksFollowTheGivenOnesAtEachRowsNode) {
  Fixture f;
  std::vector<PathElement> path;
  path.push_back(mark("top"));
  path.push_back(el(any(AxisKind::Child)));
  // A mark takes the node its row stands at when the mark is reached: top is set at x before the
  // step, while this nameless one gets a1 in one row and c in the other.
  path.push_back(mark(std::nullopt));
  const auto rows = steps::eval_steps(f.doc, path, f.x, {}, {});
  ASSERT_EQ(nodes_of(rows), (std::vector<NodeId>{f.a1, f.c}));
  for (const auto& row : rows) {
    ASSERT_EQ(row.marks.size(), 2u);
    EXPECT_EQ(row.marks[0].name, "top");
    EXPECT_EQ(row.marks[0].node, f.x);
    EXPECT_FALSE(row.marks[1].name.has_value());
    EXPECT_EQ(row.marks[1].node, row.node);
  }
}

TEST(StepDriver, RoutesToOneNodeMergeAndKeepEachEdgeOnce) {
  Fixture f;
  // //a reaches a1 and a2; //b from each reaches b_deep twice.
  std::vector<PathElement> path;
  path.push_back(el(step(AxisKind::Descendant, {"a"})));
  path.push_back(el(step(AxisKind::Descendant, {"b"})));
  const auto rows = steps::eval_steps(f.doc, path, 0, {}, {});
  ASSERT_EQ(nodes_of(rows), (std::vector<NodeId>{f.b_deep, f.b1}));
  // Both routes, from a1 and from a2, enter b_deep from its parent a2. The merged row therefore
  // holds one edge, and its source is a2 rather than the context node a1.
  ASSERT_EQ(rows[0].edges.size(), 1u);
  EXPECT_EQ(rows[0].edges[0], (steps::Edge{"[child]", f.a2, f.b_deep}));
  EXPECT_EQ(steps::eval_steps_collect(f.doc, path, 0, {}, {}), (std::vector<NodeId>{f.b_deep, f.b1}));
}

TEST(StepDriver, RowsWithDifferentMarksStayApart) {
  Fixture f;
  std::vector<PathElement> path;
  path.push_back(el(step(AxisKind::Descendant, {"a"})));
  path.push_back(mark("m"));
  // The mark m is a1 in some rows and a2 in another, and marks count when rows are compared, so
  // b_deep stays twice. Collecting node ids ignores marks and lists each node once, in order of
  // first arrival.
  path.push_back(el(step(AxisKind::Descendant, {"b"})));
  const auto rows = steps::eval_steps(f.doc, path, 0, {}, {});
  // b_deep from a1 and from a2 (different marks), then b1 from a1.
  EXPECT_EQ(nodes_of(rows), (std::vector<NodeId>{f.b_deep, f.b1, f.b_deep}));
  EXPECT_EQ(steps::eval_steps_collect(f.doc, path, 0, {}, {}), (std::vector<NodeId>{f.b_deep, f.b1}));
}

TEST(StepDriver, AStepThatFindsNothingEndsThePath) {
  Fixture f;
  std::vector<PathElement> path;
  path.push_back(el(step(AxisKind::Child, {"nothing"})));
  // From the root this step would find all six nodes, so an empty result shows that the driver
  // does not fall back to the start row after a step without matches.
  path.push_back(el(any(AxisKind::Descendant)));
  EXPECT_TRUE(steps::eval_steps(f.doc, path, 0, {}, {}).empty());
}

// ---- Downward steps, positions and reach -------------------------------------

TEST(Steps, DescendantWalkIsPreOrderWithDepths) {
  TreeAdapter doc;  // a(b(d), c)
  const NodeId a = doc.add(0, "a");
  const NodeId b = doc.add(a, "b");
  const NodeId d = doc.add(b, "d");
  const NodeId c = doc.add(a, "c");
  std::vector<steps::Reached> out{{99, 7}};
  steps::walk_descendants(doc, a, any(AxisKind::Descendant), out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].node, 99u);  // what the list held stays in front
  EXPECT_EQ(out[1].node, b);
  EXPECT_EQ(out[1].distance, 1u);
  EXPECT_EQ(out[2].node, d);
  EXPECT_EQ(out[2].distance, 2u);
  EXPECT_EQ(out[3].node, c);

  Step glob;
  glob.axis.kind = AxisKind::Descendant;
  glob.matcher.form = NameTest::GlobTest{*Glob::compile("[cd]")};
  out.clear();
  steps::walk_descendants(doc, a, glob, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].node, d);  // found below b although b fails
  EXPECT_EQ(out[1].node, c);
}

// A child relation that loops: 0 -> 1 -> 0.
class LoopAdapter final : public AdapterBase<LoopAdapter> {
 public:
  // Each node is the other's only child and also its parent, so a walk that does not notice the
  // repeat would never end in either direction.
  std::vector<NodeId> children(NodeId n) const override { return {n == 0 ? NodeId{1} : NodeId{0}}; }
  AdapterText name(NodeId n) const override { return AdapterText(std::to_string(n)); }
  std::optional<NodeId> parent(NodeId n) const override { return n == 0 ? NodeId{1} : NodeId{0}; }
  std::optional<Value> metadata(NodeId, std::string_view) const override { return std::nullopt; }
};

TEST(Steps, WalksEndWhereAChildOrParentRelationLoops) {
  LoopAdapter doc;
  std::vector<NodeId> out;
  steps::eval_step(BoxedAdapter::lending(doc), 0, any(AxisKind::Descendant), out);
  EXPECT_EQ(out, (std::vector<NodeId>{1}));
  EXPECT_EQ(identity::descendant_count(doc, 0), 1u);
  EXPECT_GT(identity::depth(doc, 0), 0u);  // ends, whatever the count
  EXPECT_FALSE(identity::name_path(doc, 0).empty());
}

TEST(Steps, DeepChainsWalkWithoutRecursion) {
  TreeAdapter doc;
  NodeId at = 0;
  constexpr int kDepth = 200000;
  // Builds a single chain by hanging each new node under the last. A walk that called itself once
  // per level could use up the call stack at this depth.
  for (int i = 0; i < kDepth; ++i) at = doc.add(at, "a");
  Step s = step(AxisKind::Descendant, {"a"});
  s.axis.reach = Reach::Farthest;
  std::vector<NodeId> out;
  steps::eval_step(doc, 0, s, out);
  EXPECT_EQ(out, (std::vector<NodeId>{at}));
  EXPECT_EQ(identity::depth(doc, at), static_cast<std::uint64_t>(kDepth));
  // Each level adds a slash and the one-letter name, two characters, so 200000 levels make 400000.
  EXPECT_EQ(identity::name_path(doc, at).size(), static_cast<std::size_t>(2 * kDepth));
  EXPECT_EQ(identity::descendant_count(doc, 0), static_cast<std::uint64_t>(kDepth));
}

TEST(Steps, SearchIncludesTheContextNodeAndDescendantNever) {
  Fixture f;
  std::vector<NodeId> out;
  steps::eval_step(f.doc, f.a1, step(AxisKind::Universal, {"a"}), out);
  EXPECT_EQ(out, (std::vector<NodeId>{f.a1, f.a2}));
  out.clear();
  steps::eval_step(f.doc, f.a1, step(AxisKind::Descendant, {"a"}), out);
  EXPECT_EQ(out, (std::vector<NodeId>{f.a2}));
}

TEST(Steps, ReachKeepsTheNearestOrFarthestMatches) {
  Fixture f;
  Step s = step(AxisKind::Descendant, {"b"});
  std::vector<NodeId> out;
  // From x, b1 is two levels down and b_deep three, so the nearest match is not the first in
  // document order.
  s.axis.reach = Reach::Nearest;
  steps::eval_step(f.doc, f.x, s, out);
  EXPECT_EQ(out, (std::vector<NodeId>{f.b1}));
  out.clear();
  s.axis.reach = Reach::Farthest;
  steps::eval_step(f.doc, f.x, s, out);
  EXPECT_EQ(out, (std::vector<NodeId>{f.b_deep}));
  // Positions come before the reach: the first match in document order.
  out.clear();
  s.axis.reach = Reach::Nearest;
  // Position 1 of the list b_deep, b1 is b_deep, and the reach then has only that one to choose
  // from. Applying the reach first would leave b1.
  s.predicates.push_back(BracketPredicate{BracketPredicate::Index{1}});
  steps::eval_step(f.doc, f.x, s, out);
  EXPECT_EQ(out, (std::vector<NodeId>{f.b_deep}));
}

TEST(Steps, PositionsAndRanges) {
  using Opt = std::optional<std::int64_t>;
  struct Case {
    BracketPredicate entry;
    std::vector<int> want;
  };
  const auto ix = [](std::int64_t n) { return BracketPredicate{BracketPredicate::Index{n}}; };
  const auto rg = [](Opt a, Opt b) { return BracketPredicate{BracketPredicate::Range{a, b}}; };
  // Runs on a list of int, so select_position must not depend on the elements being node ids. The
  // range -2 to -1 becomes 3 to 4, and 2 to 9 is cut at the last position.
  const std::vector<Case> cases = {
      {ix(1), {1}},        {ix(-1), {4}},          {ix(-4), {1}},          {ix(-5), {}},
      {ix(0), {}},         {ix(5), {}},            {rg(2, 3), {2, 3}},     {rg(2, {}), {2, 3, 4}},
      {rg({}, 2), {1, 2}}, {rg(-2, {}), {3, 4}},   {rg({}, -2), {1, 2, 3}}, {rg(0, 2), {1, 2}},
      {rg(3, 2), {}},      {rg(2, 0), {}},         {rg(5, 9), {}},         {rg(-9, 2), {1, 2}},
      {rg(-2, -1), {3, 4}}, {rg(2, 9), {2, 3, 4}},
  };
  for (const Case& c : cases) {
    std::vector<int> list{1, 2, 3, 4};
    steps::select_position(list, c.entry);
    EXPECT_EQ(list, c.want) << debug_tree(Query{});
  }
  std::vector<int> empty;
  steps::select_position(empty, ix(1));
  EXPECT_TRUE(empty.empty());
}

TEST(Steps, TraitFiltersAndLeafAnchor) {
  TreeAdapter doc;
  const NodeId none = doc.add(0, "n");
  const NodeId a = doc.add(0, "n");
  doc.add_trait(a, "a");
  const NodeId ab = doc.add(0, "n");
  doc.add_trait(ab, "a").add_trait(ab, "b");
  // Gives ab a child, so the leaf rows must drop ab. The child itself is not a result, since the
  // steps look only at children of the root.
  doc.add(ab, "kid");
  struct Case {
    TraitClauses traits;
    bool leaf;
    std::vector<NodeId> want;
  };
  // Every group must hold, and a group holds when one of its literals does. A star matches a node
  // with some trait, so !* picks the one with none. With a and !b in one group all three nodes
  // stay; in two groups only a does.
  const std::vector<Case> cases = {
      {{{"*"}}, false, {a, ab}},
      {{{"!*"}}, false, {none}},
      {{{"a", "!b"}}, false, {none, a, ab}},  // the second literal holds where the first fails
      {{{"a"}, {"!b"}}, false, {a}},
      {{{}}, false, {}},  // an empty clause never holds
      {{}, true, {none, a}},
      {{{"a"}}, true, {a}},
  };
  for (const Case& c : cases) {
    Step s = step(AxisKind::Child, {"n"});
    s.traits = c.traits;
    s.leaf = c.leaf;
    std::vector<NodeId> out;
    steps::eval_step(doc, 0, s, out);
    EXPECT_EQ(out, c.want) << debug_tree(c.traits) << (c.leaf ? " leaf" : "");
  }
}

TEST(Steps, PropertyReadsByWrittenForm) {
  TreeAdapter doc;
  const NodeId n = doc.add(0, "n");
  // One node carries its own value, a property and metadata, each with a different text, so a read
  // from the wrong place shows up. A Property read without a key gives the node's own value.
  doc.set_property(n, "p", Value::of_int(1)).set_value(n, Value::of_text("own"));
  doc.set_metadata(n, "type", Value::of_text("meta"));
  const auto read = [&](ProjectionKind kind, std::optional<std::string> key) {
    return value::display_text(steps::node_property(doc, n, Projection{kind, std::move(key), std::nullopt}));
  };
  EXPECT_EQ(read(ProjectionKind::Property, std::nullopt), "own");
  EXPECT_EQ(read(ProjectionKind::Property, "p"), "1");
  EXPECT_EQ(read(ProjectionKind::Property, "absent"), "");
  EXPECT_EQ(read(ProjectionKind::AdapterMeta, "type"), "meta");
  EXPECT_EQ(read(ProjectionKind::CoreMeta, "name"), "n");
  EXPECT_EQ(read(ProjectionKind::CoreMeta, "Name"), "");  // keys match exactly
}

// ---- Built-in attributes ---------------------------------------------------------

TEST(Identity, StructuralAttributes) {
  TreeAdapter doc;
  const NodeId top = doc.add(0, "top");
  const NodeId only = doc.add(top, "only");
  const NodeId l1 = doc.add(only, "l1");
  doc.add(l1, "deep");
  const NodeId l2 = doc.add(only, std::nullopt);
  doc.add(l2, "named");
  const auto attr = [&](NodeId node, std::string_view key) {
    auto v = identity::builtin_attribute(doc, node, key);
    return v ? value::display_text(*v) : std::string("<absent>");
  };
  struct Case {
    NodeId node;
    std::string_view key;
    std::string want;
  };
  // The root has no parent, so it is neither first nor last child. The 4 descendants of only are
  // l1, deep, l2 and named. In /1/1/2/1 the 2 is l2, second under only: a nameless level still
  // counts in the index path.
  const std::vector<Case> cases = {
      {0, "name-path", "/"},        {0, "depth", "0"},          {0, "is-root", "true"},
      {0, "is-top-level", "false"}, {0, "index", ""},           {0, "parent-id", ""},
      {0, "n-siblings", ""},        {0, "is-first-child", "false"}, {0, "is-last-child", "false"},
      {top, "depth", "1"},          {top, "is-top-level", "true"}, {top, "parent-index", ""},
      {only, "index", "1"},         {only, "n-siblings", "0"},  {only, "is-first-child", "true"},
      {only, "is-last-child", "true"}, {only, "n-descendants", "4"}, {only, "id-path", "/1/2"},
      {l2 + 1, "name-path", "/top/only/named"},  // the nameless level adds no segment
      {l2 + 1, "index-path", "/1/1/2/1"},
      {l2, "name", ""},             {l2, "parent-name", "only"}, {l1, "is-leaf", "false"},
      {l1, "origin", std::to_string(l1)}, {l1, "%origin", "%(id = " + std::to_string(l1) + "; command = 0)"},
      {l1, "ID", "<absent>"},       {l1, "n_children", "<absent>"}, {l1, "is-last", "<absent>"},
  };
  for (const Case& c : cases) EXPECT_EQ(attr(c.node, c.key), c.want) << c.key << " of " << c.node;
}

TEST(Identity, PositionsAmongManySiblingsUseTheIndexedList) {
  run::FrameGuard frame(run::RunOptions{});
  TreeAdapter doc;
  std::vector<NodeId> kids;
  for (int i = 0; i < 40; ++i) kids.push_back(doc.add(0, "k"));
  const auto attr = [&](NodeId node, std::string_view key) {
    return value::display_text(*identity::builtin_attribute(doc, node, key));
  };
  for (int i : {0, 15, 16, 17, 39}) EXPECT_EQ(attr(kids[i], "index"), std::to_string(i + 1)) << i;
  EXPECT_EQ(attr(kids[39], "is-last-child"), "true");
  EXPECT_EQ(attr(kids[38], "is-last-child"), "false");
  EXPECT_EQ(attr(kids[0], "is-first-child"), "true");
  // The node itself is left out, so 40 children give 39 siblings. Positions are 1-based, which
  // puts kids[20] at /21.
  EXPECT_EQ(attr(kids[5], "n-siblings"), "39");
  EXPECT_EQ(attr(kids[20], "index-path"), "/21");
}

// ---- Rows, node lists and results ------------------------------------------------

CapsaItem row_at(NodeId node, std::optional<Value> topic = std::nullopt) {
  CapsaItem row;
  row.node = node;
  row.topic = std::move(topic);
  // A row with a topic starts with its own node in its list; a row without one stands for its node
  // and is given no list here. The check reads row.topic because the parameter has been moved
  // from.
  if (row.topic) row.nodes = NodeList::single(node, 0);
  return row;
}

TEST(Rows, MergeKeepsTheFirstRowOfEachNodeInPlace) {
  std::vector<CapsaItem> rows;
  rows.push_back(row_at(5, Value::of_text("first")));
  rows.push_back(row_at(7));
  rows.push_back(row_at(5, Value::of_text("second")));
  // Rows are matched by node and not by topic: both rows for 5 become one, at the place of the
  // first and with its topic. Each brought the same node reference, which is held once.
  correlate::merge_rows(rows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].node, 5u);
  EXPECT_EQ(rows[0].topic->text(), "first");
  EXPECT_EQ(rows[1].node, 7u);
  EXPECT_EQ(rows[0].nodes.refs.size(), 1u);
}

TEST(Rows, RegistersDecideTheKeyByValueTextNotByOrigin) {
  const auto with_register = [](NodeId node, std::string text, NodeId origin) {
    CapsaItem row = row_at(node);
    row.edit_rare().registers.push_back(registers::Register{NodeList::single(origin, 0), "r", Value::of_text(text), {}});
    return row;
  };
  std::vector<CapsaItem> rows;
  rows.push_back(with_register(1, "a", 10));
  rows.push_back(with_register(1, "b", 11));
  rows.push_back(with_register(1, "a", 12));
  correlate::merge_rows(rows);
  ASSERT_EQ(rows.size(), 2u);
  // Two rows carry the value a for r and merge although their origins differ; the kept register
  // then lists both origins, 10 and 12. The row with b stays separate though its node is the same.
  EXPECT_EQ(rows[0].registers()[0].origin.refs, (std::vector<NodeRef>{{10, 0}, {12, 0}}));
}

TEST(Rows, MergedNodeListsHoldEightAndCountTheRest) {
  std::vector<CapsaItem> rows;
  rows.push_back(row_at(1, Value::null()));
  for (NodeId n = 2; n <= 8; ++n) rows[0].nodes.push_unique(n, 0);
  rows[0].nodes.elided = 10;
  CapsaItem other = row_at(1, Value::null());
  // Node 1 is already in the first list, so 20, 21 and 22 are the new ones that find no room. The
  // full sum would be 4294967303, above the 32-bit maximum; left to wrap, it would read 7.
  other.nodes = NodeList::from_refs({{1, 0}, {20, 0}, {21, 0}, {22, 0}}, 4294967290u);
  rows.push_back(std::move(other));
  correlate::merge_rows(rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].nodes.refs.size(), 8u);
  EXPECT_EQ(rows[0].nodes.elided, 4294967295u);  // 10, 3 new ones and 4294967290, saturated
}

TEST(Rows, RowNodesAndResults) {
  run::FrameGuard frame(run::RunOptions{});
  run::set_part(0, 2);
  const NodeList own = correlate::row_nodes(row_at(4));
  EXPECT_EQ(own.refs, (std::vector<NodeRef>{{4, 3}}));
  CapsaItem topical = row_at(4, Value::of_int(1));
  // A row with a topic keeps its list as it is, even an empty one; node 4 is not put in.
  topical.nodes = NodeList{};
  EXPECT_TRUE(correlate::row_nodes(topical).refs.empty());

  // Among values a row that stands for its node gives the node's content.
  TreeAdapter doc;
  const NodeId leaf = doc.add(doc.root(), "n");
  doc.set_value(leaf, Value::of_int(5));
  std::vector<CapsaItem> rows;
  rows.push_back(row_at(leaf));
  rows.push_back(row_at(leaf, Value::of_int(9)));
  // Nodes is asked for, yet one row holds a topic, so the whole result turns into values: the
  // plain row gives its node's content 5 and the other its topic 9.
  auto list = correlate::rows_to_result(std::move(rows), correlate::ResultKind::Nodes, doc);
  const auto* values = std::get_if<correlate::ResultList::Values>(&list.form);
  ASSERT_NE(values, nullptr);
  ASSERT_EQ(values->values.size(), 2u);
  EXPECT_EQ(values->values[0].int_value(), 5);
  EXPECT_EQ(values->values[1].int_value(), 9);
}

TEST(Rows, ResultKindFollowsProjectionAndStages) {
  const auto agg = [](std::string name) {
    Command c;
    c.stage = Command::Aggregate{NamedCall{std::move(name), {}}};
    return c;
  };
  Query q;
  q.branches.emplace_back();
  EXPECT_EQ(correlate::result_kind(q), correlate::ResultKind::Nodes);
  Command push;
  push.stage = Command::Push{"x"};
  q.pipeline.push_back(std::move(push));
  EXPECT_EQ(correlate::result_kind(q), correlate::ResultKind::Nodes);
  q.pipeline.push_back(agg("group"));
  q.pipeline.push_back(agg("ungroup"));
  EXPECT_EQ(correlate::result_kind(q), correlate::ResultKind::Nodes);
  q.pipeline.push_back(agg("sort_by"));
  EXPECT_EQ(correlate::result_kind(q), correlate::ResultKind::Nodes);
  // The pipeline grows from check to check, so each expectation covers all stages added so far.
  // These functions reorder or pick items and keep Nodes; the unknown function added last is what
  // turns the kind to Values.
  for (const char* order : {"first", "last", "reverse", "sort", "unique"}) q.pipeline.push_back(agg(order));
  EXPECT_EQ(correlate::result_kind(q), correlate::ResultKind::Nodes);
  q.pipeline.push_back(agg("no_such_function"));
  EXPECT_EQ(correlate::result_kind(q), correlate::ResultKind::Values);
  Query ungroup_only;
  ungroup_only.branches.emplace_back();
  // The branch has a projection and no group stage comes first, yet ungroup still makes the result
  // Nodes.
  ungroup_only.branches[0].projection = Projection{};
  ungroup_only.pipeline.push_back(agg("ungroup"));
  EXPECT_EQ(correlate::result_kind(ungroup_only), correlate::ResultKind::Nodes);
}

// ---- The whole road over a test document ------------------------------------------

std::string steps_lines(const TreeAdapter& doc, std::string_view text) {
  // Errors from parsing or running are returned as text, so a broken query shows its message in
  // the failed comparison.
  auto parsed = run::parse_query(text, {}, doc, run::RunOptions{});
  if (!parsed) return parsed.error().to_string();
  auto outcome = run::run_query(*parsed, doc, run::RunOptions{});
  if (!outcome) return outcome.error().to_string();
  std::string out;
  if (const auto* ids = outcome->results.nodes()) {
    // Every item ends in a semicolon, so an item without text still leaves a trace: //b::k gives
    // ;3; because b_deep lacks k and b1 has 3.
    for (NodeId n : *ids) out += identity::name_path(doc, n) + ";";
  } else {
    for (const Value& v : *outcome->results.values()) out += value::display_text(v) + ";";
  }
  return out;
}

TEST(Road, QueriesOverATestDocument) {
  Fixture f;
  f.doc.set_property(f.b1, "k", Value::of_int(3));
  // Two links join a1 and c, one each way, under different names. Following -> from a1 by the name
  // back finds nothing, as back starts at c, while <- finds it. With -- both links lead from c to
  // a1, which is listed once.
  f.doc.add_link(f.a1, "see", f.c);
  f.doc.add_link(f.c, "back", f.a1);
  struct Case {
    std::string_view query;
    std::string want;
  };
  // A node found by two branches is listed once, where it first came up. Ancestors named a come
  // nearest first, so a2 precedes a1, and >> from a2 gives b1, the sibling after it.
  const std::vector<Case> cases = {
      {"/x/*", "/x/a;/x/c;"},
      {"//b", "/x/a/a/b;/x/a/b;"},
      {"//a//b", "/x/a/a/b;/x/a/b;"},
      {"//b::k", ";3;"},
      {"/x/a/*[-1]", "/x/a/b;"},
      {"//b || /x/c || //b", "/x/a/a/b;/x/a/b;/x/c;"},
      {"/x/a/a/b\\\\a", "/x/a/a;/x/a;"},
      {"/x/a/a>>*", "/x/a/b;"},
      {"/x/a->*", "/x/c;"},
      {"/x/a->back", ""},
      {"/x/a<-back", "/x/c;"},
      {"/x/c--*", "/x/a;"},
      {"^/x . //b", "/x/a/a/b;/x/a/b;"},
  };
  for (const Case& c : cases) EXPECT_EQ(steps_lines(f.doc, c.query), c.want) << c.query;
}

}  // namespace
}  // namespace vesko
