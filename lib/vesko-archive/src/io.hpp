#pragma once
// The few file operations of the readers: a regular file opened for reading
// (never a FIFO, a device or a socket), its size, positioned reads and a
// bounded prefix. Failures are messages "{path}: {reason}".

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vesko::archive {

class File {
 public:
  static std::expected<File, std::string> open(const std::string& path);
  File(File&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }
  File& operator=(File&&) = delete;
  ~File();

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }
  // Up to n bytes at the current position; 0 at the end; -1 on failure (errno set).
  long read(char* buf, std::size_t n) const;
  // Exactly `length` bytes at `offset`.
  bool read_at(std::uint64_t offset, std::size_t length, std::string& out) const;

 private:
  File(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::uint64_t size_;
};

// The first `n` bytes (fewer when the file is shorter).
std::expected<std::string, std::string> read_head(const std::string& path, std::size_t n);
// The whole file when it holds at most `limit` bytes; `too_large` set otherwise.
std::expected<std::string, std::string> read_all(const std::string& path, std::uint64_t limit, bool& too_large);

std::string errno_text(int err);

// Room in `buf` for `more` bytes past its size, the room doubled as it grows
// but never past `most`, the most the buffer can come to hold (a bound the
// caller knows, never reserved ahead of the bytes).
void grow_for(std::string& buf, std::size_t more, std::uint64_t most);

}  // namespace vesko::archive
