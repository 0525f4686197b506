#pragma once
// Waiting on a socket under a deadline, and what a wait that ran out says.
// `wait_for` polls in short slices with the host's lock released, asking
// the host between slices whether to stop; every client of our own (the
// database, directory and broker clients) waits through it. `no_within`
// is the one text of a limit passed ("no answer within 1 s"), for sockets
// and programs alike.
//
// Part of `platform/`; it may call `error/`.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesko::platform {

using WaitClock = std::chrono::steady_clock;

enum class Waited : std::uint8_t { Ready, TimedOut, Stopped, Failed };

// Waits for `events` (poll's) on `fd` until `deadline`. A negative `fd` fails
// at once.
Waited wait_for(int fd, short events, WaitClock::time_point deadline);

// "1 s", "1.5 s", "300 ms": a limit as a message shows it.
std::string duration_text(std::chrono::milliseconds limit);
// "no answer within 1 s": `missing` did not come within `limit`.
std::string no_within(std::chrono::milliseconds limit, std::string_view missing = "answer");
// What a wait that did not end ready says, after `what` and ": ": the
// limit passed, the interruption, or the system's text of errno.
std::string waited_text(Waited w, std::string_view what, std::chrono::milliseconds limit);

}  // namespace vesko::platform
