#pragma once
// The checksums a RAR member's header stores, and the sums of the bytes read
// to compare with them.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "vesko-archive/src/io.hpp"

namespace vesko::archive {

struct RarChecks {
  std::optional<std::uint32_t> crc32;
  std::optional<std::array<unsigned char, 32>> blake2sp;  // RAR 5 only
};

// The checks of the first member header at or after `header_at` (where the
// reader's position was when it read the member's header), walking past
// other blocks. None when the headers there do not read as expected or name
// another member than `name` (as the reader lists it, '/' between folders);
// no checks for a member whose sums cannot be checked alone (split across
// volumes, encrypted, a directory).
std::optional<RarChecks> rar_member_checks(const File& file, std::uint64_t header_at, std::string_view name);

// The CRC32 and, when asked, the BLAKE2sp hash of bytes given in pieces.
class RarSums {
 public:
  RarSums();
  ~RarSums();
  void add(std::string_view bytes, bool blake);
  std::uint32_t crc32() const { return crc_; }
  std::array<unsigned char, 32> blake2sp();

 private:
  struct LeafState;
  std::uint32_t crc_;
  std::uint64_t total_ = 0;
  std::vector<std::unique_ptr<LeafState>> leaves_;
};

}  // namespace vesko::archive
