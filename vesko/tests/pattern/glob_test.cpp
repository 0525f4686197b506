/*
 * Checks compiled globs from two tables and one stress case. Glob::compile yields either a glob,
 * whose matches is then run on a name, or an error text that is compared word for word. The last
 * test sets a pattern of many stars against a long run of one letter.
 */
#include "pattern/glob.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vesko::Glob;

TEST(Glob, Matches) {
  struct Case {
    std::string pattern, name;
    bool match;
  };
  // A match covers the whole name: "a*b*c" refuses "aXbYbZ" for want of a final c. A comma outside
  // braces is plain text, and a "]" right after the opening bracket is a member of the class.
  const std::vector<Case> cases = {
      {"a*", "a", true},           {"a*", "abc", true},         {"a*", "ba", false},
      {"*a", "cba", true},         {"*a*", "xyz", false},       {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},  {"a?c", "abc", true},        {"a?c", "ac", false},
      {"a?c", "aéc", true},        {"*.[ch]", "x.c", true},     {"*.[ch]", "x.o", false},
      {"[a-c]*", "b1", true},      {"[!a-c]*", "b1", false},    {"[^a-c]*", "d1", true},
      {"[]]*", "]x", true},        {"*{.md,.txt}", "a.txt", true}, {"*{.md,.txt}", "a.rs", false},
      {"{a,b*}x", "bzzx", true},   {"{a,}x", "x", true},        {"\\**", "*x", true},
      {"\\**", "x*", false},       {"a,b*", "a,bc", true},      {"*", "", true},
      {"a*", "A", false},          {"**", "anything", true},
  };
  for (const Case& c : cases) {
    auto glob = Glob::compile(c.pattern);
    // The next line dereferences the result, so a refused pattern must end the test here.
    ASSERT_TRUE(glob) << c.pattern << ": " << glob.error();
    EXPECT_EQ(glob->matches(c.name), c.match) << c.pattern << " ~ " << c.name;
  }
}

TEST(Glob, Errors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a[b*", "unclosed character class; missing ']'"},
      {"a{b*", "unclosed alternate group; missing '}'"},
      {"a}*", "unopened alternate group; missing '{'"},
      {"{a,{b}}*", "nested alternate groups are not allowed"},
      {"[z-a]*", "invalid range; 'z' > 'a'"},
      {"a*\\", "dangling '\\'"},
  };
  for (const auto& [pattern, message] : cases) {
    auto glob = Glob::compile(pattern);
    ASSERT_FALSE(glob) << pattern;
    EXPECT_EQ(glob.error(), message) << pattern;
  }
}

// Many stars against a long near-miss: the automaton answers without backtracking.
TEST(Glob, NoBacktrackingBlowUp) {
  std::string pattern;
  for (int i = 0; i < 30; ++i) pattern += "*a";
  // The subject's a's fit the thirty "*a" pieces in very many ways, and none of them leads to a b.
  pattern += "*b";
  auto glob = Glob::compile(pattern);
  ASSERT_TRUE(glob);
  EXPECT_FALSE(glob->matches(std::string(5000, 'a')));
  EXPECT_TRUE(glob->matches(std::string(5000, 'a') + "b"));
}

}  // namespace
