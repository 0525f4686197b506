/*
 * Runs the pipeline stages that make, spread, file and recall values over small vectors of capsae,
 * then reads back topics, node references, registers, marks and members. Tests of parsed stages
 * take one route: three_leaves gives a document, capsae_on one capsa per leaf, value_stage_of a
 * single Command, and the stage rewrites the vector in place. The spread, ungroup and register
 * tests call their functions directly on capsae built by hand.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "exec/commands/commands.hpp"
#include "exec/commands/conversions.hpp"
#include "exec/commands/function_stage.hpp"
#include "exec/commands/register_stages.hpp"
#include "exec/commands/spread.hpp"
#include "exec/run/prepare.hpp"
#include "support/capsae.hpp"
#include "support/engine.hpp"
#include "support/tree_adapter.hpp"

namespace vesko {
namespace {

// Three leaves under the root; leaf i has a child "v" with "p" = i and a
// child "w" with "p" = 10 * i.
test::TreeAdapter three_leaves() {
  test::TreeAdapter doc;
  for (int i = 1; i <= 3; ++i) {
    const NodeId leaf = doc.add(doc.root(), "n" + std::to_string(i));
    // add returns the new child's id, which set_property takes at once. Leaf 2 ends up with v::p =
    // 2 and w::p = 20, so a value in a result tells both the leaf and the child it was read from.
    doc.set_property(doc.add(leaf, "v"), "p", Value::of_int(i));
    doc.set_property(doc.add(leaf, "w"), "p", Value::of_int(10 * i));
  }
  return doc;
}

using test::capsae_on;

Command value_stage_of(const test::TreeAdapter& doc, const std::string& text) {
  auto parsed = run::parse_query("/* " + text, {}, doc, run::RunOptions{});
  EXPECT_TRUE(parsed) << text << ": " << parsed.error().to_string();
  return std::move(parsed->query.pipeline.front());
}

std::string stage_shown(const Value& v) { return v.is_null() ? "null" : value::display_text(v); }

std::vector<std::string> topics(const std::vector<CapsaItem>& capsae) {
  std::vector<std::string> out;
  // A capsa with no topic and one whose topic is Null must print differently, since the default
  // stage replaces the second and leaves the first alone.
  for (const CapsaItem& c : capsae) out.push_back(c.topic ? stage_shown(*c.topic) : "<none>");
  return out;
}

registers::Register stage_reg(std::optional<std::string> name, Value v) {
  return registers::Register{NodeList{}, std::move(name), std::move(v), NodeRef{0, 0}};
}

Value int_list(std::initializer_list<int> xs) {
  std::vector<Value> items;
  for (int x : xs) items.push_back(Value::of_int(x));
  return value::share_list(std::move(items));
}

// ---- Expression stage ---------------------------------------------------------

struct ExprCase {
  std::string stage;
  std::vector<std::string> topics;
  std::vector<std::size_t> refs;  // node references per output capsa
};

TEST(ExpressionStage, NoneOneAndSeveralValues) {
  const test::TreeAdapter doc = three_leaves();
  const std::vector<ExprCase> cases = {
      {"| (/v::p)", {"1", "2", "3"}, {1, 1, 1}},
      {"| (/nothing::p)", {"null", "null", "null"}, {0, 0, 0}},
      {"| (/*::p)", {"1", "10", "2", "20", "3", "30"}, {2, 2, 2, 2, 2, 2}},
      {"| (@(1; 2))", {"1, 2", "1, 2", "1, 2"}, {0, 0, 0}},
  };
  for (const ExprCase& c : cases) {
    SCOPED_TRACE(c.stage);
    run::FrameGuard frame(run::RunOptions{});
    std::vector<CapsaItem> capsae = capsae_on(doc);
    // Only the first capsa gets a register and a mark; the last loop looks for them on its copies,
    // which it finds by the node id saved before the stage runs.
    capsae[0].edit_rare().registers.push_back(stage_reg("r", Value::of_int(5)));
    capsae[0].edit_rare().marks.push_back(identity::Mark{std::string("m"), capsae[0].node});
    const NodeId first = capsae[0].node;
    commands::run_stage(value_stage_of(doc, c.stage), capsae, doc);
    EXPECT_EQ(topics(capsae), c.topics);
    ASSERT_EQ(capsae.size(), c.refs.size());
    for (std::size_t i = 0; i < capsae.size(); ++i) {
      EXPECT_EQ(capsae[i].nodes.head().refs.size(), c.refs[i]) << i;
      EXPECT_FALSE(capsae[i].nodes.has_parts());
    }
    // The copies of the first capsa keep its node, registers and marks.
    for (const CapsaItem& out : capsae) {
      if (out.node != first) continue;
      EXPECT_EQ(out.registers().size(), 1u);
      EXPECT_EQ(out.marks().size(), 1u);
    }
  }
}

TEST(ExpressionStage, AGroupGathersItsValuesIntoOneList) {
  const test::TreeAdapter doc = three_leaves();
  run::FrameGuard frame(run::RunOptions{});
  std::vector<CapsaItem> capsae = capsae_on(doc);
  // Members on the capsa's own node, where its relative paths then start.
  for (CapsaItem& c : capsae) c.edit_rare().members.push_back([&] { CapsaItem m; m.node = c.node; return m; }());
  // Having a member makes each capsa a group, and this changes what the path does: leaf 1 gives
  // one capsa with the list 1, 10 instead of two capsae.
  commands::run_stage(value_stage_of(doc, "| (/*::p)"), capsae, doc);
  EXPECT_EQ(topics(capsae), (std::vector<std::string>{"1, 10", "2, 20", "3, 30"}));
  EXPECT_EQ(capsae[0].members().size(), 1u);
  // Reading nothing gives a group a Null topic, not an empty list.
  commands::run_stage(value_stage_of(doc, "| (/nothing::p)"), capsae, doc);
  EXPECT_EQ(topics(capsae), (std::vector<std::string>{"null", "null", "null"}));
}

// ---- Spread and ungroup ----------------------------------------------------------

TEST(ElementNodeLists, LabelsByPositionAndTheWholeListOtherwise) {
  std::vector<NodeList> elements;
  for (NodeId id : {11, 12, 13}) elements.push_back(NodeList::single(id, 1));
  const NodeList gathered = NodeList::from_elements(std::move(elements));
  // Item i is looked up under the label i written as text, so item 1 gets node 12. Four items are
  // asked for while only labels 0 to 2 exist, which makes item 3 take the fallback.
  const std::vector<NodeList> items = commands::element_node_lists(gathered, true, 0, 4);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[1].head().refs, (std::vector<NodeRef>{{12, 1}}));
  EXPECT_EQ(items[3].head().refs.size(), 3u);  // no part "3": the whole list's head
  EXPECT_FALSE(items[3].has_parts());

  // Labels out of order are still found; "01" is not "1".
  NodeListParts parts;
  parts.emplace_back("01", NodeList::single(20, 1));
  parts.emplace_back("1", NodeList::single(21, 1));
  parts.emplace_back("0", NodeList::single(22, 1));
  const NodeList odd = NodeList::from_parts(std::move(parts));
  // Taking parts by index would give node 20 for item 0, and reading labels as numbers would let
  // "01" answer for item 1. Comparing the label text gives 22 and 21.
  const std::vector<NodeList> found = commands::element_node_lists(odd, true, 0, 2);
  EXPECT_EQ(found[0].head().refs, (std::vector<NodeRef>{{22, 1}}));
  EXPECT_EQ(found[1].head().refs, (std::vector<NodeRef>{{21, 1}}));

  // A single value keeps the whole node list, parts shared.
  const std::vector<NodeList> single = commands::element_node_lists(odd, false, 0, 1);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].parts.get(), odd.parts.get());
}

struct SpreadCase {
  std::optional<Value> topic;
  bool outer;
  std::vector<std::string> topics;
};

TEST(SpreadStage, ItemsOfEachTopic) {
  Record rec;
  rec.push_back(Field{"a", Value::of_int(1)});
  // An empty list, Null and no topic yield no capsa, or one Null capsa when outer is set. Text and
  // records count as one item, and a list inside the list is not opened: 1 and (2, 3) give the
  // topics 1 and "2, 3".
  const std::vector<SpreadCase> cases = {
      {int_list({1, 2, 3}), false, {"1", "2", "3"}},
      {int_list({}), false, {}},
      {int_list({}), true, {"null"}},
      {Value::null(), false, {}},
      {Value::null(), true, {"null"}},
      {std::nullopt, false, {}},
      {std::nullopt, true, {"null"}},
      {Value::of_text("abc"), false, {"abc"}},
      {Value::of_record(rec), false, {"%(a = 1)"}},
      {value::share_list({Value::of_int(1), int_list({2, 3})}), true, {"1", "2, 3"}},
  };
  for (const SpreadCase& c : cases) {
    std::vector<CapsaItem> capsae(1);
    capsae[0].node = 7;
    capsae[0].topic = c.topic;
    capsae[0].edit_rare().registers.push_back(stage_reg("r", Value::of_int(1)));
    capsae[0].edit_rare().members.push_back(CapsaItem{});
    CapsaItem next;
    next.topic = Value::of_text("after");
    capsae.push_back(std::move(next));
    commands::spread_stage(capsae, c.outer);
    std::vector<std::string> expect = c.topics;
    expect.push_back("after");
    std::vector<std::string> got = topics(capsae);
    EXPECT_EQ(got, expect) << (c.topic ? value::display_text(*c.topic) : "<none>") << c.outer;
    // The last capsa is the follower and is left out. When the topic yields nothing it is the sole
    // capsa, 0 + 1 < 1 fails and the body is skipped.
    for (std::size_t i = 0; i + 1 < capsae.size(); ++i) {
      EXPECT_EQ(capsae[i].node, 7u);
      EXPECT_EQ(capsae[i].registers().size(), 1u);
      EXPECT_TRUE(capsae[i].members().empty());
    }
  }
}

TEST(SpreadStage, ItemsTakeTheirOwnOrigins) {
  std::vector<NodeList> elements = {NodeList::single(11, 1), NodeList::single(12, 1)};
  std::vector<CapsaItem> capsae(1);
  // Three items against two labelled origins: the first two find nodes 11 and 12, and the third
  // has no label 2 to match, so it takes both references with the parts dropped.
  capsae[0].topic = int_list({1, 2, 3});
  capsae[0].nodes = NodeList::from_elements(std::move(elements));
  commands::spread_stage(capsae, false);
  ASSERT_EQ(capsae.size(), 3u);
  EXPECT_EQ(capsae[0].nodes.head().refs, (std::vector<NodeRef>{{11, 1}}));
  EXPECT_EQ(capsae[1].nodes.head().refs, (std::vector<NodeRef>{{12, 1}}));
  EXPECT_EQ(capsae[2].nodes.head().refs.size(), 2u);
  EXPECT_FALSE(capsae[2].nodes.has_parts());
}

TEST(UngroupStage, MembersTakeTheGroupsRegistersAfterTheirOwn) {
  CapsaItem group;
  group.topic = Value::of_text("group");
  group.edit_rare().registers.push_back(stage_reg("g1", Value::of_int(1)));
  group.edit_rare().registers.push_back(stage_reg("g2", Value::of_int(2)));
  for (int i = 0; i < 3; ++i) {
    CapsaItem m;
    m.topic = Value::of_int(i);
    // Only member 0 has a register of its own, which makes the order visible: own, g1, g2.
    if (i == 0) m.edit_rare().registers.push_back(stage_reg("own", Value::of_int(9)));
    if (i == 2) m.edit_rare().members.push_back(CapsaItem{});  // a nested group stays one
    group.edit_rare().members.push_back(std::move(m));
  }
  CapsaItem plain;
  plain.topic = Value::of_text("plain");
  CapsaItem empty_group;  // holds registers but no members: passes unchanged
  empty_group.topic = Value::of_text("lone");
  empty_group.edit_rare().registers.push_back(stage_reg("x", Value::of_int(3)));
  std::vector<CapsaItem> capsae;
  capsae.push_back(std::move(plain));
  capsae.push_back(std::move(group));
  capsae.push_back(std::move(empty_group));
  commands::ungroup_stage(capsae);
  // The group sat at index 1, so its members now fill 1 to 3 and the lone capsa moves from 2 to 4.
  EXPECT_EQ(topics(capsae), (std::vector<std::string>{"plain", "0", "1", "2", "lone"}));
  ASSERT_EQ(capsae[1].registers().size(), 3u);
  EXPECT_EQ(*capsae[1].registers()[0].name, "own");
  EXPECT_EQ(*capsae[1].registers()[2].name, "g2");
  EXPECT_EQ(capsae[2].registers().size(), 2u);
  EXPECT_EQ(capsae[3].members().size(), 1u);
  EXPECT_EQ(capsae[4].registers().size(), 1u);
}

// ---- Registers -------------------------------------------------------------------

struct RecallCase {
  registers::RegisterRef selector;
  std::string topic;
};

TEST(RegisterStages, PushThenRecall) {
  run::FrameGuard frame(run::RunOptions{});
  std::vector<CapsaItem> capsae(1);
  capsae[0].node = 3;
  capsae[0].topic = Value::of_int(1);
  capsae[0].nodes = NodeList::single(30, 1);
  // A push files the topic of that moment, so the assignments between the pushes do not reach back
  // into the registers already filed. The stack ends as a = 1, b = 2, a = 3 and an unnamed 4.
  commands::push_register(capsae, std::string("a"));
  capsae[0].topic = Value::of_int(2);
  commands::push_register(capsae, std::string("b"));
  capsae[0].topic = Value::of_int(3);
  commands::push_register(capsae, std::string("a"));
  capsae[0].topic = Value::of_int(4);
  commands::push_register(capsae, std::nullopt);
  ASSERT_EQ(capsae[0].registers().size(), 4u);
  EXPECT_EQ(capsae[0].registers()[0].origin.head().refs, (std::vector<NodeRef>{{30, 1}}));
  EXPECT_EQ(capsae[0].registers()[0].at.id, 3u);

  using R = registers::RegisterRef;
  // Positions count from one, and 0 also reads the first register; 9 is past the end and gives
  // Null. A name used twice answers with its latest value, so a gives 3 while position 1 still
  // gives 1.
  const std::vector<RecallCase> cases = {
      {R{R::Last{}}, "4"},
      {R{R::Position{0}}, "1"},
      {R{R::Position{1}}, "1"},
      {R{R::Position{3}}, "3"},
      {R{R::Position{9}}, "null"},
      {R{R::Name{"a"}}, "3"},
      {R{R::Name{"zz"}}, "null"},
      {R{R::AllValues{}}, "1, 2, 3, 4"},
  };
  for (const RecallCase& c : cases) {
    std::vector<CapsaItem> copy = capsae;
    commands::recall_register(copy, c.selector);
    ASSERT_TRUE(copy[0].topic);
    EXPECT_EQ(stage_shown(*copy[0].topic), c.topic) << c.topic;
    EXPECT_EQ(copy[0].registers().size(), 4u);  // a recall consumes nothing
  }
  std::vector<CapsaItem> named = capsae;
  commands::recall_register(named, R{R::NamedRecord{}});
  const Record& rec = named[0].topic->record();
  // The name a stands once, at the place of its first push but with the value of its last; the
  // unnamed register is left out.
  ASSERT_EQ(rec.size(), 2u);
  EXPECT_EQ(rec[0].name, "a");
  EXPECT_EQ(value::display_text(rec[0].value), "3");
  EXPECT_EQ(rec[1].name, "b");
  std::vector<CapsaItem> full = capsae;
  commands::recall_register(full, R{R::FullRecord{}});
  // The full record adds the unnamed register, named by a dot and its position in the stack, here
  // the fourth.
  ASSERT_EQ(full[0].topic->record().size(), 3u);
  EXPECT_EQ(full[0].topic->record()[2].name, ".4");
}

TEST(RegisterStages, ANodeCapsaIsMarkedAndRecallGivesItATopic) {
  run::FrameGuard frame(run::RunOptions{});
  std::vector<CapsaItem> capsae(1);
  capsae[0].node = 5;
  // With no topic there is no value to file, so the push leaves a mark with the name instead of a
  // register.
  commands::push_register(capsae, std::string("here"));
  EXPECT_TRUE(capsae[0].registers().empty());
  ASSERT_EQ(capsae[0].marks().size(), 1u);
  EXPECT_EQ(*capsae[0].marks()[0].name, "here");
  commands::recall_register(capsae, registers::RegisterRef{registers::RegisterRef::AllValues{}});
  ASSERT_TRUE(capsae[0].topic);
  EXPECT_TRUE(capsae[0].topic->list().empty());
  // The mark is called here too, but a recall by name looks through the registers and does not
  // find it.
  commands::recall_register(capsae, registers::RegisterRef{registers::RegisterRef::Name{"here"}});
  EXPECT_TRUE(capsae[0].topic->is_null());
}

// A record topic is split into one register per field, named after the field and in field order.
// The other kinds of topic tried here file nothing and set a diagnostic that names the kind.
TEST(RegisterStages, FieldsPushFilesEachFieldOrSaysWhyNot) {
  Record rec;
  rec.push_back(Field{"a", Value::of_int(1)});
  rec.push_back(Field{"b", Value::of_int(2)});
  std::vector<CapsaItem> capsae(1);
  capsae[0].topic = Value::of_record(rec);
  {
    run::FrameGuard frame(run::RunOptions{});
    commands::push_fields(capsae);
  }
  EXPECT_FALSE(run::take_diagnostic());
  ASSERT_EQ(capsae[0].registers().size(), 2u);
  EXPECT_EQ(*capsae[0].registers()[1].name, "b");

  const std::vector<std::pair<std::optional<Value>, std::string>> phrases = {
      {Value::of_int(3), "a number"},      {Value::of_float(0.5), "a number"}, {Value::null(), "a node with no topic"},
      {std::nullopt, "a node with no topic"}, {Value::of_text("t"), "text"},  {int_list({1}), "a list"},
      {Value::of_bool(true), "a boolean"},
  };
  for (const auto& [topic, phrase] : phrases) {
    // The refused topic comes first, so the record behind it proves that a refusal does not end
    // the stage.
    std::vector<CapsaItem> one(2);
    one[0].topic = topic;
    one[1].topic = Value::of_record(rec);
    {
      run::FrameGuard frame(run::RunOptions{});
      commands::push_fields(one);
    }
    EXPECT_EQ(run::take_diagnostic().value_or(""), "the fields push '| .%' takes a record topic, not " + phrase +
                                                       "; a plain '| .' files any topic as one regula");
    EXPECT_TRUE(one[0].registers().empty());
    EXPECT_EQ(one[1].registers().size(), 2u);  // the stage goes on
  }
}

TEST(RegisterStages, AggregatePushFilesOneValueOnEveryCapsa) {
  run::FrameGuard frame(run::RunOptions{});
  std::vector<CapsaItem> capsae(3);
  for (std::size_t i = 0; i < 3; ++i) capsae[i].node = i + 1;
  // The value and its origin, node 9, are the same on every capsa; just the place of the push
  // differs. No capsa gets a topic from this.
  commands::push_aggregate(capsae, NodeList::single(9, 1), std::string("total"), Value::of_int(6));
  for (const CapsaItem& c : capsae) {
    ASSERT_EQ(c.registers().size(), 1u);
    EXPECT_EQ(value::display_text(c.registers()[0].value()), "6");
    EXPECT_EQ(c.registers()[0].at.id, c.node);
    EXPECT_EQ(c.registers()[0].origin.head().refs, (std::vector<NodeRef>{{9, 1}}));
    EXPECT_FALSE(c.topic);
  }
}

// ---- Default ---------------------------------------------------------------------

TEST(DefaultStage, OnlyNullTopicsTakeTheArgument) {
  const test::TreeAdapter doc = three_leaves();
  struct Case {
    std::string stage;
    std::vector<std::string> topics;
  };
  // The argument is evaluated at the capsa's own node: capsa 1 stands on leaf 2, so /v::p gives 2.
  // A missing argument and a path that finds nothing both leave Null.
  const std::vector<Case> cases = {
      // The third capsa stands for its node, whose content (its children)
      // is no null: it stays the node.
      {"| default(0)", {"5", "0", "<none>"}},
      {"| default()", {"5", "null", "<none>"}},
      {"| default(/v::p)", {"5", "2", "<none>"}},
      {"| default(/nothing::p)", {"5", "null", "<none>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    run::FrameGuard frame(run::RunOptions{});
    std::vector<CapsaItem> capsae = capsae_on(doc);
    capsae[0].topic = Value::of_int(5);
    // A node list with parts on a topic that is kept: the stage still reduces it to its head, as
    // the checks below ask.
    capsae[0].nodes = NodeList::from_elements({NodeList::single(1, 1)});
    capsae[1].topic = Value::null();
    commands::run_stage(value_stage_of(doc, c.stage), capsae, doc);
    EXPECT_EQ(topics(capsae), c.topics);
    EXPECT_EQ(capsae[0].nodes.head().refs.size(), 1u);
    EXPECT_FALSE(capsae[0].nodes.has_parts());
  }
  // The nodes read for the default are the topic's origins.
  run::FrameGuard frame(run::RunOptions{});
  std::vector<CapsaItem> capsae = capsae_on(doc);
  capsae[2].topic = Value::null();
  commands::run_stage(value_stage_of(doc, "| default(/w::p)"), capsae, doc);
  EXPECT_EQ(capsae[2].nodes.head().refs.size(), 1u);
}

// ---- Function stage ----------------------------------------------------------------

TEST(FunctionStage, FansOutWhatTheFunctionAnswers) {
  const test::TreeAdapter doc = three_leaves();
  run::FrameGuard frame(run::RunOptions{});
  std::vector<CapsaItem> capsae = capsae_on(doc);
  // Topics 0, 1 and 2 are also the number of copies asked for, so one run covers a capsa that
  // vanishes, one that stays single and one that doubles.
  capsae[0].topic = Value::of_int(0);
  capsae[1].topic = Value::of_int(1);
  capsae[2].topic = Value::of_int(2);
  for (CapsaItem& c : capsae) {
    c.edit_rare().registers.push_back(stage_reg("r", Value::of_int(1)));
    c.edit_rare().members.push_back([&] { CapsaItem m; m.node = c.node; return m; }());
    c.nodes = NodeList::from_elements({NodeList::single(c.node, 1)});
  }
  // Answers as many copies of the bound argument as the topic says. The
  // argument reads the topic: one that read the members would be refused.
  std::vector<std::string> seen_args;
  // Takes the place of the function itself, so the name upper in the stages below is parsed but no
  // text is upper-cased.
  const auto apply = [&](const NamedCall& call, Value topic, const test::TreeAdapter&) {
    // The argument arrives already evaluated: for $_ + 1 the callback finds a literal with the
    // result, not the expression.
    const auto* lit = call.operands.front()->as<CommandArg::Literal>();
    seen_args.push_back(stage_shown(lit->value));
    return std::vector<Value>(static_cast<std::size_t>(topic.int_value()), lit->value);
  };
  const Command stage = value_stage_of(doc, "| upper($_ + 1)");
  // Refers into stage, which therefore has to be a named object that lives past the call.
  const NamedCall& call = std::get<Command::Named>(stage.stage).call;
  commands::apply_function(call, capsae, doc, apply);
  EXPECT_EQ(seen_args, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(topics(capsae), (std::vector<std::string>{"2", "3", "3"}));
  // Results keep the registers and the head of the node list, and lose the members and the parts.
  for (const CapsaItem& c : capsae) {
    EXPECT_TRUE(c.members().empty());
    EXPECT_FALSE(c.nodes.has_parts());
    EXPECT_EQ(c.nodes.head().refs.size(), 1u);
    EXPECT_EQ(c.registers().size(), 1u);
  }
  EXPECT_EQ(capsae[1].node, capsae[2].node);
  // A path argument is read at each capsa's node; the nodes it reads do not
  // join the results' origins.
  std::vector<CapsaItem> plain = capsae_on(doc);
  for (CapsaItem& c : plain) {
    c.topic = Value::of_int(1);
    c.nodes = NodeList::from_elements({NodeList::single(c.node, 1)});
  }
  seen_args.clear();
  const Command path = value_stage_of(doc, "| upper(/v::p)");
  commands::apply_function(std::get<Command::Named>(path.stage).call, plain, doc, apply);
  EXPECT_EQ(seen_args, (std::vector<std::string>{"1", "2", "3"}));
  // The one reference is the capsa's own; adding the v node read for the argument would have made
  // it two.
  for (const CapsaItem& c : plain) EXPECT_EQ(c.nodes.head().refs.size(), 1u);
  // An argument that gives nothing is passed as Null.
  std::vector<CapsaItem> one = capsae_on(doc);
  seen_args.clear();
  const Command none = value_stage_of(doc, "| upper(/nothing::p)");
  commands::apply_function(std::get<Command::Named>(none.stage).call, one, doc, apply);
  EXPECT_EQ(seen_args, (std::vector<std::string>{"null", "null", "null"}));
  EXPECT_TRUE(one.empty());  // a Null topic asks for no copies
}

// Two ways of running the same stages must agree: the chain sends one text through all of them
// before the next text, while the kernels run stage by stage over the whole vector.
TEST(FunctionStage, AKernelChainGivesWhatItsStagesGiveOverCapsae) {
  const test::TreeAdapter doc = three_leaves();
  run::FrameGuard frame(run::RunOptions{});
  const std::vector<std::string> pipelines = {
      "| lower", "| title | substr(2..4)", "| split(\",\") | upper", "| split(\",\") | title | split(\"B\") | substr(1..2)",
      "| upper | split(\"\") | casefold", "| split(\", \") | split(\"a\")", "| substr(-3..) | split(\"ß\")"};
  // Case mapping can change how many letters a text has: in Unicode ß upper-cases to SS. The empty
  // text and the doubled comma try the splits on empty input and adjacent separators.
  const std::vector<std::string> texts = {"", "a,b", "AbC,,dEf,", "straße, ÉCOLE,b", "ŉ,ǅb,İB", "x", "бB,вB"};
  for (const std::string& text : pipelines) {
    auto parsed = run::parse_query("/* " + text, {}, doc, run::RunOptions{});
    ASSERT_TRUE(parsed) << text;
    const std::vector<Command>& stages = parsed->query.pipeline;
    std::optional<commands::TextKernelChain> chain = commands::pipeline_text_kernels(stages);
    ASSERT_TRUE(chain) << text;
    // The chain over each text in turn, with its buffers reused across texts.
    std::vector<std::string> chained;
    for (const std::string& t : texts) {
      chain->apply(t, [&](std::string_view piece) {
        // piece is a view and the chain reuses its buffers, so the text is copied into a string
        // here. Returning true asks for the next piece.
        chained.emplace_back(piece);
        return true;
      });
    }
    // Each stage over the whole list of capsae.
    std::vector<CapsaItem> capsae;
    for (const std::string& t : texts) {
      CapsaItem c;
      c.topic = Value::of_text(t);
      capsae.push_back(std::move(c));
    }
    for (const Command& stage : stages) {
      const NamedCall& call = std::get<Command::Named>(stage.stage).call;
      ASSERT_TRUE(commands::run_text_kernel(*commands::text_kernel(call), capsae)) << text;
    }
    std::vector<std::string> staged;
    for (const CapsaItem& c : capsae) staged.emplace_back(c.topic->text());
    EXPECT_EQ(chained, staged) << text;
  }
  // Stops at the first piece refused.
  auto parsed = run::parse_query("/* | split(\",\")", {}, doc, run::RunOptions{});
  ASSERT_TRUE(parsed);
  std::optional<commands::TextKernelChain> chain = commands::pipeline_text_kernels(parsed->query.pipeline);
  ASSERT_TRUE(chain);
  std::vector<std::string> taken;
  // a is stored and accepted at size 1; b brings the size to 2 and is refused after it was stored;
  // c is not offered, and apply reports the early stop as false.
  EXPECT_FALSE(chain->apply("a,b,c", [&](std::string_view piece) {
    taken.emplace_back(piece);
    return taken.size() < 2;
  }));
  EXPECT_EQ(taken, (std::vector<std::string>{"a", "b"}));
  // A stage without a kernel leaves the pipeline to the capsae.
  auto mixed = run::parse_query("/* | lower | tokens", {}, doc, run::RunOptions{});
  ASSERT_TRUE(mixed);
  // lower has a kernel, yet the result is no chain at all rather than one for the first stage
  // alone.
  EXPECT_FALSE(commands::pipeline_text_kernels(mixed->query.pipeline));
}

// ---- Conversions -----------------------------------------------------------------

TEST(Conversions, TopicsRowsAndCapsaeFromValues) {
  std::vector<CapsaItem> capsae(2);
  capsae[0].topic = Value::of_int(1);
  capsae[0].nodes = NodeList::single(4, 1);
  // Capsa 1 has no topic but still gets its place in both outputs, as Null, so index i keeps
  // meaning capsa i.
  EXPECT_EQ(stage_shown(commands::capsa_topics(capsae)[1]), "null");
  const std::vector<commands::ResultRow> rows = commands::capsa_results(capsae);
  EXPECT_EQ(rows[0].nodes.head().refs, (std::vector<NodeRef>{{4, 1}}));
  EXPECT_TRUE(rows[1].value.is_null());

  CapsaItem source;
  source.node = 8;
  source.edit_rare().registers.push_back(stage_reg("r", Value::of_int(1)));
  source.edit_rare().marks.push_back(identity::Mark{std::nullopt, 8});
  std::vector<CapsaItem> out;
  // The source is given up to the call, and its node, register and mark appear on each of the
  // three results. The node list passed in becomes the origin of all of them.
  commands::expression_capsae(std::move(source), {Value::of_int(1), Value::of_int(2), Value::of_int(3)},
                              NodeList::single(9, 2), out);
  EXPECT_EQ(topics(out), (std::vector<std::string>{"1", "2", "3"}));
  for (const CapsaItem& c : out) {
    EXPECT_EQ(c.node, 8u);
    EXPECT_EQ(c.registers().size(), 1u);
    EXPECT_EQ(c.marks().size(), 1u);
    EXPECT_EQ(c.nodes.head().refs, (std::vector<NodeRef>{{9, 2}}));
  }
}

}  // namespace
}  // namespace vesko
