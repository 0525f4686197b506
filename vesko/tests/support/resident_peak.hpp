#pragma once

// The most memory this process holds resident while a step runs, above what
// it held before: what a document's build costs in pages, mapped ones
// included, not the room it reserves. Linux only (clear_refs and VmHWM);
// elsewhere, and under the address sanitizer (whose quarantine keeps freed
// blocks resident), there is no figure.

#include <malloc.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>

namespace vesko::test {

namespace resident_detail {

inline std::optional<std::size_t> status_bytes(const char* key) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return std::nullopt;
  char line[256];
  std::optional<std::size_t> out;
  const std::size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned long kb = 0;  // NOLINT(google-runtime-int): the format's
    if (std::strncmp(line, key, n) == 0 && line[n] == ':' && std::sscanf(line + n + 1, "%lu", &kb) == 1) {
      out = static_cast<std::size_t>(kb) * 1024;
      break;
    }
  }
  std::fclose(f);
  return out;
}

}  // namespace resident_detail

// The resident peak `step` adds; none where it cannot be measured.
template <class Step>
std::optional<std::size_t> resident_peak_of(Step&& step) {
#if defined(__SANITIZE_ADDRESS__)
  step();
  return std::nullopt;
#else
  // Freed memory the allocator still holds would serve the step unseen.
  malloc_trim(0);
  const auto base = resident_detail::status_bytes("VmRSS");
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  bool reset = f != nullptr && std::fputs("5", f) >= 0;
  if (f != nullptr) reset = std::fclose(f) == 0 && reset;
  step();
  const auto peak = resident_detail::status_bytes("VmHWM");
  if (!reset || !base || !peak) return std::nullopt;
  return *peak > *base ? *peak - *base : 0;
#endif
}

}  // namespace vesko::test
