// This binary fails its own operator new on request: a compressed batch
// decoded while an allocation fails must free its decoder however the
// failure leaves it.

#include <gtest/gtest.h>
#include <lz4frame.h>
#include <malloc.h>
#include <zlib.h>
#include <zstd.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "vesko-kafka/src/client.hpp"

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

namespace vesko::kafka {
namespace {

void be(std::string& out, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void zigzag(std::string& out, std::int64_t v) {
  auto z = static_cast<std::uint64_t>((v << 1) ^ (v >> 63));
  do {
    unsigned char b = z & 0x7f;
    z >>= 7;
    if (z != 0) b |= 0x80;
    out.push_back(static_cast<char>(b));
  } while (z != 0);
}

std::string compressed(const std::string& records, int codec) {
  std::string out;
  if (codec == 1) {
    out.resize(compressBound(records.size()) + 32);
    z_stream s{};
    deflateInit2(&s, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(records.data()));
    s.avail_in = static_cast<uInt>(records.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
  } else if (codec == 3) {
    out.resize(LZ4F_compressFrameBound(records.size(), nullptr));
    out.resize(LZ4F_compressFrame(out.data(), out.size(), records.data(), records.size(), nullptr));
  } else {
    out.resize(ZSTD_compressBound(records.size()));
    out.resize(ZSTD_compress(out.data(), out.size(), records.data(), records.size(), 3));
  }
  return out;
}

// One batch of `count` records, each holding `value`, compressed with `codec`.
std::string make_batch(int count, const std::string& value, int codec) {
  std::string records;
  for (int i = 0; i < count; ++i) {
    std::string rec(1, '\0');
    zigzag(rec, i);   // timestamp delta
    zigzag(rec, i);   // offset delta
    zigzag(rec, -1);  // no key
    zigzag(rec, static_cast<std::int64_t>(value.size()));
    rec += value;
    zigzag(rec, 0);
    zigzag(records, static_cast<std::int64_t>(rec.size()));
    records += rec;
  }
  std::string after;
  be(after, static_cast<std::uint64_t>(codec), 2);
  be(after, static_cast<std::uint64_t>(count - 1), 4);
  be(after, 1000, 8);
  be(after, 1000, 8);
  be(after, static_cast<std::uint64_t>(-1), 8);
  be(after, 0, 2);
  be(after, 0, 4);
  be(after, static_cast<std::uint64_t>(count), 4);
  after += compressed(records, codec);
  std::string inner;
  be(inner, 0, 4);
  inner.push_back(2);
  be(inner, crc32c(after), 4);
  inner += after;
  std::string out;
  be(out, 0, 8);
  be(out, inner.size(), 4);
  return out + inner;
}

// The bytes the heap holds, in use or cached.
std::size_t held() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

TEST(BatchAllocation, EveryFailedAllocationFreesTheDecoder) {
  // Records of a few hundred KiB: the decoded buffer grows several times
  // while the decoder is live.
  for (int codec : {1, 3, 4}) {
    const std::string bytes = make_batch(400, std::string(1000, 'v'), codec);
    const auto decode = [&](long fail_at) {
      Budget budget{1 << 26, 1 << 26};
      std::vector<KafkaRecord> out;
      Buffers keep;
      g_seen = 0;
      g_fail_at = fail_at;
      bool threw = false;
      try {
        const auto r = decode_batches(bytes, 0, {}, budget, out, keep);
        g_fail_at = -1;
        EXPECT_TRUE(r) << codec;
        EXPECT_EQ(out.size(), 400u) << codec;
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      g_fail_at = -1;
      return threw;
    };
    decode(0);  // a first throw sets up what unwinding keeps for the process's life
    std::size_t failures = 0;
    for (long n = 0;; ++n) {
      const std::size_t before = held();
      const bool threw = decode(n);
      // Freed chunks the allocator keeps in its per-thread cache count as
      // held; a decoder left behind holds some tens of KiB.
      EXPECT_LT(static_cast<long>(held()) - static_cast<long>(before), 4096) << "codec " << codec << ", allocation " << n;
      if (!threw) break;
      ++failures;
      ASSERT_LT(n, 1000);
    }
    EXPECT_GE(failures, 4u) << codec;
  }
}

}  // namespace
}  // namespace vesko::kafka
