// The Z'-decoder and the BZZ blocks: move-to-front positions with their
// frequency-sorted front, then the inverse Burrows-Wheeler transform.

#include "vesko-text-djvu/src/bzz.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

namespace vesko::text_djvu {

namespace {

// The contexts of the move-to-front positions: 0..2 and 3..5 for the first
// two decisions (chosen by the previous position: 0, 1, or more), then for
// each range [2^j, 2^(j+1)) one context for "in this range" and 2^j - 1 for
// the binary tree of the offset, j = 1..7.
constexpr std::size_t kContexts = 262;

// A `bits`-wide number by a binary tree of contexts, most significant bit
// first.
inline std::uint32_t decode_tree(ZpDecoder& zp, std::uint8_t* ctx, int bits) {
  std::uint32_t n = 1;
  const std::uint32_t m = 1u << bits;
  while (n < m) n = (n << 1) | static_cast<std::uint32_t>(zp.decode(ctx[n - 1]));
  return n - m;
}

// The end-of-block marker is the position past the last range.
constexpr std::uint32_t kMarker = 256;

// A well-formed stream ends within a few bytes past its data.
constexpr std::size_t kMaxOverrun = 4096;

inline std::uint32_t decode_position(ZpDecoder& zp, std::uint8_t* ctx, std::uint32_t previous) {
  const std::uint32_t first = previous < 2 ? previous : 2;
  if (zp.decode(ctx[first])) return 0;
  if (zp.decode(ctx[3 + first])) return 1;
  std::size_t at = 6;
  for (int bits = 1; bits <= 7; ++bits) {
    if (zp.decode(ctx[at])) return (1u << bits) + decode_tree(zp, ctx + at + 1, bits);
    at += std::size_t{1} << bits;
  }
  return kMarker;
}

// A large block's thread is a chain of dependent loads, each a cache miss.
// Followed from many rows at once, the misses overlap: each strand runs
// back from its own row until it meets another strand's first row (or the
// marker's, where the text begins), and the strands are then joined in text
// order. Damaged data whose thread is not one cycle is refused.
constexpr std::uint32_t kThreadsFrom = 1u << 16;
// 255 strands (their numbers and the marker's fit the symbol byte) keep the
// last strands short, and with them the tail where few misses overlap.
constexpr std::size_t kStrands = 255;
constexpr const char* kNoInverse = "a BZZ block does not invert (damaged data)";

BzzError damaged(const char* message) { return BzzError{BzzError::Kind::Damaged, message}; }

// Follows the strands at once; a strand stops at an entry that marks a
// first row. With `dst`, strand k writes its symbols backwards from
// `pos[k]`; without, it only counts them into `length[k]` and notes what it
// met in `met[k]`. False when the strands take more than `limit` steps.
bool run_strands(const std::uint32_t* work, const std::array<std::uint32_t, kStrands>& first_rows, char* dst,
                 std::array<std::uint64_t, kStrands>& pos, std::array<std::uint32_t, kStrands>& length,
                 std::array<std::uint32_t, kStrands>& met, std::uint64_t limit) {
  std::array<std::uint32_t, kStrands> at = first_rows;
  std::array<std::uint32_t, kStrands> id{};
  std::array<std::uint32_t, kStrands> count{};
  for (std::size_t k = 0; k < kStrands; ++k) id[k] = static_cast<std::uint32_t>(k);
  std::size_t alive = kStrands;
  std::uint64_t steps = 0;
  std::array<std::uint64_t, kStrands> p = pos;
  while (alive > 0) {
    if ((steps += alive) > limit + kStrands) return false;
    for (std::size_t k = 0; k < alive; ++k) {
      const std::uint32_t v = work[at[k]];
      if ((v >> 8) == 0) {
        // Stopped: the last live strand takes its place.
        met[id[k]] = v & 0xff;
        length[id[k]] = count[k];
        --alive;
        at[k] = at[alive];
        id[k] = id[alive];
        count[k] = count[alive];
        p[k] = p[alive];
        --k;
        continue;
      }
      if (dst) dst[--p[k]] = static_cast<char>(v);
      ++count[k];
      at[k] = v >> 8;
    }
  }
  return true;
}

bool invert_in_threads(std::vector<std::uint32_t>& work, std::uint32_t marker, char* dst, std::uint32_t length) {
  const auto rows = static_cast<std::uint32_t>(work.size());
  // The strands' first rows: row 0 (the text's end) and rows spread evenly,
  // never the marker's. No row precedes row 0, so an entry pointing there
  // marks a row where a strand begins (its number in the symbol byte; the
  // marker's row is number kStrands). A strand's own first entry is kept
  // aside and taken as its first step.
  std::array<std::uint32_t, kStrands> row{};
  for (std::size_t k = 0; k < kStrands; ++k) {
    std::uint32_t r = static_cast<std::uint32_t>((static_cast<std::uint64_t>(rows) * k) / kStrands);
    if (r == marker) ++r;
    row[k] = r;
  }
  std::array<std::uint32_t, kStrands> own{};
  for (std::size_t k = 0; k < kStrands; ++k) {
    own[k] = work[row[k]];
    work[row[k]] = static_cast<std::uint32_t>(k);
  }
  work[marker] = kStrands;
  std::array<std::uint32_t, kStrands> second{};
  for (std::size_t k = 0; k < kStrands; ++k) second[k] = own[k] >> 8;
  // First the lengths and the order, then the symbols at their places.
  std::array<std::uint64_t, kStrands> pos{};
  std::array<std::uint32_t, kStrands> len{};
  std::array<std::uint32_t, kStrands> met{};
  if (!run_strands(work.data(), second, nullptr, pos, len, met, length)) return false;
  // The strand that met the marker holds the text's start; the strand that
  // met its first row follows it, and so on to strand 0, the end.
  std::array<std::uint32_t, kStrands + 1> next_of{};
  next_of.fill(kStrands + 1);
  for (std::size_t k = 0; k < kStrands; ++k) {
    if (met[k] > kStrands || next_of[met[k]] != kStrands + 1) return false;
    next_of[met[k]] = static_cast<std::uint32_t>(k);
  }
  std::uint64_t written = 0;
  std::size_t joined = 0;
  for (std::uint32_t k = next_of[kStrands]; k < kStrands; k = next_of[k]) {
    written += std::uint64_t{len[k]} + 1;  // its own first symbol, then the rest
    pos[k] = written - 1;
    ++joined;
    if (k == 0) break;
  }
  if (joined != kStrands || written != length) return false;
  for (std::size_t k = 0; k < kStrands; ++k) dst[pos[k]] = static_cast<char>(own[k]);
  return run_strands(work.data(), second, dst, pos, len, met, length);
}

// One block of `size` symbols (the marker among them) into `out`.
std::expected<void, BzzError> decode_block(ZpDecoder& zp, std::uint8_t* ctx, std::uint32_t size,
                                              std::vector<std::uint32_t>& work, std::string& out) {
  // The estimation speed: 0, or 1 then one more decision.
  int shift = 0;
  if (zp.decode_pass()) {
    shift = 1;
    if (zp.decode_pass()) shift = 2;
  }
  std::array<std::uint8_t, 256> mtf;
  for (int i = 0; i < 256; ++i) mtf[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  std::array<std::uint32_t, 4> freq{};
  std::uint32_t fadd = 4;
  std::array<std::uint32_t, 256> count{};
  work.resize(size);
  std::uint32_t marker = size;
  std::uint32_t previous = 3;
  for (std::uint32_t i = 0; i < size; ++i) {
    const std::uint32_t pos = decode_position(zp, ctx, previous);
    previous = pos;
    if (pos == kMarker) {
      if (marker != size) return std::unexpected(damaged("a BZZ block holds two end-of-block markers"));
      marker = i;
      work[i] = 0;
      continue;
    }
    const std::uint8_t sym = mtf[pos];
    // The rank of this occurrence among the symbol's, with the symbol.
    work[i] = (count[sym]++ << 8) | sym;
    // The front four positions stay sorted by their decaying frequencies.
    fadd += fadd >> shift;
    if (fadd > 0x10000000) {
      fadd >>= 24;
      for (auto& f : freq) f >>= 24;
    }
    std::uint32_t fc = fadd;
    if (pos < 4) fc += freq[pos];
    std::uint32_t k = pos;
    if (k >= 4) {
      std::memmove(&mtf[4], &mtf[3], k - 3);
      k = 3;
    }
    for (; k > 0 && fc >= freq[k - 1]; --k) {
      mtf[k] = mtf[k - 1];
      freq[k] = freq[k - 1];
    }
    mtf[k] = sym;
    freq[k] = fc;
  }
  if (marker == size) return std::unexpected(damaged("a BZZ block has no end-of-block marker"));
  // Each symbol's first row once the rows are sorted: the marker's row
  // first, then the runs of the symbols in order.
  std::array<std::uint32_t, 256> first{};
  std::uint32_t row = 1;
  for (std::size_t s = 0; s < 256; ++s) {
    first[s] = row;
    row += count[s];
  }
  // Each entry becomes its symbol and the row that precedes it in the text.
  for (std::uint32_t i = 0; i < size; ++i) {
    if (i == marker) continue;
    const std::uint32_t v = work[i];
    work[i] = ((first[v & 0xff] + (v >> 8)) << 8) | (v & 0xff);
  }
  const std::size_t base = out.size();
  bool inverted = true;
  // Every byte of the block is written, so it need not be cleared first.
  out.resize_and_overwrite(base + size - 1, [&](char* data, std::size_t n) {
    char* dst = data + base;
    if (size - 1 < kThreadsFrom) {
      // Backwards along the thread from the marker's row.
      std::uint32_t j = 0;
      for (std::uint32_t k = size - 1; k-- > 0;) {
        if (j == marker) {
          inverted = false;
          return base;
        }
        const std::uint32_t v = work[j];
        dst[k] = static_cast<char>(v);
        j = v >> 8;
      }
      return n;
    }
    inverted = invert_in_threads(work, marker, dst, size - 1);
    return inverted ? n : base;
  });
  if (!inverted) return std::unexpected(damaged(kNoInverse));
  return {};
}

}  // namespace

std::expected<std::string, BzzError> bzz_decode(std::string_view data, const BzzLimits& limits) {
  std::string out;
  if (data.empty()) return out;
  ZpDecoder zp(data);
  std::array<std::uint8_t, kContexts> ctx{};
  std::vector<std::uint32_t> work;
  // The bound on this stream's output: its own, and the ratio past the floor.
  const std::uint64_t by_ratio = std::max<std::uint64_t>(limits.ratio_floor, limits.max_ratio * data.size());
  const std::uint64_t bound = std::min(limits.max_output, by_ratio);
  while (true) {
    const std::uint32_t size = zp.decode_raw(24);
    if (size == 0) break;
    if (out.size() + size - 1 > bound) {
      return std::unexpected(BzzError{BzzError::Kind::Bound,
                                      "a BZZ block of " + std::to_string(size - 1) + " bytes passes the bound of " +
                                          std::to_string(bound) + " bytes (" + std::to_string(out.size()) +
                                          " decoded before it)"});
    }
    out.reserve(out.size() + size - 1);
    auto block = decode_block(zp, ctx.data(), size, work, out);
    if (!block) return std::unexpected(std::move(block.error()));
    // Past its data the decoder sees only 1 bits, and every block costs at
    // least a bit per decision of its size: a stream that keeps going there
    // is damaged, and would otherwise loop on empty blocks.
    if (zp.overrun() > kMaxOverrun) return std::unexpected(damaged("a BZZ stream runs past its data"));
  }
  return out;
}

}  // namespace vesko::text_djvu
