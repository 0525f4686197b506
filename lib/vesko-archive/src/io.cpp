/*
 * Opens regular files and reads them through an owned descriptor, either whole, as a bounded
 * prefix or at an offset. The free functions open a File, loop over its short reads and trim the
 * buffer to the bytes that came. Sequential reads share the descriptor's position, while
 * positioned reads leave it alone.
 */
#include "vesko-archive/src/io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/regular_file.hpp"

namespace vesko::archive {

std::string errno_text(int err) { return std::strerror(err); }

std::expected<File, std::string> File::open(const std::string& path) {
  auto file = platform::RegularFile::open(path);
  if (!file) return std::unexpected(path + ": " + file.error().reason());
  const std::uint64_t size = file->size();
  // release() hands the descriptor over, and the File's destructor closes it from here on.
  return File(file->release(), size);
}

void grow_for(std::string& buf, std::size_t more, std::uint64_t most) {
  const std::size_t need = buf.size() + more;
  if (buf.capacity() >= need) return;
  // With capacity and size 1000, `more` 24 and `most` 1500, need is 1024 and doubling is cut to
  // 1500, so 1500 is reserved. Where need is above `most`, need wins.
  const std::uint64_t doubled = std::min<std::uint64_t>(std::uint64_t{buf.capacity()} * 2, most);
  // A fresh string takes exactly the room asked; the library's own growth
  // would double past `most`.
  std::string grown;
  grown.reserve(static_cast<std::size_t>(std::max<std::uint64_t>(need, doubled)));
  grown.append(buf);
  buf.swap(grown);
}

File::~File() {
  // A moved-from File holds -1 and closes nothing.
  if (fd_ >= 0) ::close(fd_);
}

long File::read(char* buf, std::size_t n) const {
  for (;;) {
    const ssize_t r = ::read(fd_, buf, n);
    if (r < 0 && errno == EINTR) continue;
    return static_cast<long>(r);
  }
}

// On false `out` keeps its full length with only a leading part filled, so it must not be used.
bool File::read_at(std::uint64_t offset, std::size_t length, std::string& out) const {
  out.resize(length);
  std::size_t got = 0;
  while (got < length) {
    const ssize_t r = ::pread(fd_, out.data() + got, length - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    // The end of the file before `length` bytes counts as failure too.
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

std::expected<std::string, std::string> read_head(const std::string& path, std::size_t n) {
  auto file = File::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const long r = file->read(out.data() + got, n - got);
    if (r < 0) return std::unexpected(path + ": " + errno_text(errno));
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

// Too large a file gives an empty string as a success, so callers must test `too_large` before
// using the result.
std::expected<std::string, std::string> read_all(const std::string& path, std::uint64_t limit, bool& too_large) {
  too_large = false;
  auto file = File::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  if (file->size() > limit) {
    too_large = true;
    return std::string();
  }
  std::string out;
  out.resize(static_cast<std::size_t>(file->size()));
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      // At the measured size: a small probe tells the end from a file that
      // grew, so a text read whole keeps no doubled capacity.
      char probe[4096];
      const long p = file->read(probe, sizeof probe);
      if (p < 0) return std::unexpected(path + ": " + errno_text(errno));
      if (p == 0) break;
      if (out.size() + static_cast<std::size_t>(p) > limit) {
        too_large = true;
        return std::string();
      }
      out.append(probe, static_cast<std::size_t>(p));
      // Set before the resize, so that `got` marks the end of the real bytes and the next read
      // lands there.
      got = out.size();
      // The file grew since it was measured: read on, up to the bound.
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::size_t>(out.size() * 2, 4096), limit + 1)));
    }
    const long r = file->read(out.data() + got, out.size() - got);
    if (r < 0) return std::unexpected(path + ": " + errno_text(errno));
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  // The buffer may grow to limit + 1 bytes: with a limit of 5000, a 5001st byte read shows here
  // that the file is over.
  if (got > limit) {
    too_large = true;
    return std::string();
  }
  return out;
}

}  // namespace vesko::archive
