/*
 * Checks the commands that pick, deduplicate and sort capsae, together with the rank arithmetic,
 * sort-key hashing and collator lookup under them. The tests build a vector of capsae, let
 * order_prepared or order_stream rearrange it in place, and read the outcome from the node ids,
 * which serve as labels. order_stream also takes the document, since capsae without a topic are
 * compared by their node's content. The run locale isn't an argument: it reaches the code through
 * the options of the FrameGuard in force, and a refusal is fetched afterwards with
 * take_diagnostic.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bellune/src/collator.hpp"
#include "exec/commands/function_args.hpp"
#include "exec/commands/ordering.hpp"
#include "exec/run/run_options.hpp"
#include "support/tree_adapter.hpp"
#include "value/siphash.hpp"

namespace vesko {
namespace {

// The magnitude of this value doesn't fit in int64, so negating it overflows. It stands in the
// table as a count, where all ten are kept, and as a range bound.
constexpr std::int64_t kOrderMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kOrderMax = std::numeric_limits<std::int64_t>::max();

using Span = std::optional<std::pair<std::size_t, std::size_t>>;

CommandArg count(std::int64_t k) { return CommandArg{CommandArg::Literal{Value::of_int(k)}}; }
// A nullopt bound leaves that end of the range open.
CommandArg range(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
  return CommandArg{CommandArg::RangeArg{a, b}};
}

// Arguments count ranks from 1 and include both ends, while spans are zero-based and exclude their
// end: ranks 2 to 4 become {1, 4}.
struct RankCase {
  CommandArg arg;
  bool from_end;
  Span span;  // over ten capsae
};

TEST(RankSpan, CountsRanksAndRangesOverTen) {
  const auto keep = [](std::size_t s, std::size_t e) { return Span{{s, e}}; };
  // An empty selection is the span {0, 0}. It differs from nullopt, which means that the argument
  // is no count or range at all.
  const Span none = keep(0, 0);
  // Negative ranks count back from ten: -3 to -2 are ranks 8 to 9, so {7, 9}. With from_end set,
  // rank 1 is the last capsa: ranks 2 to 4 cover positions 10 - 4 = 6 up to 10 - 2 + 1 = 9. Counts
  // beyond ten are cut to ten, and a range whose start lies after its end is empty.
  const std::vector<RankCase> cases = {
      {count(3), false, keep(0, 3)},
      {count(-2), false, keep(8, 10)},
      {range(2, 4), false, keep(1, 4)},
      {range(std::nullopt, 2), false, keep(0, 2)},
      {range(5, 2), false, none},
      {count(20), false, keep(0, 10)},
      {count(0), false, none},
      {count(-1), false, keep(9, 10)},
      {range(-3, -2), false, keep(7, 9)},
      {count(3), true, keep(7, 10)},
      {count(-2), true, keep(0, 2)},
      {range(1, 3), true, keep(7, 10)},
      {range(2, 4), true, keep(6, 9)},
      {count(0), true, none},
      {count(-1), true, keep(0, 1)},
      // The 64-bit limits.
      {count(kOrderMin), false, keep(0, 10)},
      {count(kOrderMax), false, keep(0, 10)},
      {count(kOrderMin), true, keep(0, 10)},
      {count(kOrderMax), true, keep(0, 10)},
      {range(kOrderMin, kOrderMin), false, none},
      {range(kOrderMax, std::nullopt), false, none},
      {range(kOrderMin, kOrderMax), false, keep(0, 10)},
      {range(kOrderMin, kOrderMax), true, keep(0, 10)},
      {range(std::nullopt, kOrderMin), true, none},
      {range(kOrderMax, kOrderMax), true, none},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(stdlib::position_window(&cases[i].arg, 10, cases[i].from_end), cases[i].span) << "case " << i;
  }
}

TEST(RankSpan, NoSpanForOtherArgumentsOrNone) {
  // Neither a text that looks like a number nor a whole-valued float is taken as a count; it must
  // be an integer literal.
  const CommandArg text{CommandArg::Literal{Value::of_text("3")}};
  const CommandArg real{CommandArg::Literal{Value::of_float(2.0)}};
  EXPECT_EQ(stdlib::position_window(&text, 10, false), std::nullopt);
  EXPECT_EQ(stdlib::position_window(&real, 10, true), std::nullopt);
  EXPECT_EQ(stdlib::position_window(nullptr, 10, false), std::nullopt);
  const CommandArg three = count(3);
  // A valid count over no capsae still gives a span, an empty one, rather than nullopt.
  EXPECT_EQ(stdlib::position_window(&three, 0, false), (Span{{0, 0}}));
}

// Builds a capsa whose topic is v and whose node list holds the single ref {origin, 1}. After a
// merge the refs therefore tell which inputs went into a result.
CapsaItem value_capsa(Value v, NodeId origin) {
  CapsaItem c;
  c.node = origin;
  c.topic = std::move(v);
  c.nodes = NodeList::single(origin, 1);
  return c;
}

NamedCall call(std::string name) { return NamedCall{std::move(name), {}}; }

TEST(Unique, EqualSortKeysAreOneAndTheirNodesMerge) {
  std::vector<CapsaItem> capsae;
  capsae.push_back(value_capsa(Value::of_int(1), 11));
  capsae.push_back(value_capsa(Value::of_float(1.0), 12));
  capsae.push_back(value_capsa(Value::of_text("x"), 13));
  capsae.push_back(value_capsa(Value::of_text("1"), 14));
  capsae.push_back(value_capsa(Value::of_int(2), 15));
  // 1, 1.0 and "1" share a sort key. The first one met survives in its place with its own topic,
  // and the refs of the others are appended in input order: 11, 12, 14.
  commands::order_prepared(call("unique"), capsae, {}, UnitLookup{});
  ASSERT_EQ(capsae.size(), 3u);
  EXPECT_EQ(capsae[0].topic->int_value(), 1);
  EXPECT_EQ(capsae[1].topic->text(), "x");
  EXPECT_EQ(capsae[2].topic->int_value(), 2);
  EXPECT_EQ(capsae[0].nodes.refs, (std::vector<NodeRef>{{11, 1}, {12, 1}, {14, 1}}));
  EXPECT_EQ(capsae[1].nodes.refs, (std::vector<NodeRef>{{13, 1}}));
}

TEST(Unique, NodesAreKeyedByContentApartFromValues) {
  test::TreeAdapter doc;
  const NodeId a = doc.add(doc.root(), "x");
  const NodeId b = doc.add(doc.root(), "x");
  const NodeId c = doc.add(doc.root(), "y");
  doc.set_value(a, Value::of_text("x"));
  doc.set_value(b, Value::of_text("z"));
  doc.set_value(c, Value::of_text("x"));
  // These start without a topic and with an empty node list, so they are node capsae until
  // value_capsa replaces number 4.
  std::vector<CapsaItem> capsae(6);
  capsae[0].node = a;
  capsae[1].node = a;  // the same node twice
  capsae[1].nodes = NodeList::single(a, 2);
  capsae[2].node = b;  // another node of the same name, holding another text
  capsae[3].node = c;  // another node holding what the first holds
  capsae[3].nodes = NodeList::single(c, 3);
  capsae[4] = value_capsa(Value::of_text("x"), a);
  capsae[5].node = c;  // met again after its content was matched
  commands::order_stream(call("unique"), capsae, doc);
  ASSERT_EQ(capsae.size(), 3u);
  EXPECT_EQ(capsae[0].node, a);
  EXPECT_FALSE(capsae[0].topic);  // still its node
  // Capsae 0 and 5 bring no refs of their own. The ref {a, 2} comes from capsa 1, which is the
  // same node, and {c, 3} from capsa 3, whose node holds the same text "x".
  EXPECT_EQ(capsae[0].nodes.refs, (std::vector<NodeRef>{{a, 2}, {c, 3}}));
  EXPECT_EQ(capsae[1].node, b);
  EXPECT_FALSE(capsae[1].topic);
  EXPECT_EQ(capsae[2].nodes.refs, (std::vector<NodeRef>{{a, 1}}));  // the value stays apart
}

TEST(Unique, ElidedCountsAddAndSaturate) {
  std::vector<CapsaItem> capsae;
  // Ten equal values merge into one capsa. Refs beyond kNodeListCap are counted in elided, which
  // the last capsa already has at its maximum, so the sum must stop there instead of wrapping
  // round to a small number.
  for (NodeId n = 1; n <= 10; ++n) capsae.push_back(value_capsa(Value::of_int(7), n));
  capsae.back().nodes.elided = kElidedMax;
  commands::order_prepared(call("unique"), capsae, {}, UnitLookup{});
  ASSERT_EQ(capsae.size(), 1u);
  EXPECT_EQ(capsae[0].nodes.refs.size(), kNodeListCap);
  EXPECT_EQ(capsae[0].nodes.elided, kElidedMax);
}

TEST(OrderStream, NodeCapsaePassAsTheirNodesAndSortByContent) {
  test::TreeAdapter doc;
  const NodeId t = doc.add(doc.root(), "title");
  const NodeId u = doc.add(doc.root(), "author");
  const NodeId v = doc.add(doc.root(), "year");
  doc.set_value(t, Value::of_text("b"));
  doc.set_value(u, Value::of_text("c"));
  doc.set_value(v, Value::of_text("a"));
  // Makes a fresh set for each command, because order_stream changes the vector it is given. The
  // list of t starts with an elided count of 3, which is looked for again after the command.
  const auto nodes = [&] {
    std::vector<CapsaItem> capsae(3);
    capsae[0].node = t;
    capsae[0].nodes = NodeList::from_refs({{u, 0}, {t, 0}}, 3);
    capsae[1].node = u;
    capsae[2].node = v;
    return capsae;
  };
  // Sorting by text gives a, b, c, hence v, t, u; by name it would be author, title, year, hence
  // u, t, v. The three texts differ, so unique keeps them all.
  const struct {
    const char* command;
    std::vector<NodeId> order;
  } cases[] = {
      {"reverse", {v, u, t}},
      {"first", {t}},
      {"last", {v}},
      {"unique", {t, u, v}},
      {"sort", {v, t, u}},  // by the nodes' own texts, not their names
  };
  run::FrameGuard frame(run::RunOptions{});
  for (const auto& c : cases) {
    std::vector<CapsaItem> capsae = nodes();
    commands::order_stream(call(c.command), capsae, doc);
    std::vector<NodeId> order;
    for (const CapsaItem& item : capsae) {
      order.push_back(item.node);
      EXPECT_FALSE(item.topic) << c.command;
    }
    EXPECT_EQ(order, c.order) << c.command;
    for (const CapsaItem& item : capsae) {
      // Not every command keeps t: last leaves v alone, so the check applies where t is still
      // there.
      if (item.node == t) {
        EXPECT_EQ(item.nodes.elided, 3u) << c.command;  // its origins travel unchanged
      }
    }
  }
}

TEST(Sort, DefaultOrderIsStableOverValueKeys) {
  std::vector<CapsaItem> capsae;
  const std::vector<Value> topics = {Value::of_text("b"), Value::of_int(10), Value::of_float(1.0), Value::of_int(9),
                                     Value::of_int(1), Value::null(), Value::of_text("a")};
  for (std::size_t i = 0; i < topics.size(); ++i) capsae.push_back(value_capsa(topics[i], i));
  commands::order_prepared(call("sort"), capsae, {}, UnitLookup{});
  std::vector<NodeId> order;
  for (const CapsaItem& c : capsae) order.push_back(c.node);
  // Read as topics this is Null, 1.0, 1, 9, 10, "a", "b". Nodes 2 and 4 have equal keys and keep
  // their input order, which is what shows the sort to be stable.
  EXPECT_EQ(order, (std::vector<NodeId>{5, 2, 4, 3, 1, 6, 0}));
}

// Takes the literals by value so that each can be moved into its boxed operand.
NamedCall sort_with(std::vector<Value> literals) {
  NamedCall c = call("sort");
  for (Value& v : literals) c.operands.push_back(Box<CommandArg>::make(CommandArg{CommandArg::Literal{std::move(v)}}));
  return c;
}

// Sorts capsae_count equal texts under the given run locale and returns the diagnostic that was
// left, or nullopt if there was none.
std::optional<std::string> sort_diagnostic(const NamedCall& c, std::optional<std::string> run_locale,
                                           std::size_t capsae_count) {
  std::vector<CapsaItem> capsae;
  for (std::size_t i = 0; i < capsae_count; ++i) capsae.push_back(value_capsa(Value::of_text("t"), i));
  {
    run::RunOptions options;
    options.locale = std::move(run_locale);
    run::FrameGuard frame(options);
    commands::order_prepared(c, capsae, {}, UnitLookup{});
  }
  // Taken after the guard's scope has closed, so the diagnostic has to outlive the frame in which
  // it was raised. Taking it also keeps it from showing up in the next call.
  return run::take_diagnostic();
}

TEST(Sort, ALocaleWithoutCollationIsReportedOnEveryPath) {
  const Value atergo = Value::of_text("atergo");
  // No capsae at all, and still a report: the locale is checked whether or not there is anything
  // to sort.
  EXPECT_EQ(sort_diagnostic(sort_with({Value::of_text("xx-YY")}), std::nullopt, 0),
            "sort: no collation for locale xx-YY");
  // Adding atergo to an explicit locale doesn't hide that the locale can't be used.
  EXPECT_EQ(sort_diagnostic(sort_with({Value::of_text("ja"), atergo}), std::nullopt, 3),
            "sort: no collation for locale ja");
  // A run locale without a collator is the same refusal, not the root order.
  EXPECT_EQ(sort_diagnostic(call("sort"), "xx-YY", 2), "sort: no collation for locale xx-YY");
  // The run locale matters when sort is left to its default order. With atergo or a locale of its
  // own, as in the next line, an unusable run locale goes unreported.
  EXPECT_EQ(sort_diagnostic(sort_with({atergo}), "xx-YY", 2), std::nullopt);
  EXPECT_EQ(sort_diagnostic(sort_with({Value::of_text("de")}), "xx-YY", 2), std::nullopt);
  EXPECT_EQ(sort_diagnostic(call("sort"), "sv", 2), std::nullopt);
}

TEST(Sort, RunLocaleOrdersPlainTextsOnly) {
  std::vector<CapsaItem> capsae;
  // Node i holds topic i, so the expected ids read "9", "10", "a", "z", "ö". As plain texts "10"
  // would come before "9".
  const std::vector<Value> topics = {Value::of_text("z"), Value::of_text("ö"), Value::of_text("10"),
                                     Value::of_text("9"), Value::of_text("a")};
  for (std::size_t i = 0; i < topics.size(); ++i) capsae.push_back(value_capsa(topics[i], i));
  {
    run::RunOptions options;
    options.locale = "sv";
    run::FrameGuard frame(options);
    commands::order_prepared(call("sort"), capsae, {}, UnitLookup{});
  }
  EXPECT_EQ(run::take_diagnostic(), std::nullopt);
  std::vector<NodeId> order;
  for (const CapsaItem& c : capsae) order.push_back(c.node);
  // Numeric texts stay numbers; texts in Swedish order, ö after z.
  EXPECT_EQ(order, (std::vector<NodeId>{3, 2, 4, 0, 1}));
}

// Keys that compare equal hash alike under a keyed hasher.
std::uint64_t keyed_hash(const Value& v) {
  // The key is fixed, so a failure repeats from run to run. Each call starts a new hasher, because
  // a hasher's state depends on everything written to it before.
  SipHasher<1, 3> h(0x0123456789abcdefULL, 0xfedcba9876543210ULL);
  value::hash_sort_key(value::sort_key(v), h);
  return h.finish();
}

TEST(SortKeyHash, AgreesWithSortKeyEquality) {
  // The values sit where equality is easy to get wrong: one and zero as integer, float and text,
  // negative zero, and "x" beside "x ". The last two are the largest int64 and the float 2^63,
  // which differ by one but become the same number if the integer is converted to a double.
  const std::vector<Value> values = {
      Value::of_int(1),      Value::of_float(1.0),  Value::of_text("1"),   Value::of_text("1.0"),
      Value::of_float(0.0),  Value::of_float(-0.0), Value::of_int(0),      Value::of_text("-0"),
      Value::of_int(2),      Value::of_text("x"),   Value::of_text("x "),  Value::null(),
      Value::of_bool(false), Value::of_text(""),    Value::of_int(kOrderMax),   Value::of_float(9.2233720368547758e18),
  };
  for (const Value& a : values) {
    for (const Value& b : values) {
      // Equality is taken from compare_sort_keys instead of a table, so the test ties the two
      // functions together: a change in how keys compare must be matched in how they hash.
      const bool equal = value::compare_sort_keys(value::sort_key(a), value::sort_key(b)) == 0;
      if (equal) {
        EXPECT_EQ(keyed_hash(a), keyed_hash(b)) << value::display_text(a) << " vs " << value::display_text(b);
      } else {
        // A hash may in general collide for different keys. Here the key and the values are fixed,
        // so the check comes out the same each time.
        EXPECT_NE(keyed_hash(a), keyed_hash(b)) << value::display_text(a) << " vs " << value::display_text(b);
      }
    }
  }
  // These two pairs are named outright, so they hold even if the comparison used in the loop were
  // to change.
  EXPECT_EQ(keyed_hash(Value::of_int(1)), keyed_hash(Value::of_text("1")));
  EXPECT_EQ(keyed_hash(Value::of_float(-0.0)), keyed_hash(Value::of_int(0)));
}

// run_collator has three outcomes: a null pointer when no locale is set, a collator for a known
// one, and an error for one it can't serve. A caller has to test the pointer as well as the result
// before using it.
TEST(RunCollator, NoneWithoutALocaleOneForAKnownOneAndARefusalOtherwise) {
  {
    run::RunOptions options;
    run::FrameGuard frame(options);
    auto none = stdlib::run_collator();
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->get(), nullptr);
  }
  {
    run::RunOptions options;
    options.locale = "sv";
    run::FrameGuard frame(options);
    auto sv = stdlib::run_collator();
    ASSERT_TRUE(sv.has_value());
    ASSERT_NE(sv->get(), nullptr);
    EXPECT_EQ((*sv)->compare("z", "ö"), bellune::Ordering::Less);
  }
  {
    run::RunOptions options;
    options.locale = "xx-YY";
    run::FrameGuard frame(options);
    auto refused = stdlib::run_collator();
    ASSERT_FALSE(refused.has_value());
    // The message has no "sort: " in front, unlike the diagnostic from the sort command for the
    // same locale.
    EXPECT_EQ(refused.error(), "no collation for locale xx-YY");
  }
}

TEST(RunCollator, WithoutALocaleTextsSortInValueOrder) {
  std::vector<CapsaItem> capsae;
  const std::vector<Value> topics = {Value::of_text("é"), Value::of_text("b"), Value::of_text("B"),
                                     Value::of_text("a")};
  for (std::size_t i = 0; i < topics.size(); ++i) capsae.push_back(value_capsa(topics[i], i));
  {
    run::RunOptions options;
    run::FrameGuard frame(options);
    commands::order_prepared(call("sort"), capsae, {}, UnitLookup{});
  }
  EXPECT_EQ(run::take_diagnostic(), std::nullopt);
  std::vector<NodeId> order;
  for (const CapsaItem& c : capsae) order.push_back(c.node);
  std::vector<NodeId> expected = {0, 1, 2, 3};
  // The expected order is computed with value::compare, not written out, so the test says that
  // sorting without a locale agrees with that function. Node ids double as indices into topics,
  // and starting from 0, 1, 2, 3 with a stable sort keeps ties in input order.
  std::stable_sort(expected.begin(), expected.end(),
                   [&](NodeId a, NodeId b) { return value::compare(topics[a], topics[b]) < 0; });
  EXPECT_EQ(order, expected);
}

}  // namespace
}  // namespace vesko
