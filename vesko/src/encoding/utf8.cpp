#include "encoding/utf8.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vesko::utf8 {

namespace {

inline unsigned char byte(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

inline bool cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Returns the sequence length if well-formed; otherwise 0 and sets `subpart` to
// the length of the maximal subpart (at least 1) that malformed input consumes.
std::size_t classify(std::string_view s, std::size_t i, std::size_t& subpart) {
  const std::size_t n = s.size();
  const unsigned char b0 = byte(s, i);
  subpart = 1;
  if (b0 < 0x80) return 1;
  unsigned char lo = 0x80, hi = 0xBF;
  std::size_t len;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  std::size_t k = 1;
  for (; k < len; ++k) {
    if (i + k >= n) { subpart = k; return 0; }
    const unsigned char b = byte(s, i + k);
    if (k == 1 ? (b < lo || b > hi) : !cont(b)) { subpart = k; return 0; }
  }
  return len;
}

}  // namespace

std::size_t sequence_length(std::string_view s, std::size_t i) {
  std::size_t sub;
  return classify(s, i, sub);
}

namespace {

std::size_t scalar_valid_up_to(std::string_view s, std::size_t i);

#if defined(__x86_64__)
// Thirty-two bytes at a time by three table lookups on nibbles of each byte
// and the one before it (Keiser and Lemire, "Validating UTF-8 in less than
// one instruction per byte"): each lookup gives the errors a byte pair may
// show, and a pair is malformed where all three agree. A third or fourth
// byte of a sequence is the one place two continuation bytes may follow
// each other. Mixed text of Greek, Cyrillic, CJK and Hangul is checked at
// the speed of ASCII, where the byte-wise road mispredicts on each letter.
constexpr std::uint8_t kTooShort = 1 << 0;   // a lead, then no continuation
constexpr std::uint8_t kTooLong = 1 << 1;    // ASCII, then a continuation
constexpr std::uint8_t kOverlong3 = 1 << 2;  // E0 80..9F
constexpr std::uint8_t kTooLarge = 1 << 3;   // F4 90.., F5..
constexpr std::uint8_t kSurrogate = 1 << 4;  // ED A0..BF
constexpr std::uint8_t kOverlong2 = 1 << 5;  // C0, C1
constexpr std::uint8_t kTooLarge1000 = 1 << 6;
constexpr std::uint8_t kOverlong4 = 1 << 6;  // F0 80..8F
constexpr std::uint8_t kTwoConts = 1 << 7;   // a continuation after a continuation
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

// The lookups by the first byte's high and low nibbles and the second's high one.
constexpr std::uint8_t kFirstHigh[16] = {
    kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
    kTwoConts, kTwoConts, kTwoConts, kTwoConts,
    kTooShort | kOverlong2, kTooShort, kTooShort | kOverlong3 | kSurrogate,
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
constexpr std::uint8_t kFirstLow[16] = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
    kCarry | kTooLarge, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000 | kSurrogate, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000};
constexpr std::uint8_t kSecondHigh[16] = {
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooShort, kTooShort, kTooShort, kTooShort};

__attribute__((target("avx2"))) inline __m256i table(std::uint8_t const (&t)[16]) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}

// The block's bytes shifted by `N` towards its end, the previous block's
// last bytes coming in first.
template <int N>
__attribute__((target("avx2"))) inline __m256i before(__m256i block, __m256i previous) {
  return _mm256_alignr_epi8(block, _mm256_permute2x128_si256(previous, block, 0x21), 16 - N);
}

// Where the first malformed sequence starts, or s.size(): blocks while
// they hold none, then the byte-wise road from the last whole character
// before the block that does (or before the tail), which finds the place.
__attribute__((target("avx2"))) std::size_t wide_valid_up_to(std::string_view s) {
  const __m256i first_high = table(kFirstHigh), first_low = table(kFirstLow), second_high = table(kSecondHigh);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i third_from = _mm256_set1_epi8(static_cast<char>(0xE0 - 1));
  const __m256i fourth_from = _mm256_set1_epi8(static_cast<char>(0xF0 - 1));
  const __m256i high_bit = _mm256_set1_epi8(static_cast<char>(0x80));
  const char* const data = s.data();
  const std::size_t n = s.size();
  __m256i previous = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    __m256i error;
    if (_mm256_movemask_epi8(block) == 0) {
      // ASCII: wrong only where the block before ended inside a sequence.
      error = _mm256_and_si256(_mm256_shuffle_epi8(first_high, _mm256_and_si256(
                                   _mm256_srli_epi16(before<1>(block, previous), 4), nibble)),
                               _mm256_set1_epi8(kTooShort));
      error = _mm256_or_si256(error, _mm256_and_si256(
                                         _mm256_or_si256(_mm256_subs_epu8(before<2>(block, previous), third_from),
                                                         _mm256_subs_epu8(before<3>(block, previous), fourth_from)),
                                         _mm256_set1_epi8(0x7F)));
    } else {
      const __m256i prev1 = before<1>(block, previous);
      const __m256i flags = _mm256_and_si256(
          _mm256_and_si256(_mm256_shuffle_epi8(first_high, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble)),
                           _mm256_shuffle_epi8(first_low, _mm256_and_si256(prev1, nibble))),
          _mm256_shuffle_epi8(second_high, _mm256_and_si256(_mm256_srli_epi16(block, 4), nibble)));
      const __m256i later = _mm256_or_si256(_mm256_subs_epu8(before<2>(block, previous), third_from),
                                            _mm256_subs_epu8(before<3>(block, previous), fourth_from));
      const __m256i must_continue = _mm256_and_si256(_mm256_cmpgt_epi8(later, _mm256_setzero_si256()), high_bit);
      error = _mm256_xor_si256(must_continue, flags);
    }
    if (!_mm256_testz_si256(error, error)) break;
    previous = block;
  }
  // The byte-wise road from the start of the last character that began
  // before this block (at most three bytes back).
  std::size_t from = i;
  for (std::size_t back = 1; back <= 3 && back <= i; ++back) {
    if ((static_cast<unsigned char>(data[i - back]) & 0xC0) == 0xC0) {
      from = i - back;
      break;
    }
  }
  return scalar_valid_up_to(s, from);
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");

// The same check 64 bytes a step where the processor has 64-byte vectors:
// the lookups work within each 16 bytes as above, the bytes before each
// brought across the step's quarters. For long texts only (a file's
// text), where the steps saved outweigh the wider setup.
constexpr std::size_t kWidestFrom = std::size_t{4} << 10;

// GCC 12 takes the intrinsics' undefined lanes for uninitialized ones.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

__attribute__((target("avx512f,avx512bw"))) inline __m512i table512(std::uint8_t const (&t)[16]) {
  return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}

template <int N>
__attribute__((target("avx512f,avx512bw"))) inline __m512i before512(__m512i block, __m512i previous) {
  return _mm512_alignr_epi8(block, _mm512_alignr_epi32(block, previous, 12), 16 - N);
}

__attribute__((target("avx512f,avx512bw"))) std::size_t widest_valid_up_to(std::string_view s) {
  const __m512i first_high = table512(kFirstHigh), first_low = table512(kFirstLow), second_high = table512(kSecondHigh);
  const __m512i nibble = _mm512_set1_epi8(0x0F);
  const __m512i third_from = _mm512_set1_epi8(static_cast<char>(0xE0 - 1));
  const __m512i fourth_from = _mm512_set1_epi8(static_cast<char>(0xF0 - 1));
  const __m512i high_bit = _mm512_set1_epi8(static_cast<char>(0x80));
  const char* const data = s.data();
  const std::size_t n = s.size();
  __m512i previous = _mm512_setzero_si512();
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m512i block = _mm512_loadu_si512(data + i);
    const __m512i later = _mm512_or_si512(_mm512_subs_epu8(before512<2>(block, previous), third_from),
                                          _mm512_subs_epu8(before512<3>(block, previous), fourth_from));
    const __m512i prev1 = before512<1>(block, previous);
    __m512i error;
    if (_mm512_movepi8_mask(block) == 0) {
      // ASCII: wrong only where the block before ended inside a sequence.
      error = _mm512_and_si512(
          _mm512_shuffle_epi8(first_high, _mm512_and_si512(_mm512_srli_epi16(prev1, 4), nibble)),
          _mm512_set1_epi8(kTooShort));
      error = _mm512_or_si512(error, _mm512_and_si512(later, _mm512_set1_epi8(0x7F)));
    } else {
      const __m512i flags = _mm512_and_si512(
          _mm512_and_si512(_mm512_shuffle_epi8(first_high, _mm512_and_si512(_mm512_srli_epi16(prev1, 4), nibble)),
                           _mm512_shuffle_epi8(first_low, _mm512_and_si512(prev1, nibble))),
          _mm512_shuffle_epi8(second_high, _mm512_and_si512(_mm512_srli_epi16(block, 4), nibble)));
      const __m512i must_continue = _mm512_maskz_mov_epi8(_mm512_test_epi8_mask(later, later), high_bit);
      error = _mm512_xor_si512(must_continue, flags);
    }
    if (_mm512_test_epi8_mask(error, error) != 0) break;
    previous = block;
  }
  // The byte-wise road from the start of the last character that began
  // before this block (at most three bytes back).
  std::size_t from = i;
  for (std::size_t back = 1; back <= 3 && back <= i; ++back) {
    if ((static_cast<unsigned char>(data[i - back]) & 0xC0) == 0xC0) {
      from = i - back;
      break;
    }
  }
  return scalar_valid_up_to(s, from);
}
#pragma GCC diagnostic pop

bool cpu_has_widest_check() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}
const bool kHasAvx512 = cpu_has_widest_check();
#endif

}  // namespace

std::size_t valid_up_to(std::string_view s) {
#if defined(__x86_64__)
  if (s.size() >= kWidestFrom && kHasAvx512) return widest_valid_up_to(s);
  if (s.size() >= 64 && kHasAvx2) return wide_valid_up_to(s);
#endif
  return scalar_valid_up_to(s, 0);
}

namespace {

std::size_t scalar_valid_up_to(std::string_view s, std::size_t i) {
  const std::size_t n = s.size();
  while (i < n) {
    // ASCII fast path, eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t w;
      __builtin_memcpy(&w, s.data() + i, 8);
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char b0 = byte(s, i);
    if (b0 < 0x80) { ++i; continue; }
    // Two-byte sequences (Cyrillic, Greek, Latin with marks) inline.
    if (b0 >= 0xC2 && b0 <= 0xDF && i + 1 < n && cont(byte(s, i + 1))) { i += 2; continue; }
    // Three-byte sequences (CJK, Hangul) inline, but for the leads whose
    // second byte has a narrower range (E0 overlong, ED surrogates).
    if (b0 >= 0xE1 && b0 <= 0xEF && b0 != 0xED && i + 2 < n && cont(byte(s, i + 1)) && cont(byte(s, i + 2))) {
      i += 3;
      continue;
    }
    std::size_t sub;
    const std::size_t len = classify(s, i, sub);
    if (len == 0) return i;
    i += len;
  }
  return n;
}

}  // namespace

bool valid(std::string_view s) { return valid_up_to(s) == s.size(); }

char32_t next(std::string_view s, std::size_t& i) {
  const unsigned char b0 = byte(s, i);
  if (b0 < 0x80) { ++i; return b0; }
  std::size_t sub;
  const std::size_t len = classify(s, i, sub);
  if (len == 0) { i += sub; return kReplacement; }
  char32_t c;
  if (len == 2) c = b0 & 0x1F;
  else if (len == 3) c = b0 & 0x0F;
  else c = b0 & 0x07;
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (byte(s, i + k) & 0x3F);
  i += len;
  return c;
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) out.push_back(next(s, i));
  return out;
}

std::size_t count(std::string_view s) {
  std::size_t i = 0, n = 0;
  while (i < s.size()) {
    if (byte(s, i) < 0x80) ++i; else next(s, i);
    ++n;
  }
  return n;
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    if (c >= 0xD800 && c <= 0xDFFF) c = kReplacement;
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c <= 0x10FFFF) {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    append(out, kReplacement);
  }
}

std::string encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append(out, c);
  return out;
}

namespace {

// One scalar of any size; false for a surrogate or a value past U+10FFFF.
inline bool put_scalar(char32_t c, char*& out) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c <= 0x10FFFF) {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    return false;
  }
  return true;
}

}  // namespace

#if defined(__x86_64__)
namespace {

// For each mask of which of eight letters take two bytes, the shuffle that
// packs the interleaved pairs (first byte, second byte) of the eight down to
// the bytes written, the second byte kept only where the mask says so.
struct PairShuffles {
  alignas(16) std::uint8_t control[256][16];
  std::uint8_t length[256];
  PairShuffles() {
    for (unsigned m = 0; m < 256; ++m) {
      unsigned n = 0;
      for (unsigned k = 0; k < 8; ++k) {
        control[m][n++] = static_cast<std::uint8_t>(2 * k);
        if (m & (1u << k)) control[m][n++] = static_cast<std::uint8_t>(2 * k + 1);
      }
      length[m] = static_cast<std::uint8_t>(n);
      for (; n < 16; ++n) control[m][n] = 0x80;
    }
  }
};
const PairShuffles kPairShuffles;

// Eight letters under U+0800 at once; the bytes written.
__attribute__((target("ssse3"))) std::size_t put_eight_pairs(const char32_t* p, char* out) {
  const __m128i words = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4)));
  const __m128i two = _mm_cmpgt_epi16(words, _mm_set1_epi16(0x7F));
  const __m128i lead = _mm_or_si128(_mm_srli_epi16(words, 6), _mm_set1_epi16(0xC0));
  const __m128i first = _mm_or_si128(_mm_and_si128(two, lead), _mm_andnot_si128(two, words));
  const __m128i second = _mm_or_si128(_mm_and_si128(words, _mm_set1_epi16(0x3F)), _mm_set1_epi16(0x80));
  const __m128i pairs = _mm_or_si128(first, _mm_slli_epi16(second, 8));
  const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(two, two))) & 0xFFu;
  const __m128i control = _mm_load_si128(reinterpret_cast<const __m128i*>(kPairShuffles.control[mask]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(pairs, control));
  return kPairShuffles.length[mask];
}

const bool kHasPairShuffle = __builtin_cpu_supports("ssse3");

}  // namespace
#endif

std::size_t encode_to(std::u32string_view s, char* out) {
  char* const start = out;
  const char32_t* p = s.data();
  const char32_t* const end = p + s.size();
  // Eight scalars a time, by the widest among them: all ASCII is copied
  // down; all under U+0800 (Latin, Greek, Cyrillic mixed with ASCII) is
  // written without a branch per scalar, since text that mixes the two
  // would mispredict one on nearly every letter. Sixteen bytes of room are
  // always there: out has four bytes per scalar and eight scalars remain.
  while (end - p >= 8) {
    char32_t wide = 0;
    for (int k = 0; k < 8; ++k) wide |= p[k];
#if defined(__x86_64__)
    // One road for ASCII and two-byte letters alike: choosing between them
    // per eight letters mispredicts as often as per letter.
    if (wide < 0x800 && kHasPairShuffle) {
      out += put_eight_pairs(p, out);
      p += 8;
      continue;
    }
#endif
    if (wide < 0x80) {
      for (int k = 0; k < 8; ++k) out[k] = static_cast<char>(p[k]);
      out += 8;
    } else if (wide < 0x800) {
      for (int k = 0; k < 8; ++k) {
        const char32_t c = p[k];
        const bool two = c >= 0x80;
        out[0] = static_cast<char>(two ? (0xC0 | (c >> 6)) : c);
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        out += 1 + static_cast<int>(two);
      }
    } else {
      for (int k = 0; k < 8; ++k) {
        if (!put_scalar(p[k], out)) return std::string_view::npos;
      }
    }
    p += 8;
  }
  for (; p < end; ++p) {
    if (!put_scalar(*p, out)) return std::string_view::npos;
  }
  return static_cast<std::size_t>(out - start);
}

}  // namespace vesko::utf8
