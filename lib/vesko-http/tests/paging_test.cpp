#include <gtest/gtest.h>

#include "vesko-http/src/paging.hpp"

namespace vesko::http {
namespace {

// Drives the guard over a scripted sequence of returned tokens ("" = none)
// and reports how many pages were fetched and why paging stopped.
std::pair<std::size_t, std::string> run(std::vector<std::string> tokens, std::size_t cap) {
  PageGuard guard(cap);
  for (const auto& t : tokens) {
    if (!guard.next(t.empty() ? std::nullopt : std::optional<std::string_view>(t))) break;
  }
  return {guard.pages(), guard.stopped().value_or("")};
}

TEST(PageGuard, StopsAtTheEndARepeatOrTheCap) {
  struct Case {
    std::vector<std::string> tokens;
    std::size_t cap;
    std::size_t pages;
    std::string why;
  };
  const Case cases[] = {
      {{""}, 10, 1, ""},
      {{"a", "b", ""}, 10, 3, ""},
      {{"a", "a", "a", "a"}, 10, 2, "paging stopped: the service repeated a continuation token"},
      {{"a", "b", "a", "b"}, 10, 3, "paging stopped: the service repeated a continuation token"},
      {{"a", "b", "c", "d", "e"}, 3, 3, "paging stopped after 3 pages"},
  };
  for (const auto& c : cases) {
    auto [pages, why] = run(c.tokens, c.cap);
    EXPECT_EQ(pages, c.pages);
    EXPECT_EQ(why, c.why);
  }
}

TEST(PageGuard, StopsWhenTheWholeListingOutrunsItsLimit) {
  // New tokens without end: a listing whose time is up fetches no more.
  PageGuard guard(kMaxPages, std::chrono::milliseconds(0));
  EXPECT_FALSE(guard.next("a"));
  EXPECT_EQ(guard.pages(), 1u);
  EXPECT_EQ(guard.stopped().value_or(""), "paging stopped: the listing did not complete within 0 ms");
}

}  // namespace
}  // namespace vesko::http
