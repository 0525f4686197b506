// 7z and RAR through libarchive, for reading only: nothing is extracted to
// disk, every member's bytes come into memory through a bounded sink. RAR is
// read by libarchive too (the UnRAR library is not free software), so the
// texts after "archive: rar: " are libarchive's.
//
// A member whose data do not read (a bad checksum, damaged data) is listed
// without text, with a warning, and the listing goes on while the library
// can; a header that does not read after an entry ends it with a warning.

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cwchar>
#include <new>

#include "encoding/quote.hpp"
#include "encoding/utf8.hpp"
#include "platform/lazy_library.hpp"
#include "error/interrupt.hpp"
#include "vesko-archive/src/archive.hpp"
#include "vesko-archive/src/io.hpp"
#include "vesko-archive/src/rar_check.hpp"

namespace vesko::archive {

namespace {

enum class Kind { SevenZ, Rar };

ArchiveError library_error(Kind kind, std::string text) {
  return kind == Kind::SevenZ ? ArchiveError::seven_z(std::move(text)) : ArchiveError::rar(std::move(text));
}

// The refusal of a bound: the tar and 7z wording for 7z, the member and the
// bound in the library's own variant for RAR.
ArchiveError bound_error(Kind kind, const std::string& name, std::uint64_t limit) {
  if (kind == Kind::SevenZ) return ArchiveError::too_large(name, limit);
  return ArchiveError::rar(excerpt(name) + ": the members read so far exceed " + std::to_string(limit) +
                           " bytes decompressed");
}

ArchiveError ratio_error(Kind kind, const std::string& name, std::uint64_t ratio) {
  if (kind == Kind::SevenZ) return ArchiveError::ratio(name, ratio);
  return ArchiveError::rar(excerpt(name) + ": decompresses past " + std::to_string(ratio) +
                           " times the compressed bytes read; refused as a decompression bomb");
}

// The library's failure as text. Memory running out is the caller's
// MemoryError, never the archive read as damaged: libarchive marks it ENOMEM.
std::string error_text(struct archive* a) {
  if (archive_errno(a) == ENOMEM) throw std::bad_alloc();
  const char* s = archive_error_string(a);
  return s ? std::string(s) : std::string("unknown error");
}

// The entry's name as Unicode text: libarchive's UTF-8 form, else its wide
// form (a surrogate or an out-of-range value becoming U+FFFD), else the raw
// bytes with bad sequences replaced.
std::string entry_name(struct archive_entry* e) {
  if (const char* u = archive_entry_pathname_utf8(e)) {
    const std::string_view s(u);
    if (utf8::valid(s)) return std::string(s);
  }
  if (const wchar_t* w = archive_entry_pathname_w(e)) {
    std::string out;
    for (; *w; ++w) {
      const auto c = static_cast<char32_t>(*w);
      out += utf8::encode((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF ? U'\uFFFD' : c);
    }
    return out;
  }
  if (const char* raw = archive_entry_pathname(e)) return utf8::encode(utf8::decode(raw));
  return std::string();
}

struct ArchiveHandle {
  struct archive* a = archive_read_new();
  ~ArchiveHandle() {
    if (a) archive_read_free(a);
  }
};

OpenResult read_with_libarchive(Kind kind, const std::string& path, const DecodeOptions& options,
                                const Limits& limits) {
  const std::uint64_t limit = limits.bytes;
  auto file = File::open(path);
  if (!file) return std::unexpected(library_error(kind, file.error()));
  if (auto missing = platform::library_missing(platform::LazyLibrary::Archive)) {
    return std::unexpected(library_error(kind, *missing));
  }
  ArchiveHandle h;
  if (!h.a) return std::unexpected(library_error(kind, "cannot allocate the archive reader"));
  if (kind == Kind::SevenZ) {
    archive_read_support_format_7zip(h.a);
  } else {
    archive_read_support_format_rar(h.a);
    archive_read_support_format_rar5(h.a);
  }
  // The descriptor stays ours: libarchive reads it and never writes anywhere.
  if (archive_read_open_fd(h.a, file->fd(), 1 << 16) != ARCHIVE_OK) {
    return std::unexpected(library_error(kind, error_text(h.a)));
  }
  Assembly assembly(path, limits);
  assembly.options = options;
  std::uint64_t sum = 0;       // declared sizes
  std::uint64_t produced = 0;  // bytes actually decompressed
  std::vector<char> buf(std::size_t{1} << 16);
  std::optional<std::string> last;  // the last entry listed
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(h.a, &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) {
      if (!last) return std::unexpected(library_error(kind, error_text(h.a)));
      assembly.warnings.push_back(unread_rest(assembly.source, *last, error_text(h.a)));
      break;
    }
    std::string name = entry_name(entry);
    std::replace(name.begin(), name.end(), '\\', '/');
    last = name;
    if (archive_entry_filetype(entry) == AE_IFDIR) {
      assembly.tree.ensure_dir(name);
      continue;
    }
    const std::uint64_t declared =
        archive_entry_size_is_set(entry) ? static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0)) : 0;
    sum = declared > UINT64_MAX - sum ? UINT64_MAX : sum + declared;
    if (sum > limit) return std::unexpected(bound_error(kind, name, limit));
    // libarchive leaves a stored RAR member's sums unchecked: they are read
    // from its header and checked here, for every member.
    std::optional<RarChecks> checks;
    if (kind == Kind::Rar) {
      const la_int64_t at = archive_read_header_position(h.a);
      if (at >= 0) checks = rar_member_checks(*file, static_cast<std::uint64_t>(at), name);
    }
    const bool blake = checks && checks->blake2sp;
    RarSums sums;
    // The declared size is a claim: the output is held to what is left of the limit.
    BoundedSink sink(limit - std::min(limit, produced));
    std::optional<la_ssize_t> failed;
    for (;;) {
      const la_ssize_t n = archive_read_data(h.a, buf.data(), buf.size());
      if (n < 0) {
        failed = n;
        break;
      }
      if (n == 0) break;
      if (!sink.write(std::string_view(buf.data(), static_cast<std::size_t>(n)))) {
        return std::unexpected(bound_error(kind, name, limit));
      }
      if (checks) sums.add(std::string_view(buf.data(), static_cast<std::size_t>(n)), blake);
      produced += static_cast<std::uint64_t>(n);
      if (interrupt::poll(static_cast<std::uint64_t>(n))) {
        return std::unexpected(library_error(kind, interrupt::kInterruptedMessage));
      }
      const la_int64_t consumed = archive_filter_bytes(h.a, -1);
      if (assembly.budget.ratio_passed(produced, consumed > 0 ? static_cast<std::uint64_t>(consumed) : 0)) {
        return std::unexpected(ratio_error(kind, name, limits.max_ratio));
      }
    }
    const std::uint64_t size = kind == Kind::Rar ? declared : sink.bytes().size();
    if (failed) {
      // The library goes on past a member it could not read, unless the
      // archive's own state is lost.
      const bool fatal = *failed == ARCHIVE_FATAL;
      assembly.add_unread(name, declared, error_text(h.a) + (fatal ? "; nothing after it reads" : ""));
      if (fatal) break;
      continue;
    }
    if (checks && checks->crc32 && sums.crc32() != *checks->crc32) {
      assembly.add_unread(name, declared, "CRC error");
      continue;
    }
    if (blake && sums.blake2sp() != *checks->blake2sp) {
      assembly.add_unread(name, declared, "BLAKE2sp hash error");
      continue;
    }
    if (!assembly.add_decoded(name, sink.take(), size)) return std::unexpected(bound_error(kind, name, limit));
  }
  return assembly.finish();
}

}  // namespace

OpenResult open_7z(const std::string& path, const DecodeOptions& options, const Limits& limits) {
  return read_with_libarchive(Kind::SevenZ, path, options, limits);
}

OpenResult open_rar(const std::string& path, const DecodeOptions& options, const Limits& limits) {
  return read_with_libarchive(Kind::Rar, path, options, limits);
}

}  // namespace vesko::archive
