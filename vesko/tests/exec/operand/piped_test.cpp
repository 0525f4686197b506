#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "exec/commands/capsa_makers.hpp"
#include "exec/commands/witness_args.hpp"
#include "exec/correlate/correlate.hpp"
#include "exec/operand/makers.hpp"
#include "exec/operand/operand.hpp"
#include "exec/operand/witness.hpp"
#include "exec/run/run.hpp"
#include "support/engine.hpp"
#include "support/tree_adapter.hpp"

namespace vesko {
namespace {

using registers::Register;

NodeList nodes(std::initializer_list<NodeId> ids, std::uint32_t elided = 0) {
  BareNodeList b;
  for (NodeId id : ids) b.push_unique(id, 0);
  b.elided = elided;
  return NodeList::from_bare(std::move(b));
}

std::vector<NodeId> ids(const BareNodeList& l) {
  std::vector<NodeId> out;
  for (const NodeRef& r : l.refs) out.push_back(r.id);
  return out;
}

std::string json_text(const Value& v) { return value::to_json(v); }

Register piped_reg(std::string name, Value v) { return Register{NodeList{}, std::move(name), std::move(v), NodeRef{}}; }

Box<Operand> literal(Value v) { return Box<Operand>::make(Operand{Operand::Literal{std::move(v)}}); }

// "::name" read at the current node.
Box<Operand> prop(std::string name) {
  Branch b;
  b.projection = Projection{ProjectionKind::Property, std::move(name), std::nullopt};
  return Box<Operand>::make(Operand{Operand::Path{std::move(b)}});
}

// "${::name:?}": notes a diagnostic when the property is missing.
Box<Operand> strict(std::string name) {
  Operand::Interp interp;
  interp.parts.push_back(InterpPart{InterpPart::Strict{prop(std::move(name)), std::nullopt}});
  return Box<Operand>::make(Operand{std::move(interp)});
}

CapsaItem parent_capsa() {
  CapsaItem p;
  p.node = 3;
  p.topic = Value::of_int(9);
  p.nodes = nodes({3});
  p.set_registers(std::vector<Register>{piped_reg("a", Value::of_int(1))});
  p.set_captures(std::vector<std::string>{"x"});
  p.set_named_captures(std::vector<std::pair<std::string, std::string>>{{"g", "y"}});
  p.set_marks(std::vector<identity::Mark>{identity::Mark{}});
  p.set_joined(std::vector<std::optional<NodeId>>{NodeId{4}, std::nullopt});
  p.set_edges(ArrivedEdges{ArrivedEdge{"to", NodeRef{1, 0}, 3}});
  p.set_members(std::vector<CapsaItem>{CapsaItem{}});
  return p;
}

TEST(CapsaDerivation, CarriesTheParentsPartsNotItsOwnPlace) {
  const CapsaItem p = parent_capsa();
  CapsaItem a = CapsaItem::derive(p.parts(), 7, Value::of_text("t"), nodes({7}));
  CapsaItem b = CapsaItem::derive(p.parts(), 8, std::nullopt, NodeList{});
  EXPECT_EQ(a.node, 7u);
  EXPECT_EQ(json_text(*a.topic), R"("t")");
  EXPECT_EQ(ids(a.nodes), (std::vector<NodeId>{7}));
  EXPECT_FALSE(b.topic);
  EXPECT_TRUE(b.nodes.refs.empty());
  for (const CapsaItem* c : {&a, &b}) {
    EXPECT_TRUE(c->members().empty());
    ASSERT_EQ(c->registers().size(), 1u);
    EXPECT_EQ(json_text(c->registers()[0].value()), "1");
    EXPECT_EQ(c->captures().view(), p.captures().view());
    EXPECT_EQ(c->named_captures().view(), p.named_captures().view());
    EXPECT_EQ(c->marks().size(), 1u);
    EXPECT_EQ(c->joined().view(), p.joined().view());
    EXPECT_EQ(c->edges(), p.edges());
  }
  // Shared until one side changes: then that side has its own copy.
  EXPECT_TRUE(a.registers().shares_with(p.registers()));
  EXPECT_TRUE(b.marks().shares_with(p.marks()));
  a.edit_rare().registers[0].held = Value::of_int(2);
  a.edit_rare().captures[0] = "changed";
  EXPECT_FALSE(a.registers().shares_with(p.registers()));
  EXPECT_TRUE(b.registers().shares_with(p.registers()));
  EXPECT_EQ(json_text(b.registers()[0].value()), "1");
  EXPECT_EQ(b.captures()[0], "x");
  EXPECT_EQ(json_text(p.registers()[0].value()), "1");
  // Parts given as lists, not as one capsa's, are copied.
  CapsaParts lists = p.parts();
  lists.whole = nullptr;
  const CapsaItem copied = CapsaItem::derive(lists, 1, std::nullopt, NodeList{});
  EXPECT_FALSE(copied.registers().shares_with(p.registers()));
  EXPECT_EQ(copied.joined().view(), p.joined().view());

  // An empty parent gives empty parts.
  const CapsaItem bare = CapsaItem::derive(CapsaParts{}, 1, Value::null(), NodeList{});
  EXPECT_TRUE(bare.registers().empty() && bare.marks().empty() && bare.edges().empty() && bare.captures().empty());

  auto [topic, sources] = CapsaItem::into_topic_and_sources(std::move(b));
  EXPECT_TRUE(topic.is_null());
  EXPECT_TRUE(sources.refs.empty());
}

TEST(CapsaMakers, SpreadGivesEachElementItsOwnOriginsWhereKept) {
  CapsaItem list;
  list.node = 5;
  list.topic = Value::of_list({Value::of_int(10), Value::of_int(11), Value::of_int(12)});
  list.nodes = NodeList::from_parts({{"0", nodes({1})}, {"2", nodes({3})}});
  const CapsaItem p = parent_capsa();
  const std::vector<CapsaItem> out = operand::spread_list(std::move(list), p.parts());
  ASSERT_EQ(out.size(), 3u);
  const std::vector<std::vector<NodeId>> expect = {{1}, {1, 3}, {3}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(out[i].node, 5u);
    EXPECT_EQ(json_text(*out[i].topic), std::to_string(10 + i));
    EXPECT_EQ(ids(out[i].nodes), expect[i]) << i;
    EXPECT_EQ(out[i].registers().size(), 1u);
  }
  // An empty list and a capsa that is not a list give nothing.
  CapsaItem empty;
  empty.topic = Value::of_list({});
  EXPECT_TRUE(operand::spread_list(std::move(empty), CapsaParts{}).empty());
  CapsaItem scalar;
  scalar.topic = Value::of_int(1);
  EXPECT_TRUE(operand::spread_list(std::move(scalar), CapsaParts{}).empty());
}

TEST(CapsaMakers, GroupMembersKeepTopicsElseStandForTheirNodes) {
  test::TreeAdapter doc;
  const NodeId named = doc.add(0, "n");
  const NodeId nameless = doc.add(0, std::nullopt);
  std::vector<CapsaItem> members(3);
  members[0].node = named;
  members[0].topic = Value::of_int(4);
  members[0].nodes = nodes({9});
  members[0].set_registers(std::vector<Register>{piped_reg("own", Value::null())});
  members[1].node = named;
  members[2].node = nameless;
  const CapsaItem p = parent_capsa();
  run::FrameGuard frame(run::RunOptions{});
  const std::vector<CapsaItem> out = operand::capsae_from_group(doc, members, p.parts());
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(json_text(*out[0].topic), "4");
  EXPECT_EQ(ids(out[0].nodes), (std::vector<NodeId>{9}));
  EXPECT_FALSE(out[1].topic);  // the node itself, never its name
  EXPECT_EQ(out[1].node, named);
  EXPECT_EQ(ids(out[1].nodes), (std::vector<NodeId>{named}));
  EXPECT_FALSE(out[2].topic);
  EXPECT_EQ(out[2].node, nameless);
  for (const CapsaItem& c : out) {
    ASSERT_EQ(c.registers().size(), 1u);
    EXPECT_EQ(*c.registers()[0].name, "a");
  }

  const std::vector<CapsaItem> values =
      operand::capsae_from_values({Value::of_int(1), Value::of_int(2)}, 6, nodes({2, 3}, 1), p.parts());
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[1].node, 6u);
  EXPECT_EQ(ids(values[1].nodes), (std::vector<NodeId>{2, 3}));
  EXPECT_EQ(values[1].nodes.elided, 1u);
}

TEST(AggregateMakers, FirstEqualInputGivesTheLineage) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Value> inputs = {Value::of_int(1), Value::of_text("a"), Value::of_int(1), Value::of_float(-0.0),
                                     Value::of_float(nan), Value::of_list({Value::of_int(1)})};
  const std::vector<NodeList> lineage = {nodes({1}), nodes({2}), nodes({3}), nodes({4}), nodes({5}), nodes({6})};
  const BareNodeList fallback = nodes({1, 2, 3, 4, 5, 6});
  const std::vector<Register> regs = {piped_reg("k", Value::of_int(0))};
  const std::vector<CapsaItem> out = commands::capsae_from_aggregate(
      {Value::of_int(1), Value::of_float(0.0), Value::of_text("a"), Value::of_float(1.0), Value::of_float(nan),
       Value::of_list({Value::of_int(1)}), Value::of_int(7)},
      inputs, lineage, fallback, 0, SparseList<Register>(regs));
  const std::vector<std::vector<NodeId>> expect = {{1}, {4}, {2}, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, {6},
                                                   {1, 2, 3, 4, 5, 6}};
  ASSERT_EQ(out.size(), expect.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(ids(out[i].nodes), expect[i]) << i;
    EXPECT_EQ(out[i].registers().size(), 1u);
  }
  EXPECT_EQ(commands::structural_hash(Value::of_float(-0.0)), commands::structural_hash(Value::of_float(0.0)));

  const std::vector<CapsaItem> results = commands::capsae_from_results({Value::of_int(3)}, 4, nodes({8}), SparseList<Register>(regs));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].node, 4u);
  EXPECT_EQ(ids(results[0].nodes), (std::vector<NodeId>{8}));
}

TEST(AggregateMakers, GroupsCarryMembersKeysAndPerMemberOrigins) {
  std::vector<CapsaItem> members(2);
  members[0].node = 3;
  members[0].topic = Value::of_int(1);
  members[0].nodes = nodes({7});
  members[1].node = 4;
  std::vector<commands::GroupRecord> groups(1);
  groups[0].keys.push_back(commands::KeyField{"k", Value::of_text("x"), nodes({5})});
  groups[0].members = std::move(members);
  EXPECT_EQ(json_text(commands::key_field_values(groups[0].keys).front()), R"("x")");
  const auto name_of = [](NodeId n) { return Value::of_text("n" + std::to_string(n)); };
  const std::vector<CapsaItem> out = commands::capsae_from_groups(std::move(groups), 2, name_of);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].node, 3u);
  EXPECT_EQ(json_text(*out[0].topic), R"([1, "n4"])");
  EXPECT_EQ(ids(out[0].nodes), (std::vector<NodeId>{7, 4}));
  EXPECT_EQ(ids(out[0].nodes.part_at(1)), (std::vector<NodeId>{4}));
  ASSERT_EQ(out[0].registers().size(), 1u);
  EXPECT_EQ(*out[0].registers()[0].name, "k");
  EXPECT_EQ(ids(out[0].registers()[0].origin), (std::vector<NodeId>{5}));
  EXPECT_EQ(out[0].members().size(), 2u);
}

TEST(WitnessSets, EightKeptTheRestCountedPartNumbersDistinguish) {
  run::FrameGuard frame(run::RunOptions{});
  run::push_scratch();
  for (NodeId n = 1; n <= 9; ++n) run::touch_node(n);
  run::touch_node(1);  // already there
  run::set_part(0, 4);
  run::touch_node(1);  // the same id under another part: a new entry, elided
  BareNodeList got = operand::close_witnesses();
  EXPECT_EQ(ids(got), (std::vector<NodeId>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(got.elided, 2u);

  BareNodeList a;
  a.push_unique(1, 0);
  a.elided = kElidedMax - 1;
  BareNodeList b;
  b.push_unique(1, 5);
  b.elided = 7;
  a.extend_unique(b);
  EXPECT_EQ(a.refs.size(), 2u);
  EXPECT_EQ(a.elided, kElidedMax);

  // Closing with nothing open gives an empty set.
  EXPECT_TRUE(operand::close_witnesses().refs.empty());
}

TEST(WitnessSets, CapturingScopesReturnTheReadsIsolatingOnesDropThem) {
  test::TreeAdapter doc;
  const NodeId a = doc.add(0, "a");
  doc.set_property(a, "p", Value::of_int(3));
  run::FrameGuard frame(run::RunOptions{});
  const Box<Operand> p = prop("p");

  run::push_scratch();
  const operand::Witnessed w = operand::eval_witnessed(doc, a, *p, operand::Scope{});
  EXPECT_EQ(json_text(w.values.front()), "3");
  EXPECT_EQ(ids(w.nodes), (std::vector<NodeId>{a}));
  EXPECT_EQ(json_text(operand::eval_isolated(doc, a, *p, operand::Scope{}).front()), "3");
  EXPECT_EQ(operand::eval_nodes_isolated(doc, a, *p, operand::Scope{}), (std::vector<NodeId>{a}));
  // Neither the captured nor the isolated reads reached the enclosing scope.
  EXPECT_TRUE(operand::close_witnesses().refs.empty());
}

TEST(WitnessSets, MatchArmsByValueAndByPattern) {
  const test::TreeAdapter doc;
  run::FrameGuard frame(run::RunOptions{});
  struct Case {
    Value subject;
    Value pattern;
    bool regex;
    bool holds;
  };
  const std::vector<Case> cases = {
      {Value::of_text("abc"), Value::of_text("b"), true, true},
      {Value::of_text("abc"), Value::of_text("^b"), true, false},
      {Value::of_text("abc"), Value::of_text("("), true, false},  // does not compile
      {Value::null(), Value::of_text(".*"), true, false},
      {Value::of_text("abc"), Value::null(), true, false},
      {Value::null(), Value::null(), false, true},
      {Value::of_int(2), Value::of_text("2"), false, true},
      {Value::of_text("abc"), Value::of_text("b"), false, false},
  };
  for (const Case& c : cases) {
    const MatchArm arm{literal(c.pattern), c.regex, literal(Value::of_bool(true))};
    EXPECT_EQ(operand::arm_holds(doc, 0, arm, c.subject, operand::Scope{}), c.holds)
        << json_text(c.subject) << " " << json_text(c.pattern) << " " << c.regex;
  }
  EXPECT_FALSE(run::has_diagnostic());
}

TEST(WitnessSets, DefaultTopicReadsItsArgumentOnlyWhenMissing) {
  test::TreeAdapter doc;
  const NodeId a = doc.add(0, "a");
  doc.set_property(a, "p", Value::of_int(3));
  run::FrameGuard frame(run::RunOptions{});
  const auto call = [](std::vector<Box<CommandArg>> args) { return NamedCall{"default", std::move(args)}; };
  const auto expr = [](Box<Operand> o) { return Box<CommandArg>::make(CommandArg{CommandArg::Expression{std::move(o)}}); };

  // Present: unchanged, and the argument (which would note a diagnostic) is not run.
  std::vector<Box<CommandArg>> args;
  args.push_back(expr(strict("missing")));
  auto kept = commands::default_topic(call(std::move(args)), Value::of_int(1), false, doc, a, operand::Scope{});
  EXPECT_EQ(json_text(kept.value), "1");
  EXPECT_TRUE(kept.nodes.refs.empty());
  EXPECT_FALSE(run::has_diagnostic());

  EXPECT_TRUE(commands::default_topic(call({}), Value::null(), true, doc, a, operand::Scope{}).value.is_null());
  args.clear();
  args.push_back(expr(prop("p")));
  auto read = commands::default_topic(call(std::move(args)), Value::null(), true, doc, a, operand::Scope{});
  EXPECT_EQ(json_text(read.value), "3");
  EXPECT_EQ(ids(read.nodes), (std::vector<NodeId>{a}));
  args.clear();
  args.push_back(expr(prop("none")));
  EXPECT_TRUE(commands::default_topic(call(std::move(args)), Value::null(), true, doc, a, operand::Scope{}).value.is_null());
}

TEST(WitnessSets, ShellCommandTextFromTheFirstArgumentOnly) {
  test::TreeAdapter doc;
  const NodeId a = doc.add(0, "a");
  doc.set_property(a, "p", Value::of_text("ls"));
  run::FrameGuard frame(run::RunOptions{});
  const auto sh = [](std::vector<Box<CommandArg>> args) { return NamedCall{"sh", std::move(args)}; };
  EXPECT_FALSE(commands::shell_command_text(sh({}), doc, a, operand::Scope{}).value);

  std::vector<Box<CommandArg>> args;
  args.push_back(Box<CommandArg>::make(CommandArg{CommandArg::RangeArg{1, 2}}));
  args.push_back(Box<CommandArg>::make(CommandArg{CommandArg::Literal{Value::of_text("echo")}}));
  EXPECT_EQ(*commands::shell_command_text(sh(std::move(args)), doc, a, operand::Scope{}).value, "");

  args.clear();
  args.push_back(Box<CommandArg>::make(CommandArg{CommandArg::Expression{prop("p")}}));
  auto text = commands::shell_command_text(sh(std::move(args)), doc, a, operand::Scope{});
  EXPECT_EQ(*text.value, "ls");
  EXPECT_EQ(ids(text.nodes), (std::vector<NodeId>{a}));

  args.clear();
  args.push_back(Box<CommandArg>::make(CommandArg{CommandArg::Expression{prop("none")}}));
  EXPECT_EQ(*commands::shell_command_text(sh(std::move(args)), doc, a, operand::Scope{}).value, "");
}

}  // namespace
}  // namespace vesko
