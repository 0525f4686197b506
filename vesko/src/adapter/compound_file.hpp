#pragma once
// A reader of OLE2 compound files (the container of legacy Office documents):
// the sector allocation tables, the directory tree, and streams read whole.
// Every chain is checked against the file's size and for loops; the
// directory's sibling and child links are followed at most once per entry.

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
  std::uint32_t left = 0xFFFFFFFF;
  std::uint32_t right = 0xFFFFFFFF;
  std::uint32_t child = 0xFFFFFFFF;
};

// One entry met by the depth-first walk: its index in entries() and its path,
// "/" and the storage names from the root down, joined with "/" (UTF-8, an
// unpaired surrogate in a name as U+FFFD; the root's own path is "/").
struct WalkEntry {
  std::size_t entry = 0;
  std::uint8_t type = 0;
  std::string path;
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

  // Every entry reachable from the root, depth first, the root first; siblings
  // in the directory's tree order. An entry reached twice (a looping or shared
  // link) is taken only the first time.
  const std::vector<WalkEntry>& walk() const { return walk_; }
  // The paths of every stream of walk(), in its order.
  std::vector<std::string> stream_paths() const;
  // The stream at an absolute path ("/BodyText/Section0"); names compare
  // without regard to ASCII case. A storage or a missing path gives nothing.
  std::optional<std::size_t> find_path(std::string_view path) const;
  std::expected<std::string, std::string> read_path(std::string_view path) const;
  // The same into `out`, whose room is kept: a reader of many streams in
  // turn touches fresh pages once.
  std::expected<void, std::string> read_stream(std::size_t entry, std::string& out) const;
  std::expected<void, std::string> read_path(std::string_view path, std::string& out) const;

 private:
  std::expected<std::vector<std::uint32_t>, std::string> chain(std::uint32_t start, const std::vector<std::uint32_t>& table) const;
  std::string_view sector(std::uint32_t index) const;
  void build_walk();

  std::string_view bytes_;
  std::uint32_t sector_size_ = 512;
  std::uint32_t mini_sector_size_ = 64;
  std::uint32_t mini_cutoff_ = 4096;
  std::vector<std::uint32_t> fat_;
  std::vector<std::uint32_t> mini_fat_;
  std::string mini_stream_;
  std::vector<DirectoryEntry> entries_;
  std::vector<WalkEntry> walk_;
};

}  // namespace vesko::cfb
