#pragma once
// Finding the next byte of a small set, eight bytes at a time: the escapers
// pass plain text in words and look byte by byte only where a word may hold one.

#include <array>
#include <cstdint>
#include <cstring>

namespace vesko::encoding {

inline constexpr std::uint64_t kWordOnes = 0x0101010101010101ull;

// Whether any byte of the word is zero.
constexpr bool word_has_zero(std::uint64_t w) {
  return ((w - kWordOnes) & ~w & (kWordOnes * 0x80)) != 0;
}

// Whether any byte of the word equals c.
constexpr bool word_has_byte(std::uint64_t w, unsigned char c) { return word_has_zero(w ^ (kWordOnes * c)); }

// The first byte at or after p marked in `marked`, or end. `may_hold(word)`
// must answer true for every word holding a marked byte; it may answer true
// for others (they are then checked byte by byte).
template <class MayHold>
const char* next_marked(const char* p, const char* end, const std::array<bool, 256>& marked, MayHold may_hold) {
  for (;;) {
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, sizeof w);
      if (may_hold(w)) break;
      p += 8;
    }
    for (const char* stop = end - p > 8 ? p + 8 : end; p != stop; ++p) {
      if (marked[static_cast<unsigned char>(*p)]) return p;
    }
    if (p == end) return end;
  }
}

}  // namespace vesko::encoding
