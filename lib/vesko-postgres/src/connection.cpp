/*
 * Turns a target text into explicit libpq parameters, opens a connection with them and runs
 * statements over it with bounded waits. A statement goes through send, which queues it and
 * flushes it with drain; run or take_rows then calls next_result until it gives an empty optional,
 * because libpq accepts no new statement before that point. The waits of one statement share the
 * deadline and the byte count that send records. A wait that does not end ready, or an answer past
 * the byte cap, leaves its message in broken_, and later sends are refused with it. Once a
 * connection exists, texts from libpq or the server pass through reason before they reach a
 * caller.
 */
#include "vesko-postgres/src/connection.hpp"

#include <poll.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "encoding/quote.hpp"
#include "error/interrupt.hpp"
#include "platform/child.hpp"
#include "platform/wait.hpp"
#include "vesko-http/src/agent.hpp"

namespace vesko::postgres {

namespace {

using Clock = platform::WaitClock;
using platform::Waited;
using platform::wait_for;
using platform::waited_text;
// stat() of a path below a file fails, so libpq finds no password file.
constexpr const char* kNoPasswordFile = "/dev/null/none";

// Called for waits that did not end ready; whatever is neither a timeout nor a stop counts as a
// socket failure.
FailureKind waited_kind(Waited w) {
  switch (w) {
    case Waited::TimedOut: return FailureKind::Timeout;
    case Waited::Stopped: return FailureKind::Interrupted;
    default: return FailureKind::Io;
  }
}

// Null reads as the empty text. Trailing newlines and spaces go, since libpq ends its messages
// with a newline and these texts are placed inside longer ones.
std::string trimmed(const char* text) {
  std::string s = text != nullptr ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// A reason libpq or the server gave, as a message quotes it: secrets
// hidden, then bounded and escaped, since the server wrote it.
std::string reason(const target::HeldSecrets& secrets, const char* text) {
  // Hiding comes first: once a text is cut or escaped, part of a secret could remain that no
  // longer matches the held one.
  return server_text(secrets.hide(trimmed(text)));
}

// A value in libpq's key=value form: single-quoted, \ and ' escaped.
std::string conninfo_value(std::string_view v) {
  // The quotes are written even around an empty value, so an empty parameter becomes key='' and
  // still overrides what libpq would otherwise look up.
  std::string out = "'";
  for (char c : v) {
    if (c == '\\' || c == '\'') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

// A failed start-up by libpq's account of it. The server's own refusals come
// as an error response, which libpq shows with its severity word.
FailureKind connect_kind(PGconn* conn, std::string_view message) {
  // Asked before the message is searched, because a missing password is a matter of settings
  // whatever words libpq uses for it.
  if (PQconnectionNeedsPassword(conn) != 0) return FailureKind::Config;
  const auto has = [&](std::string_view s) { return message.find(s) != std::string_view::npos; };
  // The order of these tests decides mixed messages: a server refusal that also mentions SCRAM or
  // a closed connection counts as Db, since its severity word is found first.
  if (has("FATAL:") || has("ERROR:")) return FailureKind::Db;
  if (has("server closed the connection")) return FailureKind::Closed;
  if (has("authentication method") || has("SASL") || has("SCRAM")) return FailureKind::Auth;
  if (has("could not connect") || has("could not translate") || has("Connection refused")) return FailureKind::Connect;
  return FailureKind::Connect;
}

}  // namespace

std::string_view failure_text(FailureKind kind) {
  switch (kind) {
    case FailureKind::Io: return "error communicating with the server";
    case FailureKind::Closed: return "connection closed";
    case FailureKind::Db: return "db error";
    case FailureKind::Auth: return "authentication error";
    case FailureKind::ConnString: return "invalid connection string";
    case FailureKind::Config: return "invalid configuration";
    case FailureKind::Connect: return "error connecting to server";
    case FailureKind::Timeout: return "timeout waiting for server";
    case FailureKind::Interrupted: return interrupt::kInterruptedMessage;
  }
  return "db error";
}

// The connect limit can shrink but not grow: a 10 s setting gives 10 s for both, a 300 s setting
// gives 30 s to connect and 300 s for a statement.
Limits limits_from_environment() {
  Limits l;
  l.statement = http::timeout_from_environment();
  l.connect = std::min(l.connect, l.statement);
  return l;
}

namespace {

// A URI's user information ends at the last "@" of its authority, as its
// shown form reads it; libpq ends it at the first, and would take the rest
// of a password holding a raw "@" for the host, and show it in its message.
// The "@"s before the last are escaped, which libpq decodes.
std::string userinfo_escaped(std::string_view target) {
  std::string text(target);
  const std::size_t scheme = text.find("://");
  if (scheme == std::string::npos) return text;
  const std::string_view name = std::string_view(text).substr(0, scheme);
  if (name != "postgresql" && name != "postgres") return text;
  const std::size_t start = scheme + 3;
  const std::size_t cut = text.find_first_of("/?#", start);
  // The search is held to the authority, so an "@" in the path or the query is not taken for the
  // end of the user information.
  const std::size_t at = text.rfind('@', cut == std::string::npos ? std::string::npos : cut - 1);
  if (at == std::string::npos || at < start) return text;
  std::string out = text.substr(0, start);
  for (std::size_t i = start; i < at; ++i) {
    if (text[i] == '@') {
      out += "%40";
    } else {
      out.push_back(text[i]);
    }
  }
  out.append(text, at, std::string::npos);
  return out;
}

}  // namespace

std::expected<std::vector<std::pair<std::string, std::string>>, std::string> connection_parameters(
    std::string_view target) {
  // The parser takes a C string and would stop at the zero byte, reading a shorter target than the
  // caller gave.
  if (target.find('\0') != std::string_view::npos) return std::unexpected(std::string("the target holds a zero byte"));
  const std::string text = userinfo_escaped(target);
  char* err = nullptr;
  // This parse fills in what the text names and leaves the other values null, which is how the
  // loop below tells a given parameter from a missing one. The returned array and the error text
  // both belong to the caller and are freed here.
  PQconninfoOption* options = PQconninfoParse(text.c_str(), &err);
  if (options == nullptr) {
    std::string message = err != nullptr ? trimmed(err) : std::string("out of memory");
    PQfreemem(err);
    return std::unexpected(std::move(message));
  }
  std::vector<std::pair<std::string, std::string>> out;
  std::optional<std::string> refusal;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    const std::string_view key = o->keyword;
    // These three are dropped even when the target names them; passfile and client_encoding get
    // fixed values after the loop. A non-empty service is refused rather than ignored, since
    // ignoring it would connect somewhere else than the target asks.
    if (key == "service" || key == "passfile" || key == "client_encoding") {
      if (key == "service" && o->val != nullptr && *o->val != '\0') {
        // The refusal is kept until after the loop so that the options array is freed on this path
        // too.
        refusal = "connection service files are not read: name the parameters in the target";
      }
      continue;
    }
    if (o->val != nullptr) {
      out.emplace_back(key, o->val);
    } else if (key == "gssencmode") {
      // Kerberos credentials are the environment's: used only when asked for.
      out.emplace_back(key, "disable");
    } else if (o->envvar != nullptr) {
      // Naming the parameter explicitly keeps libpq from reading its variable. A missing port gets
      // the compiled default, while a missing host has none and is passed as the empty text.
      out.emplace_back(key, o->compiled != nullptr ? o->compiled : "");
    }
  }
  PQconninfoFree(options);
  if (refusal) return std::unexpected(std::move(*refusal));
  out.emplace_back("passfile", kNoPasswordFile);
  out.emplace_back("client_encoding", "UTF8");
  return out;
}

// The number must take up the whole item: "5432,,6432" passes with its empty middle port, while
// "70000", "54x" and "-1" fail. A list without a port entry passes.
bool ports_well_formed(const std::vector<std::pair<std::string, std::string>>& params) {
  for (const auto& [key, value] : params) {
    if (key != "port") continue;
    // One port per host, separated by commas; an empty one is the default.
    std::string_view rest = value;
    for (;;) {
      const std::size_t comma = rest.find(',');
      const std::string_view port = rest.substr(0, comma);
      unsigned number = 0;
      if (!port.empty()) {
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
        if (ec != std::errc() || end != port.data() + port.size() || number > 65535) return false;
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return true;
}

// Drops the failure's kind and keeps the message; callers that need the kind go through
// open_parameters.
std::expected<std::shared_ptr<Connection>, PostgresError> Connection::open(std::string_view target, Limits limits) {
  auto params = connection_parameters(target);
  if (!params) return std::unexpected(PostgresError{std::move(params.error())});
  auto conn = open_parameters(*params, limits);
  if (!conn) return std::unexpected(PostgresError{std::move(conn.error().message)});
  return std::move(*conn);
}

std::expected<std::shared_ptr<Connection>, ConnectFailure> Connection::open_parameters(
    const std::vector<std::pair<std::string, std::string>>& params, Limits limits) {
  std::string conninfo;
  for (const auto& [k, v] : params) {
    if (!conninfo.empty()) conninfo.push_back(' ');
    conninfo += k + "=" + conninfo_value(v);
  }
  PGconn* conn = nullptr;
  {
    // libpq looks up PGSERVICE for a target that names no service, and no
    // parameter stops it: the variable is set aside while the parameters
    // are read. The host's lock is held here, so no other host thread reads
    // the environment meanwhile.
    const char* service = std::getenv("PGSERVICE");
    // Copied before unsetenv, which may invalidate the pointer getenv returned, so that the same
    // value can be put back afterwards.
    const std::optional<std::string> kept = service != nullptr ? std::optional<std::string>(service) : std::nullopt;
    if (kept) ::unsetenv("PGSERVICE");
    conn = PQconnectStart(conninfo.c_str());
    if (kept) ::setenv("PGSERVICE", kept->c_str(), 1);
  }
  if (conn == nullptr) return std::unexpected(ConnectFailure{FailureKind::Io, "out of memory"});
  // Ownership passes to the shared pointer at once, so each return below finishes the libpq
  // connection. The lambda and the loop go on using the raw pointer while out holds it.
  std::shared_ptr<Connection> out(new Connection(conn, limits));
  // A server may echo the password (or a client message quote it), in any
  // case or as a login pair: every message of this connection hides it.
  std::string_view user;
  // The user is found in a pass of its own because the password may come before it in the list.
  // This must be done before the first message is built, or a failed start-up could show the
  // password.
  for (const auto& [k, v] : params) {
    if (k == "user") user = v;
  }
  for (const auto& [k, v] : params) {
    if (k == "password") out->secrets_.add_login(user, v);
  }
  const auto failed = [&] {
    std::string message = out->client_error();
    const FailureKind kind = connect_kind(conn, message);
    return std::unexpected(ConnectFailure{kind, std::move(message)});
  };
  if (PQstatus(conn) == CONNECTION_BAD) return failed();
  // One deadline covers the whole handshake; a server that answers in small steps does not extend
  // it.
  const auto deadline = Clock::now() + limits.connect;
  // libpq asks that a fresh connection be treated as if the last poll had asked for writing, so
  // the first wait is for the socket to become writable.
  PostgresPollingStatusType st = PGRES_POLLING_WRITING;
  for (;;) {
    if (st == PGRES_POLLING_OK) break;
    if (st == PGRES_POLLING_FAILED) return failed();
    // The socket is asked for again on each round, since libpq may close it and open another when
    // it tries the next address or host.
    const Waited w = wait_for(PQsocket(conn), st == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline);
    if (w != Waited::Ready) {
      return std::unexpected(ConnectFailure{waited_kind(w), waited_text(w, "connecting to " + out->peer(), limits.connect)});
    }
    st = PQconnectPoll(conn);
  }
  // From here on the send calls queue what the socket does not take at once instead of blocking,
  // which is why send must end with drain.
  if (PQsetnonblocking(conn, 1) != 0) return std::unexpected(ConnectFailure{FailureKind::Io, out->client_error()});
  return out;
}

std::string Connection::client_error() const {
  std::string s = reason(secrets_, PQerrorMessage(conn_));
  if (s.empty()) return "the connection failed";
  // libpq reads an error message past its own bound as an old protocol's,
  // and finds no text in it.
  if (s.ends_with("failed:")) s += " the server gave no reason that can be read";
  return s;
}

// With no host known the messages speak of "the server". The host comes from the target, so it is
// passed through excerpt before being quoted.
std::string Connection::peer() const {
  const char* host = PQhost(conn_);
  const char* port = PQport(conn_);
  if (host == nullptr || *host == '\0') return "the server";
  return platform::peer_name(excerpt(host), port != nullptr ? port : "");
}

// Two limits can end a wait: silence for limits_.statement, or overdue_ for the whole exchange.
// Having reached overdue_ selects the text about the whole statement; otherwise the text names the
// silence limit.
std::string Connection::stalled(Waited w, std::string_view what) const {
  const std::string where = std::string(what) + " " + peer();
  if (w == Waited::TimedOut && Clock::now() >= overdue_) {
    return where + ": the statement " + platform::unfinished_within(platform::whole_exchange_limit(limits_.statement));
  }
  return waited_text(w, where, limits_.statement);
}

// Does not set broken_: if libpq itself marked the connection bad, the status check at the start
// of send refuses the next statement.
std::string Connection::lost() {
  return fail(PQstatus(conn_) == CONNECTION_BAD ? FailureKind::Closed : FailureKind::Io, client_error());
}

std::expected<void, std::string> Connection::send(const std::string& sql,
                                                  const std::vector<std::optional<std::string>>& params, bool prepare,
                                                  bool single_row, bool simple) {
  // An answer may still be on its way on a broken connection, and a new statement would read it as
  // its own. The first message is repeated, with the kind now Closed.
  if (broken_) return std::unexpected(fail(FailureKind::Closed, *broken_));
  if (PQstatus(conn_) == CONNECTION_BAD) return std::unexpected(lost());
  // The statement and its whole result, however slowly it arrives.
  overdue_ = Clock::now() + platform::whole_exchange_limit(limits_.statement);
  // Taken before anything is sent, so that past_cap measures this statement's traffic alone,
  // including a prepare made for it.
  received_at_send_ = platform::bytes_received(PQsocket(conn_));
  // Pointers into params, valid as long as the caller's vector; libpq has copied the values into
  // its own buffer when the send call returns. A null pointer stands for SQL NULL.
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  const int n = static_cast<int>(params.size());
  if (simple) {
    if (PQsendQuery(conn_, sql.c_str()) == 0) return std::unexpected(lost());
  } else if (prepare) {
    auto it = prepared_.find(sql);
    if (it == prepared_.end()) {
      // Entries are not removed, so the size plus one is a name no prepared statement holds yet:
      // the first is vesko_1. A failed prepare adds no entry, and its name is used again.
      std::string name = "vesko_" + std::to_string(prepared_.size() + 1);
      if (PQsendPrepare(conn_, name.c_str(), sql.c_str(), n, nullptr) == 0) return std::unexpected(lost());
      auto flushed = drain();
      if (!flushed) return flushed;
      bool failed = false;
      std::string failure;
      // The prepare's results are read up to the end marker even after a failure, since libpq
      // refuses the following execute while any are pending.
      for (;;) {
        auto r = next_result();
        if (!r) return std::unexpected(std::move(r.error()));
        if (!*r) break;
        if (PQresultStatus((*r)->get()) != PGRES_COMMAND_OK) {
          failed = true;
          failure = reason(secrets_, PQresultErrorMessage((*r)->get()));
        }
      }
      if (failed) return std::unexpected(fail(FailureKind::Db, std::move(failure)));
      it = prepared_.emplace(sql, std::move(name)).first;
    }
    if (PQsendQueryPrepared(conn_, it->second.c_str(), n, values.data(), nullptr, nullptr, 0) == 0) {
      return std::unexpected(lost());
    }
  } else if (PQsendQueryParams(conn_, sql.c_str(), n, nullptr, values.data(), nullptr, nullptr, 0) == 0) {
    return std::unexpected(lost());
  }
  ++statements_;
  // Must come directly after the send call and before any result is read; libpq rejects the mode
  // at any other moment.
  if (single_row && PQsetSingleRowMode(conn_) == 0) return std::unexpected(lost());
  return drain();
}

// Sends what libpq holds back.
std::expected<void, std::string> Connection::drain() {
  for (;;) {
    const int rc = PQflush(conn_);
    if (rc == 0) return {};
    if (rc < 0) return std::unexpected(lost());
    const auto deadline = std::min(Clock::now() + limits_.statement, overdue_);
    // Readable counts as well as writable: a server blocked on sending to us stops reading, and if
    // neither side took input both would wait forever. The consume below empties that input.
    const Waited w = wait_for(PQsocket(conn_), POLLOUT | POLLIN, deadline);
    if (w != Waited::Ready) {
      broken_ = fail(waited_kind(w), stalled(w, "sending the statement to"));
      return std::unexpected(*broken_);
    }
    if (PQconsumeInput(conn_) == 0) return std::unexpected(lost());
  }
}

// Where the platform gives no byte count, at the send or now, no cap is applied. The connection is
// given up because the rest of the answer is still unread.
bool Connection::past_cap() {
  if (!received_at_send_) return false;
  const auto now = platform::bytes_received(PQsocket(conn_));
  if (!now || *now - *received_at_send_ <= platform::kAnswerByteCap) return false;
  broken_ = fail(FailureKind::Io, "reading the answer from " + peer() + ": the statement's answer " +
                                      platform::past_answer_cap());
  return true;
}

std::expected<std::optional<Result>, std::string> Connection::next_result() {
  while (PQisBusy(conn_) != 0) {
    // The silence limit starts anew with each wait, while overdue_ stays fixed, so a slow trickle
    // of bytes cannot keep a statement alive past it.
    const auto deadline = std::min(Clock::now() + limits_.statement, overdue_);
    const Waited w = wait_for(PQsocket(conn_), POLLIN, deadline);
    if (w != Waited::Ready) {
      broken_ = fail(waited_kind(w), stalled(w, "waiting for"));
      return std::unexpected(*broken_);
    }
    if (PQconsumeInput(conn_) == 0) return std::unexpected(lost());
    // libpq keeps a result whole until it ends, and a row whole until it
    // ends: the bytes the server sent bound both.
    if (past_cap()) return std::unexpected(*broken_);
  }
  PGresult* r = PQgetResult(conn_);
  // An empty optional marks the end of the statement's results, not an error. PQisBusy has
  // returned zero by now, so PQgetResult does not block.
  if (r == nullptr) return std::optional<Result>();
  return std::optional<Result>(Result(r));
}

std::expected<Result, std::string> Connection::run(const std::string& sql,
                                                   const std::vector<std::optional<std::string>>& params,
                                                   bool prepare) {
  if (auto sent = send(sql, params, prepare, false); !sent) return std::unexpected(std::move(sent.error()));
  std::optional<Result> kept;
  std::optional<std::string> failure;
  // Reads on to the end marker whatever arrives, so the connection is ready for the next
  // statement. The first good result and the first error are kept, and an error wins even if a
  // good result came before it.
  for (;;) {
    auto r = next_result();
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) break;
    const ExecStatusType st = PQresultStatus((*r)->get());
    if (st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) {
      if (!kept) kept = std::move(**r);
    } else if (!failure) {
      failure = reason(secrets_, PQresultErrorMessage((*r)->get()));
    }
  }
  if (failure) return std::unexpected(fail(FailureKind::Db, std::move(*failure)));
  if (!kept) return std::unexpected(fail(FailureKind::Io, "the server sent no result"));
  return std::move(*kept);
}

std::expected<void, std::string> Connection::stream(
    const std::string& sql, const std::vector<std::optional<std::string>>& params, bool prepare,
    const std::function<std::expected<void, std::string>(const PGresult*)>& sink) {
  if (auto sent = send(sql, params, prepare, true); !sent) return std::unexpected(std::move(sent.error()));
  return take_rows(sink);
}

std::expected<void, std::string> Connection::stream_simple(
    const std::string& sql, const std::function<std::expected<void, std::string>(const PGresult*)>& sink) {
  // Goes through the simple protocol because it accepts several statements in one text, which a
  // parameterised send does not.
  if (auto sent = send(sql, {}, false, true, true); !sent) return std::unexpected(std::move(sent.error()));
  return take_rows(sink);
}

std::expected<void, std::string> Connection::take_rows(
    const std::function<std::expected<void, std::string>(const PGresult*)>& sink) {
  std::optional<std::string> failure;
  for (;;) {
    auto r = next_result();
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) break;
    const ExecStatusType st = PQresultStatus((*r)->get());
    if (st == PGRES_SINGLE_TUPLE) {
      if (!failure) {
        // After the sink fails, the remaining rows are still read and discarded; stopping here
        // would leave them for the next statement. The sink's message is what the caller gets.
        if (auto taken = sink((*r)->get()); !taken) failure = std::move(taken.error());
      }
    } else if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK && !failure) {
      failure = fail(FailureKind::Db, reason(secrets_, PQresultErrorMessage((*r)->get())));
    }
  }
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

}  // namespace vesko::postgres
