#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vesko-kafka/src/client.hpp"
#include "vesko-kafka/src/kafka_adapter.hpp"
#include "vesko-kafka/tests/batches.hpp"

namespace vesko::kafka {
namespace {

// RFC 7677's SCRAM-SHA-256 example, with its fixed client nonce.
TEST(Scram, Rfc7677Exchange) {
  Scram scram(Mechanism::ScramSha256, "user", "pencil", "rOprNGfwEbeRWgbNEkqO");
  EXPECT_EQ(scram.client_first(), "n,,n=user,r=rOprNGfwEbeRWgbNEkqO");
  auto final_msg = scram.client_final(
      "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096");
  ASSERT_TRUE(final_msg) << final_msg.error();
  EXPECT_EQ(*final_msg,
            "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,"
            "p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=");
  EXPECT_TRUE(scram.verify("v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="));
  EXPECT_FALSE(scram.verify("v=AAAA"));
}

TEST(Scram, RefusesBadServerMessages) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"r=other,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096", "SCRAM: a malformed server-first message"},
      {"r=abcX,s=!!,i=4096", "SCRAM: a salt that is not base64"},
      {"r=abcX,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=0", "SCRAM: an iteration count out of range"},
      {"r=abcX,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=99999999", "SCRAM: an iteration count out of range"},
      {"e=unknown-user", "SCRAM: the broker refused: unknown-user"},
  };
  for (const auto& [server_first, message] : cases) {
    Scram scram(Mechanism::ScramSha512, "u", "p", "abc");
    auto r = scram.client_final(server_first);
    ASSERT_FALSE(r) << server_first;
    EXPECT_EQ(r.error(), message) << server_first;
  }
}

using test::make_batch;

TEST(Batches, Checksum) {
  EXPECT_EQ(crc32c("123456789"), 0xE3069283u);
  EXPECT_EQ(crc32c(""), 0u);
  EXPECT_EQ(crc32c(std::string(1000, 'x')), crc32c(std::string(999, 'x') + "x"));
}

TEST(Batches, DecodeStopsAtAPartialBatch) {
  std::string bytes = make_batch(0, 3, "abc", 0) + make_batch(3, 2, "de", 1);
  const std::string partial = make_batch(5, 2, "zz", 0);
  bytes += partial.substr(0, partial.size() - 3);
  Budget budget{1 << 20, 1 << 20};
  std::vector<KafkaRecord> out;
  Buffers keep;
  ASSERT_TRUE(decode_batches(bytes, 1, {}, budget, out, keep));
  std::vector<std::int64_t> offsets;
  for (const auto& r : out) offsets.push_back(r.offset);
  EXPECT_EQ(offsets, (std::vector<std::int64_t>{1, 2, 3, 4}));  // below 1 left out; the partial batch too
  EXPECT_EQ(out[2].value, "de");
  EXPECT_EQ(keep.size(), 1u);  // the gzip batch's records
  EXPECT_EQ(out[0].timestamp_ms, 1001);
}

TEST(Batches, DecompressionIsBoundedByItsOutput) {
  // A gzip batch whose records expand far past the budget.
  const std::string bomb = make_batch(0, 64, std::string(1 << 16, 'a'), 1);
  Budget budget{1 << 20, 1 << 20};
  std::vector<KafkaRecord> out;
  Buffers keep;
  auto r = decode_batches(bomb, 0, {}, budget, out, keep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Invalid response: decompressed records pass the limit of 1048576 bytes; not read");
}

TEST(Batches, MalformedInputIsAnError) {
  std::string bytes = make_batch(0, 3, "abc", 0);
  std::string bad_magic = bytes;
  bad_magic[16] = 1;
  const std::string bad_count = make_batch(0, 3, "abc", 0, 9);  // more records than the batch holds
  std::string bad_crc = bytes;
  bad_crc[bad_crc.size() - 2] ^= 1;
  for (const auto& [input, message] :
       std::vector<std::pair<std::string, std::string>>{{bad_magic, "Invalid response: record format v1 is not read"},
                                                        {bad_count, "Invalid response: a record longer than its batch"},
                                                        {bad_crc, "Invalid response: the batch at offset 0 fails its checksum"}}) {
    Budget budget{1 << 20, 1 << 20};
    std::vector<KafkaRecord> out;
    Buffers keep;
    auto r = decode_batches(input, 0, {}, budget, out, keep);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), message);
  }
}

TEST(Target, PartsOfATarget) {
  struct Case {
    std::string target, brokers, user, password;
    int sasl;  // -1 none, else the Mechanism
    bool tls, internal;
  };
  const std::vector<Case> cases = {
      {"kafka://b1:9092,b2:9092", "b1:9092|b2:9092|", "", "", -1, false, false},
      {"kafka:b1:9092,b2:9092", "b1:9092|b2:9092|", "", "", -1, false, false},
      {"kafka://b1:9092,b2:9092//", "b1:9092|b2:9092|", "", "", -1, false, false},
      {"kafka://u%40x:p%3Aw@h:1", "h:1|", "u@x", "p:w", 1, false, false},
      {"kafka://a@b:c@h:1?sasl=plain", "h:1|", "a@b", "c", 0, false, false},
      {"kafka://u@@h:1?sasl=plain", "h:1|", "", "", -1, false, false},
      {"kafka://u:p@h:1?sasl=scram-sha-512&tls=false&internal=", "h:1|", "u", "p", 2, true, true},
      {"kafka://h:1?tls=0&internal=0&tls=1", "h:1|", "", "", -1, false, false},
      {"kafka://h:1?tls", "h:1|", "", "", -1, false, false},  // no "=": not the option
  };
  for (const Case& c : cases) {
    auto t = parse_target(c.target);
    ASSERT_TRUE(t) << c.target;
    std::string brokers;
    for (const auto& b : t->settings.bootstrap) brokers += b + "|";
    EXPECT_EQ(brokers, c.brokers) << c.target;
    EXPECT_EQ(t->settings.user, c.user) << c.target;
    EXPECT_EQ(t->settings.password, c.password) << c.target;
    EXPECT_EQ(t->settings.sasl ? static_cast<int>(*t->settings.sasl) : -1, c.sasl) << c.target;
    EXPECT_EQ(t->settings.tls, c.tls) << c.target;
    EXPECT_EQ(t->internal, c.internal) << c.target;
  }
}

TEST(Target, Bounds) {
  const std::vector<std::tuple<std::string, std::int64_t, std::uint32_t>> cases = {
      {"from=2024-05-01", 1714521600, 0},
      {"from=1714521600000", 1714521600, 0},
      {"from=-1", -1, 999000000},
      {"from=+5", 0, 5000000},
      {"from=2024-05-01T02:00:00.5+02:00", 1714521600, 500000000},
  };
  for (const auto& [option, seconds, nanos] : cases) {
    auto t = parse_target("kafka://h:1?" + option);
    ASSERT_TRUE(t && t->from) << option;
    EXPECT_EQ(t->from->first, seconds) << option;
    EXPECT_EQ(t->from->second, nanos) << option;
  }
  EXPECT_EQ(mask_target("kafka://u:p/w@h:1/x?y"), "kafka://u:***@h:1/x?y");
  EXPECT_EQ(mask_target("kafka:u:pw@h:1"), "kafka:u:***@h:1");
  EXPECT_EQ(mask_target("kafka://h:1?a=u:p@q"), "kafka://h:1?a=u:p@q");
}

}  // namespace
}  // namespace vesko::kafka
