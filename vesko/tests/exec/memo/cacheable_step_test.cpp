#include <gtest/gtest.h>

#include "exec/memo/cacheable_step.hpp"
#include "exec/memo/memo.hpp"

namespace vesko::memo {
namespace {

TEST(CacheableStep, ContextReadsGroupsAndPositionsAreNotCached) {
  const std::pair<const char*, bool> cases[] = {
      {"book_title", true},  {"a_b-c", true},     {"f(x)", true},       {"(12a)", true},  {"a__b", true},
      {"\xC3\xA9_", true},   {"_\xD9\xA3", true}, {"x-_", true},        {"", true},       {"()", true},
      {"_", false},          {"a _ b", false},    {"price$", false},    {"%x", false},    {"a&b", false},
      {"@x", false},         {"f(2)", false},     {"g(123)", false},    {"x((y))", false}, {"\xC2\xA9_", false},
      {"(_)", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(is_cacheable_step(text), want) << text;
}

// A scope shared by every context node of a run reads nothing of the
// context: neither the capsa nor a join's current item.
TEST(CacheableStep, ContextFreeScopes) {
  const std::pair<const char*, bool> cases[] = {
      {"/u/*", true},           {"/u/*[::b = 'x_y']", true}, {"/u/*[::b = _::a]", false},
      {"/u/*[::b = $x]", false}, {"/u/*[::b = @n]", false},   {"", true},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(is_context_free(text), want) << text;
}

}  // namespace
}  // namespace vesko::memo
