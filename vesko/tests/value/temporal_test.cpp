#include <gtest/gtest.h>

#include "value/temporal.hpp"

namespace vesko {
namespace {

// The instant as written back, or "none".
std::string instant(std::string_view text) {
  auto t = temporal::parse_instant(text);
  return t ? temporal::format_instant(*t) : "none";
}

TEST(Instants, ReadAndWrittenBack) {
  const std::pair<const char*, const char*> cases[] = {
      {"2024-02-29", "2024-02-29"},
      {"2023-02-29", "none"},
      {"2024-13-01", "none"},
      {"2024-00-10", "none"},
      {"2024-01-00", "none"},
      {"  2024-01-01 ", "2024-01-01"},
      {"2024-1-01", "none"},
      {"24-01-01", "none"},
      {"+2024-01-01", "none"},
      {"12024-01-01", "none"},
      {"2024-01-01T10:30", "2024-01-01T10:30:00"},
      {"2024-01-01 10:30", "2024-01-01T10:30:00"},
      {"2024-01-01t10:30", "none"},
      {"2024-01-01T10", "none"},
      {"2024-01-01T", "none"},
      {"2024-01-01T24:00", "none"},
      {"2024-01-01T10:30:00.", "none"},
      {"2024-01-01T10:30:00.1234567899", "2024-01-01T10:30:00.123456789"},
      {"2024-01-01T10:30:00.5", "2024-01-01T10:30:00.5"},
      {"2016-12-31T23:59:60Z", "2017-01-01T00:00:00Z"},
      {"2016-12-31T23:59:61Z", "none"},
      {"2024-01-01T10:30+05", "2024-01-01T10:30:00+05:00"},
      {"2024-01-01T10:30+0530", "2024-01-01T10:30:00+05:30"},
      {"2024-01-01T10:30+05:30", "2024-01-01T10:30:00+05:30"},
      {"2024-01-01T10:30+5:30", "none"},
      {"2024-01-01T10:30+24:00", "none"},
      {"2024-01-01T10:30+05:60", "none"},
      {"2024-01-01T10:30Zx", "none"},
      {"2024-01-01T00:00:00-00:00", "2024-01-01T00:00:00Z"},
      {"2024-03-01T00:00:00", "2024-03-01"},
      {"2024-01-01T10:30:00z", "2024-01-01T10:30:00Z"},
      {"0000-03-01", "0000-03-01"},
  };
  for (const auto& [text, back] : cases) EXPECT_EQ(instant(text), back) << text;
  EXPECT_EQ(temporal::parse_instant("2024-01-01T10:30+05:30")->seconds,
            temporal::parse_instant("2024-01-01T05:00:00Z")->seconds);
}

TEST(Instants, Writing) {
  EXPECT_EQ(temporal::format_instant(0, 0, 0, 0), "1970-01-01");
  EXPECT_EQ(temporal::format_instant(0, 0, 1, 0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(temporal::format_instant(-1, 0, 0, 0), "1969-12-31T23:59:59");
  EXPECT_EQ(temporal::format_instant(0, 0, 1, -210), "1969-12-31T20:30:00-03:30");
  EXPECT_EQ(temporal::format_instant(0, 1, 0, 0), "1970-01-01T00:00:00.000000001");
  EXPECT_EQ(temporal::format_instant(-62198755200, 0, 0, 0), "-001-01-01");
  EXPECT_EQ(temporal::format_instant(253402300800, 0, 0, 0), "10000-01-01");
  EXPECT_EQ(temporal::format_instant(std::numeric_limits<std::int64_t>::max() - 10, 0, 1, 60).substr(0, 1), "2");
}

TEST(Instants, CompactAndCalendar) {
  auto t = temporal::parse_compact_utc("20240101T103000Z");
  ASSERT_TRUE(t);
  EXPECT_EQ(temporal::format_instant(*t), "2024-01-01T10:30:00Z");
  for (const char* bad : {"20240101t103000Z", "20240101T103000z", "20240101T103000", "20240101T1030000Z"})
    EXPECT_FALSE(temporal::parse_compact_utc(bad)) << bad;
  EXPECT_EQ(temporal::weekday(0), 4);
  EXPECT_EQ(temporal::weekday(-1), 3);
  EXPECT_EQ(temporal::days_in_month(2000, 2), 29u);
  EXPECT_EQ(temporal::days_in_month(1900, 2), 28u);
  EXPECT_EQ(temporal::days_in_month(2024, 13), 0u);
}

std::string duration(std::string_view text) {
  auto d = temporal::parse_duration(text);
  return d ? temporal::format_duration(*d) : "none";
}

TEST(Durations, Reading) {
  const std::pair<const char*, const char*> cases[] = {
      {"PT1H30M", "PT1H30M"},   {"pt1h30m", "PT1H30M"},    {"PT30M1H", "PT1H30M"},
      {"PT1H30M0S", "PT1H30M"}, {"PT1H1H", "PT2H"},        {"P1W2D", "P9D"},
      {"P0.5D", "PT12H"},       {"P1M", "none"},           {"P1Y", "none"},
      {"PT1D", "none"},         {"P1H", "none"},           {"P1DT", "P1D"},
      {"PT", "none"},           {"P", "none"},             {"-", "none"},
      {"-PT0.5S", "-PT0.5S"},   {"- PT0.5S", "-PT0.5S"},   {"1h 30min", "PT1H30M"},
      {"1h30min", "PT1H30M"},   {"90 s", "none"},          {"1h30m", "none"},
      {"-5min", "none"},        {"5H", "none"},            {"1.5.5h", "none"},
      {"1.h", "PT1H"},          {".25s", "PT0.25S"},       {"0.0000000001s", "PT0S"},
      {"2 weeks", "none"},      {"2weeks 1d", "P15D"},     {"", "none"},
      {"PT1", "none"},          {"P1DTT1H", "none"},       {"PT1H T1M", "none"},
  };
  for (const auto& [text, back] : cases) EXPECT_EQ(duration(text), back) << text;
  auto half_back = temporal::parse_duration("-PT0.5S");
  EXPECT_EQ(half_back->seconds, -1);
  EXPECT_EQ(half_back->nanos, 500000000u);
  EXPECT_FALSE(temporal::parse_duration("PT99999999999999999999H"));
}

TEST(Durations, Writing) {
  const std::pair<Duration, const char*> cases[] = {
      {{0, 0}, "PT0S"},        {{90, 0}, "PT1M30S"},  {{1, 500000000}, "PT1.5S"},
      {{129600, 0}, "P1DT12H"}, {{172800, 0}, "P2D"},   {{86400, 500000000}, "P1DT0.5S"},
      {{-1, 750000000}, "-PT0.25S"}, {{3600, 0}, "PT1H"}, {{86460, 0}, "P1DT1M"},
      {{std::numeric_limits<std::int64_t>::min(), 0}, "-P106751991167300DT15H30M8S"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(temporal::format_duration(d), text);
}

TEST(Durations, QuantityDurations) {
  auto units = [](std::string_view unit) -> std::optional<UnitDef> {
    if (unit == "min") return UnitDef{60, "s"};
    if (unit == "h") return UnitDef{3600, "s"};
    if (unit == "kg") return UnitDef{1, "kg"};
    return std::nullopt;
  };
  EXPECT_EQ(temporal::parse_quantity_duration("2 min", units)->seconds, 120);
  EXPECT_EQ(temporal::parse_quantity_duration("h", units)->seconds, 3600);
  auto half = temporal::parse_quantity_duration("0.5 min", units);
  EXPECT_EQ(half->seconds, 30);
  EXPECT_FALSE(temporal::parse_quantity_duration("3 kg", units));
  EXPECT_FALSE(temporal::parse_quantity_duration("-2 min", units));
  EXPECT_FALSE(temporal::parse_quantity_duration("2", units));
}

TEST(Periods, CivilFieldsAndEnds) {
  auto feb = period::from_civil(2023, 2, 31, 99, 99, 99, Grain::Month);
  ASSERT_TRUE(feb);
  EXPECT_EQ(period::format(*feb), "2023-02");
  EXPECT_FALSE(period::from_civil(2023, 2, 31, 99, 99, 99, Grain::Day));
  EXPECT_FALSE(period::from_civil(1000000, 1, 1, 0, 0, 0, Grain::Year));
  EXPECT_TRUE(period::from_civil(-999999, 1, 1, 0, 0, 0, Grain::Year));

  auto end_text = [](const char* p) {
    return temporal::format_instant(period::end(*period::parse_absolute(p)), 0, 0, 0);
  };
  EXPECT_EQ(end_text("2024-12"), "2025-01-01");
  EXPECT_EQ(end_text("2024"), "2025-01-01");
  EXPECT_EQ(end_text("2024-02"), "2024-03-01");
  EXPECT_EQ(end_text("2024-02-28T23"), "2024-02-29");
}

TEST(Periods, CompareAndCoarsen) {
  auto p = [](const char* text) { return *period::parse_absolute(text); };
  EXPECT_EQ(period::compare(p("2024"), p("2024-03-05")), 0);
  EXPECT_EQ(period::compare(p("2024-03"), p("2024-04")), -1);
  EXPECT_EQ(period::compare(p("2024-04"), p("2024-03")), 1);
  EXPECT_EQ(period::format(*period::coarsen(p("2024-03-05T10:30"), Grain::Day)), "2024-03-05");
  EXPECT_FALSE(period::coarsen(p("2024-03"), Grain::Day));
}

TEST(Periods, ReadingAndWriting) {
  const std::pair<const char*, const char*> cases[] = {
      {"2024", "2024"},
      {"-0044", "-0044"},
      {"202403", "202403"},
      {"1234567", "none"},
      {"2024-3", "none"},
      {"2024-03-05T10", "2024-03-05T10"},
      {"2024-03-05T10:30Z", "2024-03-05T10:30"},
      {"2024-03-05T10:30:15", "2024-03-05T10:30:15"},
      {"2024-03T10", "none"},
      {"2024-03-05T24", "none"},
      {"2024-02-30", "none"},
      {" 2024", "none"},
      {"0042", "0042"},
      {"2024-03-05T", "none"},
      {"2024-03-05TZ", "none"},
      {"+2024", "none"},
      {"2024-03-05T10:30:15:00", "none"},
  };
  for (const auto& [text, back] : cases) {
    auto got = period::parse_absolute(text);
    EXPECT_EQ(got ? period::format(*got) : "none", back) << text;
  }
  EXPECT_EQ(period::parse_absolute("2024-03-05T10:30Z")->grain, Grain::Minute);
}

TEST(Periods, InstantKind) {
  auto kind = [](const char* text) {
    auto t = *temporal::parse_instant(text);
    return temporal::instant_kind(t.seconds, t.nanos, t.has_offset).grain;
  };
  EXPECT_EQ(kind("2024-03-05"), Grain::Day);
  EXPECT_EQ(kind("2024-03-05T00:00:00Z"), Grain::Second);
  EXPECT_EQ(kind("2024-03-05T00:00:00"), Grain::Day);
  EXPECT_EQ(kind("2024-03-05T00:00:00.5"), Grain::Second);
}

}  // namespace
}  // namespace vesko
