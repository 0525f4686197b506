// `archive::open`: the format by the first bytes, then the name, then the
// MHTML content test. Probes read a bounded prefix of a regular
// file only.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vesko-archive/src/archive.hpp"
#include "vesko-archive/src/io.hpp"

namespace vesko::archive {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool one_of(std::string_view ext, std::initializer_list<std::string_view> words) {
  if (ext.empty()) return false;
  const std::string l = lower(ext);
  for (std::string_view w : words) {
    if (l == w) return true;
  }
  return false;
}

// The text after the last "." of the final component; none when the only "."
// leads the name.
std::optional<std::string_view> extension_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace

bool is_archive_extension(std::string_view ext) {
  return one_of(ext, {"gz", "7z", "xz", "tbz2", "tzst", "zip", "jar", "rar", "tar", "tgz", "txz", "bz2", "zst"});
}

bool is_container_extension(std::string_view ext) {
  return one_of(ext, {"odt", "sxw", "mht", "chm", "ofd", "mhtml", "docx", "epub", "hwpx"});
}

bool sniff_mhtml(std::string_view head) {
  // Up to 8 lines of the first 512 bytes (invalid UTF-8 cannot change the
  // ASCII tests below, so the bytes are read as they are).
  head = head.substr(0, std::min<std::size_t>(head.size(), 512));
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (lines.size() < 8 && start <= head.size()) {
    std::size_t lf = head.find('\n', start);
    const bool last = lf == std::string_view::npos;
    if (last) lf = head.size();
    std::string_view line = head.substr(start, lf - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    if (last && line.empty()) break;  // nothing after the last LF
    lines.push_back(line);
    if (last) break;
    start = lf + 1;
  }
  if (lines.empty()) return false;
  const std::string_view first = lines.front();
  bool header = false;
  const std::size_t colon = first.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    header = true;
    for (std::size_t i = 0; i < colon; ++i) {
      const char c = first[i];
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) {
        header = false;
        break;
      }
    }
  }
  if (!header && !first.starts_with("From ")) return false;
  for (std::string_view line : lines) {
    const std::string l = lower(line.substr(0, 13));
    if (l.starts_with("mime-version:") || l.starts_with("content-type:")) return true;
  }
  return false;
}

std::expected<Detected, ArchiveError> detect(const std::string& path) { return detect(path, path); }

std::expected<Detected, ArchiveError> detect(const std::string& path, std::string_view name) {
  auto head = read_head(path, 512);
  if (!head) return std::unexpected(ArchiveError::io(ForeignError{std::move(head.error())}));
  const std::string_view h = *head;
  const auto starts = [&](std::string_view magic) { return h.substr(0, magic.size()) == magic; };
  if (h.size() >= 2) {
    if (starts("\x1F\x8B")) return Detected{Format::Tar, TarCompression::Gzip};
    if (starts("PK")) return Detected{Format::Zip};
  }
  const std::size_t n = std::min<std::size_t>(h.size(), 6);
  if (n == 6 && starts(std::string_view("\xFD\x37\x7A\x58\x5A\x00", 6))) return Detected{Format::Tar, TarCompression::Xz};
  if (n >= 3 && starts("BZh")) return Detected{Format::Tar, TarCompression::Bzip2};
  if (n >= 4 && starts("\x28\xB5\x2F\xFD")) return Detected{Format::Tar, TarCompression::Zstd};
  if (n == 6 && starts("\x37\x7A\xBC\xAF\x27\x1C")) return Detected{Format::SevenZ};
  if (n >= 4 && starts("ITSF")) return Detected{Format::Chm};
  if (n >= 5 && starts("Rar!\x1A")) return Detected{Format::Rar};
  const auto ext = extension_of(name);
  if (ext && *ext == "tar") return Detected{Format::Tar, TarCompression::Plain};
  if (ext && (lower(*ext) == "mht" || lower(*ext) == "mhtml")) return Detected{Format::Mhtml};
  if (sniff_mhtml(h)) return Detected{Format::Mhtml};
  return std::unexpected(ArchiveError::format());
}

OpenResult open(const std::string& path, const DecodeOptions& options, std::uint64_t limit) {
  Limits limits;
  limits.bytes = limit;
  return open(path, options, limits);
}

namespace {

OpenResult open_detected(const std::string& path, std::string_view name, const DecodeOptions& options,
                         const Limits& limit) {
  auto detected = detect(path, name);
  if (!detected) return std::unexpected(std::move(detected.error()));
  switch (detected->format) {
    case Format::Zip: return open_zip(path, options, limit);
    case Format::Tar: return open_tar(path, options, detected->compression, limit);
    case Format::SevenZ: return open_7z(path, options, limit);
    case Format::Rar: return open_rar(path, options, limit);
    case Format::Chm: return open_chm(path, options, limit);
    case Format::Mhtml: return open_mhtml(path, options, limit);
  }
  return std::unexpected(ArchiveError::format());
}

}  // namespace

OpenResult open(const std::string& path, const DecodeOptions& options, const Limits& limit) {
  return open_detected(path, path, options, limit);
}

OpenResult open_bytes(std::string_view bytes, std::string_view name, const DecodeOptions& options,
                      const Limits& limits) {
  Limits named = limits;
  if (named.shown.empty()) named.shown = shown_archive(name);
  // A ZIP is read as it is held, lazily for as long as its document lives:
  // through a descriptor, each inner ZIP would keep one open.
  if (bytes.starts_with("PK")) return open_zip_bytes(std::string(bytes), name, options, named);
  // Every other reader reads a regular file and is done with it at opening:
  // the bytes become one in memory, never on a disk, named by its
  // descriptor, and gone once the readers let go.
  const int fd = ::memfd_create("member", MFD_CLOEXEC);
  if (fd < 0) return std::unexpected(ArchiveError::io(ForeignError{errno_text(errno)}));
  for (std::size_t put = 0; put < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + put, bytes.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = errno;
      ::close(fd);
      return std::unexpected(ArchiveError::io(ForeignError{errno_text(err)}));
    }
    put += static_cast<std::size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  auto opened = open_detected(path, name, options, named);
  ::close(fd);
  if (opened) return opened;
  // A message names the member, never the descriptor that held it.
  std::string text = opened.error().display();
  if (text.find(path) == std::string::npos) return opened;
  for (std::size_t at; (at = text.find(path)) != std::string::npos;) text.replace(at, path.size(), named.shown);
  if (text.starts_with("archive: ")) text.erase(0, 9);
  return std::unexpected(ArchiveError::io(ForeignError{std::move(text)}));
}

OpenResult open_default(const std::string& path, const DecodeOptions& options) {
  return open(path, options, kDefaultLimit);
}

}  // namespace vesko::archive
