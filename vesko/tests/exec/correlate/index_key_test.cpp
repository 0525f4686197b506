/*
 * Checks index_key from both sides: values that compare equal may not get different keys, and
 * values that differ should not be lumped together. The first test takes its truth from
 * compare_values, the second fixes the exact key strings, and the third guards against keys too
 * coarse to narrow anything. A value without a key gives nullopt, which is a valid answer and not
 * a failure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "exec/compare/compare.hpp"
#include "value/index_key.hpp"
#include "value/temporal.hpp"

namespace vesko::value {
namespace {

// Keys narrow an index and never decide: whenever `=` holds, the two values
// must share a key or one of them must have none (then it is always tried).
TEST(IndexKey, EqualValuesNeverSeparate) {
  // This is 2^53. Above it a double can no longer hold every integer: 2^53 + 1 has no double of
  // its own, so a key made by way of a double would merge the two.
  const Value two53 = Value::of_int(9007199254740992);
  const Value big_float = Value::of_float(9007199254740992.0);
  struct Pair {
    Value left;
    Value right;
  };
  // The pairs cross kinds and spellings. 9223372036854774784 is 2^63 - 1024, the largest double
  // below 2^63, and the least int64 is exactly -2^63, so both ends of the integer range are met by
  // a real.
  const std::vector<Pair> equal_pairs = {
      {two53, big_float},
      {Value::of_int(-9007199254740992), Value::of_float(-9007199254740992.0)},
      {Value::of_text("9007199254740992"), big_float},
      {Value::of_text("9007199254740993"), Value::of_int(9007199254740993)},
      {Value::of_int(std::numeric_limits<std::int64_t>::min()), Value::of_float(-9223372036854775808.0)},
      {Value::of_int(9223372036854774784), Value::of_float(9223372036854774784.0)},
      {Value::of_int(1), Value::of_float(1.0)},
      {Value::of_float(-0.0), Value::of_float(0.0)},
      {Value::of_float(-0.0), Value::of_int(0)},
      {Value::of_text("1e3"), Value::of_int(1000)},
      {Value::of_text("01"), Value::of_int(1)},
      {Value::of_text("1,000"), Value::of_float(1000.0)},
      {Value::of_text("42"), Value::of_float(42.0)},
      {Value::of_text("0.5"), Value::of_float(0.5)},
      {Value::of_float(1e300), Value::of_text("1e300")},
      {Value::of_text("abc"), Value::of_text("abc")},
      {Value::null(), Value::null()},
      {Value::of_bool(true), Value::of_bool(true)},
      {Value::of_duration(Duration{90, 0}), Value::of_int(90)},
      {Value::of_duration(Duration{90, 0}), Value::of_text("PT1M30S")},
      {Value::of_instant(Temporal{1715500800, 0, 1, 0}), Value::of_int(1715500800)},
      {Value::of_instant(Temporal{1715500800, 0, 1, 0}), Value::of_text("2024-05-12T08:00:00Z")},
  };
  for (const Pair& p : equal_pairs) {
    // Establishes the premise first; for a pair that is not equal, the key check would prove
    // nothing.
    ASSERT_TRUE(compare::compare_values(p.left, p.right))
        << display_text(p.left) << " = " << display_text(p.right);
    const auto l = index_key(p.left);
    const auto r = index_key(p.right);
    // Durations and instants have no key, so for the last four pairs the equality above is the
    // whole check.
    if (l && r) {
      EXPECT_EQ(*l, *r) << display_text(p.left) << " = " << display_text(p.right);
    }
  }
}

TEST(IndexKey, KeysOfEachKind) {
  struct Case {
    Value value;
    std::optional<std::string> key;
  };
  // The prefix keeps kinds apart, so null ("0:") and empty text ("s:") do not meet. Text that
  // reads as a number is filed under "n:", because it can equal that number.
  const std::vector<Case> cases = {
      {Value::null(), "0:"},
      {Value::of_bool(false), "b:false"},
      {Value::of_int(-42), "n:-42"},
      {Value::of_float(42.0), "n:42"},
      {Value::of_text("42"), "n:42"},
      {Value::of_float(0.5), "n:0.5"},
      {Value::of_text("x"), "s:x"},
      {Value::of_text(""), "s:"},
      // a number by its exact value: a whole real as that integer
      {Value::of_int(9007199254740993), "n:9007199254740993"},
      {Value::of_float(9007199254740992.0), "n:9007199254740992"},
      {Value::of_list({Value::of_int(1)}), std::nullopt},
      {Value::of_record({}), std::nullopt},
      {Value::of_duration(Duration{1, 0}), std::nullopt},
      {Value::of_instant(Temporal{0, 0, 1, 0}), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(index_key(c.value), c.key) << display_text(c.value);
}

TEST(IndexKey, DifferentNumbersKeepDifferentKeys) {
  // Keys narrow only while they tell values apart.
  EXPECT_NE(index_key(Value::of_float(0.1)), index_key(Value::of_float(0.2)));
  EXPECT_NE(index_key(Value::of_int(7)), index_key(Value::of_int(8)));
  EXPECT_NE(index_key(Value::of_text("7")), index_key(Value::of_text("7a")));
  // Both lie beyond the int64 range, so a key that clamped them to an integer would make them one.
  EXPECT_NE(index_key(Value::of_float(1e19)), index_key(Value::of_float(2e19)));
  // an integer past 2^53 and the real its double would be
  EXPECT_NE(index_key(Value::of_int(9007199254740993)), index_key(Value::of_float(9007199254740992.0)));
  // Text must keep its digits too: read as a double, the first would round to the second.
  EXPECT_NE(index_key(Value::of_text("9007199254740993")), index_key(Value::of_text("9007199254740992.0")));
}

}  // namespace
}  // namespace vesko::value
