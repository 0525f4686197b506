/*
 * Turns the bytes of a compound file into tables that the const lookups and reads then use. open
 * takes the header first, then the allocation table, the directory, and last the mini allocation
 * table and mini stream. That order matters, since every chain needs the allocation table and the
 * mini stream's start stands in the root entry. build_walk then gives each reachable entry a path.
 * Lookups by path search that walk, lookups by bare name search the raw entries, and both give an
 * index for read_stream.
 */
#include "adapter/compound_file.hpp"

#include <algorithm>
#include <cstring>

#include "encoding/utf8.hpp"

namespace vesko::cfb {

namespace {

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFree = 0xFFFFFFFF;
// Larger values are marks such as free or end of chain, so a slot names a real sector only when it
// is at most this.
constexpr std::uint32_t kMaxRegular = 0xFFFFFFFA;
// The literal carries a terminating zero as a ninth byte, so the comparison must give the length 8
// and not sizeof.
constexpr char kSignature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// Little-endian: bytes 34 12 give 0x1234. The casts to unsigned char keep bytes from 0x80 up from
// being sign-extended. Nothing here checks bounds, so callers make sure that the field lies inside
// the view.
std::uint16_t u16(std::string_view s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}
std::uint32_t u32(std::string_view s, std::size_t at) {
  return static_cast<std::uint32_t>(u16(s, at)) | (static_cast<std::uint32_t>(u16(s, at + 2)) << 16);
}
std::uint64_t u64(std::string_view s, std::size_t at) {
  return static_cast<std::uint64_t>(u32(s, at)) | (static_cast<std::uint64_t>(u32(s, at + 4)) << 32);
}

constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;

char16_t lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// A directory name as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string entry_name_utf8(std::u16string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    char32_t c = name[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
        // extra ++i then skips the low half, which would otherwise be written again as U+FFFD.
        c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(name[i + 1]) - 0xDC00);
        ++i;
      } else {
        c = 0xFFFD;
      }
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    utf8::append(out, c);
  }
  return out;
}

// Folds only A to Z. Bytes of multi-byte UTF-8 characters lie outside that range and must match
// exactly, so accented letters stay case-sensitive.
bool ascii_iequal_utf8(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool CompoundFile::has_signature(std::string_view bytes) {
  // The 512-byte minimum covers every header field that open reads, so those reads need no checks
  // of their own.
  return bytes.size() >= 512 && std::memcmp(bytes.data(), kSignature, 8) == 0;
}

std::string_view CompoundFile::sector(std::uint32_t index) const {
  // The header takes the place of one sector, hence the + 1: with 512-byte sectors, index 0 starts
  // at 512 and index 3 at 2048. The 64-bit product cannot wrap for a large index. An index past
  // the end gives an empty view and a cut-off last sector a short one, so callers check the size.
  const std::uint64_t offset = (static_cast<std::uint64_t>(index) + 1) * sector_size_;
  if (offset >= bytes_.size()) return {};
  return bytes_.substr(static_cast<std::size_t>(offset),
                       static_cast<std::size_t>(std::min<std::uint64_t>(sector_size_, bytes_.size() - offset)));
}

// Collects the sector numbers from start by following table, where slot s holds the number after
// s. It serves both the main and the mini allocation table. A start equal to the end mark gives an
// empty list, not an error.
std::expected<std::vector<std::uint32_t>, std::string> CompoundFile::chain(
    std::uint32_t start, const std::vector<std::uint32_t>& table) const {
  std::vector<std::uint32_t> out;
  std::uint32_t s = start;
  while (s != kEndOfChain) {
    if (s >= table.size()) return std::unexpected(std::string("compound file: sector chain leaves the allocation table"));
    // A chain without repeats has at most one entry per table slot, so a longer one has come back
    // on itself. This also bounds the memory used.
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
  // Checked before the shifts below, so sectors are 512 or 4096 bytes and mini sectors 64.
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
    // The 109 slots fill the header exactly: 0x4C + 109 * 4 = 512.
    const std::uint32_t s = u32(bytes, 0x4C + i * 4);
    if (s <= kMaxRegular) fat_sectors.push_back(s);
  }
  // The last slot of a DIFAT sector links to the next one, which leaves 127 of 128 slots for
  // 512-byte sectors.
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
  // The order must be kept: the link of sector s is read as fat_[s], so the tables are joined in
  // the order they were listed.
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
    // Unused slots are stored too, because left, right and child are slot numbers and must keep
    // matching positions in entries_.
    for (std::size_t at = 0; at + 128 <= sec.size(); at += 128) {
      DirectoryEntry e;
      // The length is in bytes and is capped at the 64 the name field holds, so a false length
      // cannot read into the fields after it.
      const std::uint16_t name_bytes = std::min<std::uint16_t>(u16(sec, at + 0x40), 64);
      for (std::size_t i = 0; i + 1 < name_bytes; i += 2) {
        const char16_t c = u16(sec, at + i);
        if (c == 0) break;
        e.name.push_back(c);
      }
      e.type = static_cast<std::uint8_t>(sec[at + 0x42]);
      e.left = u32(sec, at + 0x44);
      e.right = u32(sec, at + 0x48);
      e.child = u32(sec, at + 0x4C);
      e.start = u32(sec, at + 0x74);
      // With 512-byte sectors only the low half of the size field counts; the high half is
      // ignored.
      e.size = cf.sector_size_ == 512 ? u32(sec, at + 0x78) : u64(sec, at + 0x78);
      cf.entries_.push_back(std::move(e));
    }
  }
  // build_walk and the mini stream below both use entry 0 without a check of their own, so it must
  // exist and be the root.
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
    // The mini stream's sectors may be scattered over the file, so they are copied into one string
    // that mini sector offsets can index directly.
    cf.mini_stream_.reserve(mini_chain->size() * cf.sector_size_);
    for (std::uint32_t s : *mini_chain) cf.mini_stream_.append(cf.sector(s));
  }
  cf.build_walk();
  return cf;
}

void CompoundFile::build_walk() {
  // Iterative throughout: the directory comes from the file, so neither its
  // depth nor its sibling trees may reach the call stack, and an entry
  // already taken ends any link that leads back to it.
  std::vector<bool> seen(entries_.size(), false);
  seen[0] = true;
  walk_.push_back(WalkEntry{0, entries_[0].type, "/"});

  // The children of a storage: its sibling tree, in order (left, self, right).
  auto children_of = [&](std::uint32_t top) {
    std::vector<std::uint32_t> out;
    std::vector<std::uint32_t> pending;
    std::uint32_t at = top;
    auto usable = [&](std::uint32_t i) { return i != kNoEntry && i < entries_.size() && !seen[i]; };
    // An in-order walk with its own stack: for top 2 with left 1 and right 3, 2 and 1 are stacked,
    // then 1, 2 and 3 come out. Entries are marked when stacked, so a left link back to an
    // ancestor stops there.
    while (usable(at) || !pending.empty()) {
      while (usable(at)) {
        seen[at] = true;
        pending.push_back(at);
        at = entries_[at].left;
      }
      if (pending.empty()) break;
      const std::uint32_t node = pending.back();
      pending.pop_back();
      out.push_back(node);
      at = entries_[node].right;
    }
    return out;
  };

  struct Pending {
    std::uint32_t entry;
    std::size_t parent;  // index into walk_
  };
  std::vector<Pending> stack;
  auto push_children = [&](std::uint32_t storage, std::size_t parent) {
    const std::vector<std::uint32_t> kids = children_of(entries_[storage].child);
    // Pushed in reverse, so the first sibling is popped first and its whole subtree is walked
    // before the next sibling.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(Pending{*it, parent});
  };
  push_children(0, 0);
  while (!stack.empty()) {
    const Pending p = stack.back();
    stack.pop_back();
    const DirectoryEntry& e = entries_[p.entry];
    std::string path = walk_[p.parent].path;
    // The root's path is already "/", so a separator is added only below it: "/" gives
    // "/BodyText", then "/BodyText/Section0".
    if (path.size() > 1) path.push_back('/');
    path += entry_name_utf8(e.name);
    walk_.push_back(WalkEntry{p.entry, e.type, std::move(path)});
    if (e.type == 1) push_children(p.entry, walk_.size() - 1);
  }
}

std::vector<std::string> CompoundFile::stream_paths() const {
  std::vector<std::string> out;
  for (const WalkEntry& w : walk_)
    if (w.type == 2) out.push_back(w.path);
  return out;
}

std::optional<std::size_t> CompoundFile::find_path(std::string_view path) const {
  for (const WalkEntry& w : walk_)
    if (w.type == 2 && ascii_iequal_utf8(w.path, path)) return w.entry;
  return std::nullopt;
}

std::expected<std::string, std::string> CompoundFile::read_path(std::string_view path) const {
  const std::optional<std::size_t> at = find_path(path);
  if (!at) return std::unexpected("compound file: no stream " + std::string(path));
  return read_stream(*at);
}

// Searches the entries in directory order, whether or not the walk reaches them. Where two
// storages hold streams of the same name, the lower index wins; find_path tells them apart.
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
  std::string out;
  if (auto read = read_stream(index, out); !read) return std::unexpected(std::move(read.error()));
  return out;
}

std::expected<void, std::string> CompoundFile::read_path(std::string_view path, std::string& out) const {
  const std::optional<std::size_t> at = find_path(path);
  // A missing path returns before out is touched, whereas a failure inside read_stream leaves it
  // cleared or partly filled.
  if (!at) return std::unexpected("compound file: no stream " + std::string(path));
  return read_stream(*at, out);
}

std::expected<void, std::string> CompoundFile::read_stream(std::size_t index, std::string& out) const {
  // at throws for an index outside the directory; the other failures come back as error strings.
  const DirectoryEntry& e = entries_.at(index);
  out.clear();
  if (e.size == 0) return {};
  // The size alone decides which table e.start belongs to, with the cutoff taken from the header.
  if (e.size < mini_cutoff_) {
    auto c = chain(e.start, mini_fat_);
    if (!c) return std::unexpected(c.error());
    for (std::uint32_t s : *c) {
      // No header precedes the mini stream, so there is no + 1 here: mini sector 3 starts at 192.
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
  // Sectors past the end of the file add nothing, so missing data shows up here as a short result.
  // Otherwise the padding is cut: a 100-byte stream fills two mini sectors, 128 bytes, and is
  // trimmed to 100.
  if (out.size() < e.size) return std::unexpected(std::string("compound file: stream is truncated"));
  out.resize(static_cast<std::size_t>(e.size));
  return {};
}

}  // namespace vesko::cfb
