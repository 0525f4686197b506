// Helpers shared by the collation tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "bellune/src/collator.hpp"

namespace vesko::bellune::testing {

// Gives the tests ready collators, the base table and small conversions, and records a test
// failure when a collator cannot be made.
inline Collator root() {
  auto c = root_collator();
  EXPECT_TRUE(c.has_value());
  return *c;
}

inline Collator locale(std::string name, std::uint8_t mode = 0, bool approximate = true) {
  auto c = collator_for({std::move(name), approximate, mode});
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().display());
  return *c;
}

inline const BaseTable& base() { return **base_table(); }

inline std::string utf8(char32_t cp) {
  std::string s;
  append_utf8(s, cp);
  return s;
}

// Collects what the iterator yields until it runs out. With backward set the text is read from its
// end, so a caller must reverse one result before comparing both directions.
inline std::vector<CollationElement> elements(const Collator& c, std::string_view text, bool backward = false) {
  std::vector<CollationElement> out;
  ElementIterator it(c.view(), text, backward);
  CollationElement e;
  while (it.next(e)) out.push_back(e);
  return out;
}

inline int sign(Ordering o) { return static_cast<int>(o); }

}  // namespace vesko::bellune::testing
