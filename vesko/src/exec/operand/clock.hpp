#pragma once
// The present moment as whole seconds since 1970-01-01T00:00:00Z, for the
// sources that read relative times against it. The reading of a given clock
// value is separate so that it can be checked without the system clock.

#include <chrono>
#include <cstdint>

namespace vesko::clock {

// Whole seconds of the time point since the epoch, truncated; 0 before it.
std::int64_t unix_seconds_at(std::chrono::system_clock::time_point at);
std::int64_t now_unix_seconds();

}  // namespace vesko::clock
