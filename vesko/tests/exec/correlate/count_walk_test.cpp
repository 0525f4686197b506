/*
 * Tests counting a path's results by a walk, at three levels: CountWalk is driven by hand through
 * visit, counted_by_walk takes whole queries, and evaluate runs the same queries end to end.
 * HostedTree stands under the last two; it can redirect a node's children to a host and counts the
 * calls to count_children. For a shape the walk leaves alone, counted_by_walk must give nullopt;
 * for the rest its number must match the rows that evaluate makes for the path without the count.
 * The last test covers plain_steps, whose pointers lead into the parsed query and need it alive.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "exec/correlate/correlate.hpp"
#include "support/engine.hpp"
#include "support/parsed_query.hpp"
#include "support/tree_adapter.hpp"

namespace vesko::correlate {
namespace {

using test::TreeAdapter;

// A tree whose nodes may lend their children from another node, counting
// what the engine asks. The engine runs over it through a box, as over every
// kind without an engine of its own.
class HostedTree : public test::OverTree {
 public:
  // Maps a node to the one whose children it shows. Several nodes may name the same host.
  std::map<NodeId, NodeId> hosts;
  mutable int count_calls = 0;
  // Empty unless a test sets it, so by default the source declines.
  std::optional<std::uint64_t> counted;  // what count_children answers

  NodeId child_host(NodeId node) const override {
    // A node without an entry is its own host, so an empty map leaves the tree as it is.
    auto it = hosts.find(node);
    return it == hosts.end() ? node : it->second;
  }
  std::optional<std::uint64_t> count_children(NodeId, const StepRequest&) const override {
    ++count_calls;
    return counted;
  }
};

std::optional<std::int64_t> walked(const HostedTree& doc, std::string_view query) {
  // The null last argument means no enclosing capsa. A nullopt result says the walk declined,
  // which callers must keep apart from a count of 0.
  auto row = counted_by_walk(test::parse_query(query), BoxedAdapter::lending(doc), doc.root(), nullptr);
  if (!row) return std::nullopt;
  EXPECT_EQ(row->node, doc.root()) << query;
  EXPECT_TRUE(row->topic && row->topic->is_int()) << query;
  return row->topic->int_value();
}

// The rows the general road makes for the same path.
std::size_t row_count(const HostedTree& doc, std::string_view path) {
  return evaluate(test::parse_query(path), BoxedAdapter::lending(doc), doc.root(), nullptr).rows.size();
}

// Of the constructor's arguments, the second turns the seen set on, the third the collecting of
// origins, and the last number is stored beside the id in each origin kept.
TEST(CountWalk, VisitsCountOnceWithTheSeenSetAndKeepEightOrigins) {
  TreeAdapter doc;
  std::vector<NodeId> ids;
  for (int i = 0; i < 20; ++i) ids.push_back(doc.add(doc.root(), "n"));
  const Query q = test::parse_query("/n");
  // Refers into q, so q has to outlive the walks below.
  const Step& step = std::get<Step>(q.branches[0].elements[0].element);

  CountWalk<TreeAdapter> with_seen(doc, true, true, 3);
  with_seen.visit(ids[0], step, doc.root());
  with_seen.visit(ids[0], step, doc.root());
  EXPECT_EQ(with_seen.count, 1u);

  CountWalk<TreeAdapter> without(doc, false, true, 3);
  without.visit(ids[0], step, doc.root());
  without.visit(ids[0], step, doc.root());
  EXPECT_EQ(without.count, 2u);
  // Without the seen set the repeated visit raises the count to 2, yet the node is listed once.
  EXPECT_EQ(without.nodes.refs, (std::vector<NodeRef>{{ids[0], 3}}));

  CountWalk<TreeAdapter> collecting(doc, false, true, 3);
  for (NodeId id : ids) collecting.visit(id, step, doc.root());
  EXPECT_EQ(collecting.count, 20u);
  // The cap limits the list and not the count: of 20 visits, ids[0] to ids[7] are kept and the
  // other 20 - 8 = 12 are tallied as elided.
  ASSERT_EQ(collecting.nodes.refs.size(), kNodeListCap);
  EXPECT_EQ(collecting.nodes.refs.front(), (NodeRef{ids[0], 3}));
  EXPECT_EQ(collecting.nodes.refs.back(), (NodeRef{ids[7], 3}));
  EXPECT_EQ(collecting.nodes.elided, 12u);

  CountWalk<TreeAdapter> quiet(doc, false, false, 3);
  for (NodeId id : ids) quiet.visit(id, step, doc.root());
  EXPECT_EQ(quiet.count, 20u);
  EXPECT_TRUE(quiet.nodes.refs.empty());
  // With collecting off, elided stays 0 as well, so it does not stand for nodes that were never to
  // be listed.
  EXPECT_EQ(quiet.nodes.elided, 0u);
}

TEST(CountWalk, ConditionsDecideEachVisit) {
  TreeAdapter doc;
  for (int i = 1; i <= 5; ++i) doc.set_property(doc.add(doc.root(), "n"), "k", Value::of_int(i));
  const Query q = test::parse_query("/n[::k > 2][::k != 4]");
  const Step& step = std::get<Step>(q.branches[0].elements[0].element);
  CountWalk<TreeAdapter> walk(doc, false, false, 0);
  for (NodeId c : doc.children(doc.root())) walk.visit(c, step, doc.root());
  // Of k = 1..5 the first condition leaves 3, 4, 5 and the second drops 4, which leaves two.
  EXPECT_EQ(walk.count, 2u);
}

TEST(CountWalk, CountsWhenThePushDownDeclines) {
  HostedTree doc;
  // Differs from the true count of 3, so an answer taken from the source would show up below.
  doc.counted = 5;
  const NodeId a1 = doc.tree.add(doc.tree.root(), "a");
  const NodeId a2 = doc.tree.add(doc.tree.root(), "a");
  doc.tree.add(a1, "b");
  doc.tree.add(a2, "b");
  doc.tree.add(a2, "b");
  // Two children named a: the source is not asked, the walk counts both.
  const EvalResult r = evaluate(test::parse_query("/a/b @| count"), BoxedAdapter::lending(doc), doc.root(), nullptr);
  EXPECT_EQ(doc.count_calls, 0);
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.kind, ResultKind::Values);
  EXPECT_EQ(r.rows[0].node, doc.root());
  EXPECT_EQ(r.rows[0].topic->int_value(), 3);
  EXPECT_TRUE(r.rows[0].nodes.refs.empty() && r.rows[0].nodes.elided == 0);
}

TEST(CountWalk, DescendantsOfNestedNodesCountOnce) {
  HostedTree doc;
  const NodeId outer = doc.tree.add(doc.tree.root(), "s");
  const NodeId inner = doc.tree.add(outer, "s");
  doc.tree.add(outer, "x");
  doc.tree.add(inner, "x");
  doc.tree.add(doc.tree.add(inner, "y"), "x");
  // The two x below inner are reached from outer and from inner, five arrivals in all, but only
  // three distinct nodes may count.
  EXPECT_EQ(walked(doc, "//s//x @| count"), 3);
  EXPECT_EQ(walked(doc, "//s/x @| count"), 2);
  // The x directly under outer has no node between it and an s, so it drops out; the x under y is
  // reached through inner and through y and still counts once.
  EXPECT_EQ(walked(doc, "//s//*//x @| count"), 2);
  EXPECT_EQ(row_count(doc, "//s//x"), 3u);
  EXPECT_EQ(row_count(doc, "//s//*//x"), 2u);
}

TEST(CountWalk, LeavesOtherShapesToTheRows) {
  HostedTree doc;
  // The tree does hold /a/b, so a nullopt below comes from the query's shape and not from a lack
  // of matches.
  doc.tree.add(doc.tree.add(doc.tree.root(), "a"), "b");
  for (const char* query : {
           "/a/b[1] @| count",
           "/a/b[::x = 1][-1] @| count",
           "/a/b @| count | count",
           "/a/b @| count(1)",
           "/a/b @| sum",
           "/a/b | [1 = 1] @| count",
           "/a/b || /a @| count",
           "/a/b <=> /a @| count",
           "/a//?b @| count",
           "/a//!b @| count",
           "*//b @| count",
           "/a . /b @| count",
           "/a\\ @| count",
           "/a>* @| count",
           "((.))/a @| count",
           "((@x))/a @| count",
           "/a(/b){1} @| count",
       }) {
    EXPECT_EQ(walked(doc, query), std::nullopt) << query;
  }
  // The plain path over the same tree is the control: it is accepted and finds the one b.
  EXPECT_EQ(walked(doc, "/a/b @| count"), 1);
  // Inside a capsa the rows count, whatever the shape.
  CapsaItem capsa;
  EXPECT_EQ(counted_by_walk(test::parse_query("/a/b @| count"), BoxedAdapter::lending(doc), doc.root(), &capsa), std::nullopt);
}

TEST(CountWalk, ProjectionsKeepEightOrigins) {
  HostedTree doc;
  const NodeId list = doc.tree.add(doc.tree.root(), "list");
  std::vector<NodeId> items;
  for (int i = 0; i < 20; ++i) items.push_back(doc.tree.add(list, "item"));
  // No item has a k, yet all 20 count. A projection at the end makes the row carry its origins, 8
  // listed and 12 elided; the same path without it, further down, carries none.
  auto row = counted_by_walk(test::parse_query("/list/item::k @| count"), BoxedAdapter::lending(doc), doc.root(), nullptr);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->topic->int_value(), 20);
  ASSERT_EQ(row->nodes.refs.size(), kNodeListCap);
  EXPECT_EQ(row->nodes.refs.front().id, items.front());
  EXPECT_EQ(row->nodes.elided, 12u);
  row = counted_by_walk(test::parse_query("/list/item @| count"), BoxedAdapter::lending(doc), doc.root(), nullptr);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->topic->int_value(), 20);
  EXPECT_TRUE(row->nodes.refs.empty());
  EXPECT_EQ(row->nodes.elided, 0u);
}

// A node whose children are another node's: child steps read the host's
// children, descendant walks the node's own, as the rows do.
TEST(CountWalk, AgreesWithTheRowsUnderChildHosts) {
  HostedTree doc;
  const NodeId r = doc.tree.root();
  const NodeId v = doc.tree.add(r, "v");
  const NodeId h = doc.tree.add(r, "h");
  const NodeId w = doc.tree.add(r, "w");
  doc.tree.add(v, "own");
  // The first x under h holds another x, and that inner one carries k = 1.
  doc.tree.set_property(doc.tree.add(doc.tree.add(h, "x"), "x"), "k", Value::of_int(1));
  doc.tree.add(h, "x");
  doc.tree.add(doc.tree.add(v, "x"), "x");
  doc.tree.add_trait(doc.tree.add(w, "x"), "t");
  doc.hosts[v] = h;
  doc.hosts[w] = h;  // two nodes lend one host's children
  // The two x children of h, read through v. The /v//x below also gives 2, but from v's own x and
  // the x inside it.
  EXPECT_EQ(walked(doc, "/v/x @| count"), 2);
  // The node exists under v itself, but a child step looks only at the host's children.
  EXPECT_EQ(walked(doc, "/v/own @| count"), 0);
  EXPECT_EQ(walked(doc, "/v//x @| count"), 2);
  for (const char* path : {
           "/v/x", "/v/own", "/v//x", "/v//*", "/*/x", "/*/*", "/*/x/x", "//x", "//x/x", "//*//x", "/*//x",
           "//x[::k = 1]", "//x[::k = 2]", "/*/x<t>", "/*//x<t>", "//*$", "/*/*$", "//x::k", "/*/x::k",
           "//(/^[vw]$/)/*", "/v*/x", "/*/nothing/x",
       }) {
    const std::string count = std::string(path) + " @| count";
    EXPECT_EQ(walked(doc, count), static_cast<std::int64_t>(row_count(doc, path))) << path;
  }
}

TEST(PlainSteps, OnlyNavigationSteps) {
  const Query plain = test::parse_query("/a//b[::x = 1]/*");
  const auto steps = plain_steps(plain.branches[0].elements);
  ASSERT_TRUE(steps);
  ASSERT_EQ(steps->size(), 3u);
  // Compares addresses: the steps are the query's own, not copies.
  EXPECT_EQ((*steps)[0], &std::get<Step>(plain.branches[0].elements[0].element));
  EXPECT_EQ((*steps)[2], &std::get<Step>(plain.branches[0].elements[2].element));
  EXPECT_FALSE(plain_steps(test::parse_query("/a . /b").branches[0].elements));
  EXPECT_FALSE(plain_steps(test::parse_query("/a .x /b").branches[0].elements));
  EXPECT_TRUE(plain_steps(test::parse_query("/a").branches[0].elements));
  // No elements give an empty list, which is a success and differs from the nullopt of a path with
  // other elements.
  EXPECT_TRUE(plain_steps(std::vector<PathElement>{})->empty());
}

}  // namespace
}  // namespace vesko::correlate
