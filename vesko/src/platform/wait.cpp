/*
 * Waits on one descriptor until it is ready, its deadline passes, the host asks to stop or poll
 * fails, and builds the texts that report this. waited_text turns a wait's result into a message
 * through no_within and duration_text, and takes the reason of a failure from errno as it stands
 * at the call.
 */
#include "platform/wait.hpp"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "error/interrupt.hpp"
#include "platform/child.hpp"

namespace vesko::platform {

namespace {

// How often a wait asks the host whether to stop.
constexpr std::chrono::milliseconds kWaitStopCheck{100};

}  // namespace

Waited wait_for(int fd, short events, WaitClock::time_point deadline) {
  if (fd < 0) return Waited::Failed;
  LockReleased lock;
  for (;;) {
    const auto now = WaitClock::now();
    // Checked before polling, so a deadline already past gives TimedOut even if the descriptor is
    // ready.
    if (now >= deadline) return Waited::TimedOut;
    const auto slice = std::min<WaitClock::duration>(deadline - now, kWaitStopCheck);
    pollfd p{fd, events, 0};
    // The cast cuts fractions, so one is added: with 0.4 ms left, poll gets 1 rather than a 0 that
    // would make the loop spin.
    const int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(slice).count()) + 1;
    const int rc = ::poll(&p, 1, ms);
    // poll also reports errors and hang-ups that were not asked for, so Ready does not promise
    // data.
    if (rc > 0) return Waited::Ready;
    if (rc < 0 && errno != EINTR) return Waited::Failed;
    // Reached after an empty slice and after a signal alike; the next round works out the time
    // left afresh.
    if (lock.check_stop()) return Waited::Stopped;
  }
}

std::string past_answer_cap() { return "exceeds " + std::to_string(kAnswerByteCap) + " bytes"; }

std::optional<std::uint64_t> bytes_received(int fd) {
  if (fd < 0) return std::nullopt;
  tcp_info info{};
  socklen_t size = sizeof info;
  // The call sets size to the length filled in, which the next check relies on.
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
  // A kernel older than the counter leaves it out of the answer.
  if (size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) return std::nullopt;
  return info.tcpi_bytes_received;
}

std::string duration_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms < 1000) return std::to_string(ms) + " ms";
  // Tenths are cut, not rounded: 1550 ms gives "1.5 s" and 1050 ms gives "1 s".
  const auto tenths = (ms % 1000) / 100;
  return std::to_string(ms / 1000) + (tenths != 0 ? "." + std::to_string(tenths) : std::string()) + " s";
}

std::string no_within(std::chrono::milliseconds limit, std::string_view missing) {
  std::string out = "no ";
  out += missing;
  out += " within ";
  out += duration_text(limit);
  return out;
}

std::string unfinished_within(std::chrono::milliseconds limit) {
  return "did not complete within " + duration_text(limit);
}

std::string peer_name(std::string_view host, std::string_view port) {
  std::string out;
  // A bare IPv6 address is bracketed even without a port; a host already in brackets is left as it
  // is.
  const bool bracket = host.find(':') != std::string_view::npos && !host.starts_with('[');
  if (bracket) out += '[';
  out += host;
  if (bracket) out += ']';
  if (!port.empty()) {
    out += ':';
    out += port;
  }
  return out;
}

std::string waited_text(Waited w, std::string_view what, std::chrono::milliseconds limit) {
  switch (w) {
    case Waited::TimedOut: return std::string(what) + ": " + no_within(limit);
    case Waited::Stopped: return interrupt::kInterruptedMessage;
    default: return std::string(what) + ": " + std::strerror(errno);
  }
}

}  // namespace vesko::platform
