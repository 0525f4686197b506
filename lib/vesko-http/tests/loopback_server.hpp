/*
 * The constructor binds a listening socket and starts one accepting thread, which hands each
 * connection to a worker thread of its own. A worker reads requests off its connection one after
 * another, passes each to the script, logs it and writes out the reply the script returned. The
 * script therefore runs on worker threads, possibly at the same time for separate connections. The
 * stop flag ends the waiting loops, and the mutex guards the log alone.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the agent's tests: a free port,
// scripted replies, a log of the requests it saw. Connections are kept alive;
// the server stops (and its threads end) when the object goes away.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesko::http::test {

struct Seen {
  std::string method, target;
  std::vector<std::pair<std::string, std::string>> headers{};  // names lower-cased
  std::string body{};
  int connection = 0;  // which accepted connection carried it
  // Names are compared exactly, so ask in lower case: "Content-Type" finds nothing.
  bool has(const std::string& name) const {
    for (const auto& h : headers) {
      if (h.first == name) return true;
    }
    return false;
  }
  // The first match wins. An absent header and an empty one both give "", and has() tells them
  // apart.
  std::string get(const std::string& name) const {
    for (const auto& h : headers) {
      if (h.first == name) return h.second;
    }
    return {};
  }
};

// serve() looks at stall first, then trickle, then generated. To leave a client waiting for bytes,
// set stall with generated larger than body: generated 10 with body "abc" announces 10 bytes and
// sends 3.
struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  // A body of this many 'a' bytes instead (written in chunks, not held).
  std::size_t generated = 0;
  // Send the head and this many body bytes, then nothing more.
  bool stall = false;
  // Send the body a byte at a time with this pause between bytes.
  std::chrono::milliseconds trickle{0};
};

class LoopbackServer {
 public:
  using Script = std::function<Reply(const Seen&)>;

  explicit LoopbackServer(Script script) : script_(std::move(script)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads back which one.
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~LoopbackServer() {
    // The acceptor is joined before the workers because it appends to workers_; walking that
    // vector while it still ran would be a race.
    stop_ = true;
    acceptor_.join();
    for (auto& t : workers_) t.join();
    ::close(fd_);
  }

  int port() const { return port_; }
  std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<Seen> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  int connections() const { return accepted_; }

 private:
  // Polls in 50 ms slices so that a waiting thread soon notices stop_. False means the server is
  // stopping.
  bool wait_readable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      const int n = ::poll(&p, 1, 50);
      if (n > 0) return true;
    }
    return false;
  }

  void accept_loop() {
    while (wait_readable(fd_)) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      const int id = ++accepted_;
      workers_.emplace_back([this, c, id] { serve(c, id); });
    }
  }

  // One send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that hung
  // up into a false return instead of a SIGPIPE that would end the test process.
  bool send_all(int c, const char* data, std::size_t len) {
    while (len > 0) {
      const ssize_t n = ::send(c, data, len, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      len -= static_cast<std::size_t>(n);
    }
    return true;
  }

  void serve(int c, int id) {
    // Bytes received past the end of one request stay here and begin the next.
    std::string in;
    char buf[65536];
    for (;;) {
      std::size_t head_end;
      while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
        if (!wait_readable(c)) return close_conn(c);
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) return close_conn(c);
        in.append(buf, static_cast<std::size_t>(n));
      }
      Seen seen;
      seen.connection = id;
      const std::string head = in.substr(0, head_end);
      in.erase(0, head_end + 4);
      std::size_t line_end = head.find("\r\n");
      const std::string first = head.substr(0, line_end);
      // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the method is "GET" and the target the
      // 2 characters from 4, "/a".
      const auto sp1 = first.find(' '), sp2 = first.rfind(' ');
      seen.method = first.substr(0, sp1);
      seen.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
      std::size_t length = 0;
      // line_end stands on the CRLF before the header line to be read, hence the steps of 2.
      while (line_end != std::string::npos && line_end < head.size()) {
        const std::size_t next = head.find("\r\n", line_end + 2);
        const std::string line = head.substr(line_end + 2, (next == std::string::npos ? head.size() : next) - line_end - 2);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
          std::string name = line.substr(0, colon);
          for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
          std::string value = line.substr(colon + 1);
          while (!value.empty() && value.front() == ' ') value.erase(0, 1);
          if (name == "content-length") length = std::stoul(value);
          seen.headers.emplace_back(std::move(name), std::move(value));
        }
        line_end = next;
      }
      while (in.size() < length) {
        if (!wait_readable(c)) return close_conn(c);
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) return close_conn(c);
        in.append(buf, static_cast<std::size_t>(n));
      }
      seen.body = in.substr(0, length);
      in.erase(0, length);
      Reply reply = script_(seen);
      {
        // Logged before the reply goes out, so a client that has its answer finds the request in
        // log().
        std::lock_guard lock(mutex_);
        log_.push_back(seen);
      }
      const std::size_t body_len = reply.generated ? reply.generated : reply.body.size();
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\n";
      for (const auto& [n, v] : reply.headers) out += n + ": " + v + "\r\n";
      out += "Content-Length: " + std::to_string(body_len) + "\r\n\r\n";
      if (!send_all(c, out.data(), out.size())) return close_conn(c);
      if (reply.stall) {
        send_all(c, reply.body.data(), reply.body.size());
        while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return close_conn(c);
      }
      if (reply.trickle.count() > 0) {
        for (char ch : reply.body) {
          if (stop_ || !send_all(c, &ch, 1)) return close_conn(c);
          std::this_thread::sleep_for(reply.trickle);
        }
      } else if (reply.generated) {
        // One block of 1 MiB is sent repeatedly: 3000000 bytes go out as 1048576, 1048576 and
        // 902848.
        const std::string chunk(1 << 20, 'a');
        std::size_t left = reply.generated;
        while (left > 0 && !stop_) {
          const std::size_t n = std::min(left, chunk.size());
          if (!send_all(c, chunk.data(), n)) return close_conn(c);
          left -= n;
        }
      } else if (!send_all(c, reply.body.data(), reply.body.size())) {
        return close_conn(c);
      }
    }
  }
  void close_conn(int c) { ::close(c); }

  Script script_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::vector<Seen> log_;
};

}  // namespace vesko::http::test
