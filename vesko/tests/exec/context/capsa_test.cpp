#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec/context/capsa.hpp"
#include "exec/context/node_list.hpp"
#include "exec/correlate/correlate.hpp"
#include "exec/run/run.hpp"

namespace vesko {
namespace {

registers::Register capsa_reg(std::string name, std::int64_t v) {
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

// Each way a part can end up empty leaves no block behind when it was the
// only part, so an emptied part is the absent one: equal to it, and copied
// as it; a part written empty makes no block at all.
TEST(Capsa, AnEmptiedPartIsTheAbsentOne) {
  struct Case {
    const char* what;
    void (*empty)(CapsaItem&);
  };
  const Case cases[] = {
      {"cleared, then settled",
       [](CapsaItem& c) {
         c.edit_rare().registers.clear();
         c.settle();
       }},
      {"assigned an empty list", [](CapsaItem& c) { c.set_registers(std::vector<registers::Register>{}); }},
      {"assigned an empty row's", [](CapsaItem& c) { c.set_registers(CapsaItem{}.registers()); }},
      {"edited empty, then shrunk and settled",
       [](CapsaItem& c) {
         c.edit_rare().registers.edit().clear();
         c.edit_rare().registers.shrink();
         c.settle();
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CapsaItem row;
    row.node = 7;
    row.edit_rare().registers.push_back(capsa_reg("k", 1));
    ASSERT_TRUE(row.holds_rare());
    ASSERT_TRUE(row.registers().holds_storage());
    k.empty(row);
    EXPECT_FALSE(row.holds_rare());
    EXPECT_FALSE(row.registers().holds_storage());
    EXPECT_TRUE(row.registers().empty());
    const CapsaItem copy = row;
    EXPECT_FALSE(copy.holds_rare());
    EXPECT_TRUE(copy.registers().view().empty());
  }
  CapsaItem plain;
  plain.set_edges(ArrivedEdges{});
  plain.set_marks(std::vector<identity::Mark>{});
  plain.set_members(std::vector<CapsaItem>{});
  plain.clear_members();
  EXPECT_FALSE(plain.holds_rare());
  // Another part keeps the block; the emptied one reads as absent still.
  CapsaItem two;
  two.edit_rare().marks.push_back(identity::Mark{std::string("m"), 7});
  two.edit_rare().registers.push_back(capsa_reg("k", 1));
  two.set_registers(std::vector<registers::Register>{});
  EXPECT_TRUE(two.holds_rare());
  EXPECT_FALSE(two.registers().holds_storage());
  EXPECT_TRUE(two.registers().empty());
}

// A plain row holds its node, topic and origins and one pointer more.
TEST(Capsa, APlainRowCostsItsNodeTopicAndOriginsAndOnePointer) {
  static_assert(sizeof(CapsaItem) ==
                sizeof(NodeId) + sizeof(std::optional<Value>) + sizeof(NodeList) + sizeof(void*));
  CapsaItem row;
  row.node = 3;
  row.topic = Value::of_int(1);
  row.nodes = NodeList::single(3, 1);
  const CapsaItem copy = row;
  EXPECT_FALSE(copy.holds_rare());
  EXPECT_TRUE(copy.registers().empty() && copy.members().empty() && copy.captures().empty() &&
              copy.named_captures().empty() && copy.marks().empty() && copy.joined().empty() &&
              copy.edges().empty());
}

// Copies share the block until one writes; the writer takes its own block,
// whose parts stay shared with the other's until written in turn.
TEST(Capsa, CopiesShareTheBlockUntilOneWrites) {
  CapsaItem a;
  a.node = 1;
  a.edit_rare().registers.push_back(capsa_reg("k", 1));
  a.edit_rare().marks.push_back(identity::Mark{std::string("m"), 1});
  CapsaItem b = a;
  EXPECT_TRUE(b.shares_rare_with(a));
  b.edit_rare().captures.push_back("c");
  EXPECT_FALSE(b.shares_rare_with(a));
  EXPECT_TRUE(a.captures().empty());
  EXPECT_TRUE(b.registers().shares_with(a.registers()));
  EXPECT_TRUE(b.marks().shares_with(a.marks()));
  b.edit_rare().registers[0].held = Value::of_int(2);
  EXPECT_FALSE(b.registers().shares_with(a.registers()));
  EXPECT_EQ(value::display_text(a.registers()[0].value()), "1");
  EXPECT_EQ(value::display_text(b.registers()[0].value()), "2");
  // Moving hands the block over; assigning releases the old one.
  CapsaItem c = std::move(b);
  EXPECT_FALSE(b.holds_rare());  // NOLINT(bugprone-use-after-move): a moved-from capsa holds no block
  c = a;
  EXPECT_TRUE(c.shares_rare_with(a));
  const CapsaItem& same = c;
  c = same;
  EXPECT_TRUE(c.shares_rare_with(a));
}

// A capsa derived from one capsa shares that capsa's block, unless the block
// holds members, which a derived capsa never carries.
TEST(Capsa, DerivedCapsaeShareTheBlockButNeverTheMembers) {
  CapsaItem parent;
  parent.node = 2;
  parent.edit_rare().registers.push_back(capsa_reg("k", 1));
  const CapsaItem plain = CapsaItem::derive(parent.parts(), 5, std::nullopt, NodeList{});
  EXPECT_TRUE(plain.shares_rare_with(parent));
  EXPECT_EQ(plain.node, 5u);
  parent.edit_rare().members.push_back(CapsaItem{});
  const CapsaItem grouped = CapsaItem::derive(parent.parts(), 6, std::nullopt, NodeList{});
  EXPECT_FALSE(grouped.shares_rare_with(parent));
  EXPECT_TRUE(grouped.members().empty());
  EXPECT_TRUE(grouped.registers().shares_with(parent.registers()));
  const CapsaItem none = CapsaItem::derive(CapsaItem{}.parts(), 7, std::nullopt, NodeList{});
  EXPECT_FALSE(none.holds_rare());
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
      rows[i].edit_rare().registers.push_back(capsa_reg("k", static_cast<std::int64_t>(i)));
      rows[i].edit_rare().registers.clear();
      if (i == 1) rows[i].settle();  // one row keeps an empty block, one has none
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
