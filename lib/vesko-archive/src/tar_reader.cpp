// Tar, plain or over gzip, bzip2, Zstandard or xz: ustar, GNU and PAX headers,
// every regular member read and decoded while the archive is opened. The
// declared sizes are summed against the limit before a member is read, the xz
// index is checked before anything is decompressed, and the
// decompressed stream is held to the ratio bound as it comes.

#include <algorithm>
#include <cstring>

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

  // Exactly n bytes, or the failure (an early end is a failure too).
  std::expected<void, ArchiveError> read_exact(char* dst, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
      auto r = read_some(dst + got, n - got);
      if (!r) return std::unexpected(std::move(r.error()));
      if (*r == 0) return std::unexpected(ArchiveError::io(ForeignError{"unexpected end of file"}));
      got += *r;
    }
    return {};
  }
  // Up to n bytes; 0 at the end.
  std::expected<std::size_t, ArchiveError> read_some(char* dst, std::size_t n) {
    auto r = stream_.read(dst, n);
    if (!r) {
      if (r.error().bound) return std::unexpected(ArchiveError::too_large("(xz stream)", budget_.limit()));
      return std::unexpected(ArchiveError::io(ForeignError{std::move(r.error().message)}));
    }
    if (stream_.compressed() && budget_.ratio_passed(stream_.produced(), stream_.consumed())) {
      return std::unexpected(ArchiveError::ratio(current, budget_.limits.max_ratio));
    }
    return *r;
  }
  std::expected<void, ArchiveError> skip(std::uint64_t n) {
    char scratch[65536];
    while (n > 0) {
      const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof scratch));
      if (auto r = read_exact(scratch, step); !r) return r;
      n -= step;
    }
    return {};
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

struct PaxValues {
  std::optional<std::string> path;
  std::optional<std::uint64_t> size;
};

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
        std::uint64_t v = 0;
        bool ok = !value.empty();
        for (char c : value) {
          if (c < '0' || c > '9' || v > (UINT64_MAX - 9) / 10) {
            ok = false;
            break;
          }
          v = v * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (ok) out.size = v;
      }
    }
    pos += len;
  }
}

std::expected<void, ArchiveError> list_tar(TarInput& in, Assembly& assembly, std::uint64_t limit) {
  std::uint64_t sum = 0;      // declared sizes of the regular members
  std::uint64_t skipped = 0;  // data of every other entry, passed over
  std::optional<std::string> long_name;
  PaxValues pax;
  char header[kBlock];
  for (;;) {
    // The end of the data at a header boundary ends the archive, as a zero block does.
    std::size_t got = 0;
    while (got < kBlock) {
      auto r = in.read_some(header + got, kBlock - got);
      if (!r) return std::unexpected(std::move(r.error()));
      if (*r == 0) break;
      got += *r;
    }
    if (got == 0) return {};
    if (got < kBlock) return std::unexpected(ArchiveError::io(ForeignError{"unexpected end of file"}));
    if (std::all_of(header, header + kBlock, [](char c) { return c == '\0'; })) return {};
    if (!checksum_ok(header)) {
      return std::unexpected(ArchiveError::io(ForeignError{"archive header checksum mismatch"}));
    }
    const auto header_size = numeric_field(header + 124, 12);
    if (!header_size) return std::unexpected(ArchiveError::io(ForeignError{"invalid size field in the tar header"}));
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
      if (auto r = in.read_exact(data.data(), data.size()); !r) return std::unexpected(std::move(r.error()));
      if (auto r = in.skip(padding(*header_size)); !r) return std::unexpected(std::move(r.error()));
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
    const std::uint64_t size = pax.size.value_or(*header_size);
    long_name.reset();
    pax = PaxValues{};

    auto decoded_name = source::decode_bytes(assembly.options, "", raw_name);
    if (!decoded_name) return std::unexpected(ArchiveError::name(to_text_decode_error(decoded_name.error())));
    std::string name = std::move(decoded_name->text);
    in.current = name;

    const bool directory = type == '5' || (type == '\0' && name.ends_with('/'));
    const bool regular = !directory && (type == '0' || type == '\0');
    if (directory) {
      assembly.tree.ensure_dir(name);
      skipped = saturating_add(skipped, size);
      if (skipped > limit) return std::unexpected(ArchiveError::too_large(name, limit));
      if (auto r = in.skip(size + padding(size)); !r) return std::unexpected(std::move(r.error()));
      continue;
    }
    if (!regular) {
      // Links, devices, FIFOs, contiguous and sparse files: passed over, their
      // data counted against the limit all the same.
      skipped = saturating_add(skipped, size);
      if (skipped > limit) return std::unexpected(ArchiveError::too_large(name, limit));
      if (auto r = in.skip(size + padding(size)); !r) return std::unexpected(std::move(r.error()));
      continue;
    }
    sum = saturating_add(sum, size);
    if (sum > limit) return std::unexpected(ArchiveError::too_large(name, limit));
    auto bytes = read_bytes(in, size);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (auto r = in.skip(padding(size)); !r) return std::unexpected(std::move(r.error()));
    if (!assembly.add_decoded(name, std::move(*bytes), size)) {
      return std::unexpected(ArchiveError::too_large(name, limit));
    }
  }
}

}  // namespace

OpenResult open_tar(const std::string& path, const DecodeOptions& options, TarCompression compression, const Limits& limits) {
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
    if (!declared || *declared > limit) return std::unexpected(ArchiveError::too_large("(xz stream)", limit));
  }
  auto stream = make_stream(std::move(*file), compression, limit);
  if (!stream) return std::unexpected(ArchiveError::io(ForeignError{std::move(stream.error().message)}));
  Assembly assembly;
  assembly.options = options;
  assembly.budget.limits = limits;
  TarInput in(**stream, assembly.budget);
  if (auto listed = list_tar(in, assembly, limit); !listed) return std::unexpected(std::move(listed.error()));
  return assembly.finish();
}

}  // namespace vesko::archive
