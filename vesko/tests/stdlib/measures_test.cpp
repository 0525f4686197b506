#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stdlib/text/measures.hpp"

namespace vesko {
namespace {

using Views = std::vector<std::string_view>;

TEST(TextMeasures, WordsAndLines) {
  EXPECT_EQ(stdlib::word_count("  a  b "), 2u);
  EXPECT_EQ(stdlib::word_count("a\u00a0b\u3000c"), 3u);
  EXPECT_EQ(stdlib::word_count(""), 0u);
  EXPECT_EQ(stdlib::split_words("\tx  yz\n"), (Views{"x", "yz"}));
  // The count takes a short road over bytes; it agrees with the words found
  // character by character, white space beyond ASCII included or not.
  const std::pair<const char*, std::size_t> counts[] = {
      {"caf\u00e9 \u041c\u043e\u0441\u043a\u0432\u0430", 2},
      {"\u00e9", 1},
      {" \u00e9\u00e9 ", 1},
      {"a\u0085b", 2},
      {"a\u00a9b \u00a0", 1},
      {"x\u1680y\u180ez", 2},
      {"\u20ac\u2028\u20ac\u205f", 2},
      {"\u2060a", 1},
      {"\u3000\u3001\u3000", 1},
      {"\u4e2d \U0001f600\v\f\r", 2},
      {"\x80\x80 \xff", 2},
  };
  for (const auto& [text, expected] : counts) {
    EXPECT_EQ(stdlib::word_count(text), expected) << text;
    EXPECT_EQ(stdlib::split_words(text).size(), expected) << text;
  }
  const std::pair<const char*, Views> lines[] = {
      {"", {}},
      {"\n", {""}},
      {"a\r\nb\n", {"a", "b"}},
      {"a\rb", {"a\rb"}},
      {"a\n\nb", {"a", "", "b"}},
  };
  for (const auto& [text, expected] : lines) EXPECT_EQ(stdlib::split_lines(text), expected) << text;
}

TEST(TextMeasures, SentencesAreTrimmedAndNeverEmpty) {
  EXPECT_EQ(stdlib::trimmed_pieces(stdlib::unicode_sentences("Hi there.  How are you? ")),
            (Views{"Hi there.", "How are you?"}));
  EXPECT_TRUE(stdlib::trimmed_pieces(stdlib::unicode_sentences("   ")).empty());
}

TEST(TextMeasures, Ngrams) {
  const std::pair<std::int64_t, std::vector<std::string>> cases[] = {
      {2, {"a b", "b c"}}, {3, {"a b c"}}, {4, {}}, {0, {"a", "b", "c"}}, {-5, {"a", "b", "c"}},
  };
  for (const auto& [size, expected] : cases) EXPECT_EQ(*stdlib::word_ngrams(" a  b c", size), expected) << size;
  // Long grams over a long text would grow with its square.
  std::string long_text;
  for (int i = 0; i < 20000; ++i) long_text += "word ";
  EXPECT_FALSE(stdlib::word_ngrams(long_text, 10000));
}

TEST(TextMeasures, EditDistanceOverCodePoints) {
  const struct {
    const char* a;
    const char* b;
    std::int64_t d;
  } cases[] = {
      {"sitting", "kitten", 3}, {"", "abc", 3}, {"abc", "", 3}, {"", "", 0}, {"flaw", "lawn", 2},
      {"кот", "кит", 1},        {"é", "e", 1},  {"Abc", "abc", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(stdlib::levenshtein(c.a, c.b), c.d) << c.a << " " << c.b;
}

TEST(TextMeasures, JaroWinkler) {
  EXPECT_NEAR(*stdlib::jaro_winkler("MARHTA", "MARTHA"), 0.9611, 1e-4);
  EXPECT_NEAR(*stdlib::jaro_winkler("DIXON", "DICKSONX"), 0.8133, 1e-4);
  EXPECT_EQ(*stdlib::jaro_winkler("abc", "xyz"), 0.0);
  EXPECT_EQ(*stdlib::jaro_winkler("same", "same"), 1.0);
  EXPECT_EQ(*stdlib::jaro_winkler("", ""), 1.0);
}

TEST(TextMeasures, BothMeasuresRefusePastTheCellBound) {
  const std::string a(40000, 'a');
  const std::string b(30000, 'b');  // 1.2e9 cells, above 2^30
  EXPECT_FALSE(stdlib::levenshtein(a, b));
  EXPECT_FALSE(stdlib::jaro_winkler(a, b));
  const std::string c(1000, 'a');
  EXPECT_EQ(stdlib::levenshtein(a, c), 39000);
}

}  // namespace
}  // namespace vesko
