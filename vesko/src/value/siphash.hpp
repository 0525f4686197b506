#pragma once
// SipHash over a byte stream fed in pieces. SipHash-1-3 (one compression
// round, three finalisation rounds) serves the deterministic digests of the
// engine (key 0, 0) and the randomly keyed hash maps of a run.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vesko {

template <int CRounds, int DRounds>
class SipHasher {
 public:
  explicit SipHasher(std::uint64_t k0 = 0, std::uint64_t k1 = 0)
      : v0_(k0 ^ 0x736f6d6570736575ULL),
        v1_(k1 ^ 0x646f72616e646f6dULL),
        v2_(k0 ^ 0x6c7967656e657261ULL),
        v3_(k1 ^ 0x7465646279746573ULL) {}

  void update(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    length_ += n;
    for (std::size_t i = 0; i < n; ++i) {
      tail_ |= std::uint64_t{p[i]} << (8 * ntail_);
      if (++ntail_ == 8) {
        compress(tail_);
        tail_ = 0;
        ntail_ = 0;
      }
    }
  }
  void update(std::string_view s) { update(s.data(), s.size()); }

  // The digest of everything fed so far; the hasher may be fed further.
  std::uint64_t finish() const {
    SipHasher h = *this;
    h.compress((h.length_ << 56) | h.tail_);
    h.v2_ ^= 0xff;
    for (int i = 0; i < DRounds; ++i) h.round();
    return h.v0_ ^ h.v1_ ^ h.v2_ ^ h.v3_;
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  void round() {
    v0_ += v1_; v1_ = rotl(v1_, 13); v1_ ^= v0_; v0_ = rotl(v0_, 32);
    v2_ += v3_; v3_ = rotl(v3_, 16); v3_ ^= v2_;
    v0_ += v3_; v3_ = rotl(v3_, 21); v3_ ^= v0_;
    v2_ += v1_; v1_ = rotl(v1_, 17); v1_ ^= v2_; v2_ = rotl(v2_, 32);
  }
  void compress(std::uint64_t m) {
    v3_ ^= m;
    for (int i = 0; i < CRounds; ++i) round();
    v0_ ^= m;
  }

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;  // pending bytes, little-endian
  std::size_t ntail_ = 0;
  std::uint64_t length_ = 0;
};

using SipHasher13 = SipHasher<1, 3>;
using SipHasher24 = SipHasher<2, 4>;

inline std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  SipHasher13 h(k0, k1);
  h.update(bytes);
  return h.finish();
}

}  // namespace vesko
