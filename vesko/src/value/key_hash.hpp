#pragma once
// The hash of sort keys for tables filled from outside input: SipHash-1-3
// under keys drawn once per process, so no input can be crafted to collide;
// and a cheaper keyed hash for tables of texts.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <random>

#include "value/siphash.hpp"
#include "value/value.hpp"

namespace vesko::value {

struct SeededKeyHash {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
  std::size_t operator()(const SortKey& k) const {
    SipHasher<1, 3> h(k0, k1);
    hash_sort_key(k, h);
    return static_cast<std::size_t>(h.finish());
  }
};

// Whether the sort key of this text is the text itself (kind Text), rather
// than the number it reads as: such texts can be told apart by their bytes.
bool text_keys_as_itself(std::string_view text, const UnitLookup& units = {});

namespace detail {

inline std::uint64_t mix_product(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

inline std::uint64_t read_le(const unsigned char* p, std::size_t n) {
  std::uint64_t v = 0;
  std::memcpy(&v, p, n);
  return v;
}

}  // namespace detail

// A fast keyed hash of a text's bytes, for tables whose keys are texts
// themselves: multiply-fold rounds in the manner of wyhash under the
// process's keys, which no input can learn, so that it cannot aim its texts
// at one slot. Much cheaper than SipHash on short texts.
inline std::uint64_t seeded_text_hash(std::string_view text, std::uint64_t k0, std::uint64_t k1) {
  constexpr std::uint64_t kOdd0 = 0xa0761d6478bd642fULL;
  constexpr std::uint64_t kOdd1 = 0xe7037ed1a0b428dbULL;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  std::uint64_t seed = k0 ^ detail::mix_product(k1 ^ kOdd0, n ^ kOdd1);
  // Both factors of every product carry a key, so no chosen block can zero
  // one of them and blind the rest of the text.
  const std::uint64_t blind = k0 ^ kOdd1;
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  if (n <= 16) {
    if (n >= 8) {
      a = detail::read_le(p, 8);
      b = detail::read_le(p + n - 8, 8);
    } else if (n >= 4) {
      a = detail::read_le(p, 4);
      b = detail::read_le(p + n - 4, 4);
    } else if (n > 0) {
      a = (std::uint64_t{p[0]} << 16) | (std::uint64_t{p[n >> 1]} << 8) | p[n - 1];
    }
  } else {
    while (n > 16) {
      seed = detail::mix_product(detail::read_le(p, 8) ^ blind, detail::read_le(p + 8, 8) ^ seed);
      p += 16;
      n -= 16;
    }
    a = detail::read_le(p + n - 16, 8);
    b = detail::read_le(p + n - 8, 8);
  }
  return detail::mix_product(detail::mix_product(a ^ blind, b ^ seed) ^ kOdd0 ^ text.size(), k1 ^ kOdd1);
}

inline const SeededKeyHash& process_key_hash() {
  static const SeededKeyHash hash = [] {
    std::random_device rd;
    const auto draw = [&rd] { return (std::uint64_t{rd()} << 32) | rd(); };
    return SeededKeyHash{draw(), draw()};
  }();
  return hash;
}

}  // namespace vesko::value
