// ZIP: the central directory at open, read by its size and offset, every
// local header checked, member texts made on demand. A member whose local
// header is missing is listed without text, with a warning, as one whose
// data do not read.

#include <algorithm>

#include "encoding/utf8.hpp"
#include "vesko-archive/src/archive.hpp"
#include "vesko-archive/src/io.hpp"
#include "vesko-zip/src/zip_archive.hpp"

namespace vesko::archive {

namespace {

// A name is UTF-8 when its entry says so (general purpose bit 11), else
// IBM437, ZIP's own reading of names without that flag; a name that is
// valid UTF-8 anyway reads as UTF-8, as the writers that leave the flag
// unset mean it. A label the open names decides over both.
std::expected<source::Decoded, source::DecodeError> decode_name(const DecodeOptions& options,
                                                                const zip::ZipEntryView& entry) {
  constexpr std::uint16_t kUtf8Flag = 0x0800;
  return source::decode_by(options.declared, entry.name, [&]() -> std::optional<std::string> {
    if ((entry.flags & kUtf8Flag) != 0 || utf8::valid(entry.name)) return std::nullopt;
    return std::string("ibm437");
  });
}

}  // namespace

namespace {

OpenResult list_zip(std::unique_ptr<zip::ZipArchive> archive, std::string_view path, const DecodeOptions& options,
                    const Limits& limits) {
  Assembly assembly(path, limits);
  assembly.options = options;
  std::vector<std::uint32_t> zip_entries;
  std::unordered_map<std::uint64_t, std::string> renamed;
  const std::size_t count = archive->size();
  // Every entry takes 46 bytes of the directory at least, so an index fits
  // 32 bits for any directory under 192 GiB.
  if (count >= UINT32_MAX) return std::unexpected(ArchiveError::zip(ForeignError{"Zip archive inconsistent"}));
  // Each segment of a name makes at most one node: room for them all, so
  // deep folders never grow the tree by copying it.
  std::size_t segments = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view name = archive->entry(i).name;
    segments += 1 + static_cast<std::size_t>(std::count(name.begin(), name.end(), '/'));
  }
  assembly.tree.reserve(count, segments);
  zip_entries.reserve(count);
  if (const auto declared = archive->miscounted()) {
    assembly.warnings.push_back("archive: " + assembly.source + ": the end record counts " + std::to_string(*declared) +
                                " entries, its central directory holds " + std::to_string(count) +
                                "; all of these are read");
  }
  for (std::size_t i = 0; i < count; ++i) {
    const zip::ZipEntryView entry = archive->entry(i);
    auto checked = archive->check_local_header(i);
    auto decoded = decode_name(options, entry);
    if (!decoded) return std::unexpected(ArchiveError::name(to_text_decode_error(decoded.error())));
    if (decoded->text.ends_with('/') || decoded->text.ends_with('\\')) {
      assembly.tree.ensure_dir(decoded->text);
      continue;
    }
    const std::uint64_t slot = zip_entries.size();
    if (!checked) {
      assembly.warnings.push_back(unread_member(assembly.source, decoded->text, checked.error()));
      assembly.unread.emplace(slot, assembly.warnings.back());
    }
    // The sizes stay in the directory, which the adapter reads them from.
    assembly.tree.add_member(decoded->text, slot, std::nullopt, std::nullopt);
    if (decoded->text != entry.name) renamed.emplace(slot, std::move(decoded->text));
    zip_entries.push_back(static_cast<std::uint32_t>(i));
  }
  archive->checks_done();
  return assembly.finish_zip(std::move(archive), std::move(zip_entries), std::move(renamed));
}

}  // namespace

OpenResult open_zip(const std::string& path, const DecodeOptions& options, const Limits& limits) {
  // Refuse what is not a regular file before the ZIP library opens it.
  if (auto file = File::open(path); !file) return std::unexpected(ArchiveError::io(ForeignError{file.error()}));
  auto opened = zip::ZipArchive::open(path);
  if (!opened) return std::unexpected(ArchiveError::zip(ForeignError{opened.error()}));
  return list_zip(std::make_unique<zip::ZipArchive>(std::move(*opened)), path, options, limits);
}

OpenResult open_zip_bytes(std::string bytes, std::string_view name, const DecodeOptions& options,
                          const Limits& limits) {
  auto opened = zip::ZipArchive::from_bytes(std::move(bytes));
  if (!opened) {
    return std::unexpected(ArchiveError::zip(ForeignError{opened.error()}));
  }
  return list_zip(std::make_unique<zip::ZipArchive>(std::move(*opened)), name, options, limits);
}

}  // namespace vesko::archive
