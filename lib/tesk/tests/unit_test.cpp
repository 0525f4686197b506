/*
 * Tests unit expressions from text to number: parsing and canonical spelling, the known names,
 * resolution to a factor and a dimension, renaming, and agreement with the quantity engine.
 * Resolution is tried first with an empty table, where built-in units must suffice, and then with
 * tables whose entries build on one another. Those tables also probe the bounds that keep long
 * chains and wide products from running on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quantity/quantity.hpp"
#include "tesk/src/unit.hpp"

namespace vesko::tesk {
namespace {

TEST(TeskUnits, CanonicalTextOfWellFormedExpressions) {
  // Exponents of the same unit are summed before printing: s*kg*m*s^-3 gives s the sum 1 - 3 = -2,
  // hence kg*m/s^2. Each divisor gets its own slash, and a text whose units all cancel becomes 1.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"s*kg*m*s^-3", "kg*m/s^2"}, {"m/m", "1"},   {"1/s", "1/s"},       {"m^-1", "1/m"},
      {"m/s^-1", "m*s"},           {"1", "1"},     {"1^2", "1"},         {"~EUR", "~EUR"},
      {"bps", "b/s"},              {"kbps", "kb/s"}, {"kg*m/s^2", "kg*m/s^2"}, {"A^2*s^4/kg/m^2", "A^2*s^4/kg/m^2"},
      {"µs", "µs"},
  };
  for (const auto& [text, canonical] : cases) {
    auto got = canonical_unit(text);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, canonical) << text;
  }
}

TEST(TeskUnits, MalformedExpressionsAreRefused) {
  for (const char* text : {"m*", "*m", "m2", "m^0", "m^", "m^+2", "m s", "KB", "Kb", "~EU", "~eur", "", "~",
                           "m^99999999999999999999", "m//s", "m_s"}) {
    EXPECT_FALSE(parse_unit_expr(text)) << text;
    EXPECT_FALSE(canonical_unit(text)) << text;
  }
  // A zero sum stays in the parsed map but not in the text.
  auto m = parse_unit_expr("m/m");
  // A written zero exponent, m^0, is refused above, while a sum that comes to zero is accepted, so
  // callers can meet a 0 in the map.
  ASSERT_TRUE(m);
  EXPECT_EQ(m->at("m"), 0);
  // An overflowing sum fails.
  EXPECT_FALSE(parse_unit_expr("m^9223372036854775807*m"));
}

TEST(TeskUnits, KnownUnitsAndAliasesOnWholeTextsOnly) {
  EXPECT_TRUE(is_known_unit("bps", nullptr));
  EXPECT_TRUE(is_known_unit("kbps", nullptr));
  // The rate alias counts as a whole text and not as one factor of a product.
  EXPECT_FALSE(is_known_unit("kbps*s", nullptr));
  EXPECT_TRUE(is_known_unit("~EUR/kg", nullptr));
  EXPECT_FALSE(is_known_unit("mkg", nullptr));
  EXPECT_FALSE(is_known_unit("foot", nullptr));
  // Names passed in become atoms like the built-in ones and may carry exponents and divisors.
  const UnitNames names = {"foot"};
  EXPECT_TRUE(is_known_unit("foot^2/s", &names));
  EXPECT_FALSE(is_builtin_unit("~EUR"));
  EXPECT_TRUE(is_builtin_unit("PPa"));
  EXPECT_TRUE(is_builtin_unit("KiB"));
  EXPECT_FALSE(is_builtin_unit("kkg"));
}

struct ResolveCase {
  std::string text;
  double factor;
  std::string dimension;
};

TEST(TeskUnits, ResolvesBuiltinPrefixedAndDataSizeUnits) {
  // Data sizes come out in bits: kB is 1000 * 8 = 8000 and KiB is 1024 * 8 = 8192. A prefix is
  // split off where the rest is a unit, so dam is ten m and dA a tenth of A, while min and cd are
  // names of their own.
  const std::vector<ResolveCase> cases = {
      {"km/h", 1000.0 / 3600.0, "m/s"}, {"dam", 10, "m"},       {"dA", 0.1, "A"},        {"mg", 1e-6, "kg"},
      {"kB", 8000, "b"},                {"KiB", 8192, "b"},     {"Mb", 1e6, "b"},        {"kb/s", 1000, "b/s"},
      {"min", 60, "s"},                 {"Pa", 1, "kg/m/s^2"},  {"PPa", 1e15, "kg/m/s^2"}, {"cd", 1, "cd"},
      {"ccd", 0.01, "cd"},              {"Gy", 1, "m^2/s^2"},   {"rad", 1, "1"},         {"N*m", 1, "kg*m^2/s^2"},
      {"B", 8, "b"},                    {"ms", 1e-3, "s"},      {"uV", 1e-6, "kg*m^2/A/s^3"},
  };
  const UnitTable none;
  for (const auto& c : cases) {
    auto q = parse_quantity(c.text, none);
    ASSERT_TRUE(q) << c.text;
    // The ratio makes the tolerance relative, so 1e-6 is checked as strictly as 1e15.
    EXPECT_NEAR(q->factor / c.factor, 1.0, 1e-12) << c.text;
    EXPECT_EQ(q->dimension, c.dimension) << c.text;
  }
  EXPECT_FALSE(parse_quantity("mkg", none));
  EXPECT_FALSE(parse_quantity("kbps", none));  // rate aliases are not applied here
  EXPECT_FALSE(parse_quantity("~EUR", none));
}

TEST(TeskUnits, ResolvesThroughTheUnitTable) {
  UnitTable table;
  table["third"] = {"m", "1/3", std::nullopt};
  table["foot"] = {"m", "0.3048", std::nullopt};
  table["ft"] = {"m", "0.3048", "foot"};  // a built-in name: never reached
  table["shoe"] = {"m", "0.3048", "foot"};
  table["~EUR"] = {"$", std::nullopt, std::nullopt};
  table["cent"] = {"~EUR", "0.01", std::nullopt};
  auto third = parse_quantity("third", table);
  ASSERT_TRUE(third);
  EXPECT_DOUBLE_EQ(third->factor, 1.0 / 3.0);
  // The exponent applies to the factor as well as to the dimension.
  EXPECT_DOUBLE_EQ(parse_quantity("shoe^2", table)->factor, 0.3048 * 0.3048);
  EXPECT_EQ(parse_quantity("shoe^2", table)->dimension, "m^2");
  EXPECT_FALSE(parse_quantity("~EUR", table));  // a base unit has no factor
  EXPECT_FALSE(parse_quantity("cent", table));  // nor does what it builds on

  // Eight nested definitions resolve; nine fail.
  auto chain = [](int n) {
    // Each unit is two of the next, named by one more x, and the last is two m. From ux, eight
    // definitions give 2^8 = 256.
    UnitTable t;
    for (int i = 1; i <= n; ++i)
      t["u" + std::string(static_cast<std::size_t>(i), 'x')] =
          UnitDefinition{i == n ? "m" : "u" + std::string(static_cast<std::size_t>(i + 1), 'x'), "2", std::nullopt};
    return t;
  };
  auto eight = parse_quantity("ux", chain(8));
  ASSERT_TRUE(eight);
  EXPECT_DOUBLE_EQ(eight->factor, 256);
  EXPECT_FALSE(parse_quantity("ux", chain(9)));

  // An alias chain longer than eight links that ends on an alias (one
  // without a factor) does not resolve; eight links do.
  UnitTable aliases;
  // The one entry here with a factor. names[7] reaches it in exactly eight links; from names[8],
  // eight links end on names[0], which is still an alias.
  aliases["a"] = {"m", "3", std::nullopt};
  std::string prev = "a";
  std::vector<std::string> names;
  for (int i = 0; i < 9; ++i) {
    std::string name = "l" + std::string(static_cast<std::size_t>(i + 1), 'y');
    aliases[name] = {"m", std::nullopt, prev};
    names.push_back(name);
    prev = name;
  }
  EXPECT_DOUBLE_EQ(parse_quantity(names[7], aliases)->factor, 3);
  EXPECT_FALSE(parse_quantity(names[8], aliases));
}

TEST(TeskUnits, DefinitionsThatFanOutEndAtTheLookupBudget) {
  // Eight levels of ten units, each defined as the product of the ten below:
  // 10^8 lookups unbounded; refused past the budget instead.
  UnitTable table;
  // Level and index are spelled as runs of letters because a unit name may not contain digits.
  auto name = [](int level, int i) { return std::string(static_cast<std::size_t>(level + 1), 'q') + std::string(static_cast<std::size_t>(i + 1), 'z'); };
  for (int level = 0; level < 8; ++level) {
    for (int i = 0; i < 10; ++i) {
      std::string expr;
      for (int j = 0; j < 10; ++j) expr += (j ? "*" : "") + (level == 7 ? std::string("m") + (j ? "/m" : "") : name(level + 1, j));
      // Units of level 7 are plain m, and those above multiply the ten of the next level. Starting
      // at level 5 therefore gives 10 * 10 factors of m, the m^100 expected below.
      table[name(level, i)] = UnitDefinition{level == 7 ? "m" : expr, "1", std::nullopt};
    }
  }
  EXPECT_FALSE(parse_quantity(name(0, 0), table));
  // Three levels stay well inside it.
  EXPECT_EQ(parse_quantity(name(5, 0), table)->dimension, "m^100");
}

TEST(TeskUnits, RenameAtomsAndItsFailures) {
  const std::map<std::string, std::string, std::less<>> names = {{"ft", "foot"}, {"yard", "foot"}};
  // Both names map to foot, so their exponents add up to 2; s is not in the map and stays as it
  // is.
  EXPECT_EQ(rename_unit_atoms("ft*yard/s", names), "foot^2/s");
  EXPECT_EQ(rename_unit_atoms("ft/yard", names), "1");
  // With no atom to rename the answer is empty, not the unchanged text, so a caller must keep the
  // original itself.
  EXPECT_FALSE(rename_unit_atoms("m/s", names));
  EXPECT_FALSE(rename_unit_atoms("m*", names));
  // An overflowing sum gives nothing.
  EXPECT_FALSE(rename_unit_atoms("ft^9223372036854775807*yard", names));
}

TEST(TeskUnits, UnitNamesDecimalNumbersAndDimensionLines) {
  EXPECT_FALSE(is_unit_name(""));
  EXPECT_FALSE(is_unit_name("m2"));
  EXPECT_FALSE(is_unit_name("m_s"));
  EXPECT_TRUE(is_unit_name("FooBar"));
  EXPECT_TRUE(is_unit_name("Ω"));
  // Digits are needed on both sides of a point and after an e, and a sign is accepted in the
  // exponent but not in front of the number.
  for (const char* ok : {"0.3048", "1e-3", "6.02214076e23", "1000"}) EXPECT_TRUE(is_decimal_number(ok)) << ok;
  for (const char* bad : {".5", "5.", "1e", "+1", "-1", "1.2.3", ""}) EXPECT_FALSE(is_decimal_number(bad)) << bad;
  EXPECT_EQ(parse_dimension_line("$"), (DimensionLine{"$", std::nullopt}));
  // A trailing @ word is accepted after $ and dropped from the result; after a unit such as m, a
  // number has to follow instead.
  EXPECT_EQ(parse_dimension_line(" $ @money "), (DimensionLine{"$", std::nullopt}));
  EXPECT_EQ(parse_dimension_line("m 0.3048"), (DimensionLine{"m", "0.3048"}));
  EXPECT_EQ(parse_dimension_line("ft\t3"), (DimensionLine{"ft", "3"}));
  EXPECT_EQ(parse_dimension_line("m 1/3"), (DimensionLine{"m", "1/3"}));
  for (const char* bad : {"m", "$ 2", "m 2 x", "$ @", "m 1/", "m 1//3", "", "m* 2", "m @x"})
    EXPECT_FALSE(parse_dimension_line(bad)) << bad;
}

TEST(TeskUnits, EngineUnitsMatchTheEnginesOwnTable) {
  const UnitTable none;
  for (const char* text : {"KiB", "MiB", "b", "kg*m/s^2", "km/h", "kB/s"}) {
    auto resolved = resolve_unit(text, none);
    ASSERT_TRUE(resolved) << text;
    const UnitDef ours = engine_unit(*resolved);
    const std::string engine_text = std::string(text) == "kB/s" ? "kB/s" : text;
    auto engine = quantity::resolve_unit(engine_text);
    ASSERT_TRUE(engine) << text;
    // The expansion has to agree exactly, whereas the factors may differ by rounding, as the two
    // sides compute them separately.
    EXPECT_EQ(ours.expansion, engine->expansion) << text;
    EXPECT_NEAR(ours.factor / engine->factor, 1.0, 1e-12) << text;
  }
  // 1 KiB read from tesk equals the engine's 1 KiB.
  const UnitDef kib = engine_unit(*resolve_unit("KiB", none));
  // The parsed magnitude is already scaled to the expanded unit, so for one KiB it must equal the
  // factor itself.
  auto engine = quantity::parse("1 KiB", UnitLookup());
  ASSERT_TRUE(engine);
  EXPECT_EQ(kib.expansion, engine->unit);
  EXPECT_DOUBLE_EQ(1.0 * kib.factor, engine->magnitude);
  // Radians are plain numbers in both.
  EXPECT_EQ(engine_unit(*resolve_unit("rad/s", none)).expansion, "1/s");
}

}  // namespace
}  // namespace vesko::tesk
