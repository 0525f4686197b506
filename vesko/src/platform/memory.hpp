#pragma once
// Hints to the system about large buffers: `advise_huge_pages` asks for the
// whole huge pages inside a buffer not written yet, so that its first touch
// costs a fault per huge page rather than per small one. Only a hint: where
// huge pages are missing or refused, the buffer works the same.
// `release_read_pages` gives back the pages of a part of a buffer that is
// read through, while the rest is still read, `copied_part_bytes` how much
// of a buffer copied out elsewhere to copy before giving its pages back;
// `release_mapped_pages` those
// of a read-only file mapping, which come back from the file when read again.
// `refused_bytes` is the size of the last allocation this thread was refused:
// std::bad_alloc carries none, and a message should say how much was asked.
// `pieces_from` and `piece_bytes` say when and by how much the row readers
// (delimited text, JSON Lines, plain lines) read a mapped text a piece at a
// time, giving its pages back as they move on.

#include <atomic>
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

// A sixteenth of a buffer of `n` bytes being copied out and given back as it
// goes, so that a text of a few hundred KiB is not held whole twice either,
// within bounds that keep the calls few.
inline std::size_t copied_part_bytes(std::size_t n) {
  constexpr std::size_t kLeast = std::size_t{64} << 10, kMost = std::size_t{1} << 20;
  return n / 16 < kLeast ? kLeast : n / 16 > kMost ? kMost : n / 16;
}

// The whole pages of a read-only file mapping within `text[from, to)` go
// back to the system; read again, they come back from the file.
inline void release_mapped_pages(const char* text, std::size_t from, std::size_t to) {
  release_read_pages(text, from, to);
}

// From this many bytes on, a row text its owner keeps is read a piece of
// about `piece_bytes()` at a time rather than indexed whole (1 GiB, where
// files are mapped rather than copied: below it the index of every row is
// held, so a document queried again and again reads each row once). A few
// MiB of rows keep a piece's index small and its pages warm. One
// process-wide setting; tests lower it to hold both readings to one answer.
struct PieceSetting {
  std::atomic<std::uint64_t> from{std::uint64_t{1} << 30};
  std::atomic<std::size_t> bytes{std::size_t{4} << 20};
};
inline PieceSetting& piece_setting() noexcept {
  static PieceSetting setting;
  return setting;
}
inline std::uint64_t pieces_from() noexcept { return piece_setting().from.load(std::memory_order_relaxed); }
inline std::size_t piece_bytes() noexcept { return piece_setting().bytes.load(std::memory_order_relaxed); }
// `bytes` from which a text is read in pieces; `piece` (unless 0) the size of one.
inline void set_pieces_from(std::uint64_t bytes, std::size_t piece = 0) noexcept {
  piece_setting().from.store(bytes, std::memory_order_relaxed);
  if (piece != 0) piece_setting().bytes.store(piece, std::memory_order_relaxed);
}

}  // namespace vesko::platform
