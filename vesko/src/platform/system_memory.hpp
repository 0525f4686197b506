#pragma once
// What the system says it has room for: the readers that could hold a whole
// index or tree ask before they build one, so that a shortage is refused by
// name rather than met by the system ending the process.

#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>

#if defined(__linux__)
#include <unistd.h>
#endif

namespace vesko::platform {

// What the system is taken to have instead of asking it (0: ask); tests
// set it to reach a shortage without making one.
inline std::atomic<std::uint64_t>& assumed_memory_available() noexcept {
  static std::atomic<std::uint64_t> bytes{0};
  return bytes;
}

// MemAvailable (free pages plus the cache that can be given back), else the
// free pages; the most a 64-bit count holds where the system says neither.
inline std::uint64_t memory_available() {
  if (const std::uint64_t assumed = assumed_memory_available().load(std::memory_order_relaxed)) return assumed;
  std::ifstream info("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  while (info >> key >> kib >> unit) {
    if (key == "MemAvailable:") return kib * 1024;
  }
#if defined(__linux__)
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0) return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
#endif
  return ~std::uint64_t{0};
}

}  // namespace vesko::platform
