#pragma once
// The one mixer of two 64-bit words into a table hash, for the tables that
// key on a pair (a parent and a name's hash, a leaf and an id): the words are
// combined, then every input bit is spread over the result, so that masking
// the low bits of the hash picks a slot evenly.

#include <cstdint>

namespace vesko::platform {

inline std::uint64_t hash_mix(std::uint64_t a, std::uint64_t b) {
  std::uint64_t x = a ^ (b * 0x9E3779B97F4A7C15ULL);
  x ^= x >> 31;
  x *= 0x7fb5d329728ea185ULL;
  x ^= x >> 27;
  x *= 0x81dadef4bc2dd44dULL;
  x ^= x >> 33;
  return x;
}

}  // namespace vesko::platform
