#include <gtest/gtest.h>

#include "value/value.hpp"
#include "vesko-logs/src/logs.hpp"

namespace vesko::logs {
namespace {

TEST(Durations, StrictForm) {
  for (const char* yes : {"30m", "1h", "2d", "45s", "0s", "99999999999999999999999d"}) EXPECT_TRUE(is_duration(yes)) << yes;
  for (const char* no : {"m", "", "+5m", "-5m", "5M", "5 m", "1.5h", "5w", "10", "\xC3\xA9s"}) {
    EXPECT_FALSE(is_duration(no)) << no;
  }
}

TEST(Durations, SignedSecondsAndMillis) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"30m", 1800},
      {"2d", 172800},
      {"+5m", 300},
      {"-5m", -300},
      {"0h", 0},
      {"5", std::nullopt},
      {"5x", std::nullopt},
      {"m", std::nullopt},
      {"+m", std::nullopt},
      {"-m", std::nullopt},
      {"1.5h", std::nullopt},
      {"+-5m", std::nullopt},
      {" 5m", std::nullopt},
      {"9223372036854775807s", INT64_MAX},
      {"9223372036854775808s", std::nullopt},
      {"-9223372036854775808s", INT64_MIN},
      {"5\xC3\xA9", std::nullopt},
      // The product leaves 64 bits: no duration rather than a wrapped one.
      {"106751991167301d", std::nullopt},
  };
  for (const auto& [text, secs] : cases) EXPECT_EQ(duration_seconds(text), secs) << text;
  EXPECT_EQ(duration_millis("1h"), 3'600'000);
  EXPECT_EQ(duration_millis("-2s"), -2000);
  EXPECT_EQ(duration_millis("h"), std::nullopt);
  EXPECT_EQ(duration_millis("9223372036854775s"), 9223372036854775000);
  EXPECT_EQ(duration_millis("9223372036854776s"), std::nullopt);
}

TEST(PercentDecode, Cases) {
  const std::pair<const char*, const char*> cases[] = {
      {"a%20b", "a b"}, {"%41%42", "AB"},    {"%e9", "\xEF\xBF\xBD"}, {"%C3%A9", "\xC3\xA9"}, {"a+b", "a+b"},
      {"%4", "%4"},     {"%zz", "%zz"},      {"%%41", "%A"},          {"", ""},               {"%", "%"},
      {"%2", "%2"},     {"x%e9y", "x\xEF\xBF\xBDy"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

TEST(InstantValue, OnlyTextsWithACapitalT) {
  struct Case {
    const char* text;
    bool instant;
    std::int16_t has_offset;
    std::int16_t offset;
  };
  const Case cases[] = {
      {"2024-05-01T12:30:00Z", true, 1, 0},
      {"2024-05-01T12:30:00.5+02:00", true, 1, 120},
      {"2024-05-01T12:30:00", true, 0, 0},
      {"2024-05-01", false, 0, 0},
      {"2024-05-01 12:30:00Z", false, 0, 0},
      {"2024-05-01t12:30:00Z", false, 0, 0},
      {"Tuesday", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const auto& c : cases) {
    const Value v = instant_value(c.text);
    if (!c.instant) {
      EXPECT_EQ(v.kind(), ValueKind::Text) << c.text;
      EXPECT_EQ(v.text(), c.text);
      continue;
    }
    ASSERT_EQ(v.kind(), ValueKind::Instant) << c.text;
    EXPECT_EQ(v.instant().has_offset, c.has_offset) << c.text;
    EXPECT_EQ(v.instant().offset, c.offset) << c.text;
  }
  EXPECT_EQ(instant_value("2024-05-01T12:30:00.5+02:00").instant().seconds, 1714559400);
}

TEST(FromJson, NumbersOrderAndNesting) {
  auto got = parse_json(R"({"z":18446744073709551615,"a":-1,"f":1.0,"t":"2024-01-02T03:04:05Z","n":null,
                            "b":true,"o":{"y":[1,{"k":"v"}],"e":{}},"s":"plain"})");
  ASSERT_TRUE(got.has_value()) << got.error();
  ASSERT_EQ(got->kind, LogValue::Kind::Fields);
  EXPECT_EQ(got->names, (std::vector<std::string>{"z", "a", "f", "t", "n", "b", "o", "s"}));
  const auto& c = got->children;
  EXPECT_EQ(c[0].scalar.kind(), ValueKind::Float);
  EXPECT_EQ(c[0].scalar.float_value(), 18446744073709551615.0);
  EXPECT_EQ(c[1].scalar.kind(), ValueKind::Int);
  EXPECT_EQ(c[1].scalar.int_value(), -1);
  EXPECT_EQ(c[2].scalar.kind(), ValueKind::Float);
  EXPECT_EQ(c[3].scalar.kind(), ValueKind::Instant);
  EXPECT_EQ(c[4].scalar.kind(), ValueKind::Null);
  EXPECT_EQ(c[5].scalar.kind(), ValueKind::Bool);
  const auto& o = c[6];
  ASSERT_EQ(o.kind, LogValue::Kind::Fields);
  EXPECT_EQ(o.names, (std::vector<std::string>{"y", "e"}));
  ASSERT_EQ(o.children[0].kind, LogValue::Kind::Items);
  EXPECT_EQ(o.children[0].children[0].scalar.int_value(), 1);
  EXPECT_EQ(o.children[0].children[1].names, (std::vector<std::string>{"k"}));
  EXPECT_EQ(o.children[1].kind, LogValue::Kind::Fields);
  EXPECT_TRUE(o.children[1].children.empty());
  EXPECT_FALSE(o.scalar_value().has_value());
  ASSERT_TRUE(c[7].scalar_value().has_value());
  EXPECT_EQ(c[7].scalar_value()->text(), "plain");
}

TEST(FromJson, DepthIsBounded) {
  const std::string ok = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  EXPECT_TRUE(parse_json(ok).has_value());
  const std::string deep = std::string(kMaxJsonDepth + 2, '[') + std::string(kMaxJsonDepth + 2, ']');
  EXPECT_FALSE(parse_json(deep).has_value());
  EXPECT_FALSE(parse_json("{").has_value());
}

TEST(WindowOptions, SinceUntilLimit) {
  // Signed form (Cloudflare, CloudWatch Logs) and strict form (Datadog, Cloud Logging).
  auto s = read_since("-5m", DurationForm::Signed);
  ASSERT_TRUE(s && s->relative);
  EXPECT_EQ(s->duration_secs, -300);
  EXPECT_FALSE(read_since("-5m", DurationForm::Strict).has_value());
  auto big = read_since("99999999999999999999m", DurationForm::Strict);
  ASSERT_TRUE(big && big->relative);
  EXPECT_FALSE(big->duration_secs.has_value());
  auto at = read_since("2024-01-01T00:00:00Z", DurationForm::Strict);
  ASSERT_TRUE(at && !at->relative && at->instant);
  EXPECT_EQ(at->instant->seconds, 1704067200);
  EXPECT_TRUE(read_since("2024-01-01", DurationForm::Signed).has_value());
  for (const char* bad : {"90", "yesterday", "1H", "", "1\xC3\xA9"}) {
    EXPECT_FALSE(read_since(bad, DurationForm::Signed).has_value()) << bad;
    EXPECT_FALSE(read_since(bad, DurationForm::Strict).has_value()) << bad;
  }
  EXPECT_TRUE(read_until("2024-01-01T00:00:00Z").has_value());
  EXPECT_FALSE(read_until("1h").has_value());

  const std::pair<const char*, std::optional<std::uint64_t>> limits[] = {
      {"0", 0},  {"+5", 5},  {"18446744073709551615", UINT64_MAX}, {"18446744073709551616", std::nullopt},
      {"", std::nullopt}, {"+", std::nullopt}, {"-1", std::nullopt}, {"ten", std::nullopt}, {"5x", std::nullopt},
      {"++5", std::nullopt}, {" 5", std::nullopt},
  };
  for (const auto& [text, n] : limits) EXPECT_EQ(read_limit(text), n) << text;
  EXPECT_EQ(since_message("x"), "since=x: not a duration (30m, 1h, 2d) or an ISO instant");
  EXPECT_EQ(until_message("1h"), "until=1h: not an ISO instant");
  EXPECT_EQ(limit_message("-1"), "limit=-1: not a number");
}

}  // namespace
}  // namespace vesko::logs
