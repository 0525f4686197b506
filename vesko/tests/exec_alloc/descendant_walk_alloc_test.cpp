// This binary keeps the most bytes live at once: a descendant count over a
// document that lends its children walks them where the document keeps
// them, listing no level's children, however wide the document is or deep.

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "exec/correlate/correlate.hpp"
#include "support/engine.hpp"
#include "support/parsed_query.hpp"
#include "support/replaced_new.hpp"
#include "support/tree_adapter.hpp"

namespace vesko::correlate {
namespace {

using test::TreeAdapter;

// A tree that lends its children from lists it keeps, as the arena kinds
// do; the engine reaches it through a box, in runs.
class LendingTree : public test::OverTree {
 public:
  static constexpr bool kChildrenFormTree = true;
  std::vector<std::vector<NodeId>> kids{1};

  NodeId add(NodeId parent, std::string name) {
    const NodeId n = tree.add(parent, std::move(name));
    kids.resize(n + 1);
    kids[parent].push_back(n);
    return n;
  }
  template <class F>
  void each_child(NodeId node, F&& f) const {
    if (node >= kids.size()) return;
    for (NodeId c : kids[node]) {
      if (!f(c)) return;
    }
  }
  bool child_runs(NodeId node, const ChildRuns& visit) const { return adapter::lend_child_runs(*this, node, visit); }
};

// The count and the most bytes the walk held live beyond what it started with.
std::pair<std::int64_t, std::size_t> counted(const LendingTree& doc, std::string_view query) {
  const Query q = test::parse_query(query);
  const BoxedAdapter box = BoxedAdapter::lending_kind(doc);
  const std::size_t before = test::heap::live.load();
  test::heap::reset_peak();
  const auto row = counted_by_walk(q, box, doc.root(), nullptr);
  const std::size_t held = test::heap::peak.load() - before;
  EXPECT_TRUE(row && row->topic && row->topic->is_int()) << query;
  return {row && row->topic ? row->topic->int_value() : -1, held};
}

TEST(DescendantWalkMemory, ListsNoLevelOfLentChildren) {
  constexpr int kWide = 100'000;
  LendingTree wide;
  for (int i = 0; i < kWide; ++i) {
    const NodeId p = wide.add(wide.root(), "p");
    if (i % 10 == 0) wide.add(p, "q");
  }
  // Deeper than the walk goes down inside its visits: the rest of the
  // branch is walked with lists, every node still counted once.
  constexpr int kDeep = 300;
  LendingTree deep;
  NodeId at = deep.root();
  for (int d = 0; d < kDeep; ++d) {
    at = deep.add(at, d % 2 == 0 ? "p" : "q");
    deep.add(at, "p");
  }
  struct Case {
    const LendingTree& doc;
    std::string query;
    std::int64_t count;
  };
  for (const Case& c : {Case{wide, "//p @| count", kWide}, Case{wide, "//q @| count", kWide / 10},
                        Case{wide, "//* @| count", kWide + kWide / 10}, Case{deep, "//p @| count", kDeep / 2 + kDeep},
                        Case{deep, "//q @| count", kDeep / 2}}) {
    const auto [n, held] = counted(c.doc, c.query);
    EXPECT_EQ(n, c.count) << c.query;
    // The root's 100,000 children listed would hold 800 KB.
    EXPECT_LT(held, std::size_t{64} << 10) << c.query;
  }
}

}  // namespace
}  // namespace vesko::correlate
