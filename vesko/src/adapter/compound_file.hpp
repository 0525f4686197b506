#pragma once
// A reader of OLE2 compound files (the container of legacy Office documents):
// the sector allocation tables, the directory, and streams read whole.
// Every chain is checked against the file's size and for loops.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesko::cfb {

struct DirectoryEntry {
  std::u16string name;
  std::uint8_t type = 0;  // 1 storage, 2 stream, 5 root
  std::uint32_t start = 0;
  std::uint64_t size = 0;
};

class CompoundFile {
 public:
  // The bytes must outlive the reader.
  static std::expected<CompoundFile, std::string> open(std::string_view bytes);
  static bool has_signature(std::string_view bytes);

  const std::vector<DirectoryEntry>& entries() const { return entries_; }
  // The first stream of that name (compared without regard to ASCII case).
  std::optional<std::size_t> find_stream(std::u16string_view name) const;
  std::expected<std::string, std::string> read_stream(std::size_t entry) const;

 private:
  std::expected<std::vector<std::uint32_t>, std::string> chain(std::uint32_t start, const std::vector<std::uint32_t>& table) const;
  std::string_view sector(std::uint32_t index) const;

  std::string_view bytes_;
  std::uint32_t sector_size_ = 512;
  std::uint32_t mini_sector_size_ = 64;
  std::uint32_t mini_cutoff_ = 4096;
  std::vector<std::uint32_t> fat_;
  std::vector<std::uint32_t> mini_fat_;
  std::string mini_stream_;
  std::vector<DirectoryEntry> entries_;
};

}  // namespace vesko::cfb
