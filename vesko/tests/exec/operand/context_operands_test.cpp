/*
 * Checks operands that read the surroundings of a row: registers and their origins, arrival edges,
 * the stage input, bound nodes and the clock. Such surroundings reach evaluation through a scope
 * that points at data the test owns, while shared lists, noted reads and constant slots live in
 * the run's frame. Origin lists are compared by both their kept nodes and their elided count,
 * since a node dropped from the first must show up in the second. Later tests read the same
 * operand or list twice to see that the stored result is reused.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "exec/operand/clock.hpp"
#include "exec/operand/operand.hpp"
#include "exec/run/run.hpp"
#include "exec/serialize/serialize.hpp"
#include "support/engine.hpp"
#include "support/tree_adapter.hpp"

namespace vesko {
namespace {

using registers::Register;
using registers::RegisterRef;

// Builds a flat origin list with command 0 for each node; the elided count is set directly, to
// imitate nodes dropped earlier.
NodeList node_list(std::initializer_list<NodeId> node_ids_of, std::uint32_t elided = 0) {
  BareNodeList b;
  for (NodeId id : node_ids_of) b.push_unique(id, 0);
  b.elided = elided;
  return NodeList::from_bare(std::move(b));
}

// The value defaults to null because most origin tests look at the nodes alone.
Register origin_reg(std::optional<std::string> name, NodeList origin, Value v = Value::null()) {
  return Register{std::move(origin), std::move(name), std::move(v), NodeRef{}};
}

std::vector<NodeId> node_ids_of(const BareNodeList& l) {
  std::vector<NodeId> out;
  for (const NodeRef& r : l.refs) out.push_back(r.id);
  return out;
}

std::string json_of(const Value& v) { return value::to_json(v); }

TEST(RegisterOrigins, EachSelectorByTheUnionRule) {
  // x{1,2} . {3} x{4} y{2,5}: the later x shadows the earlier one in the views.
  const std::vector<Register> regs = {origin_reg("x", node_list({1, 2}, 3)), origin_reg(std::nullopt, node_list({3})),
                                      origin_reg("x", node_list({4}, 1)), origin_reg("y", node_list({2, 5}))};
  struct Case {
    RegisterRef ref;
    std::vector<NodeId> expect;
    std::uint32_t elided;
  };
  // Positions count from 1, and 0 also reads the first register; one past the end gives an empty
  // list. All values unite every register, shadowed or not, so the elided counts 3 and 1 add up to
  // 4. In the record views the later x supplies the nodes but keeps the earlier x's place, which
  // is why 4 comes before 3 in the full record.
  const std::vector<Case> cases = {
      {{RegisterRef::Last{}}, {2, 5}, 0},
      {{RegisterRef::Position{0}}, {1, 2}, 3},
      {{RegisterRef::Position{1}}, {1, 2}, 3},
      {{RegisterRef::Position{5}}, {}, 0},
      {{RegisterRef::Name{"x"}}, {4}, 1},
      {{RegisterRef::Name{"z"}}, {}, 0},
      {{RegisterRef::AllValues{}}, {1, 2, 3, 4, 5}, 4},
      {{RegisterRef::NamedRecord{}}, {4, 2, 5}, 1},
      {{RegisterRef::FullRecord{}}, {4, 3, 2, 5}, 1},
  };
  for (const Case& c : cases) {
    const BareNodeList got = registers::register_origins(regs, c.ref);
    EXPECT_EQ(node_ids_of(got), c.expect) << c.ref.form.index();
    EXPECT_EQ(got.elided, c.elided) << c.ref.form.index();
  }
  EXPECT_TRUE(node_ids_of(registers::register_origins({}, {RegisterRef::Last{}})).empty());
}

TEST(RegisterOrigins, EightKeptTheRestElidedAndSaturating) {
  const std::vector<Register> regs = {origin_reg("a", node_list({1, 2, 3, 4, 5, 6}, 5)), origin_reg("b", node_list({5, 6, 7, 8, 9, 10}, 7))};
  const BareNodeList every = registers::register_origins(regs, {RegisterRef::AllValues{}});
  EXPECT_EQ(node_ids_of(every), (std::vector<NodeId>{1, 2, 3, 4, 5, 6, 7, 8}));
  // The second list repeats 5 and 6, which cost nothing, and 7 and 8 fill the last places. 9 and
  // 10 no longer fit and add 2 to the carried 5 and 7.
  EXPECT_EQ(every.elided, 2u + 5u + 7u);

  // The sum would pass the maximum by 4; it must stop there, since wrapping around would report
  // almost nothing elided.
  const std::vector<Register> huge = {origin_reg("a", node_list({1}, kElidedMax - 1)), origin_reg("b", node_list({2}, 5))};
  EXPECT_EQ(registers::register_origins(huge, {RegisterRef::AllValues{}}).elided, kElidedMax);
}

TEST(RegisterOrigins, FieldOfARegisterOrOfAView) {
  // Register r records separate nodes for its fields f and g, while s has one flat list. A field
  // without nodes of its own falls back to the whole list, so asking s for "f" still gives 9.
  NodeList r = NodeList::from_parts({{"f", node_list({7})}, {"g", node_list({8})}});
  const std::vector<Register> regs = {origin_reg("r", r), origin_reg("s", node_list({9}))};
  struct Case {
    RegisterRef ref;
    std::string field;
    std::vector<NodeId> expect;
  };
  // In the view of all values a field is an index counted from 0, so "1" is the second register,
  // s. Positional references count from 1.
  const std::vector<Case> cases = {
      {{RegisterRef::Name{"r"}}, "f", {7}},        // the field's own nodes
      {{RegisterRef::Name{"r"}}, "h", {7, 8}},     // none recorded: the register's
      {{RegisterRef::Name{"s"}}, "f", {9}},
      {{RegisterRef::NamedRecord{}}, "s", {9}},    // a view's field is a register
      {{RegisterRef::NamedRecord{}}, "t", {7, 8, 9}},  // a miss: the view's own nodes
      {{RegisterRef::AllValues{}}, "1", {9}},
      {{RegisterRef::Name{"none"}}, "f", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(node_ids_of(registers::register_field_origins(regs, c.ref, c.field)), c.expect) << c.field;
  }
}

TEST(OriginValues, RecordsAndKeys) {
  BareNodeList read;
  // The second argument is the command that read the node, which the record forms show next to the
  // id.
  read.push_unique(4, 2);
  read.push_unique(9, 3);
  EXPECT_EQ(json_of(operand::origin_value(read, "@origin")), R"([{"id": 4, "command": 2}, {"id": 9, "command": 3}])");
  EXPECT_EQ(json_of(operand::origin_value(read, "%origin")), R"({"id": 4, "command": 2})");
  EXPECT_EQ(json_of(operand::origin_value(read, "origin")), "4");
  // With nothing read, the list form is an empty list, while the forms for a single origin are
  // null.
  const BareNodeList none;
  EXPECT_EQ(json_of(operand::origin_value(none, "@origin")), "[]");
  EXPECT_TRUE(operand::origin_value(none, "%origin").is_null());
  EXPECT_TRUE(operand::origin_value(none, "origin").is_null());
}

TEST(ValueFields, ListsRecordsAndTables) {
  // The repeated name checks that the first field wins.
  const Value rec = Value::of_record({Field{"n", Value::of_int(1)}, Field{"n", Value::of_int(2)}});
  // The second row is shorter than the header; column "v" fills the gap with null, so a column has
  // as many entries as the table has rows.
  const Value table = Value::of_table(Table{{{Value::of_int(1), Value::of_text("a")}, {Value::of_int(2)}},
                                             std::vector<std::string>{"k", "v"}});
  EXPECT_EQ(json_of(operand::value_field(rec, "n")), "1");
  EXPECT_TRUE(operand::value_field(rec, "m").is_null());
  EXPECT_EQ(json_of(operand::value_field(table, "v")), R"(["a", null])");
  EXPECT_TRUE(operand::value_field(table, "w").is_null());
  EXPECT_TRUE(operand::value_field(Value::of_int(3), "n").is_null());
  // The field is taken element by element and the nesting is kept: the inner 1 is no record and
  // gives null, and the empty list stays an empty list.
  const Value nested = Value::of_list({rec, Value::of_list({rec, Value::of_int(1)}), Value::of_list({})});
  EXPECT_EQ(json_of(operand::value_field(nested, "n")), "[1, [1, null], []]");

  // Deep nesting is walked without recursion.
  Value deep = rec;
  for (int i = 0; i < 100000; ++i) deep = Value::of_list({std::move(deep)});
  Value got = operand::value_field(deep, "n");
  int depth = 0;
  while (got.is_list()) {
    // Copied out before the assignment, because the element belongs to the list that got holds,
    // and overwriting got could release it mid-move.
    Value inner = got.list().front();
    got = std::move(inner);
    ++depth;
  }
  EXPECT_EQ(depth, 100000);
  EXPECT_EQ(json_of(got), "1");

  // Rows come first, then columns. The short second row does not narrow the table, and a table
  // without a header still takes its width, here 3, from its cells.
  EXPECT_EQ(json_of(*operand::table_shape(table)), "[2, 2]");
  EXPECT_EQ(json_of(*operand::table_shape(Value::of_table(Table{{{Value::of_int(1), Value::of_int(2), Value::of_int(3)}}, {}}))),
            "[1, 3]");
  EXPECT_FALSE(operand::table_shape(rec));
}

Box<Operand> literal_operand(Value v) { return Box<Operand>::make(Operand{Operand::Literal{std::move(v)}}); }

// Evaluates at the root, node 0, into a fresh vector, so the size checks count what this one
// operand yields.
std::vector<Value> eval_values(const test::TreeAdapter& doc, const Operand& op, const operand::Scope& scope = {}) {
  std::vector<Value> out;
  operand::eval_operand(doc, 0, op, scope, out);
  return out;
}

TEST(TableOperands, ShapeAndColumnsOfATable) {
  const test::TreeAdapter doc;
  const Value frame = Value::of_table(Table{{{Value::of_int(1), Value::of_int(2)}, {Value::of_int(3), Value::of_int(4)},
                                             {Value::of_int(5), Value::of_int(6)}},
                                            std::vector<std::string>{"a", "b"}});
  const auto shape = eval_values(doc, Operand{Operand::ValueMeta{"shape", literal_operand(frame)}});
  ASSERT_EQ(shape.size(), 1u);
  EXPECT_EQ(json_of(shape[0]), "[3, 2]");
  // Not one table: the core metadata, which has no "shape".
  const auto listed = eval_values(doc, Operand{Operand::ValueMeta{"shape", literal_operand(Value::of_list({frame}))}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0].is_null());

  const auto column = eval_values(doc, Operand{Operand::Field{"b", literal_operand(frame)}});
  ASSERT_EQ(column.size(), 1u);
  EXPECT_EQ(json_of(column[0]), "[2, 4, 6]");

  // A register holding the table is read in place, the column its field.
  const std::vector<Register> regs = {origin_reg("t", node_list({3}), frame)};
  // The scope stores a pointer to the registers, so they have to outlive the evaluation.
  operand::Scope scope;
  scope.registers = &regs;
  const auto in_place = eval_values(
      doc, Operand{Operand::Field{"a", Box<Operand>::make(Operand{Operand::Recall{::vesko::RegisterRef{
                                                                   ::vesko::RegisterRef::Name{"t"}}}})}},
      scope);
  ASSERT_EQ(in_place.size(), 1u);
  EXPECT_EQ(json_of(in_place[0]), "[1, 3, 5]");
}

// A document whose links carry one property, "w", on "[child]" hops.
struct LinkDoc {
  std::optional<Value> link_property(NodeId from, std::string_view label, NodeId to, std::string_view name) const {
    // Both ends go into the number, from times 10 plus to, so swapped ends would show: the hop
    // from 1 to 2 gives 12, not 21.
    if (label == "[child]" && name == "w") return Value::of_int(static_cast<std::int64_t>(from * 10 + to));
    return std::nullopt;
  }
};

Projection property(std::optional<std::string> key) { return Projection{ProjectionKind::Property, std::move(key), std::nullopt}; }

// Without a projection, or with one that names no key, an edge reads as its label. A key is looked
// up among link properties for the property form alone, so the same "w" read as core metadata is
// null.
TEST(Edges, LabelsAndLinkProperties) {
  const LinkDoc doc;
  EXPECT_EQ(json_of(operand::edge_value(doc, "[child]", 1, 2, std::nullopt)), "\"[child]\"");
  EXPECT_EQ(json_of(operand::edge_value(doc, "[child]", 1, 2, property(std::nullopt))), "\"[child]\"");
  EXPECT_EQ(json_of(operand::edge_value(doc, "[child]", 1, 2, property("w"))), "12");
  EXPECT_TRUE(operand::edge_value(doc, "[child]", 1, 2, property("x")).is_null());
  EXPECT_TRUE(operand::edge_value(doc, "[next]", 1, 2, property("w")).is_null());
  EXPECT_TRUE(operand::edge_value(doc, "[child]", 1, 2, Projection{ProjectionKind::CoreMeta, "w", std::nullopt}).is_null());

  // "@-" of a capsa: one entry per edge it arrived by, all ending at its node.
  const ArrivedEdges edges = {{"[child]", {1, 0}, 5}, {"[child]", {3, 0}, 5}, {"[up]", {4, 0}, 5}};
  operand::Scope scope;
  scope.node = 5;
  scope.edges = &edges;
  EXPECT_EQ(json_of(operand::edge_values(doc, scope, property("w"))), "[15, 35, null]");
  EXPECT_EQ(json_of(operand::edge_values(doc, operand::Scope{}, std::nullopt)), "[]");
}

TEST(StageInput, OneListPerProjectionSharedByEveryCapsa) {
  test::TreeAdapter doc;
  const NodeId a = doc.add(0, "a");
  const NodeId b = doc.add(0, "b");
  const NodeId nameless = doc.add(0, std::nullopt);
  doc.set_property(a, "p", Value::of_int(1));
  doc.set_value(b, Value::of_text("own"));
  std::vector<CapsaItem> input(3);
  input[0].node = a;
  // The topic stands in for the node's content, so this capsa contributes 5 and node a is not
  // read. Its recorded origin b is noted instead.
  input[0].topic = Value::of_int(5);
  input[0].nodes = node_list({b});
  input[1].node = b;
  input[2].node = nameless;
  const StreamView view(input);

  run::FrameGuard frame(run::RunOptions{});
  // Reads are noted in the scratch on top, so it is pushed before the call and taken right after;
  // otherwise the nodes would be credited elsewhere.
  run::push_scratch();
  const Value first = operand::context_list(doc, view, std::nullopt);
  const std::optional<run::TouchedNodes> read = run::take_scratch();
  EXPECT_EQ(json_of(first), R"([5, "own", null])");  // a node by its content
  ASSERT_TRUE(read);
  // b is reached twice, as the first capsa's origin and as the second capsa's node, yet is noted
  // once.
  EXPECT_EQ(node_ids_of(*read), (std::vector<NodeId>{b, nameless}));

  // A second capsa's read reuses the list and notes the same nodes.
  run::push_scratch();
  const Value again = operand::context_list(doc, view, std::nullopt);
  EXPECT_EQ(node_ids_of(*run::take_scratch()), (std::vector<NodeId>{b, nameless}));
  // Tests for the same shared storage, not for equal content; a rebuilt list would print alike and
  // still fail.
  EXPECT_TRUE(again.same_shared(first));

  // A projection ignores topics.
  EXPECT_EQ(json_of(operand::context_list(doc, view, property("p"))), "[1, null, null]");
  // The list is kept per projection, so reading "p" must not return the one built from topics and
  // contents.
  EXPECT_FALSE(operand::context_list(doc, view, property("p")).same_shared(first));
}

TEST(WallClock, WholeSecondsSinceTheEpoch) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  using std::chrono::system_clock;
  const system_clock::time_point epoch{};
  struct Case {
    system_clock::time_point at;
    std::int64_t expect;
  };
  // Fractions are dropped, so 999 ms is still second 0. Times before the epoch give 0 rather than
  // a negative number, from one millisecond to a whole year back.
  const std::vector<Case> cases = {
      {epoch, 0},
      {epoch + milliseconds(999), 0},
      {epoch + seconds(1), 1},
      {epoch + seconds(1'700'000'000) + milliseconds(500), 1'700'000'000},
      {epoch - milliseconds(1), 0},
      {epoch - seconds(86'400 * 365), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(clock::unix_seconds_at(c.at), c.expect);
  // The real clock can't be fixed, so a lower bound is all that can be checked.
  EXPECT_GT(clock::now_unix_seconds(), 1'600'000'000);
}

}  // namespace
}  // namespace vesko

namespace vesko {
namespace {

// "$$N" read through eval_first_value_in takes the N-th of the
// bound nodes handed in, whatever binding encloses the call.
TEST(FirstValueIn, ReadsTheBoundNodesHandedIn) {
  const test::TreeAdapter doc;
  // The position counts from 1, so this names the first bound node and bound_two, below, the
  // second.
  const Operand bound_one{Operand::Context{1, std::nullopt, {}}};
  // One part, bound to the root. The unbound binding also has one part, but with no node in it,
  // which is a different case from a position past the end.
  const correlate::Binding bound{std::optional<NodeId>(0)};
  // The partner stands for its content, as '| json' writes it.
  EXPECT_TRUE(value::equals(operand::eval_first_value_in(doc, 0, bound_one, bound, operand::Scope{}),
                            serialize::node_to_value(doc, 0)));
  // An unbound part reads one Null; a position past the parts reads nothing, so Null.
  const correlate::Binding unbound{std::nullopt};
  EXPECT_TRUE(operand::eval_first_value_in(doc, 0, bound_one, unbound, operand::Scope{}).is_null());
  const Operand bound_two{Operand::Context{2, std::nullopt, {}}};
  EXPECT_TRUE(operand::eval_first_value_in(doc, 0, bound_two, bound, operand::Scope{}).is_null());
  // Without bound nodes handed in, none are read.
  EXPECT_TRUE(operand::eval_first_value(doc, 0, bound_one, operand::Scope{}).is_null());
}

// A context-free operand noted with the run's frame is evaluated once: the
// slot keeps its values for every later use; an operand not noted has none.
TEST(ContextFreeOperands, NotedOperandsKeepTheirValues) {
  const test::TreeAdapter doc;
  // The constant slots belong to this frame, so it must stay open for the whole test.
  run::FrameGuard frame(std::nullopt);
  std::vector<Box<Operand>> items;
  items.push_back(Box<Operand>::make(Operand{Operand::Literal{Value::of_int(1)}}));
  items.push_back(Box<Operand>::make(Operand{Operand::Literal{Value::of_int(2)}}));
  const Operand list{Operand::List{std::move(items)}};
  EXPECT_TRUE(operand::is_context_free(list));
  EXPECT_FALSE(operand::is_context_free(Operand{Operand::Topic{}}));
  // Slots are found by the operand's address, so the same object has to be noted, evaluated and
  // looked up; an equal copy would have no slot.
  EXPECT_EQ(run::constant_slot(&list), nullptr);
  run::note_constant_operand(&list);
  ASSERT_NE(run::constant_slot(&list), nullptr);
  // Noting creates the slot but computes nothing; the first evaluation fills it.
  EXPECT_FALSE(run::constant_slot(&list)->has_value());
  std::vector<Value> first;
  operand::eval_operand(doc, 0, list, operand::Scope{}, first);
  ASSERT_TRUE(run::constant_slot(&list)->has_value());
  // The operand yields one value, the list itself, not its two items.
  EXPECT_EQ((*run::constant_slot(&list))->size(), 1u);
  std::vector<Value> again;
  // The second evaluation appends the kept values to a new vector, so it sees one list again and
  // not two.
  operand::eval_operand(doc, 0, list, operand::Scope{}, again);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_TRUE(again.front().is_list());
}

}  // namespace
}  // namespace vesko
