// The checksums a RAR member's header stores, read from the header itself:
// libarchive hands out a stored member's bytes without checking them, so a
// member whose bytes changed after its CRC was written would read as whole.
// RAR 5 may store a BLAKE2sp hash beside or instead of the CRC32.

#include "vesko-archive/src/rar_check.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace vesko::archive {

namespace {

// ---------------------------------------------------------------------------
// BLAKE2s and BLAKE2sp (RFC 7693; BLAKE2sp: eight leaves of fanout 8, depth
// 2, taking the 64-byte blocks in turn, and a root over their digests).

constexpr std::array<std::uint32_t, 8> kIv = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                              0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
constexpr std::uint8_t kSigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

class Blake2s {
 public:
  // A node of a BLAKE2sp tree: its offset among the leaves, its depth.
  Blake2s(std::uint32_t node_offset, std::uint32_t node_depth, bool last_node) : last_node_(last_node) {
    h_ = kIv;
    // digest 32, no key, fanout 8, depth 2; leaf length 0; node offset;
    // node depth and inner length 32.
    h_[0] ^= 32u | (8u << 16) | (2u << 24);
    h_[2] ^= node_offset;
    h_[3] ^= (node_depth << 16) | (32u << 24);
  }

  void update(const unsigned char* p, std::size_t n) {
    while (n > 0) {
      // The last block is held back: it is compressed with the final flag.
      if (fill_ == 64) {
        compress(false);
        fill_ = 0;
      }
      const std::size_t take = std::min(n, 64 - fill_);
      std::memcpy(buf_.data() + fill_, p, take);
      fill_ += take;
      p += take;
      n -= take;
    }
  }

  std::array<unsigned char, 32> digest() {
    std::memset(buf_.data() + fill_, 0, 64 - fill_);
    compress(true);
    std::array<unsigned char, 32> out{};
    for (int i = 0; i < 8; ++i) {
      for (int b = 0; b < 4; ++b) {
        out[static_cast<std::size_t>(4 * i + b)] = static_cast<unsigned char>(h_[i] >> (8 * b));
      }
    }
    return out;
  }

 private:
  void compress(bool final) {
    counter_ += fill_;
    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i) m[i] = le32(buf_.data() + 4 * i);
    std::uint32_t v[16];
    for (int i = 0; i < 8; ++i) {
      v[i] = h_[i];
      v[i + 8] = kIv[i];
    }
    v[12] ^= static_cast<std::uint32_t>(counter_);
    v[13] ^= static_cast<std::uint32_t>(counter_ >> 32);
    if (final) {
      v[14] = ~v[14];
      if (last_node_) v[15] = ~v[15];
    }
    const auto g = [&v](int a, int b, int c, int d, std::uint32_t x, std::uint32_t y) {
      v[a] = v[a] + v[b] + x;
      v[d] = std::rotr(v[d] ^ v[a], 16);
      v[c] = v[c] + v[d];
      v[b] = std::rotr(v[b] ^ v[c], 12);
      v[a] = v[a] + v[b] + y;
      v[d] = std::rotr(v[d] ^ v[a], 8);
      v[c] = v[c] + v[d];
      v[b] = std::rotr(v[b] ^ v[c], 7);
    };
    for (const auto& s : kSigma) {
      g(0, 4, 8, 12, m[s[0]], m[s[1]]);
      g(1, 5, 9, 13, m[s[2]], m[s[3]]);
      g(2, 6, 10, 14, m[s[4]], m[s[5]]);
      g(3, 7, 11, 15, m[s[6]], m[s[7]]);
      g(0, 5, 10, 15, m[s[8]], m[s[9]]);
      g(1, 6, 11, 12, m[s[10]], m[s[11]]);
      g(2, 7, 8, 13, m[s[12]], m[s[13]]);
      g(3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    for (int i = 0; i < 8; ++i) h_[i] ^= v[i] ^ v[i + 8];
  }

  std::array<std::uint32_t, 8> h_{};
  std::array<unsigned char, 64> buf_{};
  std::size_t fill_ = 0;
  std::uint64_t counter_ = 0;
  bool last_node_;
};

// ---------------------------------------------------------------------------
// Headers

constexpr std::string_view kRar4Signature("Rar!\x1A\x07\x00", 7);
constexpr std::string_view kRar5Signature("Rar!\x1A\x07\x01\x00", 8);
// A header is read at most this long (a RAR 5 header holds up to 2 MB).
constexpr std::size_t kMaxHeader = std::size_t{2} << 20;
// Blocks that are not members walked past before giving up.
constexpr int kMaxBlocks = 64;

struct Reader {
  const File& file;
  std::string buf;
  bool at(std::uint64_t offset, std::uint64_t n) {
    return offset <= file.size() && n <= file.size() - offset && file.read_at(offset, static_cast<std::size_t>(n), buf);
  }
};

// A RAR 5 variable-length integer at `pos` of `s`.
std::optional<std::uint64_t> vint(std::string_view s, std::size_t& pos) {
  std::uint64_t v = 0;
  for (int shift = 0; shift < 64 && pos < s.size(); shift += 7) {
    const auto b = static_cast<unsigned char>(s[pos++]);
    v |= std::uint64_t{b & 0x7Fu} << shift;
    if ((b & 0x80) == 0) return v;
  }
  return std::nullopt;
}

// Whether a header's name is another member's than the one the reader
// listed: compared where both spell it alike (a RAR 5 name, or one in ASCII;
// a RAR 4 name in another code page is not compared).
bool other_member(std::string_view header_name, std::string_view listed, bool rar5) {
  std::string shown(header_name.substr(0, std::min(header_name.find('\0'), header_name.size())));
  std::replace(shown.begin(), shown.end(), '\\', '/');
  const bool ascii =
      std::all_of(shown.begin(), shown.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
  return (rar5 || ascii) && shown != listed;
}

std::optional<RarChecks> rar4_checks(Reader& r, std::uint64_t pos, std::string_view name) {
  for (int i = 0; i < kMaxBlocks; ++i) {
    if (!r.at(pos, 7)) return std::nullopt;
    const auto u8 = [&](std::size_t k) { return static_cast<unsigned char>(r.buf[k]); };
    const unsigned type = u8(2);
    const unsigned flags = u8(3) | (u8(4) << 8);
    const unsigned head_size = u8(5) | (u8(6) << 8);
    if (head_size < 7) return std::nullopt;
    if (type == 0x74) {
      if (!r.at(pos, 32) || head_size < 32) return std::nullopt;
      // Split across volumes, encrypted or a directory: nothing to check here.
      if ((flags & 0x0007) != 0 || (flags & 0x00E0) == 0x00E0) return RarChecks{};
      const std::size_t name_size = u8(26) | (u8(27) << 8);
      if (32 + name_size > head_size || !r.at(pos, 32 + name_size)) return std::nullopt;
      // Found at the reader's position, the header must be the member's.
      if (other_member(std::string_view(r.buf).substr(32), name, false)) return std::nullopt;
      RarChecks c;
      c.crc32 = le32(reinterpret_cast<const unsigned char*>(r.buf.data()) + 16);
      return c;
    }
    if (type == 0x7B) return std::nullopt;  // the end of the archive
    std::uint64_t add = 0;
    if (flags & 0x8000) {
      if (!r.at(pos, 11)) return std::nullopt;
      add = le32(reinterpret_cast<const unsigned char*>(r.buf.data()) + 7);
    }
    pos += head_size + add;
  }
  return std::nullopt;
}

std::optional<RarChecks> rar5_checks(Reader& r, std::uint64_t pos, std::string_view name) {
  for (int i = 0; i < kMaxBlocks; ++i) {
    if (pos >= r.file.size() || !r.at(pos, std::min<std::uint64_t>(16, r.file.size() - pos)) || r.buf.size() < 5) {
      return std::nullopt;
    }
    std::size_t p = 4;
    const auto size = vint(r.buf, p);
    if (!size || *size == 0 || *size > kMaxHeader) return std::nullopt;
    const std::uint64_t head_at = pos + p;
    if (!r.at(head_at, static_cast<std::size_t>(*size))) return std::nullopt;
    const std::string_view h = r.buf;
    std::size_t q = 0;
    const auto type = vint(h, q);
    const auto flags = vint(h, q);
    if (!type || !flags) return std::nullopt;
    std::uint64_t extra = 0, data = 0;
    if (*flags & 0x0001) {
      auto e = vint(h, q);
      if (!e || *e > h.size()) return std::nullopt;
      extra = *e;
    }
    if (*flags & 0x0002) {
      auto d = vint(h, q);
      if (!d) return std::nullopt;
      data = *d;
    }
    if (*type == 4 || *type == 5) return std::nullopt;  // encrypted headers follow; the end
    if (*type == 2) {
      // Data continued from or into another volume: the sums are the whole file's.
      if (*flags & 0x0018) return RarChecks{};
      const auto file_flags = vint(h, q);
      if (!file_flags || !vint(h, q) || !vint(h, q)) return std::nullopt;
      if (*file_flags & 0x0001) return RarChecks{};  // a directory
      if (*file_flags & 0x0002) q += 4;
      RarChecks c;
      if (*file_flags & 0x0004) {
        if (q + 4 > h.size()) return std::nullopt;
        c.crc32 = le32(reinterpret_cast<const unsigned char*>(h.data()) + q);
        q += 4;
      }
      // Found at the reader's position, the header must be the member's.
      if (q > h.size() || !vint(h, q) || !vint(h, q)) return std::nullopt;
      const auto name_size = vint(h, q);
      if (!name_size || *name_size > h.size() - std::min(q, h.size())) return std::nullopt;
      if (other_member(h.substr(q, static_cast<std::size_t>(*name_size)), name, true)) return std::nullopt;
      // The extra area ends the header: a hash record, and an encryption
      // record whose checksums are keyed by the password (left unchecked).
      std::size_t x = h.size() - static_cast<std::size_t>(extra);
      while (x < h.size()) {
        const auto rec = vint(h, x);
        if (!rec || *rec > h.size() - x) return std::nullopt;
        const std::size_t end = x + static_cast<std::size_t>(*rec);
        std::string_view body = h.substr(0, end);
        std::size_t k = x;
        const auto rtype = vint(body, k);
        if (!rtype) return std::nullopt;
        if (*rtype == 1) return RarChecks{};
        if (*rtype == 2) {
          const auto kind = vint(body, k);
          if (kind && *kind == 0 && k + 32 <= end) {
            std::array<unsigned char, 32> d{};
            std::memcpy(d.data(), body.data() + k, 32);
            c.blake2sp = d;
          }
        }
        x = end;
      }
      return c;
    }
    pos = head_at + *size + data;
  }
  return std::nullopt;
}

}  // namespace

std::optional<RarChecks> rar_member_checks(const File& file, std::uint64_t header_at, std::string_view name) {
  Reader r{file, {}};
  // The signature opens the file (an archive behind a program is not
  // checked); the first member's position is the start of the file.
  if (!r.at(0, std::min<std::uint64_t>(8, file.size()))) return std::nullopt;
  const std::string_view head = r.buf;
  if (head.starts_with(kRar5Signature)) {
    return rar5_checks(r, std::max<std::uint64_t>(header_at, kRar5Signature.size()), name);
  }
  if (head.starts_with(kRar4Signature)) {
    return rar4_checks(r, std::max<std::uint64_t>(header_at, kRar4Signature.size()), name);
  }
  return std::nullopt;
}

struct RarSums::LeafState {
  explicit LeafState(std::uint32_t i) : hash(i, 0, i == 7) {}
  Blake2s hash;
};

RarSums::RarSums() : crc_(static_cast<std::uint32_t>(::crc32(0, nullptr, 0))) {
  leaves_.reserve(8);
  for (std::uint32_t i = 0; i < 8; ++i) leaves_.emplace_back(std::make_unique<LeafState>(i));
}
RarSums::~RarSums() = default;

void RarSums::add(std::string_view bytes, bool blake) {
  for (std::string_view rest = bytes; !rest.empty();) {
    const std::size_t n = std::min<std::size_t>(rest.size(), std::size_t{1} << 30);
    crc_ = static_cast<std::uint32_t>(::crc32(crc_, reinterpret_cast<const Bytef*>(rest.data()), static_cast<uInt>(n)));
    rest.remove_prefix(n);
  }
  if (!blake) return;
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  while (n > 0) {
    // Each leaf takes the 64-byte blocks in turn.
    const std::size_t take = std::min(n, 64 - static_cast<std::size_t>(total_ % 64));
    leaves_[static_cast<std::size_t>((total_ / 64) % 8)]->hash.update(p, take);
    total_ += take;
    p += take;
    n -= take;
  }
}

std::array<unsigned char, 32> RarSums::blake2sp() {
  Blake2s root(0, 1, true);
  for (auto& leaf : leaves_) {
    const auto d = leaf->hash.digest();
    root.update(d.data(), d.size());
  }
  return root.digest();
}

}  // namespace vesko::archive
