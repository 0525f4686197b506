#include "vesko-zip/src/zip_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include "error/interrupt.hpp"
#include "vesko-zip/src/member_decoder.hpp"

#include "platform/regular_file.hpp"

namespace vesko::zip {

namespace {

std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t u64(const unsigned char* p) {
  return static_cast<std::uint64_t>(u32(p)) | (static_cast<std::uint64_t>(u32(p + 4)) << 32);
}
const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Random access to the archive's bytes: a file descriptor or a buffer.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t size() const = 0;
  // Exactly `length` bytes at `offset` into `out`; false when they are not there.
  virtual bool read_at(std::uint64_t offset, std::size_t length, std::string& out) const = 0;
};

class BufferSource final : public Source {
 public:
  explicit BufferSource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool read_at(std::uint64_t offset, std::size_t length, std::string& out) const override {
    if (offset > bytes_.size() || length > bytes_.size() - offset) return false;
    out.assign(bytes_.substr(static_cast<std::size_t>(offset), length));
    return true;
  }

 private:
  std::string_view bytes_;
};

class FileSource final : public Source {
 public:
  FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~FileSource() override {
    if (fd_ >= 0) ::close(fd_);
  }
  std::uint64_t size() const override { return size_; }
  bool read_at(std::uint64_t offset, std::size_t length, std::string& out) const override {
    if (offset > size_ || length > size_ - offset) return false;
    out.resize(length);
    std::size_t got = 0;
    while (got < length) {
      const ssize_t r = ::pread(fd_, out.data() + got, length - got, static_cast<off_t>(offset + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    return true;
  }

 private:
  int fd_;
  std::uint64_t size_;
};

constexpr std::size_t kEocdSize = 22;
constexpr std::size_t kMaxComment = 65535;

std::expected<ZipDirectory, std::string> parse_directory(const Source& src) {
  const std::uint64_t file_size = src.size();
  if (file_size < kEocdSize) return std::unexpected(std::string("Not a zip archive"));
  const std::uint64_t tail_len = std::min<std::uint64_t>(file_size, kEocdSize + kMaxComment);
  std::string tail;
  if (!src.read_at(file_size - tail_len, static_cast<std::size_t>(tail_len), tail)) {
    return std::unexpected(std::string("Read error"));
  }
  // The last end record whose comment reaches the end of the file (or, failing
  // that, the last end record at all).
  std::optional<std::size_t> eocd;
  for (std::size_t i = tail.size() - kEocdSize + 1; i-- > 0;) {
    const unsigned char* p = bytes_of(tail) + i;
    if (p[0] != 'P' || p[1] != 'K' || p[2] != 5 || p[3] != 6) continue;
    if (!eocd) eocd = i;
    if (i + kEocdSize + u16(p + 20) == tail.size()) {
      eocd = i;
      break;
    }
  }
  if (!eocd) return std::unexpected(std::string("Not a zip archive"));
  const unsigned char* e = bytes_of(tail) + *eocd;
  const std::uint64_t eocd_pos = file_size - tail_len + *eocd;
  std::uint64_t count = u16(e + 10);
  bool wide_count = false;  // a ZIP64 count: 64 bits, compared whole
  std::uint64_t cd_size = u32(e + 12);
  std::uint64_t cd_offset = u32(e + 16);
  std::uint64_t cd_end = eocd_pos;  // where the directory is expected to end
  // ZIP64: the locator sits right before the end record.
  if (eocd_pos >= 20) {
    std::string loc;
    if (src.read_at(eocd_pos - 20, 20, loc) && u32(bytes_of(loc)) == 0x07064b50) {
      const std::uint64_t rec_pos = u64(bytes_of(loc) + 8);
      std::string rec;
      if (!src.read_at(rec_pos, 56, rec) || u32(bytes_of(rec)) != 0x06064b50) {
        // The record may sit elsewhere when data was prepended; look right before the locator.
        if (eocd_pos < 76 || !src.read_at(eocd_pos - 76, 56, rec) || u32(bytes_of(rec)) != 0x06064b50) {
          return std::unexpected(std::string("Not a zip archive"));
        }
        cd_end = eocd_pos - 76;
      } else {
        cd_end = eocd_pos - 20 - 56;
        if (rec_pos + 56 <= eocd_pos - 20) cd_end = rec_pos;
      }
      count = u64(bytes_of(rec) + 32);
      wide_count = true;
      cd_size = u64(bytes_of(rec) + 40);
      cd_offset = u64(bytes_of(rec) + 48);
    }
  }
  if (cd_size > cd_end) return std::unexpected(std::string("Not a zip archive"));
  // Bytes prepended to the archive (a self-extractor's stub) shift every offset.
  const std::uint64_t cd_pos = cd_end - cd_size;
  if (cd_offset > cd_pos) return std::unexpected(std::string("Not a zip archive"));
  const std::uint64_t shift = cd_pos - cd_offset;
  std::string cd;
  if (!src.read_at(cd_pos, static_cast<std::size_t>(cd_size), cd)) return std::unexpected(std::string("Read error"));

  // The directory is read by its size and offset, entry after entry, as the
  // readers people use read it: the end record's count is only a claim, and
  // one that disagrees is reported, never trusted to hide entries.
  ZipDirectory dir;
  // Every entry takes at least 46 bytes: room for no more than the
  // directory can hold, whatever the count says.
  const std::uint64_t fit = cd_size / 46;
  dir.kept.reserve(static_cast<std::size_t>(std::min(count, fit)));
  // The names, extra fields and comments share what the fixed fields leave.
  dir.names.reserve(static_cast<std::size_t>(cd_size - 46 * std::min(count, fit)));
  std::size_t pos = 0;
  while (cd.size() - pos >= 4) {
    const unsigned char* p = bytes_of(cd) + pos;
    if (u32(p) != 0x02014b50) {
      // Another record may close the directory (a digital signature); the
      // entries it promised must all be there before it.
      if (dir.size() < std::min(count, fit)) return std::unexpected(std::string("Zip archive inconsistent"));
      break;
    }
    if (cd.size() - pos < 46) return std::unexpected(std::string("Zip archive inconsistent"));
    ZipDirectory::Record entry;
    entry.flags = u16(p + 8);
    entry.method = u16(p + 10);
    entry.crc = u32(p + 16);
    entry.compressed = u32(p + 20);
    entry.size = u32(p + 24);
    const std::size_t name_len = u16(p + 28), extra_len = u16(p + 30), comment_len = u16(p + 32);
    entry.local_offset = u32(p + 42);
    const std::size_t total = 46 + name_len + extra_len + comment_len;
    if (cd.size() - pos < total) return std::unexpected(std::string("Zip archive inconsistent"));
    // The names lie in the directory, which is under 4 GiB when its size
    // reads from the 32-bit field; a ZIP64 one past that is refused.
    if (dir.names.size() + name_len > UINT32_MAX) return std::unexpected(std::string("Zip archive inconsistent"));
    entry.name_at = static_cast<std::uint32_t>(dir.names.size());
    entry.name_size = static_cast<std::uint16_t>(name_len);
    dir.names.append(cd, pos + 46, name_len);
    // The ZIP64 extra field holds, in order, each 32-bit field that is all ones.
    const unsigned char* x = p + 46 + name_len;
    std::size_t left = extra_len;
    while (left >= 4) {
      const std::uint16_t id = u16(x), len = u16(x + 2);
      if (len > left - 4) break;
      if (id == 0x0001) {
        const unsigned char* f = x + 4;
        std::size_t fl = len;
        const auto take = [&](std::uint64_t& field) {
          if (field != 0xFFFFFFFFu) return;
          if (fl < 8) return;
          field = u64(f);
          f += 8;
          fl -= 8;
        };
        take(entry.size);
        take(entry.compressed);
        take(entry.local_offset);
      }
      x += 4 + len;
      left -= 4 + len;
    }
    entry.local_offset += shift;
    dir.add(entry);
    pos += total;
  }
  // A count of 16 bits held a count past 65,535 as its low bits.
  const std::uint64_t found = dir.size();
  if (wide_count ? found != count : (found & 0xFFFF) != count) dir.declared_count = count;
  return dir;
}

}  // namespace

void ZipDirectory::add(const Record& r) {
  Kept k;
  k.crc = r.crc;
  k.name_at = r.name_at;
  k.name_size = r.name_size;
  k.method = r.method;
  k.flags = r.flags;
  if (r.size > UINT32_MAX || r.compressed > UINT32_MAX || r.local_offset > UINT32_MAX) {
    k.wide = 1;
    wide.emplace(kept.size(), std::array<std::uint64_t, 3>{r.size, r.compressed, r.local_offset});
  } else {
    k.size = static_cast<std::uint32_t>(r.size);
    k.compressed = static_cast<std::uint32_t>(r.compressed);
    k.local_offset = static_cast<std::uint32_t>(r.local_offset);
  }
  kept.push_back(k);
}

namespace {

std::vector<ZipEntry> entries_of(const ZipDirectory& dir) {
  std::vector<ZipEntry> out;
  out.reserve(dir.size());
  for (std::size_t i = 0; i < dir.size(); ++i) {
    const ZipEntryView e = dir[i];
    out.push_back(ZipEntry{std::string(e.name), e.size, e.compressed, e.local_offset, e.method, e.crc, e.flags});
  }
  return out;
}


// Whether an output passes the ratio to the member's whole compressed size.
bool past_ratio(std::uint64_t produced, std::uint64_t compressed, const ReadLimits& limits) {
  return produced > limits.ratio_floor &&
         static_cast<unsigned __int128>(produced) >
             static_cast<unsigned __int128>(limits.max_ratio) * std::max<std::uint64_t>(compressed, 1);
}

// A deflated member read whole through ISA-L's inflate, straight into
// `out`, under the bounds the chunked road keeps and with the same check of
// its CRC. True when the member came out whole and sound; otherwise the
// chunked road reads it again from the start and its verdict, with its
// message, stands.
bool inflate_whole(const Source& src, std::uint64_t data_at, const ZipEntryView& entry, const ReadLimits& limits,
                   std::string& out) {
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  std::string raw;
  std::uint64_t taken = 0;
  std::uint32_t crc = 0;
  FastInflateSteps steps;
  steps.feed = [&](std::string_view& piece, bool& last) {
    // The compressed bytes a quarter of an output chunk at a time: little
    // held beside the member's own buffer.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(entry.compressed - taken, kChunk / 4));
    if (!src.read_at(data_at + taken, n, raw)) return false;
    taken += n;
    piece = raw;
    last = taken == entry.compressed;
    return true;
  };
  steps.room = [&](std::string& o) {
    const std::size_t have = o.size();
    if (o.capacity() == have) o.reserve(std::max(have * 2, have + kChunk));
    return std::min(kChunk, o.capacity() - have);
  };
  steps.past_limits = [&](std::uint64_t produced, std::uint64_t) {
    return produced > limits.max_bytes || past_ratio(produced, entry.compressed, limits);
  };
  steps.produced = [&](std::string_view piece) {
    crc = crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
  };
  return inflate_fast(out, steps) == FastInflate::Done && crc == entry.crc;
}

}  // namespace

FastInflate inflate_fast(std::string& out, const FastInflateSteps& steps) {
  auto s = std::make_unique<inflate_state>();
  isal_inflate_init(s.get());
  s->crc_flag = ISAL_DEFLATE;
  std::uint64_t fed = 0;
  bool last = false;
  for (;;) {
    if (s->avail_in == 0 && !last) {
      std::string_view piece;
      if (!steps.feed(piece, last)) return FastInflate::Unfinished;
      s->next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(piece.data()));
      s->avail_in = static_cast<std::uint32_t>(piece.size());
      fed += piece.size();
    }
    const std::size_t room = steps.room(out);
    const std::size_t have = out.size();
    const std::uint32_t in_before = s->avail_in;
    int rc = ISAL_DECOMP_OK;
    std::size_t got = 0;
    out.resize_and_overwrite(have + room, [&](char* p, std::size_t) {
      s->next_out = reinterpret_cast<std::uint8_t*>(p + have);
      s->avail_out = static_cast<std::uint32_t>(room);
      rc = isal_inflate(s.get());
      got = room - s->avail_out;
      return have + got;
    });
    if (rc < 0) return FastInflate::Unfinished;
    // The decoders read a few bytes ahead each in their own way: near the
    // ratio's edge the zlib road decides.
    const std::uint64_t taken = fed - s->avail_in;
    if (steps.past_limits(out.size(), taken > 64 ? taken - 64 : 0)) return FastInflate::Unfinished;
    if (interrupt::poll(got + 1)) return FastInflate::Interrupted;
    if (steps.produced) steps.produced(std::string_view(out).substr(have, got));
    if (s->block_state == ISAL_BLOCK_FINISH) return FastInflate::Done;
    // No progress with nothing left to feed: the data ends early.
    if (got == 0 && s->avail_in == in_before && last) return FastInflate::Unfinished;
  }
}

struct ZipArchive::State {
  // The directory, here so that lookups by name may keep views of its names
  // while the archive moves.
  ZipDirectory directory;
  std::unique_ptr<std::string> bytes;  // the archive's bytes, when it keeps them
  std::unique_ptr<Source> source;
  // One 64 KiB window of the file: checking local headers in directory order
  // reads the file in windows rather than once per entry.
  std::string window;
  std::uint64_t window_at = 0;
  // Built on the first lookup by name: the first entry of each name.
  std::unordered_map<std::string_view, std::size_t> by_name;
  // The entries with names of their own, made on the first request.
  std::once_flag entries_made;
  std::vector<ZipEntry> entries;
};

ZipArchive::ZipArchive(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

std::expected<std::vector<ZipEntry>, std::string> read_central_directory(std::string_view bytes) {
  auto dir = parse_directory(BufferSource(bytes));
  if (!dir) return std::unexpected(std::move(dir.error()));
  return entries_of(*dir);
}

const ZipDirectory& ZipArchive::directory() const { return state_->directory; }
std::size_t ZipArchive::size() const { return state_->directory.size(); }
std::optional<std::uint64_t> ZipArchive::miscounted() const { return state_->directory.declared_count; }
ZipEntryView ZipArchive::entry(std::size_t index) const { return state_->directory[index]; }

const std::vector<ZipEntry>& ZipArchive::entries() const {
  std::call_once(state_->entries_made, [this] { state_->entries = entries_of(directory()); });
  return state_->entries;
}

std::expected<ZipArchive, std::string> ZipArchive::open(const std::string& path) {
  auto state = std::make_unique<State>();
  auto file = platform::RegularFile::open(path);
  if (!file) return std::unexpected(file.error().reason());
  const std::uint64_t size = file->size();
  state->source = std::make_unique<FileSource>(file->release(), size);
  auto entries = parse_directory(*state->source);
  if (!entries) return std::unexpected(std::move(entries.error()));
  ZipArchive archive(std::move(state));
  archive.state_->directory = std::move(*entries);
  return archive;
}

std::expected<ZipArchive, std::string> ZipArchive::from_bytes(std::string bytes) {
  auto state = std::make_unique<State>();
  state->bytes = std::make_unique<std::string>(std::move(bytes));
  const std::string_view kept = *state->bytes;
  return in_memory(std::move(state), kept);
}

std::expected<ZipArchive, std::string> ZipArchive::lending(std::string_view bytes) {
  return in_memory(std::make_unique<State>(), bytes);
}

std::expected<ZipArchive, std::string> ZipArchive::in_memory(std::unique_ptr<State> state, std::string_view bytes) {
  state->source = std::make_unique<BufferSource>(bytes);
  auto entries = parse_directory(*state->source);
  if (!entries) return std::unexpected(std::move(entries.error()));
  ZipArchive archive(std::move(state));
  archive.state_->directory = std::move(*entries);
  return archive;
}

std::expected<void, std::string> ZipArchive::check_local_header(std::size_t index) const {
  if (index >= directory().size()) return std::unexpected(std::string("Invalid argument"));
  const std::uint64_t at = directory().local_offset(index);
  State& st = *state_;
  if (st.window.size() < 4 || at < st.window_at || at - st.window_at > st.window.size() - 4) {
    const std::uint64_t size = st.source->size();
    const std::uint64_t len = at < size ? std::min<std::uint64_t>(size - at, 65536) : 0;
    if (len < 4 || !st.source->read_at(at, static_cast<std::size_t>(len), st.window)) {
      st.window.clear();
      return std::unexpected("Not a zip archive: entry " + std::to_string(index) + " has no local header");
    }
    st.window_at = at;
  }
  if (std::string_view(st.window).substr(static_cast<std::size_t>(at - st.window_at), 4) != std::string_view("PK\x03\x04", 4)) {
    return std::unexpected("Not a zip archive: entry " + std::to_string(index) + " has no local header");
  }
  return {};
}

void ZipArchive::checks_done() const { std::string().swap(state_->window); }

namespace {

// A member found for reading: its entry, where its data starts (after the
// local header, its name and its extra field) and the decoder of its method.
struct LocatedMember {
  ZipEntryView entry;
  std::uint64_t data_at = 0;
  std::unique_ptr<MemberDecoder> decoder;
};

std::expected<LocatedMember, ReadFailure> locate_member(const ZipDirectory& dir, const Source& src,
                                                        std::size_t index) {
  using Kind = ReadFailure::Kind;
  if (index >= dir.size()) return std::unexpected(ReadFailure{Kind::Refused, "Invalid argument", 0, 0});
  const ZipEntryView entry = dir[index];
  if (entry.encrypted() || entry.method == 99) {
    return std::unexpected(ReadFailure{Kind::Refused, "No password provided", 0, 0});
  }
  auto decoder = make_decoder(entry.method, entry.flags, entry.size);
  if (!decoder) return std::unexpected(ReadFailure{Kind::Refused, std::move(decoder.error()), 0, 0});
  std::string raw;
  if (!src.read_at(entry.local_offset, 30, raw) || u32(bytes_of(raw)) != 0x04034b50) {
    return std::unexpected(ReadFailure{Kind::Refused, "Not a zip archive: the local header is missing", 0, 0});
  }
  const std::uint64_t data_at = entry.local_offset + 30 + u16(bytes_of(raw) + 26) + u16(bytes_of(raw) + 28);
  if (data_at > src.size() || entry.compressed > src.size() - data_at) {
    return std::unexpected(ReadFailure{Kind::Failed, "Premature end of file", 0, 0});
  }
  return LocatedMember{entry, data_at, std::move(*decoder)};
}

// A member whose declared size already passes the ratio to its compressed
// size: refused before anything is decompressed.
std::optional<ReadFailure> declared_past_ratio(const ZipEntryView& entry, const ReadLimits& limits) {
  if (!past_ratio(entry.size, entry.compressed, limits)) return std::nullopt;
  return ReadFailure{ReadFailure::Kind::Ratio, {}, entry.size, limits.max_ratio, true};
}

// The bounds output is held to as it comes out, on both chunked roads: its
// size, its ratio to the member's compressed size, and an interrupt.
std::optional<ReadFailure> past_bounds(std::uint64_t produced, std::uint64_t compressed, std::size_t got,
                                       const ReadLimits& limits) {
  using Kind = ReadFailure::Kind;
  if (produced > limits.max_bytes) return ReadFailure{Kind::TooLarge, {}, produced, limits.max_bytes};
  if (past_ratio(produced, compressed, limits)) return ReadFailure{Kind::Ratio, {}, produced, limits.max_ratio};
  if (interrupt::poll(got + 1)) return ReadFailure{Kind::Failed, interrupt::kInterruptedMessage, produced, 0};
  return std::nullopt;
}

}  // namespace

std::expected<std::string, ReadFailure> ZipArchive::decode(std::size_t index, const ReadLimits& limits,
                                                          std::uint64_t prefix) const {
  using Kind = ReadFailure::Kind;
  const Source& src = *state_->source;
  auto located = locate_member(directory(), src, index);
  if (!located) return std::unexpected(std::move(located.error()));
  auto& [entry, data_at, decoder] = *located;
  if (prefix == UINT64_MAX) {
    if (auto past = declared_past_ratio(entry, limits)) return std::unexpected(std::move(*past));
  }
  std::string raw;
  // Read a chunk at a time, the output counted against the bounds and the
  // ratio to the member's compressed size as it comes: a member whose
  // declared size lies stops where its output shows it, not at the end of
  // its claim.
  constexpr std::size_t kChunk = std::size_t{1} << 16;
  std::string out;
  // Small members stay on the chunked road: the fast decoder's set-up would
  // cost them more than it saves.
  constexpr std::uint64_t kWholeFrom = std::uint64_t{64} << 10;
  const bool whole = entry.method == 8 && prefix == UINT64_MAX && entry.size >= kWholeFrom;
  // Room for the size the directory gives, up to what any member may put out
  // before its ratio is checked: no copy at each doubling of a large member,
  // and a claimed size asks for no more than the bounds let through. A whole
  // read takes a little more, so that the call that reads the end of the
  // data finds room without the buffer growing.
  out.reserve(static_cast<std::size_t>(std::min({entry.size, prefix, limits.max_bytes, limits.ratio_floor}) +
                                       (whole ? 64 : 0)));
  if (whole) {
    if (inflate_whole(src, data_at, entry, limits, out)) return out;
    out.clear();
  }
  char buf[kChunk];
  std::uint64_t taken = 0;  // compressed bytes read
  uLong crc = crc32(0L, Z_NULL, 0);
  std::string_view pending;
  while (!decoder->ended() && out.size() < prefix) {
    if (pending.empty() && taken < entry.compressed) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(entry.compressed - taken, kChunk));
      if (!src.read_at(data_at + taken, n, raw)) return std::unexpected(ReadFailure{Kind::Failed, "Read error", out.size(), 0});
      taken += n;
      pending = raw;
    }
    const bool last = taken == entry.compressed;
    const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, prefix - out.size()));
    auto got = decoder->decode(pending, last, buf, room);
    if (!got) return std::unexpected(ReadFailure{Kind::Failed, std::move(got.error()), out.size(), 0});
    if (*got == 0 && pending.empty() && last && !decoder->ended()) {
      return std::unexpected(ReadFailure{Kind::Failed, "unexpected end of compressed data", out.size(), 0});
    }
    const std::uint64_t produced = out.size() + *got;
    if (auto past = past_bounds(produced, entry.compressed, *got, limits)) return std::unexpected(std::move(*past));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buf), static_cast<uInt>(*got));
    out.append(buf, *got);
  }
  if (out.size() >= prefix) {
    out.resize(static_cast<std::size_t>(prefix));
    return out;
  }
  if (crc != entry.crc) return std::unexpected(ReadFailure{Kind::Failed, "CRC error", out.size(), 0});
  return out;
}

std::expected<std::string, ReadFailure> ZipArchive::read(std::size_t index, const ReadLimits& limits) const {
  return decode(index, limits, UINT64_MAX);
}

std::expected<std::string, ReadFailure> ZipArchive::read_prefix(std::size_t index, std::uint64_t max_bytes) const {
  return decode(index, ReadLimits{}, max_bytes);
}

// The stream follows the whole read step for step: a large deflated member
// through ISA-L, handing out its output as it comes (so only members within
// the ratio floor, where the ratio is never checked); at any trouble, the
// chunked road reads the member again from its start, passes over what was
// handed out, and its verdict stands, with the same 64 KiB steps and checks
// as `decode`.
struct MemberStream::State {
  static constexpr std::size_t kChunk = std::size_t{1} << 16;
  const Source* src = nullptr;
  ZipEntryView entry;
  std::uint64_t data_at = 0;
  ReadLimits limits;
  std::uint64_t handed = 0;  // output handed out
  bool done = false;
  // ISA-L, while it serves.
  std::unique_ptr<inflate_state> fast;
  std::string fast_raw;
  std::uint64_t fast_taken = 0;
  std::uint32_t fast_crc = 0;
  bool fast_finished = false;
  // The chunked road.
  std::unique_ptr<MemberDecoder> decoder;
  std::string raw;
  std::string_view pending;
  std::uint64_t taken = 0;
  std::uint64_t decoded = 0;  // output decoded by this road
  uLong crc = 0;
  std::string buf;            // one step's output
  std::size_t ready_at = 0;   // what of `buf` is not handed out yet
  std::uint64_t skip = 0;     // output the fast road handed out already

  // Output appended, or none when the fast road gives up.
  std::optional<std::size_t> fast_read(std::string& out, std::size_t room);
  std::expected<std::size_t, ReadFailure> chunked_read(std::string& out, std::size_t room);
};

std::optional<std::size_t> MemberStream::State::fast_read(std::string& out, std::size_t room) {
  inflate_state& s = *fast;
  const std::size_t start = out.size();
  for (;;) {
    if (fast_finished) return std::size_t{0};
    if (s.avail_in == 0 && fast_taken < entry.compressed) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(entry.compressed - fast_taken, kChunk));
      if (!src->read_at(data_at + fast_taken, n, fast_raw)) break;
      fast_taken += n;
      s.next_in = reinterpret_cast<std::uint8_t*>(fast_raw.data());
      s.avail_in = static_cast<std::uint32_t>(n);
    }
    const std::size_t step = std::min(room, kChunk);
    const std::uint32_t in_before = s.avail_in;
    int rc = ISAL_DECOMP_OK;
    std::size_t got = 0;
    out.resize_and_overwrite(start + step, [&](char* p, std::size_t) {
      s.next_out = reinterpret_cast<std::uint8_t*>(p + start);
      s.avail_out = static_cast<std::uint32_t>(step);
      rc = isal_inflate(&s);
      got = step - s.avail_out;
      return start + got;
    });
    if (rc < 0) break;
    const std::uint64_t produced = handed + got;
    if (produced > limits.max_bytes || produced > limits.ratio_floor) break;
    if (interrupt::poll(got + 1)) break;
    fast_crc = crc32_gzip_refl(fast_crc, reinterpret_cast<const unsigned char*>(out.data() + start), got);
    if (s.block_state == ISAL_BLOCK_FINISH) {
      if (fast_crc != entry.crc) break;
      fast_finished = true;
    }
    if (got > 0) {
      handed = produced;
      return got;
    }
    // Neither output nor input moved: stuck.
    if (s.avail_in == in_before && !fast_finished) break;
  }
  out.resize(start);
  fast.reset();
  std::string().swap(fast_raw);
  skip = handed;
  return std::nullopt;
}

std::expected<std::size_t, ReadFailure> MemberStream::State::chunked_read(std::string& out, std::size_t room) {
  using Kind = ReadFailure::Kind;
  for (;;) {
    if (ready_at < buf.size()) {
      const std::size_t n = std::min(room, buf.size() - ready_at);
      out.append(buf, ready_at, n);
      ready_at += n;
      handed += n;
      return n;
    }
    if (decoder->ended()) break;
    if (pending.empty() && taken < entry.compressed) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(entry.compressed - taken, kChunk));
      if (!src->read_at(data_at + taken, n, raw)) return std::unexpected(ReadFailure{Kind::Failed, "Read error", decoded, 0});
      taken += n;
      pending = raw;
    }
    const bool last = taken == entry.compressed;
    buf.resize(kChunk);
    auto got = decoder->decode(pending, last, buf.data(), kChunk);
    if (!got) return std::unexpected(ReadFailure{Kind::Failed, std::move(got.error()), decoded, 0});
    buf.resize(*got);
    ready_at = 0;
    if (*got == 0 && pending.empty() && last && !decoder->ended()) {
      return std::unexpected(ReadFailure{Kind::Failed, "unexpected end of compressed data", decoded, 0});
    }
    const std::uint64_t produced = decoded + *got;
    if (auto past = past_bounds(produced, entry.compressed, *got, limits)) return std::unexpected(std::move(*past));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buf.data()), static_cast<uInt>(*got));
    decoded = produced;
    // What the fast road handed out already is passed over.
    const std::uint64_t passed = std::min<std::uint64_t>(skip, *got);
    ready_at = static_cast<std::size_t>(passed);
    skip -= passed;
  }
  if (crc != entry.crc) return std::unexpected(ReadFailure{Kind::Failed, "CRC error", decoded, 0});
  if (skip != 0) return std::unexpected(ReadFailure{Kind::Failed, "unexpected end of compressed data", decoded, 0});
  done = true;
  std::string().swap(buf);
  std::string().swap(raw);
  return std::size_t{0};
}

MemberStream::MemberStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
MemberStream::MemberStream(MemberStream&&) noexcept = default;
MemberStream& MemberStream::operator=(MemberStream&&) noexcept = default;
MemberStream::~MemberStream() = default;

std::expected<std::size_t, ReadFailure> MemberStream::read(std::string& out, std::size_t room) {
  State& st = *state_;
  if (st.done || room == 0) return std::size_t{0};
  if (st.fast) {
    if (auto got = st.fast_read(out, room)) {
      if (*got == 0) st.done = true;
      return *got;
    }
  }
  return st.chunked_read(out, room);
}

std::expected<MemberStream, ReadFailure> ZipArchive::stream(std::size_t index, const ReadLimits& limits) const {
  const Source& src = *state_->source;
  auto located = locate_member(directory(), src, index);
  if (!located) return std::unexpected(std::move(located.error()));
  auto& [entry, data_at, decoder] = *located;
  if (auto past = declared_past_ratio(entry, limits)) return std::unexpected(std::move(*past));
  auto st = std::make_unique<MemberStream::State>();
  st->src = &src;
  st->entry = entry;
  st->data_at = data_at;
  st->limits = limits;
  st->decoder = std::move(decoder);
  st->crc = crc32(0L, Z_NULL, 0);
  // The same choice of road as a whole read.
  if (entry.method == 8 && entry.size >= (std::uint64_t{64} << 10)) {
    st->fast = std::make_unique<inflate_state>();
    isal_inflate_init(st->fast.get());
    st->fast->crc_flag = ISAL_DEFLATE;
  }
  return MemberStream(std::move(st));
}

std::optional<std::size_t> ZipArchive::find(std::string_view name) const {
  if (state_->by_name.empty() && directory().size() != 0) {
    state_->by_name.reserve(directory().size());
    for (std::size_t i = 0; i < directory().size(); ++i) state_->by_name.try_emplace(directory()[i].name, i);
  }
  const auto it = state_->by_name.find(name);
  if (it == state_->by_name.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> ZipArchive::read(std::string_view name) const {
  const auto index = find(name);
  if (!index) return std::nullopt;
  auto bytes = read(*index, ReadLimits{});
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace vesko::zip
