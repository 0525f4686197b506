#pragma once
// Finding the next byte of a small set, eight bytes at a time: the escapers
// pass plain text in words and look byte by byte only where a word may hold one.
// Also whether a text is ASCII throughout, a word at a time.

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vesko::encoding {

inline constexpr std::uint64_t kWordOnes = 0x0101010101010101ull;

// Whether no byte of the text has its high bit set.
inline bool is_ascii(std::string_view text) {
  const char* p = text.data();
  std::size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if ((w & (kWordOnes * 0x80)) != 0) return false;
  }
  for (; n > 0; --n, ++p) {
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  }
  return true;
}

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
