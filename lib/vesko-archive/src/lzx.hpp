#pragma once
// The LZX decoder of a CHM's compressed section, our own: its frames of
// 32 KiB are decoded in order within a reset interval, each from the run of
// compressed bytes its reset table gives it.
//
// Damaged data are refused, never turned into output: a back-reference to
// before the start of the reset interval, a match that runs past its block or
// its frame, a tree whose lengths over-fill the code space, a code its tree
// does not hold, more bits read than the frame's bytes hold, or fewer (a
// frame ends its bytes, its last word padded with zero bits). The window
// starts zeroed, so no byte given out is memory never written: the same
// bytes give the same output on every open.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vesko::archive::lzx {

inline constexpr std::size_t kFrameSize = 0x8000;

class Decoder {
 public:
  // A window of 2^`window_bits` bytes; `valid_window` tells the sizes LZX has.
  explicit Decoder(unsigned window_bits);
  static bool valid_window(unsigned window_bits) { return window_bits >= 15 && window_bits <= 21; }

  // Back to the start of a reset interval: its trees, repeated offsets and
  // translation header forgotten, its output counted from 0.
  void reset();
  // The next frame of the interval, `size` bytes (1 to kFrameSize) into
  // `out`, from its compressed bytes. False when they are damaged; the
  // decoder then refuses every frame until it is reset.
  bool frame(std::string_view in, char* out, std::size_t size);
  // Whether the last frame ended a block: a reset interval ends on one.
  bool at_block_end() const { return block_remaining_ == 0; }

  // A Huffman code over a tree's lengths, in canonical order (shorter codes
  // first, then by symbol): the codes of up to kFastBits bits found in one
  // look-up, longer ones a bit at a time.
  static constexpr unsigned kFastBits = 10;
  struct Tree {
    std::vector<std::uint8_t> lengths;
    std::uint16_t count[17] = {};
    std::vector<std::uint16_t> symbols;
    // By the next kFastBits bits: symbol << 5 | length, or kLonger.
    std::vector<std::uint16_t> fast;
    static constexpr std::uint16_t kLonger = 0xFFFF;
    explicit Tree(std::size_t n) : lengths(n, 0), symbols(n, 0), fast(std::size_t{1} << kFastBits, kLonger) {}
    // False when the lengths over-fill the code space; a code space left
    // partly empty is taken (its empty codes are refused when met).
    bool build();
  };

 private:
  struct Bits;
  bool fail() {
    failed_ = true;
    return false;
  }
  bool read_lengths(Bits& bits, Tree& tree, std::size_t first, std::size_t last);
  bool read_block_header(Bits& bits, std::size_t& raw, bool& raw_mode, std::string_view in);

  unsigned window_bits_;
  std::vector<char> window_;
  std::size_t mask_;
  std::size_t main_elements_;
  Tree main_, length_, aligned_;
  std::uint64_t since_reset_ = 0;  // bytes given out since the reset
  std::uint32_t r0_ = 1, r1_ = 1, r2_ = 1;
  std::uint32_t block_type_ = 0;
  std::uint32_t block_length_ = 0;
  std::uint32_t block_remaining_ = 0;
  bool header_read_ = false;
  std::uint32_t e8_size_ = 0;  // the translation size; 0: no translation
  std::uint32_t frames_ = 0;
  bool failed_ = false;
};

}  // namespace vesko::archive::lzx
