/*
 * Test inputs take shape as plain strings: tar entries are joined, closed with `tar_end`, wrapped
 * by a compressor if wanted, and written by `TempDir::file`. ZIP files go another way, since
 * libzip writes straight to a path inside the `TempDir`. The lookups at the end walk the nodes of
 * an opened adapter by path, so a test can name a member without knowing its number.
 */
#pragma once
// What the archive tests build their inputs with: a temporary folder, tar
// entries written by hand (so sizes and types can lie), the four stream
// compressors, and ZIP files through libzip.

#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/deflate.hpp"
#include "vesko-archive/src/archive.hpp"

namespace vesko::archive::test {

namespace fs = std::filesystem;

// The committed fixtures (tests/data/archives, or under VESKO_TEST_DATA).
inline std::string data_dir() {
  // Unset, the variable leaves a path relative to the working folder, so the tests must then start
  // where `tests/data` lies.
  const char* env = std::getenv("VESKO_TEST_DATA");
  return std::string(env ? env : "tests/data") + "/archives";
}

class TempDir {
 public:
  TempDir() {
    // `mkdtemp` replaces the six X's in place, so the buffer must be writable and holds the real
    // name only after the call.
    std::string templ = (fs::temp_directory_path() / "vesko-archive-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = templ;
  }
  ~TempDir() {
    // With an error code `remove_all` reports a failed removal instead of throwing out of the
    // destructor, which would end the process.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  // An existing file of that name is replaced. The stream closes on return, so the caller finds
  // all the bytes on disk.
  std::string file(const std::string& name, std::string_view bytes) const {
    const fs::path p = path_ / name;
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }
  // Sorted, as directory iteration has no promised order and two listings are to be comparable.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(path_)) names.push_back(e.path().lexically_relative(path_).string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path path_;
};

// A number as a tar header field holds it: `width` - 1 digits, zeros in front, the last byte left
// to the terminator. `octal(420, 12)` gives 00000000644. Eleven digits reach 8 GiB less one byte;
// a larger number comes back with all its digits, longer than that.
inline std::string octal(std::uint64_t v, std::size_t width) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + (v & 7)));
    v >>= 3;
  } while (v);
  if (digits.size() < width - 1) digits.insert(0, width - 1 - digits.size(), '0');
  return digits;
}

// One ustar header (and its data, padded) with the given type; `declared`
// overrides the size field (the data written stays `data`).
inline std::string tar_entry(const std::string& name, std::string_view data, char type = '0',
                             std::optional<std::uint64_t> declared = std::nullopt) {
  // Starting from zeros terminates each shorter field and leaves the unused ones empty.
  std::string h(512, '\0');
  std::memcpy(h.data(), name.data(), std::min<std::size_t>(name.size(), 100));
  std::memcpy(h.data() + 100, "0000644", 7);
  std::memcpy(h.data() + 108, "0000000", 7);
  std::memcpy(h.data() + 116, "0000000", 7);
  const std::string size = octal(declared.value_or(data.size()), 12);
  std::memcpy(h.data() + 124, size.data(), size.size());
  std::memcpy(h.data() + 136, "00000000000", 11);
  h[156] = type;
  // The literal is in two pieces because `\0` followed directly by 00 would be read as one octal
  // escape, losing the version digits.
  std::memcpy(h.data() + 257, "ustar\0" "00", 8);
  // The checksum counts its own field as eight spaces, so this comes after every other field is
  // set.
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  // Six digits are enough: 512 bytes of 255 sum to 130560, which is 377000 in octal. A NUL and the
  // last of the spaces follow them.
  const std::string chk = octal(sum, 7);
  std::memcpy(h.data() + 148, chk.data(), chk.size());
  h[148 + 6] = '\0';
  std::string out = h;
  out.append(data);
  // Three bytes of data get 509 of padding; the outer modulo gives none, rather than 512, when the
  // data already fill their blocks.
  out.append((512 - data.size() % 512) % 512, '\0');
  return out;
}

inline std::string tar_end() { return std::string(1024, '\0'); }

// An old GNU sparse member: two runs of `data` halves in a file of `real`
// bytes, the map in the header.
inline std::string gnu_sparse(const std::string& name, std::string_view data, std::uint64_t real) {
  // The size field keeps the count of stored bytes, while `real` goes to its own field at 483. Ten
  // bytes in a file of 100 make the runs {10, 5} and {95, 5}; with an odd length the second run
  // takes the extra byte. `real` must be at least 10 more than the data, or the runs overlap.
  std::string entry = tar_entry(name, data, 'S');
  const std::size_t half = data.size() / 2;
  const std::pair<std::uint64_t, std::uint64_t> runs[] = {{10, half}, {real - (data.size() - half), data.size() - half}};
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string off = octal(runs[i].first, 12), len = octal(runs[i].second, 12);
    std::memcpy(entry.data() + 386 + 24 * i, off.data(), off.size());
    std::memcpy(entry.data() + 398 + 24 * i, len.data(), len.size());
  }
  const std::string size = octal(real, 12);
  std::memcpy(entry.data() + 483, size.data(), size.size());
  // The map and real size changed the header, so its checksum is made again, over the first 512
  // bytes alone since `entry` also holds the data.
  std::memset(entry.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (std::size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(entry[i]);
  const std::string chk = octal(sum, 7);
  std::memcpy(entry.data() + 148, chk.data(), chk.size());
  entry[154] = '\0';
  return entry;
}


using ::vesko::test::gzip;

inline std::string bzip2(std::string_view data) {
  // One percent and 600 bytes more is the room bzip2 asks for to fit any input. `len` goes in as
  // that room and comes back as the length written.
  unsigned int len = static_cast<unsigned int>(data.size() + data.size() / 100 + 600);
  std::string out(len, '\0');
  BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(data.data()), static_cast<unsigned int>(data.size()),
                           9, 0, 0);
  out.resize(len);
  return out;
}

inline std::string xz(std::string_view data) {
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  std::size_t pos = 0;
  lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()),
                          data.size(), reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size());
  out.resize(pos);
  return out;
}

inline std::string zstd(std::string_view data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  // The argument is evaluated first, so the compressor has the whole buffer before it is cut to
  // the length returned.
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
  return out;
}

// A ZIP of the members in order (deflated), written through libzip.
inline std::string write_zip(const TempDir& dir, const std::string& name,
                             const std::vector<std::pair<std::string, std::string>>& members) {
  const std::string path = (dir.path() / name).string();
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const auto& [member, data] : members) {
    if (member.ends_with('/')) {
      zip_dir_add(z, member.c_str(), ZIP_FL_ENC_RAW);
      continue;
    }
    // libzip does not copy this buffer and reads it only in `zip_close`, so `data` must refer to
    // the caller's string, not to a copy local to the loop.
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    const zip_int64_t index = zip_file_add(z, member.c_str(), src, ZIP_FL_ENC_RAW);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
  }
  zip_close(z);
  return path;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The node paths of an adapter in node order, the root left out.
inline std::vector<std::string> paths(const ArchiveAdapter& a) {
  std::vector<std::string> out;
  for (NodeId n = 1; n < a.nodes().size(); ++n) out.push_back(a.node_path(n));
  return out;
}

// An unknown path and a member without a readable text both give nullopt; `node_at` tells them
// apart. Only the matching node is asked for its value, so no other member is read on the way.
inline std::optional<std::string> text_at(const ArchiveAdapter& a, std::string_view path) {
  for (NodeId n = 1; n < a.nodes().size(); ++n) {
    if (a.node_path(n) == path) {
      auto v = a.default_value(n);
      if (!v) return std::nullopt;
      return std::string(v->text());
    }
  }
  return std::nullopt;
}

// Starts at 0, so unlike `text_at` it can find the root too.
inline std::optional<NodeId> node_at(const ArchiveAdapter& a, std::string_view path) {
  for (NodeId n = 0; n < a.nodes().size(); ++n) {
    if (a.node_path(n) == path) return n;
  }
  return std::nullopt;
}

inline Limits small_limits(std::uint64_t bytes) {
  Limits l;
  l.bytes = bytes;
  return l;
}

}  // namespace vesko::archive::test
