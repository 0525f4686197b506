#pragma once
// The Kafka client: a plain partition reader over the Kafka wire protocol.
// It joins no group, commits nothing, starts no thread and fetches nothing
// ahead: one request at a time on one connection per broker, each answered
// before the next is sent.
//
// Spoken: ApiVersions (the versions below must lie in each broker's range),
// SaslHandshake v1 and SaslAuthenticate v0 (PLAIN, SCRAM-SHA-256 and
// SCRAM-SHA-512), Metadata v1, ListOffsets v2 and Fetch v4, both at the
// read-committed isolation level. Record batches are format v2, compressed
// with gzip, Snappy (raw or xerial-framed), LZ4 frames or zstd; control
// batches (transaction markers) and records of aborted transactions are left
// out.
//
// Bounds: 30 s to connect, VESKO_HTTP_TIMEOUT for each wait of an answer
// and five times that for a request and its whole answer, every response
// length checked before anything is allocated for it, and decompressed
// output counted against the caller's budget as it is produced. Transient
// failures are retried, 100 ms first and three times longer after each
// attempt, until 30 s have passed in retrying (the adapter lowers the
// connect and retry limits to a smaller VESKO_HTTP_TIMEOUT).

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesko::kafka {

enum class Mechanism : std::uint8_t { Plain, ScramSha256, ScramSha512 };

struct Settings {
  std::vector<std::string> bootstrap;  // HOST:PORT, as written
  std::optional<Mechanism> sasl;
  std::string user;
  std::string password;
  bool tls = false;
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  std::chrono::milliseconds read{std::chrono::seconds(120)};
  std::chrono::milliseconds retry_deadline{std::chrono::seconds(30)};
  std::chrono::milliseconds first_backoff{100};
};

struct TopicInfo {
  std::string name;
  std::vector<std::int32_t> partitions;  // ascending, no repeats
};

// One record; its key and value are views into buffers the read keeps
// (`Buffers`), so a topic's bytes are held once.
struct KafkaRecord {
  std::string_view key;
  std::string_view value;
  bool has_key = false;
  bool has_value = false;
  std::vector<std::pair<std::string, std::string>> headers;  // by name, one per name
  std::int64_t timestamp_ms = 0;
  std::int64_t offset = 0;
};

using Buffers = std::vector<std::shared_ptr<const std::string>>;

// A shared count of the decompressed bytes one read may still produce.
struct Budget {
  std::uint64_t left = 0;
  std::uint64_t limit = 0;
};

class Client {
 public:
  // Connects to a bootstrap broker (TLS and SASL as configured) and reads
  // the cluster's metadata. The failure is the client's error text.
  static std::expected<Client, std::string> connect(Settings settings);

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // The topics the brokers do not mark internal.
  std::expected<std::vector<TopicInfo>, std::string> topics();

  // Every record of the partition from its earliest offset up to, not
  // including, the latest (last stable) offset measured at the start.
  // `budget` bounds the decompressed bytes; past it the read fails with a
  // text naming the limit.
  // The bytes the records point into are appended to `keep`.
  std::expected<std::vector<KafkaRecord>, std::string> fetch_partition(const std::string& topic,
                                                                      std::int32_t partition, Budget& budget,
                                                                      Buffers& keep);

  struct Impl;

 private:
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The SCRAM client's messages (RFC 5802), apart from the transport so the
// RFC's examples can check them.
class Scram {
 public:
  Scram(Mechanism mechanism, std::string user, std::string password, std::string nonce);
  std::string client_first() const;
  // The client-final message for the server-first one, or why it is refused.
  std::expected<std::string, std::string> client_final(std::string_view server_first);
  // Checks the server's signature.
  std::expected<void, std::string> verify(std::string_view server_final) const;

 private:
  Mechanism mechanism_;
  std::string user_, password_, nonce_;
  std::string client_first_bare_;
  std::string server_signature_;
};

// CRC-32C (Castagnoli), the checksum of record batches.
std::uint32_t crc32c(std::string_view data);

// Decodes the record batches of one fetched partition, appending the records
// at or after `from`; they point into `bytes` or into decompressed buffers
// appended to `keep`. Exposed for the tests of batch decoding.
struct AbortedTxn {
  std::int64_t producer_id = 0;
  std::int64_t first_offset = 0;
};
std::expected<void, std::string> decode_batches(std::string_view bytes, std::int64_t from,
                                                const std::vector<AbortedTxn>& aborted, Budget& budget,
                                                std::vector<KafkaRecord>& out, Buffers& keep);

}  // namespace vesko::kafka
