#include <gtest/gtest.h>

#include "names/names.hpp"

namespace vesko {
namespace {

TEST(NameTable, InternsEachNameOnce) {
  NameTable table;
  EXPECT_EQ(table.lookup("a"), std::nullopt);
  EXPECT_EQ(table.intern("a"), 0u);
  EXPECT_EQ(table.intern("b"), 1u);
  EXPECT_EQ(table.intern("a"), 0u);
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(table.text(0), "a");
  EXPECT_EQ(table.text(1), "b");
  // A lookup never adds, and names compare byte for byte.
  EXPECT_EQ(table.lookup("A"), std::nullopt);
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(table.intern("A"), 2u);
  EXPECT_EQ(table.lookup("b"), 1u);
}

TEST(NameTable, GrowsPastItsFirstSlots) {
  NameTable table;
  for (int i = 0; i < 5000; ++i) EXPECT_EQ(table.intern("n" + std::to_string(i)), static_cast<Symbol>(i));
  for (int i = 0; i < 5000; ++i) EXPECT_EQ(table.lookup("n" + std::to_string(i)), static_cast<Symbol>(i));
}

}  // namespace
}  // namespace vesko
