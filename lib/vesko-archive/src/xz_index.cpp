// The uncompressed size an xz file declares: the records of the index of each
// of its streams, read from the end of the file.

#include "vesko-archive/src/archive.hpp"

#include <algorithm>

namespace vesko::archive {

namespace {

// An xz multibyte integer of at most 9 bytes inside [pos, end).
std::optional<std::uint64_t> read_vli(std::string_view data, std::size_t& pos) {
  std::uint64_t value = 0;
  // Each byte carries seven bits, lowest group first, and a clear top bit ends the number: 0xAC
  // 0x02 gives 0x2C + (2 << 7) = 300. Nine groups fill 63 bits, so the shift never drops any.
  for (unsigned i = 0; i < 9; ++i) {
    if (pos >= data.size()) return std::nullopt;
    const auto b = static_cast<unsigned char>(data[pos++]);
    value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) return value;
  }
  return std::nullopt;
}

std::uint32_t le32(std::string_view s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24);
}

}  // namespace

std::optional<std::uint64_t> xz_uncompressed_size(std::uint64_t file_size, const ReadAt& read_at) {
  // End of the part not yet accounted for. Every pass moves it down past one whole stream, so the
  // streams are met last to first.
  std::uint64_t pos = file_size;
  std::uint64_t sum = 0;
  bool any = false;
  std::string buf;
  while (pos >= 12) {
    // Stream padding: 4-byte groups of zeros.
    for (;;) {
      // Chunks are whole 4-byte groups measured back from pos. One that is all zeros leaves k at 0
      // and the loop reads the next one down.
      const std::uint64_t chunk = std::min<std::uint64_t>(pos / 4 * 4, 4096);
      if (chunk == 0 || !read_at(pos - chunk, static_cast<std::size_t>(chunk), buf)) break;
      std::size_t k = buf.size();
      while (k >= 4 && buf.compare(k - 4, 4, std::string_view("\0\0\0\0", 4)) == 0) k -= 4;
      pos -= buf.size() - k;
      if (k > 0) break;
    }
    if (pos < 12) break;
    std::string footer;
    if (!read_at(pos - 12, 12, footer)) return std::nullopt;
    if (footer[10] != 'Y' || footer[11] != 'Z') break;
    // The footer holds the index size in 4-byte units less one: a stored 1 means 8 bytes. Widening
    // before the addition keeps the largest stored value from wrapping to 0.
    const std::uint64_t index_size = (static_cast<std::uint64_t>(le32(footer, 4)) + 1) * 4;
    const std::uint64_t footer_start = pos - 12;
    if (index_size > footer_start) return std::nullopt;
    const std::uint64_t index_start = footer_start - index_size;
    std::string index;
    if (!read_at(index_start, static_cast<std::size_t>(index_size), index)) return std::nullopt;
    if (index.empty() || index[0] != '\0') return std::nullopt;
    std::size_t at = 1;
    const auto count = read_vli(index, at);
    if (!count) return std::nullopt;
    std::uint64_t blocks = 0;
    for (std::uint64_t r = 0; r < *count; ++r) {
      const auto unpadded = read_vli(index, at);
      if (!unpadded) return std::nullopt;
      const auto uncompressed = read_vli(index, at);
      if (!uncompressed) return std::nullopt;
      if (*uncompressed > UINT64_MAX - sum) return std::nullopt;
      sum += *uncompressed;
      if (*unpadded > UINT64_MAX - 3) return std::nullopt;
      // Blocks are padded to a multiple of four, which the unpadded size leaves out: 61 takes up
      // 64 bytes.
      const std::uint64_t padded = (*unpadded + 3) / 4 * 4;
      if (padded > UINT64_MAX - blocks) return std::nullopt;
      blocks += padded;
    }
    // The blocks and the 12-byte stream header must fit before the index. Testing blocks first
    // keeps the subtraction from wrapping.
    if (blocks > index_start || index_start - blocks < 12) return std::nullopt;
    pos = index_start - blocks - 12;
    any = true;
  }
  if (!any) return std::nullopt;
  return sum;
}

std::optional<std::uint64_t> xz_uncompressed_size(std::string_view bytes) {
  return xz_uncompressed_size(bytes.size(), [&](std::uint64_t offset, std::size_t length, std::string& out) {
    // The offset is tested first so that the subtraction cannot wrap.
    if (offset > bytes.size() || length > bytes.size() - offset) return false;
    out.assign(bytes.substr(static_cast<std::size_t>(offset), length));
    return true;
  });
}

}  // namespace vesko::archive
