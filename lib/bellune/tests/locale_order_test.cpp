// Whole-locale behaviour: the orders the query language's sort relies on.
#include <algorithm>

#include "test_util.hpp"

namespace vesko::bellune {
namespace {

using testing::locale;

struct OrderCase {
  const char* locale;
  std::vector<std::string> words;     // in any order
  std::vector<std::string> expected;  // sorted
};

class LocaleOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(LocaleOrder, SortsAsTheLocaleDoes) {
  const OrderCase& c = GetParam();
  Collator coll = locale(c.locale);
  std::vector<std::string> words = c.words;
  std::stable_sort(words.begin(), words.end(),
                   [&](const std::string& a, const std::string& b) { return coll.compare(a, b) == Ordering::Less; });
  EXPECT_EQ(words, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Locales, LocaleOrder,
    ::testing::Values(
        OrderCase{"en", {"b", "à", "a", "c"}, {"a", "à", "b", "c"}},
        OrderCase{"de", {"Zebra", "Äpfel", "apfel", "Bär"}, {"apfel", "Äpfel", "Bär", "Zebra"}},
        OrderCase{"sv", {"ö", "z", "å", "ä", "a"}, {"a", "z", "å", "ä", "ö"}},
        OrderCase{"cs", {"ch", "h", "i", "c", "cz"}, {"c", "cz", "h", "ch", "i"}},
        OrderCase{"cs", {"Chata", "hrad", "CHATA", "ivan"}, {"hrad", "Chata", "CHATA", "ivan"}},
        OrderCase{"es", {"ñ", "nz", "o", "n"}, {"n", "nz", "ñ", "o"}},
        OrderCase{"ru", {"ея", "ёж", "жа"}, {"ея", "ёж", "жа"}},
        OrderCase{"ru-x-icu", {"ея", "ёж", "жа"}, {"ёж", "ея", "жа"}},
        OrderCase{"ru", {"zebra", "яблоко", "арбуз"}, {"арбуз", "яблоко", "zebra"}},
        OrderCase{"en", {"zebra", "яблоко", "арбуз"}, {"zebra", "арбуз", "яблоко"}},
        OrderCase{"da", {"z", "æ", "ø", "å", "a"}, {"a", "z", "æ", "ø", "å"}},
        OrderCase{"pl", {"ł", "l", "m", "lz"}, {"l", "lz", "ł", "m"}},
        OrderCase{"fi", {"ö", "z", "ä", "å"}, {"z", "å", "ä", "ö"}},
        OrderCase{"tr", {"ı", "i", "h", "j"}, {"h", "ı", "i", "j"}}));

TEST(LocaleOrder, RefusedLocalesSayWhy) {
  auto ja = collator_for({"ja", true, 0});
  ASSERT_FALSE(ja);
  EXPECT_EQ(ja.error().kind, CollatorError::Kind::Unsupported);
  EXPECT_EQ(ja.error().locale, "ja");
  auto xx = collator_for({"xx", true, 0});
  ASSERT_FALSE(xx);
  EXPECT_EQ(xx.error().kind, CollatorError::Kind::UnknownLocale);
  EXPECT_EQ(xx.error().locale, "xx");
}

}  // namespace
}  // namespace vesko::bellune
