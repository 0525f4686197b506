// Locale registry: which collation a locale name stands for, and the
// tailoring files embedded in the library.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "bellune/src/base.hpp"

namespace vesko::bellune {

// One file linked into the library (see the package's CMakeLists.txt).
struct EmbeddedBlob {
  const char* name;
  const unsigned char* begin;
  const unsigned char* end;
};
std::span<const EmbeddedBlob> embedded_blobs();

enum class TailoringFormat : std::uint8_t { Json = 0, Buckets = 1 };

struct EmbeddedFile {
  std::string_view name;
  std::string_view contents;
  TailoringFormat format = TailoringFormat::Buckets;
};

struct RegistryRow {
  std::string_view name;
  std::string_view file;  // empty: root; "!": not supported; else an embedded file
};

struct LocaleSource {
  enum class Kind : std::uint8_t { File, Root, Unsupported };
  Kind kind = Kind::Root;
  TailoringFormat format = TailoringFormat::Buckets;
  std::string_view file;
  std::string_view contents;
};

// The registry rows sorted by the bytes of the name, and the tailoring files.
std::span<const RegistryRow> registry_rows();
std::span<const EmbeddedFile> tailoring_files();

// Exact match, then an ASCII-case-insensitive scan, then the name less its
// last "-" subtag, again. Nothing when no row matches; an error only when the
// embedded registry names a file that is not embedded.
std::expected<std::optional<LocaleSource>, CollatorError> find_locale(std::string_view name);

}  // namespace vesko::bellune
