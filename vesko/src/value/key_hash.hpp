#pragma once
// The hash of sort keys for tables filled from outside input: SipHash-1-3
// under keys drawn once per process, so no input can be crafted to collide.

#include <cstddef>
#include <cstdint>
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

inline const SeededKeyHash& process_key_hash() {
  static const SeededKeyHash hash = [] {
    std::random_device rd;
    const auto draw = [&rd] { return (std::uint64_t{rd()} << 32) | rd(); };
    return SeededKeyHash{draw(), draw()};
  }();
  return hash;
}

}  // namespace vesko::value
