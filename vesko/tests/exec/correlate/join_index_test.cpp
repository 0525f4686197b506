/*
 * Tests JoinIndex, which files numbered places under string keys. A find gives back a key's places
 * in the order they were added, with a flag telling whether every value filed there was decisive.
 * The keys vary in length around what a slot holds, and their number outgrows the initial size.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec/correlate/join.hpp"

namespace vesko::correlate {
namespace {

std::vector<std::uint32_t> places(const JoinIndex& index, std::string_view key) {
  const JoinIndex::Filed f = index.find(key);
  return {f.places.begin(), f.places.end()};
}

TEST(JoinIndex, ShortAndLongKeysWithOneOrManyPlaces) {
  // A prefix of long_b, so comparing only the leading bytes would mix up their places.
  const std::string long_a = "s:" + std::string(40, 'a');
  const std::string long_b = "s:" + std::string(40, 'a') + "b";
  JoinIndex index(2);  // grows past what it was sized for
  index.add("n:1", 0, true);
  index.add(long_a, 1, true);
  index.add("n:1", 2, true);
  index.add("n:1", 2, true);  // the same place again is kept once
  index.add(long_b, 3, true);
  index.add(long_a, 4, true);
  index.add("s:thirteen-by", 5, true);  // exactly as long as a slot holds
  index.add("s:fourteen-byt", 6, true);
  for (std::uint32_t i = 0; i < 40; ++i) index.add("n:" + std::to_string(100 + i), 7 + i, true);
  // Five distinct keys come before the loop and 40 in it; repeated adds do not raise the number.
  EXPECT_EQ(index.key_count(), 45u);
  EXPECT_EQ(places(index, "n:1"), (std::vector<std::uint32_t>{0, 2}));
  EXPECT_EQ(places(index, long_a), (std::vector<std::uint32_t>{1, 4}));
  EXPECT_EQ(places(index, long_b), (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(places(index, "s:thirteen-by"), (std::vector<std::uint32_t>{5}));
  EXPECT_EQ(places(index, "s:fourteen-byt"), (std::vector<std::uint32_t>{6}));
  for (std::uint32_t i = 0; i < 40; ++i) {
    EXPECT_EQ(places(index, "n:" + std::to_string(100 + i)), (std::vector<std::uint32_t>{7 + i}));
  }
  EXPECT_TRUE(index.find("n:2").places.empty());
  // As long as long_b and different only in its last byte.
  EXPECT_TRUE(index.find("s:" + std::string(40, 'a') + "c").places.empty());
  EXPECT_TRUE(index.find("").places.empty());
}

TEST(JoinIndex, OneValueThatDoesNotDecideMakesTheKeyUndecided) {
  JoinIndex index;
  index.add("n:9007199254740992", 0, false);
  index.add("n:5", 1, true);
  index.add("n:5", 2, true);
  index.add("n:7", 3, true);
  index.add("n:7", 4, false);
  index.add("s:" + std::string(30, 'x'), 5, true);
  EXPECT_FALSE(index.find("n:9007199254740992").exact);
  EXPECT_TRUE(index.find("n:5").exact);
  // One false among the adds is enough, even after a true one.
  EXPECT_FALSE(index.find("n:7").exact);
  EXPECT_TRUE(index.find("s:" + std::string(30, 'x')).exact);
  // A key never filed reports false too.
  EXPECT_FALSE(index.find("n:8").exact);
}

}  // namespace
}  // namespace vesko::correlate
