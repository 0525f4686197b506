/*
 * Checks the two ways RedisAdapter::open is expected to fail. A malformed target gives a Target
 * error that repeats the target with its password masked, and a refused connection gives an Api
 * error that names host and port. Neither case needs a running server.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesko-redis/src/redis_adapter.hpp"

namespace vesko::redis {
namespace {

constexpr std::string_view kExpected = " (expected redis://[USER:PASS@]HOST[:PORT][/DB])";

// Targets refused before any connection: the scheme, then what the URL
// cannot hold; the password never shows.
TEST(Open, MalformedTargetsAreRefusedBeforeConnecting) {
  // The last case has a good scheme and fails on its database, which must be a number.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"REDIS://u:pw-secret@h", "REDIS://u:***@h"},
      {"valkey://u:pw-secret@h/1", "valkey://u:***@h/1"},
      {"redis//h", "redis//h"},
      {"redis://u:pw-secret@h:x/1?scan=a*", "redis://u:***@h:x/1?scan=a*"},
      {"rediss://:pw-secret@/2", "rediss://:***@/2"},
      {"redis://h/db", "redis://h/db"},
  };
  for (const auto& [target, shown] : cases) {
    auto opened = RedisAdapter::open(target);
    ASSERT_FALSE(opened.has_value()) << target;
    EXPECT_EQ(opened.error().variant(), RedisError::Target);
    // The whole message is compared, so a password left anywhere in it fails the test.
    EXPECT_EQ(opened.error().display(), "redis target: " + shown + std::string(kExpected));
  }
}

TEST(Open, ConnectionFailuresAreRequestErrors) {
  // Port 1 on loopback: nothing listens there.
  auto opened = RedisAdapter::open("redis://:pw-secret@127.0.0.1:1");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().variant(), RedisError::Api);
  EXPECT_EQ(opened.error().display(), "redis: 127.0.0.1:1: Connection refused");
}

}  // namespace
}  // namespace vesko::redis
