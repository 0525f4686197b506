#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "exec/commands/keyed.hpp"
#include "exec/commands/record_fields.hpp"
#include "exec/commands/record_stages.hpp"
#include "support/tree_adapter.hpp"

namespace vesko {
namespace {

using commands::BuiltField;
using commands::GroupEntry;

GroupEntry node_entry(NodeId node, Value key) {
  CapsaItem c;
  c.node = node;
  std::vector<commands::KeyField> keys;
  keys.push_back(commands::KeyField{"k", std::move(key), NodeList::single(node, 0)});
  return GroupEntry{std::move(keys), std::move(c)};
}

// A member without a topic stands for its node: here, the node's number.
const commands::NameOf kNodeNumber = [](NodeId node) { return Value::of_int(static_cast<std::int64_t>(node)); };

TEST(GroupEntries, CountingKeepsAtMostEightNodesAndCountsTheRest) {
  std::vector<GroupEntry> entries;
  for (NodeId n = 1; n <= 12; ++n) entries.push_back(node_entry(n, Value::of_text("x")));
  entries.push_back(node_entry(20, Value::of_int(1)));
  const std::vector<CapsaItem> out = commands::group_entries(std::move(entries), true, {}, kNodeNumber);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].topic->int_value(), 12);
  EXPECT_EQ(out[0].nodes.refs.size(), 8u);
  EXPECT_EQ(out[0].nodes.elided, 4u);
  EXPECT_TRUE(out[0].members().empty());
  // The key's register gathers every member's key origins the same way.
  ASSERT_EQ(out[0].registers().size(), 1u);
  EXPECT_EQ(out[0].registers()[0].origin.refs.size(), 8u);
  EXPECT_EQ(out[0].registers()[0].origin.elided, 4u);
  EXPECT_EQ(out[1].topic->int_value(), 1);
  EXPECT_EQ(out[1].node, 20u);
}

TEST(GroupEntries, MembersKeepTheirOrderAndLabelledOrigins) {
  std::vector<GroupEntry> entries;
  entries.push_back(node_entry(3, Value::of_int(1)));
  entries.push_back(node_entry(4, Value::of_float(2.0)));
  entries.push_back(node_entry(5, Value::of_text("1")));  // the same key as 1
  const std::vector<CapsaItem> out = commands::group_entries(std::move(entries), false, {}, kNodeNumber);
  ASSERT_EQ(out.size(), 2u);
  ASSERT_EQ(out[0].members().size(), 2u);
  EXPECT_EQ(out[0].members()[1].node, 5u);
  EXPECT_EQ(out[0].node, 3u);
  ASSERT_TRUE(out[0].nodes.has_parts());
  EXPECT_EQ((*out[0].nodes.parts)[1].first, "1");
  EXPECT_EQ((*out[0].nodes.parts)[1].second.refs.front().id, 5u);
  EXPECT_EQ(value::to_json(*out[0].topic), "[3, 5]");
}

TEST(RecordFromFields, EachFieldKeepsItsOwnOrigins) {
  std::vector<BuiltField> fields;
  fields.push_back(BuiltField{"a", Value::of_int(1), NodeList::single(7, 0)});
  fields.push_back(BuiltField{"b", Value::of_int(2), NodeList::single(8, 0)});
  auto [record, nodes] = commands::record_from_fields(std::move(fields));
  EXPECT_EQ(value::to_json(record), R"({"a": 1, "b": 2})");
  EXPECT_EQ(nodes.refs.size(), 2u);
  EXPECT_EQ(nodes.part_named("b").refs.front().id, 8u);
}

TEST(PairwiseNames, RefusalsNameTheKindAndCounts) {
  const Value two = value::share_list({Value::of_text("a"), Value::of_int(2)});
  const Value one = value::share_list({Value::of_int(1)});
  EXPECT_EQ(commands::pairwise_names(Value::of_text("a"), one).error(),
            "the pairwise field takes a list of names on the left of '=', not text");
  EXPECT_EQ(commands::pairwise_names(two, Value::null()).error(),
            "the pairwise field takes a list of values on the right of '=', not null");
  EXPECT_EQ(commands::pairwise_names(two, one).error(), "the pairwise field's names and values differ in number, 2 and 1");
  EXPECT_EQ(*commands::pairwise_names(two, two), (std::vector<std::string>{"a", "2"}));
}

TEST(AggregateCapsa, ValuesOriginsAndSharedRegisters) {
  test::TreeAdapter doc;
  std::vector<CapsaItem> capsae;
  for (int i = 0; i < 10; ++i) {
    CapsaItem c;
    c.node = doc.add(doc.root(), i == 1 ? std::nullopt : std::optional<std::string>("n" + std::to_string(i)));
    if (i != 1) doc.set_value(c.node, Value::of_text("v" + std::to_string(i)));
    c.edit_rare().registers.push_back(registers::Register{{}, "same", Value::of_int(1), {}});
    c.edit_rare().registers.push_back(registers::Register{{}, "own", Value::of_int(i), {}});
    capsae.push_back(std::move(c));
  }
  const CapsaItem a = commands::aggregate_capsa(capsae, doc);
  EXPECT_EQ(a.node, capsae.front().node);
  ASSERT_EQ(a.topic->list().size(), 10u);
  EXPECT_TRUE(a.topic->list()[1].is_null());  // a node with no content
  EXPECT_EQ(a.topic->list()[2].text(), "v2");  // its content, not its name
  EXPECT_EQ(a.nodes.refs.size(), 8u);
  EXPECT_EQ(a.nodes.elided, 2u);
  EXPECT_EQ(a.nodes.parts->size(), 10u);
  ASSERT_EQ(a.registers().size(), 1u);
  EXPECT_EQ(*a.registers()[0].name, "same");

  const CapsaItem empty = commands::aggregate_capsa({}, doc);
  EXPECT_EQ(empty.node, doc.root());
  EXPECT_TRUE(empty.topic->list().empty());
  EXPECT_TRUE(empty.nodes.refs.empty());
  EXPECT_TRUE(empty.registers().empty());
}

TEST(EnrichedFields, FieldsLayOverTheNamedRegisterView) {
  std::vector<registers::Register> regs;
  regs.push_back(registers::Register{{}, "x", Value::of_int(1), {}});
  regs.push_back(registers::Register{{}, std::nullopt, Value::of_int(7), {}});
  regs.push_back(registers::Register{{}, "y", Value::of_int(2), {}});
  regs.push_back(registers::Register{{}, "x", Value::of_int(3), {}});
  std::vector<BuiltField> fields;
  fields.push_back(BuiltField{"y", Value::of_int(5), {}});
  fields.push_back(BuiltField{"z", Value::of_int(0), {}});
  auto [record, nodes] = commands::record_from_fields(commands::enriched_fields(regs, std::move(fields)));
  EXPECT_EQ(value::to_json(record), R"({"x": 3, "y": 5, "z": 0})");
}

}  // namespace
}  // namespace vesko
