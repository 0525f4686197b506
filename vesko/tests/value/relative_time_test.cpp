#include <gtest/gtest.h>

#include <string>

#include "value/relative_time.hpp"

namespace vesko {
namespace {

std::optional<Period> anchor_of(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return period::parse_absolute(text);
}

std::string written(const std::optional<Period>& p) { return p ? period::format(*p) : "none"; }

TEST(ParsePeriod, SignedIsoPeriods) {
  const std::optional<period::PeriodShift> all = period::parse_period("+P1Y2M3W4DT5H6M7S");
  ASSERT_TRUE(all);
  const auto& o = std::get<period::Offset>(*all);
  EXPECT_EQ(o.sign, 1);
  EXPECT_EQ(o.years, 1);
  EXPECT_EQ(o.months, 2);
  EXPECT_EQ(o.days, 25);
  EXPECT_EQ(o.hours, 5);
  EXPECT_EQ(o.minutes, 6);
  EXPECT_EQ(o.seconds, 7);
  const auto minus = period::parse_period("-PT2H");
  ASSERT_TRUE(minus);
  EXPECT_EQ(std::get<period::Offset>(*minus).sign, -1);
  EXPECT_EQ(std::get<period::Offset>(*minus).hours, 2);
  EXPECT_TRUE(period::parse_period("+P1W2D"));
  EXPECT_TRUE(period::parse_period("+PT0S"));
  EXPECT_TRUE(period::parse_period("+P0D"));
  for (const char* none : {"+P2M1Y", "+P1.5D", "+p1d", "+P1D1D", "+P", "+PT", "+P1DT", "P1D", "+P1", "+PD",
                           "+P1H", "+PT1D", "+P1D ", " +P1D", "+P1,5D", "+P-1D", "+PT1H1H", "+PT1S1M", "",
                           "+", "-", "+P99999999999999999999D", "+P9223372036854775807W", "+P1d"}) {
    EXPECT_FALSE(period::parse_period(none)) << none;
  }
}

TEST(ParsePeriod, WeekdayRules) {
  struct Case {
    const char* text;
    int weekday;
    std::int64_t count;
  };
  const Case cases[] = {{"+1MO", 0, 1}, {"-2SU", 6, -2}, {"+3WE", 2, 3}, {"+4294967295FR", 4, 4294967295},
                        {"-1TH", 3, -1}, {"+01SA", 5, 1}, {"+1TU", 1, 1}};
  for (const Case& c : cases) {
    const auto p = period::parse_period(c.text);
    ASSERT_TRUE(p) << c.text;
    const auto& r = std::get<period::WeekdayRule>(*p);
    EXPECT_EQ(r.weekday, c.weekday) << c.text;
    EXPECT_EQ(r.count, c.count) << c.text;
  }
  for (const char* none : {"+0MO", "+1mo", "+1MON", "+MO", "1MO", "+4294967296MO", "+1XX", "+1M", "+ 1MO"}) {
    EXPECT_FALSE(period::parse_period(none)) << none;
  }
}

TEST(Shift, AgainstAnAnchor) {
  struct Case {
    const char* text;
    const char* anchor;
    const char* expected;
  };
  const Case cases[] = {
      // Weekday rules: strictly after or before the anchor's day.
      {"+1MO", "2024-03-04", "2024-03-11"},
      {"+1MO", "2024-03-06", "2024-03-11"},
      {"-1MO", "2024-03-04", "2024-02-26"},
      {"-1MO", "2024-03-06", "2024-03-04"},
      {"+2FR", "2024-03-05T10:30", "2024-03-15"},
      {"-2SU", "2024-03-05", "2024-02-25"},
      {"+1MO", "2024-03", "none"},
      {"+1MO", "2024", "none"},
      {"+100000MO", "2024-03-05", "3940-09-16"},
      // The year bound holds for weekday rules too.
      {"+4000000000MO", "2024-03-05", "none"},
      {"-4000000000MO", "2024-03-05", "none"},
      {"+4294967295SU", "2024-03-05", "none"},
      // Offsets: the shift's grain against the anchor's.
      {"+P1D", "2024-03-05T10:30", "2024-03-06"},
      {"+PT90M", "2024-03-05T10:30", "2024-03-05T12:00"},
      {"+PT1H", "2024-03-05", "none"},
      {"+P1M", "2024", "none"},
      {"+P1Y", "2024", "2025"},
      {"-P2025Y", "2024", "-0001"},
      {"+P1M", "2024-12", "2025-01"},
      {"+P1Y2M", "2024-11", "2026-01"},
      {"-P1D", "2024-03-01", "2024-02-29"},
      {"+PT30S", "2024-03-05T10:30:45", "2024-03-05T10:31:15"},
      {"-PT1S", "2024-01-01T00:00:00", "2023-12-31T23:59:59"},
      {"+PT0S", "2024-03-05T10:30", "2024-03-05"},
      {"+P0D", "2024-03-05T10", "2024-03-05"},
      // Month-end clamping.
      {"-P1M", "2024-03-31", "2024-02-29"},
      {"+P1M", "2024-01-31", "2024-02-29"},
      {"+P1M", "2023-01-31", "2023-02-28"},
      {"+P1Y", "2024-02-29", "2025-02-28"},
      {"+P1M1D", "2024-01-31", "2024-03-01"},
      {"+P1W", "2024-03-05", "2024-03-12"},
      // The years -999,999 to 999,999, and arithmetic that would overflow.
      {"+P1Y", "999999", "none"},
      {"-P1Y", "-999999", "none"},
      {"+P999998Y", "0001", "999999"},
      {"+P100000000000D", "2024-03-05", "none"},
      {"+P9223372036854775807Y", "2024", "none"},
      {"+P768614336404564650Y", "2024", "none"},
      {"-P9223372036854775807D", "2024-03-05", "none"},
      {"+PT9223372036854775807S", "2024-03-05T10:30:00", "none"},
  };
  for (const Case& c : cases) {
    const auto by = period::parse_period(c.text);
    ASSERT_TRUE(by) << c.text;
    const auto anchor = anchor_of(c.anchor);
    ASSERT_TRUE(anchor) << c.anchor;
    EXPECT_EQ(written(period::shift(*anchor, *by)), c.expected) << c.text << " @ " << c.anchor;
  }
}

TEST(AtTimeOfDay, OnTheAnchorsDate) {
  const std::pair<const char*, const char*> on_day[] = {
      {"T10:30", "2024-03-05T10:30"}, {"T10", "2024-03-05T10"}, {"T10:30:15", "2024-03-05T10:30:15"},
      {"T25", "none"},               {"T", "none"},           {"10:30", "none"},
      {"T10:30:60", "none"},          {"T1:30", "none"}};
  const Period day = *period::parse_absolute("2024-03-05");
  for (const auto& [text, expected] : on_day) EXPECT_EQ(written(period::at_time_of_day(day, text)), expected) << text;
  EXPECT_EQ(written(period::at_time_of_day(*period::parse_absolute("2024-03-05T08"), "T10:30:15")),
            "2024-03-05T10:30:15");
  EXPECT_EQ(written(period::at_time_of_day(*period::parse_absolute("2024-03"), "T10")), "none");
}

TEST(MatchPattern, UnknownPartsAndTheForwardSearch) {
  struct Case {
    const char* text;
    const char* anchor;
    bool forward;
    const char* expected;
  };
  const Case cases[] = {
      {"XXXX-12-25", "2024-06-10", false, "2024-12-25"},
      {"XXXX-12-25", "2024-06-10", true, "2024-12-25"},
      {"XXXX-12-25", "2024-12-26", false, "2024-12-25"},
      {"XXXX-12-25", "2024-12-26", true, "2025-12-25"},
      {"XXXX-12-25", "2024-12-25T23:59", true, "2024-12-25"},
      {"XXXX-02-29", "2025-03-01", true, "2028-02-29"},
      {"XXXX-02-29", "2025-03-01", false, "none"},
      {"XXXX-02-28", "2025-03-01", true, "2026-02-28"},
      {"2024-XX-15", "2024-12-20", true, "none"},
      {"2024-XX-15", "2024-11-20", true, "2024-12-15"},
      {"2024-XX-01", "2024", false, "none"},
      {"2024-XX-01", "2025-07-04", false, "2024-07-01"},
      {"XXXX-XX-31", "2024-04-15", true, "2024-05-31"},
      {"XXXX-XX-30", "2024-02-10", true, "2024-03-30"},
      {"XXXX-XX-15", "2024-12-20", true, "2025-01-15"},
      {"XXXX-03", "2024-03-10", true, "2024-03"},
      {"XXXX-03", "2024-04-10", true, "2025-03"},
      {"XXXX-XX", "2024-05-07", false, "2024-05"},
      {"XXXX-06", "2024", false, "2024-06"},
      // Impossible every year: the search gives up after its candidates.
      {"XXXX-02-30", "2024-01-01", true, "none"},
      {"XXXX-02-30", "2024-01-01", false, "none"},
      {"XXXX-XX-32", "2024-01-01", true, "none"},
      // Shapes that are not patterns.
      {"XXXX-XX-XX", "2024-01-01", false, "none"},
      {"XXX-12-25", "2024-01-01", false, "none"},
      {"XXXX-1-25", "2024-01-01", false, "none"},
      {"XXXX-12-5", "2024-01-01", false, "none"},
      {"XXXX/12/25", "2024-01-01", false, "none"},
      {"2024-12-25", "2024-01-01", false, "none"},
      {"X024-12-25", "2024-01-01", false, "none"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(written(period::match_pattern(*anchor_of(c.anchor), c.text, c.forward)), c.expected)
        << c.text << " @ " << c.anchor << (c.forward ? " forward" : "");
  }
}

TEST(Classify, TextKinds) {
  const std::pair<const char*, int> cases[] = {
      {"2024", 0},          {"2024-03", 1},          {"2024-03-05", 2},          {"2024-03-05T10", 3},
      {"2024-03-05T10:30", 4}, {"2024-03-05T10:30:15", 5}, {"+P1D", 6},              {"-2FR", 6},
      {"T10:30", 6},        {"T25", 7},              {"XXXX-12-25", 6},          {"XbadX", 6},
      {"hello", 7},         {"", 7},                 {"+P", 7},                  {"2024-02-30", 7}};
  for (const auto& [text, kind] : cases) EXPECT_EQ(period::classify(text), kind) << text;
}

TEST(ApplyToInstant, WithAndWithoutAnAnchor) {
  struct Case {
    const char* text;
    const char* anchor;  // empty: none
    bool forward;
    const char* expected;
  };
  const Case cases[] = {
      {"2024-03-05", "", false, "2024-03-05"},   {"+P1D", "", false, "none"},
      {"XXXX-03", "", false, "none"},            {"T10", "", false, "none"},
      {"", "2024-03-05", false, "none"},         {"+P1W", "2024-03-05", false, "2024-03-12"},
      {"T10", "2024-03-05", false, "2024-03-05T10"}, {"XXXX-12-25", "2024-12-26", true, "2025-12-25"},
      {"XXXX-12-25", "2024-12-26", false, "2024-12-25"}, {"1999", "2024-03-05", false, "1999"},
      {"nonsense", "2024-03-05", false, "none"}};
  for (const Case& c : cases) {
    EXPECT_EQ(written(period::apply_to_instant(c.text, anchor_of(c.anchor), c.forward)), c.expected)
        << c.text << " @ " << c.anchor;
  }
}

}  // namespace
}  // namespace vesko

namespace vesko {
namespace {

// Whatever the text, a resolved period is one the absolute reader reads back:
// the writer and the reader agree on every year a shift can reach.
TEST(ApplyToInstant, EveryResultReadsBack) {
  const char* texts[] = {"+4000000000MO", "-4000000000SU", "+4294967295TH", "+P999999Y", "-P999999Y",
                         "+P11999999M",   "+P365242000D",  "-PT9999999999S", "XXXX-02-29",  "XXXX-XX-31",
                         "T23:59:59",     "+1FR",          "-P1M",          "+PT90M",      "XXXX-12"};
  const char* anchors[] = {"999999-12-31T23:59:59", "-999999-01-01", "2024-02-29", "0000-03-01T12", "999999",
                           "-999999-12"};
  std::size_t resolved = 0;
  for (const char* anchor : anchors) {
    for (const char* text : texts) {
      for (bool forward : {false, true}) {
        const std::optional<Period> p = period::apply_to_instant(text, period::parse_absolute(anchor), forward);
        if (!p) continue;
        ++resolved;
        const std::optional<Period> back = period::parse_absolute(period::format(*p));
        ASSERT_TRUE(back) << text << " @ " << anchor << " gives " << period::format(*p);
        EXPECT_EQ(back->start, p->start) << text << " @ " << anchor;
        EXPECT_EQ(back->grain, p->grain) << text << " @ " << anchor;
      }
    }
  }
  EXPECT_GT(resolved, 40u);
}

}  // namespace
}  // namespace vesko
