#include "vesko-kafka/src/client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include <lz4frame.h>
#include <snappy-c.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include "encoding/binary_text.hpp"
#include "encoding/quote.hpp"
#include "encoding/utf8.hpp"
#include "error/interrupt.hpp"
#include "platform/child.hpp"
#include "platform/wait.hpp"
#include "target/target.hpp"
#include "vesko-http/src/roots.hpp"

namespace vesko::kafka {

namespace {

using Clock = std::chrono::steady_clock;
// The largest response taken in: a fetch answers at most 8,388,607 bytes of
// records, so anything much larger is a broken or hostile peer.
constexpr std::uint32_t kMaxResponse = 64u << 20;
constexpr std::int32_t kFetchMaxBytes = 8388607;
constexpr std::int32_t kFetchWaitMs = 500;

// ---- failures ----------------------------------------------------------------

enum class FailKind : std::uint8_t { Connection, Request, Invalid, Server, Timeout };

struct Failure {
  FailKind kind = FailKind::Request;
  std::string text;
  bool transient = false;
  std::string display() const {
    switch (kind) {
      case FailKind::Connection: return "Connection error: " + text;
      case FailKind::Request: return "Request error: " + text;
      case FailKind::Invalid: return "Invalid response: " + text;
      case FailKind::Server: return text;
      case FailKind::Timeout: return text.empty() ? std::string("Timeout") : "Timeout: " + text;
    }
    return text;
  }
};

Failure connection_failure(std::string text) { return Failure{FailKind::Connection, std::move(text), true}; }
Failure invalid(std::string text) { return Failure{FailKind::Invalid, std::move(text), false}; }

std::string code_name(std::int16_t code) {
  switch (code) {
    case 1: return "OffsetOutOfRange";
    case 2: return "CorruptMessage";
    case 3: return "UnknownTopicOrPartition";
    case 5: return "LeaderNotAvailable";
    case 6: return "NotLeaderOrFollower";
    case 7: return "RequestTimedOut";
    case 9: return "ReplicaNotAvailable";
    case 15: return "CoordinatorNotAvailable";
    case 29: return "TopicAuthorizationFailed";
    case 31: return "ClusterAuthorizationFailed";
    case 33: return "UnsupportedSaslMechanism";
    case 34: return "IllegalSaslState";
    case 35: return "UnsupportedVersion";
    case 38: return "InvalidReplicationFactor";
    case 58: return "SaslAuthenticationFailed";
    case 74: return "FencedLeaderEpoch";
    case 75: return "UnknownLeaderEpoch";
    case 78: return "OffsetNotAvailable";
    default: return "Unknown(" + std::to_string(code) + ")";
  }
}

bool transient_code(std::int16_t code) {
  return code == 5 || code == 6 || code == 78 || code == 38 || code == 7 || code == 9 || code == 74 ||
         code == 75;
}

Failure server_failure(std::int16_t code, std::optional<std::string> message, std::string_view request) {
  Failure f;
  f.kind = FailKind::Server;
  f.transient = transient_code(code);
  f.text = "Server error " + code_name(code) + " with message \"" + (message ? *message : std::string("n/a")) +
           "\", request: " + std::string(request) + ", response: error code " + std::to_string(code) +
           ", virtual: false";
  return f;
}

// ---- the transport -------------------------------------------------------------

std::string kafka_ssl_error() {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "TLS failure";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

// OpenSSL writes without MSG_NOSIGNAL: a peer that went away must not end the
// process with SIGPIPE. The signal is held back on this thread meanwhile and a
// SIGPIPE the write raised is taken off again.
class KafkaNoPipe {
 public:
  KafkaNoPipe() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe, &old_);
  }
  ~KafkaNoPipe() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    if (!was_pending_) {
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  KafkaNoPipe(const KafkaNoPipe&) = delete;
  KafkaNoPipe& operator=(const KafkaNoPipe&) = delete;

 private:
  sigset_t old_{};
  bool was_pending_ = false;
};

using WaitResult = platform::Waited;

// A wait on the broker that did not end ready: at a time limit, the text
// names the broker and the limit that passed (`limit_text`).
Failure wait_failure(WaitResult w, std::string_view what, std::string_view limit_text = {}) {
  if (w == WaitResult::TimedOut) return Failure{FailKind::Timeout, std::string(what) + ": " + std::string(limit_text), false};
  if (w == WaitResult::Stopped) return Failure{FailKind::Request, std::string(interrupt::kInterruptedMessage), false};
  return connection_failure(std::string(what) + ": " + std::strerror(errno));
}

bool ip_literal(const std::string& host) {
  in_addr a4{};
  in6_addr a6{};
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

struct HostPort {
  std::string host;
  std::string port;
  std::string shown() const { return excerpt((host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port); }
};

std::expected<HostPort, Failure> split_host_port(std::string_view text) {
  HostPort out;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return std::unexpected(connection_failure("bad broker address " + excerpt(text)));
    }
    out.host = std::string(text.substr(1, close - 1));
    out.port = std::string(text.substr(close + 2));
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
      return std::unexpected(connection_failure("broker address without a port: " + excerpt(text)));
    }
    out.host = std::string(text.substr(0, colon));
    out.port = std::string(text.substr(colon + 1));
  }
  unsigned v = 0;
  auto [end, ec] = std::from_chars(out.port.data(), out.port.data() + out.port.size(), v);
  if (out.host.empty() || ec != std::errc{} || end != out.port.data() + out.port.size() || v == 0 || v > 65535) {
    return std::unexpected(connection_failure("bad broker address " + excerpt(text)));
  }
  return out;
}

class Conn {
 public:
  Conn() = default;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn() { close(); }

  void close() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
    ssl_ = nullptr;
    ctx_ = nullptr;
    fd_ = -1;
  }

  std::expected<void, Failure> open(const HostPort& where, bool tls, std::chrono::milliseconds limit) {
    close();
    peer_ = where.shown();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = 0;
    {
      platform::LockReleased lock;
      rc = ::getaddrinfo(where.host.c_str(), where.port.c_str(), &hints, &found);
    }
    if (rc != 0) return std::unexpected(connection_failure(where.shown() + ": " + gai_strerror(rc)));
    const auto deadline = Clock::now() + limit;
    Failure last = connection_failure(where.shown() + ": no address");
    for (addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
      const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
      if (fd < 0) continue;
      if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
        last = connection_failure(where.shown() + ": " + std::strerror(errno));
        ::close(fd);
        continue;
      }
      const WaitResult w = platform::wait_for(fd, POLLOUT, deadline);
      int err = 0;
      socklen_t len = sizeof err;
      if (w == WaitResult::Ready && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        fd_ = fd;
        break;
      }
      ::close(fd);
      if (w != WaitResult::Ready) {
        ::freeaddrinfo(found);
        return std::unexpected(w == WaitResult::TimedOut
                                   ? connection_failure(where.shown() + ": " + platform::no_within(limit, "connection"))
                                   : wait_failure(w, where.shown(), platform::no_within(limit, "connection")));
      }
      last = connection_failure(where.shown() + ": " + std::strerror(err));
    }
    ::freeaddrinfo(found);
    if (fd_ < 0) return std::unexpected(last);
    if (tls) {
      if (auto ok = handshake(where, limit); !ok) {
        close();
        return ok;
      }
    }
    return {};
  }

  bool is_open() const { return fd_ >= 0; }

  // Each wait is bounded by `limit`, the whole exchange by `overdue`.
  std::expected<void, Failure> write_all(std::string_view bytes, std::chrono::milliseconds limit,
                                         Clock::time_point overdue) {
    const auto deadline = std::min(Clock::now() + limit, overdue);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      short want = POLLOUT;
      if (ssl_ != nullptr) {
        const int rc = [&] {
          KafkaNoPipe quiet;
          return SSL_write(ssl_, bytes.data() + sent, static_cast<int>(std::min<std::size_t>(bytes.size() - sent, 1 << 30)));
        }();
        if (rc > 0) {
          sent += static_cast<std::size_t>(rc);
          continue;
        }
        const int e = SSL_get_error(ssl_, rc);
        if (e == SSL_ERROR_WANT_READ) {
          want = POLLIN;
        } else if (e != SSL_ERROR_WANT_WRITE) {
          return std::unexpected(connection_failure("sending to " + peer_ + ": " + kafka_ssl_error()));
        }
      } else {
        const ssize_t rc = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (rc > 0) {
          sent += static_cast<std::size_t>(rc);
          continue;
        }
        if (rc < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          return std::unexpected(connection_failure("sending to " + peer_ + ": " + std::strerror(errno)));
        }
      }
      const WaitResult w = platform::wait_for(fd_, want, deadline);
      if (w != WaitResult::Ready) return std::unexpected(stalled(w, "sending to", limit, overdue));
    }
    return {};
  }

  std::expected<void, Failure> read_exact(char* out, std::size_t n, std::chrono::milliseconds limit,
                                          Clock::time_point overdue) {
    std::size_t got = 0;
    while (got < n) {
      short want = POLLIN;
      if (ssl_ != nullptr) {
        const int rc = [&] {
          KafkaNoPipe quiet;
          return SSL_read(ssl_, out + got, static_cast<int>(std::min<std::size_t>(n - got, 1 << 30)));
        }();
        if (rc > 0) {
          got += static_cast<std::size_t>(rc);
          continue;
        }
        const int e = SSL_get_error(ssl_, rc);
        if (e == SSL_ERROR_WANT_WRITE) {
          want = POLLOUT;
        } else if (e == SSL_ERROR_ZERO_RETURN) {
          return std::unexpected(connection_failure(peer_ + ": the broker closed the connection"));
        } else if (e != SSL_ERROR_WANT_READ) {
          return std::unexpected(connection_failure("reading from " + peer_ + ": " + kafka_ssl_error()));
        }
      } else {
        const ssize_t rc = ::recv(fd_, out + got, n - got, 0);
        if (rc > 0) {
          got += static_cast<std::size_t>(rc);
          continue;
        }
        if (rc == 0) return std::unexpected(connection_failure(peer_ + ": the broker closed the connection"));
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          return std::unexpected(connection_failure("reading from " + peer_ + ": " + std::strerror(errno)));
        }
      }
      // Every byte that arrives restarts the wait, up to the whole exchange's end.
      const WaitResult w = platform::wait_for(fd_, want, std::min(Clock::now() + limit, overdue));
      if (w != WaitResult::Ready) return std::unexpected(stalled(w, "reading from", limit, overdue));
    }
    return {};
  }

 private:
  std::expected<void, Failure> handshake(const HostPort& where, std::chrono::milliseconds limit) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (ctx_ == nullptr) return std::unexpected(connection_failure("tls: " + kafka_ssl_error()));
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx_, TLS1_3_VERSION);
    SSL_CTX_set1_cert_store(ctx_, http::trust_store());
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    ssl_ = SSL_new(ctx_);
    if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1) return std::unexpected(connection_failure("tls: " + kafka_ssl_error()));
    const bool named = ip_literal(where.host)
                           ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), where.host.c_str()) == 1
                           : SSL_set_tlsext_host_name(ssl_, where.host.c_str()) == 1 &&
                                 SSL_set1_host(ssl_, where.host.c_str()) == 1;
    if (!named) return std::unexpected(connection_failure("tls: the host name " + where.host + " cannot be checked"));
    const auto deadline = Clock::now() + limit;
    for (;;) {
      const int rc = [&] {
        KafkaNoPipe quiet;
        return SSL_connect(ssl_);
      }();
      if (rc == 1) return {};
      const int e = SSL_get_error(ssl_, rc);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        const WaitResult w = platform::wait_for(fd_, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline);
        if (w != WaitResult::Ready) {
          return std::unexpected(wait_failure(w, "TLS handshake with " + where.shown(), platform::no_within(limit)));
        }
        continue;
      }
      const long verify = SSL_get_verify_result(ssl_);
      std::string why = verify != X509_V_OK
                            ? std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify)
                            : kafka_ssl_error();
      ERR_clear_error();
      Failure f = connection_failure("TLS handshake with " + where.shown() + ": " + why);
      f.transient = false;
      return std::unexpected(f);
    }
  }

  // What a wait of an exchange that did not end ready says: the wait's
  // limit, or the whole exchange's once it is overdue.
  Failure stalled(WaitResult w, std::string_view what, std::chrono::milliseconds limit,
                  Clock::time_point overdue) const {
    const std::string where = std::string(what) + " " + peer_;
    if (w == WaitResult::TimedOut && Clock::now() >= overdue) {
      return wait_failure(w, where, "the request " + platform::unfinished_within(platform::whole_exchange_limit(limit)));
    }
    return wait_failure(w, where, platform::no_within(limit));
  }

  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string peer_;  // the broker, as messages name it
};

// ---- encoding ------------------------------------------------------------------

class Writer {
 public:
  void i8(std::int8_t v) { out_.push_back(static_cast<char>(v)); }
  void i16(std::int16_t v) { be(static_cast<std::uint16_t>(v), 2); }
  void i32(std::int32_t v) { be(static_cast<std::uint32_t>(v), 4); }
  void i64(std::int64_t v) { be(static_cast<std::uint64_t>(v), 8); }
  void str(std::string_view s) {
    i16(static_cast<std::int16_t>(s.size()));
    out_.append(s);
  }
  void bytes(std::string_view s) {
    i32(static_cast<std::int32_t>(s.size()));
    out_.append(s);
  }
  std::string& out() { return out_; }

 private:
  void be(std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }
  std::string out_;
};

class Reader {
 public:
  explicit Reader(std::string_view data) : d_(data) {}
  bool ok() const { return ok_; }
  std::size_t left() const { return d_.size() - at_; }
  std::int8_t i8() { return static_cast<std::int8_t>(be(1)); }
  std::int16_t i16() { return static_cast<std::int16_t>(be(2)); }
  std::int32_t i32() { return static_cast<std::int32_t>(be(4)); }
  std::int64_t i64() { return static_cast<std::int64_t>(be(8)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(be(4)); }
  std::optional<std::string_view> nullable_str() {
    const std::int16_t n = i16();
    if (!ok_ || n < 0) return std::nullopt;
    return take(static_cast<std::size_t>(n));
  }
  std::string_view str() { return nullable_str().value_or(std::string_view()); }
  std::optional<std::string_view> nullable_bytes() {
    const std::int32_t n = i32();
    if (!ok_ || n < 0) return std::nullopt;
    return take(static_cast<std::size_t>(n));
  }
  // An array count that the remaining bytes can hold (each item at least
  // `min_item` bytes); a null array counts 0.
  std::size_t count(std::size_t min_item) {
    const std::int32_t n = i32();
    if (!ok_ || n < 0) return 0;
    if (static_cast<std::uint64_t>(n) * std::max<std::size_t>(min_item, 1) > left()) {
      ok_ = false;
      return 0;
    }
    return static_cast<std::size_t>(n);
  }
  std::int64_t varlong() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (at_ >= d_.size()) {
        ok_ = false;
        return 0;
      }
      const auto b = static_cast<unsigned char>(d_[at_++]);
      v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0) return static_cast<std::int64_t>((v >> 1) ^ (~(v & 1) + 1));
    }
    ok_ = false;
    return 0;
  }
  std::string_view take(std::size_t n) {
    if (!ok_ || n > left()) {
      ok_ = false;
      return {};
    }
    const std::string_view out = d_.substr(at_, n);
    at_ += n;
    return out;
  }
  // A varint length then that many bytes; -1 is none.
  std::optional<std::string_view> var_bytes() {
    const std::int64_t n = varlong();
    if (!ok_ || n < 0) return std::nullopt;
    return take(static_cast<std::size_t>(n));
  }

 private:
  std::uint64_t be(int n) {
    if (!ok_ || left() < static_cast<std::size_t>(n)) {
      ok_ = false;
      return 0;
    }
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(d_[at_++]);
    return v;
  }
  std::string_view d_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// ---- decompression ---------------------------------------------------------------

Failure over_budget(const Budget& b) {
  return Failure{FailKind::Invalid,
                 "decompressed records pass the limit of " + std::to_string(b.limit) + " bytes; not read", false};
}

std::expected<void, Failure> charge(Budget& b, std::uint64_t n) {
  if (n > b.left) return std::unexpected(over_budget(b));
  b.left -= n;
  return {};
}

// A decoder that could not allocate says so as an error code; memory running
// out is the caller's MemoryError, never a batch read as corrupt.
void out_of_memory_if(bool failed) {
  if (failed) throw std::bad_alloc();
}

// Each decoder is freed on every way out, a throw from the output's growth
// among them.
struct ZlibStream {
  z_stream z{};
  bool live = false;
  ZlibStream() = default;
  ZlibStream(const ZlibStream&) = delete;
  ZlibStream& operator=(const ZlibStream&) = delete;
  ~ZlibStream() {
    if (live) inflateEnd(&z);
  }
};
struct FreeLz4 {
  void operator()(LZ4F_dctx* c) const { LZ4F_freeDecompressionContext(c); }
};
struct FreeZstd {
  void operator()(ZSTD_DStream* z) const { ZSTD_freeDStream(z); }
};

std::expected<std::string, Failure> inflate_gzip(std::string_view in, Budget& budget) {
  ZlibStream stream;
  z_stream& z = stream.z;
  const int started = inflateInit2(&z, 15 + 32);
  out_of_memory_if(started == Z_MEM_ERROR);
  if (started != Z_OK) return std::unexpected(invalid("gzip: cannot start"));
  stream.live = true;
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  char chunk[65536];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      out_of_memory_if(rc == Z_MEM_ERROR);
      return std::unexpected(invalid("gzip: corrupt data"));
    }
    const std::size_t made = sizeof chunk - z.avail_out;
    if (auto ok = charge(budget, made); !ok) return std::unexpected(ok.error());
    out.append(chunk, made);
    if (rc == Z_OK && made == 0 && z.avail_in == 0) return std::unexpected(invalid("gzip: truncated data"));
  }
  return out;
}

std::expected<void, Failure> snappy_block(std::string_view in, Budget& budget, std::string& out) {
  size_t n = 0;
  if (snappy_uncompressed_length(in.data(), in.size(), &n) != SNAPPY_OK) return std::unexpected(invalid("snappy: corrupt data"));
  if (auto ok = charge(budget, n); !ok) return std::unexpected(ok.error());
  const std::size_t at = out.size();
  out.resize(at + n);
  size_t made = n;
  if (snappy_uncompress(in.data(), in.size(), out.data() + at, &made) != SNAPPY_OK || made != n) {
    return std::unexpected(invalid("snappy: corrupt data"));
  }
  return {};
}

std::expected<std::string, Failure> unsnappy(std::string_view in, Budget& budget) {
  static constexpr std::string_view kXerial("\x82SNAPPY\0", 8);
  std::string out;
  if (in.starts_with(kXerial) && in.size() >= 16) {
    Reader r(in.substr(16));
    while (r.ok() && r.left() > 0) {
      const std::int32_t n = r.i32();
      if (!r.ok() || n < 0) return std::unexpected(invalid("snappy: corrupt frame"));
      const std::string_view block = r.take(static_cast<std::size_t>(n));
      if (!r.ok()) return std::unexpected(invalid("snappy: truncated frame"));
      if (auto ok = snappy_block(block, budget, out); !ok) return std::unexpected(ok.error());
    }
    return out;
  }
  if (auto ok = snappy_block(in, budget, out); !ok) return std::unexpected(ok.error());
  return out;
}

std::expected<std::string, Failure> unlz4(std::string_view in, Budget& budget) {
  LZ4F_dctx* made_ctx = nullptr;
  if (LZ4F_isError(LZ4F_createDecompressionContext(&made_ctx, LZ4F_VERSION))) {
    return std::unexpected(invalid("lz4: cannot start"));
  }
  const std::unique_ptr<LZ4F_dctx, FreeLz4> ctx(made_ctx);
  std::string out;
  char chunk[65536];
  std::size_t at = 0;
  for (;;) {
    std::size_t out_size = sizeof chunk;
    std::size_t in_size = in.size() - at;
    const std::size_t hint = LZ4F_decompress(ctx.get(), chunk, &out_size, in.data() + at, &in_size, nullptr);
    if (LZ4F_isError(hint)) return std::unexpected(invalid(std::string("lz4: ") + LZ4F_getErrorName(hint)));
    at += in_size;
    if (auto ok = charge(budget, out_size); !ok) return std::unexpected(ok.error());
    out.append(chunk, out_size);
    if (hint == 0) break;
    if (at >= in.size() && out_size == 0) return std::unexpected(invalid("lz4: truncated frame"));
  }
  return out;
}

std::expected<std::string, Failure> unzstd(std::string_view in, Budget& budget) {
  const std::unique_ptr<ZSTD_DStream, FreeZstd> z(ZSTD_createDStream());
  out_of_memory_if(z == nullptr);
  ZSTD_initDStream(z.get());
  std::string out;
  char chunk[65536];
  ZSTD_inBuffer input{in.data(), in.size(), 0};
  std::size_t last = 1;
  while (input.pos < input.size || last != 0) {
    ZSTD_outBuffer output{chunk, sizeof chunk, 0};
    last = ZSTD_decompressStream(z.get(), &output, &input);
    if (ZSTD_isError(last)) {
      out_of_memory_if(ZSTD_getErrorCode(last) == ZSTD_error_memory_allocation);
      return std::unexpected(invalid(std::string("zstd: ") + ZSTD_getErrorName(last)));
    }
    if (auto ok = charge(budget, output.pos); !ok) return std::unexpected(ok.error());
    out.append(chunk, output.pos);
    if (input.pos >= input.size && output.pos == 0 && last != 0) {
      return std::unexpected(invalid("zstd: truncated frame"));
    }
  }
  return out;
}

// ---- record batches ----------------------------------------------------------------

// The SSE 4.2 instruction where the processor has it, else a table.
std::uint32_t crc32c_table(std::string_view data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? (c >> 1) ^ 0x82F63B78u : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xff] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) std::uint32_t crc32c_sse(std::string_view data) {
  std::uint64_t c = 0xFFFFFFFFu;
  std::size_t i = 0;
  for (; i + 8 <= data.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data.data() + i, 8);
    c = __builtin_ia32_crc32di(c, word);
  }
  auto c32 = static_cast<std::uint32_t>(c);
  for (; i < data.size(); ++i) c32 = __builtin_ia32_crc32qi(c32, static_cast<unsigned char>(data[i]));
  return c32 ^ 0xFFFFFFFFu;
}
#endif

std::uint32_t crc32c_any(std::string_view data) {
#if defined(__x86_64__)
  static const bool hardware = __builtin_cpu_supports("sse4.2");
  if (hardware) return crc32c_sse(data);
#endif
  return crc32c_table(data);
}


std::expected<void, Failure> decode_records(std::string_view data, std::size_t count, std::int64_t base_offset,
                                            std::int64_t base_ts, bool log_append, std::int64_t max_ts,
                                            std::int64_t from, std::vector<KafkaRecord>& out) {
  Reader r(data);
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t len = r.varlong();
    if (!r.ok() || len < 0 || static_cast<std::uint64_t>(len) > r.left()) {
      return std::unexpected(invalid("a record longer than its batch"));
    }
    Reader rec(r.take(static_cast<std::size_t>(len)));
    rec.i8();  // attributes, unused
    const std::int64_t ts_delta = rec.varlong();
    const std::int64_t offset_delta = rec.varlong();
    KafkaRecord k;
    if (auto key = rec.var_bytes()) {
      k.key = *key;
      k.has_key = true;
    }
    if (auto value = rec.var_bytes()) {
      k.value = *value;
      k.has_value = true;
    }
    const std::int64_t n_headers = rec.varlong();
    if (!rec.ok() || n_headers < 0 || static_cast<std::uint64_t>(n_headers) > rec.left()) {
      return std::unexpected(invalid("a record's headers pass its end"));
    }
    for (std::int64_t h = 0; h < n_headers; ++h) {
      auto name = rec.var_bytes();
      auto value = rec.var_bytes();
      if (!rec.ok()) return std::unexpected(invalid("a record's headers pass its end"));
      std::string key_text(name.value_or(std::string_view()));
      if (!utf8::valid(key_text)) {
        std::string fixed;
        for (std::size_t j = 0; j < key_text.size();) utf8::append(fixed, utf8::next(key_text, j));
        key_text = std::move(fixed);
      }
      k.headers.emplace_back(std::move(key_text), std::string(value.value_or(std::string_view())));
    }
    if (!rec.ok()) return std::unexpected(invalid("a record passes its end"));
    // One value per name, ordered by name; a later header of a name wins.
    if (k.headers.size() > 1) std::stable_sort(k.headers.begin(), k.headers.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t j = 0; j + 1 < k.headers.size();) {
      if (k.headers[j].first == k.headers[j + 1].first) {
        k.headers.erase(k.headers.begin() + static_cast<std::ptrdiff_t>(j));
      } else {
        ++j;
      }
    }
    k.offset = base_offset + offset_delta;
    k.timestamp_ms = log_append ? max_ts : base_ts + ts_delta;
    if (k.offset >= from) out.push_back(std::move(k));
  }
  return {};
}

}  // namespace

std::uint32_t crc32c(std::string_view data) { return crc32c_any(data); }

std::expected<void, std::string> decode_batches(std::string_view bytes, std::int64_t from,
                                                const std::vector<AbortedTxn>& aborted, Budget& budget,
                                                std::vector<KafkaRecord>& out, Buffers& keep) {
  // Aborted transactions, by producer, opened at their first offset and
  // closed by that producer's abort marker.
  std::vector<AbortedTxn> pending = aborted;
  std::sort(pending.begin(), pending.end(), [](const AbortedTxn& a, const AbortedTxn& b) { return a.first_offset < b.first_offset; });
  std::size_t next_abort = 0;
  std::vector<std::int64_t> aborting;
  Reader r(bytes);
  while (r.left() >= 12) {
    Reader head(bytes.substr(bytes.size() - r.left()));
    const std::int64_t base_offset = head.i64();
    const std::int32_t batch_len = head.i32();
    if (batch_len < 0) return std::unexpected(invalid("a batch of negative length").display());
    if (static_cast<std::uint64_t>(batch_len) > head.left()) break;  // a partial batch ends the answer
    const std::string_view batch = r.take(12 + static_cast<std::size_t>(batch_len));
    Reader b(batch.substr(12));
    b.i32();  // partition leader epoch
    const std::int8_t magic = b.i8();
    if (magic != 2) {
      return std::unexpected(invalid("record format v" + std::to_string(magic) + " is not read").display());
    }
    const std::uint32_t crc = b.u32();
    // The checksum covers everything after it: a batch damaged on the way is
    // refused rather than read as other records.
    if (b.ok() && crc32c_any(batch.substr(21)) != crc) {
      return std::unexpected(
          invalid("the batch at offset " + std::to_string(base_offset) + " fails its checksum").display());
    }
    const std::int16_t attributes = b.i16();
    b.i32();  // last offset delta
    const std::int64_t base_ts = b.i64();
    const std::int64_t max_ts = b.i64();
    const std::int64_t producer_id = b.i64();
    b.i16();  // producer epoch
    b.i32();  // base sequence
    const std::int32_t count = b.i32();
    if (!b.ok() || count < 0) return std::unexpected(invalid("a truncated batch header").display());
    const bool transactional = (attributes & 0x10) != 0;
    const bool control = (attributes & 0x20) != 0;
    while (next_abort < pending.size() && pending[next_abort].first_offset <= base_offset) {
      aborting.push_back(pending[next_abort++].producer_id);
    }
    const auto in_abort = std::find(aborting.begin(), aborting.end(), producer_id);
    if (control) {
      // The marker closes its producer's transaction, committed or aborted.
      if (in_abort != aborting.end()) aborting.erase(in_abort);
      continue;
    }
    if (transactional && in_abort != aborting.end()) continue;
    const std::string_view records = b.take(b.left());
    // Log-append time: every record carries the batch's maximum timestamp.
    const bool log_append = (attributes & 0x08) != 0;
    const int codec = attributes & 0x07;
    std::expected<void, Failure> done;
    if (codec == 0) {
      done = decode_records(records, static_cast<std::size_t>(count), base_offset, base_ts, log_append, max_ts, from, out);
    } else {
      std::expected<std::string, Failure> plain = std::unexpected(invalid("compression " + std::to_string(codec) + " is not known"));
      if (codec == 1) plain = inflate_gzip(records, budget);
      if (codec == 2) plain = unsnappy(records, budget);
      if (codec == 3) plain = unlz4(records, budget);
      if (codec == 4) plain = unzstd(records, budget);
      if (!plain) return std::unexpected(plain.error().display());
      auto held = std::make_shared<const std::string>(std::move(*plain));
      keep.push_back(held);
      done = decode_records(*held, static_cast<std::size_t>(count), base_offset, base_ts, log_append, max_ts, from, out);
    }
    if (!done) return std::unexpected(done.error().display());
  }
  return {};
}

// ---- SCRAM --------------------------------------------------------------------------

namespace {

const EVP_MD* scram_md(Mechanism m) { return m == Mechanism::ScramSha512 ? EVP_sha512() : EVP_sha256(); }

std::string hmac(const EVP_MD* md, std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
       out, &n);
  return std::string(reinterpret_cast<char*>(out), n);
}

std::string digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
  return std::string(reinterpret_cast<char*>(out), n);
}

// The user name as SCRAM writes it: "," and "=" escaped.
std::string scram_name(std::string_view user) {
  std::string out;
  for (char c : user) {
    if (c == ',') {
      out += "=2C";
    } else if (c == '=') {
      out += "=3D";
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string_view> scram_attr(std::string_view msg, char name) {
  std::size_t at = 0;
  while (at <= msg.size()) {
    const std::size_t end = std::min(msg.find(',', at), msg.size());
    const std::string_view part = msg.substr(at, end - at);
    if (part.size() >= 2 && part[0] == name && part[1] == '=') return part.substr(2);
    at = end + 1;
  }
  return std::nullopt;
}

}  // namespace

Scram::Scram(Mechanism mechanism, std::string user, std::string password, std::string nonce)
    : mechanism_(mechanism), user_(std::move(user)), password_(std::move(password)), nonce_(std::move(nonce)) {
  client_first_bare_ = "n=" + scram_name(user_) + ",r=" + nonce_;
}

std::string Scram::client_first() const { return "n,," + client_first_bare_; }

std::expected<std::string, std::string> Scram::client_final(std::string_view server_first) {
  if (auto e = scram_attr(server_first, 'e')) return std::unexpected("SCRAM: the broker refused: " + std::string(*e));
  auto nonce = scram_attr(server_first, 'r');
  auto salt64 = scram_attr(server_first, 's');
  auto iter_text = scram_attr(server_first, 'i');
  if (!nonce || !salt64 || !iter_text || !nonce->starts_with(nonce_)) {
    return std::unexpected(std::string("SCRAM: a malformed server-first message"));
  }
  unsigned iterations = 0;
  auto [end, ec] = std::from_chars(iter_text->data(), iter_text->data() + iter_text->size(), iterations);
  if (ec != std::errc{} || end != iter_text->data() + iter_text->size() || iterations == 0 || iterations > 1000000) {
    return std::unexpected(std::string("SCRAM: an iteration count out of range"));
  }
  auto salt = encoding::base64_decode(*salt64);
  if (!salt) return std::unexpected(std::string("SCRAM: a salt that is not base64"));
  const EVP_MD* md = scram_md(mechanism_);
  const int size = EVP_MD_get_size(md);
  std::string salted(static_cast<std::size_t>(size), '\0');
  PKCS5_PBKDF2_HMAC(password_.data(), static_cast<int>(password_.size()),
                    reinterpret_cast<const unsigned char*>(salt->data()), static_cast<int>(salt->size()),
                    static_cast<int>(iterations), md, size, reinterpret_cast<unsigned char*>(salted.data()));
  const std::string client_key = hmac(md, salted, "Client Key");
  const std::string stored_key = digest(md, client_key);
  const std::string without_proof = "c=biws,r=" + std::string(*nonce);
  const std::string auth_message = client_first_bare_ + "," + std::string(server_first) + "," + without_proof;
  const std::string signature = hmac(md, stored_key, auth_message);
  std::string proof = client_key;
  for (std::size_t i = 0; i < proof.size(); ++i) proof[i] = static_cast<char>(proof[i] ^ signature[i]);
  const std::string server_key = hmac(md, salted, "Server Key");
  server_signature_ = hmac(md, server_key, auth_message);
  return without_proof + ",p=" + encoding::base64_encode(proof, encoding::kBase64Alphabet, true);
}

std::expected<void, std::string> Scram::verify(std::string_view server_final) const {
  if (auto e = scram_attr(server_final, 'e')) return std::unexpected("SCRAM: the broker refused: " + std::string(*e));
  auto v = scram_attr(server_final, 'v');
  if (!v || *v != encoding::base64_encode(server_signature_, encoding::kBase64Alphabet, true)) {
    return std::unexpected(std::string("SCRAM: the broker's signature does not match"));
  }
  return {};
}

// ---- the client -------------------------------------------------------------------------

namespace {

enum ApiKey : std::int16_t { kFetch = 1, kListOffsets = 2, kMetadata = 3, kSaslHandshake = 17, kApiVersions = 18, kSaslAuthenticate = 36 };

struct Needed {
  std::int16_t key;
  std::int16_t version;
  std::string_view name;
};
constexpr Needed kNeeded[] = {{kFetch, 4, "Fetch"}, {kListOffsets, 2, "ListOffsets"}};

struct Broker {
  HostPort where;
  Conn conn;
  std::int32_t next_id = 1;
  // Metadata v4 where the broker has it (newer brokers dropped v1), else v1.
  std::int16_t metadata_version = 1;
};

struct PartitionMeta {
  std::int32_t leader = -1;
  std::int16_t error = 0;
};

struct TopicMeta {
  std::string name;
  bool internal = false;
  std::int16_t error = 0;
  std::map<std::int32_t, PartitionMeta> partitions;
};

}  // namespace

struct Client::Impl {
  Settings settings;
  std::map<std::int32_t, std::unique_ptr<Broker>> brokers;  // by node id, from the metadata
  std::unique_ptr<Broker> bootstrap;
  std::vector<TopicMeta> topics;

  std::expected<std::string, Failure> exchange(Broker& b, std::int16_t key, std::int16_t version, std::string_view body) {
    if (!b.conn.is_open()) {
      if (auto ok = open_broker(b); !ok) return std::unexpected(ok.error());
    }
    auto answer = send(b, key, version, body);
    if (!answer && answer.error().kind == FailKind::Connection) b.conn.close();
    if (!answer && answer.error().kind == FailKind::Timeout) b.conn.close();
    return answer;
  }

  // One request and its answer; a failure names the broker it failed with.
  std::expected<std::string, Failure> send(Broker& b, std::int16_t key, std::int16_t version, std::string_view body) {
    auto answer = send_unnamed(b, key, version, body);
    if (!answer) {
      const std::string where = b.where.shown();
      std::string& text = answer.error().text;
      if (text.find(where) == std::string::npos) text = where + ": " + text;
    }
    return answer;
  }

  std::expected<std::string, Failure> send_unnamed(Broker& b, std::int16_t key, std::int16_t version,
                                                   std::string_view body) {
    const std::int32_t id = b.next_id++;
    Writer w;
    w.i32(0);
    w.i16(key);
    w.i16(version);
    w.i32(id);
    w.i16(-1);  // no client id
    w.out().append(body);
    std::string& frame = w.out();
    const auto n = static_cast<std::uint32_t>(frame.size() - 4);
    for (int i = 0; i < 4; ++i) frame[static_cast<std::size_t>(i)] = static_cast<char>((n >> (8 * (3 - i))) & 0xff);
    // The request and its whole answer, however slowly it arrives.
    const auto overdue = Clock::now() + platform::whole_exchange_limit(settings.read);
    if (auto ok = b.conn.write_all(frame, settings.read, overdue); !ok) return std::unexpected(ok.error());
    char len_bytes[4];
    if (auto ok = b.conn.read_exact(len_bytes, 4, settings.read, overdue); !ok) return std::unexpected(ok.error());
    Reader lr(std::string_view(len_bytes, 4));
    const std::uint32_t len = lr.u32();
    if (len < 4 || len > kMaxResponse) {
      b.conn.close();
      return std::unexpected(invalid("a response of " + std::to_string(len) + " bytes"));
    }
    char id_bytes[4];
    if (auto ok = b.conn.read_exact(id_bytes, 4, settings.read, overdue); !ok) return std::unexpected(ok.error());
    Reader hr(std::string_view(id_bytes, 4));
    if (hr.i32() != id) {
      b.conn.close();
      return std::unexpected(invalid("a response to another request"));
    }
    // Written over whole by the read: no zero fill of a large answer.
    std::string out;
    const std::size_t answer = len - 4;
    std::expected<void, Failure> ok;
    out.resize_and_overwrite(answer, [&](char* p, std::size_t) {
      ok = b.conn.read_exact(p, answer, settings.read, overdue);
      return ok ? answer : std::size_t{0};
    });
    if (!ok) return std::unexpected(ok.error());
    return out;
  }

  std::expected<void, Failure> open_broker(Broker& b) {
    if (auto ok = b.conn.open(b.where, settings.tls, settings.connect); !ok) return ok;
    auto versions = send(b, kApiVersions, 0, "");
    if (!versions) {
      b.conn.close();
      return std::unexpected(versions.error());
    }
    Reader r(*versions);
    const std::int16_t code = r.i16();
    if (code != 0) {
      b.conn.close();
      return std::unexpected(server_failure(code, std::nullopt, "ApiVersions"));
    }
    std::map<std::int16_t, std::pair<std::int16_t, std::int16_t>> ranges;
    const std::size_t n = r.count(6);
    for (std::size_t i = 0; i < n; ++i) {
      const std::int16_t k = r.i16();
      const std::int16_t lo = r.i16();
      const std::int16_t hi = r.i16();
      ranges[k] = {lo, hi};
    }
    if (!r.ok()) {
      b.conn.close();
      return std::unexpected(invalid("a truncated ApiVersions answer"));
    }
    for (const Needed& need : kNeeded) {
      auto it = ranges.find(need.key);
      if (it == ranges.end() || need.version < it->second.first || need.version > it->second.second) {
        b.conn.close();
        Failure f = invalid("the broker does not speak " + std::string(need.name) + " v" + std::to_string(need.version));
        return std::unexpected(f);
      }
    }
    auto meta = ranges.find(kMetadata);
    const auto speaks = [&](std::int16_t v) {
      return meta != ranges.end() && meta->second.first <= v && v <= meta->second.second;
    };
    if (!speaks(4) && !speaks(1)) {
      b.conn.close();
      return std::unexpected(invalid("the broker does not speak Metadata v1 or v4"));
    }
    b.metadata_version = speaks(4) ? 4 : 1;
    if (settings.sasl) {
      if (auto ok = authenticate(b); !ok) {
        b.conn.close();
        return ok;
      }
    }
    return {};
  }

  std::expected<void, Failure> authenticate(Broker& b) {
    const std::string_view mech = *settings.sasl == Mechanism::Plain         ? "PLAIN"
                                  : *settings.sasl == Mechanism::ScramSha256 ? "SCRAM-SHA-256"
                                                                             : "SCRAM-SHA-512";
    Writer hs;
    hs.str(mech);
    auto shake = send(b, kSaslHandshake, 1, hs.out());
    if (!shake) return std::unexpected(shake.error());
    Reader hr(*shake);
    if (const std::int16_t code = hr.i16(); code != 0) {
      Failure f = server_failure(code, std::nullopt, "SaslHandshake " + std::string(mech));
      f.transient = false;
      return std::unexpected(f);
    }
    const auto step = [&](std::string_view bytes) -> std::expected<std::string, Failure> {
      Writer w;
      w.bytes(bytes);
      auto answer = send(b, kSaslAuthenticate, 0, w.out());
      if (!answer) return std::unexpected(answer.error());
      Reader r(*answer);
      const std::int16_t code = r.i16();
      auto message = r.nullable_str();
      auto data = r.nullable_bytes();
      if (code != 0) {
        // The broker's words, without the password they may echo.
        target::HeldSecrets sent;
        sent.add_login(settings.user, settings.password);
        Failure f = server_failure(code, message ? std::optional<std::string>(sent.hide(*message)) : std::nullopt,
                                   "SaslAuthenticate " + std::string(mech));
        f.transient = false;
        return std::unexpected(f);
      }
      if (!r.ok()) return std::unexpected(invalid("a truncated SaslAuthenticate answer"));
      return std::string(data.value_or(std::string_view()));
    };
    if (*settings.sasl == Mechanism::Plain) {
      std::string msg;
      msg.push_back('\0');
      msg += settings.user;
      msg.push_back('\0');
      msg += settings.password;
      auto ok = step(msg);
      if (!ok) return std::unexpected(ok.error());
      return {};
    }
    unsigned char raw[18];
    if (RAND_bytes(raw, sizeof raw) != 1) return std::unexpected(Failure{FailKind::Request, "SCRAM: no random nonce", false});
    Scram scram(*settings.sasl, settings.user, settings.password,
                encoding::base64_encode(std::string_view(reinterpret_cast<char*>(raw), sizeof raw), encoding::kBase64Alphabet, true));
    auto first = step(scram.client_first());
    if (!first) return std::unexpected(first.error());
    auto final_msg = scram.client_final(*first);
    if (!final_msg) return std::unexpected(Failure{FailKind::Request, final_msg.error(), false});
    auto last = step(*final_msg);
    if (!last) return std::unexpected(last.error());
    if (auto ok = scram.verify(*last); !ok) return std::unexpected(Failure{FailKind::Request, ok.error(), false});
    return {};
  }

  // Runs `attempt` under the retry policy.
  template <class T, class F>
  std::expected<T, std::string> retried(F&& attempt) {
    const auto start = Clock::now();
    auto backoff = settings.first_backoff;
    for (;;) {
      std::expected<T, Failure> r = attempt();
      if (r) return std::move(*r);
      if (!r.error().transient) return std::unexpected(r.error().display());
      if (Clock::now() - start + backoff > settings.retry_deadline) {
        return std::unexpected("All retries failed: Retry exceeded deadline. Source: " + r.error().display());
      }
      {
        platform::LockReleased unlocked;
        std::this_thread::sleep_for(backoff);
      }
      if (interrupt::poll(interrupt::kInterruptInterval)) return std::unexpected(std::string(interrupt::kInterruptedMessage));
      backoff = std::min<std::chrono::milliseconds>(std::chrono::milliseconds(static_cast<std::int64_t>(backoff.count() * 3.0)),
                                                    std::chrono::seconds(500));
    }
  }

  // Metadata of every topic from any broker that answers.
  std::expected<void, Failure> refresh_metadata() {
    Failure last = connection_failure("no bootstrap broker");
    std::vector<Broker*> order;
    if (bootstrap) order.push_back(bootstrap.get());
    for (auto& [id, b] : brokers) order.push_back(b.get());
    for (const std::string& address : settings.bootstrap) {
      if (order.empty() || !bootstrap) {
        auto where = split_host_port(address);
        if (!where) {
          last = where.error();
          continue;
        }
        bootstrap = std::make_unique<Broker>();
        bootstrap->where = *where;
        order.insert(order.begin(), bootstrap.get());
      }
    }
    for (Broker* b : order) {
      // The version is known once the connection is open; open it first.
      if (!b->conn.is_open()) {
        if (auto ok = open_broker(*b); !ok) {
          last = ok.error();
          if (b == bootstrap.get() && settings.bootstrap.size() > 1) rotate_bootstrap();
          continue;
        }
      }
      const std::int16_t version = b->metadata_version;
      Writer w;
      w.i32(-1);  // every topic
      if (version >= 4) w.i8(0);  // never create a topic
      auto answer = exchange(*b, kMetadata, version, w.out());
      if (!answer) {
        last = answer.error();
        if (b == bootstrap.get() && settings.bootstrap.size() > 1) rotate_bootstrap();
        continue;
      }
      return read_metadata(*answer, version);
    }
    return std::unexpected(last);
  }

  void rotate_bootstrap() {
    // The next address of the list stands in for the one that failed.
    std::rotate(settings.bootstrap.begin(), settings.bootstrap.begin() + 1, settings.bootstrap.end());
    bootstrap.reset();
  }

  std::expected<void, Failure> read_metadata(std::string_view body, std::int16_t version) {
    Reader r(body);
    if (version >= 3) r.i32();  // throttle
    std::map<std::int32_t, HostPort> seen;
    const std::size_t n_brokers = r.count(12);
    for (std::size_t i = 0; i < n_brokers; ++i) {
      const std::int32_t id = r.i32();
      const std::string host(r.str());
      const std::int32_t port = r.i32();
      r.nullable_str();  // rack
      seen[id] = HostPort{host, std::to_string(port)};
    }
    if (version >= 2) r.nullable_str();  // cluster id
    r.i32();  // controller
    std::vector<TopicMeta> read;
    const std::size_t n_topics = r.count(9);
    for (std::size_t i = 0; i < n_topics; ++i) {
      TopicMeta t;
      t.error = r.i16();
      t.name = std::string(r.str());
      t.internal = r.i8() != 0;
      const std::size_t n_parts = r.count(18);
      for (std::size_t p = 0; p < n_parts; ++p) {
        PartitionMeta pm;
        pm.error = r.i16();
        const std::int32_t index = r.i32();
        pm.leader = r.i32();
        const std::size_t replicas = r.count(4);
        for (std::size_t k = 0; k < replicas; ++k) r.i32();
        const std::size_t isr = r.count(4);
        for (std::size_t k = 0; k < isr; ++k) r.i32();
        t.partitions[index] = pm;
      }
      read.push_back(std::move(t));
    }
    if (!r.ok()) return std::unexpected(invalid("a truncated Metadata answer"));
    for (auto& [id, where] : seen) {
      auto it = brokers.find(id);
      if (it != brokers.end() && it->second->where.host == where.host && it->second->where.port == where.port) continue;
      auto b = std::make_unique<Broker>();
      b->where = where;
      brokers[id] = std::move(b);
    }
    for (auto it = brokers.begin(); it != brokers.end();) it = seen.contains(it->first) ? std::next(it) : brokers.erase(it);
    topics = std::move(read);
    return {};
  }

  std::expected<Broker*, Failure> leader_of(const std::string& topic, std::int32_t partition) {
    const std::string what = "leader of " + topic + "/" + std::to_string(partition);
    for (const TopicMeta& t : topics) {
      if (t.name != topic) continue;
      if (t.error != 0 && t.error != 5) return std::unexpected(server_failure(t.error, std::nullopt, what));
      auto p = t.partitions.find(partition);
      if (p == t.partitions.end()) return std::unexpected(server_failure(3, std::nullopt, what));
      if (p->second.error != 0 && p->second.error != 5 && p->second.error != 9) {
        return std::unexpected(server_failure(p->second.error, std::nullopt, what));
      }
      auto b = brokers.find(p->second.leader);
      if (p->second.leader < 0 || b == brokers.end()) return std::unexpected(server_failure(5, std::nullopt, what));
      return b->second.get();
    }
    return std::unexpected(server_failure(3, std::nullopt, what));
  }

  std::expected<std::int64_t, Failure> list_offset(Broker& b, const std::string& topic, std::int32_t partition,
                                                   std::int64_t which) {
    Writer w;
    w.i32(-1);  // replica id: a client
    w.i8(1);    // read committed
    w.i32(1);
    w.str(topic);
    w.i32(1);
    w.i32(partition);
    w.i64(which);
    const std::string what = "ListOffsets " + topic + "/" + std::to_string(partition) + " at " + std::to_string(which);
    auto answer = exchange(b, kListOffsets, 2, w.out());
    if (!answer) return std::unexpected(answer.error());
    Reader r(*answer);
    r.i32();  // throttle
    const std::size_t n_topics = r.count(6);
    for (std::size_t i = 0; i < n_topics; ++i) {
      const std::string_view name = r.str();
      const std::size_t n_parts = r.count(22);
      for (std::size_t p = 0; p < n_parts; ++p) {
        const std::int32_t index = r.i32();
        const std::int16_t code = r.i16();
        r.i64();  // timestamp
        const std::int64_t offset = r.i64();
        if (!r.ok()) break;
        if (name == topic && index == partition) {
          if (code != 0) return std::unexpected(server_failure(code, std::nullopt, what));
          return offset;
        }
      }
    }
    if (!r.ok()) return std::unexpected(invalid("a truncated ListOffsets answer"));
    return std::unexpected(invalid("ListOffsets answered without the partition"));
  }

  struct Fetched {
    std::shared_ptr<const std::string> response;
    std::string_view records;  // inside `response`
  };

  std::expected<Fetched, Failure> fetch_once(Broker& b, const std::string& topic, std::int32_t partition,
                                             std::int64_t offset, std::vector<AbortedTxn>& aborted) {
    Writer w;
    w.i32(-1);
    w.i32(kFetchWaitMs);
    w.i32(1);
    w.i32(kFetchMaxBytes);
    w.i8(1);  // read committed
    w.i32(1);
    w.str(topic);
    w.i32(1);
    w.i32(partition);
    w.i64(offset);
    w.i32(kFetchMaxBytes);
    const std::string what = "Fetch " + topic + "/" + std::to_string(partition) + " from " + std::to_string(offset);
    auto answer = exchange(b, kFetch, 4, w.out());
    if (!answer) return std::unexpected(answer.error());
    auto response = std::make_shared<const std::string>(std::move(*answer));
    Reader r(*response);
    r.i32();  // throttle
    const std::size_t n_topics = r.count(6);
    for (std::size_t i = 0; i < n_topics; ++i) {
      const std::string_view name = r.str();
      const std::size_t n_parts = r.count(30);
      for (std::size_t p = 0; p < n_parts; ++p) {
        const std::int32_t index = r.i32();
        const std::int16_t code = r.i16();
        r.i64();  // high watermark
        r.i64();  // last stable offset
        std::vector<AbortedTxn> txns;
        const std::int32_t n_aborted = r.i32();
        if (n_aborted > 0) {
          if (static_cast<std::uint64_t>(n_aborted) * 16 > r.left()) return std::unexpected(invalid("a truncated Fetch answer"));
          for (std::int32_t k = 0; k < n_aborted; ++k) {
            AbortedTxn t;
            t.producer_id = r.i64();
            t.first_offset = r.i64();
            txns.push_back(t);
          }
        }
        auto records = r.nullable_bytes();
        if (!r.ok()) return std::unexpected(invalid("a truncated Fetch answer"));
        if (name == topic && index == partition) {
          if (code != 0) return std::unexpected(server_failure(code, std::nullopt, what));
          aborted = std::move(txns);
          return Fetched{response, records.value_or(std::string_view())};
        }
      }
    }
    if (!r.ok()) return std::unexpected(invalid("a truncated Fetch answer"));
    return std::unexpected(invalid("Fetch answered without the partition"));
  }

  // One operation against the partition's leader; a transient failure drops
  // the cached leader and metadata so that the retry looks it up again.
  template <class T, class F>
  std::expected<T, std::string> on_leader(const std::string& topic, std::int32_t partition, F&& op) {
    return retried<T>([&]() -> std::expected<T, Failure> {
      auto leader = leader_of(topic, partition);
      if (!leader) {
        if (leader.error().transient) {
          if (auto ok = refresh_metadata(); !ok) return std::unexpected(ok.error());
        }
        return std::unexpected(leader.error());
      }
      auto out = op(**leader);
      if (!out && out.error().transient) {
        (*leader)->conn.close();
        (void)refresh_metadata();
      }
      return out;
    });
  }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

std::expected<Client, std::string> Client::connect(Settings settings) {
  auto impl = std::make_unique<Impl>();
  impl->settings = std::move(settings);
  auto ok = impl->retried<bool>([&]() -> std::expected<bool, Failure> {
    auto r = impl->refresh_metadata();
    if (!r) return std::unexpected(r.error());
    return true;
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return Client(std::move(impl));
}

std::expected<std::vector<TopicInfo>, std::string> Client::topics() {
  std::vector<TopicInfo> out;
  for (const TopicMeta& t : impl_->topics) {
    if (t.internal || t.error != 0) continue;
    TopicInfo info;
    info.name = t.name;
    for (const auto& [index, meta] : t.partitions) info.partitions.push_back(index);
    out.push_back(std::move(info));
  }
  return out;
}

std::expected<std::vector<KafkaRecord>, std::string> Client::fetch_partition(const std::string& topic,
                                                                            std::int32_t partition, Budget& budget,
                                                                            Buffers& keep) {
  Impl& c = *impl_;
  // A fresh look at the partition's leader, as every read starts with one.
  if (auto fresh = c.retried<bool>([&]() -> std::expected<bool, Failure> {
        auto r = c.refresh_metadata();
        if (!r) return std::unexpected(r.error());
        return true;
      });
      !fresh) {
    return std::unexpected(std::move(fresh.error()));
  }
  auto earliest = c.on_leader<std::int64_t>(topic, partition, [&](Broker& b) { return c.list_offset(b, topic, partition, -2); });
  if (!earliest) return std::unexpected(std::move(earliest.error()));
  auto latest = c.on_leader<std::int64_t>(topic, partition, [&](Broker& b) { return c.list_offset(b, topic, partition, -1); });
  if (!latest) return std::unexpected(std::move(latest.error()));
  std::vector<KafkaRecord> records;
  // Room for the offsets the range holds (compaction can leave fewer), within
  // a bound, so the list is not copied as it grows.
  records.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(*latest - *earliest, 0, std::int64_t{1} << 22)));
  std::int64_t next = *earliest;
  while (next < *latest) {
    std::vector<AbortedTxn> aborted;
    auto bytes = c.on_leader<Impl::Fetched>(topic, partition,
                                            [&](Broker& b) { return c.fetch_once(b, topic, partition, next, aborted); });
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    keep.push_back(bytes->response);
    const std::size_t first = records.size();
    // Records below the earliest offset (a batch that began before it) are
    // left out; one below `next` but not below earliest, delivered again, is kept.
    if (auto ok = decode_batches(bytes->records, *earliest, aborted, budget, records, keep); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    if (records.size() == first) break;
    std::size_t kept = first;
    for (std::size_t i = first; i < records.size(); ++i) {
      next = std::max(next, records[i].offset + 1);
      if (records[i].offset < *latest) {
        if (kept != i) records[kept] = std::move(records[i]);
        ++kept;
      }
    }
    records.resize(kept);
  }
  return records;
}

}  // namespace vesko::kafka
