#pragma once
// Running one external program to its end: its standard input fed from a
// text and its standard output collected, both through non-blocking pipes
// polled on the calling thread (no helper thread), under a wall-clock limit
// and an output cap. Past either, the child's whole process group is killed.
// The working directory is the host's; the environment is the host's unless
// the `ChildSpec` gives one; standard error is the host's unless the
// `ChildSpec` asks for it to be kept. `PipedChild` is the long-lived form: a child that answers
// requests on its kept standard input and output, each read and write under
// its own deadline, killed with its group and reaped when it is dropped.
//
// The module `platform/` holds the operating system's services behind one
// interface. Here: `run_child`, with `posix_spawn` in a process group of its
// own and programs found on the search path only; `install_wait_hooks`, through
// which the host lets its other threads run while a child is waited for.
//
// `regular_file.hpp` opens named files for reading only when they are
// regular files.
//
// It may call `error/`.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/interrupt.hpp"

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
  // The child's whole environment ("NAME=value" entries); absent: the host's.
  std::optional<std::vector<std::string>> environment;
  // Standard error kept in `ChildExit::error` (its first kErrorKeep bytes; the
  // rest is read and dropped) rather than left to the host's.
  bool keep_error = false;
  // When set, standard output is handed over chunk by chunk as it arrives
  // (the cap still counts all of it) instead of kept in `ChildExit::output`.
  // It is called while the host's lock is released: it must not call the host.
  std::function<void(std::string_view)> on_output;
};

inline constexpr std::size_t kErrorKeep = 65536;

// How the child ended: an exit code, or the signal that ended it.
struct ChildExit {
  bool signalled = false;
  int code = 0;  // the exit code, or the signal number
  std::string output;
  std::string error;  // standard error, when `ChildSpec::keep_error` asked for it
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

// A child kept running between requests: its standard input and output are
// pipes held here, its standard error goes to the null device. Every call
// waits with the host's lock released, up to its deadline; past it, or when
// the host asks to stop, the call fails and the caller should drop the child.
// Dropping it kills its process group and reaps it before the pipes close.
class PipedChild {
 public:
  using Deadline = std::chrono::steady_clock::time_point;
  // The `ChildSpec`'s `input` and `keep_error` are not used; its
  // `limits.output_cap` bounds what one read call may return.
  // With `error_to_host`, standard error is left to the host's (a served
  // program's diagnostics reach the user) rather than the null device.
  static std::expected<PipedChild, ChildError> start(const ChildSpec& spec, bool error_to_host = false);

  PipedChild(PipedChild&&) noexcept;
  PipedChild& operator=(PipedChild&&) noexcept;
  ~PipedChild();

  // Writes all of `bytes`.
  std::expected<void, ChildError> write(std::string_view bytes, Deadline deadline);
  // Bytes up to and including the next line feed, or up to the end of the
  // stream (empty at the end); at most `max` bytes, else TooMuchOutput.
  std::expected<std::string, ChildError> read_line(std::size_t max, Deadline deadline);
  // Exactly `n` bytes appended to `out`; an end of stream before them fails
  // as WaitFailed.
  std::expected<void, ChildError> read_exact(std::size_t n, std::string& out, Deadline deadline);
  // The child's process id (its group's id too).
  int pid() const;
  // Ends the child gently before the drop kills it: its input is closed,
  // then, if it has not ended within half the grace, the other members of
  // its group (what a shell started) are asked to terminate, so that the
  // child reaps them itself; past the grace the group is killed. The child
  // is reaped in every case. Later calls on it fail.
  void shut_down(std::chrono::milliseconds grace);

 private:
  struct State;
  explicit PipedChild(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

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

// Lets the host's other threads run while a blocking wait (a transfer, a
// socket, a child) goes on; `check_stop` takes the lock back for a moment to
// ask whether the host wants to stop.
class LockReleased {
 public:
  LockReleased() : hooks_(wait_hooks()) { release(); }
  ~LockReleased() { take_back(); }
  LockReleased(const LockReleased&) = delete;
  LockReleased& operator=(const LockReleased&) = delete;

  bool check_stop() {
    take_back();
    const bool stop = interrupt::poll(interrupt::kInterruptInterval);
    release();
    return stop;
  }

 private:
  void release() {
    if (hooks_.release && hooks_.reacquire) token_ = hooks_.release();
  }
  void take_back() {
    if (token_ != nullptr) hooks_.reacquire(token_);
    token_ = nullptr;
  }
  WaitHooks hooks_;
  void* token_ = nullptr;
};

// The search-path lookup: the path of the first executable regular file
// named `name` under an absolute entry of PATH.
std::optional<std::string> find_on_path(std::string_view name);

}  // namespace vesko::platform
