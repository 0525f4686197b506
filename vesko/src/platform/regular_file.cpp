/*
 * Opens and reads named files only once the status of the descriptor shows a regular file, and
 * turns each failure into a FileRefusal. read_regular goes through RegularFile::open, whose object
 * owns the descriptor, so each early return closes it, while check_regular judges by path and
 * opens nothing. A refusal carries either an errno or, with err at 0, the kind of file found, and
 * is_directory and reason tell the two apart by err alone.
 */
#include "platform/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace vesko::platform {

bool FileRefusal::is_directory() const { return err == 0 && S_ISDIR(mode); }

std::string FileRefusal::reason() const { return err != 0 ? std::string(std::strerror(err)) : std::string(kNotRegularFile); }

std::expected<RegularFile, FileRefusal> RegularFile::open(const std::string& path, int extra_flags) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | extra_flags);
  if (fd < 0) {
    // A socket refuses the open itself (ENXIO): its kind is the better reason.
    const int err = errno;
    struct stat st {};
    // The second look treats a final link as the open did. With O_NOFOLLOW, lstat sees the link
    // itself, so the refusal says it is not a regular file instead of giving the errno of the
    // open.
    const bool followed = (extra_flags & O_NOFOLLOW) == 0;
    if ((followed ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0 && !S_ISREG(st.st_mode)) {
      return std::unexpected(FileRefusal{0, st.st_mode});
    }
    return std::unexpected(FileRefusal{err, 0});
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, since close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return std::unexpected(FileRefusal{err, 0});
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(FileRefusal{0, st.st_mode});
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return RegularFile(fd, static_cast<std::uint64_t>(st.st_size));
}

// The source is left with -1, so its destructor closes nothing and the descriptor has one owner.
RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

int RegularFile::release() { return std::exchange(fd_, -1); }

std::expected<std::string, FileRefusal> read_regular(const std::string& path, std::uint64_t limit,
                                                     int extra_flags) {
  auto file = RegularFile::open(path, extra_flags);
  if (!file) return std::unexpected(file.error());
  if (file->size() > limit) return std::unexpected(FileRefusal{EFBIG, 0});
  // Read to the end, not to the stated size: a file that grew past the
  // limit while read is refused too.
  std::string out(static_cast<std::size_t>(file->size()) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      // The buffer holds one byte more than the stated size, so an unchanged file meets its end
      // without growing it. With a limit of 10, a buffer of 11 that fills up proves the file is
      // too long.
      if (out.size() > limit) return std::unexpected(FileRefusal{EFBIG, 0});
      // Growth stops at one byte past the limit, enough to detect the excess. At the largest
      // limit, adding one would wrap to 0.
      const std::uint64_t cap = limit < UINT64_MAX ? limit + 1 : limit;
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap, out.size() * 2 + 4096)));
    }
    const ssize_t n = ::read(file->fd(), out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(FileRefusal{errno, 0});
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

std::expected<void, FileRefusal> check_regular(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(FileRefusal{errno, 0});
  if (!S_ISREG(st.st_mode)) return std::unexpected(FileRefusal{0, st.st_mode});
  return {};
}

}  // namespace vesko::platform
