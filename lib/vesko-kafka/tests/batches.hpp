#pragma once

// Record batches as a broker sends them, for the decoder's tests: records of
// one value each, compressed with the batch's codec.

#include <lz4frame.h>
#include <zstd.h>

#include <cstdint>
#include <string>

#include "support/deflate.hpp"
#include "vesko-kafka/src/client.hpp"

namespace vesko::kafka::test {

inline void be(std::string& out, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

inline void zigzag(std::string& out, std::int64_t v) {
  auto z = static_cast<std::uint64_t>((v << 1) ^ (v >> 63));
  do {
    unsigned char b = z & 0x7f;
    z >>= 7;
    if (z != 0) b |= 0x80;
    out.push_back(static_cast<char>(b));
  } while (z != 0);
}

// `records` as the batch's codec writes them: 0 none, 1 gzip, 3 LZ4 frames, 4 zstd.
inline std::string compressed(const std::string& records, int codec) {
  std::string out;
  switch (codec) {
    case 0: return records;
    case 1: return ::vesko::test::gzip(records);
    case 3:
      out.resize(LZ4F_compressFrameBound(records.size(), nullptr));
      out.resize(LZ4F_compressFrame(out.data(), out.size(), records.data(), records.size(), nullptr));
      return out;
    default:
      out.resize(ZSTD_compressBound(records.size()));
      out.resize(ZSTD_compress(out.data(), out.size(), records.data(), records.size(), 3));
      return out;
  }
}

// One batch from offset `base` of `count` records, each holding `value`,
// compressed with `codec`; `declared`, when not negative, is the record
// count the batch's header claims.
inline std::string make_batch(std::int64_t base, int count, const std::string& value, int codec, int declared = -1) {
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
  be(after, static_cast<std::uint64_t>(declared < 0 ? count : declared), 4);
  after += compressed(records, codec);
  std::string inner;
  be(inner, 0, 4);
  inner.push_back(2);
  be(inner, crc32c(after), 4);
  inner += after;
  std::string out;
  be(out, static_cast<std::uint64_t>(base), 8);
  be(out, inner.size(), 4);
  return out + inner;
}

}  // namespace vesko::kafka::test
