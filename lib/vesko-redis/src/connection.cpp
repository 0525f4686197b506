/*
 * Sends one Redis command at a time over TCP or TLS and returns its decoded reply. parse_url()
 * yields the RedisUrl a Connection is built from; command() opens the socket on demand through
 * ensure_open() and open(), then runs send_all() and read_reply(). open() sends AUTH and SELECT
 * through command() itself, so a reconnect restores login and database. The socket is
 * non-blocking: I/O is tried first and waits in wait_for() when it cannot go on. Sending and
 * reading share the deadline overdue_, and a failure in either closes the connection, so the next
 * command starts on a fresh stream.
 */
#include "vesko-redis/src/connection.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "encoding/quote.hpp"
#include "encoding/binary_text.hpp"
#include "error/interrupt.hpp"
#include "platform/child.hpp"
#include "platform/wait.hpp"
#include "vesko-http/src/agent.hpp"
#include "vesko-http/src/roots.hpp"

namespace vesko::redis {

namespace {

using Clock = platform::WaitClock;
constexpr std::uint64_t kFirstBuffer = 64 * 1024;

std::string system_text(int err) { return std::strerror(err); }

// Takes the oldest entry of this thread's OpenSSL error queue and drops the rest. SSL_get_error()
// looks at the same queue, so a leftover entry would make a later call look failed. The queue can
// be empty after a failure, for instance when the peer just drops the socket, hence the fixed
// text.
std::string ssl_error_text() {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "TLS failure";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

using platform::LockReleased;

// OpenSSL writes to the socket without MSG_NOSIGNAL: while it writes, a
// peer that went away must not end the process with SIGPIPE, whatever the
// host does with that signal. The signal is held back on this thread and a
// SIGPIPE the write raised is taken off again.
class NoPipeSignal {
 public:
  NoPipeSignal() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE pending before the guard was set up belongs to the host; remembering it lets the
    // destructor leave it in place.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe, &old_);
  }
  ~NoPipeSignal() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // The signal is taken off before the old mask returns, since unblocking it while pending would
    // deliver it at once. The zero timeout makes sigtimedwait() look without waiting.
    if (!was_pending_) {
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  NoPipeSignal(const NoPipeSignal&) = delete;
  NoPipeSignal& operator=(const NoPipeSignal&) = delete;

 private:
  sigset_t old_{};
  bool was_pending_ = false;
};

using platform::Waited;
using platform::wait_for;
using platform::waited_text;

bool is_ip_literal(const std::string& host) {
  in_addr a4{};
  in6_addr a6{};
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// The text of a wait of a command on `peer` that did not end ready: the
// read limit's, or the whole command's once it is overdue.
std::string stalled_text(Waited w, std::string_view what, std::string_view peer, const Limits& limits,
                         Clock::time_point overdue) {
  const std::string where = std::string(what) + " " + std::string(peer);
  // Callers wait until the earlier of two deadlines, and TimedOut does not say which one passed;
  // comparing the clock with overdue tells them apart.
  if (w == Waited::TimedOut && Clock::now() >= overdue) {
    return where + ": the command " + platform::unfinished_within(platform::whole_exchange_limit(limits.read));
  }
  return waited_text(w, where, limits.read);
}

// The server as messages name it.
std::string peer_of(const RedisUrl& url) { return platform::peer_name(excerpt(url.host), std::to_string(url.port)); }

}  // namespace

// ---- URLs -------------------------------------------------------------------

std::expected<RedisUrl, std::string> parse_url(std::string_view url) {
  RedisUrl out;
  std::string_view rest;
  if (url.starts_with("redis://")) {
    rest = url.substr(8);
  } else if (url.starts_with("rediss://")) {
    out.tls = true;
    rest = url.substr(9);
  } else {
    return std::unexpected(std::string("the scheme is neither redis:// nor rediss://"));
  }
  if (rest.find('#') != std::string_view::npos) return std::unexpected(std::string("a fragment (#) is not taken"));
  const std::size_t slash = rest.find('/');
  // Without a slash this is the whole rest, as substr() accepts npos for its length. The first
  // slash ends the authority, so one inside a password has to be written %2F.
  std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  // The last '@' separates the login from the host, and the first ':' the user from the password:
  // "u:a:b@c@h" gives user "u", password "a:b@c" and host "h".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view info = authority.substr(0, at);
    authority = authority.substr(at + 1);
    const std::size_t colon = info.find(':');
    if (colon == std::string_view::npos) {
      if (!info.empty()) out.user = encoding::percent_decode(info);
    } else {
      // For ":pw@" the user stays unset instead of empty, so open() sends AUTH with the password
      // alone.
      if (colon != 0) out.user = encoding::percent_decode(info.substr(0, colon));
      out.password = encoding::percent_decode(info.substr(colon + 1));
    }
  }
  std::string_view port_text;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(std::string("an IPv6 host without its closing ]"));
    // In "[::1]:6380" the bracket closes at index 4, so three characters from index 1 give "::1".
    // The brackets go because the address functions take the bare form.
    out.host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::unexpected(std::string("text after the IPv6 host"));
      port_text = after.substr(1);
      if (port_text.empty()) return std::unexpected(std::string("an empty port"));
    }
  } else {
    const std::size_t colon = authority.find(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port_text = authority.substr(colon + 1);
      if (port_text.empty()) return std::unexpected(std::string("an empty port"));
    }
  }
  if (out.host.empty()) return std::unexpected(std::string("no host name"));
  if (!port_text.empty()) {
    unsigned v = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), v);
    // from_chars() stops at the first character it cannot use, so "6380x" is caught by the end
    // pointer and "70000" by the range.
    if (ec != std::errc{} || end != port_text.data() + port_text.size() || v == 0 || v > 65535) {
      return std::unexpected("the port \"" + std::string(port_text) + "\" is not a number from 1 to 65535");
    }
    out.port = static_cast<std::uint16_t>(v);
  }
  if (!path.empty()) {
    std::int64_t db = 0;
    auto [end, ec] = std::from_chars(path.data(), path.data() + path.size(), db);
    if (ec != std::errc{} || end != path.data() + path.size() || db < 0) {
      return std::unexpected("the database \"" + std::string(path) + "\" is not a number");
    }
    out.db = db;
  }
  return out;
}

std::string Connection::peer() const { return peer_of(url_); }

Limits limits_from_environment() {
  Limits l;
  // Only the read limit comes from the environment, through the same function the HTTP package
  // offers; the connect limit keeps its initial value.
  l.read = http::timeout_from_environment();
  return l;
}

// ---- the transport ------------------------------------------------------------

struct Connection::Io {
  int fd = -1;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  ~Io() {
    // The SSL object goes before its context and the descriptor last. SSL_set_fd() does not hand
    // over ownership of the descriptor, so it has to be closed here.
    if (ssl != nullptr) SSL_free(ssl);
    if (ctx != nullptr) SSL_CTX_free(ctx);
    if (fd >= 0) ::close(fd);
  }
};

namespace {

std::expected<int, std::string> connect_tcp(const RedisUrl& url, std::chrono::milliseconds limit) {
  const std::string where = peer_of(url);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = 0;
  {
    // getaddrinfo() blocks and takes no deadline, so the lock is let go for the call; the limit
    // starts counting only after it returns.
    LockReleased lock;
    rc = ::getaddrinfo(url.host.c_str(), std::to_string(url.port).c_str(), &hints, &found);
  }
  if (rc != 0) return std::unexpected(where + ": " + gai_strerror(rc));
  // One deadline covers all addresses together: with a limit of 5 s, a first address that does not
  // answer uses up the whole time.
  const auto deadline = Clock::now() + limit;
  std::string last = where + ": no address";
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last = where + ": " + system_text(errno);
      continue;
    }
    // On a non-blocking socket EINPROGRESS is the normal answer: the connection is still being
    // made, and the wait below sees it end.
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
      last = where + ": " + system_text(errno);
      ::close(fd);
      continue;
    }
    const Waited w = wait_for(fd, POLLOUT, deadline);
    int err = 0;
    socklen_t len = sizeof err;
    // Writable only means that the attempt has ended; SO_ERROR says whether it succeeded.
    if (w == Waited::Ready && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
      // Nagle's algorithm is turned off so that a small command goes out at once.
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ::freeaddrinfo(found);
      return fd;
    }
    ::close(fd);
    if (w == Waited::Ready) {
      last = where + ": " + system_text(err);
      continue;
    }
    ::freeaddrinfo(found);
    return std::unexpected(w == Waited::Stopped    ? std::string(interrupt::kInterruptedMessage)
                           : w == Waited::TimedOut ? where + ": " + platform::no_within(limit, "connection")
                                                   : waited_text(w, where, limit));
  }
  ::freeaddrinfo(found);
  return std::unexpected(last);
}

}  // namespace

Connection::Connection(RedisUrl url, Limits limits) : url_(std::move(url)), limits_(limits) {
  // The login is registered before anything is sent, so command() can hide it if the server
  // repeats it in an error text. Without a user the name is "default", the one Redis assumes for a
  // password alone.
  if (url_.password) secrets_.add_login(url_.user.value_or("default"), *url_.password);
}
// Defined here, where Io is a complete type, because deleting it through the smart pointer needs
// its destructor.
Connection::~Connection() = default;

void Connection::close() {
  io_.reset();
  // The positions go back to 0 so that bytes of the old stream are never decoded as a reply on the
  // new one. The buffer itself is kept for reuse.
  filled_ = read_pos_ = 0;
}

std::expected<void, std::string> Connection::open() {
  close();
  auto fd = connect_tcp(url_, limits_.connect);
  if (!fd) return std::unexpected(std::move(fd.error()));
  io_ = std::make_unique<Io>();
  io_->fd = *fd;
  if (url_.tls) {
    io_->ctx = SSL_CTX_new(TLS_client_method());
    if (io_->ctx == nullptr) {
      close();
      return std::unexpected("TLS: " + ssl_error_text());
    }
    SSL_CTX_set_min_proto_version(io_->ctx, TLS1_2_VERSION);
    // set1 takes a reference of its own, so freeing the context in ~Io() leaves the store alive
    // for its other users.
    SSL_CTX_set1_cert_store(io_->ctx, http::trust_store());
    SSL_CTX_set_verify(io_->ctx, SSL_VERIFY_PEER, nullptr);
    io_->ssl = SSL_new(io_->ctx);
    if (io_->ssl == nullptr || SSL_set_fd(io_->ssl, io_->fd) != 1) {
      close();
      return std::unexpected("TLS: " + ssl_error_text());
    }
    // The name the certificate must carry: an address, or a host name that
    // also goes out as SNI. A check that cannot be set up refuses.
    const bool named = is_ip_literal(url_.host)
                           ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(io_->ssl), url_.host.c_str()) == 1
                           : SSL_set_tlsext_host_name(io_->ssl, url_.host.c_str()) == 1 &&
                                 SSL_set1_host(io_->ssl, url_.host.c_str()) == 1;
    if (!named) {
      close();
      return std::unexpected("TLS: the host name " + excerpt(url_.host) + " cannot be checked: " + ssl_error_text());
    }
    // The handshake gets a fresh connect limit on top of the one for TCP: with 5 s, both together
    // may take 10 s.
    const auto deadline = Clock::now() + limits_.connect;
    for (;;) {
      const int rc = [&] {
        NoPipeSignal quiet;
        return SSL_connect(io_->ssl);
      }();
      if (rc == 1) break;
      const int e = SSL_get_error(io_->ssl, rc);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        // The handshake both reads and writes, so the wait follows what OpenSSL asks for;
        // SSL_connect() is then called again and carries on where it stopped.
        const Waited w = wait_for(io_->fd, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline);
        if (w != Waited::Ready) {
          close();
          return std::unexpected(waited_text(w, "TLS handshake with " + peer_of(url_), limits_.connect));
        }
        continue;
      }
      // The verify result must be read before close() frees the SSL object. It is preferred over
      // the queue's text because it names what is wrong with the certificate.
      const long verify = SSL_get_verify_result(io_->ssl);
      std::string why = verify != X509_V_OK ? std::string("certificate verify failed: ") +
                                                  X509_verify_cert_error_string(verify)
                                            : ssl_error_text();
      // When the certificate was the reason, ssl_error_text() did not run and the queue still
      // holds entries.
      ERR_clear_error();
      close();
      return std::unexpected("TLS handshake with " + excerpt(url_.host) + ": " + why);
    }
  }
  // io_ is set by now, so the ensure_open() inside command() returns without calling open() again.
  // AUTH comes before SELECT because a server that demands a login refuses other commands until
  // then.
  if (url_.password) {
    std::vector<std::string_view> args{"AUTH"};
    if (url_.user) args.push_back(*url_.user);
    args.push_back(*url_.password);
    auto r = command(args);
    if (!r) {
      // command() leaves the connection open after an error reply. Without this close, the next
      // command would find io_ set and run on a connection that never logged in.
      close();
      return std::unexpected("AUTH: " + r.error());
    }
  }
  if (url_.db) {
    // The arguments are views, so the digits need a named string that outlives the call.
    const std::string db = std::to_string(*url_.db);
    auto r = command({"SELECT", db});
    if (!r) {
      // Closed for the same reason as after AUTH: later commands would otherwise work on the wrong
      // database.
      close();
      return std::unexpected("SELECT " + db + ": " + r.error());
    }
  }
  return {};
}

std::expected<void, std::string> Connection::ensure_open() {
  // Bytes left over from an earlier reply mean the stream is out of step.
  if (io_ && read_pos_ != filled_) close();
  // The last reply was consumed to its end, so the buffer is filled from the front again; a reply
  // must not be kept across the next command.
  if (io_) {
    filled_ = read_pos_ = 0;
    return {};
  }
  return open();
}

std::expected<void, std::string> Connection::send_all(std::string_view bytes) {
  // Set once for the whole send, so progress does not extend it. overdue_ must have been set by
  // command() before.
  const auto deadline = std::min(Clock::now() + limits_.read, overdue_);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // SSL_write() takes its length as an int, and pieces of at most 1 GiB fit.
    const std::size_t chunk = std::min<std::size_t>(bytes.size() - sent, 1 << 30);
    short want = POLLOUT;
    if (io_->ssl != nullptr) {
      const int rc = [&] {
        NoPipeSignal quiet;
        return SSL_write(io_->ssl, bytes.data() + sent, static_cast<int>(chunk));
      }();
      if (rc > 0) {
        sent += static_cast<std::size_t>(rc);
        continue;
      }
      // After a want-read or want-write OpenSSL expects the same write again. sent has not moved,
      // so the next turn repeats it with the same pointer and length.
      const int e = SSL_get_error(io_->ssl, rc);
      if (e == SSL_ERROR_WANT_READ) {
        want = POLLIN;
      } else if (e != SSL_ERROR_WANT_WRITE) {
        return std::unexpected("sending to " + peer_of(url_) + ": " + ssl_error_text());
      }
    } else {
      const ssize_t rc = ::send(io_->fd, bytes.data() + sent, chunk, MSG_NOSIGNAL);
      if (rc > 0) {
        sent += static_cast<std::size_t>(rc);
        continue;
      }
      // EINTR and a full socket buffer are no failures; both fall through to the wait and are
      // tried again.
      if (rc < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return std::unexpected("sending to " + peer_of(url_) + ": " + system_text(errno));
      }
    }
    const Waited w = wait_for(io_->fd, want, deadline);
    if (w != Waited::Ready) return std::unexpected(stalled_text(w, "sending to", peer_of(url_), limits_, overdue_));
  }
  return {};
}

std::expected<Reply, std::string> Connection::read_reply() {
  const auto closed_text = [&] { return "reading the reply from " + peer_of(url_) + ": the server closed the connection"; };
  // The reply before this one is done with: what follows it moves to the
  // front.
  if (read_pos_ != 0) {
    std::memmove(buf_.get(), buf_.get() + read_pos_, filled_ - read_pos_);
    filled_ -= read_pos_;
    read_pos_ = 0;
  }
  decoder_.reset(read_pos_);
  for (;;) {
    // The decoder is given everything from the start of the buffer each time and gets the base
    // address only for the finished reply, so the buffer may move between turns.
    const auto status = decoder_.feed(std::string_view(buf_.get(), filled_));
    if (status == Decoder::Status::Done) {
      read_pos_ = decoder_.end();
      return decoder_.reply(buf_.get());
    }
    if (status == Decoder::Status::Failed) {
      return std::unexpected("reading the reply from " + peer_of(url_) + ": " + decoder_.error());
    }
    // Room for what the decoder wants, and a read's worth more.
    const std::uint64_t need = std::max(decoder_.wanted(), filled_ + 4096);
    if (need > capacity_) {
      const std::uint64_t limit = read_pos_ + kReplyCap + 64;
      // Doubling keeps the number of copies low when a reply grows bit by bit: 65536 becomes
      // 131072 for a need of 66096, but a need of 1000000 is met directly.
      std::uint64_t grown = std::max<std::uint64_t>({need, capacity_ * 2, kFirstBuffer});
      // The reply cap holds back the doubling, but never below need, so the read that follows
      // always has room.
      grown = std::min(grown, std::max(need, limit));
      auto bigger = std::make_unique_for_overwrite<char[]>(grown);
      // On the first use there is no old buffer, and memcpy() must not be given a null pointer
      // even for zero bytes.
      if (filled_ != 0) std::memcpy(bigger.get(), buf_.get(), filled_);
      buf_ = std::move(bigger);
      capacity_ = grown;
    }
    // Renewed each time bytes have arrived, so the read limit bounds the silence between them
    // while overdue_ bounds the sum.
    const auto deadline = std::min(Clock::now() + limits_.read, overdue_);
    for (;;) {
      short want = POLLIN;
      // SSL_read() is tried before any wait because OpenSSL may already hold decrypted bytes, and
      // poll() on the socket would not report those.
      if (io_->ssl != nullptr) {
        const int room = static_cast<int>(std::min<std::uint64_t>(capacity_ - filled_, 1 << 30));
        const int rc = [&] {
          NoPipeSignal quiet;  // a read may write (a key update)
          return SSL_read(io_->ssl, buf_.get() + filled_, room);
        }();
        if (rc > 0) {
          filled_ += static_cast<std::uint64_t>(rc);
          break;
        }
        const int e = SSL_get_error(io_->ssl, rc);
        if (e == SSL_ERROR_WANT_WRITE) {
          // SSL_read() can need to write first; waiting for input then could stall until the
          // deadline.
          want = POLLOUT;
        } else if (e == SSL_ERROR_ZERO_RETURN) {
          return std::unexpected(closed_text());
        } else if (e != SSL_ERROR_WANT_READ) {
          return std::unexpected("reading the reply from " + peer_of(url_) + ": " + ssl_error_text());
        }
      } else {
        const ssize_t rc = ::recv(io_->fd, buf_.get() + filled_, capacity_ - filled_, 0);
        if (rc > 0) {
          filled_ += static_cast<std::uint64_t>(rc);
          break;
        }
        if (rc == 0) return std::unexpected(closed_text());
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          return std::unexpected("reading the reply from " + peer_of(url_) + ": " + system_text(errno));
        }
      }
      const Waited w = wait_for(io_->fd, want, deadline);
      if (w != Waited::Ready) return std::unexpected(stalled_text(w, "reading the reply from", peer_of(url_), limits_, overdue_));
    }
  }
}

std::expected<Reply, std::string> Connection::command(std::span<const std::string_view> args) {
  // This has to come before overdue_ and out_ are set: opening may run AUTH and SELECT through
  // this same function, which overwrites both. Time spent connecting is therefore not charged to
  // the command.
  if (auto ok = ensure_open(); !ok) return std::unexpected(std::move(ok.error()));
  // A reply that trickles in ends at the whole-command limit, as an HTTP
  // request's does; each wait is bounded by the read limit too.
  overdue_ = Clock::now() + platform::whole_exchange_limit(limits_.read);
  out_.clear();
  encode_command(args, out_);
  if (auto sent = send_all(out_); !sent) {
    // Part of the command may have gone out, and the server would take the next one for its
    // remainder.
    close();
    return std::unexpected(std::move(sent.error()));
  }
  auto reply = read_reply();
  if (!reply) {
    // A late answer to this command could otherwise be read as the reply to the next one.
    close();
    return std::unexpected(std::move(reply.error()));
  }
  // The server's own words, bounded and escaped, and who said them.
  if (reply->is(ReplyKind::Error)) return std::unexpected(server_text(secrets_.hide(reply->text())) + " (from " + peer() + ")");
  // Only an error that is the whole reply has turned into a failure above, and it leaves the
  // connection open because the stream is still in step.
  return reply;
}

}  // namespace vesko::redis
