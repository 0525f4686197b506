#pragma once
// The Z'-coder (an adaptive binary arithmetic decoder) and the BZZ
// decompressor built on it: the compressed chunks of a DjVu document (TXTz,
// ANTz, METz, NAVM and the directory's component list) are BZZ streams.
//
// A BZZ stream is a run of blocks, each the Burrows-Wheeler transform of up
// to 16 MiB of data plus an end-of-block marker, coded as move-to-front
// positions by the Z'-coder; a block size of 0 ends the stream. Memory is
// bounded by the block sizes the stream declares, each checked against the
// caller's output bound before anything is allocated for it.

#include <cstddef>
#include <bit>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vesko::text_djvu {

// The binary decoder over a byte span. Reads past the end see 1 bits. The
// registers keep their invariants (0 <= A <= C < 0x10000) on any input, so
// damaged data only decodes to other bits.
class ZpDecoder {
 public:
  explicit ZpDecoder(std::string_view data);

  // One decision in the context whose probability state is `state`; the
  // state moves as the decision teaches.
  int decode(std::uint8_t& state);
  // One decision at an even chance, no context (pass-through decoding).
  int decode_pass();
  // A `bits`-wide unsigned number, most significant bit first, by
  // pass-through decisions.
  std::uint32_t decode_raw(int bits);

  // Bytes read past the end of the span (as 0xff).
  std::size_t overrun() const { return at_ > size_ ? at_ - size_ : 0; }

 private:
  void renormalize();
  void refill();

  const unsigned char* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  std::uint64_t reservoir_ = 0;  // bits not yet shifted into C, at the top
  int bits_ = 0;                 // how many of them
  std::uint32_t a_ = 0;
  std::uint32_t c_ = 0;
  std::uint32_t fence_ = 0;  // min(C, 0x7fff): at or below it, Z is the fast case
};

namespace zp {
#include "vesko-text-djvu/src/zp_table.inc"
}  // namespace zp

inline ZpDecoder::ZpDecoder(std::string_view data)
    : data_(reinterpret_cast<const unsigned char*>(data.data())), size_(data.size()) {
  refill();
  c_ = static_cast<std::uint32_t>(reservoir_ >> 48);
  reservoir_ <<= 16;
  bits_ -= 16;
  fence_ = c_ < 0x7fff ? c_ : 0x7fff;
}

[[gnu::noinline]] inline void ZpDecoder::refill() {
  // Whole bytes into the reservoir below the bits it holds.
  while (bits_ <= 56) {
    const std::uint64_t byte = at_ < size_ ? data_[at_] : 0xff;
    ++at_;
    reservoir_ |= byte << (56 - bits_);
    bits_ += 8;
  }
}

[[gnu::always_inline]] inline void ZpDecoder::renormalize() {
  // While A >= 0x8000 both registers double (less 0x10000) and C takes the
  // next bit: as many steps as A has leading one bits.
  const int shift = std::countl_one(static_cast<std::uint16_t>(a_));
  a_ = (a_ << shift) & 0xffff;
  if (bits_ < shift) refill();
  c_ = ((c_ << shift) | static_cast<std::uint32_t>(reservoir_ >> (64 - shift))) & 0xffff;
  reservoir_ <<= shift;
  bits_ -= shift;
  fence_ = c_ < 0x7fff ? c_ : 0x7fff;
}


[[gnu::always_inline]] inline int ZpDecoder::decode(std::uint8_t& state) {
  const unsigned k = state;
  std::uint32_t z = a_ + zp::kZpDelta[k];
  if (z <= fence_) {
    // The more probable symbol without renormalization: the state moves
    // only when the interval renormalizes.
    a_ = z;
    return static_cast<int>(k & 1);
  }
  const std::uint32_t d = 0x6000 + ((z + a_) >> 2);
  if (z > d) z = d;
  if (c_ >= z) {
    if (a_ >= zp::kZpTheta[k]) state = zp::kZpMu[k];
    a_ = z;
    renormalize();
    return static_cast<int>(k & 1);
  }
  a_ += 0x10000 - z;
  c_ += 0x10000 - z;
  state = zp::kZpLambda[k];
  renormalize();
  return static_cast<int>((k & 1) ^ 1);
}

inline int ZpDecoder::decode_pass() {
  // An even split as the coder makes it: the first state's interval,
  // 0x8000, cut to 0x6000 + (Z + A) / 4.
  const std::uint32_t z = 0x8000 + (a_ >> 1);
  if (c_ >= z) {
    a_ = z;
    renormalize();
    return 0;
  }
  a_ += 0x10000 - z;
  c_ += 0x10000 - z;
  renormalize();
  return 1;
}

inline std::uint32_t ZpDecoder::decode_raw(int bits) {
  std::uint32_t n = 0;
  for (int i = 0; i < bits; ++i) n = (n << 1) | static_cast<std::uint32_t>(decode_pass());
  return n;
}

struct BzzLimits {
  std::uint64_t max_output = std::uint64_t{1} << 30;     // this stream's output
  std::uint64_t ratio_floor = std::uint64_t{64} << 20;  // the ratio is checked past this output
  std::uint64_t max_ratio = 1000;                       // output per input byte
};

struct BzzError {
  // Bound: a block declared more than the limits let the stream hold;
  // Damaged: the data do not decode (a block without its end-of-block
  // marker or with two, a transform that does not close, a stream that runs
  // on past its data).
  enum class Kind : std::uint8_t { Bound, Damaged };
  Kind kind = Kind::Damaged;
  std::string message;
};

// The decompressed stream, or what stopped it.
std::expected<std::string, BzzError> bzz_decode(std::string_view data, const BzzLimits& limits = {});

}  // namespace vesko::text_djvu
