/*
 * Checks the operand helpers that work on plain values: listing and testing numeric ranges,
 * reading their bounds, negation and time literals. A range is first turned into a walk, which
 * validates step and length; the walk is then either expanded into values or asked about
 * membership without listing them. Much of the weight lies on the 64-bit limits, where simple
 * addition would overflow.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "exec/operand/operand.hpp"
#include "support/engine.hpp"
#include "support/tree_adapter.hpp"
#include "support/value_builders.hpp"

namespace vesko {
namespace {

using namespace vesko::testing;
using operand::RangeWalk;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// A refused range is reported as a failure and gives an empty list; the walk is dereferenced only
// when it exists.
std::vector<std::int64_t> listed(std::int64_t start, std::int64_t end, std::int64_t step) {
  auto walk = operand::range_walk(start, end, step);
  EXPECT_TRUE(walk) << (walk ? "" : walk.error());
  std::vector<Value> values;
  if (walk) operand::append_range_values(*walk, values);
  std::vector<std::int64_t> out;
  for (const Value& v : values) out.push_back(v.int_value());
  return out;
}

// The bounds decide the direction, and the sign of the step decides the anchor. A positive step
// counts from the start; a negative one is aligned to the end. For 1 to 10 by -4 that means 10, 6,
// 2, still listed from the start's side as 2, 6, 10.
TEST(RangeWalk, ListsFromTheStartTowardTheEnd) {
  using V = std::vector<std::int64_t>;
  EXPECT_EQ(listed(1, 10, -4), (V{2, 6, 10}));
  EXPECT_EQ(listed(10, 2, -3), (V{8, 5, 2}));
  EXPECT_EQ(listed(10, 1, 3), (V{10, 7, 4, 1}));
  EXPECT_EQ(listed(3, 3, -1), (V{3}));
}

TEST(RangeWalk, StopsAtTheSixtyFourBitEnds) {
  using V = std::vector<std::int64_t>;
  EXPECT_EQ(listed(kMax - 2, kMax, 1), (V{kMax - 2, kMax - 1, kMax}));
  EXPECT_EQ(listed(kMin + 1, kMin, 1), (V{kMin + 1, kMin}));
  // The step's magnitude is 2^63, which has no positive 64-bit form. Back from kMax it reaches -1,
  // and another step would pass kMin, so two values remain.
  EXPECT_EQ(listed(kMin, kMax, kMin), (V{-1, kMax}));
  EXPECT_EQ(listed(kMax, kMin, kMax), (V{kMax, 0, kMin + 1}));
  EXPECT_EQ(listed(kMin, kMax, kMax), (V{kMin, -1, kMax - 1}));
}

TEST(RangeWalk, RefusesZeroStepsAndRangesTooLongToList) {
  EXPECT_EQ(operand::range_walk(1, 5, 0).error(), "a range's step is not zero");
  EXPECT_FALSE(operand::range_walk(0, kMax, 1));
  EXPECT_FALSE(operand::range_walk(kMin, kMax, 1));
  // Both ends count, so 0 to the limit holds one value too many, while 1 to the limit just fits.
  EXPECT_FALSE(operand::range_walk(0, operand::kMaxRangeValues, 1));
  const auto longest = operand::range_walk(1, operand::kMaxRangeValues, 1);
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->count, operand::kMaxRangeValues);
}

TEST(RangeWalk, MembershipFromTheBounds) {
  const RangeWalk w = *operand::range_walk(1, 10, -4);  // 2, 6, 10
  struct Case {
    Value x;
    CompareOp op;
    bool range_left;
    std::optional<bool> holds;
  };
  // A comparison holds if some value of the range satisfies it. 5 lies within the bounds but off
  // the step, so equality fails. With the range on the left, "< 10" holds through 2, while "> 10"
  // fails because 10 is the largest. Booleans and null get no answer from the bounds.
  const std::vector<Case> cases = {
      {I(6), CompareOp::Eq, false, true},   {I(5), CompareOp::Eq, false, false},
      {I(1), CompareOp::Eq, false, false},  {I(14), CompareOp::Eq, false, false},
      {T("6"), CompareOp::Eq, false, true}, {F(6.0), CompareOp::Eq, false, true},
      {F(6.5), CompareOp::Eq, false, false}, {T("x"), CompareOp::Eq, false, false},
      {T("x"), CompareOp::Ne, false, true}, {I(2), CompareOp::Lt, false, true},
      {I(10), CompareOp::Lt, false, false}, {I(10), CompareOp::Gt, true, false},
      {I(10), CompareOp::Lt, true, true},   {I(2), CompareOp::Le, true, true},
      {B(true), CompareOp::Eq, false, std::nullopt}, {N(), CompareOp::Eq, false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(operand::range_holds(c.x, c.op, w, c.range_left), c.holds) << value::to_json(c.x);
  }
  const RangeWalk one = *operand::range_walk(4, 4, 1);
  // With a single value, "not equal" can fail; a range of several values always has one that
  // differs.
  EXPECT_EQ(operand::range_holds(I(4), CompareOp::Ne, one, false), false);
  EXPECT_EQ(operand::range_holds(I(5), CompareOp::Ne, one, false), true);
  const RangeWalk wide = *operand::range_walk(kMin, kMax, kMin);  // -1, kMax
  EXPECT_EQ(operand::range_holds(I(kMax), CompareOp::Eq, wide, false), true);
  EXPECT_EQ(operand::range_holds(I(kMin), CompareOp::Eq, wide, false), false);
}

TEST(RangeBound, ReadsIntegersAndIntegerTexts) {
  EXPECT_EQ(*operand::range_bound(T("7"), "start"), 7);
  EXPECT_EQ(operand::range_bound(F(2.5), "start").error(), "a range's start is an integer, not a number");
  EXPECT_EQ(operand::range_bound(T("7.5"), "end").error(), "a range's end is an integer, not text");
  EXPECT_EQ(operand::range_bound(N(), "step").error(), "a range's step is an integer, not null");
}

TEST(Negate, NumbersAndNumericTextsOnly) {
  EXPECT_EQ(operand::negate(T("12")).int_value(), -12);
  // 2^63 does not fit a signed 64-bit integer, so the result becomes a float instead of wrapping
  // back to kMin.
  const Value smallest = operand::negate(I(kMin));
  ASSERT_TRUE(smallest.is_float());
  EXPECT_EQ(smallest.float_value(), 9223372036854775808.0);
  EXPECT_TRUE(operand::negate(Dur(5)).is_null());
  EXPECT_TRUE(operand::negate(T("abc")).is_null());
}

TEST(CoerceTimeLiteral, InstantBeforeDurationBeforeText) {
  EXPECT_TRUE(operand::coerce_time_literal(T("2024-03-01"), UnitLookup{}).is_instant());
  EXPECT_TRUE(operand::coerce_time_literal(T("12h"), UnitLookup{}).is_duration());
  EXPECT_TRUE(operand::coerce_time_literal(T("abc"), UnitLookup{}).is_text());
  // Values that are not text pass through unchanged.
  EXPECT_TRUE(operand::coerce_time_literal(I(3), UnitLookup{}).is_int());
}

TEST(ComputedOperands, APatternAloneYieldsNothing) {
  test::TreeAdapter doc;
  Operand pattern{Operand::Pattern{{PatternSegment{true, ""}, PatternSegment{false, "a"}}}};
  std::vector<Value> out;
  operand::eval_operand(doc, 0, pattern, operand::Scope{}, out);
  EXPECT_TRUE(out.empty());
  // Yielding nothing is the defined result here, not a sign of an unsupported operand.
  EXPECT_FALSE(operand::unsupported_in_operand(pattern));
}

}  // namespace
}  // namespace vesko
