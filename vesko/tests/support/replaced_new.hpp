#pragma once

// The program's operator new, replaced for the tests that watch the heap: it
// counts every allocation, throws std::bad_alloc at one on request, keeps
// the most bytes live through it at once, and the heap's held bytes can be
// read between steps. The replacements are the
// binary's own, so exactly one file of a binary includes this header.

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace vesko::test::heap {

inline std::atomic<std::size_t> allocations{0};
// Bytes live through new, and the most of them since `reset_peak`.
inline std::atomic<std::size_t> live{0};
inline std::atomic<std::size_t> peak{0};
inline void reset_peak() { peak.store(live.load()); }

inline void note_new(void* p) {
  const std::size_t now = live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
  if (now > peak.load(std::memory_order_relaxed)) peak.store(now, std::memory_order_relaxed);
}
inline void note_delete(void* p) {
  if (p != nullptr) live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
}
// The allocation, counted from the arming, that throws; -1: none.
inline long fail_at = -1;
inline long seen = 0;

// The `n`th allocation from now (0: the next) throws.
inline void fail_nth(long n) {
  seen = 0;
  fail_at = n;
}
inline void disarm() { fail_at = -1; }

// Counts one allocation; whether it is the one armed to fail.
inline bool count_one() {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return fail_at >= 0 && seen++ == fail_at;
}

// The bytes the heap holds, in use or cached.
inline std::size_t held() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Runs `step` with each of its allocations failing in turn, from the first,
// until a run meets no failure, and requires after each run the heap back
// where it was before it. `step` disarms the failure before it checks what
// it made. Returns the number of runs that failed.
template <class Step>
std::size_t fail_each_allocation(Step&& step) {
  const auto run = [&](long n) {
    fail_nth(n);
    bool threw = false;
    try {
      step();
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    disarm();
    return threw;
  };
  run(0);  // a first throw sets up what unwinding keeps for the process's life
  std::size_t failures = 0;
  for (long n = 0;; ++n) {
    const std::size_t before = held();
    const bool threw = run(n);
    // Freed chunks the allocator keeps in its per-thread cache count as
    // held; a decoder left behind holds some tens of KiB.
    EXPECT_LT(static_cast<long>(held()) - static_cast<long>(before), 4096) << "allocation " << n;
    if (!threw) break;
    ++failures;
    if (n >= 1000) {
      ADD_FAILURE() << "still failing at allocation " << n;
      break;
    }
  }
  return failures;
}

}  // namespace vesko::test::heap

// The replacements pair malloc with free; the compiler cannot see that they
// are the pair every new and delete of the program goes through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  if (vesko::test::heap::count_one()) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    vesko::test::heap::note_new(p);
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  vesko::test::heap::note_delete(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  vesko::test::heap::note_delete(p);
  std::free(p);
}
