#pragma once
// One blocking connection to a Redis server: TCP (or TLS through OpenSSL for
// rediss://), AUTH and SELECT from the URL, then one command and its reply at
// a time.
//
// Every wait is bounded: 30 s to connect, the read limit of
// VESKO_HTTP_TIMEOUT for each wait of a reply, five times that for a whole
// command. The host's lock is released while the connection waits, and
// taken back every 100 ms to ask whether to stop. A connection that failed
// mid-reply (time limit, a lost peer, a protocol error) is closed, and the
// next command opens a new one, so a late reply never answers a later
// request. What a server echoes of the password is hidden in every failure.
//
// TLS trusts the embedded public roots plus SSL_CERT_FILE's certificates
// (vesko-http's trust store), checks the host name and sends it as SNI; no
// check is ever skipped.

#include <chrono>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "target/target.hpp"
#include "vesko-redis/src/resp.hpp"

namespace vesko::redis {

// redis://[USER:PASS@]HOST[:PORT][/DB], or rediss:// for TLS.
struct RedisUrl {
  bool tls = false;
  std::string host;  // without brackets for an IPv6 literal
  std::uint16_t port = 6379;
  std::optional<std::string> user;  // percent-decoded
  std::optional<std::string> password;
  std::optional<std::int64_t> db;
};

// The URL's parts; the failure says what was wrong without the password.
std::expected<RedisUrl, std::string> parse_url(std::string_view url);

struct Limits {
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  std::chrono::milliseconds read{std::chrono::seconds(120)};
};
// The read limit from VESKO_HTTP_TIMEOUT, as the HTTP agent reads it.
Limits limits_from_environment();

class Connection {
 public:
  Connection(RedisUrl url, Limits limits);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects, then AUTH and SELECT as the URL says.
  std::expected<void, std::string> open();

  // Sends one command and reads its reply. An error reply is a failure
  // holding the server's text, without what it echoes of the password. The
  // reply lives until the next call.
  std::expected<Reply, std::string> command(std::span<const std::string_view> args);
  std::expected<Reply, std::string> command(std::initializer_list<std::string_view> args) {
    return command(std::span<const std::string_view>(args.begin(), args.size()));
  }

  const Limits& limits() const { return limits_; }
  // The server as messages name it ("127.0.0.1:6379").
  std::string peer() const;

  // A text built from the server's words with the credentials hidden.
  std::string hide(std::string_view text) const { return secrets_.hide(text); }

  struct Io;

 private:
  std::expected<void, std::string> ensure_open();
  std::expected<void, std::string> send_all(std::string_view bytes);
  // Reads until one whole reply stands in the buffer from read_pos_.
  std::expected<Reply, std::string> read_reply();
  void close();

  RedisUrl url_;
  Limits limits_;
  target::HeldSecrets secrets_;
  // When the command under way runs out of time.
  std::chrono::steady_clock::time_point overdue_ = std::chrono::steady_clock::time_point::max();
  std::unique_ptr<Io> io_;
  std::unique_ptr<char[]> buf_;
  std::uint64_t capacity_ = 0;
  std::uint64_t filled_ = 0;    // bytes received into buf_
  std::uint64_t read_pos_ = 0;  // where the next reply begins
  Decoder decoder_;
  std::string out_;
};

}  // namespace vesko::redis
