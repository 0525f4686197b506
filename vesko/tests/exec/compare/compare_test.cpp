/*
 * Pins down how values compare and what aggregates leave of a set of capsae. The comparison tests
 * feed pairs of values to compare_values, order_values and operator_holds, and check a prepared
 * text matcher against the general equality. The aggregate tests build capsae without topics on
 * fresh nodes of the fixture's document, let apply_aggregate replace the vector, and read the
 * value, origins, registers or diagnostic that remain. A FrameGuard is alive during each aggregate
 * call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec/commands/aggregate.hpp"
#include "exec/compare/compare.hpp"
#include "exec/run/run.hpp"
#include "support/tree_adapter.hpp"
#include "value/temporal.hpp"
#include "value/text_equality.hpp"

namespace vesko {
namespace {

using compare::Order;

Value T(std::string_view s) { return Value::of_text(s); }
Value I(std::int64_t i) { return Value::of_int(i); }
Value F(double f) { return Value::of_float(f); }
Value L(std::vector<Value> items) { return value::share_list(std::move(items)); }
Value instant(std::string_view text) { return Value::of_instant(*temporal::parse_instant(text)); }
Value period(std::string_view text) { return Value::of_period(*period::parse_absolute(text)); }

struct OrderCase {
  const char* what;
  Value left;
  Value right;
  bool equal;
  // Kept apart from equal because the two can disagree: Null equals Null, yet has no order against
  // it.
  Order order;
};

TEST(CompareValues, EqualityAndOrderFollowOneRuleList) {
  // A double cannot hold 2^53 + 1 and would round it to 2^53, so converting the integer first
  // would call that pair equal; the exact comparison says Greater. 2^63 - 1 against 2^63 is the
  // same trap with Less. Texts that both read as numbers compare as numbers, so "10" is above "9",
  // but "10" against "9a" goes byte by byte, where '1' sorts before '9'. Two like records are
  // neither equal nor ordered.
  const std::vector<OrderCase> cases = {
      {"null null", Value::null(), Value::null(), true, Order::Incomparable},
      {"null zero", Value::null(), I(0), false, Order::Incomparable},
      {"true true", Value::of_bool(true), Value::of_bool(true), true, Order::Incomparable},
      {"true false", Value::of_bool(true), Value::of_bool(false), false, Order::Incomparable},
      {"numeric texts", T("10"), T("9"), false, Order::Greater},
      {"text bytewise", T("10"), T("9a"), false, Order::Less},
      {"abc abd", T("abc"), T("abd"), false, Order::Less},
      {"prefix first", T("ab"), T("abc"), false, Order::Less},
      {"int float", I(1), F(1.0), true, Order::Equal},
      {"exponent text", T("1e3"), I(1000), true, Order::Equal},
      {"grouped text", T("1,000"), I(1000), true, Order::Equal},
      {"leading zero", T("01"), I(1), true, Order::Equal},
      {"nan text is no number", T("nan"), T("nan"), true, Order::Equal},
      // an integer against a real by their exact values
      {"mixed exactly", I((1LL << 53) + 1), F(9007199254740992.0), false, Order::Greater},
      {"mixed equal", I(1LL << 53), F(9007199254740992.0), true, Order::Equal},
      {"below 2^63", I(9223372036854775807LL), F(9223372036854775808.0), false, Order::Less},
      {"fraction", I(-3), F(-2.5), false, Order::Less},
      {"ints exact", I((1LL << 53) + 1), I(1LL << 53), false, Order::Greater},
      {"text number", T("abc"), I(1), false, Order::Incomparable},
      {"offsets", instant("2024-05-12T10:00:00+02:00"), instant("2024-05-12T08:00:00Z"), true, Order::Equal},
      {"instant seconds", instant("1970-01-01T00:01:00Z"), I(60), true, Order::Equal},
      {"months", period("2024-05"), period("2024-06"), false, Order::Less},
      {"year holds month", period("2024"), period("2024-05"), true, Order::Equal},
      {"year as int", period("2024-05"), I(2024), true, Order::Equal},
      {"duration text", Value::of_duration(Duration{90, 0}), T("PT1M30S"), true, Order::Equal},
      {"duration int", Value::of_duration(Duration{90, 0}), I(90), true, Order::Equal},
      {"records", Value::of_record({Field{"a", I(1)}}), Value::of_record({Field{"a", I(1)}}), false,
       Order::Incomparable},
  };
  for (const OrderCase& c : cases) {
    EXPECT_EQ(compare::compare_values(c.left, c.right), c.equal) << c.what;
    EXPECT_EQ(compare::order_values(c.left, c.right), c.order) << c.what;
  }
}

struct OpCase {
  const char* what;
  Value left;
  CompareOp op;
  Value right;
  bool holds;
};

TEST(CompareOperators, ListsAreSearchedElementWise) {
  std::vector<Value> texts;
  // Runs from 2 to 64, which makes 63 texts; one more reaches the 64 at which a list of texts is
  // answered by exact membership.
  for (int i = 2; i < 65; ++i) texts.push_back(T(std::to_string(i)));
  std::vector<Value> short_texts = texts;
  short_texts.push_back(T("1"));  // 64 texts: exact text membership
  // Dropping one text and adding "1" keeps this list at 63, so "01" is compared as a number and
  // found. In the list of 64 it is looked up by spelling and missed.
  texts.erase(texts.begin());
  texts.push_back(T("1"));  // 63 texts: scanned, numeric texts equal
  std::vector<Value> mixed = short_texts;
  mixed.back() = I(1);  // 64 elements, one not a text: scanned
  // An operator against a list holds if some element satisfies it, so 3 is both less than and
  // greater than the list 1, 5. Ne is the opposite of Eq, not a search for a differing element:
  // the list 1, 2 Ne 1 is false although 2 differs. Two lists compare for equality as wholes,
  // order included. Le fails for Null against Null because it asks for an order.
  const std::vector<OpCase> cases = {
      {"member", L({I(1), I(2)}), CompareOp::Eq, I(1), true},
      {"member ne", L({I(1), I(2)}), CompareOp::Ne, I(1), false},
      {"absent", L({I(1), I(2)}), CompareOp::Eq, I(3), false},
      {"absent ne", L({I(1), I(2)}), CompareOp::Ne, I(3), true},
      {"same list", L({I(1), I(2)}), CompareOp::Eq, L({I(1), I(2)}), true},
      {"other order", L({I(1), I(2)}), CompareOp::Eq, L({I(2), I(1)}), false},
      {"other order ne", L({I(1), I(2)}), CompareOp::Ne, L({I(2), I(1)}), true},
      {"empty lists", L({}), CompareOp::Eq, L({}), true},
      {"empty against one", L({}), CompareOp::Ne, I(1), true},
      {"empty against one eq", L({}), CompareOp::Eq, I(1), false},
      {"less than some", I(3), CompareOp::Lt, L({I(1), I(5)}), true},
      {"greater than some", I(3), CompareOp::Gt, L({I(1), I(5)}), true},
      {"63 texts scanned", T("01"), CompareOp::Eq, L(texts), true},
      {"64 texts hashed", T("01"), CompareOp::Eq, L(short_texts), false},
      {"64 texts exact", T("1"), CompareOp::Eq, L(short_texts), true},
      {"64 texts ne", T("01"), CompareOp::Ne, L(short_texts), true},
      {"64 mixed scanned", T("01"), CompareOp::Eq, L(mixed), true},
      {"incomparable ne", T("x"), CompareOp::Ne, I(1), true},
      {"incomparable ge", T("x"), CompareOp::Ge, I(1), false},
      {"null le", Value::null(), CompareOp::Le, Value::null(), false},
      {"nested list", L({L({I(4)})}), CompareOp::Gt, I(3), true},
  };
  for (const OpCase& c : cases) EXPECT_EQ(compare::operator_holds(c.left, c.op, c.right), c.holds) << c.what;
}

TEST(CompareOperators, TheHashedListFollowsTheListAsked) {
  // Two long lists one after the other: the second is not answered from
  // the set of the first.
  std::vector<Value> a;
  std::vector<Value> b;
  // 70 texts put both lists above the 64 that switches to the set.
  for (int i = 0; i < 70; ++i) {
    a.push_back(T("a" + std::to_string(i)));
    b.push_back(T("b" + std::to_string(i)));
  }
  EXPECT_TRUE(compare::operator_holds(T("a5"), CompareOp::Eq, L(a)));
  EXPECT_FALSE(compare::operator_holds(T("a5"), CompareOp::Eq, L(b)));
  // b5 shows that the second list gets a working set of its own, not merely an empty answer.
  EXPECT_TRUE(compare::operator_holds(T("b5"), CompareOp::Eq, L(b)));
}

TEST(TextEquality, AgreesWithTheEqualityOfTwoTexts) {
  // Every pair of a grid of texts: numbers in several spellings, texts that
  // look numeric but are not, non-finite words, integers beyond 2^53,
  // dates, quantities and durations (all plain texts here).
  const std::vector<std::string> texts = {
      "1", "1.0", "01", "+1", "1e0", "1.00", " 1", "1 ", "2", "-0", "0", "0.0", "-0.0", "1,000", "1000",
      "1e3", "1 000", "nan", "NaN", "inf", "-inf", "1e999", "9007199254740993", "9007199254740992",
      "9007199254740992.0", "", " ", "a", "A", "a ", "true", "null", "2024", "2024-05", "5 km", "5000",
      "PT1M", "60", "0x10", "16", "1.5", "1,5", "abc", "250", "0250", "250.0", "250.5", "-250", "2.5e2",
      "00", "0e0", "999999999999999", "999999999999999.0", "1000000000000000", "1e15", "1e14",
      "100000000000000", "18446744073709551616", "-9223372036854775808", "1.5e-300",
  };
  for (const std::string& key : texts) {
    // Built once per key and then asked about every text. Both loops run over the same grid, so
    // each pair is tried in both directions.
    const value::TextEquality equals(key);
    for (const std::string& text : texts) {
      EXPECT_EQ(equals(text), compare::compare_values(T(text), T(key))) << '"' << text << "\" = \"" << key << '"';
    }
  }
}

class AggregateTest : public ::testing::Test {
 protected:
  test::TreeAdapter doc;
  // Each capsa stands on a new node named item and has no topic, so an aggregate has to work from
  // the node itself.
  std::vector<CapsaItem> nodes(int n) {
    std::vector<CapsaItem> out;
    for (int i = 0; i < n; ++i) {
      CapsaItem c;
      c.node = doc.add(doc.root(), "item");
      out.push_back(std::move(c));
    }
    return out;
  }
  static NamedCall call(std::string name) { return NamedCall{std::move(name), {}}; }
};

TEST_F(AggregateTest, CountKeepsTheFirstNodeAndEightOrigins) {
  run::FrameGuard guard(run::RunOptions{});
  std::vector<CapsaItem> capsae = nodes(12);
  const NodeId first = capsae.front().node;
  capsae.push_back(capsae.front());  // a node offered twice counts once
  commands::apply_aggregate(call("count"), capsae, doc);
  ASSERT_EQ(capsae.size(), 1u);
  // The count is of capsae, 12 + 1 = 13, while the origins are distinct nodes: 12, of which 8 are
  // listed and 4 merely counted as elided. Counting the repeated node again would make that 5.
  EXPECT_EQ(capsae[0].topic->int_value(), 13);
  EXPECT_EQ(capsae[0].node, first);
  EXPECT_EQ(capsae[0].nodes.refs.size(), 8u);
  EXPECT_EQ(capsae[0].nodes.elided, 4u);
  EXPECT_EQ(capsae[0].nodes.refs[0].id, first);
}

TEST_F(AggregateTest, EmptyContextStandsOnTheRoot) {
  run::FrameGuard guard(run::RunOptions{});
  std::vector<CapsaItem> capsae;
  commands::apply_aggregate(call("count"), capsae, doc);
  // No input still gives one answer, a 0 with no origins, placed on the root since there is no
  // first node to take.
  ASSERT_EQ(capsae.size(), 1u);
  EXPECT_EQ(capsae[0].topic->int_value(), 0);
  EXPECT_EQ(capsae[0].node, doc.root());
  EXPECT_TRUE(capsae[0].nodes.refs.empty());
}

TEST_F(AggregateTest, OnlyRegistersCommonToAllSurvive) {
  run::FrameGuard guard(run::RunOptions{});
  std::vector<CapsaItem> capsae = nodes(2);
  for (CapsaItem& c : capsae) c.edit_rare().registers.push_back(registers::Register{{}, "k", I(1), {}});
  capsae[0].edit_rare().registers.push_back(registers::Register{{}, "j", I(1), {}});
  // compare_values calls 1 and 1.0 equal, so this case shows that surviving needs a stricter
  // match: j goes, k stays.
  capsae[1].edit_rare().registers.push_back(registers::Register{{}, "j", F(1.0), {}});  // not structurally equal
  commands::apply_aggregate(call("count"), capsae, doc);
  ASSERT_EQ(capsae.size(), 1u);
  ASSERT_EQ(capsae[0].registers().size(), 1u);
  EXPECT_EQ(capsae[0].registers()[0].name, "k");
}

TEST_F(AggregateTest, RefusalsLeaveNoCapsae) {
  {
    run::FrameGuard guard(run::RunOptions{});
    std::vector<CapsaItem> capsae = nodes(2);
    commands::apply_aggregate(call("encoding"), capsae, doc);
    EXPECT_TRUE(capsae.empty());
  }
  // rfind with position 0 tests for a prefix; with no diagnostic the empty string gives npos and
  // the check fails.
  EXPECT_EQ(run::take_diagnostic().value_or("").rfind("the encoding command stands last", 0), 0u);
}

TEST_F(AggregateTest, NodesStandByTheirContentNotTheirNames) {
  std::vector<CapsaItem> capsae = nodes(3);  // all named "item"
  for (int i = 0; i < 3; ++i) doc.set_value(capsae[i].node, Value::of_int(5 + 2 * i));
  // The contents are 5, 7 and 9: their sum is 21, and pairs gives one capsa for each unordered
  // pair, three in all.
  const struct {
    const char* command;
    const char* want;
  } cases[] = {
      {"sum", "21"},
      {"max", "9"},
      {"join", "5, 7, 9"},
      {"pairs", "5, 7 5, 9 7, 9"},
  };
  for (const auto& c : cases) {
    run::FrameGuard guard(run::RunOptions{});
    // apply_aggregate replaces the vector it is given, so the source is copied for every command.
    std::vector<CapsaItem> stream = capsae;
    NamedCall named = call(c.command);
    if (std::string_view(c.command) == "join") {
      named.operands.push_back(Box<CommandArg>::make(CommandArg{CommandArg::Literal{Value::of_text(", ")}}));
    }
    commands::apply_aggregate(named, stream, doc);
    std::string got;
    for (const CapsaItem& r : stream) got += (got.empty() ? "" : " ") + value::display_text(*r.topic);
    EXPECT_EQ(got, c.want) << c.command;
    EXPECT_EQ(run::take_diagnostic(), std::nullopt) << c.command;
  }
}

TEST(TableFunction, TheTableGuardPassesCountAndRefusesOthers) {
  Table t;
  t.rows.push_back({I(1)});
  std::vector<Value> stream = {value::new_table(t), I(2)};
  {
    run::FrameGuard guard(run::RunOptions{});
    const std::vector<Value> out = stdlib::apply_table_function(NamedCall{"count", {}}, stream);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].int_value(), 2);
  }
  EXPECT_EQ(run::take_diagnostic(), std::nullopt);
  {
    run::FrameGuard guard(run::RunOptions{});
    const std::vector<Value> out = stdlib::apply_table_function(NamedCall{"sum", {}}, stream);
    // The refused sum answers with one Null and a diagnostic, unlike the refused encoding command
    // above, which leaves no capsa.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].is_null());
  }
  EXPECT_NE(run::take_diagnostic().value_or("").find("is a table; '| @' reads its rows"), std::string::npos);
}

}  // namespace
}  // namespace vesko
