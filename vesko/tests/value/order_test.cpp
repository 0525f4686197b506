#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "value/key_hash.hpp"
#include "value/value.hpp"
#include "support/value_builders.hpp"

namespace vesko {
namespace {

using namespace vesko::testing;

std::string sorted_literals(std::vector<Value> values) {
  std::stable_sort(values.begin(), values.end(),
                   [](const Value& a, const Value& b) { return value::compare(a, b) < 0; });
  std::string out;
  for (const Value& v : values) {
    if (!out.empty()) out += " | ";
    out += value::to_literal(v);
  }
  return out;
}

TEST(Order, AcrossKinds) {
  EXPECT_EQ(sorted_literals({R({{"a", I(1)}}), L({I(1)}), T("abc"), F(2.5), T("10"), I(3), B(true), N()}),
            "null | true | 2.5 | 3 | \"10\" | \"abc\" | @(1) | %(a = 1)");
  // Periods after every number and before every plain text; year before month.
  Value year = Value::of_period(*period::parse_absolute("2024"));
  Value month = Value::of_period(*period::parse_absolute("2024-01"));
  EXPECT_EQ(sorted_literals({T("a"), month, I(99999999999), year}), "99999999999 | 2024 | 2024-01 | \"a\"");
  // Tables and library values (a leading NUL) sort before records.
  EXPECT_EQ(sorted_literals({R({{"a", I(1)}}), value::new_table(Tab({Row({I(1)})}))}), "#(%(1)) | %(a = 1)");
}

TEST(Order, OneNumericAxis) {
  struct Case {
    Value a, b;
    int sign;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {I(2), F(2.0), 0},
      {I(2), T("2"), 0},
      {I(2), Value::of_instant(Temporal{2, 0, 0, 0}), 0},
      {I(2), Dur(2), 0},
      {T("2 km"), I(1999), 1},
      {T("2 km"), I(2000), 0},
      {T("PT1M"), I(60), 0},
      {T("1970-01-01T00:01:00Z"), I(60), 0},
      {I(9007199254740993), I(9007199254740992), 1},
      {F(-0.0), F(0.0), 0},
      {F(-0.0), I(0), 0},
      {F(nan), F(inf), 1},
      {F(-nan), F(-inf), -1},
      {F(1.5), I(2), -1},
      {Q("5 km"), Q("4999 m"), 1},
      {value::new_table(Tab({Row({I(1)})})), value::new_table(Tab({Row({I(1)})})), 0},
      {L({I(1), I(2)}), L({I(1), I(10)}), 1},  // list texts: "1, 2" after "1, 10"
      {T("b"), T("ab"), 1},
      {T("é"), T("z"), 1},
  };
  for (const Case& c : cases) {
    auto ord = value::compare(c.a, c.b);
    int sign = ord < 0 ? -1 : ord > 0 ? 1 : 0;
    EXPECT_EQ(sign, c.sign) << value::to_literal(c.a) << " vs " << value::to_literal(c.b);
  }
}

TEST(Order, HashAgreesWithKeyEquality) {
  std::unordered_set<value::SortKey, value::SortKeyHash, value::SortKeyEqual> keys;
  for (const Value& v : {I(0), F(0.0), F(-0.0), T("0")}) keys.insert(value::sort_key(v));
  EXPECT_EQ(keys.size(), 1u);
  // Same text, different kinds: never one key.
  keys.clear();
  keys.insert(value::sort_key(T("a, b")));
  keys.insert(value::sort_key(L({T("a"), T("b")})));
  EXPECT_EQ(keys.size(), 2u);

  struct Bytes {
    std::string seen;
    void update(const void* p, std::size_t n) { seen.append(static_cast<const char*>(p), n); }
  };
  Bytes a;
  Bytes b;
  value::hash_sort_key(value::sort_key(F(-0.0)), a);
  value::hash_sort_key(value::sort_key(I(0)), b);
  EXPECT_EQ(a.seen, b.seen);
  EXPECT_EQ(a.seen.size(), 17u);
}

TEST(Truth, ByKind) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::pair<Value, bool> cases[] = {
      {N(), false},       {B(false), false},  {I(0), false},       {I(-1), true},
      {F(0.0), false},    {F(nan), true},     {T(""), false},      {T("0"), true},
      {L({}), false},     {L({N()}), true},   {R({}), false},      {value::new_table(Tab({})), false},
      {Dur(0), false},    {Dur(0, 1), true},  {Inst("1970-01-01"), true},
      {Value::of_period(Period{}), true},     {Value::of_quantity(Quantity{"m", 0, std::nullopt}), false},
  };
  for (const auto& [v, truth] : cases) EXPECT_EQ(value::is_truthy(v), truth) << value::to_literal(v);
}

std::string* g_diagnostic = nullptr;

class Opaque final : public LibraryObject {
 public:
  std::string kind_phrase() const override { return "a model"; }
  std::string text() const override { return "model"; }
  std::expected<Value, std::string> row_export() const override { return std::unexpected("none"); }
  std::expected<Value, std::string> column_export() const override { return std::unexpected("none"); }
};

TEST(Truth, LibraryValueRecordsADiagnostic) {
  std::string seen;
  g_diagnostic = &seen;
  value::set_diagnostic_writer([](std::string m) { *g_diagnostic = std::move(m); });
  EXPECT_FALSE(value::is_truthy(Value::of_library(new Opaque)));
  value::set_diagnostic_writer(nullptr);
  EXPECT_EQ(seen, "a predicate: a model is a library value; '| @' exports its rows, '| %' its columns");
}

TEST(Order, LibraryObjectsSortByIdentity) {
  Value a = Value::of_library(new Opaque);
  Value a_again = a;
  Value b = Value::of_library(new Opaque);
  EXPECT_TRUE(value::compare(a, a_again) == 0);
  EXPECT_TRUE(value::compare(a, b) != 0);
  EXPECT_TRUE((value::compare(a, b) < 0) == (value::compare(b, a) > 0));
  // Before every record, after lists.
  EXPECT_TRUE(value::compare(a, R({{"a", I(1)}})) < 0);
  EXPECT_TRUE(value::compare(a, L({I(1)})) > 0);
}

TEST(Conversions, NumericAndTimeReadings) {
  EXPECT_EQ(value::as_f64(T("1,234.5")), 1234.5);
  EXPECT_EQ(value::as_f64(Q("5 km")), 5000.0);
  EXPECT_FALSE(value::as_f64(B(true)));
  EXPECT_FALSE(value::as_number(T("abc")));
  EXPECT_TRUE(value::as_number(T("7"))->is_int());

  using Parts = std::pair<std::int64_t, std::uint32_t>;
  EXPECT_EQ(value::as_instant_parts(F(-1.25)), (Parts{-2, 750000000}));
  EXPECT_EQ(value::as_instant_parts(T("1970-01-01T00:00:01.5Z")), (Parts{1, 500000000}));
  EXPECT_FALSE(value::as_instant_parts(F(std::numeric_limits<double>::infinity())));
  EXPECT_EQ(value::as_instant_parts(F(1e300)), (Parts{std::numeric_limits<std::int64_t>::max(), 0}));
  EXPECT_EQ(value::as_duration_parts(T("PT1.5S")), (Parts{1, 500000000}));
  EXPECT_EQ(value::as_duration_parts(I(-3)), (Parts{-3, 0}));
  EXPECT_FALSE(value::as_duration_parts(Inst("2024-01-01")));
  // A fraction that rounds up to a whole second carries.
  auto carried = value::as_duration_parts(F(std::nextafter(1.0, 0.0)));
  ASSERT_TRUE(carried);
  EXPECT_LT(carried->second, 1000000000u);
}

TEST(Conversions, Periods) {
  struct Case {
    Value v;
    const char* text;
  };
  const Case cases[] = {
      {I(2024), "2024"},
      {T("2024-05-17"), "2024-05-17"},
      {T("2024-05-17T10:00:00Z"), "2024-05-17T10:00:00"},
      {Inst("2024-05-17"), "2024-05-17"},
      {Inst("2024-05-17T00:00:00Z"), "2024-05-17T00:00:00"},
  };
  for (const Case& c : cases) {
    auto p = value::as_period(c.v);
    ASSERT_TRUE(p) << c.text;
    EXPECT_EQ(period::format(*p), c.text);
  }
  EXPECT_EQ(value::as_period(T("2024-05-17T10:00:00Z"))->grain, Grain::Second);
  EXPECT_FALSE(value::as_period(F(2024.0)));
  EXPECT_FALSE(value::as_period(I(1000000)));
}

TEST(Conversions, QuantityPairs) {
  using Pair = std::pair<double, double>;
  EXPECT_EQ(value::quantity_pair(T("5 km"), I(3)), (Pair{5000, 3}));
  EXPECT_EQ(value::quantity_pair(I(3), T("5 km")), (Pair{3, 5000}));
  EXPECT_EQ(value::quantity_pair(Q("5 km"), T("300 m")), (Pair{5000, 300}));
  EXPECT_FALSE(value::quantity_pair(T("5 km"), T("3 kg")));
  EXPECT_FALSE(value::quantity_pair(T("5 km"), T("abc")));
  EXPECT_FALSE(value::quantity_pair(I(1), I(2)));
}

TEST(Conversions, Casts) {
  using value::ColumnType;
  struct Case {
    Value v;
    ColumnType type;
    std::optional<std::string> literal;  // none: the cast does not apply
  };
  const Case cases[] = {
      {T("true"), ColumnType::Boolean, "true"},
      {T("True"), ColumnType::Boolean, std::nullopt},
      {I(1), ColumnType::Boolean, std::nullopt},
      {N(), ColumnType::Integer, "null"},
      {B(true), ColumnType::Integer, "1"},
      {F(2.0), ColumnType::Integer, std::nullopt},
      {T("42"), ColumnType::Integer, "42"},
      {T("4.5"), ColumnType::Integer, std::nullopt},
      {T("7"), ColumnType::Float, "7"},
      {B(false), ColumnType::Float, "0"},
      {T("2024-01-01T10:00Z"), ColumnType::Instant, "2024-01-01T10:00:00Z"},
      {T("1h 30min"), ColumnType::Duration, "PT1H30M"},
      {T("2024-03"), ColumnType::Period, "2024-03"},
      {T("3 km"), ColumnType::Quantity, "3 km"},
      {T("3 min"), ColumnType::Quantity, std::nullopt},
      {L({I(1), I(2)}), ColumnType::Text, "\"1, 2\""},
      {N(), ColumnType::Text, "null"},
  };
  for (const Case& c : cases) {
    auto got = value::cast(c.v, c.type);
    ASSERT_EQ(got.has_value(), c.literal.has_value()) << value::to_literal(c.v);
    if (got) {
      EXPECT_EQ(value::to_literal(*got), *c.literal);
    }
  }
  EXPECT_TRUE(value::cast(T("7"), ColumnType::Float)->is_float());
}

TEST(Conversions, ColumnTypeInference) {
  using value::ColumnType;
  struct Case {
    std::vector<Value> cells;
    ColumnType type;
    const char* literal;
  };
  const Case cases[] = {
      {{N(), N()}, ColumnType::Boolean, "@(null; null)"},
      {{B(true), I(1)}, ColumnType::Integer, "@(1; 1)"},
      {{I(1), F(2.5)}, ColumnType::Float, "@(1; 2.5)"},
      {{T("3 m"), T("2 kg")}, ColumnType::Text, "@(\"3 m\"; \"2 kg\")"},
      {{T("3 m"), T("20 cm")}, ColumnType::Quantity, "@(3 m; 20 cm)"},
      {{T("2024-01-01"), N()}, ColumnType::Instant, "@(2024-01-01; null)"},
      {{T("x"), I(1)}, ColumnType::Text, "@(\"x\"; \"1\")"},
      {{}, ColumnType::Boolean, "@()"},
  };
  for (const Case& c : cases) {
    auto [type, cells] = value::infer_column_type(c.cells);
    EXPECT_EQ(type, c.type) << c.literal;
    EXPECT_EQ(value::to_literal(value::share_list(cells)), c.literal);
  }
  EXPECT_EQ(value::infer_column_type({I(1), F(2.5)}).second[0].kind(), ValueKind::Float);
}

}  // namespace
}  // namespace vesko

namespace vesko {
namespace {

// A text that begins with the hash's public odd constant must not blind the
// rest of itself: texts differing only after it still hash apart.
TEST(TextHash, NoChosenBlockMakesTextsCollideUnderEveryKey) {
  const std::uint64_t odd = 0xe7037ed1a0b428dbULL;
  std::string lead(8, '\0');
  std::memcpy(lead.data(), &odd, 8);
  const std::pair<std::uint64_t, std::uint64_t> keys[] = {{1, 2}, {0x1234567890abcdefULL, 0xfedcba0987654321ULL}};
  for (const auto& [k0, k1] : keys) {
    // Sixteen bytes: the block in the last product; 33: in the first round.
    for (std::size_t common : {0u, 17u, 40u}) {
      const std::string a = lead + std::string(8, 'a') + std::string(common, 'c');
      const std::string b = lead + std::string(8, 'b') + std::string(common, 'c');
      EXPECT_NE(value::seeded_text_hash(a, k0, k1), value::seeded_text_hash(b, k0, k1)) << common;
    }
  }
}

}  // namespace
}  // namespace vesko
