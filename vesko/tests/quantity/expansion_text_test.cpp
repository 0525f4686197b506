#include <gtest/gtest.h>

#include <string>

#include "quantity/quantity.hpp"

namespace vesko {
namespace {

TEST(ExpansionText, TermsInNameOrderWithOneSlashPerDenominator) {
  const std::pair<quantity::PowerMap, const char*> cases[] = {
      {{{"kg", 1}, {"m", 1}, {"s", -2}}, "kg*m/s^2"},
      {{{"A", 2}, {"s", 4}, {"kg", -1}, {"m", -2}}, "A^2*s^4/kg/m^2"},
      {{{"s", -1}}, "1/s"},
      {{{"m", 3}}, "m^3"},
      {{{"m", 0}}, "1"},
      {{}, "1"},
      {{{"kg", 1}, {"m", 2}, {"A", -1}, {"s", -3}}, "kg*m^2/A/s^3"},
      // Upper-case names sort before lower-case ones.
      {{{"cd", 1}, {"B", 1}, {"A", 1}}, "A*B*cd"},
      {{{"m", -9223372036854775807LL - 1}}, "1/m^9223372036854775808"},
  };
  for (const auto& [powers, expected] : cases) EXPECT_EQ(quantity::expansion_text(powers), expected);
}

TEST(ExpansionText, NumeratorAndDenominatorTermsApart) {
  const quantity::PowerMap powers{{"A", 2}, {"kg", -1}, {"m", 1}, {"s", -3}, {"K", 0}};
  EXPECT_EQ(quantity::numerator_terms(powers), (std::vector<std::string>{"A^2", "m"}));
  EXPECT_EQ(quantity::denominator_terms(powers), (std::vector<std::string>{"kg", "s^3"}));
}

TEST(ExpansionText, TheResolverWritesTheSameForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"N", "kg*m/s^2"}, {"F", "A^2*s^4/kg/m^2"}, {"Hz", "1/s"}, {"ohm", "kg*m^2/A^2/s^3"}, {"m^-2", "1/m^2"},
      {"m/m", "1"},
  };
  for (const auto& [unit, expansion] : cases) {
    const std::optional<UnitDef> def = quantity::resolve_unit(unit);
    ASSERT_TRUE(def) << unit;
    EXPECT_EQ(def->expansion, expansion) << unit;
  }
}

TEST(InternedBaseNames, TheListIsCapped) {
  // The eight built-in names never take a slot.
  EXPECT_EQ(quantity::intern_base_name("kg"), std::optional<std::string_view>("kg"));
  const std::optional<std::string_view> first = quantity::intern_base_name("furlong");
  ASSERT_TRUE(first);
  EXPECT_EQ(quantity::intern_base_name(std::string("furlong"))->data(), first->data());
  std::size_t refused_at = 0;
  for (std::size_t i = 0; i <= quantity::kMaxInternedNames; ++i) {
    if (!quantity::intern_base_name("name" + std::to_string(i))) {
      refused_at = i;
      break;
    }
  }
  EXPECT_GT(refused_at, 0u);
  EXPECT_LT(refused_at, quantity::kMaxInternedNames);
  // A name interned before the cap still answers; built-in names always do.
  EXPECT_EQ(quantity::intern_base_name("furlong")->data(), first->data());
  EXPECT_TRUE(quantity::intern_base_name("mol"));
  EXPECT_FALSE(quantity::intern_base_name("one-more"));
}

}  // namespace
}  // namespace vesko
