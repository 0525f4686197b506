#pragma once
// Hints to the system about large buffers: `advise_huge_pages` asks for the
// whole huge pages inside a buffer not written yet, so that its first touch
// costs a fault per huge page rather than per small one. Only a hint: where
// huge pages are missing or refused, the buffer works the same.
// `release_read_pages` gives back the pages of a part of a buffer that is
// read through, while the rest is still read; `release_mapped_pages` those
// of a read-only file mapping, which come back from the file when read again.
// `refused_bytes` is the size of the last allocation this thread was refused:
// std::bad_alloc carries none, and a message should say how much was asked.

#include <cstddef>
#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vesko::platform {

inline std::size_t& refused_bytes() noexcept {
  thread_local std::size_t bytes = 0;
  return bytes;
}

// Fails an allocation of `bytes` as any container's would, keeping its size.
[[noreturn]] inline void refuse_allocation(std::size_t bytes) {
  refused_bytes() = bytes;
  throw std::bad_alloc();
}

inline constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

inline void advise_huge_pages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const auto start = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHugePage - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#endif
}

// The whole pages of `data[from, to)` go back to the system: the buffer
// stays the caller's, those bytes reading as zero, so it must be one the
// caller owns and never reads there again. Returns where the next part to
// give back starts, so that no page straddling two parts is kept.
inline std::size_t release_read_pages([[maybe_unused]] const char* data, std::size_t from, std::size_t to) {
#if defined(__linux__) && defined(MADV_DONTNEED)
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t start = (at + from + page - 1) & ~(page - 1);
  const std::uintptr_t end = (at + to) & ~(page - 1);
  if (end <= start) return from;
  madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
  return end - at;
#else
  return from;
#endif
}

// The whole pages of a read-only file mapping within `text[from, to)` go
// back to the system; read again, they come back from the file.
inline void release_mapped_pages(const char* text, std::size_t from, std::size_t to) {
  release_read_pages(text, from, to);
}

}  // namespace vesko::platform
