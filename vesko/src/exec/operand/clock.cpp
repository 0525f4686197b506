/*
 * Turns a system clock reading into whole Unix seconds: 1.9 seconds after the epoch gives 1, and
 * any earlier moment 0.
 */
#include "exec/operand/clock.hpp"

namespace vesko::clock {

std::int64_t unix_seconds_at(std::chrono::system_clock::time_point at) {
  const auto since = at.time_since_epoch();
  if (since < std::chrono::system_clock::duration::zero()) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

std::int64_t now_unix_seconds() { return unix_seconds_at(std::chrono::system_clock::now()); }

}  // namespace vesko::clock
