#pragma once
// One blocking libpq connection, shared by reference count between the hooks
// of a document, used on one thread.
//
// The parameters come from the target text alone: libpq's own defaults for
// what the text leaves out, never the PG* variables, a service file or a
// password file. Every wait is bounded (30 s to connect, or
// VESKO_HTTP_TIMEOUT when smaller; VESKO_HTTP_TIMEOUT without a byte from
// the server during a statement, and five times that for the statement and
// its whole result) and releases the host's lock. A statement that ran out
// of time leaves the connection unusable; it is never re-made.

#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/wait.hpp"
#include "target/target.hpp"

namespace vesko::postgres {

// The adapter's error: the client's message, shown as "postgres: {}".
struct PostgresError {
  std::string message;
  std::string display() const { return "postgres: " + message; }
};

// What kind of failure ended a connect or a statement, for callers that show
// a fixed text per kind rather than the client's message (which may name
// hosts and roles).
enum class FailureKind : std::uint8_t {
  Io,              // the socket failed after connecting
  Closed,          // the server closed the connection
  Db,              // the server sent an error response
  Auth,            // an authentication method or mechanism the client lacks
  ConnString,      // the target does not parse
  Config,          // the settings are unusable (a password asked and none given)
  Connect,         // name resolution or the TCP connection failed
  Timeout,         // the server gave no answer in time
  Interrupted,     // the caller stopped the wait
};
// The fixed text of a kind: "db error", "connection closed", ...
std::string_view failure_text(FailureKind kind);

struct Limits {
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  std::chrono::milliseconds statement{std::chrono::seconds(120)};
};
// The statement limit from VESKO_HTTP_TIMEOUT; the connect limit the smaller
// of 30 s and that.
Limits limits_from_environment();

// The (keyword, value) pairs handed to libpq for a target text: every
// parameter the text names, and for each one libpq would otherwise take
// from the environment its compiled default (or the empty text, libpq's
// "unset"). No password file, no service, client encoding UTF8.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> connection_parameters(
    std::string_view target);

// Whether every port of the parameters is a decimal TCP port (up to 65535)
// or absent: the URL grammar's port. libpq itself reads a malformed one only
// when connecting, as one failure among the connection's.
bool ports_well_formed(const std::vector<std::pair<std::string, std::string>>& params);

// A result, cleared when dropped.
class Result {
 public:
  Result() = default;
  explicit Result(PGresult* r) : r_(r) {}
  Result(Result&& o) noexcept : r_(std::exchange(o.r_, nullptr)) {}
  Result& operator=(Result&& o) noexcept {
    std::swap(r_, o.r_);
    return *this;
  }
  ~Result() { PQclear(r_); }
  PGresult* get() const { return r_; }
  int rows() const { return PQntuples(r_); }
  bool null(int row, int col) const { return PQgetisnull(r_, row, col) != 0; }
  std::string_view text(int row, int col) const {
    return {PQgetvalue(r_, row, col), static_cast<std::size_t>(PQgetlength(r_, row, col))};
  }

 private:
  PGresult* r_ = nullptr;
};

struct ConnectFailure {
  FailureKind kind;
  std::string message;
};

class Connection {
 public:
  static std::expected<std::shared_ptr<Connection>, PostgresError> open(std::string_view target, Limits limits);
  // From parameters as `connection_parameters` gives them (a caller may
  // change some first), with the kind of a failure.
  static std::expected<std::shared_ptr<Connection>, ConnectFailure> open_parameters(
      const std::vector<std::pair<std::string, std::string>>& params, Limits limits);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { PQfinish(conn_); }

  // One statement with text parameters (null for SQL NULL), prepared once
  // per connection under its text when `prepare` is set; the whole result.
  std::expected<Result, std::string> run(const std::string& sql, const std::vector<std::optional<std::string>>& params,
                                         bool prepare);
  // One statement in single-row mode: each row's result to the sink as it
  // arrives. A failure after some rows fails the whole read.
  std::expected<void, std::string> stream(const std::string& sql,
                                          const std::vector<std::optional<std::string>>& params, bool prepare,
                                          const std::function<std::expected<void, std::string>(const PGresult*)>& sink);
  // One text of one or more statements through the simple-query protocol
  // (no parameters, every column as text), in single-row mode: each row's
  // result to the sink as it arrives.
  std::expected<void, std::string> stream_simple(
      const std::string& sql, const std::function<std::expected<void, std::string>(const PGresult*)>& sink);
  // Statements sent so far (prepares not counted).
  std::uint64_t statements() const { return statements_; }
  // The kind of the last failure of `run` or `stream`.
  FailureKind last_failure() const { return last_failure_; }

 private:
  Connection(PGconn* conn, Limits limits) : conn_(conn), limits_(limits) {}
  std::expected<void, std::string> send(const std::string& sql, const std::vector<std::optional<std::string>>& params,
                                        bool prepare, bool single_row, bool simple = false);
  std::expected<void, std::string> take_rows(
      const std::function<std::expected<void, std::string>(const PGresult*)>& sink);
  std::expected<std::optional<Result>, std::string> next_result();
  std::expected<void, std::string> drain();
  // Whether the answer under way passed the byte cap (the connection is
  // then broken, the message kept).
  bool past_cap();
  std::string client_error() const;
  // The server as messages name it ("db:5432").
  std::string peer() const;
  // What a wait of the statement under way that did not end ready says.
  std::string stalled(platform::Waited w, std::string_view what) const;
  // A failure of libpq itself: the connection closed, or the socket failed.
  std::string lost();
  std::string fail(FailureKind kind, std::string message) {
    last_failure_ = kind;
    return message;
  }

  PGconn* conn_;
  Limits limits_;
  target::HeldSecrets secrets_;
  std::optional<std::string> broken_;
  // When the statement under way runs out of time.
  platform::WaitClock::time_point overdue_ = platform::WaitClock::time_point::max();
  // The socket's count of bytes taken in when the statement under way was sent.
  std::optional<std::uint64_t> received_at_send_;
  std::unordered_map<std::string, std::string> prepared_;  // text -> name
  std::uint64_t statements_ = 0;
  FailureKind last_failure_ = FailureKind::Db;
};

}  // namespace vesko::postgres
