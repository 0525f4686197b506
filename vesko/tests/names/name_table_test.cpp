#include <gtest/gtest.h>

#include <string>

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

// A table of a few names is looked through, one of more through its slots:
// at every count across the change, names that are each other's prefixes,
// the empty one among them, keep their symbols and one never interned is
// not found.
TEST(NameTable, FindsEachNameAcrossItsFirstSlots) {
  for (int count = 1; count <= 20; ++count) {
    NameTable table;
    const auto name = [](int i) { return std::string(static_cast<std::size_t>(i), 'a'); };
    for (int i = 0; i < count; ++i) ASSERT_EQ(table.intern(name(i)), static_cast<Symbol>(i));
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(table.lookup(name(i)), static_cast<Symbol>(i)) << count;
      ASSERT_EQ(table.intern(name(i)), static_cast<Symbol>(i)) << count;
    }
    EXPECT_EQ(table.lookup(name(count)), std::nullopt) << count;
    EXPECT_EQ(table.lookup("b"), std::nullopt) << count;
    EXPECT_EQ(table.size(), static_cast<std::size_t>(count));
  }
}

// Past a few hundred thousand names the slots hold fewer bits of each
// hash beside the symbol, and each grow places every name again from its
// text: every name keeps its symbol, names that differ in a byte or in
// length stay apart, and a name never interned is not found.
TEST(NameTable, KeepsEveryNameAcrossItsGrows) {
  NameTable table;
  const auto name = [](int i) {
    switch (i % 4) {
      case 0: return std::to_string(i);
      case 1: return "key." + std::to_string(i) + std::string(static_cast<std::size_t>(i % 23), 'x');
      case 2: return std::string(static_cast<std::size_t>(i % 7), '\0') + std::to_string(i);
      default: return std::string("m\xC5\xABsa ") + std::to_string(i);
    }
  };
  constexpr int kNames = 300'000;
  EXPECT_EQ(table.intern(""), 0u);
  for (int i = 0; i < kNames; ++i) ASSERT_EQ(table.intern(name(i)), static_cast<Symbol>(i + 1)) << i;
  EXPECT_EQ(table.size(), static_cast<std::size_t>(kNames) + 1);
  for (int i = 0; i < kNames; ++i) {
    ASSERT_EQ(table.lookup(name(i)), static_cast<Symbol>(i + 1)) << i;
    ASSERT_EQ(table.text(static_cast<Symbol>(i + 1)), name(i));
  }
  EXPECT_EQ(table.lookup(""), 0u);
  for (int i = kNames; i < kNames + 1000; ++i) EXPECT_EQ(table.lookup(name(i)), std::nullopt) << i;
  EXPECT_EQ(table.intern(name(17)), 18u);
  EXPECT_EQ(table.size(), static_cast<std::size_t>(kNames) + 1);
}

}  // namespace
}  // namespace vesko
