#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec/context/capsa.hpp"
#include "exec/context/node_list.hpp"
#include "exec/correlate/correlate.hpp"
#include "exec/run/run.hpp"

namespace vesko {
namespace {

registers::Register reg(std::string name, std::int64_t v) {
  return registers::Register{NodeList::single(1, 0), std::move(name), Value::of_int(v), {}};
}

// A list of references keeps one inline and spills beyond it; copies, moves
// and self-assignment keep every reference in order.
TEST(NodeList, ReferencesSpillFromTheInlineSlotAndSurviveCopiesAndMoves) {
  static_assert(sizeof(RefList) == sizeof(std::vector<NodeRef>));
  for (std::uint64_t n : {0u, 1u, 2u, 5u, 8u}) {
    BareNodeList list;
    for (std::uint64_t i = 0; i < n; ++i) list.push_unique(100 + i, 1);
    list.push_unique(100, 1);  // a repeat is ignored
    std::vector<NodeRef> expected;
    for (std::uint64_t i = 0; i < n; ++i) expected.push_back(NodeRef{100 + i, 1});
    if (n == 0) expected.push_back(NodeRef{100, 1});
    EXPECT_EQ(list.refs, expected) << n;
    BareNodeList copy = list;
    EXPECT_EQ(copy.refs, expected);
    BareNodeList moved = std::move(copy);
    EXPECT_EQ(moved.refs, expected);
    EXPECT_TRUE(copy.refs.empty());  // NOLINT(bugprone-use-after-move): a moved-from list is empty
    copy = moved;
    copy = static_cast<const BareNodeList&>(copy);
    EXPECT_EQ(copy.refs, expected);
    moved.refs = RefList{{7, 2}};
    EXPECT_EQ(moved.refs, (std::vector<NodeRef>{{7, 2}}));
  }
  BareNodeList full;
  for (std::uint64_t i = 0; i < 20; ++i) full.push_unique(i, 0);
  EXPECT_EQ(full.refs.size(), kNodeListCap);
  EXPECT_EQ(full.elided, 12u);
}

// Each way a part can end up empty leaves no storage behind, so an emptied
// part is the absent one: equal to it, and copied as it.
TEST(Capsa, AnEmptiedPartIsTheAbsentOne) {
  struct Case {
    const char* what;
    void (*empty)(CapsaItem&);
  };
  const Case cases[] = {
      {"cleared", [](CapsaItem& c) { c.registers.clear(); }},
      {"assigned an empty list", [](CapsaItem& c) { c.registers = std::vector<registers::Register>{}; }},
      {"moved from an empty row", [](CapsaItem& c) { c.registers = CapsaItem{}.registers; }},
      {"edited empty, then shrunk",
       [](CapsaItem& c) {
         c.registers.edit().clear();
         c.registers.shrink();
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CapsaItem row;
    row.node = 7;
    row.registers.push_back(reg("k", 1));
    ASSERT_TRUE(row.registers.holds_storage());
    k.empty(row);
    EXPECT_FALSE(row.registers.holds_storage());
    EXPECT_TRUE(row.registers.empty());
    const CapsaItem copy = row;
    EXPECT_FALSE(copy.registers.holds_storage());
    EXPECT_TRUE(copy.registers.view().empty());
  }
  CapsaItem plain;
  plain.edges.reserve(0);
  plain.marks = std::vector<identity::Mark>{};
  EXPECT_FALSE(plain.edges.holds_storage());
  EXPECT_FALSE(plain.marks.holds_storage());
}

// Rows whose registers were emptied merge exactly as rows that never had
// any: by node alone, the first row of each node kept.
TEST(Capsa, MergingSeesNoDifferenceBetweenEmptiedAndAbsent) {
  run::FrameGuard guard(run::RunOptions{});
  std::vector<CapsaItem> rows(4);
  const NodeId nodes[] = {3, 4, 3, 4};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].node = nodes[i];
    if (i % 2 == 1) {
      rows[i].registers.push_back(reg("k", static_cast<std::int64_t>(i)));
      rows[i].registers.clear();
    }
  }
  correlate::merge_rows(rows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].node, 3u);
  EXPECT_EQ(rows[1].node, 4u);
}

// A node list without parts holds no parts list; asking it for a part
// answers the whole head, as a list with an empty parts list would.
TEST(Capsa, ANodeListWithoutPartsAnswersItsHead) {
  NodeList plain = NodeList::single(5, 1);
  plain.push_unique(6, 1);
  EXPECT_FALSE(plain.has_parts());
  EXPECT_EQ(plain.parts, nullptr);
  const NodeList none = NodeList::from_parts({});
  EXPECT_EQ(none.parts, nullptr);
  for (const NodeList* list : std::initializer_list<const NodeList*>{&plain, &none}) {
    const NodeList part = list->part_named("0");
    EXPECT_EQ(part.refs, list->refs);
    EXPECT_FALSE(part.has_parts());
  }
  const NodeList both = NodeList::from_elements({plain, NodeList::single(9, 2)});
  ASSERT_TRUE(both.has_parts());
  EXPECT_EQ(both.part_at(1).refs, (std::vector<NodeRef>{{9, 2}}));
  EXPECT_EQ(both.part_at(0).refs, plain.refs);
  EXPECT_FALSE(both.part_at(0).has_parts());
}

}  // namespace
}  // namespace vesko
