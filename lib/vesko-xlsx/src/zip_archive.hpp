#pragma once
// A read-only ZIP archive over libzip: members by name, read whole.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct zip;

namespace vesko::xlsx {

class ZipArchive {
 public:
  static std::expected<ZipArchive, std::string> open(const std::string& path);
  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  bool has(std::string_view name) const;
  // The member's bytes; nothing when there is no such member or it cannot be read.
  std::optional<std::string> read(std::string_view name) const;

 private:
  explicit ZipArchive(zip* z) : zip_(z) {}
  zip* zip_ = nullptr;
};

}  // namespace vesko::xlsx
