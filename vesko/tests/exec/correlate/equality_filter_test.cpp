#include <gtest/gtest.h>

#include <string>

#include "exec/correlate/equality_filter.hpp"
#include "support/parsed_query.hpp"

namespace vesko::correlate {
namespace {

// The condition of the first bracket of the path's last step.
const Predicate* condition(const Query& q) {
  if (q.branches.empty() || q.branches[0].elements.empty()) return nullptr;
  const auto* step = std::get_if<Step>(&q.branches[0].elements.back().element);
  if (step == nullptr || step->predicates.empty()) return nullptr;
  const auto* where = std::get_if<BracketPredicate::Where>(&step->predicates[0].form);
  return where != nullptr ? where->condition.get() : nullptr;
}

TEST(TextEqualityFilter, OnlyPropertyEqualsText) {
  struct Case {
    std::string query;
    std::optional<std::string> name;
  };
  const std::vector<Case> cases = {
      {R"(/book[::title = "Dune"])", "title"},
      {R"(/book[::title == "Dune"])", std::nullopt},  // a pattern match
      {R"(/book[::title != "Dune"])", std::nullopt},
      {R"(/book["Dune" = ::title])", std::nullopt},   // the literal on the left
      {R"(/book[::year = 1965])", std::nullopt},       // not a text
      {R"(/book[/meta::title = "Dune"])", std::nullopt},  // a path with steps
      {R"(/book[:::title = "Dune"])", std::nullopt},   // core metadata, not a property
      {R"(/book[::title = "Dune" && ::year = "1965"])", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const Query q = test::parse_query(c.query);
    const Predicate* p = condition(q);
    ASSERT_NE(p, nullptr);
    const auto answer = text_equality_filter(*p);
    if (!c.name) {
      EXPECT_FALSE(answer);
      continue;
    }
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->first, *c.name);
    EXPECT_EQ(answer->second->text(), "Dune");
  }
}

}  // namespace
}  // namespace vesko::correlate
