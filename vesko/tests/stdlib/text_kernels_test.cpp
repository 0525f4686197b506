#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "stdlib/text/text_kernels.hpp"

namespace vesko {
namespace {

using stdlib::kDefaultVowels;

std::vector<std::string> texts(const std::vector<Value>& values) {
  std::vector<std::string> out;
  for (const Value& v : values) out.emplace_back(v.text());
  return out;
}

TEST(TextKernels, CaseFolding) {
  const std::pair<std::string, std::string> cases[] = {
      {"Straße", "strasse"},      {"ΣΊΣΥΦΟΣ", "σίσυφοσ"},   {"ﬃ", "ffi"},       {"İ", "i\u0307"},
      {"ŉ", "\u02BCn"},           {"ſ", "s"},                {"ẞ", "ss"},        {"ﬅﬆ", "stst"},
      {"ABC xyz", "abc xyz"},     {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(stdlib::casefold(in), out) << in;
}

TEST(TextKernels, Deaccent) {
  const std::tuple<std::string, bool, std::string> cases[] = {
      {"café", false, "cafe"},   {"ёлка", false, "ёлка"}, {"ёлка", true, "елка"}, {"ЁЖ", true, "ЕЖ"},
      {"йод", true, "йод"},      {"ﬁ", false, "ﬁ"},       {"e\u0301", false, "e"}, {"\u0301a", false, "a"},
      {"ёлка Café", false, "ёлка Cafe"},
  };
  for (const auto& [in, ru, out] : cases) EXPECT_EQ(stdlib::deaccent(in, ru), out) << in;
}

TEST(TextKernels, UnstressKeepsComposedLetters) {
  const std::pair<std::string, std::string> cases[] = {
      {"моло\u0301ко", "молоко"},
      {"е\u0300", "\u0450"},
      {"cafe\u0301", "caf\u00E9"},
      {"\u0301a\u0300", "\u00E0"},
      {"\u0301", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(stdlib::unstress(in), out) << in;
}

TEST(TextKernels, StressIndexOnComposedText) {
  const std::pair<std::string, std::optional<std::size_t>> cases[] = {
      {"молоко\u0301", 3}, {"ёлка", 1}, {"дом", 1}, {"мама", std::nullopt}, {"café", 1},
      {"ма\u0301ма", 1},   {"", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(stdlib::stress_index(in, kDefaultVowels), out) << in;
}

TEST(TextKernels, VowelCount) {
  const std::tuple<std::string, std::string, std::size_t> cases[] = {
      {"ЁЖИК", std::string(kDefaultVowels), 2}, {"\u00E9", std::string(kDefaultVowels), 0},
      {"e\u0301", std::string(kDefaultVowels), 0}, {"й", std::string(kDefaultVowels), 0},
      {"Yes", std::string(kDefaultVowels), 2},   {"", std::string(kDefaultVowels), 0},
      {"Banana", "ao", 3},                        {"Mama", std::string(kDefaultVowels), 2},
      // İ lowers to two characters and still counts once.
      {"İ", "i\u0307", 1},
  };
  for (const auto& [in, set, n] : cases) EXPECT_EQ(stdlib::count_vowels(in, set), n) << in;
}

TEST(TextKernels, StressMark) {
  const std::tuple<std::string, std::int64_t, std::string, std::optional<std::string>> cases[] = {
      {"молоко", 2, std::string(kDefaultVowels), "моло\u0301ко"},
      {"молоко", -1, std::string(kDefaultVowels), "молоко\u0301"},
      {"ёлка", 1, std::string(kDefaultVowels), "ёлка"},
      {"дом", 5, std::string(kDefaultVowels), std::nullopt},
      {"дом", -2, std::string(kDefaultVowels), std::nullopt},
      {"Öl", 1, "ö", "Ö\u0301l"},
      {"ма\u0301ма", 1, std::string(kDefaultVowels), "ма\u0301ма"},
      {"İx", 1, "i\u0307", "İ\u0301x"},
  };
  for (const auto& [in, n, set, out] : cases) EXPECT_EQ(stdlib::stress_mark(in, n, set), out) << in << n;
}

TEST(TextKernels, AccentOnTheDecomposedWord) {
  const std::string word = "ме\u0301сто";
  const std::string plain = stdlib::plain_form(word);
  EXPECT_EQ(plain, "место");
  const auto n = stdlib::decomposed_stress_index(word, kDefaultVowels);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(stdlib::mark_vowel(plain, *n, kDefaultVowels, stdlib::AccentStyle::Upper), "мЕсто");
  EXPECT_EQ(stdlib::mark_vowel(plain, *n, kDefaultVowels, stdlib::AccentStyle::Apostrophe), "ме'сто");
  EXPECT_EQ(stdlib::mark_vowel(plain, *n, kDefaultVowels, stdlib::AccentStyle::None), "место");
  // ё stands decomposed in the plain form and takes no mark.
  const std::string yo = stdlib::plain_form("ёлка");
  EXPECT_EQ(yo, "е\u0308лка");
  EXPECT_EQ(stdlib::decomposed_stress_index("ёлка", kDefaultVowels), 1u);
  EXPECT_EQ(stdlib::mark_vowel(yo, 1, kDefaultVowels, stdlib::AccentStyle::Acute), "е\u0308лка");
  EXPECT_EQ(stdlib::accent_style("bold"), std::nullopt);
}

TEST(TextKernels, TokensAndTheirClasses) {
  EXPECT_EQ(texts(stdlib::word_tokens("two. three", "")), (std::vector<std::string>{"two", ".", "three"}));
  EXPECT_EQ(texts(stdlib::word_tokens("two. three", "word")), (std::vector<std::string>{"two", "three"}));
  EXPECT_EQ(texts(stdlib::word_tokens("two. three", "punct")), (std::vector<std::string>{"."}));
  EXPECT_EQ(texts(stdlib::word_tokens("two.three", "word")), (std::vector<std::string>{"two.three"}));
  EXPECT_EQ(texts(stdlib::word_tokens("pi 3.14 a1 😀", "number")), (std::vector<std::string>{"3.14"}));
  EXPECT_EQ(texts(stdlib::word_tokens("pi 3.14 a1 😀", "word")), (std::vector<std::string>{"pi", "a1"}));
  EXPECT_EQ(texts(stdlib::word_tokens("pi 3.14 a1 😀", "punct")), (std::vector<std::string>{"😀"}));
  EXPECT_TRUE(stdlib::word_tokens("  \n\t ", "").empty());
  EXPECT_TRUE(stdlib::word_tokens("", "").empty());
  EXPECT_TRUE(stdlib::token_class_matches("punct", ""));
  EXPECT_TRUE(stdlib::token_class_matches("number", "3,5"));
  EXPECT_TRUE(stdlib::token_class_matches("punct", "—"));
  EXPECT_FALSE(stdlib::token_class_matches("Word", "a"));
  // Letter numbers are alphabetic, so a Roman numeral is a word.
  EXPECT_TRUE(stdlib::token_class_matches("word", "Ⅻ"));
}

TEST(TextKernels, CaseTitleTrimAndClasses) {
  EXPECT_EQ(stdlib::upper("straße"), "STRASSE");
  EXPECT_EQ(stdlib::lower("ΟΔΟΣ"), "οδος");
  EXPECT_EQ(stdlib::lower("ΟΔΟΣ ΟΔΟΣ"), "οδος οδος");
  EXPECT_EQ(stdlib::title("ÉCOLE d'été"), "École D'Été");
  EXPECT_EQ(stdlib::title("3rd o'neil"), "3Rd O'Neil");
  // A combining mark stays in its letter's run.
  EXPECT_EQ(stdlib::title("E\u0301COLE"), "E\u0301cole");
  EXPECT_EQ(stdlib::trim("\u00A0 a b\u3000\n", true, true), "a b");
  EXPECT_EQ(stdlib::trim(" a ", true, false), "a ");
  EXPECT_EQ(stdlib::trim(" a ", false, true), " a");
  EXPECT_EQ(stdlib::trim("\u2003", true, true), "");
  EXPECT_EQ(stdlib::keep_classes("ab-12 c", true, false, "-"), "ab-c");
  EXPECT_EQ(stdlib::keep_classes("x²3", false, true, ""), "²3");
  EXPECT_EQ(stdlib::keep_classes("x²3 Ⅻ!", true, true, ""), "x²3Ⅻ");
}

TEST(TextKernels, MappingsReadTheSameAtEveryByteOffset) {
  // Digits before a text change nothing of its mapping, wherever the text
  // then starts against the sixteen-byte steps; one buffer serves every call.
  using Into = void (*)(std::string_view, std::string&);
  const Into maps[] = {&stdlib::lower_into, &stdlib::upper_into, &stdlib::casefold_into, &stdlib::title_into};
  const std::string_view texts[] = {"@AZ[`az{", "Straße ÉCOLE", "ёЛКА,Москва", "µÿ×÷", "abcdefghijKLMNOPQRSTuvwxyz",
                                    "x\u01C5y", "ΟΔΟΣ", "é", "A", "ßa ÿb"};
  const std::string digits = "0123456789012345";
  std::string out;
  std::string alone;
  for (const Into map : maps) {
    for (const std::string_view text : texts) {
      map(text, alone);
      for (std::size_t k = 0; k <= digits.size(); ++k) {
        const std::string prefix = digits.substr(0, k);
        map(prefix + std::string(text), out);
        EXPECT_EQ(out, prefix + alone) << text << " after " << k;
        map(std::string(text) + " " + prefix, out);
        EXPECT_EQ(out, alone + " " + prefix) << text << " before " << k;
      }
    }
  }
}

TEST(TextKernels, GraphemesNormalizationAndSlices) {
  EXPECT_EQ(stdlib::grapheme_count("e\u0301"), 1u);
  EXPECT_EQ(stdlib::grapheme_count("a\r\nb"), 3u);
  EXPECT_EQ(stdlib::grapheme_count("👍🏽x"), 2u);
  EXPECT_EQ(stdlib::nfc("e\u0301"), "\u00E9");
  EXPECT_EQ(stdlib::nfd("\u00E9"), "e\u0301");
  EXPECT_EQ(stdlib::code_point_slice("привет", 2, 3), "ри");
  EXPECT_EQ(stdlib::code_point_slice("привет", 5, 9), "ет");
}

TEST(TextKernels, SubstringsByPosition) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> end;
    std::string_view expected;
  };
  // ASCII texts are cut by bytes, the others by code points: the same rules either way.
  const Case cases[] = {
      {"hello", 2, 4, "ell"},         {"héllo", 2, 4, "éll"},       {"hello", -2, std::nullopt, "lo"},
      {"héllo", -2, std::nullopt, "lo"}, {"hello", std::nullopt, 10, "hello"}, {"привет", -10, 2, "пр"},
      {"hello", 4, 2, ""},            {"", 1, 1, ""},               {"e\u0301x", 2, 2, "\u0301"},
      {"hello", 6, std::nullopt, ""}, {"héllo", -1, -1, "o"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stdlib::substring(c.text, c.start, c.end), c.expected) << c.text;
  }
}

TEST(TextKernels, Stems) {
  EXPECT_EQ(stdlib::stem_language("EN"), std::nullopt);
  const auto en = stdlib::stem_language("en");
  ASSERT_TRUE(en);
  EXPECT_EQ(stdlib::stem("running dogs, 42 cats!", *en), "run dog, 42 cat!");
  const auto ru = stdlib::stem_language("ru");
  ASSERT_TRUE(ru);
  EXPECT_EQ(stdlib::stem("книги", *ru), "книг");
}

}  // namespace
}  // namespace vesko
