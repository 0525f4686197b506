#include "adapter/compound_file.hpp"

#include <cstring>

namespace vesko::cfb {

namespace {

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFree = 0xFFFFFFFF;
constexpr std::uint32_t kMaxRegular = 0xFFFFFFFA;
constexpr char kSignature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

std::uint16_t u16(std::string_view s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}
std::uint32_t u32(std::string_view s, std::size_t at) {
  return static_cast<std::uint32_t>(u16(s, at)) | (static_cast<std::uint32_t>(u16(s, at + 2)) << 16);
}
std::uint64_t u64(std::string_view s, std::size_t at) {
  return static_cast<std::uint64_t>(u32(s, at)) | (static_cast<std::uint64_t>(u32(s, at + 4)) << 32);
}

char16_t lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

}  // namespace

bool CompoundFile::has_signature(std::string_view bytes) {
  return bytes.size() >= 512 && std::memcmp(bytes.data(), kSignature, 8) == 0;
}

std::string_view CompoundFile::sector(std::uint32_t index) const {
  const std::uint64_t offset = (static_cast<std::uint64_t>(index) + 1) * sector_size_;
  if (offset >= bytes_.size()) return {};
  return bytes_.substr(static_cast<std::size_t>(offset),
                       static_cast<std::size_t>(std::min<std::uint64_t>(sector_size_, bytes_.size() - offset)));
}

std::expected<std::vector<std::uint32_t>, std::string> CompoundFile::chain(
    std::uint32_t start, const std::vector<std::uint32_t>& table) const {
  std::vector<std::uint32_t> out;
  std::uint32_t s = start;
  while (s != kEndOfChain) {
    if (s >= table.size()) return std::unexpected(std::string("compound file: sector chain leaves the allocation table"));
    if (out.size() > table.size()) return std::unexpected(std::string("compound file: sector chain loops"));
    out.push_back(s);
    s = table[s];
  }
  return out;
}

std::expected<CompoundFile, std::string> CompoundFile::open(std::string_view bytes) {
  if (!has_signature(bytes)) return std::unexpected(std::string("not a compound file"));
  CompoundFile cf;
  cf.bytes_ = bytes;
  const std::uint16_t shift = u16(bytes, 0x1E);
  const std::uint16_t mini_shift = u16(bytes, 0x20);
  if ((shift != 9 && shift != 12) || mini_shift != 6) return std::unexpected(std::string("compound file: bad sector size"));
  cf.sector_size_ = 1u << shift;
  cf.mini_sector_size_ = 1u << mini_shift;
  cf.mini_cutoff_ = u32(bytes, 0x38);
  const std::uint32_t first_dir = u32(bytes, 0x30);
  const std::uint32_t first_mini_fat = u32(bytes, 0x3C);
  std::uint32_t difat_sector = u32(bytes, 0x44);
  const std::uint32_t n_difat = u32(bytes, 0x48);
  const std::uint64_t n_sectors = bytes.size() / cf.sector_size_;

  // The allocation table's sectors: 109 in the header, the rest in a DIFAT chain.
  std::vector<std::uint32_t> fat_sectors;
  for (std::size_t i = 0; i < 109; ++i) {
    const std::uint32_t s = u32(bytes, 0x4C + i * 4);
    if (s <= kMaxRegular) fat_sectors.push_back(s);
  }
  const std::uint32_t per_difat = cf.sector_size_ / 4 - 1;
  for (std::uint32_t k = 0; k < n_difat && difat_sector <= kMaxRegular; ++k) {
    if (k > n_sectors) return std::unexpected(std::string("compound file: DIFAT chain loops"));
    const std::string_view sec = cf.sector(difat_sector);
    if (sec.size() < cf.sector_size_) return std::unexpected(std::string("compound file: truncated DIFAT"));
    for (std::uint32_t i = 0; i < per_difat; ++i) {
      const std::uint32_t s = u32(sec, i * 4);
      if (s <= kMaxRegular) fat_sectors.push_back(s);
    }
    difat_sector = u32(sec, per_difat * 4);
  }
  if (fat_sectors.size() > n_sectors + 1) return std::unexpected(std::string("compound file: allocation table too large"));
  cf.fat_.reserve(fat_sectors.size() * (cf.sector_size_ / 4));
  for (std::uint32_t s : fat_sectors) {
    const std::string_view sec = cf.sector(s);
    if (sec.size() < cf.sector_size_) return std::unexpected(std::string("compound file: truncated allocation table"));
    for (std::uint32_t i = 0; i < cf.sector_size_ / 4; ++i) cf.fat_.push_back(u32(sec, i * 4));
  }

  // The directory.
  auto dir_chain = cf.chain(first_dir, cf.fat_);
  if (!dir_chain) return std::unexpected(dir_chain.error());
  for (std::uint32_t s : *dir_chain) {
    const std::string_view sec = cf.sector(s);
    for (std::size_t at = 0; at + 128 <= sec.size(); at += 128) {
      DirectoryEntry e;
      const std::uint16_t name_bytes = std::min<std::uint16_t>(u16(sec, at + 0x40), 64);
      for (std::size_t i = 0; i + 1 < name_bytes; i += 2) {
        const char16_t c = u16(sec, at + i);
        if (c == 0) break;
        e.name.push_back(c);
      }
      e.type = static_cast<std::uint8_t>(sec[at + 0x42]);
      e.start = u32(sec, at + 0x74);
      e.size = cf.sector_size_ == 512 ? u32(sec, at + 0x78) : u64(sec, at + 0x78);
      cf.entries_.push_back(std::move(e));
    }
  }
  if (cf.entries_.empty() || cf.entries_[0].type != 5) return std::unexpected(std::string("compound file: no root entry"));

  // The mini stream (held by the root entry) and its allocation table.
  auto mini_fat_chain = cf.chain(first_mini_fat == kFree ? kEndOfChain : first_mini_fat, cf.fat_);
  if (!mini_fat_chain) return std::unexpected(mini_fat_chain.error());
  for (std::uint32_t s : *mini_fat_chain) {
    const std::string_view sec = cf.sector(s);
    for (std::size_t i = 0; i + 4 <= sec.size(); i += 4) cf.mini_fat_.push_back(u32(sec, i));
  }
  const DirectoryEntry& root = cf.entries_[0];
  if (root.size > 0) {
    auto mini_chain = cf.chain(root.start, cf.fat_);
    if (!mini_chain) return std::unexpected(mini_chain.error());
    cf.mini_stream_.reserve(mini_chain->size() * cf.sector_size_);
    for (std::uint32_t s : *mini_chain) cf.mini_stream_.append(cf.sector(s));
  }
  return cf;
}

std::optional<std::size_t> CompoundFile::find_stream(std::u16string_view name) const {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const DirectoryEntry& e = entries_[i];
    if (e.type != 2 || e.name.size() != name.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < name.size() && same; ++k) same = lower(e.name[k]) == lower(name[k]);
    if (same) return i;
  }
  return std::nullopt;
}

std::expected<std::string, std::string> CompoundFile::read_stream(std::size_t index) const {
  const DirectoryEntry& e = entries_.at(index);
  std::string out;
  if (e.size == 0) return out;
  if (e.size < mini_cutoff_) {
    auto c = chain(e.start, mini_fat_);
    if (!c) return std::unexpected(c.error());
    for (std::uint32_t s : *c) {
      const std::uint64_t offset = static_cast<std::uint64_t>(s) * mini_sector_size_;
      if (offset >= mini_stream_.size()) return std::unexpected(std::string("compound file: stream leaves the mini stream"));
      out.append(std::string_view(mini_stream_).substr(static_cast<std::size_t>(offset), mini_sector_size_));
    }
  } else {
    auto c = chain(e.start, fat_);
    if (!c) return std::unexpected(c.error());
    out.reserve(c->size() * sector_size_);
    for (std::uint32_t s : *c) out.append(sector(s));
  }
  if (out.size() < e.size) return std::unexpected(std::string("compound file: stream is truncated"));
  out.resize(static_cast<std::size_t>(e.size));
  return out;
}

}  // namespace vesko::cfb
