// Any bytes as a server's whole reply to the agent: status lines, heads,
// sized, chunked and cut bodies, redirects to the same server. Every exchange
// must end in a response or a failure; a body stays within the cap and reads
// as text or as one of the reader's messages; a refused reply is quoted as
// valid UTF-8 within the excerpt bound and without the credential that was
// sent; no failure text shows that credential.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "encoding/quote.hpp"
#include "encoding/utf8.hpp"
#include "vesko-http/src/agent.hpp"
#include "vesko-http/src/body.hpp"

namespace {

constexpr std::string_view kToken = "fuzz-credential-0123456789";

// A loopback server that answers every request with the current reply and
// closes the connection.
class Server {
 public:
  Server() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0) {
      std::abort();
    }
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    std::thread([this] { serve(); }).detach();
  }

  int port() const { return port_; }

  void set_reply(std::string_view reply) {
    std::lock_guard lock(mutex_);
    reply_.assign(reply);
  }

 private:
  void serve() {
    for (;;) {
      const int conn = ::accept(listener_, nullptr, nullptr);
      if (conn < 0) continue;
      std::string seen;
      char buf[4096];
      while (seen.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
      }
      std::string out;
      {
        std::lock_guard lock(mutex_);
        out = reply_;
      }
      for (std::size_t at = 0; at < out.size();) {
        const ssize_t n = ::send(conn, out.data() + at, out.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::shutdown(conn, SHUT_WR);
      while (::recv(conn, buf, sizeof buf, 0) > 0) {
      }
      ::close(conn);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::string reply_;
};

void check_text(std::string_view text) {
  if (text.find(kToken) != std::string_view::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vesko;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // A redirect elsewhere would leave the loopback host.
  if (bytes.find("://") != std::string_view::npos) return 0;
  static Server server;
  server.set_reply(bytes);
  http::Agent agent(1);
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/x";
  auto outcome = agent.get(url, {{"Authorization", "Bearer " + std::string(kToken)}});
  if (outcome) {
    if (outcome->body.bytes.size() > http::kBodyCap + 1) std::abort();
    auto text = http::read_body(std::move(outcome->body));
    if (text && http::first_invalid_utf8(*text)) std::abort();
    if (!text) check_text(text.error());
    return 0;
  }
  http::Failure& failure = outcome.error();
  check_text(failure.display());
  if (failure.kind == http::FailureKind::Status) {
    const std::string quoted = failure.quote(failure.reply_text());
    check_text(quoted);
    if (!utf8::valid(quoted) || quoted.size() > kExcerptBytes + 64) std::abort();
  }
  return 0;
}
