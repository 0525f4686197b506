/*
 * Checks how citations are found in running text and matched to a bibliography. find_citations
 * reads groups in square brackets as numeric keys and groups in parentheses as author and year,
 * and returns one citation per key with the byte range of its whole group. The helpers turn each
 * citation into a short line of text, so a case can list its expected results as strings.
 * resolve_citation is tested apart, with an author and a year given directly.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bibref/bibref.hpp"

namespace {

namespace bibref = vesko::bibref;

// A citation as one line: "#key" or "author/year", then "@locator", then "[start,end)".
std::string show(const bibref::Citation& c) {
  std::string s;
  // A citation holds one of two alternatives; get_if returns null for the other one, so the
  // std::get below cannot throw.
  if (const auto* n = std::get_if<bibref::Numeric>(&c.item)) s = "#" + n->key;
  else {
    const auto& a = std::get<bibref::AuthorYear>(c.item);
    s = a.author + "/" + a.year;
  }
  if (c.locator) s += "@" + *c.locator;
  return s + "[" + std::to_string(c.start) + "," + std::to_string(c.end) + ")";
}

std::vector<std::string> shown(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& c : bibref::find_citations(text)) out.push_back(show(c));
  return out;
}

TEST(BibrefCitations, NumericGroups) {
  // A locator applies to the whole group, even to a key after it, and the last one wins, as "[2,
  // p. 9, p. 10]" shows. Single keys stay text, so "007" keeps its zeros and 4294967296 passes,
  // while the ends of a range must fit in 32 bits.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"[3, 5-7]", {"#3[0,8)", "#5[0,8)", "#6[0,8)", "#7[0,8)"}},
      {"as shown [3\u20135; p. 12].", {"#3@p. 12[9,23)", "#4@p. 12[9,23)", "#5@p. 12[9,23)"}},
      {"[2, 4, p. 9, 7]", {"#2@p. 9[0,15)", "#4@p. 9[0,15)", "#7@p. 9[0,15)"}},
      {"[2, p. 9, p. 10]", {"#2@p. 10[0,16)"}},
      {"[1-60]", {}},
      {"[1-51]", {}},
      {"[5-3]", {}},
      {"[p. 4]", {}},
      {"[3 - 5]", {}},
      {"[3-+4]", {"#3[0,6)", "#4[0,6)"}},
      {"[+3-4]", {}},
      {"[4294967295-4294967295]", {"#4294967295[0,23)"}},
      {"[4294967296]", {"#4294967296[0,12)"}},
      {"[4294967296-4294967297]", {}},
      {"[007]", {"#007[0,5)"}},
      {"[ 1 ;; 2 ,]", {"#1[0,11)", "#2[0,11)"}},
      {"a [1] b [2]", {"#1[2,5)", "#2[8,11)"}},
      // The parenthesis group holds "[2" and is read as author-year; "[2]" inside is not scanned.
      {"[1] (see [2])", {"#1[0,3)"}},
      {"[1 [2]", {}},
      {"[1", {}},
      {"[", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(shown(text), want) << text;
}

// For texts with numeric citations alone: std::get throws on an author-year item.
std::vector<std::string> keys_of(std::string_view text) {
  std::vector<std::string> keys;
  for (const auto& c : bibref::find_citations(text)) keys.push_back(std::get<bibref::Numeric>(c.item).key);
  return keys;
}

TEST(BibrefCitations, RangesStayBounded) {
  // 49 steps are a range; 50 are not, and no key precedes them.
  const auto fifty = keys_of("[1-50]");
  ASSERT_EQ(fifty.size(), 50u);
  EXPECT_EQ(fifty.front(), "1");
  EXPECT_EQ(fifty.back(), "50");
  EXPECT_TRUE(keys_of("[1-51]").empty());
  // The difference is 50, one step too many. The next case starts one higher, has 49 steps and
  // gives 50 keys ending at the largest 32-bit number.
  EXPECT_TRUE(keys_of("[4294967245-4294967295]").empty());
  EXPECT_EQ(keys_of("[4294967246-4294967295]").size(), 50u);
  EXPECT_EQ(keys_of("[0-4294967295]"), std::vector<std::string>{});
  // A refused range adds nothing, but the key 2 read before it stays.
  EXPECT_EQ(keys_of("[2, 0-4294967295]"), std::vector<std::string>{"2"});
}

TEST(BibrefCitations, AuthorYearGroups) {
  // The letter in "2001a" is dropped, text after a comma or colon becomes the locator, and of two
  // works split by ";" the first alone is reported. A group without an author, or with digits in
  // the author part, gives nothing.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"(Smith 2001, p. 45)", {"Smith/2001@p. 45[0,19)"}},
      {"(Smith and Jones 2001a)", {"Smith and Jones/2001[0,23)"}},
      {"(Smith, 2001: 12)", {"Smith/2001@12[0,17)"}},
      {"(Smith 2001,)", {"Smith/2001[0,13)"}},
      {"(2001)", {}},
      {"(p. 12)", {}},
      {"(Smith 1234)", {}},
      {"(Smith 12345)", {}},
      {"(Smith 12 2001)", {}},
      {"(Smith 3rd 2001)", {}},
      {"(Smith 20)", {}},
      {"(Smith 2001; Jones 2002)", {"Smith/2001[0,24)"}},
      {"(\u00C9mile 1999)", {"\u00C9mile/1999[0,13)"}},
      {"(张三等 2001)", {"张三等/2001[0,16)"}},
      {"(, 2001)", {}},
      {"x (a) (Smith 2001) (", {"Smith/2001[6,18)"}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(shown(text), want) << text;
}

TEST(BibrefCitations, UnclosedBracketsStayLinear) {
  // Many openers without a closer: each is passed over, with one search per kind.
  const std::string text = "[7] " + std::string(200000, '[') + std::string(200000, '(');
  EXPECT_EQ(shown(text), std::vector<std::string>{"#7[0,3)"});
}

TEST(BibrefCitations, Resolve) {
  // The order of the entries matters, because the first match wins: r2 stands before r3, and both
  // fit "Smith" with 2001.
  const std::vector<bibref::BibliographyEntry> entries = {
      {"r1", "Jones, K.", "2001"},
      {"r2", "smithson, A.", "2001"},
      {"r3", "Smith, John", "2001"},
      {"r4", "张三, 李四", "2001"},
      {"r5", std::nullopt, "2002"},
      {"r6", "Smith, John", std::nullopt},
      {"r7", "Smith, John", "2002"},
      {"r8", "\u00C9MILE Zola", "1880"},
  };
  struct Case {
    std::string author, year;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"Smith, J.", "2001", "r2"},  // "smithson" starts with "smith" as well
      {"Smith", "2002", "r7"},
      {"Jones and Smith", "2001", "r1"},
      {"张三等", "2001", "r4"},
      {"émile", "1880", "r8"},
      {"Smith", "1999", std::nullopt},
      {"Brown", "2001", std::nullopt},
  };
  // Only the leading name is compared, without regard to case, also beyond ASCII. An entry without
  // a year is no wildcard: "Smith" with 1999 does not fall back to r6.
  for (const Case& c : cases) EXPECT_EQ(bibref::resolve_citation(c.author, c.year, entries), c.want) << c.author;
}

}  // namespace
