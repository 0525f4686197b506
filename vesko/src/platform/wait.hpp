#pragma once
// Waiting on a socket under a deadline, and what a wait that ran out says.
// `wait_for` polls in short slices with the host's lock released, asking
// the host between slices whether to stop; every client of our own (the
// database, directory and broker clients) waits through it. `no_within`
// is the one text of a limit passed ("no answer within 1 s"), for sockets
// and programs alike, and `unfinished_within` that of a whole exchange
// ("did not complete within 5 s"); a client puts the peer it waited on
// (`peer_name`, or a URL without its credentials) before either.
//
// Every client bounds each wait by its limit and the whole exchange (a
// request and its reply, a statement and its result) by kWholeExchangeWaits
// times that limit, so that a peer handing over a byte at a time cannot
// hold a caller for ever.
//
// Part of `platform/`; it may call `error/`.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesko::platform {

using WaitClock = std::chrono::steady_clock;

enum class Waited : std::uint8_t { Ready, TimedOut, Stopped, Failed };

// Waits for `events` (poll's) on `fd` until `deadline`. A negative `fd` fails
// at once.
Waited wait_for(int fd, short events, WaitClock::time_point deadline);

inline constexpr int kWholeExchangeWaits = 5;
constexpr std::chrono::milliseconds whole_exchange_limit(std::chrono::milliseconds wait) {
  return wait * kWholeExchangeWaits;
}

// The most bytes one answer may bring (a reply, a statement's result, a
// directory operation's messages), as every client of ours bounds it.
inline constexpr std::uint64_t kAnswerByteCap = std::uint64_t{256} << 20;
// "exceeds 268435456 bytes": an answer that passed kAnswerByteCap.
std::string past_answer_cap();

// The bytes the system has taken in on a TCP socket since it opened, read
// or not; none for a socket of another kind. A client whose library reads
// for it bounds an answer by the growth of this count.
std::optional<std::uint64_t> bytes_received(int fd);

// "1 s", "1.5 s", "300 ms": a limit as a message shows it.
std::string duration_text(std::chrono::milliseconds limit);
// "no answer within 1 s": `missing` did not come within `limit`.
std::string no_within(std::chrono::milliseconds limit, std::string_view missing = "answer");
// "did not complete within 5 s": a whole exchange outran `limit`.
std::string unfinished_within(std::chrono::milliseconds limit);
// "db.example:5432", "[::1]:6379": a server as messages name it.
std::string peer_name(std::string_view host, std::string_view port);
// What a wait that did not end ready says, after `what` and ": ": the
// limit passed, the interruption, or the system's text of errno.
std::string waited_text(Waited w, std::string_view what, std::chrono::milliseconds limit);

}  // namespace vesko::platform
