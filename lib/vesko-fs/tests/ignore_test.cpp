#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vesko-fs/src/ignore.hpp"

namespace vesko::fs {
namespace {

// (ignore file, path relative to its directory, is a directory, verdict):
// true ignored, false re-included by "!", none when no pattern matches. The
// verdicts are git's (the Python tests compare the same rules with
// `git check-ignore` and pathspec on real trees).
struct RuleCase {
  const char* file;
  const char* path;
  bool dir;
  std::optional<bool> verdict;
};

TEST(IgnoreRules, TableOfPatterns) {
  const std::vector<RuleCase> cases = {
      // Names without a slash match at any depth.
      {"foo\n", "foo", false, true},
      {"foo\n", "a/b/foo", false, true},
      {"foo\n", "foobar", false, std::nullopt},
      {"Foo\n", "foo", false, std::nullopt},  // case-sensitive
      // Suffix patterns, compound extensions.
      {"*.log\n", "x.log", false, true},
      {"*.log\n", "d/x.log", false, true},
      {"*.log\n", ".log", false, true},
      {"*.log\n", "x.log.txt", false, std::nullopt},
      {"*.tar.gz\n", "a.b.tar.gz", false, true},
      {"*.LOG\n", "x.log", false, std::nullopt},
      // Negation: the last matching line decides.
      {"*.log\n!keep.log\n", "keep.log", false, false},
      {"!keep.log\n*.log\n", "keep.log", false, true},
      {"\\!bang\n", "!bang", false, true},
      {"\\#hash\n", "#hash", false, true},
      {"#hash\n", "#hash", false, std::nullopt},
      // Anchored patterns: a slash at the start or in the middle.
      {"/top\n", "top", false, true},
      {"/top\n", "d/top", false, std::nullopt},
      {"a/b\n", "a/b", false, true},
      {"a/b\n", "x/a/b", false, std::nullopt},
      {"a/*.c\n", "a/x.c", false, true},
      {"a/*.c\n", "a/b/x.c", false, std::nullopt},
      // Directory-only patterns.
      {"build/\n", "build", true, true},
      {"build/\n", "build", false, std::nullopt},
      {"build/\n", "src/build", true, true},
      {"build\n!build/\n", "build", true, false},
      {"build\n!build/\n", "build", false, true},
      // Double stars.
      {"**/logs\n", "logs", true, true},
      {"**/logs\n", "a/b/logs", true, true},
      {"a/**/b\n", "a/b", false, true},
      {"a/**/b\n", "a/x/y/b", false, true},
      {"a/**/b\n", "a/xb", false, std::nullopt},
      {"a/**\n", "a/x/y", false, true},
      {"a/**\n", "a", true, std::nullopt},
      {"a**b\n", "axyb", false, true},        // not a whole component: a plain star
      {"a/x**y/z\n", "a/x/q/y/z", false, std::nullopt},
      {"**\n", "any/thing", false, true},
      // Single stars and question marks stop at a slash.
      {"a/*\n", "a/b", false, true},
      {"a/*\n", "a/b/c", false, std::nullopt},
      {"a?c\n", "abc", false, true},
      {"a/?\n", "a/b", false, true},
      // Character classes.
      {"[abc].txt\n", "b.txt", false, true},
      {"[abc].txt\n", "d.txt", false, std::nullopt},
      {"[!abc].txt\n", "d.txt", false, true},
      {"[^abc].txt\n", "a.txt", false, std::nullopt},
      {"[a-c]x\n", "bx", false, true},
      {"[]]x\n", "]x", false, true},
      {"[[:digit:]]x\n", "7x", false, true},
      {"[[:digit:]]x\n", "ax", false, std::nullopt},
      {"[[:upper:]]*\n", "Readme", false, true},
      {"[ab\n", "[ab", false, std::nullopt},  // an unclosed class never matches
      // Escapes and trailing spaces.
      {"\\*star\n", "*star", false, true},
      {"\\*star\n", "xstar", false, std::nullopt},
      {"a\\?\n", "a?", false, true},
      {"trail   \n", "trail", false, true},
      {"kept\\ \n", "kept ", false, true},
      {"kept\\ \n", "kept", false, std::nullopt},
      // Blank lines and comments say nothing.
      {"\n\n# c\n", "c", false, std::nullopt},
      {"\xEF\xBB\xBF" "bom\n", "bom", false, true},
  };
  for (const RuleCase& c : cases) {
    const IgnoreFile file = IgnoreFile::parse(c.file);
    EXPECT_EQ(file.match(c.path, c.dir), c.verdict) << "pattern " << c.file << " path " << c.path;
  }
}

TEST(IgnoreRules, GlobMatcherStaysLinear) {
  // A pattern that sends a backtracking matcher exponential.
  const auto glob = Glob::compile("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b");
  ASSERT_TRUE(glob);
  EXPECT_FALSE(glob->matches(std::string(4000, 'a')));
  const auto stars = Glob::compile("**/**/**/**/**/**/**/**/x");
  ASSERT_TRUE(stars);
  std::string deep;
  for (int i = 0; i < 500; ++i) deep += "d/";
  EXPECT_FALSE(stars->matches(deep + "y"));
  EXPECT_TRUE(stars->matches(deep + "x"));
  // Past 63 tokens the states no longer fit one word.
  const std::string tail(70, 'b');
  const auto long_glob = Glob::compile("a*/**/" + tail + "?");
  ASSERT_TRUE(long_glob);
  EXPECT_TRUE(long_glob->matches("axy/d/e/" + tail + "c"));
  EXPECT_TRUE(long_glob->matches("a/" + tail + "c"));
  EXPECT_FALSE(long_glob->matches("a/" + tail + "/c"));
  EXPECT_FALSE(long_glob->matches("b/" + tail + "c"));
}

}  // namespace
}  // namespace vesko::fs
