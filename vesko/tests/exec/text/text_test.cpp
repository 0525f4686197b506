/*
 * Checks that compiled patterns are cached and shared, that a full cache starts over, and which
 * accents are dropped.
 */
#include <gtest/gtest.h>

#include <string>

#include "exec/text/text.hpp"

namespace vesko::text {
namespace {

TEST(PatternCache, CachesHitsAndFailures) {
  const std::size_t before = pattern_cache_size();
  auto a = compiled_pattern("ab+c");
  auto b = compiled_pattern("ab+c");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(&a->pattern(), &b->pattern());  // one compiled pattern, shared
  EXPECT_FALSE(compiled_pattern("a(b"));
  EXPECT_FALSE(compiled_pattern("a(b"));
  EXPECT_TRUE(compiled_pattern("AB+C"));  // case matters: another entry
  // Three distinct patterns were asked for, the failed one included; repeats add nothing.
  EXPECT_EQ(pattern_cache_size(), before + 3);
}

TEST(PatternCache, RestartsAboveItsCap) {
  auto kept = compiled_pattern("kept");
  // Runs on the cache's size, since earlier tests may have left entries.
  for (int i = 0; pattern_cache_size() <= 4095; ++i) compiled_pattern("p" + std::to_string(i));
  EXPECT_EQ(pattern_cache_size(), 4096u);
  // The cache is full at 4096, so this clears it and stands alone.
  compiled_pattern("one more");
  EXPECT_EQ(pattern_cache_size(), 1u);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->found("is kept"));  // handles outlive the clear
}

TEST(DropStressMarks, DropsGraveAndAcuteOnly) {
  std::string out;
  drop_stress_marks(U"a\u0301e\u0300o\u0302", out);
  // The circumflex stays, as its two UTF-8 bytes.
  EXPECT_EQ(out, "aeo\xCC\x82");
}

}  // namespace
}  // namespace vesko::text
