#pragma once
// Running one external program to its end: its standard input fed from a
// text and its standard output collected, both through non-blocking pipes
// polled on the calling thread (no helper thread), under a wall-clock limit
// and an output cap. Past either, the child's whole process group is killed.
// Standard error, the working directory and the environment are the host's.
//
// The module `platform/` holds the operating system's services behind one
// interface. Here: `run_child`, with `posix_spawn` in a process group of its
// own and programs found on the search path only; `install_wait_hooks`, through
// which the host lets its other threads run while a child is waited for.
//
// It may call `error/`.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesko::platform {

inline constexpr std::size_t kDefaultOutputCap = 67108864;
inline constexpr std::chrono::seconds kDefaultWallLimit{60};

struct ChildLimits {
  std::chrono::milliseconds wall = kDefaultWallLimit;
  std::size_t output_cap = kDefaultOutputCap;
};

struct ChildSpec {
  // A name without '/' is looked up on the search path (PATH) only, never in
  // the working directory; a name with '/' is taken as the program's path.
  std::string program;
  std::vector<std::string> args;  // after argv[0], which is `program`
  // Written whole, then the input is closed; absent or empty closes it at once.
  std::optional<std::string_view> input;
  ChildLimits limits;
};

// How the child ended: an exit code, or the signal that ended it.
struct ChildExit {
  bool signalled = false;
  int code = 0;  // the exit code, or the signal number
  std::string output;
  bool success() const { return !signalled && code == 0; }
  // "exit code: 2", "signal: 9".
  std::string describe() const;
};

enum class ChildFailure {
  NotFound,     // no such program on the search path
  CannotStart,  // found, but the system refused to start it
  TimedOut,     // past the wall-clock limit; killed
  TooMuchOutput,  // past the output cap; killed
  WaitFailed,   // the pipes or the wait failed
  Interrupted,  // the host asked to stop; killed
};

struct ChildError {
  ChildFailure kind;
  std::string detail;  // the system's error text, where there is one
};

std::expected<ChildExit, ChildError> run_child(const ChildSpec& spec);

// The host's hooks around a wait: `release` lets other host threads run
// (the interpreter lock) and returns what `reacquire` needs to take it back.
// The lock is taken back before anything else runs, and every so often
// during a long wait to ask the interrupt hook whether to stop.
struct WaitHooks {
  void* (*release)() noexcept = nullptr;
  void (*reacquire)(void*) noexcept = nullptr;
};
void install_wait_hooks(WaitHooks hooks);
// The hooks installed (both null when the host installed none), for other
// blocking waits of the engine, such as network transfers.
WaitHooks wait_hooks() noexcept;

// The search-path lookup: the path of the first executable regular file
// named `name` under an absolute entry of PATH.
std::optional<std::string> find_on_path(std::string_view name);

}  // namespace vesko::platform
