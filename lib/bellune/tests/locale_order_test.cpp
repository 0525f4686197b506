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
        OrderCase{"tr", {"ı", "i", "h", "j"}, {"h", "ı", "i", "j"}},
        // Letters the tailorings place beyond their alphabets, and the same
        // letters accented or spelt with combining marks.
        OrderCase{"sv", {"ü", "v", "y"}, {"v", "y", "ü"}},
        OrderCase{"sv", {"ǘa", "yb", "ua", "ya"}, {"ua", "ya", "ǘa", "yb"}},
        OrderCase{"sv", {"æb", "äa", "öa", "øb", "ob"}, {"ob", "äa", "æb", "öa", "øb"}},
        OrderCase{"sv", {"a\u0308", "z", "a\u030A"}, {"z", "a\u030A", "a\u0308"}},
        OrderCase{"fi", {"ü", "v", "y"}, {"v", "y", "ü"}},
        OrderCase{"lv", {"y", "i", "k"}, {"i", "y", "k"}},
        OrderCase{"lv", {"ȳ", "ia", "ja"}, {"ia", "ȳ", "ja"}},
        // Turkish capital I is the capital of ı, İ that of i.
        OrderCase{"tr", {"ia", "ıb", "Ia"}, {"Ia", "ıb", "ia"}},
        OrderCase{"tr", {"ic", "İb", "ia", "Id"}, {"Id", "ia", "İb", "ic"}},
        OrderCase{"tr", {"Íb", "ıa", "ia"}, {"ıa", "Íb", "ia"}}));

TEST(LocaleOrder, TurkishCapitalsPairWithTheirOwnSmallLetters) {
  Collator tr = locale("tr");
  EXPECT_EQ(tr.compare("I", "ı"), Ordering::Equal);
  EXPECT_EQ(tr.compare("İ", "i"), Ordering::Equal);
  EXPECT_EQ(tr.compare("I", "i"), Ordering::Less);
  Collator sv = locale("sv");
  EXPECT_EQ(sv.compare("Ü", "ü"), Ordering::Equal);
}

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
