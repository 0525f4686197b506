#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "stdlib/number/aggregates.hpp"

namespace vesko {
namespace {

Value i(std::int64_t x) { return Value::of_int(x); }
Value f(double x) { return Value::of_float(x); }
Value t(std::string_view s) { return Value::of_text(s); }
Value dur(std::int64_t s, std::uint32_t ns = 0) { return Value::of_duration(Duration{s, ns}); }
Value qty(double si, std::string unit, std::optional<WrittenForm> written = std::nullopt) {
  return Value::of_quantity(Quantity{std::move(unit), si, std::move(written)});
}

const auto kBuiltinUnits = [](std::string_view unit) { return quantity::unit_lookup(unit); };
const UnitLookup kUnits(kBuiltinUnits);

TEST(QuantityStream, OutcomesAndTheCommonWrittenUnit) {
  using O = stdlib::QuantityStream::Outcome;
  EXPECT_EQ(stdlib::quantity_stream(std::vector<Value>{t("5 km"), i(1)}, kUnits).outcome, O::None);
  EXPECT_EQ(stdlib::quantity_stream(std::vector<Value>{qty(1, "m"), i(1)}, kUnits).outcome, O::Mixed);
  EXPECT_EQ(stdlib::quantity_stream(std::vector<Value>{qty(1, "m"), qty(1, "s")}, kUnits).outcome, O::Mixed);
  const auto km = stdlib::quantity_stream(
      std::vector<Value>{qty(2000, "m", WrittenForm{2, "km"}), t("3 km")}, kUnits);
  ASSERT_EQ(km.outcome, O::Quantities);
  EXPECT_EQ(km.magnitudes, (std::vector<double>{2000, 3000}));
  ASSERT_TRUE(km.written_unit);
  EXPECT_EQ(*km.written_unit, "km");
  EXPECT_DOUBLE_EQ(km.factor, 1000);
  // Another written unit, or none, ends the common unit.
  const auto mixed_units = stdlib::quantity_stream(
      std::vector<Value>{qty(2, "kg", WrittenForm{2, "kg"}), qty(0.5, "kg", WrittenForm{500, "g"})}, kUnits);
  EXPECT_EQ(mixed_units.outcome, O::Quantities);
  EXPECT_FALSE(mixed_units.written_unit);
}

TEST(Aggregates, OrderStatisticsKeepIntsOnlyForExactIntStreams) {
  struct Case {
    std::vector<Value> stream;
    double p;  // < 0: the median
    Value expected;
  };
  const std::vector<Case> cases = {
      {{i(3), i(1), i(2)}, -1, i(2)},
      {{i(1), i(2), i(3), i(4)}, -1, f(2.5)},
      {{i(1), f(2.0), i(3)}, -1, f(2.0)},
      {{i(1), Value::null(), i(3)}, -1, f(2.0)},
      {{}, -1, Value::null()},
      {{i(1), i(2), i(3), i(4)}, 0.5, f(2.5)},
      {{i(4), i(1), i(3), i(2)}, 0.0, i(1)},
      {{i(1), i(2), i(3), i(4)}, 1.0, i(4)},
      {{i(7)}, 0.37, i(7)},
      {{f(-0.0), f(0.0)}, 0.0, f(-0.0)},
      {{f(std::numeric_limits<double>::infinity()), f(1)}, 1.0, f(std::numeric_limits<double>::infinity())},
  };
  for (const Case& c : cases) {
    const Value got = c.p < 0 ? stdlib::median(c.stream, kUnits) : stdlib::percentile(c.stream, c.p, kUnits);
    EXPECT_TRUE(value::equals(got, c.expected)) << value::display_text(got) << " for p " << c.p;
    if (got.is_float() && c.expected.is_float()) {
      EXPECT_EQ(std::signbit(got.float_value()), std::signbit(c.expected.float_value()));
    }
  }
}

TEST(Aggregates, DurationsGiveDurationsForMedianAndPercentileOnly) {
  const std::vector<Value> d = {dur(1), dur(2, 500'000'000), i(4)};
  EXPECT_TRUE(value::equals(stdlib::median(d, kUnits), dur(2, 500'000'000)));
  EXPECT_TRUE(value::equals(stdlib::percentile(d, 0.25, kUnits), dur(1, 750'000'000)));
  const std::vector<Value> even = {dur(1), dur(2)};
  EXPECT_TRUE(value::equals(stdlib::median(even, kUnits), dur(1, 500'000'000)));
  // A value that is no duration refuses the stream.
  EXPECT_TRUE(stdlib::median(std::vector<Value>{dur(1), t("x")}, kUnits).is_null());
  // The spread statistics read the numbers only: durations alone give Null.
  EXPECT_TRUE(stdlib::variance(even, false, kUnits).is_null());
  EXPECT_TRUE(stdlib::std_dev(even, false, kUnits).is_null());
  EXPECT_TRUE(value::equals(stdlib::variance(d, false, kUnits), f(0.0)));
}

TEST(Aggregates, QuantitiesKeepTheirUnit) {
  const std::vector<Value> km = {qty(1000, "m", WrittenForm{1, "km"}), qty(3000, "m", WrittenForm{3, "km"}),
                                 qty(2000, "m", WrittenForm{2, "km"})};
  const Value m = stdlib::median(km, kUnits);
  ASSERT_TRUE(m.is_quantity());
  EXPECT_DOUBLE_EQ(m.quantity().magnitude, 2000);
  ASSERT_TRUE(m.quantity().written);
  EXPECT_EQ(m.quantity().written->unit, "km");
  EXPECT_DOUBLE_EQ(m.quantity().written->number, 2);
  EXPECT_TRUE(value::equals(stdlib::std_dev(std::vector<Value>{qty(1, "m"), t("300 cm")}, false, kUnits), f(1.0)));
  EXPECT_TRUE(stdlib::median(std::vector<Value>{qty(1, "m"), qty(2, "s")}, kUnits).is_null());
  EXPECT_TRUE(stdlib::min_max(std::vector<Value>{qty(2, "m"), qty(3, "s")}, false, kUnits).front().is_null());
  const Value s = stdlib::sum(km, kUnits);
  ASSERT_TRUE(s.is_quantity() && s.quantity().written);
  EXPECT_DOUBLE_EQ(s.quantity().written->number, 6);
}

TEST(Aggregates, ProductRules) {
  EXPECT_TRUE(value::equals(*stdlib::product({}), i(1)));
  EXPECT_TRUE(value::equals(*stdlib::product(std::vector<Value>{i(2), i(3)}), i(6)));
  EXPECT_TRUE(value::equals(*stdlib::product(std::vector<Value>{i(2), Value::null(), i(3)}), f(6)));
  EXPECT_TRUE(stdlib::product(std::vector<Value>{Value::null(), t("x")})->is_null());
  EXPECT_TRUE(stdlib::product(std::vector<Value>{i(std::int64_t{1} << 62), i(4)})->is_float());
  const auto km = stdlib::product(std::vector<Value>{qty(2000, "m", WrittenForm{2, "km"}), i(3)});
  ASSERT_TRUE(km && km->is_quantity() && km->quantity().written);
  EXPECT_DOUBLE_EQ(km->quantity().written->number, 6);
  EXPECT_DOUBLE_EQ(km->quantity().magnitude, 6000);
  const auto two = stdlib::product(std::vector<Value>{qty(2, "m"), qty(3, "m")});
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error(),
            "product: two quantities would multiply their units, which the unital fragment does not combine; take "
            "the magnitudes first");
}

TEST(Aggregates, MinAndMaxPickTheValueItself) {
  const auto least = stdlib::min_max(std::vector<Value>{i(3), t("2"), Value::null(), t("x")}, false, kUnits);
  ASSERT_EQ(least.size(), 1u);
  EXPECT_TRUE(value::equals(least[0], t("2")));
  EXPECT_TRUE(value::equals(stdlib::min_max(std::vector<Value>{i(1), f(1.0)}, true, kUnits)[0], f(1.0)));
  EXPECT_TRUE(value::equals(stdlib::min_max(std::vector<Value>{f(1.0), i(1)}, false, kUnits)[0], i(1)));
  EXPECT_TRUE(value::equals(stdlib::min_max(std::vector<Value>{dur(5), dur(2)}, false, kUnits)[0], dur(2)));
}

TEST(Aggregates, CountsAndScores) {
  EXPECT_TRUE(value::equals(stdlib::entropy_of_counts(std::vector<double>{5, 5}), f(1.0)));
  const Value single = stdlib::entropy_of_counts(std::vector<double>{3});
  ASSERT_TRUE(single.is_float());
  EXPECT_TRUE(std::signbit(single.float_value()));
  EXPECT_TRUE(stdlib::entropy_of_counts(std::vector<double>{}).is_null());
  EXPECT_TRUE(value::equals(stdlib::yule_k(std::vector<double>{1, 1, 1, 1}), f(0.0)));
  EXPECT_TRUE(stdlib::yule_k(stdlib::positive_numbers(std::vector<Value>{i(0), i(-2)})).is_null());

  using Entries = std::vector<std::optional<double>>;
  const auto sample = stdlib::zscores(Entries{1, 2, 3}, true);
  ASSERT_EQ(sample.size(), 3u);
  EXPECT_TRUE(value::equals(sample[0], f(-1.0)));
  EXPECT_TRUE(value::equals(sample[1], f(0.0)));
  EXPECT_TRUE(value::equals(sample[2], f(1.0)));
  const auto population = stdlib::zscores(Entries{1, 2, 3}, false);
  EXPECT_NEAR(population[0].float_value(), -1.224744871391589, 1e-15);
  for (const Entries& nil : {Entries{5, 5, 5}, Entries{4}, Entries{}}) {
    for (const Value& v : stdlib::zscores(nil, false)) EXPECT_TRUE(v.is_null());
  }
  const auto gap = stdlib::zscores(Entries{1, std::nullopt, 3}, true);
  EXPECT_TRUE(gap[1].is_null());
  EXPECT_NEAR(gap[2].float_value(), std::sqrt(2.0) / 2, 1e-15);
}

TEST(Aggregates, InterpolationIsByTotalOrder) {
  const auto r = stdlib::interpolate_percentile({3, -0.0, 0.0, 1}, 0.5);
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->value, 0.5);
  EXPECT_FALSE(r->exact);
  EXPECT_FALSE(stdlib::interpolate_percentile({}, 0.5));
  const auto nan_last = stdlib::interpolate_percentile({std::nan(""), 1}, 0.0);
  ASSERT_TRUE(nan_last);
  EXPECT_EQ(nan_last->value, 1);
  EXPECT_TRUE(nan_last->exact);
}

// The same value, to the bit for floats (the sign of a zero included).
bool identical(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  if (a.is_float()) return std::bit_cast<std::uint64_t>(a.float_value()) == std::bit_cast<std::uint64_t>(b.float_value());
  return value::equals(a, b);
}

TEST(NumberStream, AnswersWhatTheValuesAnswer) {
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  const std::vector<std::vector<Value>> streams = {
      {},
      {i(3)},
      {i(3), i(-1), i(4), i(1)},
      {i(4), i(1), i(3)},
      {i(1), f(1.0), i(2), f(2.5)},
      {f(-0.0), f(-0.0)},
      {f(-0.0), i(0)},
      {i(big), i(1), i(2)},
      {i(big), i(-big), i(9007199254740993)},
      {f(1e16), f(1.0), f(-1e16), f(1.0), f(0.1), f(0.2)},
      {f(1e308), f(1e308), f(-1e308)},
      {f(std::numeric_limits<double>::infinity()), f(1)},
      // A Null is no number, but the sum of Ints beside one is a Float.
      {Value::null()},
      {Value::null(), Value::null()},
      {i(3), Value::null(), i(4)},
      {Value::null(), f(1.5), i(2)},
      {i(big), Value::null(), i(1)},
      // A text counts as the number it reads as, any other text as a Null;
      // an integer text adds exactly, yet the median over texts is no Int.
      {t("3"), t("4"), t("5")},
      {t("3"), t("x"), i(2)},
      {t("x"), t("")},
      {t("9223372036854775807"), t("1"), i(-5)},
      {t("9007199254740993"), t("-9007199254740992"), t("0")},
      {t("1e3"), t("-0"), t("1,234.5"), t(" 7"), t("+1"), t(".5")},
      {t("inf"), t("nan"), t("2")},
      {t("2.5"), f(0.5), Value::null(), i(4)},
  };
  for (const std::vector<Value>& stream : streams) {
    stdlib::NumberStream kept(true);
    stdlib::NumberStream running(false);
    for (const Value& v : stream) {
      ASSERT_TRUE(kept.add(v));
      ASSERT_TRUE(running.add(v));
    }
    EXPECT_TRUE(running.numbers.empty());
    const std::string shown = value::display_text(Value::of_list(stream));
    EXPECT_TRUE(identical(stdlib::number_sum(running), stdlib::sum(stream, kUnits))) << shown;
    EXPECT_TRUE(identical(stdlib::number_mean(running), stdlib::mean(stream, kUnits))) << shown;
    EXPECT_TRUE(identical(stdlib::number_median(kept), stdlib::median(stream, kUnits))) << shown;
    // The least and greatest, offered one value at a time, keep the one min_max picks.
    for (bool greatest : {false, true}) {
      stdlib::ExtremeStream extreme(greatest);
      for (const Value& v : stream) ASSERT_TRUE(extreme.offer(Value(v), kUnits));
      EXPECT_TRUE(identical(extreme.result(), stdlib::min_max(stream, greatest, kUnits).front())) << shown;
    }
    for (bool sample : {false, true}) {
      EXPECT_TRUE(identical(stdlib::number_variance(kept, sample), stdlib::variance(stream, sample, kUnits))) << shown;
      EXPECT_TRUE(identical(stdlib::number_std_dev(kept, sample), stdlib::std_dev(stream, sample, kUnits))) << shown;
    }
  }
}

TEST(NumberStream, RefusesEveryOtherValueAndReadsNothingOfIt) {
  const std::vector<Value> others = {Value::of_bool(true), dur(1), qty(5, "m"), Value::of_list({i(1)})};
  for (const Value& v : others) {
    stdlib::NumberStream s(true);
    ASSERT_TRUE(s.add(i(2)));
    EXPECT_FALSE(s.add(v)) << value::display_text(v);
    EXPECT_EQ(s.count, 1u);
    EXPECT_EQ(s.numbers, (std::vector<double>{2.0}));
    EXPECT_TRUE(s.all_ints);
    EXPECT_EQ(s.int_total, 2);
  }
  // A quantity's answer needs every other value: the least is not kept so.
  stdlib::ExtremeStream extreme(false);
  ASSERT_TRUE(extreme.offer(i(2), kUnits));
  EXPECT_FALSE(extreme.offer(qty(5, "m"), kUnits));
  EXPECT_TRUE(identical(extreme.result(), i(2)));
}

}  // namespace
}  // namespace vesko
