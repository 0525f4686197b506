// ZIP: the central directory at open, every local header checked, member
// texts made on demand.

#include "vesko-archive/src/archive.hpp"
#include "vesko-archive/src/io.hpp"
#include "vesko-zip/src/zip_archive.hpp"

namespace vesko::archive {

OpenResult open_zip(const std::string& path, const DecodeOptions& options, const Limits& limits) {
  // Refuse what is not a regular file before the ZIP library opens it.
  if (auto file = File::open(path); !file) return std::unexpected(ArchiveError::io(ForeignError{file.error()}));
  auto opened = zip::ZipArchive::open(path);
  if (!opened) return std::unexpected(ArchiveError::zip(ForeignError{opened.error()}));
  auto archive = std::make_unique<zip::ZipArchive>(std::move(*opened));

  Assembly assembly;
  assembly.options = options;
  assembly.budget.limits = limits;
  std::vector<std::string> member_names;
  std::vector<std::uint64_t> zip_entries;
  const auto& entries = archive->entries();
  member_names.reserve(entries.size());
  assembly.tree.reserve(entries.size());
  zip_entries.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const zip::ZipEntry& entry = entries[i];
    if (auto checked = archive->check_local_header(i); !checked) {
      return std::unexpected(ArchiveError::zip(ForeignError{checked.error()}));
    }
    auto decoded = source::decode_bytes(options, "", entry.name);
    if (!decoded) return std::unexpected(ArchiveError::name(to_text_decode_error(decoded.error())));
    if (decoded->text.ends_with('/') || decoded->text.ends_with('\\')) {
      assembly.tree.ensure_dir(decoded->text);
      continue;
    }
    const std::uint64_t slot = member_names.size();
    assembly.tree.add_member(decoded->text, slot, entry.size, entry.compressed);
    member_names.push_back(std::move(decoded->text));
    zip_entries.push_back(i);
  }
  return assembly.finish_zip(std::move(archive), std::move(member_names), std::move(zip_entries));
}

}  // namespace vesko::archive
