/*
 * Checks matching nodes by the value of a property, first in the index behind lookup_by_value and
 * then in whole queries using the => step. IndexedScope puts one value on each node and reports
 * hits as positions in its input list, while ValueArbor supplies two groups of nodes for queries
 * to join. The queries run on an adapter that has been moved into a BoxedAdapter, so its counters
 * are read back from the box. Those counts of property reads and push-down calls show whether an
 * index was reused and whether the source was asked.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adapter/adapter.hpp"
#include "exec/memo/memo.hpp"
#include "exec/memo/value_index.hpp"
#include "exec/run/entry.hpp"
#include "exec/run/run.hpp"
#include "exec/steps/steps.hpp"
#include "support/run_query.hpp"

namespace vesko {
namespace {

// A small arbor with properties set per node, a walk flag and a push-down
// answer; it counts the property reads the value match makes.
class ValueAdapter final : public Adapter {
 public:
  // Node ids are indexes into nodes_, so the root must be stored first to become 0.
  ValueAdapter() { nodes_.push_back(Node{"", std::nullopt, {}, {}}); }

  // The parent must already exist, as it is indexed without a check. Its child list is updated
  // only after push_back, which may move the stored nodes.
  NodeId add(NodeId parent, std::string name) {
    const NodeId id = nodes_.size();
    nodes_.push_back(Node{std::move(name), parent, {}, {}});
    nodes_[parent].children.push_back(id);
    return id;
  }
  void set(NodeId node, std::string property, Value v) { nodes_[node].props[std::move(property)] = std::move(v); }

  bool walks = true;
  // nullopt means the source has no answer of its own; an empty vector is an answer that nothing
  // matches.
  std::optional<std::vector<NodeId>> pushed;
  mutable int reads = 0;
  mutable int pushes = 0;

  std::vector<NodeId> children(NodeId node) const override {
    return node < nodes_.size() ? nodes_[node].children : std::vector<NodeId>{};
  }
  AdapterText name(NodeId node) const override {
    if (node == 0 || node >= nodes_.size()) return {};
    return AdapterText::lend(nodes_[node].name);
  }
  std::optional<NodeId> parent(NodeId node) const override {
    return node < nodes_.size() ? nodes_[node].parent : std::nullopt;
  }
  std::optional<Value> metadata(NodeId, std::string_view) const override { return std::nullopt; }
  std::optional<Value> property(NodeId node, std::string_view name) const override {
    // Counted before the lookups, so reading a property the node lacks counts as well.
    ++reads;
    if (node >= nodes_.size()) return std::nullopt;
    auto it = nodes_[node].props.find(std::string(name));
    if (it == nodes_[node].props.end()) return std::nullopt;
    return it->second;
  }
  bool walks_for_references() const override { return walks; }
  // The arguments are ignored and the preset answer is returned, which lets a test offer
  // candidates that do not match.
  std::optional<std::vector<NodeId>> find_by_value(std::string_view, std::string_view, const Value&) const override {
    ++pushes;
    return pushed;
  }

 private:
  struct Node {
    std::string name;
    std::optional<NodeId> parent;
    std::vector<NodeId> children;
    std::map<std::string, Value> props;
  };
  std::vector<Node> nodes_;
};

using test::Outcome;

// The cast is unchecked, so the box must have been made from a ValueAdapter.
const ValueAdapter& held_values(const BoxedAdapter& b) { return static_cast<const ValueAdapter&>(b.held()); }

// Doubles hold every integer up to this one exactly, but not the next: 2^53 + 1 would round to
// another value.
constexpr std::int64_t kTwo53 = std::int64_t{1} << 53;

// ---- The index ---------------------------------------------------------------------

// One node per value under /s; the set holds them in order.
struct IndexedScope {
  ValueAdapter a;
  std::vector<NodeId> ids;
  explicit IndexedScope(const std::vector<std::optional<Value>>& values) {
    const NodeId s = a.add(0, "s");
    for (const std::optional<Value>& v : values) {
      const NodeId n = a.add(s, "n");
      // A nullopt entry still gets a node in the scope, just without the property, so positions in
      // ids and values stay aligned.
      if (v) a.set(n, "b", *v);
      ids.push_back(n);
    }
  }
  std::vector<std::size_t> lookup(memo::ScopeSet& set, const Value& probe) const {
    std::vector<std::size_t> at;
    for (NodeId n : memo::lookup_by_value(a, set, "b", probe)) {
      // A node outside ids would come out as ids.size(), a position that no expectation contains.
      at.push_back(static_cast<std::size_t>(std::find(ids.begin(), ids.end(), n) - ids.begin()));
    }
    return at;
  }
};

// Starts with the nodes alone; indexes appear in values as properties are looked up.
std::shared_ptr<memo::ScopeSet> set_of(const std::vector<NodeId>& ids) {
  auto set = std::make_shared<memo::ScopeSet>();
  set->nodes = std::make_shared<const std::vector<NodeId>>(ids);
  return set;
}

TEST(ValueIndex, EqualValuesMeetAndUnkeyedValuesAreAlwaysOffered) {
  // Position 4 holds a list, which has no key, so it is offered to every probe as a candidate.
  // Position 3 has no property and turns up only when the probe itself has no key.
  const IndexedScope w({Value::of_int(1), Value::of_float(1.0), Value::of_text("1"), std::nullopt,
                        Value::of_list({Value::of_int(1)}), Value::of_text("true"), Value::of_bool(true),
                        Value::null(), Value::of_float(-0.0), Value::of_int(0), Value::of_float(9007199254740992.0),
                        Value::of_text("x")});
  auto set = set_of(w.ids);
  struct Case {
    Value probe;
    std::vector<std::size_t> want;
  };
  // Numbers and numeric texts meet, but true and the text "true" stay apart: the former finds
  // position 6, the latter position 5. Converting 2^53 + 1 to a float would wrongly bring in
  // position 10.
  const Case cases[] = {
      {Value::of_int(1), {0, 1, 2, 4}},
      {Value::of_text("1"), {0, 1, 2, 4}},
      {Value::of_float(1.0), {0, 1, 2, 4}},
      {Value::of_bool(true), {4, 6}},
      {Value::of_text("true"), {4, 5}},
      {Value::null(), {4, 7}},
      {Value::of_int(0), {4, 8, 9}},
      {Value::of_float(-0.0), {4, 8, 9}},
      // past 2^53 an integer meets no float it does not equal
      {Value::of_int(kTwo53 + 1), {4}},
      {Value::of_int(kTwo53), {4, 10}},
      {Value::of_text("x"), {4, 11}},
      {Value::of_text("y"), {4}},
      // a probe without a key: the whole scope, in order, no index built
      {Value::of_list({}), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
  };
  for (const Case& c : cases) EXPECT_EQ(w.lookup(*set, c.probe), c.want) << value::display_text(c.probe);
  // All the keyed probes share the one index for "b".
  EXPECT_EQ(set->values.size(), 1u);
}

TEST(ValueIndex, EveryPairTheEngineHoldsEqualSharesCandidates) {
  const std::pair<Value, Value> equal[] = {
      {Value::of_int(1), Value::of_float(1.0)},
      {Value::of_int(1), Value::of_text("1")},
      {Value::of_text("1.0"), Value::of_int(1)},
      {Value::of_float(-0.0), Value::of_int(0)},
      {Value::of_int(kTwo53), Value::of_float(9007199254740992.0)},
      {Value::of_text("2.5"), Value::of_float(2.5)},
      {Value::null(), Value::null()},
  };
  for (const auto& [probe, held_values] : equal) {
    // First confirms that the engine holds the two equal. The index then has to offer the node,
    // because a match it leaves out would never reach the exact comparison.
    ASSERT_TRUE(compare::compare_values(probe, held_values)) << value::display_text(probe);
    const IndexedScope w({held_values});
    auto set = set_of(w.ids);
    EXPECT_EQ(w.lookup(*set, probe), (std::vector<std::size_t>{0})) << value::display_text(probe);
  }
}

TEST(ValueIndex, BuiltOncePerPropertyEvenWhenEmpty) {
  IndexedScope w({Value::of_int(1), Value::of_int(2), Value::of_int(1)});
  w.a.set(w.ids[1], "c", Value::of_int(1));
  auto set = set_of(w.ids);
  EXPECT_EQ(w.lookup(*set, Value::of_int(1)), (std::vector<std::size_t>{0, 2}));
  // Building reads each of the three nodes once, and the second probe below adds no reads.
  EXPECT_EQ(w.a.reads, 3);
  EXPECT_EQ(w.lookup(*set, Value::of_int(2)), (std::vector<std::size_t>{1}));
  EXPECT_EQ(w.a.reads, 3);
  // Another property needs an index of its own, so the set then holds two.
  EXPECT_EQ(memo::lookup_by_value(w.a, *set, "c", Value::of_int(1)), (std::vector<NodeId>{w.ids[1]}));
  EXPECT_EQ(set->values.size(), 2u);

  auto empty = set_of({});
  EXPECT_TRUE(memo::lookup_by_value(w.a, *empty, "b", Value::of_int(1)).empty());
  // An empty index is stored too, which keeps "built and empty" distinct from "not built yet".
  EXPECT_EQ(empty->values.size(), 1u);
}

// ---- The step ----------------------------------------------------------------------

// /o/{p, q, r} with property a; /u/{x, y, z} with property b.
struct ValueArbor {
  ValueAdapter a;
  NodeId o = 0, p = 0, q = 0, r = 0, u = 0, x = 0, y = 0, z = 0;
  // The values are chosen to cross types: p holds 2 and meets y, while q holds the text "1" and
  // meets both x with 1.0 and z with 1. Node r is left without "a".
  ValueArbor() {
    o = a.add(0, "o");
    p = a.add(o, "p");
    q = a.add(o, "q");
    r = a.add(o, "r");
    u = a.add(0, "u");
    x = a.add(u, "x");
    y = a.add(u, "y");
    z = a.add(u, "z");
    a.set(p, "a", Value::of_int(2));
    a.set(q, "a", Value::of_text("1"));
    a.set(x, "b", Value::of_float(1.0));
    a.set(y, "b", Value::of_int(2));
    a.set(z, "b", Value::of_int(1));
  }
};

TEST(ValueMatch, ScopedMatchesInFirstOccurrenceOrderWithOneIndex) {
  ValueArbor w;
  const NodeId x = w.x, y = w.y, z = w.z;
  const BoxedAdapter doc = BoxedAdapter::of(std::move(w.a));
  const Outcome o = test::run_nodes(doc, "/o/*::a=>(/u/*::b)");
  ASSERT_FALSE(o.error) << *o.error;
  // Results follow the context nodes first and the scope second, so y, found through p, comes
  // before x and z, found through q.
  EXPECT_EQ(o.nodes, (std::vector<NodeId>{y, x, z}));
  // three context reads, one read per scope node for the index, one exact
  // read per candidate
  EXPECT_EQ(held_values(doc).reads, 3 + 3 + 3);
  EXPECT_EQ(held_values(doc).pushes, 2);  // r has no 'a': nothing is asked for it
}

TEST(ValueMatch, PushedCandidatesAreTestedAgain) {
  ValueArbor w;
  // The probe from q is "1", while y holds 2 and p has no "b", so both must be dropped by the
  // exact test.
  w.a.pushed = std::vector<NodeId>{w.y, w.z, w.p};  // only z holds 1
  const NodeId z = w.z;
  const BoxedAdapter doc = BoxedAdapter::of(std::move(w.a));
  EXPECT_EQ(test::run_nodes(doc, "/o/q::a=>(/u/*::b)").nodes, (std::vector<NodeId>{z}));
  // an empty answer is an answer
  ValueArbor v;
  // If this were taken as no answer, the scope would be searched and x and z would be found.
  v.a.pushed = std::vector<NodeId>{};
  const BoxedAdapter none = BoxedAdapter::of(std::move(v.a));
  EXPECT_EQ(test::run_nodes(none, "/o/q::a=>(/u/*::b)").nodes, (std::vector<NodeId>{}));
}

TEST(ValueMatch, TheWholeArborRefusalComesOnlyAfterTheProperty) {
  ValueArbor w;
  w.a.walks = false;
  const BoxedAdapter doc = BoxedAdapter::of(std::move(w.a));
  // Node r has no "a", so there is no value to look for and the query ends empty without an error,
  // even though this source refuses the walk.
  const Outcome lacking = test::run_nodes(doc, "/o/r::a=>(::b)");
  EXPECT_FALSE(lacking.error);
  EXPECT_TRUE(lacking.nodes.empty());
  const Outcome refused = test::run_nodes(doc, "/o/p::a=>(::b)");
  ASSERT_TRUE(refused.error);
  // Searches for the text inside the message, so anything around it does not matter.
  EXPECT_NE(refused.error->find("value match over the whole arbor: this source does not open to the walk — give "
                                "the match a scope, '=>(/path/*::b)'"),
            std::string::npos)
      << *refused.error;
  // with a scope the same source matches
  ValueArbor v;
  v.a.walks = false;
  const NodeId y = v.y;
  const BoxedAdapter scoped = BoxedAdapter::of(std::move(v.a));
  EXPECT_EQ(test::run_nodes(scoped, "/o/p::a=>(/u/*::b)").nodes, (std::vector<NodeId>{y}));
}

TEST(ValueMatch, UnscopedSelectsTheContextNodeItself) {
  ValueArbor w;
  // Gives q both sides of the match, a text "1" under "a" and an integer 1 under "b". Without a
  // scope the candidates come from the whole arbor, so q is found too, ahead of x and z because /o
  // was added before /u.
  w.a.set(w.q, "b", Value::of_int(1));
  const NodeId q = w.q, x = w.x, z = w.z;
  const BoxedAdapter doc = BoxedAdapter::of(std::move(w.a));
  EXPECT_EQ(test::run_nodes(doc, "/o/q::a=>(::b)").nodes, (std::vector<NodeId>{q, x, z}));
}

}  // namespace
}  // namespace vesko
