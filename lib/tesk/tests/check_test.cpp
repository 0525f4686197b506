/*
 * Fixes how values are ordered and checked against constraint lists: first the numeric, instant,
 * version and byte orderings, then lists and single items parsed from text. A span item such as
 * "..num" selects the ordering for the ranges of its list, wherever in the list it stands. The
 * checks take a PatternCache, and a test reuses one across many values, so an answer must not
 * depend on what was checked before.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tesk/src/check.hpp"

namespace vesko::tesk {
namespace {

// A text that fails to parse is reported and yields an empty list, so callers that take element 0
// need a text known to hold an item.
std::vector<ConstraintItem> items(std::string_view text) {
  auto parsed = parse_constraints(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : std::vector<ConstraintItem>{};
}

// `le` is the expected a <= b; two rows with the sides swapped and both true mean the pair is
// equal, as with 007 and 7.
struct OrderCase {
  const char* a;
  const char* b;
  bool le;
};

TEST(TeskOrderings, Numeric) {
  // Text that is no number is unordered, so "abc" and 5 fail both ways, just as nan fails against
  // itself. The 30-digit pair differs in its last digit alone, which a double could not tell
  // apart, so such integers must not be compared as doubles.
  const OrderCase cases[] = {
      {"007", "7", true},  {"7", "007", true},   {"-0", "0", true},   {"0", "-000", true},   {"-5", "-3", true},
      {"-3", "-5", false}, {"-1", "0", true},    {"10", "9", false},  {"9", "10", true},     {"1.5", "2", true},
      {"1", "1.5", true},  {"1e3", "1000", true}, {"1000", "1e3", true}, {"abc", "5", false}, {"5", "abc", false},
      {"+5", "5", true},   {"5", "+5", true},    {"nan", "nan", false}, {"-inf", "-1", true}, {"+-5", "9", false},
      {"123456789012345678901234567890", "123456789012345678901234567891", true},
      {"123456789012345678901234567891", "123456789012345678901234567890", false},
      {"1e400", "1", false}, {".5", "1", true}, {"5.", "5", true},
  };
  for (const auto& c : cases) EXPECT_EQ(numeric_le(c.a, c.b), c.le) << c.a << " <= " << c.b;
}

TEST(TeskOrderings, InstantsAndVersions) {
  // Offsets are removed before comparing: 21:00+02:00 is 19:00Z. Days past the month's end roll
  // over, so 31 February 2023 equals 3 March, and second 60 does not pass the next midnight.
  const OrderCase instants[] = {
      {"2026-07-03T21:00:00+02:00", "2026-07-03T19:00:00Z", true},
      {"2026-07-03T19:00:00Z", "2026-07-03T21:00:00+02:00", true},
      {"2026-07-03", "2026-07-03T00:00:00.000000001Z", true},
      {"2026-07-03T00:00:00.000000001Z", "2026-07-03", false},
      {"2023-02-31", "2023-03-03", true},
      {"2023-03-03", "2023-02-31", true},
      {"2026-07-03T23:59:60Z", "2026-07-04T00:00:00Z", true},
      {"10:00:00", "09:00:00.5", false},
      {"2026-07-03 21:00:00-01:00", "2026-07-03T22:00:00z", true},
      // Not instants: byte order for that pair.
      {"2026-07-03T21:00", "2026-07-03T20:00:00Z", false},
      {"10:00:00Z", "9", true},
  };
  for (const auto& c : instants) EXPECT_EQ(instant_le(c.a, c.b), c.le) << c.a << " <= " << c.b;
  EXPECT_FALSE(read_range_instant("2026-07-03T21:00"));
  EXPECT_FALSE(read_range_instant("10:00:00+01:00"));
  EXPECT_FALSE(read_range_instant("2026-13-01"));
  // One day and one second after the epoch is 86400 + 1; the half second is kept apart as
  // nanoseconds.
  EXPECT_EQ(read_range_instant("1970-01-02T00:00:01.5Z")->first, 86401);
  EXPECT_EQ(read_range_instant("1970-01-02T00:00:01.5Z")->second, 500000000u);

  // Numeric parts compare as numbers, so 9 comes before 10, and a version that runs out first is
  // smaller: 1 is below 1.0.
  const OrderCase versions[] = {
      {"1.9", "1.10", true}, {"1.10", "1.9", false}, {"1.a", "1.b", true}, {"1.b", "1.a", false},
      {"1", "1.", true},     {"1.", "1", false},     {"1", "1.0", true},   {"1.0", "1", false},
      {"1.0.9", "1.0.10", true}, {"+1", "1", true},  {"1.2", "1.2", true},
  };
  for (const auto& c : versions) EXPECT_EQ(version_le(c.a, c.b), c.le) << c.a << " <= " << c.b;
  EXPECT_TRUE(bytes_le("ab", "abc"));
  EXPECT_FALSE(bytes_le("b", "abc"));
}

struct ListCase {
  const char* items;
  const char* value;
  bool ok;
};

TEST(TeskChecks, Lists) {
  // Without a span, ranges compare bytes: "100" lies between "10" and "20", while "9" does not.
  // With "..num", 100 is above 20 and fails. Lengths count characters, so "äbc" has 3 although
  // UTF-8 stores 4 bytes. In the last row a base is judged by its constraints, not by its type
  // `int`.
  const ListCase cases[] = {
      {"[10,20]", "9", false},          {"[10,20]", "100", true},        {"[10,20] ..num", "9", false},
      {"[10,20] ..num", "100", false},  {"..num [10,20]", "15", true},   {"[1,2] ..num", "1.5", true},
      {"[1,] ..num", "5", true},        {"[1,] ..num", "0", false},      {"[,1] ..num", "0", true},
      {"[,]", "anything", true},        {"[1,2] ..num", "abc", false},   {"#[2,3]", "ab", true},
      {"#[2,3]", "äbc", true},          {"#[2,3]", "abcd", false},       {"#{0,2}", "", true},
      {"#{0,2}", "a", false},           {"{true,false}", "True", false}, {"{true,false}", "true", true},
      {"/a**/", "a", false},            {"/^a/ [b,]", "ab", false},      {"&ref /^a/", "a", true},
      {"..time [2026-01-01,]", "2026-07-03T00:00:00Z", true},
      {"..ver [1.2,1.10]", "1.9", true},  {"..lex [a,b]", "aa", true},
      {"..lex[de] {x}", "x", false},    {"..lex[de]", "x", false},       {"..lex", "x", true},
      {"!int(/^x$/)|other", "x", true},
  };
  PatternCache cache;
  for (const auto& c : cases) EXPECT_EQ(check_list(items(c.items), c.value, cache), c.ok) << c.items << " on " << c.value;
}

TEST(TeskChecks, ItemResultsAndBaseUnions) {
  PatternCache cache;
  // The span is passed in for a single item, and an unsupported collation is reported even where
  // the item itself would hold: "x" satisfies {x}.
  EXPECT_EQ(check_item(items("{x}")[0], "..lex[de]", "x", cache).error().error, AppCode::CollationUnsupported);
  EXPECT_EQ(check_item(items("..num")[0], "..lex[de]", "x", cache).error().error, AppCode::CollationUnsupported);
  EXPECT_EQ(check_item(items("{x}")[0], "..lex", "y", cache).error().error, AppCode::ConstraintViolation);
  EXPECT_TRUE(check_item(items("..num")[0], "..lex", "y", cache));

  // A base union: its own list fails, one alternative's passes.
  Annotation base;
  base.type_name = "a";
  base.constraints = items("/^x$/");
  base.alternatives.push_back(Alternative{"b", items("/^y$/"), std::nullopt});
  base.alternatives.push_back(Alternative{"c", items("..num [1,9]"), std::nullopt});
  const std::vector<ConstraintItem> list = {BaseItem{std::make_shared<Annotation>(base)}};
  EXPECT_TRUE(check_list(list, "x", cache));
  EXPECT_TRUE(check_list(list, "y", cache));
  EXPECT_TRUE(check_list(list, "5", cache));  // "..num" of that alternative's own list
  // By bytes "10" would lie within [1,9], so this refusal shows that the numeric ordering was
  // applied.
  EXPECT_FALSE(check_list(list, "10", cache));
  // Without alternatives a base uses the span of the enclosing list.
  Annotation plain;
  plain.type_name = "a";
  plain.constraints = items("[1,9]");
  const std::vector<ConstraintItem> outer = {BaseItem{std::make_shared<Annotation>(plain)}, SpanItem{"..num"}};
  EXPECT_FALSE(check_list(outer, "10", cache));
  EXPECT_TRUE(check_list(outer, "5", cache));
}

TEST(TeskChecks, APatternPastItsStepBudgetIsAViolationNamingTheLimit) {
  PatternCache cache;
  // A value long enough that this program needs more than the budget.
  const std::vector<ConstraintItem> list = items("/(a?){1000}a{1000}x/");
  const std::string value(200000, 'a');
  auto r = check_list_detail(list, value, cache);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error, AppCode::ConstraintViolation);
  // The limit is read from the constant, so the message check follows a change to it; the pattern
  // and value would still have to exceed a raised budget.
  EXPECT_NE(r.error().context.find(std::to_string(kMaxMatchSteps)), std::string::npos) << r.error().context;
  EXPECT_NE(r.error().context.find("match steps"), std::string::npos);
}

}  // namespace
}  // namespace vesko::tesk
