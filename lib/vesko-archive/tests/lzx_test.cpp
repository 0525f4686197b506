// The LZX decoder over streams written here bit by bit: uncompressed blocks
// with their padding, the call translation, a verbatim block with a match,
// and the damage it refuses. (The CHM compiler's verbatim and aligned
// blocks are read against their sources in the Python tests.)

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "vesko-archive/src/lzx.hpp"

namespace vesko::archive::lzx {
namespace {

// Bits into 16-bit little-endian words, most significant first.
struct BitWriter {
  std::string out;
  std::uint32_t acc = 0;
  int n = 0;
  void put(std::uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      acc = (acc << 1) | ((value >> i) & 1);
      if (++n == 16) {
        out += static_cast<char>(acc & 0xFF);
        out += static_cast<char>((acc >> 8) & 0xFF);
        acc = 0;
        n = 0;
      }
    }
  }
  // To the next word, a whole one of padding when already at one: where an
  // uncompressed block's bytes begin.
  void align_for_bytes() {
    if (n == 0) put(0, 16);
    while (n != 0) put(0, 1);
  }
  void bytes(std::string_view b) { out += b; }
  void le32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  std::string done() {
    while (n != 0) put(0, 1);
    return out;
  }
};

void block_header(BitWriter& w, std::uint32_t type, std::uint32_t length) {
  w.put(type, 3);
  w.put(length >> 16, 8);
  w.put(length & 0xFFFF, 16);
}

void uncompressed(BitWriter& w, std::string_view data) {
  block_header(w, 3, static_cast<std::uint32_t>(data.size()));
  w.align_for_bytes();
  w.le32(1), w.le32(1), w.le32(1);
  w.bytes(data);
  if (data.size() & 1) w.bytes(std::string(1, '\0'));
}

std::string decode(Decoder& d, const std::string& in, std::size_t size, bool* ok = nullptr) {
  std::string out(size, '?');
  const bool read = d.frame(in, out.data(), size);
  if (ok) *ok = read;
  return read ? out : std::string();
}

TEST(Lzx, UncompressedBlocksWithTheirPadding) {
  BitWriter w;
  w.put(0, 1);  // no call translation
  uncompressed(w, "Hello");
  uncompressed(w, " world");
  Decoder d(15);
  EXPECT_EQ(decode(d, w.done(), 11), "Hello world");
}

TEST(Lzx, CallsAreTurnedBackIntoRelativeTargets) {
  BitWriter w;
  w.put(1, 1);
  w.put(0, 16), w.put(1000, 16);  // the translation size
  std::string data = "xyz\xE8";
  for (std::uint32_t v : {103u}) data += std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  data += "a\xE8\xFF\xFF\xFF\xFF" "0123456789";
  uncompressed(w, data);
  Decoder d(15);
  const std::string out = decode(d, w.done(), data.size());
  ASSERT_EQ(out.size(), 24u);
  EXPECT_EQ(out.substr(4, 4), std::string("\x64\0\0\0", 4));              // 103 - 3
  EXPECT_EQ(out.substr(10, 4), std::string("\xE7\x03\0\0", 4));          // -1 + 1000
  EXPECT_EQ(out.substr(14), "0123456789");
}

// A verbatim block whose main tree holds 'a', 'b' and one match (slot 4,
// length 4) at two bits each; its symbols follow.
std::string verbatim(const std::vector<std::pair<std::uint32_t, int>>& symbols, std::uint32_t length) {
  BitWriter w;
  w.put(0, 1);
  block_header(w, 1, length);
  const auto pretree = [&] {
    for (int i = 0; i < 20; ++i) w.put(5, 4);  // every pretree code five bits: its number
  };
  const auto zeros = [&](int n) {
    for (; n >= 20; n -= std::min(n, 51)) w.put(18, 5), w.put(std::min(n, 51) - 20, 5);
    for (; n >= 4; n -= std::min(n, 19)) w.put(17, 5), w.put(std::min(n, 19) - 4, 4);
    for (; n > 0; --n) w.put(0, 5);
  };
  pretree();
  zeros(97);
  w.put(15, 5), w.put(15, 5);  // 'a' and 'b': length 2, written as (0 - 2) mod 17
  zeros(157);
  pretree();
  zeros(34);
  w.put(15, 5);  // element 34: slot 4, length 4
  zeros(240 - 35);
  pretree();
  zeros(249);
  for (const auto& [code, bits] : symbols) w.put(code, bits);
  return w.done();
}

TEST(Lzx, AMatchCopiesWhatTheIntervalGaveAndNothingBefore) {
  // 'a' 00, 'b' 01, the match 10 and its extra bit (0: offset 2, 1: offset 3).
  Decoder d(15);
  EXPECT_EQ(decode(d, verbatim({{0, 2}, {1, 2}, {2, 2}, {0, 1}}, 6), 6), "ababab");
  // After a reset, the first match has nothing to copy: refused, and the
  // decoder stays refused until it is reset.
  d.reset();
  bool ok = true;
  decode(d, verbatim({{2, 2}, {0, 1}, {0, 2}, {1, 2}}, 6), 6, &ok);
  EXPECT_FALSE(ok);
  decode(d, verbatim({{0, 2}, {1, 2}, {2, 2}, {0, 1}}, 6), 6, &ok);
  EXPECT_FALSE(ok);
  d.reset();
  EXPECT_EQ(decode(d, verbatim({{0, 2}, {1, 2}, {2, 2}, {0, 1}}, 6), 6), "ababab");
  // Reaching three back from the second byte, or past the block's end.
  d.reset();
  decode(d, verbatim({{0, 2}, {1, 2}, {2, 2}, {1, 1}}, 6), 6, &ok);
  EXPECT_FALSE(ok);
  d.reset();
  decode(d, verbatim({{0, 2}, {1, 2}, {2, 2}, {0, 1}}, 5), 6, &ok);
  EXPECT_FALSE(ok);
  // A code the tree does not hold (11).
  d.reset();
  decode(d, verbatim({{0, 2}, {3, 2}}, 6), 6, &ok);
  EXPECT_FALSE(ok);
}

TEST(Lzx, AFrameEndsItsBytesToTheWord) {
  struct Case {
    const char* what;
    std::string in;
    std::size_t size;
    const char* out;  // none: refused
  };
  const std::string whole = verbatim({{0, 2}, {1, 2}, {2, 2}, {0, 1}}, 6);
  const Case cases[] = {
      {"its bytes ended", whole, 6, "ababab"},
      {"two bytes left over", whole + std::string(2, '\0'), 6, nullptr},
      {"a bit set in the padding", verbatim({{0, 2}, {1, 2}, {2, 2}, {0, 1}, {1, 1}}, 6), 6, nullptr},
      // The section's last frame written as a whole one: its block read on.
      {"a last frame's block read to its end", verbatim({{0, 2}, {1, 2}, {2, 2}, {0, 1}, {0, 2}, {1, 2}}, 8), 6,
       "ababab"},
      {"a last frame shorter than its block", whole, 4, "abab"},
  };
  for (const Case& c : cases) {
    Decoder d(15);
    bool ok = false;
    const std::string out = decode(d, c.in, c.size, &ok);
    EXPECT_EQ(ok, c.out != nullptr) << c.what;
    if (c.out) {
      EXPECT_EQ(out, c.out) << c.what;
    }
  }
}

TEST(Lzx, DamagedHeadersAreRefused) {
  struct Case {
    const char* what;
    std::string in;
  };
  BitWriter oversized;  // every pretree length 1: twenty codes of one bit
  oversized.put(0, 1);
  block_header(oversized, 1, 10);
  for (int i = 0; i < 20; ++i) oversized.put(1, 4);
  BitWriter unknown;
  unknown.put(0, 1);
  block_header(unknown, 5, 10);
  BitWriter empty;
  empty.put(0, 1);
  block_header(empty, 3, 0);
  BitWriter short_raw;
  short_raw.put(0, 1);
  block_header(short_raw, 3, 100);
  short_raw.align_for_bytes();
  short_raw.le32(1);
  const Case cases[] = {{"over-filled pretree", oversized.done()},
                        {"block type 5", unknown.done()},
                        {"empty block", empty.done()},
                        {"uncompressed bytes missing", short_raw.done()},
                        {"no bytes", ""}};
  for (const Case& c : cases) {
    Decoder d(16);
    bool ok = true;
    decode(d, c.in, 10, &ok);
    EXPECT_FALSE(ok) << c.what;
  }
}

}  // namespace
}  // namespace vesko::archive::lzx
