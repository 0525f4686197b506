#pragma once
// Stopping long work for a pending signal. The host (the Python module)
// installs a hook that says whether the user asked to stop; readers, walks and
// stages count their work and ask the hook once per kInterruptInterval units,
// so the check costs a counter decrement almost always. Once the hook said
// stop, every later poll on the thread says stop too, until reset, so that
// each enclosing loop unwinds without asking again.

#include <cstdint>

namespace vesko::interrupt {

// True when the work must stop. Called with whatever the host needs held
// (the module's hook checks that the calling thread holds the interpreter).
using Hook = bool (*)() noexcept;

inline constexpr std::uint64_t kInterruptInterval = 64 * 1024;

// Installs the hook for every thread; null removes it.
void install(Hook hook);

namespace detail {
inline thread_local std::uint64_t budget = kInterruptInterval;
bool ask() noexcept;
}  // namespace detail

// Counts `units` of work (nodes, bytes, rows); true when the work must stop.
inline bool poll(std::uint64_t units = 1) noexcept {
  if (detail::budget > units) {
    detail::budget -= units;
    return false;
  }
  return detail::ask();
}

// Whether a stop was asked on this thread since the last reset.
bool stopped() noexcept;
// Forgets a stop on this thread (at the start of each call from the host).
void reset() noexcept;

// The message of work that stopped for a pending signal.
inline constexpr const char* kInterruptedMessage = "interrupted";

}  // namespace vesko::interrupt
