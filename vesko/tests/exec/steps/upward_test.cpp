/*
 * Checks how steps that climb to ancestors or move among siblings choose and order their nodes,
 * and how the resulting rows carry edges, merge, and batch link reads. Most tests build a small
 * tree, make a Step with the helpers, then run it alone through eval_one or inside a path through
 * eval_steps. TreeAdapter is handed to the engine directly, while HandAdapter is lent through a
 * BoxedAdapter and can describe relations that contradict each other. Tests that evaluate steps or
 * operands open a FrameGuard first. The remaining tests build rows, registers and marks by hand
 * and check how they are compared.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "exec/correlate/correlate.hpp"
#include "exec/identity/identity.hpp"
#include "exec/run/run.hpp"
#include "exec/steps/operand_values.hpp"
#include "exec/steps/steps.hpp"
#include "support/engine.hpp"
#include "support/tree_adapter.hpp"

namespace vesko {
namespace {

using test::TreeAdapter;

// With the default Reach::None a step returns its full list; Nearest or Farthest narrows that list
// to at most one node.
Step axis_step(AxisKind axis, std::string name, Reach reach = Reach::None) {
  Step s;
  s.axis.kind = axis;
  s.axis.reach = reach;
  s.matcher.form = NameTest::Literal{std::move(name)};
  return s;
}
// Any accepts the root as well, which is why an unnamed climb ends with node 0 in its list.
Step any_on_axis(AxisKind axis, Reach reach = Reach::None) {
  Step s;
  s.axis.kind = axis;
  s.axis.reach = reach;
  s.matcher.form = NameTest::Any{};
  return s;
}
// Appends to the predicates already there, so nested calls apply in the order they were made.
// Positions count from 1, and negative ones count from the end of the list, -1 being the last
// entry.
Step positioned(Step s, std::int64_t position) {
  s.predicates.push_back(BracketPredicate{BracketPredicate::Index{position}});
  return s;
}
PathElement element(Step s) { return PathElement{std::move(s)}; }

// The nodes keep the order in which the step produced them, and the tests compare whole lists, so
// a change of order fails just as a wrong node does.
std::vector<NodeId> eval_one(const TreeAdapter& doc, NodeId node, const Step& s) {
  std::vector<NodeId> out;
  steps::eval_step(doc, node, s, out);
  return out;
}
// A hand-made adapter runs through a box, as every kind without an engine of
// its own does.
std::vector<NodeId> eval_one(const Adapter& doc, NodeId node, const Step& s) {
  std::vector<NodeId> out;
  steps::eval_step(BoxedAdapter::lending(doc), node, s, out);
  return out;
}

// root
//   r
//     a   x   b   c(d(e(a)))   b
struct Tree {
  TreeAdapter doc;
  NodeId r, a, x, b1, c, d, e, inner_a, b2;
  // The order of the add calls fixes the child order that the sibling cases rely on: r lists a, x,
  // b1, c, b2. The subtree under c is added before b2 but does not come between them as siblings.
  Tree() {
    r = doc.add(0, "r");
    a = doc.add(r, "a");
    x = doc.add(r, "x");
    b1 = doc.add(r, "b");
    c = doc.add(r, "c");
    // This node is named "a" like two others in the tree, so a climb from inner_a by that name has
    // to pass over e before it finds a match.
    d = doc.add(c, "a");
    e = doc.add(d, "e");
    inner_a = doc.add(e, "a");
    b2 = doc.add(r, "b");
  }
};

using Ids = std::vector<NodeId>;

// Ancestors are listed nearest first: from inner_a they are e, d, c, r, 0, so index 2 is d and
// index -1 is 0. Preceding siblings stay in child order instead: from c they are a, x, b1, so
// index 1 gives a while Reach::Nearest gives b1.
TEST(Upward, StepFormsByTable) {
  run::FrameGuard frame(run::RunOptions{});
  Tree t;
  struct Case {
    const char* what;
    NodeId from;
    Step step;
    Ids want;
  };
  // Parent, NextSibling and PrevSibling look at one neighbour and then test its name. The parent
  // of e is d, so asking for "c" yields nothing even though c is one level higher.
  // FollowingSiblings filters the whole list instead, so "b" from a passes over x and leaves b1
  // and b2.
  const std::vector<Case> cases = {
      {"parent", t.e, any_on_axis(AxisKind::Parent), {t.d}},
      {"parent of the root", 0, any_on_axis(AxisKind::Parent), {}},
      {"parent by name, never farther", t.e, axis_step(AxisKind::Parent, "c"), {}},
      {"ancestors in climb order", t.inner_a, any_on_axis(AxisKind::Ancestor), {t.e, t.d, t.c, t.r, 0}},
      {"named ancestors", t.inner_a, axis_step(AxisKind::Ancestor, "a"), {t.d}},
      {"nearest", t.inner_a, any_on_axis(AxisKind::Ancestor, Reach::Nearest), {t.e}},
      {"farthest is the root", t.inner_a, any_on_axis(AxisKind::Ancestor, Reach::Farthest), {0}},
      {"index counts the list, not levels", t.inner_a, positioned(any_on_axis(AxisKind::Ancestor), 2), {t.d}},
      {"index -1 is the farthest", t.inner_a, positioned(any_on_axis(AxisKind::Ancestor), -1), {0}},
      {"ancestors of the root", 0, any_on_axis(AxisKind::Ancestor), {}},
      {"under the root: the root alone", t.r, any_on_axis(AxisKind::Ancestor), {0}},
      {"next", t.a, any_on_axis(AxisKind::NextSibling), {t.x}},
      {"next by name: the very next only", t.a, axis_step(AxisKind::NextSibling, "b"), {}},
      {"next of the last", t.b2, any_on_axis(AxisKind::NextSibling), {}},
      {"prev", t.x, any_on_axis(AxisKind::PrevSibling), {t.a}},
      {"prev of the first", t.a, any_on_axis(AxisKind::PrevSibling), {}},
      {"next at index 2 is nothing", t.a, positioned(any_on_axis(AxisKind::NextSibling), 2), {}},
      {"following", t.x, any_on_axis(AxisKind::FollowingSiblings), {t.b1, t.c, t.b2}},
      {"following by name skips others", t.a, axis_step(AxisKind::FollowingSiblings, "b", Reach::Nearest), {t.b1}},
      {"following farthest", t.a, axis_step(AxisKind::FollowingSiblings, "b", Reach::Farthest), {t.b2}},
      {"following at index", t.a, positioned(axis_step(AxisKind::FollowingSiblings, "b"), 2), {t.b2}},
      {"preceding in child order", t.c, any_on_axis(AxisKind::PrecedingSiblings), {t.a, t.x, t.b1}},
      {"preceding nearest", t.c, any_on_axis(AxisKind::PrecedingSiblings, Reach::Nearest), {t.b1}},
      {"preceding farthest", t.c, any_on_axis(AxisKind::PrecedingSiblings, Reach::Farthest), {t.a}},
      {"preceding index 1 is the farthest", t.c, positioned(any_on_axis(AxisKind::PrecedingSiblings), 1), {t.a}},
      {"preceding of the first", t.a, any_on_axis(AxisKind::PrecedingSiblings), {}},
      {"siblings of the root", 0, any_on_axis(AxisKind::FollowingSiblings), {}},
      {"an only child", t.d, any_on_axis(AxisKind::FollowingSiblings, Reach::Nearest), {}},
  };
  // The label names the row that failed, and EXPECT lets the remaining rows run after a failure.
  for (const Case& c : cases) EXPECT_EQ(eval_one(t.doc, c.from, c.step), c.want) << c.what;
}

// The reach comes after the predicates: the nearest among those a position
// left, not the position among the nearest.
TEST(Upward, ReachAfterPositions) {
  run::FrameGuard frame(run::RunOptions{});
  Tree t;
  Step s = positioned(any_on_axis(AxisKind::Ancestor, Reach::Nearest), 2);
  // Each predicate counts within the list left by the one before it. Applied to the full climb,
  // [2..] would keep d, c, r and 0, and the nearest of those would be d, not an empty result.
  s.predicates.push_back(BracketPredicate{BracketPredicate::Range{2, std::nullopt}});
  // [2] keeps d; [2..] of that one-element list keeps nothing.
  EXPECT_EQ(eval_one(t.doc, t.inner_a, s), Ids{});
  // The siblings after a are x, b1, c, b2. The range keeps b1, c, b2 and the nearest of these is
  // b1. Taking the nearest first would leave x alone, and the range would then drop it.
  Step range = any_on_axis(AxisKind::FollowingSiblings, Reach::Nearest);
  range.predicates.push_back(BracketPredicate{BracketPredicate::Range{2, std::nullopt}});
  EXPECT_EQ(eval_one(t.doc, t.a, range), Ids{t.b1});
}

// An edge reads as a label, the node the hop left and the node it reached. On a climb the node
// left is the one just below, so the edge into r starts at c and not at inner_a, where the step
// began.
TEST(Upward, EveryRowCarriesTheEdgeOfItsHop) {
  run::FrameGuard frame(run::RunOptions{});
  Tree t;
  struct Case {
    const char* what;
    NodeId from;
    Step step;
    std::vector<steps::Edge> want;
  };
  const std::vector<Case> cases = {
      {"parent", t.e, any_on_axis(AxisKind::Parent), {{"[parent]", t.e, t.d}}},
      {"ancestors from their child on the climb",
       t.inner_a,
       any_on_axis(AxisKind::Ancestor),
       {{"[parent]", t.inner_a, t.e}, {"[parent]", t.e, t.d}, {"[parent]", t.d, t.c}, {"[parent]", t.c, t.r},
        {"[parent]", t.r, 0}}},
      {"next", t.a, any_on_axis(AxisKind::NextSibling), {{"[next]", t.a, t.x}}},
      {"prev", t.x, any_on_axis(AxisKind::PrevSibling), {{"[prev]", t.x, t.a}}},
      {"following, however far", t.c, any_on_axis(AxisKind::FollowingSiblings), {{"[next]", t.c, t.b2}}},
      {"preceding", t.x, any_on_axis(AxisKind::PrecedingSiblings), {{"[prev]", t.x, t.a}}},
  };
  for (const Case& c : cases) {
    std::vector<PathElement> path;
    path.push_back(element(c.step));
    std::vector<steps::Edge> got;
    for (const auto& row : steps::eval_steps(t.doc, path, c.from, {}, {})) {
      // These single steps reach no node twice, so no rows merge and each must hold exactly one
      // edge. ASSERT stops the test before front() could be called on an empty list.
      ASSERT_EQ(row.edges.size(), 1u) << c.what;
      got.push_back(row.edges.front());
      // The standalone edge agrees with the one the step handed over.
      EXPECT_EQ(steps::edge_of(t.doc, c.from, c.step, row.node), row.edges.front()) << c.what;
    }
    // Comparing the collected list also catches a row that never appeared, which the checks inside
    // the loop cannot notice.
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST(Upward, MergedRowsKeepEveryEdgeInFirstSeenOrder) {
  run::FrameGuard frame(run::RunOptions{});
  Tree t;
  // /r/* then "\": five rows meet at r.
  std::vector<PathElement> path;
  // From r this gives one row for each of its five children; the next step sends all of them back
  // to r.
  path.push_back(element(any_on_axis(AxisKind::Child)));
  path.push_back(element(any_on_axis(AxisKind::Parent)));
  const auto rows = steps::eval_steps(t.doc, path, t.r, {}, {});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].node, t.r);
  // The edges follow the child order of r. The first hop, from r down to the children, leaves no
  // trace here, because a row carries only the edges of the last step.
  const std::vector<steps::Edge> want = {
      {"[parent]", t.a, t.r}, {"[parent]", t.x, t.r}, {"[parent]", t.b1, t.r}, {"[parent]", t.c, t.r},
      {"[parent]", t.b2, t.r}};
  EXPECT_EQ(rows[0].edges, want);
}

// An adapter shaped by hand: any parent, child list and child host.
class HandAdapter final : public AdapterBase<HandAdapter> {
 public:
  // The three maps are filled independently and nothing keeps them in agreement, so a node may
  // name a parent that does not list it, or sit on a parent chain that forms a loop.
  std::map<NodeId, std::vector<NodeId>> kids;
  std::map<NodeId, NodeId> parents;
  std::map<NodeId, NodeId> hosts;
  // Logs each prefetch call in order, with its nodes and its incoming flag. It is mutable because
  // prefetch_links is const.
  mutable std::vector<std::pair<std::vector<NodeId>, bool>> hints;

  std::vector<NodeId> children(NodeId n) const override {
    const auto it = kids.find(n);
    return it == kids.end() ? std::vector<NodeId>{} : it->second;
  }
  AdapterText name(NodeId n) const override { return AdapterText(std::to_string(n)); }
  // A node with no entry has no parent, which is what ends a climb.
  std::optional<NodeId> parent(NodeId n) const override {
    const auto it = parents.find(n);
    if (it == parents.end()) return std::nullopt;
    return it->second;
  }
  // A node is its own child host unless hosts says otherwise.
  NodeId child_host(NodeId n) const override {
    const auto it = hosts.find(n);
    return it == hosts.end() ? n : it->second;
  }
  std::optional<Value> metadata(NodeId, std::string_view) const override { return std::nullopt; }
  void prefetch_links(std::span<const NodeId> nodes, bool incoming) const override {
    // The span is copied into a vector because it only views the caller's storage, which need not
    // last until the test reads the log.
    hints.emplace_back(std::vector<NodeId>(nodes.begin(), nodes.end()), incoming);
  }
};

TEST(Upward, AParentChainThatLoopsEnds) {
  run::FrameGuard frame(run::RunOptions{});
  HandAdapter doc;  // 1 -> 2 -> 3 -> 1 ...
  doc.parents = {{1, 2}, {2, 3}, {3, 1}};
  const Ids up = eval_one(doc, 1, any_on_axis(AxisKind::Ancestor));
  // Only the first turn around the loop is fixed, 2, 3, 1. The test asks that the climb ends, not
  // after how many turns, so the size has a lower bound rather than an exact value.
  EXPECT_GE(up.size(), 3u);
  EXPECT_EQ((Ids{up[0], up[1], up[2]}), (Ids{2, 3, 1}));
  // With no real top to the chain, the farthest reach must still settle on a single node; which
  // one is left open.
  EXPECT_EQ(eval_one(doc, 1, any_on_axis(AxisKind::Ancestor, Reach::Farthest)).size(), 1u);
  // Names are the decimal ids, and 9 is not on the loop, so this search can end only by the climb
  // giving up.
  EXPECT_EQ(eval_one(doc, 1, axis_step(AxisKind::Ancestor, "9")), Ids{});
  // The standalone edge to a node the climb never meets ends too.
  EXPECT_TRUE(steps::edge_of(BoxedAdapter::lending(doc), 1, any_on_axis(AxisKind::Ancestor), 9).has_value());
}

TEST(Upward, ANodeListedTwiceIsFoundAtItsFirstPlace) {
  run::FrameGuard frame(run::RunOptions{});
  HandAdapter doc;
  // Node 1 stands at places 0 and 2 of the list.
  doc.kids[0] = {1, 2, 1, 3};
  for (NodeId n : {1, 2, 3}) doc.parents[n] = 0;
  // Counting from the first place gives 2 as the next sibling and no previous one. Counting from
  // the second place would give 3 and 2.
  EXPECT_EQ(eval_one(doc, 1, any_on_axis(AxisKind::NextSibling)), Ids{2});
  EXPECT_EQ(eval_one(doc, 1, any_on_axis(AxisKind::PrevSibling)), Ids{});
  // The list after the first place is returned as it stands, so the starting node shows up among
  // its own following siblings.
  EXPECT_EQ(eval_one(doc, 1, any_on_axis(AxisKind::FollowingSiblings)), (Ids{2, 1, 3}));
  // Repeats are kept here too; the nearest is the last entry before 3, which is node 1 at its
  // second place.
  EXPECT_EQ(eval_one(doc, 3, any_on_axis(AxisKind::PrecedingSiblings)), (Ids{1, 2, 1}));
  EXPECT_EQ(eval_one(doc, 3, any_on_axis(AxisKind::PrecedingSiblings, Reach::Nearest)), Ids{1});
  // A node its parent does not list has no siblings.
  doc.parents[4] = 0;
  // Parent 0 lists 1, 2, 1, 3, so node 4 has no place there to count from, and both steps yield
  // nothing.
  EXPECT_EQ(eval_one(doc, 4, any_on_axis(AxisKind::NextSibling)), Ids{});
  EXPECT_EQ(eval_one(doc, 4, any_on_axis(AxisKind::FollowingSiblings)), Ids{});
}

TEST(Upward, SiblingsReadTheParentsOwnChildrenNotItsHost) {
  run::FrameGuard frame(run::RunOptions{});
  HandAdapter doc;
  doc.kids[0] = {1, 2};
  doc.kids[5] = {6};
  // Child steps from 0 now read the list of node 5 and find 6.
  doc.hosts[0] = 5;
  for (NodeId n : {1, 2}) doc.parents[n] = 0;
  doc.parents[6] = 5;
  EXPECT_EQ(eval_one(doc, 0, any_on_axis(AxisKind::Child)), Ids{6});
  // Sibling steps read the list of 0 itself. Looking in the host's list, which holds only 6, would
  // not find node 1 at all and would yield nothing.
  EXPECT_EQ(eval_one(doc, 1, any_on_axis(AxisKind::NextSibling)), Ids{2});
  EXPECT_EQ(eval_one(doc, 1, any_on_axis(AxisKind::FollowingSiblings)), Ids{2});
  EXPECT_EQ(eval_one(doc, 2, any_on_axis(AxisKind::PrecedingSiblings)), Ids{1});
}

TEST(Upward, ManySiblingsAreFoundByPositionIndex) {
  run::FrameGuard frame(run::RunOptions{});
  TreeAdapter doc;
  std::vector<NodeId> kids;
  // Even places are named "even" and odd places "odd", so the expected neighbour of either name
  // follows from the index alone.
  for (int i = 0; i < 200; ++i) kids.push_back(doc.add(0, i % 2 ? "odd" : "even"));
  // Covers the first place, an odd place, one in the middle, and 198, whose next sibling is the
  // last.
  for (int i : {0, 17, 100, 198}) {
    EXPECT_EQ(eval_one(doc, kids[i], any_on_axis(AxisKind::NextSibling)), Ids{kids[i + 1]}) << i;
    EXPECT_EQ(eval_one(doc, kids[i + 1], any_on_axis(AxisKind::PrevSibling)), Ids{kids[i]}) << i;
    // From 17 the nearest "even" is 18, from 100 it is 102, and from 198 it would be place 200,
    // past the end, so the result is empty.
    EXPECT_EQ(eval_one(doc, kids[i], axis_step(AxisKind::FollowingSiblings, "even", Reach::Nearest)),
              i + 2 < 200 ? Ids{kids[i % 2 ? i + 1 : i + 2]} : Ids{})
        << i;
  }
  // The offset is relative to the node's own place. From place 5, -5 reaches place 0 and 194
  // reaches place 199; one step beyond either end gives nullopt rather than a clamped node.
  EXPECT_EQ(identity::sibling_at(doc, kids[5], -5), kids[0]);
  EXPECT_EQ(identity::sibling_at(doc, kids[5], -6), std::nullopt);
  EXPECT_EQ(identity::sibling_at(doc, kids[5], 194), kids[199]);
  EXPECT_EQ(identity::sibling_at(doc, kids[5], 195), std::nullopt);
}

// A Resolve step keeps its details in a separate form, which has to exist before a label can be
// set on it. The other link kinds work without one.
Step link_axis_step(AxisKind kind) {
  Step s = any_on_axis(kind);
  if (kind == AxisKind::Resolve) s.axis.resolution = Box<ResolutionForm>::make(ResolutionForm{ResolutionForm::Resolve{}});
  return s;
}

TEST(LinkHint, BatchesTheRowsNodesBeforeLinkHops) {
  run::FrameGuard frame(run::RunOptions{});
  HandAdapter doc;
  doc.kids[0] = {1, 2, 3};
  for (NodeId n : {1, 2, 3}) doc.parents[n] = 0;
  struct Case {
    const char* what;
    Step last;
    std::vector<bool> directions;  // incoming flags of the hints, in order
  };
  Step labelled = link_axis_step(AxisKind::Resolve);
  // The form made by link_axis_step holds the Resolve alternative, so std::get succeeds; on any
  // other alternative it would throw.
  std::get<ResolutionForm::Resolve>(labelled.axis.resolution->form).label = "owner";
  // EdgeBoth hints twice, outgoing before incoming. A resolve step with a label gives no hint, and
  // neither does a plain child step.
  const std::vector<Case> cases = {
      {"->", link_axis_step(AxisKind::EdgeOut), {false}},
      {"<-", link_axis_step(AxisKind::EdgeIn), {true}},
      {"--", link_axis_step(AxisKind::EdgeBoth), {false, true}},
      {"-->", link_axis_step(AxisKind::Resolve), {false}},
      {"-->label", labelled, {}},
      {"/", any_on_axis(AxisKind::Child), {}},
  };
  for (const Case& c : cases) {
    // The adapter is shared by all the cases, so hints from the case before would otherwise be
    // counted here.
    doc.hints.clear();
    std::vector<PathElement> path;
    // This step turns the single start node into rows 1, 2 and 3, so the step under test has
    // several nodes to hint at once.
    path.push_back(element(any_on_axis(AxisKind::Child)));
    path.push_back(element(c.last));
    (void)steps::eval_steps(BoxedAdapter::lending(doc), path, 0, {}, {});
    // The loop below indexes directions by the position of the hint, so the sizes have to agree
    // before it runs.
    ASSERT_EQ(doc.hints.size(), c.directions.size()) << c.what;
    for (std::size_t i = 0; i < doc.hints.size(); ++i) {
      EXPECT_EQ(doc.hints[i].first, (Ids{1, 2, 3})) << c.what;
      EXPECT_EQ(doc.hints[i].second, c.directions[i]) << c.what;
    }
  }
  // From one row there is nothing to batch.
  doc.hints.clear();
  std::vector<PathElement> single;
  single.push_back(element(link_axis_step(AxisKind::EdgeOut)));
  (void)steps::eval_steps(BoxedAdapter::lending(doc), single, 1, {}, {});
  EXPECT_TRUE(doc.hints.empty());
}

TEST(StepDriver, APushInAPathsOwnStepsIsReportedNotAnsweredEmpty) {
  {
    run::FrameGuard frame(run::RunOptions{});
    Tree t;
    std::vector<PathElement> path;
    path.push_back(element(any_on_axis(AxisKind::Child)));
    // A push is not a step on an axis, so the driver returns no rows. Rows alone could not tell
    // that from a path that matched nothing, hence the check of the message.
    path.push_back(PathElement{PatternPush{"n", Box<Operand>::make()}});
    EXPECT_TRUE(steps::eval_steps(t.doc, path, 0, {}, {}).empty());
  }
  // The message is taken after the inner block has closed the frame, so it has to outlive the
  // guard.
  EXPECT_EQ(run::take_diagnostic(), std::string(steps::kPushInPathMessage));
}

// Two such lists agree in their first 19 items and can differ only in the last, so a comparison
// that stopped early would take them for equal.
registers::Register long_list(std::int64_t last) {
  std::vector<Value> items;
  for (std::int64_t i = 0; i < 20; ++i) items.push_back(Value::of_int(i == 19 ? last : i));
  return registers::Register{NodeList{}, "l", Value::of_list(std::move(items)), NodeRef{}};
}

TEST(Rows, LongListsMergeOnlyWhenEqualInFull) {
  using Regs = std::vector<registers::Register>;
  EXPECT_TRUE(steps::long_lists_agree(Regs{long_list(1)}, Regs{long_list(1)}));
  EXPECT_FALSE(steps::long_lists_agree(Regs{long_list(1)}, Regs{long_list(2)}));
  std::vector<steps::StepRow> rows;
  rows.push_back(steps::StepRow{{long_list(1)}, {}, 7, {{"[child]", 1, 7}}});
  rows.push_back(steps::StepRow{{long_list(2)}, {}, 7, {}});
  // Equal to the first row but separated from it by a different one, so merging has to look beyond
  // neighbours.
  rows.push_back(steps::StepRow{{long_list(1)}, {}, 7, {{"[child]", 2, 7}}});
  steps::merge_step_rows(rows);
  ASSERT_EQ(rows.size(), 2u);
  // The merged row keeps the first row's place and holds both edges, from 1 and from 2.
  EXPECT_EQ(rows[0].edges.size(), 2u);
  EXPECT_TRUE(rows[1].edges.empty());
}

registers::Register upward_reg(std::optional<std::string> name, Value v) {
  return registers::Register{NodeList{}, std::move(name), std::move(v), NodeRef{}};
}

// Each case describes two rows on node 7. They merge only when the registers agree in count, names
// and key texts and the marks agree in name and node.
TEST(Rows, KeysCompareNodeRegisterNamesKeyTextsAndMarks) {
  using R = std::vector<registers::Register>;
  using M = std::vector<identity::Mark>;
  struct Case {
    R a;
    M ma;
    R b;
    M mb;
    bool merge;
  };
  const Case cases[] = {
      {R{upward_reg("k", Value::of_text("x"))}, {}, R{upward_reg("k", Value::of_text("x"))}, {}, true},
      // The key is the display text: 1 and "1" are one key.
      {R{upward_reg("k", Value::of_int(1))}, {}, R{upward_reg("k", Value::of_text("1"))}, {}, true},
      {R{upward_reg("k", Value::of_text("x"))}, {}, R{upward_reg("j", Value::of_text("x"))}, {}, false},
      {R{upward_reg("k", Value::of_text("x"))}, {}, R{upward_reg(std::nullopt, Value::of_text("x"))}, {}, false},
      {R{upward_reg("k", Value::of_text("x"))}, {}, R{upward_reg("k", Value::of_text("y"))}, {}, false},
      {R{upward_reg("k", Value::of_text("x"))}, {}, R{upward_reg("k", Value::of_text("x")), upward_reg("k", Value::of_text("x"))}, {}, false},
      {R{}, M{{"m", 3}}, R{}, M{{"m", 3}}, true},
      {R{}, M{{"m", 3}}, R{}, M{{"m", 4}}, false},
      {R{}, M{{"m", 3}}, R{}, M{{"n", 3}}, false},
  };
  for (const Case& c : cases) {
    std::vector<steps::StepRow> rows;
    rows.push_back(steps::StepRow{c.a, c.ma, 7, {}});
    rows.push_back(steps::StepRow{c.b, c.mb, 7, {}});
    rows.push_back(steps::StepRow{c.a, c.ma, 8, {}});  // another node never merges
    steps::merge_step_rows(rows);
    // The row on node 8 always stays, so a merge leaves two rows and no merge leaves three.
    EXPECT_EQ(rows.size(), c.merge ? 2u : 3u);
    // The key parts hold pointers to the registers and marks, so the case has to outlive them.
    const steps::RowKeyParts ka{&c.a, 7, &c.ma};
    const steps::RowKeyParts kb{&c.b, 7, &c.mb};
    EXPECT_EQ(steps::row_keys_equal(ka, kb), c.merge);
    // Equal keys must hash alike. Hashes of unequal keys are not compared, since a collision there
    // is allowed.
    if (c.merge) {
      EXPECT_EQ(steps::row_key_hash(ka), steps::row_key_hash(kb));
    }
  }
}

TEST(Marks, MarksNamedKeepsRecordingOrderAndRepeats) {
  const std::vector<identity::Mark> marks = {{"a", 1}, {std::nullopt, 2}, {"b", 3}, {"a", 4}, {"a", 1}, {"A", 5}};
  // The name must match in case, so the mark "A" on node 5 is left out, and node 1 appears twice
  // because it was marked twice.
  EXPECT_EQ(identity::marks_named(marks, "a"), (Ids{1, 4, 1}));
  EXPECT_EQ(identity::marks_named(marks, "c"), Ids{});
  EXPECT_EQ(identity::marks_named(marks, ""), Ids{});
}

TEST(OperandValues, NoneOneOrSeveralBecomeOneValue) {
  run::FrameGuard frame(run::RunOptions{});
  TreeAdapter doc;
  const NodeId one = doc.add(0, "one");
  doc.set_property(doc.add(one, "k"), "v", Value::of_int(1));
  const NodeId two = doc.add(0, "two");
  doc.set_property(doc.add(two, "k"), "v", Value::of_int(2));
  doc.set_property(doc.add(two, "k"), "v", Value::of_int(3));
  Operand op;
  Branch branch;
  branch.projection = Projection{ProjectionKind::Property, "v", std::nullopt};
  // The operand takes property v of each child named "k". Node 0 has only the children one and
  // two, so from there the path finds nothing.
  branch.elements.push_back(element(axis_step(AxisKind::Child, "k")));
  op.form = Operand::Path{std::move(branch)};
  EXPECT_EQ(value::display_text(steps::eval_operand_values(doc, 0, op)), value::display_text(Value::null()));
  EXPECT_EQ(value::display_text(steps::eval_operand_values(doc, one, op)), "1");
  // Two matches make a list in child order, so the second item is 3. A single match, as above,
  // gives the bare value and not a list of one.
  const Value many = steps::eval_operand_values(doc, two, op);
  ASSERT_TRUE(many.is_list());
  EXPECT_EQ(many.list().size(), 2u);
  EXPECT_EQ(value::display_text(many.list()[1]), "3");
}

TEST(StepDriver, FromRootStartsAtTheDocumentsRoot) {
  run::FrameGuard frame(run::RunOptions{});
  Tree t;
  std::vector<PathElement> path;
  path.push_back(element(axis_step(AxisKind::Descendant, "a")));
  path.push_back(element(any_on_axis(AxisKind::Parent)));
  // The descendants named "a" are a, d and inner_a, and their parents, in that order, are r, c and
  // e.
  EXPECT_EQ(steps::eval_steps_from_root(t.doc, path, {}, {}), (Ids{t.r, t.c, t.e}));
}

}  // namespace
}  // namespace vesko
