// LZX as a CHM holds it: a one-bit translation header at each reset, then
// blocks (verbatim, aligned offset, uncompressed), each with a 24-bit length;
// the bits are read from 16-bit little-endian words, most significant first.

#include "vesko-archive/src/lzx.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace vesko::archive::lzx {

namespace {

constexpr std::size_t kChars = 256;
constexpr std::size_t kPretree = 20;
constexpr std::size_t kAligned = 8;
constexpr std::size_t kLengths = 249;
constexpr std::uint32_t kMinMatch = 2;
constexpr std::uint32_t kPrimaryLengths = 7;
enum : std::uint32_t { kVerbatim = 1, kAlignedOffset = 2, kUncompressed = 3 };
// Bytes read past a frame's own before it counts as damaged: a reader
// looks ahead up to a word past the last one it needs.
constexpr std::size_t kSlack = 4;
// Bytes a whole frame may leave unread at its end: the padding to a word.
constexpr std::size_t kLeftOver = 0;

struct Slots {
  std::array<std::uint8_t, 51> extra{};
  std::array<std::uint32_t, 51> base{};
  constexpr Slots() {
    for (std::size_t i = 0, j = 0; i < 51; i += 2) {
      extra[i] = static_cast<std::uint8_t>(j);
      if (i + 1 < 51) extra[i + 1] = static_cast<std::uint8_t>(j);
      if (i != 0 && j < 17) ++j;
    }
    std::uint32_t at = 0;
    for (std::size_t i = 0; i < 51; ++i) {
      base[i] = at;
      at += std::uint32_t{1} << extra[i];
    }
  }
};
constexpr Slots kSlots;

std::size_t position_slots(unsigned window_bits) {
  switch (window_bits) {
    case 15: return 30;
    case 16: return 32;
    case 17: return 34;
    case 18: return 36;
    case 19: return 38;
    case 20: return 42;
    default: return 50;
  }
}

std::uint32_t le32(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

}  // namespace

struct Decoder::Bits {
  std::string_view in;
  std::size_t pos = 0;  // the next byte to fetch
  std::uint64_t buf = 0;
  unsigned count = 0;  // bits held in the low end of `buf`

  void fetch() {
    std::uint32_t word = 0;
    if (pos < in.size()) word = static_cast<unsigned char>(in[pos]);
    if (pos + 1 < in.size()) word |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[pos + 1])) << 8;
    pos += 2;
    buf = (buf << 16) | word;
    count += 16;
  }
  std::uint32_t read(unsigned n) {
    if (n == 0) return 0;
    while (count < n) fetch();
    count -= n;
    return static_cast<std::uint32_t>((buf >> count) & ((std::uint64_t{1} << n) - 1));
  }
  std::uint32_t bit() { return read(1); }
  std::uint32_t peek(unsigned n) {
    while (count < n) fetch();
    return static_cast<std::uint32_t>((buf >> (count - n)) & ((std::uint64_t{1} << n) - 1));
  }
  bool overrun() const { return pos > in.size() + kSlack; }
  void restart(std::size_t at) {
    pos = at;
    buf = 0;
    count = 0;
  }
  // Decodes one symbol; -1 for a code the tree does not hold.
  int decode(const Tree& t) {
    const std::uint16_t hit = t.fast[peek(kFastBits)];
    if (hit != Tree::kLonger) {
      count -= hit & 31;
      return hit >> 5;
    }
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= 16; ++len) {
      code |= static_cast<int>(bit());
      const int n = t.count[len];
      if (code - n < first) return t.symbols[static_cast<std::size_t>(index + (code - first))];
      index += n;
      first += n;
      first <<= 1;
      code <<= 1;
    }
    return -1;
  }
};

bool Decoder::Tree::build() {
  std::fill(std::begin(count), std::end(count), 0);
  for (std::uint8_t l : lengths) ++count[l];
  count[0] = 0;
  int left = 1;
  for (int len = 1; len <= 16; ++len) {
    left <<= 1;
    left -= count[len];
    if (left < 0) return false;
  }
  std::uint16_t offs[18] = {};
  for (int len = 1; len <= 16; ++len) offs[len + 1] = static_cast<std::uint16_t>(offs[len] + count[len]);
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    if (lengths[s] != 0) symbols[offs[lengths[s]]++] = static_cast<std::uint16_t>(s);
  }
  // Each short code fills the look-ups of every longer bit string it begins.
  std::fill(fast.begin(), fast.end(), kLonger);
  std::uint32_t next[17] = {};
  for (int len = 1, code = 0; len <= 16; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = static_cast<std::uint32_t>(code);
  }
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    const unsigned len = lengths[s];
    if (len == 0) continue;
    const std::uint32_t code = next[len]++;
    if (len > kFastBits) continue;
    const std::uint32_t from = code << (kFastBits - len);
    const std::uint32_t span = std::uint32_t{1} << (kFastBits - len);
    for (std::uint32_t k = 0; k < span; ++k) fast[from + k] = static_cast<std::uint16_t>((s << 5) | len);
  }
  return true;
}

Decoder::Decoder(unsigned window_bits)
    : window_bits_(window_bits),
      window_(std::size_t{1} << window_bits, '\0'),
      mask_((std::size_t{1} << window_bits) - 1),
      main_elements_(kChars + position_slots(window_bits) * 8),
      main_(kChars + position_slots(window_bits) * 8),
      length_(kLengths),
      aligned_(kAligned) {}

void Decoder::reset() {
  since_reset_ = 0;
  r0_ = r1_ = r2_ = 1;
  block_type_ = block_length_ = block_remaining_ = 0;
  header_read_ = false;
  e8_size_ = 0;
  frames_ = 0;
  failed_ = false;
  std::fill(main_.lengths.begin(), main_.lengths.end(), 0);
  std::fill(length_.lengths.begin(), length_.lengths.end(), 0);
}

bool Decoder::read_lengths(Bits& bits, Tree& tree, std::size_t first, std::size_t last) {
  Tree pre(kPretree);
  for (std::size_t i = 0; i < kPretree; ++i) pre.lengths[i] = static_cast<std::uint8_t>(bits.read(4));
  if (!pre.build()) return false;
  // Each length is written as its change from the tree's previous one.
  const auto delta = [&](std::size_t at, int z) {
    int v = tree.lengths[at] - z;
    if (v < 0) v += 17;
    return static_cast<std::uint8_t>(v);
  };
  for (std::size_t x = first; x < last;) {
    const int z = bits.decode(pre);
    if (z < 0 || bits.overrun()) return false;
    if (z == 17 || z == 18) {
      const std::size_t run = z == 17 ? bits.read(4) + 4 : bits.read(5) + 20;
      if (run > last - x) return false;
      for (std::size_t k = 0; k < run; ++k) tree.lengths[x++] = 0;
    } else if (z == 19) {
      const std::size_t run = bits.read(1) + 4;
      const int same = bits.decode(pre);
      if (same < 0 || same > 16 || run > last - x) return false;
      const std::uint8_t v = delta(x, same);
      for (std::size_t k = 0; k < run; ++k) tree.lengths[x++] = v;
    } else {
      tree.lengths[x] = delta(x, z);
      ++x;
    }
  }
  return true;
}

bool Decoder::read_block_header(Bits& bits, std::size_t& raw, bool& raw_mode, std::string_view in) {
  if (block_type_ == kUncompressed) {
    // An uncompressed block of odd length is padded to a whole word; the
    // bits start again after it.
    if (block_length_ & 1) ++raw;
    bits.restart(raw);
    raw_mode = false;
  }
  block_type_ = bits.read(3);
  const std::uint32_t high = bits.read(8);
  block_length_ = block_remaining_ = (high << 16) | bits.read(16);
  if (block_length_ == 0) return false;
  switch (block_type_) {
    case kAlignedOffset:
      for (std::size_t i = 0; i < kAligned; ++i) aligned_.lengths[i] = static_cast<std::uint8_t>(bits.read(3));
      if (!aligned_.build()) return false;
      [[fallthrough]];
    case kVerbatim:
      if (!read_lengths(bits, main_, 0, kChars) || !read_lengths(bits, main_, kChars, main_elements_) ||
          !main_.build() || !read_lengths(bits, length_, 0, kLengths) || !length_.build()) {
        return false;
      }
      return !bits.overrun();
    case kUncompressed: {
      // Aligned to the next word, one of padding at least, then the three
      // repeated offsets and the bytes as they are.
      if (bits.count == 0) bits.fetch();
      raw = bits.pos;
      if (raw + 12 > in.size()) return false;
      r0_ = le32(in, raw);
      r1_ = le32(in, raw + 4);
      r2_ = le32(in, raw + 8);
      raw += 12;
      raw_mode = true;
      return true;
    }
    default: return false;
  }
}

bool Decoder::frame(std::string_view in, char* out, std::size_t size) {
  if (failed_ || size == 0 || size > kFrameSize) return fail();
  Bits bits{in};
  std::size_t raw = 0;  // where an uncompressed block's bytes go on
  // An uncompressed block that runs on from the frame before goes on with
  // this frame's first byte.
  bool raw_mode = block_type_ == kUncompressed && block_remaining_ > 0;
  if (!header_read_) {
    if (bits.bit()) {
      const std::uint32_t high = bits.read(16);
      e8_size_ = (high << 16) | bits.read(16);
    }
    header_read_ = true;
  }
  const std::size_t start = static_cast<std::size_t>(since_reset_) & mask_;
  std::size_t pos = start;
  std::size_t produced = 0;
  // The section's short last frame may be written as a whole one: its block
  // is decoded on to its end (within a frame's length), so that the bytes
  // it leaves unread are checked as a whole frame's are.
  std::size_t goal = size;
  bool extended = false;
  for (;;) {
    if (produced >= goal) {
      if (extended || size == kFrameSize || block_remaining_ == 0) break;
      extended = true;
      goal = std::min<std::size_t>(kFrameSize, produced + block_remaining_);
      if (produced >= goal) break;
    }
    if (block_remaining_ == 0 && !read_block_header(bits, raw, raw_mode, in)) return fail();
    const std::size_t run = std::min<std::size_t>(block_remaining_, goal - produced);
    std::size_t advance = run;
    if (raw_mode) {
      if (raw + run > in.size()) return fail();
      for (std::size_t k = 0; k < run; ++k) window_[(pos + k) & mask_] = in[raw + k];
      raw += run;
    } else {
      const bool aligned = block_type_ == kAlignedOffset;
      std::size_t done = 0;
      while (done < run) {
        const int sym = bits.decode(main_);
        if (sym < 0 || bits.overrun()) return fail();
        if (static_cast<std::size_t>(sym) < kChars) {
          window_[(pos + done) & mask_] = static_cast<char>(sym);
          ++done;
          continue;
        }
        const std::uint32_t element = static_cast<std::uint32_t>(sym) - kChars;
        std::uint32_t length = element & 7;
        if (length == kPrimaryLengths) {
          const int more = bits.decode(length_);
          if (more < 0) return fail();
          length += static_cast<std::uint32_t>(more);
        }
        length += kMinMatch;
        const std::uint32_t slot = element >> 3;
        std::uint32_t offset = 0;
        if (slot > 2) {
          const unsigned extra = kSlots.extra[slot];
          std::uint32_t add = 0;
          if (aligned && extra >= 3) {
            add = bits.read(extra - 3) << 3;
            const int low = bits.decode(aligned_);
            if (low < 0) return fail();
            add += static_cast<std::uint32_t>(low);
          } else {
            add = bits.read(extra);
          }
          offset = kSlots.base[slot] - 2 + add;
          r2_ = r1_;
          r1_ = r0_;
          r0_ = offset;
        } else if (slot == 0) {
          offset = r0_;
        } else if (slot == 1) {
          offset = r1_;
          r1_ = r0_;
          r0_ = offset;
        } else {
          offset = r2_;
          r2_ = r0_;
          r0_ = offset;
        }
        // A match reaches back only into what this interval gave, and stays
        // within its block and its frame; in the section's last frame it may
        // run past the bytes the section holds, not past a frame's length.
        const std::uint64_t given = since_reset_ + produced + done;
        if (offset == 0 || offset > given || offset > mask_ || length > block_remaining_ - done ||
            (length > run - done && (size == kFrameSize || extended || produced + done + length > kFrameSize))) {
          return fail();
        }
        for (std::uint32_t k = 0; k < length; ++k, ++done) {
          window_[(pos + done) & mask_] = window_[(pos + done - offset) & mask_];
        }
      }
      // What ran past a short last frame is spent from its block.
      advance = done;
    }
    pos += advance;
    produced += advance;
    block_remaining_ -= static_cast<std::uint32_t>(advance);
  }
  if (bits.overrun() || raw > in.size()) return fail();
  // A frame ends its compressed bytes, to the word: the bits after it start
  // again on the next frame's own. Bytes left over, or fewer than the frame
  // read, are data that did not decode to the frame's length.
  if (size == kFrameSize || block_remaining_ == 0) {
    const std::size_t used = raw_mode ? raw + (block_remaining_ == 0 && (block_length_ & 1) ? 1 : 0)
                                      : bits.pos - 2 * (bits.count / 16);
    // The bits that pad its last word are zero, as an encoder writes them.
    const bool padded = raw_mode || (bits.buf & ((std::uint64_t{1} << (bits.count % 16)) - 1)) == 0;
    if (!padded || used > in.size() + 1 || in.size() - std::min(used, in.size()) > kLeftOver) return fail();
  }
  for (std::size_t k = 0; k < size; ++k) out[k] = window_[(start + k) & mask_];
  // Calls (E8) written as absolute targets are turned back into relative
  // ones, frame by frame, over the first 32768 frames of the interval.
  if (e8_size_ != 0 && frames_ < 32768 && size > 10) {
    const auto current = static_cast<std::int64_t>(since_reset_);
    const auto limit = static_cast<std::int64_t>(e8_size_);
    for (std::size_t i = 0; i + 10 < size;) {
      if (static_cast<unsigned char>(out[i]) != 0xE8) {
        ++i;
        continue;
      }
      const auto at = static_cast<std::int64_t>(i) + current;
      const auto target = static_cast<std::int32_t>(le32(std::string_view(out, size), i + 1));
      if (target >= -at && target < limit) {
        const auto relative = static_cast<std::uint32_t>(target >= 0 ? target - at : target + limit);
        for (int b = 0; b < 4; ++b) out[i + 1 + static_cast<std::size_t>(b)] = static_cast<char>(relative >> (8 * b));
      }
      i += 5;
    }
  }
  ++frames_;
  since_reset_ += size;
  return true;
}

}  // namespace vesko::archive::lzx
