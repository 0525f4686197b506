#pragma once
// Opening a named file for reading only when it is a regular file. A FIFO
// without a writer would block the open or the first read, and a device
// (/dev/zero) never ends: readers of named files refuse both before reading.
// The descriptor is opened without blocking, its kind checked on the
// descriptor itself (so what was checked is what is read), and then set back
// to blocking reads.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vesko::platform {

inline constexpr std::string_view kNotRegularFile = "not a regular file";

struct FileRefusal {
  int err = 0;      // errno of the failed open or stat; 0 when the file is of another kind
  mode_t mode = 0;  // the kind found, when `err` is 0
  bool is_directory() const;
  // "No such file or directory", "not a regular file", ...
  std::string reason() const;
};

// An open descriptor on a regular file, closed with the object.
class RegularFile {
 public:
  // `extra_flags` adds open flags such as O_NOFOLLOW or O_NOCTTY.
  static std::expected<RegularFile, FileRefusal> open(const std::string& path, int extra_flags = 0);
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }
  // Hands the descriptor over; the caller closes it.
  int release();

 private:
  RegularFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// The whole of a regular file of at most `limit` bytes; past it the refusal's
// `err` is EFBIG. `extra_flags` as for `RegularFile::open`.
std::expected<std::string, FileRefusal> read_regular(const std::string& path, std::uint64_t limit,
                                                     int extra_flags = 0);

// For readers a library opens by name: whether `path` (links followed) names
// a regular file, by its status alone.
std::expected<void, FileRefusal> check_regular(const std::string& path);

}  // namespace vesko::platform
