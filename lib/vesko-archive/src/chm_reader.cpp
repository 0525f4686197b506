// CHM through libchm: the objects of the directory listed in order, the
// internal and special objects left out, every page decoded at open with the
// code page of the CHM's locale. libchm decompresses only into
// the buffers given to it, sized by each object's length: the running sum of
// those lengths is held to the limit before an object is read.

#include <chm_lib.h>

#include <algorithm>

#include "encoding/quote.hpp"
#include "error/interrupt.hpp"
#include "vesko-archive/src/archive.hpp"
#include "vesko-archive/src/io.hpp"

namespace vesko::archive {

std::string_view lcid_label(std::uint32_t lcid) {
  switch (lcid & 0x3FF) {
    case 1: case 32: case 41: return "windows-1256";
    case 2: case 25: case 26: case 34: case 35: case 40: case 47: case 63: case 64: case 67: case 68: case 70: case 80:
      return "windows-1251";
    case 4: return lcid == 0x0804 || lcid == 0x1004 ? "gbk" : "big5";
    case 5: case 14: case 21: case 24: case 27: case 28: case 36: return "windows-1250";
    case 8: return "windows-1253";
    case 13: return "windows-1255";
    case 17: return "shift_jis";
    case 18: return "euc-kr";
    case 30: return "windows-874";
    case 31: return "windows-1254";
    case 37: case 38: case 39: return "windows-1257";
    case 42: return "windows-1258";
    default: return "windows-1252";
  }
}

std::optional<std::string> chm_code_page(std::string_view system) {
  if (system.size() < 8) return std::nullopt;
  const auto u8 = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(system[i])); };
  std::size_t pos = 4;
  while (system.size() - pos >= 4) {
    const std::uint32_t code = u8(pos) | (u8(pos + 1) << 8);
    const std::uint32_t len = u8(pos + 2) | (u8(pos + 3) << 8);
    pos += 4;
    if (len > system.size() - pos) return std::nullopt;
    if (code == 4 && len >= 4) {
      const std::uint32_t lcid = u8(pos) | (u8(pos + 1) << 8) | (u8(pos + 2) << 16) | (u8(pos + 3) << 24);
      return std::string(lcid_label(lcid));
    }
    pos += len;
  }
  return std::nullopt;
}

namespace {

struct ChmHandle {
  chmFile* h = nullptr;
  ~ChmHandle() {
    if (h) chm_close(h);
  }
};

int collect(chmFile*, chmUnitInfo* ui, void* context) {
  static_cast<std::vector<chmUnitInfo>*>(context)->push_back(*ui);
  return CHM_ENUMERATOR_CONTINUE;
}

// The object's bytes, the buffer grown as they come: the directory's length
// only caps the growth. None when it does not read, `interrupted` set when
// a signal stopped it.
std::optional<std::string> read_object(chmFile* h, chmUnitInfo& ui, bool& interrupted) {
  constexpr std::uint64_t kStep = std::uint64_t{4} << 20;
  std::string out;
  while (out.size() < ui.length) {
    const std::size_t got = out.size();
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(ui.length - got, kStep));
    grow_for(out, step, ui.length);
    LONGINT64 n = 0;
    out.resize_and_overwrite(got + step, [&](char* p, std::size_t) {
      n = chm_retrieve_object(h, &ui, reinterpret_cast<unsigned char*>(p) + got, got, static_cast<LONGINT64>(step));
      return got + static_cast<std::size_t>(std::clamp<LONGINT64>(n, 0, static_cast<LONGINT64>(step)));
    });
    if (n <= 0) return std::nullopt;
    if (interrupt::poll(static_cast<std::uint64_t>(n))) {
      interrupted = true;
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

OpenResult open_chm(const std::string& path, const DecodeOptions& options, const Limits& limits) {
  const std::uint64_t limit = limits.bytes;
  auto file = File::open(path);
  if (!file) return std::unexpected(ArchiveError::chm(file.error()));
  const std::uint64_t file_size = file->size();
  ChmHandle h;
  h.h = chm_open(path.c_str());
  if (!h.h) return std::unexpected(ArchiveError::chm(path + ": not a readable CHM file"));

  std::optional<std::string> code_page;
  chmUnitInfo system{};
  if (chm_resolve_object(h.h, "/#SYSTEM", &system) == CHM_RESOLVE_SUCCESS && system.length <= (1u << 20)) {
    bool interrupted = false;
    if (auto bytes = read_object(h.h, system, interrupted)) code_page = chm_code_page(*bytes);
    if (interrupted) return std::unexpected(ArchiveError::chm(std::string(interrupt::kInterruptedMessage)));
  }

  std::vector<chmUnitInfo> units;
  if (!chm_enumerate(h.h, CHM_ENUMERATE_ALL, collect, &units)) {
    return std::unexpected(ArchiveError::chm(path + ": the directory cannot be listed"));
  }
  Assembly assembly(path);
  assembly.options = options;
  assembly.budget.limits = limits;
  std::uint64_t sum = 0;
  const auto bound = [&](const std::string& name) {
    return ArchiveError::chm(excerpt(name) + ": the members read so far exceed " + std::to_string(limit) +
                             " bytes decompressed");
  };
  for (chmUnitInfo& ui : units) {
    const std::string_view raw(ui.path);
    if (raw.starts_with("/#") || raw.starts_with("/$") || raw.starts_with("::")) continue;
    std::string name(raw.substr(std::min(raw.find_first_not_of('/'), raw.size())));
    if (raw.ends_with('/')) {
      assembly.tree.ensure_dir(name);
      continue;
    }
    sum = ui.length > UINT64_MAX - sum ? UINT64_MAX : sum + ui.length;
    if (sum > limit) return std::unexpected(bound(name));
    if (assembly.budget.ratio_passed(sum, file_size)) {
      return std::unexpected(ArchiveError::chm(excerpt(name) + ": decompresses past " + std::to_string(limits.max_ratio) +
                                               " times the file's size; refused as a decompression bomb"));
    }
    bool interrupted = false;
    auto content = read_object(h.h, ui, interrupted);
    if (interrupted) return std::unexpected(ArchiveError::chm(std::string(interrupt::kInterruptedMessage)));
    if (!content) {
      // Each object is found by the directory: one that does not read leaves
      // the others readable.
      assembly.add_unread(name, ui.length, "the object cannot be read");
      continue;
    }
    auto decoded = decode_text(*content, options.declared, [&]() -> std::optional<std::string> {
      if (options.sniffer) {
        if (auto label = options.sniffer(name, *content)) return label;
      }
      return code_page;
    });
    if (!assembly.add_text(name, std::move(decoded), ui.length)) return std::unexpected(bound(name));
  }
  return assembly.finish();
}

}  // namespace vesko::archive
