// This binary fails its own operator new on request: a stream inflated while
// an allocation fails must free its decoder however the failure leaves it.

#include <gtest/gtest.h>
#include <malloc.h>
#include <zlib.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

#include "vesko-text-hwpx/src/hwp5_parts.hpp"

namespace {
// The allocation, counted from the arming, that throws; -1: none.
long g_fail_at = -1;
long g_seen = 0;
}  // namespace

// The replacements pair malloc with free; the compiler cannot see that they
// are the pair every new and delete of the program goes through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  if (g_fail_at >= 0 && g_seen++ == g_fail_at) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vesko::hwp5 {
namespace {

std::string deflate_raw(const std::string& in) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The bytes the heap holds, in use or cached.
std::size_t held() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

TEST(Hwp5InflateAllocation, EveryFailedAllocationFreesTheDecoder) {
  // A ratio bound just above what this stream reaches: the fast decoder,
  // which counts its read-ahead against itself, stops at its first chunk, so
  // zlib inflates the rest and grows the output while its state is live.
  const std::string plain(8 << 20, '\0');
  const std::string packed = deflate_raw(plain);
  const hwp::InflateLimits limits{64 << 20, 64 << 20, 0, 1050};
  // A first throw sets up what unwinding keeps for the process's life.
  try {
    g_seen = 0;
    g_fail_at = 0;
    std::uint64_t used = 0;
    (void)inflate_stream(packed, true, "/S", limits, used, false);
  } catch (const std::bad_alloc&) {
  }
  g_fail_at = -1;
  std::size_t failures = 0;
  for (long n = 0;; ++n) {
    std::uint64_t used = 0;
    const std::size_t before = held();
    bool threw = false;
    g_seen = 0;
    g_fail_at = n;
    try {
      auto out = inflate_stream(packed, true, "/S", limits, used, false);
      g_fail_at = -1;
      ASSERT_TRUE(out) << out.error().message;
      EXPECT_TRUE(*out == plain);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    g_fail_at = -1;
    // Freed chunks the allocator keeps in its per-thread cache count as
    // held; a decoder left behind holds some tens of KiB.
    EXPECT_LT(static_cast<long>(held()) - static_cast<long>(before), 4096) << "allocation " << n;
    if (!threw) break;
    ++failures;
    ASSERT_LT(n, 1000);
  }
  // The zlib road allocated more than once while its state was live.
  EXPECT_GE(failures, 4u);
}

}  // namespace
}  // namespace vesko::hwp5
