#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "stdlib/measures.hpp"

namespace vesko {
namespace {

using Pairs = std::vector<std::pair<double, double>>;

std::optional<double> measured(const char* name, const Pairs& pairs) {
  const Value v = stdlib::named_stream_measure(name, pairs);
  if (v.is_null()) return std::nullopt;
  EXPECT_TRUE(v.is_float()) << name;
  return v.float_value();
}

TEST(NamedStreamMeasure, FormulasAndTheirDegenerateInputs) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    Pairs pairs;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"corr", {{1, 2}, {2, 4}, {3, 6}}, 1.0},
      {"corr", {{1, 3}, {2, 2}, {3, 1}}, -1.0},
      {"corr", {{1, 5}, {2, 5}, {3, 5}}, std::nullopt},  // no spread in y
      {"corr", {{1, 5}}, std::nullopt},
      {"corr", {}, std::nullopt},
      {"corr", {{1, 2}, {nan, 4}}, std::nullopt},  // not finite
      {"spearman", {{1, 10}, {2, 100}, {3, 1000}}, 1.0},
      // Ranks 1.5, 1.5, 3 against 3, 2, 1.
      {"spearman", {{1, 3}, {1, 2}, {2, 1}}, -0.8660254037844387},
      {"spearman", {{-0.0, 1}, {0.0, 2}, {1, 3}}, 0.8660254037844387},  // -0 and +0 tie
      {"spearman", {{4, 1}, {4, 2}}, std::nullopt},
      {"cosine", {{1, 0}, {0, 1}}, 0.0},
      {"cosine", {{0, 1}, {0, 2}}, std::nullopt},
      {"cosine", {{1, 2}, {2, 4}}, 1.0},
      {"delta", {{1, 3}, {2, 2}}, 1.0},
      {"dp", {{1, 1}, {1, 1}}, 0.0},
      {"dp", {{2, 0}, {0, 2}}, 1.0},
      {"dp", {{-1, 1}, {2, 1}}, std::nullopt},
      {"dp", {{0, 1}, {0, 2}}, std::nullopt},
      {"kappa", {{1, 2}, {2, 1}}, std::nullopt},  // not a numeric measure
  };
  for (const Case& c : cases) {
    const auto got = measured(c.name, c.pairs);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name << " over " << c.pairs.size();
    if (got) {
      EXPECT_NEAR(*got, *c.expected, 1e-12) << c.name;
    }
  }
}

TEST(StreamMeasure, LabelAgreementAndRetrieval) {
  const Value t = Value::of_bool(true);
  const Value f = Value::of_bool(false);
  const std::vector<std::pair<Value, Value>> mixed = {{t, t}, {f, t}, {t, f}};
  for (const char* name : {"precision", "recall", "f1"}) {
    const Value v = stdlib::stream_measure(name, mixed);
    ASSERT_TRUE(v.is_float()) << name;
    EXPECT_DOUBLE_EQ(v.float_value(), 0.5) << name;
  }
  EXPECT_TRUE(stdlib::stream_measure("kappa", {}).is_null());
  // No predicted positives: precision has no denominator, f1 neither.
  const std::vector<std::pair<Value, Value>> none_predicted = {{t, f}, {f, f}};
  EXPECT_TRUE(stdlib::stream_measure("precision", none_predicted).is_null());
  EXPECT_DOUBLE_EQ(stdlib::stream_measure("recall", none_predicted).float_value(), 0.0);
  EXPECT_TRUE(stdlib::stream_measure("f1", none_predicted).is_null());
  // A truth and a prediction both present but no hit: f1 is 0.
  const std::vector<std::pair<Value, Value>> misses = {{t, f}, {f, t}};
  EXPECT_DOUBLE_EQ(stdlib::stream_measure("f1", misses).float_value(), 0.0);

  const Value a = Value::of_text("a");
  const Value b = Value::of_text("b");
  // Labels compare by text: the integer 1 and the text "1" agree.
  const std::vector<std::pair<Value, Value>> agreeing = {{a, a}, {b, b}, {Value::of_int(1), Value::of_text("1")}};
  EXPECT_DOUBLE_EQ(stdlib::stream_measure("kappa", agreeing).float_value(), 1.0);
  const std::vector<std::pair<Value, Value>> half = {{a, a}, {a, b}, {b, b}, {b, a}};
  EXPECT_DOUBLE_EQ(stdlib::stream_measure("kappa", half).float_value(), 0.0);
  // One label throughout on both sides: chance agreement is 1.
  const std::vector<std::pair<Value, Value>> constant = {{a, a}, {a, a}};
  EXPECT_TRUE(stdlib::stream_measure("kappa", constant).is_null());
}

std::vector<std::string> labels(const std::vector<std::optional<std::int64_t>>& depths) {
  std::vector<std::string> out;
  for (const stdlib::OutlineNumber& n : stdlib::outline_numbers(depths)) out.push_back(n.label);
  return out;
}

TEST(OutlineNumbers, CountersPerLevel) {
  using D = std::vector<std::optional<std::int64_t>>;
  using L = std::vector<std::string>;
  EXPECT_EQ(labels(D{1, 2, 2, 1, 2, 3}), (L{"1", "1.1", "1.2", "2", "2.1", "2.1.1"}));
  EXPECT_EQ(labels(D{0, 3}), (L{"1", "1.1.1.1"}));
  EXPECT_EQ(labels(D{2, 0}), (L{"1.1.1", "2"}));
  EXPECT_EQ(labels(D{1, std::nullopt, 2}), (L{"1", "2", "2.1"}));
  EXPECT_EQ(labels(D{std::nullopt, std::nullopt, std::nullopt}), (L{"1", "2", "3"}));
  EXPECT_EQ(labels(D{}), L{});
  // Far from the base: held at 64 levels, 65 counters; the extremes of the
  // integer range neither wrap nor overflow.
  const auto deep = stdlib::outline_numbers(D{0, 70});
  EXPECT_EQ(deep[1].depth, 64u);
  EXPECT_EQ(std::count(deep[1].label.begin(), deep[1].label.end(), '.'), 64);
  const auto extremes =
      stdlib::outline_numbers(D{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()});
  EXPECT_EQ(extremes[0].depth, 0u);
  EXPECT_EQ(extremes[1].depth, 64u);
}

}  // namespace
}  // namespace vesko
