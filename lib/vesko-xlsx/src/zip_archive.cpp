/*
 * Reads members out of a ZIP file through a libzip handle that one ZipArchive owns at a time: open
 * creates it, a move hands it on, and the destructor discards it.
 */
#include "vesko-xlsx/src/zip_archive.hpp"

#include <zip.h>

namespace vesko::xlsx {

std::expected<ZipArchive, std::string> ZipArchive::open(const std::string& path) {
  int code = 0;
  zip* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (z == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // The text belongs to the error object, so it is copied before zip_error_fini releases it.
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(message);
  }
  return ZipArchive(z);
}

// Nulling the source keeps its destructor from discarding the same handle a second time.
ZipArchive::ZipArchive(ZipArchive&& other) noexcept : zip_(other.zip_) { other.zip_ = nullptr; }
ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept {
  if (this != &other) {
    if (zip_) zip_discard(zip_);
    zip_ = other.zip_;
    other.zip_ = nullptr;
  }
  return *this;
}
ZipArchive::~ZipArchive() {
  if (zip_) zip_discard(zip_);
}

bool ZipArchive::has(std::string_view name) const {
  return zip_name_locate(zip_, std::string(name).c_str(), 0) >= 0;
}

std::optional<std::string> ZipArchive::read(std::string_view name) const {
  const zip_int64_t index = zip_name_locate(zip_, std::string(name).c_str(), 0);
  if (index < 0) return std::nullopt;
  zip_file_t* f = zip_fopen_index(zip_, static_cast<zip_uint64_t>(index), 0);
  if (f == nullptr) return std::nullopt;
  std::string out;
  zip_stat_t st;
  if (zip_stat_index(zip_, static_cast<zip_uint64_t>(index), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
    // The recorded size is only a hint for the first allocation, capped at 1 GiB (1u << 30); the
    // loop below decides the real length.
    out.reserve(static_cast<std::size_t>(std::min<zip_uint64_t>(st.size, 1u << 30)));
  }
  char buf[65536];
  while (true) {
    const zip_int64_t n = zip_fread(f, buf, sizeof buf);
    // A failure midway drops what was read, so a caller never takes part of a member for the
    // whole.
    if (n < 0) {
      zip_fclose(f);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  zip_fclose(f);
  return out;
}

}  // namespace vesko::xlsx
