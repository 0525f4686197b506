// Tar, plain or over gzip, bzip2, Zstandard or xz: ustar, GNU and PAX headers,
// every regular member read and decoded while the archive is opened; GNU and
// PAX sparse members read with their holes as NUL bytes. The declared sizes
// (a sparse member's whole size) are summed against the limit before a member
// is read, the xz index is checked before anything is decompressed, and the
// decompressed stream is held to the ratio bound as it comes.
//
// A stream that breaks (damaged data, a cut file, a header that does not
// check) ends the listing where it breaks: a member it cuts is listed
// without text, and a warning says what did not read. Only a break before
// any entry fails the opening, as every bound does.

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "encoding/quote.hpp"
#include "error/interrupt.hpp"
#include "vesko-archive/src/archive.hpp"
#include "vesko-archive/src/io.hpp"
#include "vesko-archive/src/streams.hpp"

namespace vesko::archive {

namespace {

constexpr std::size_t kBlock = 512;
// A GNU long name or a PAX header is read into memory: past this it is refused.
constexpr std::uint64_t kMaxMetaEntry = std::uint64_t{1} << 20;
constexpr std::uint64_t kReadStep = std::uint64_t{4} << 20;

struct TarFailure {
  ArchiveError error;
};

class TarInput {
 public:
  TarInput(ByteStream& stream, const Budget& budget) : stream_(stream), budget_(budget) {}

  // The current member's name, for the bounds' refusals.
  std::string current = "(tar stream)";
  // Why the stream broke (its data damaged, cut short): set by the failure
  // that ends the listing with a warning, never by a bound or an interrupt.
  std::optional<std::string> broken;

  // Exactly n bytes, or the failure (an early end is a failure too).
  std::expected<void, ArchiveError> read_exact(char* dst, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
      auto r = read_some(dst + got, n - got);
      if (!r) return std::unexpected(std::move(r.error()));
      if (*r == 0) return std::unexpected(break_off("unexpected end of file"));
      got += *r;
    }
    return {};
  }
  // Up to n bytes; 0 at the end.
  std::expected<std::size_t, ArchiveError> read_some(char* dst, std::size_t n) {
    auto r = stream_.read(dst, n);
    if (!r) {
      if (r.error().bound) return std::unexpected(ArchiveError::too_large("(xz stream)", budget_.limit()));
      return std::unexpected(break_off(std::move(r.error().message)));
    }
    if (stream_.compressed() && budget_.ratio_passed(stream_.produced(), stream_.consumed())) {
      return std::unexpected(ArchiveError::ratio(current, budget_.limits.max_ratio));
    }
    if (interrupt::poll(*r + 1)) return std::unexpected(ArchiveError::io(ForeignError{interrupt::kInterruptedMessage}));
    return *r;
  }
  void read_every_member() { stream_.read_every_member(); }
  std::expected<void, ArchiveError> skip(std::uint64_t n) {
    char scratch[65536];
    while (n > 0) {
      const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof scratch));
      if (auto r = read_exact(scratch, step); !r) return r;
      n -= step;
    }
    return {};
  }
  // The stream broken for `reason`.
  ArchiveError break_off(std::string reason) {
    broken = reason;
    return ArchiveError::io(ForeignError{std::move(reason)});
  }

 private:
  ByteStream& stream_;
  const Budget& budget_;
};

// A member's bytes, the buffer grown as they come: the header's size is a
// claim, so it only caps the growth.
std::expected<std::string, ArchiveError> read_bytes(TarInput& in, std::uint64_t size) {
  std::string bytes;
  while (bytes.size() < size) {
    const std::size_t have = bytes.size();
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(size - have, kReadStep));
    grow_for(bytes, step, size);
    std::expected<void, ArchiveError> r;
    bytes.resize_and_overwrite(have + step, [&](char* p, std::size_t) {
      r = in.read_exact(p + have, step);
      return r ? have + step : have;
    });
    if (!r) return std::unexpected(std::move(r.error()));
  }
  return bytes;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// A numeric header field: octal digits (leading spaces and NULs skipped,
// ending at a space or NUL), or GNU base-256 when the first byte has its top
// bit set.
std::optional<std::uint64_t> numeric_field(const char* f, std::size_t len) {
  const auto* u = reinterpret_cast<const unsigned char*>(f);
  if (u[0] & 0x80) {
    if (u[0] != 0x80) return std::nullopt;  // negative
    std::uint64_t v = 0;
    for (std::size_t i = 1; i < len; ++i) {
      if (v >> 56) return std::nullopt;
      v = (v << 8) | u[i];
    }
    return v;
  }
  std::size_t i = 0;
  while (i < len && (f[i] == ' ' || f[i] == '\0')) ++i;
  if (i == len) return 0;
  std::uint64_t v = 0;
  bool any = false;
  for (; i < len && f[i] >= '0' && f[i] <= '7'; ++i) {
    if (v >> 61) return std::nullopt;
    v = v * 8 + static_cast<std::uint64_t>(f[i] - '0');
    any = true;
  }
  for (; i < len; ++i) {
    if (f[i] != ' ' && f[i] != '\0') return std::nullopt;
  }
  if (!any) return std::nullopt;
  return v;
}

bool checksum_ok(const char* h) {
  const auto stored = numeric_field(h + 148, 8);
  if (!stored) return false;
  std::uint64_t unsigned_sum = 0;
  std::int64_t signed_sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    const bool in_field = i >= 148 && i < 156;
    const unsigned char u = in_field ? ' ' : static_cast<unsigned char>(h[i]);
    unsigned_sum += u;
    signed_sum += in_field ? ' ' : static_cast<signed char>(h[i]);
  }
  return *stored == unsigned_sum || static_cast<std::int64_t>(*stored) == signed_sum;
}

std::string field_text(const char* f, std::size_t len) {
  const void* nul = std::memchr(f, '\0', len);
  return std::string(f, nul ? static_cast<const char*>(nul) - f : len);
}

// A sparse member: its data runs at these offsets of a file of `real` bytes,
// the rest holes that read as NUL bytes.
struct SparseMap {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;  // (offset, length)
  std::uint64_t real = 0;
};

struct PaxValues {
  std::optional<std::string> path;
  std::optional<std::uint64_t> size;
  // GNU sparse members in PAX form: 0.0 and 0.1 carry the map here, 1.0 at
  // the start of the data.
  std::optional<std::string> sparse_name;
  std::optional<std::uint64_t> sparse_real;
  std::optional<std::uint64_t> sparse_major;
  std::vector<std::uint64_t> sparse_numbers;  // offset, length, offset, length ...
  bool sparse_map_bad = false;
};

std::optional<std::uint64_t> decimal(std::string_view value) {
  std::uint64_t v = 0;
  if (value.empty()) return std::nullopt;
  for (char c : value) {
    if (c < '0' || c > '9' || v > (UINT64_MAX - 9) / 10) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// "LEN key=value\n" records.
void parse_pax(std::string_view data, PaxValues& out) {
  std::size_t pos = 0;
  while (pos < data.size()) {
    std::size_t len = 0, i = pos;
    while (i < data.size() && data[i] >= '0' && data[i] <= '9') {
      len = len * 10 + static_cast<std::size_t>(data[i] - '0');
      if (len > data.size()) return;
      ++i;
    }
    if (i >= data.size() || data[i] != ' ' || len == 0 || pos + len > data.size() || len <= i - pos + 1) return;
    std::string_view record = data.substr(i + 1, pos + len - i - 1);
    if (record.ends_with('\n')) record.remove_suffix(1);
    const std::size_t eq = record.find('=');
    if (eq != std::string_view::npos) {
      const std::string_view key = record.substr(0, eq), value = record.substr(eq + 1);
      if (key == "path") out.path = std::string(value);
      if (key == "size") {
        if (auto v = decimal(value)) out.size = v;
      }
      if (key == "GNU.sparse.name") out.sparse_name = std::string(value);
      if (key == "GNU.sparse.realsize" || key == "GNU.sparse.size") {
        out.sparse_real = decimal(value);
        if (!out.sparse_real) out.sparse_map_bad = true;
      }
      if (key == "GNU.sparse.major") out.sparse_major = decimal(value).value_or(UINT64_MAX);
      if (key == "GNU.sparse.offset" || key == "GNU.sparse.numbytes") {
        // 0.0: the pairs as repeated records, in order.
        const auto v = decimal(value);
        const bool offset = key == "GNU.sparse.offset";
        if (!v || offset != (out.sparse_numbers.size() % 2 == 0) || out.sparse_numbers.size() > kMaxMetaEntry) {
          out.sparse_map_bad = true;
        }
        out.sparse_numbers.push_back(v.value_or(0));
      }
      if (key == "GNU.sparse.map") {
        // 0.1: "offset,length,offset,length...".
        out.sparse_numbers.clear();
        for (std::size_t at = 0; !value.empty() && at <= value.size();) {
          std::size_t comma = value.find(',', at);
          if (comma == std::string_view::npos) comma = value.size();
          const auto v = decimal(value.substr(at, comma - at));
          if (!v) out.sparse_map_bad = true;
          out.sparse_numbers.push_back(v.value_or(0));
          at = comma + 1;
        }
      }
    }
    pos += len;
  }
}

constexpr std::string_view kBadSparse = "invalid sparse map";

// A map that does not read: the member is damaged, not the bound passed.
ArchiveError bad_sparse() { return ArchiveError::io(ForeignError{std::string(kBadSparse)}); }

bool is_bad_sparse(const ArchiveError& e) { return e.cause() && e.cause()->message == kBadSparse; }

// The map as runs: in order, none overlapping, none past the file's size,
// their lengths together within the stored data.
std::expected<SparseMap, ArchiveError> sparse_map(const std::vector<std::uint64_t>& numbers,
                                                  std::uint64_t real, std::uint64_t stored) {
  if (numbers.size() % 2 != 0) return std::unexpected(bad_sparse());
  SparseMap map;
  map.real = real;
  std::uint64_t end = 0, data = 0;
  for (std::size_t i = 0; i < numbers.size(); i += 2) {
    const std::uint64_t off = numbers[i], len = numbers[i + 1];
    if (off < end || off > real || len > real - off || len > stored - data) return std::unexpected(bad_sparse());
    end = off + len;
    data += len;
    if (len > 0) map.runs.emplace_back(off, len);
  }
  return map;
}

// The old GNU form: four runs in the header, then extension blocks of 21.
std::expected<SparseMap, ArchiveError> gnu_sparse_map(TarInput& in, const char* header,
                                                      std::uint64_t stored) {
  std::vector<std::uint64_t> numbers;
  const auto take = [&](const char* at, int count) -> bool {
    for (int i = 0; i < count; ++i) {
      const char* e = at + 24 * i;
      if (e[0] == '\0') return true;
      const auto off = numeric_field(e, 12), len = numeric_field(e + 12, 12);
      if (!off || !len) return false;
      numbers.push_back(*off);
      numbers.push_back(*len);
    }
    return true;
  };
  if (!take(header + 386, 4)) return std::unexpected(bad_sparse());
  const auto real = numeric_field(header + 483, 12);
  if (!real) return std::unexpected(bad_sparse());
  bool extended = header[482] != '\0';
  char block[kBlock];
  // A map longer than a metadata entry is refused.
  for (std::uint64_t blocks = 0; extended; ++blocks) {
    if (blocks * kBlock > kMaxMetaEntry) return std::unexpected(bad_sparse());
    if (auto r = in.read_exact(block, kBlock); !r) return std::unexpected(std::move(r.error()));
    if (!take(block, 21)) return std::unexpected(bad_sparse());
    extended = block[504] != '\0';
  }
  return sparse_map(numbers, *real, stored);
}

// The 1.0 form: decimal lines (the count, then offset and length of each run)
// at the start of the data, padded to a block. `stored` drops by what it took.
std::expected<SparseMap, ArchiveError> pax_sparse_map(TarInput& in, std::uint64_t real,
                                                      std::uint64_t& stored) {
  std::vector<std::uint64_t> numbers;
  std::optional<std::uint64_t> count;
  std::string line;
  std::uint64_t taken = 0;
  char block[kBlock];
  std::size_t at = kBlock;
  while (!count || numbers.size() < 2 * *count) {
    if (at == kBlock) {
      if (taken + kBlock > std::min<std::uint64_t>(stored, kMaxMetaEntry)) return std::unexpected(bad_sparse());
      if (auto r = in.read_exact(block, kBlock); !r) return std::unexpected(std::move(r.error()));
      taken += kBlock;
      at = 0;
    }
    const char c = block[at++];
    if (c != '\n') {
      if (line.size() > 20) return std::unexpected(bad_sparse());
      line += c;
      continue;
    }
    const auto v = decimal(line);
    line.clear();
    if (!v) return std::unexpected(bad_sparse());
    if (!count) {
      if (*v > kMaxMetaEntry) return std::unexpected(bad_sparse());
      count = *v;
    } else {
      numbers.push_back(*v);
    }
  }
  stored -= taken;
  return sparse_map(numbers, real, stored);
}

// A sparse member's bytes: each run read where it goes, the holes NUL.
std::expected<std::string, ArchiveError> read_sparse(TarInput& in, const SparseMap& map, std::uint64_t stored) {
  std::string bytes;
  std::uint64_t data = 0;
  const auto fill_to = [&](std::uint64_t at) {
    grow_for(bytes, static_cast<std::size_t>(at - bytes.size()), map.real);
    bytes.append(static_cast<std::size_t>(at - bytes.size()), '\0');
  };
  for (const auto& [off, len] : map.runs) {
    fill_to(off);
    while (bytes.size() < off + len) {
      const std::size_t have = bytes.size();
      const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(off + len - have, kReadStep));
      grow_for(bytes, step, map.real);
      std::expected<void, ArchiveError> r;
      bytes.resize_and_overwrite(have + step, [&](char* p, std::size_t) {
        r = in.read_exact(p + have, step);
        return r ? have + step : have;
      });
      if (!r) return std::unexpected(std::move(r.error()));
    }
    data += len;
  }
  fill_to(map.real);
  if (auto r = in.skip(stored - data); !r) return std::unexpected(std::move(r.error()));
  return bytes;
}

// The rest of a compressed stream whose first `got` bytes, in `head`, are no
// tar header: one file, read whole within the limit and the ratio bound.
std::expected<void, ArchiveError> read_single(TarInput& in, Assembly& assembly, std::uint64_t limit,
                                              const char* head, std::size_t got, const std::string& name) {
  in.current = name;
  in.broken.reset();
  in.read_every_member();
  std::string bytes(head, got);
  for (;;) {
    const std::size_t have = bytes.size();
    if (have > limit) return std::unexpected(ArchiveError::too_large(name, limit));
    const std::size_t step = kReadStep;
    grow_for(bytes, step, saturating_add(limit, step));
    std::expected<std::size_t, ArchiveError> r;
    bytes.resize_and_overwrite(have + step, [&](char* p, std::size_t) {
      r = in.read_some(p + have, step);
      return r ? have + *r : have;
    });
    if (!r) {
      if (!in.broken) return std::unexpected(std::move(r.error()));
      assembly.add_unread(name, std::nullopt, *in.broken);
      return {};
    }
    if (*r == 0) break;
  }
  const std::uint64_t size = bytes.size();
  if (!assembly.add_decoded(name, std::move(bytes), size)) return std::unexpected(ArchiveError::too_large(name, limit));
  return {};
}

std::expected<void, ArchiveError> list_tar(TarInput& in, Assembly& assembly, std::uint64_t limit,
                                           const std::optional<std::string>& single) {
  std::uint64_t sum = 0;      // declared sizes of the regular members
  std::uint64_t skipped = 0;  // data of every other entry, passed over
  std::optional<std::string> long_name;
  PaxValues pax;
  char header[kBlock];
  std::optional<std::string> last;  // the last entry listed
  bool first = true;                 // no block read yet
  // A failure between entries: a broken stream ends the listing with a
  // warning once an entry stands before it; anything else fails it.
  const auto stop = [&](ArchiveError e) -> std::expected<void, ArchiveError> {
    if (!in.broken || !last) return std::unexpected(std::move(e));
    assembly.warnings.push_back(unread_rest(assembly.source, *last, *in.broken));
    return {};
  };
  // A failure inside a member's data: the member is listed without text and
  // nothing after it reads.
  const auto cut = [&](const std::string& name, std::optional<std::uint64_t> size,
                       ArchiveError e) -> std::expected<void, ArchiveError> {
    if (!in.broken) return std::unexpected(std::move(e));
    assembly.add_unread(name, size, *in.broken + "; nothing after it reads");
    return {};
  };
  for (;;) {
    // The end of the data at a header boundary ends the archive, as a zero block does.
    std::size_t got = 0;
    while (got < kBlock) {
      auto r = in.read_some(header + got, kBlock - got);
      if (!r) return stop(std::move(r.error()));
      if (*r == 0) break;
      got += *r;
    }
    // A compressed stream that does not begin with a tar header is one
    // compressed file.
    if (single && first && (got < kBlock || !checksum_ok(header)) &&
        !(got == kBlock && std::all_of(header, header + kBlock, [](char c) { return c == '\0'; }))) {
      return read_single(in, assembly, limit, header, got, *single);
    }
    first = false;
    if (got == 0) return {};
    if (got < kBlock) return stop(in.break_off("unexpected end of file"));
    if (std::all_of(header, header + kBlock, [](char c) { return c == '\0'; })) return {};
    if (!checksum_ok(header)) return stop(in.break_off("archive header checksum mismatch"));
    const auto header_size = numeric_field(header + 124, 12);
    if (!header_size) return stop(in.break_off("invalid size field in the tar header"));
    const char type = header[156];
    const auto padding = [](std::uint64_t n) { return (kBlock - n % kBlock) % kBlock; };

    if (type == 'L' || type == 'x' || type == 'K' || type == 'g') {
      // Metadata for the next entry (GNU long names, PAX headers), read whole.
      if (*header_size > kMaxMetaEntry) {
        return std::unexpected(ArchiveError::io(ForeignError{"a tar metadata entry of " + std::to_string(*header_size) +
                                                             " bytes passes the bound of " +
                                                             std::to_string(kMaxMetaEntry)}));
      }
      std::string data(static_cast<std::size_t>(*header_size), '\0');
      if (auto r = in.read_exact(data.data(), data.size()); !r) return stop(std::move(r.error()));
      if (auto r = in.skip(padding(*header_size)); !r) return stop(std::move(r.error()));
      if (type == 'L') long_name = field_text(data.data(), data.size());
      if (type == 'x') parse_pax(data, pax);
      continue;
    }

    std::string raw_name;
    if (pax.path) {
      raw_name = std::move(*pax.path);
    } else if (long_name) {
      raw_name = std::move(*long_name);
    } else {
      raw_name = field_text(header, 100);
      // POSIX ustar: the prefix field goes in front.
      if (std::memcmp(header + 257, "ustar\0", 6) == 0) {
        const std::string prefix = field_text(header + 345, 155);
        if (!prefix.empty()) raw_name = prefix + "/" + raw_name;
      }
    }
    std::uint64_t size = pax.size.value_or(*header_size);
    const bool pax_sparse = (type == '0' || type == '\0') && (pax.sparse_real || pax.sparse_major);
    if (pax_sparse && pax.sparse_name) raw_name = std::move(*pax.sparse_name);
    const PaxValues entry_pax = std::move(pax);
    long_name.reset();
    pax = PaxValues{};

    auto decoded_name = source::decode_bytes(assembly.options, "", raw_name);
    std::string name;
    if (decoded_name) {
      name = std::move(decoded_name->text);
    } else if (decoded_name.error().kind == source::DecodeError::Kind::NotUtf8) {
      // A tar header carries no code page: a name that is not UTF-8 is read
      // by its bytes and shown escaped, and the other members stay.
      name = with_invalid_bytes_shown(raw_name);
    } else {
      return std::unexpected(ArchiveError::name(to_text_decode_error(decoded_name.error())));
    }
    in.current = name;

    if (type == 'S' || pax_sparse) {
      const std::uint64_t data_padding = padding(size);
      std::expected<SparseMap, ArchiveError> map = std::unexpected(bad_sparse());
      if (type == 'S') {
        map = gnu_sparse_map(in, header, size);
      } else if (entry_pax.sparse_major == 1) {
        map = pax_sparse_map(in, entry_pax.sparse_real.value_or(0), size);
      } else if (!entry_pax.sparse_map_bad && entry_pax.sparse_major.value_or(0) == 0) {
        map = sparse_map(entry_pax.sparse_numbers, entry_pax.sparse_real.value_or(0), size);
      }
      if (!map) {
        if (!in.broken && !is_bad_sparse(map.error())) return std::unexpected(std::move(map.error()));
        if (!in.broken) in.broken = std::string(kBadSparse);
        return cut(name, size, std::move(map.error()));
      }
      // The holes are output like any other byte: the file's whole size counts.
      sum = saturating_add(sum, map->real);
      if (sum > limit) return std::unexpected(ArchiveError::too_large(name, limit));
      if (assembly.budget.ratio_passed(map->real, saturating_add(size, kBlock))) {
        return std::unexpected(ArchiveError::ratio(name, assembly.budget.limits.max_ratio));
      }
      auto bytes = read_sparse(in, *map, size);
      if (!bytes) return cut(name, map->real, std::move(bytes.error()));
      if (!assembly.add_decoded(name, std::move(*bytes), map->real)) {
        return std::unexpected(ArchiveError::too_large(name, limit));
      }
      last = name;
      if (auto r = in.skip(data_padding); !r) return stop(std::move(r.error()));
      continue;
    }

    const bool directory = type == '5' || (type == '\0' && name.ends_with('/'));
    const bool regular = !directory && (type == '0' || type == '\0');
    if (directory) assembly.tree.ensure_dir(name);
    if (!regular) {
      // Directories, links, devices, FIFOs and contiguous files: passed
      // over, their data counted against the limit all the same.
      skipped = saturating_add(skipped, size);
      if (skipped > limit) return std::unexpected(ArchiveError::too_large(name, limit));
      last = name;
      if (auto r = in.skip(size + padding(size)); !r) return stop(std::move(r.error()));
      continue;
    }
    sum = saturating_add(sum, size);
    if (sum > limit) return std::unexpected(ArchiveError::too_large(name, limit));
    auto bytes = read_bytes(in, size);
    if (!bytes) return cut(name, size, std::move(bytes.error()));
    if (!assembly.add_decoded(name, std::move(*bytes), size)) {
      return std::unexpected(ArchiveError::too_large(name, limit));
    }
    last = name;
    if (auto r = in.skip(padding(size)); !r) return stop(std::move(r.error()));
  }
}

}  // namespace

std::string single_member_name(std::string_view name) {
  if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  const std::string stem(name.substr(0, dot));
  if (ext == "gz" || ext == "bz2" || ext == "xz" || ext == "zst" || ext == "zstd") return stem;
  if (ext == "tgz" || ext == "tbz2" || ext == "txz" || ext == "tzst") return stem + ".tar";
  return std::string(name);
}

OpenResult open_tar(const std::string& path, const DecodeOptions& options, TarCompression compression,
                    const Limits& limits, std::string_view name) {
  const std::uint64_t limit = limits.bytes;
  auto file = File::open(path);
  if (!file) return std::unexpected(ArchiveError::io(ForeignError{std::move(file.error())}));
  if (compression == TarCompression::Xz) {
    // The compressed size and the size the indexes declare, before any decoding.
    if (file->size() > limit) return std::unexpected(ArchiveError::too_large("(xz stream)", limit));
    const auto declared = xz_uncompressed_size(
        file->size(), [&](std::uint64_t offset, std::size_t length, std::string& out) {
          return file->read_at(offset, length, out);
        });
    if (!declared) {
      // A stream ends with its index and a footer closing on "YZ": without
      // them it was cut short.
      std::string tail;
      const bool footer = file->size() >= 12 && file->read_at(file->size() - 2, 2, tail) && tail == "YZ";
      return std::unexpected(ArchiveError::io(ForeignError{
          footer ? "(xz stream): the index at its end does not read: the stream is damaged"
                 : "(xz stream): the stream is truncated: it ends without its index"}));
    }
    if (*declared > limit) return std::unexpected(ArchiveError::too_large("(xz stream)", limit));
  }
  auto stream = make_stream(std::move(*file), compression, limit);
  if (!stream) return std::unexpected(ArchiveError::io(ForeignError{std::move(stream.error().message)}));
  Assembly assembly(path, limits);
  assembly.options = options;
  TarInput in(**stream, assembly.budget);
  std::optional<std::string> single;
  if (compression != TarCompression::Plain) single = single_member_name(name.empty() ? std::string_view(path) : name);
  if (auto listed = list_tar(in, assembly, limit, single); !listed) return std::unexpected(std::move(listed.error()));
  return assembly.finish();
}

}  // namespace vesko::archive
