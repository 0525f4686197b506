#pragma once
// A text of up to sixteen bytes as two words, for tables that find short
// keys again by their bytes alone.

#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace vesko::value {

// The two words of a text of up to sixteen bytes that, with its length,
// cover all its bytes: its bytes with zeros past them. Read by one 16-byte
// load where that stays within the text's page (a key's length varies row
// to row, and a choice of loads by it is a branch the processor misses),
// else copied out.
[[gnu::always_inline]] inline std::pair<std::uint64_t, std::uint64_t> short_words(std::string_view text) {
  const std::size_t n = text.size();
  const char* const p = text.data();
#if defined(__SSE2__) && !defined(__SANITIZE_ADDRESS__)
  // Sixteen bytes kept, then sixteen dropped: from 16 - n on, n kept.
  alignas(16) static constexpr unsigned char kKeep[32] = {
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  if ((reinterpret_cast<std::uintptr_t>(p) & 4095) <= 4096 - 16) [[likely]] {
    const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(kKeep + 16 - n)));
    return {static_cast<std::uint64_t>(_mm_cvtsi128_si64(v)),
            static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)))};
  }
#endif
  char bytes[16] = {};
  if (n != 0) std::memcpy(bytes, p, n);
  std::uint64_t a;
  std::uint64_t b;
  std::memcpy(&a, bytes, 8);
  std::memcpy(&b, bytes + 8, 8);
  return {a, b};
}

}  // namespace vesko::value
