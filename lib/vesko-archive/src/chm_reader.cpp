// CHM through libchm for its directory and its uncompressed objects, and
// our own LZX decoder (lzx.cpp) for its compressed section: the objects of
// the directory listed in order, the internal and special objects left out,
// every page decoded at open with the code page of the CHM's locale. The
// running sum of the objects' lengths is held to the limit before an object
// is read.
//
// libchm's decoder gives out, for damaged data, bytes of a window it never
// wrote (so the same file read twice gave two texts), and marks a block cached
// before it decompresses it. Ours starts each reset interval from its first
// block with a zeroed window and refuses a back-reference before it: a block
// that does not decode is remembered, and the objects on it, or after it in
// its interval, are not read; so are objects on a block whose bounds the
// reset table gives wrong. Every field of the LZXC control data and of the
// reset table is checked before it sizes or divides anything; the control
// data are read ahead of libchm, which divides by their window size.

#include <chm_lib.h>

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "encoding/quote.hpp"
#include "error/interrupt.hpp"
#include "vesko-archive/src/archive.hpp"
#include "vesko-archive/src/io.hpp"
#include "vesko-archive/src/lzx.hpp"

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

std::uint64_t le(std::string_view s, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

// The directory as the file lays it out, read by us: the ITSP header's
// pointer to its first listing chunk is not to be trusted (one compiler
// writes 1 where chunk 0 is a listing chunk too, and libchm's walk from it
// loses every object of chunk 0), so the chain is followed from the first
// chunk that is a listing chunk, and every other listing chunk, such as one
// the index names off the chain, is read after it. A chunk that does not
// read is named; the objects of the chunks that do are all listed.
struct Directory {
  std::vector<chmUnitInfo> units;
  std::vector<std::string> names;  // each unit's path whole (a unit's own is cut at 512 bytes)
  std::vector<std::string> faults;  // the chunks that did not read, and why
  bool read = false;                // whether the header and its chunks were found at all

  // An internal object by its path (ASCII case ignored, as libchm looks it up).
  const chmUnitInfo* find(std::string_view path) const {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i].size() == path.size() &&
          std::equal(path.begin(), path.end(), names[i].begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          })) {
        return &units[i];
      }
    }
    return nullptr;
  }
};

// A 7-bit big-endian number of the directory, its high bit saying more follow.
std::optional<std::uint64_t> encint(std::string_view s, std::size_t& at, std::size_t end) {
  std::uint64_t v = 0;
  for (int n = 0; n < 9 && at < end; ++n) {
    const auto b = static_cast<unsigned char>(s[at++]);
    v = (v << 7) | (b & 0x7F);
    if (!(b & 0x80)) return v;
  }
  return std::nullopt;
}

Directory read_directory(const File& file) {
  Directory dir;
  std::string head;
  if (!file.read_at(0, 0x60, head) || head.substr(0, 4) != "ITSF") return dir;
  const std::uint64_t version = le(head, 4, 4);
  if (version != 2 && version != 3) return dir;
  const std::uint64_t offset = le(head, 0x48, 8);
  const std::uint64_t length = le(head, 0x50, 8);
  if (offset > file.size() || length > file.size() - offset || length < 0x54) return dir;
  std::string raw;
  if (!file.read_at(offset, static_cast<std::size_t>(length), raw) || raw.substr(0, 4) != "ITSP") return dir;
  const std::string_view d = raw;
  const std::uint64_t header = le(d, 8, 4);
  const std::uint64_t size = le(d, 0x10, 4);
  // A chunk holds at least its own header and the count of its entries.
  if (header < 0x54 || header > d.size() || size < 0x20 || size > (1u << 20)) return dir;
  const std::uint64_t declared = le(d, 0x2C, 4);
  const std::uint64_t count = std::min<std::uint64_t>(declared, (d.size() - header) / size);
  const auto chunk = [&](std::uint64_t c) { return d.substr(header + c * size, size); };
  const auto kind = [&](std::uint64_t c) { return chunk(c).substr(0, 4); };
  const auto name_chunk = [](std::uint64_t c) { return "chunk " + std::to_string(c) + " of its directory"; };
  dir.read = true;
  if (count < declared) {
    dir.faults.push_back("its directory holds " + std::to_string(count) + " chunks of the " +
                         std::to_string(declared) + " its header gives; the objects of the others are not listed");
  }

  // The chain from the first listing chunk, then the listing chunks off it.
  std::vector<std::uint64_t> order;
  std::vector<bool> taken(static_cast<std::size_t>(count), false);
  std::optional<std::uint64_t> first;
  for (std::uint64_t c = 0; c < count && !first; ++c) {
    if (kind(c) == "PMGL") first = c;
  }
  for (std::optional<std::uint64_t> c = first; c;) {
    taken[static_cast<std::size_t>(*c)] = true;
    order.push_back(*c);
    const auto next = static_cast<std::int32_t>(le(chunk(*c), 0x10, 4));
    c.reset();
    if (next == -1) break;
    if (next < 0 || static_cast<std::uint64_t>(next) >= count) {
      dir.faults.push_back(name_chunk(order.back()) + " gives as the next listing chunk " + std::to_string(next) +
                           ", past the directory's " + std::to_string(count) + " chunks");
    } else if (kind(static_cast<std::uint64_t>(next)) != "PMGL") {
      dir.faults.push_back(name_chunk(order.back()) + " gives as the next listing chunk " + std::to_string(next) +
                           ", which is not a listing chunk");
    } else if (!taken[static_cast<std::size_t>(next)]) {
      c = static_cast<std::uint64_t>(next);
    }
  }
  // The index names the listing chunks too: one it names that is not a
  // listing chunk is named, and each listing chunk is read once.
  for (std::uint64_t c = 0; c < count; ++c) {
    if (kind(c) != "PMGI") continue;
    const std::string_view k = chunk(c);
    const std::uint64_t free = le(k, 4, 4);
    const std::size_t end = free > size - 8 ? 8 : static_cast<std::size_t>(size - free);
    for (std::size_t at = 8; at < end;) {
      const auto len = encint(k, at, end);
      if (!len || *len == 0 || *len > end - at) break;
      at += static_cast<std::size_t>(*len);
      const auto target = encint(k, at, end);
      if (!target) break;
      if (*target >= count || (kind(*target) != "PMGL" && kind(*target) != "PMGI")) {
        dir.faults.push_back("its index names chunk " + std::to_string(*target) + ", which is not a chunk of its directory");
      }
    }
  }
  for (std::uint64_t c = 0; c < count; ++c) {
    if (!taken[static_cast<std::size_t>(c)] && kind(c) == "PMGL") order.push_back(c);
  }

  std::unordered_set<std::string> seen;
  for (const std::uint64_t c : order) {
    const std::string_view k = chunk(c);
    const std::uint64_t free = le(k, 4, 4);
    if (free > size - 0x14) {
      dir.faults.push_back(name_chunk(c) + " gives " + std::to_string(free) + " bytes of free space, more than it holds; "
                           "the objects it lists are not listed");
      continue;
    }
    const std::size_t end = static_cast<std::size_t>(size - free);
    for (std::size_t at = 0x14; at < end;) {
      const auto len = encint(k, at, end);
      std::optional<std::uint64_t> fields[3];
      bool whole = len && *len != 0 && *len <= end - at;
      std::string name;
      if (whole) {
        name.assign(k.substr(at, static_cast<std::size_t>(*len)));
        at += static_cast<std::size_t>(*len);
        for (auto& f : fields) {
          f = encint(k, at, end);
          if (!f) whole = false;
        }
      }
      if (!whole) {
        dir.faults.push_back(name_chunk(c) + " does not read past its byte " + std::to_string(at) +
                             "; the objects it lists from there are not listed");
        break;
      }
      if (!seen.insert(name).second) continue;
      chmUnitInfo ui{};
      ui.space = static_cast<int>(std::min<std::uint64_t>(*fields[0], 2));
      ui.start = *fields[1];
      ui.length = *fields[2];
      const std::size_t n = std::min<std::size_t>(name.size(), CHM_MAX_PATHLEN);
      std::copy_n(name.data(), n, ui.path);
      ui.path[n] = '\0';
      dir.units.push_back(ui);
      dir.names.push_back(std::move(name));
    }
  }
  return dir;
}

// An internal object: from the directory as we read it, or as libchm finds
// it where ours did not read.
struct Resolver {
  chmFile* h;
  const Directory& dir;
  bool operator()(const char* path, chmUnitInfo* ui) const {
    if (const chmUnitInfo* found = dir.find(path)) {
      *ui = *found;
      return true;
    }
    return chm_resolve_object(h, path, ui) == CHM_RESOLVE_SUCCESS;
  }
};

// The object's bytes, the buffer grown as they come: the directory's length
// only caps the growth. None when it does not read (`failed_at`: the offset
// in the object of the first byte that did not), `interrupted` set when a
// signal stopped it.
std::optional<std::string> read_object(chmFile* h, chmUnitInfo& ui, bool& interrupted,
                                       std::uint64_t* failed_at = nullptr) {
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
    // Only a failure reads short: the request stays within the object.
    if (n != static_cast<LONGINT64>(step)) {
      if (failed_at) *failed_at = got + static_cast<std::uint64_t>(std::max<LONGINT64>(n, 0));
      return std::nullopt;
    }
    if (interrupt::poll(static_cast<std::uint64_t>(n))) {
      interrupted = true;
      return std::nullopt;
    }
  }
  return out;
}

constexpr const char* kResetTable =
    "::DataSpace/Storage/MSCompressed/Transform/{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/InstanceData/ResetTable";
constexpr const char* kContent = "::DataSpace/Storage/MSCompressed/Content";
// A reset table is read at most this long (8 bytes a 32 KiB block: 4 GiB of text).
constexpr std::uint64_t kMaxResetTable = std::uint64_t{1} << 20;
// libchm's own cap on a block's compressed size past its uncompressed one.
constexpr std::uint64_t kBlockSlack = 6144;

// The blocks of the compressed section, and those known not to read.
struct Blocks {
  std::uint64_t length = 0;  // uncompressed bytes a block; 0: not known
  std::vector<std::uint64_t> starts;  // each listed block's first byte in the compressed data
  std::uint64_t compressed = 0;       // the compressed data's length, as the reset table gives it
  std::uint64_t uncompressed = 0;     // the section's length
  unsigned window_bits = 0;           // the decoder's window; 0: not known
  // Why no object of the compressed section reads, when none does: the
  // control data or the reset table's field that is out of range.
  std::optional<std::string> layout;
  std::unordered_map<std::uint64_t, std::string> bad;  // block: why
  std::optional<std::uint64_t> unlisted;  // the first block the reset table does not list
  std::uint64_t reset_blocks = 0;         // blocks a reset interval; 0: not known
  // The first block of each reset interval that did not decompress: the
  // decoder's state is lost from there to the interval's end.
  std::map<std::uint64_t, std::uint64_t> failed;  // interval: block

  // A block that did not decompress, and why the objects on it are not read.
  const std::string& fail(std::uint64_t block) {
    if (reset_blocks != 0) {
      auto [it, fresh] = failed.emplace(block / reset_blocks, block);
      if (!fresh) it->second = std::min(it->second, block);
    }
    return bad.emplace(block, "block " + std::to_string(block) + " of its data does not decompress").first->second;
  }

  // Why an object of the compressed section cannot be read, when a block it
  // lies on is known bad.
  std::optional<std::string> check(const chmUnitInfo& ui) const {
    if (length == 0 || ui.space != CHM_COMPRESSED || ui.length == 0) return std::nullopt;
    if (ui.start > uncompressed || ui.length > uncompressed - ui.start) {
      return "the reset table gives its compressed data " + std::to_string(uncompressed) +
             " bytes, fewer than this object needs";
    }
    const std::uint64_t first = ui.start / length;
    const std::uint64_t last = (ui.start + (ui.length - 1)) / length;
    if (unlisted && last >= *unlisted) {
      return "the reset table does not list block " + std::to_string(std::max(first, *unlisted)) + " of its data";
    }
    // An object on or past a failed block of its reset interval. Only the
    // first and last intervals it spans can hold its data past their failed
    // blocks without holding a failed block itself.
    for (auto it = failed.lower_bound(first / std::max<std::uint64_t>(reset_blocks, 1));
         reset_blocks != 0 && it != failed.end() && it->first <= last / reset_blocks; ++it) {
      const std::uint64_t f = it->second;
      if (f > std::min(last, (it->first + 1) * reset_blocks - 1)) continue;
      if (f >= first) return "block " + std::to_string(f) + " of its data does not decompress";
      return "block " + std::to_string(f) + ", before its data in one reset interval, does not decompress";
    }
    if (bad.empty()) return std::nullopt;
    // The objects a block holds are few: the known bad blocks are looked up
    // one by one only for a short span.
    if (last - first < bad.size()) {
      for (std::uint64_t b = first; b <= last; ++b) {
        if (auto it = bad.find(b); it != bad.end()) return it->second;
      }
      return std::nullopt;
    }
    std::optional<std::uint64_t> found;
    for (const auto& [b, why] : bad) {
      if (b >= first && b <= last && (!found || b < *found)) found = b;
    }
    if (found) return bad.at(*found);
    return std::nullopt;
  }
};

constexpr const char* kControlData = "::DataSpace/Storage/MSCompressed/ControlData";

// The LZXC control data's fields as a decoder may use them, or the first
// that is out of LZX's range, named with its value. Version 2 gives the
// reset interval and the window in units of 32 KiB.
struct Lzxc {
  std::uint64_t interval = 0;
  std::uint64_t window = 0;
  std::uint64_t per_reset = 0;
  unsigned window_bits = 0;
  std::uint64_t reset_blocks = 0;  // blocks a reset interval
};
std::expected<Lzxc, std::string> read_lzxc(std::string_view c, bool& window_fault) {
  window_fault = false;
  if (c.size() < 24) return std::unexpected(std::string("its LZX control data do not read"));
  // libchm divides by the window whatever the signature says: the window is
  // checked first.
  const std::uint64_t version = le(c, 8, 4);
  const std::uint64_t unit = version == 2 ? 0x8000 : 1;
  Lzxc l;
  l.interval = le(c, 12, 4) * unit;
  l.window = le(c, 16, 4) * unit;
  l.per_reset = le(c, 20, 4);
  const auto out_of_range = [](std::string_view field, std::uint64_t value, std::string_view range) {
    return std::unexpected("its LZX control data give a " + std::string(field) + " of " + std::to_string(value) +
                           ", out of LZX's range (" + std::string(range) + ")");
  };
  for (unsigned bits = 15; bits <= 21; ++bits) {
    if (l.window == std::uint64_t{1} << bits) l.window_bits = bits;
  }
  if (l.window_bits == 0) {
    window_fault = true;
    return out_of_range("window size", l.window, "32768 to 2097152 bytes, a power of 2");
  }
  if (c.substr(4, 4) != "LZXC") return std::unexpected(std::string("its LZX control data do not read"));
  if (version != 1 && version != 2) return out_of_range("version", version, "1 or 2");
  // A reset every so many half windows, and a block of 32 KiB per half window.
  const std::uint64_t half = l.window / 2;
  if (l.interval == 0 || l.interval % half != 0 || l.interval / half > (1u << 16)) {
    return out_of_range("reset interval", l.interval, "a multiple of half the window, up to 2^16 of them");
  }
  if (l.per_reset == 0 || l.per_reset > (1u << 16)) return out_of_range("windows per reset", l.per_reset, "1 to 65536");
  l.reset_blocks = l.interval / half * l.per_reset;
  return l;
}

// The control data the directory gives, read ahead of libchm: chm_open
// divides by their window size as it reads it, in 32 bits, so that a
// window of 0 (or one that wraps to 0 there) stops the process. Each entry
// of that name anywhere in the file is checked, wherever libchm's look-up
// would land. The fault of a window out of range, when one is.
std::optional<std::string> control_data_fault(const File& file) {
  std::string head;
  if (!file.read_at(0, 0x60, head) || head.substr(0, 4) != "ITSF") return std::nullopt;
  const std::uint64_t version = le(head, 4, 4);
  if (version != 2 && version != 3) return std::nullopt;
  const std::uint64_t data_offset = version == 3 ? le(head, 0x58, 8) : le(head, 0x48, 8) + le(head, 0x50, 8);
  const std::string_view name = kControlData;
  constexpr std::size_t kStep = std::size_t{1} << 20;
  std::string chunk;
  for (std::uint64_t at = 0; at < file.size(); at += kStep) {
    // Each piece overlaps the next by an entry's length, so that none is cut.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kStep + 128, file.size() - at));
    if (!file.read_at(at, want, chunk)) return std::nullopt;
    for (std::size_t p = 1; p + name.size() <= chunk.size(); ++p) {
      if (chunk[p - 1] != static_cast<char>(name.size()) || chunk[p] != ':' ||
          !std::equal(name.begin(), name.end(), chunk.begin() + static_cast<std::ptrdiff_t>(p),
                      [](char a, char b) { return (a | 0x20) == (b | 0x20); })) {
        continue;
      }
      if (p >= kStep + 1 && at + kStep < file.size()) break;  // the next piece holds it whole
      // The entry's section, offset and length, each a 7-bit varint.
      std::size_t q = p + name.size();
      std::uint64_t fields[3] = {};
      bool whole = true;
      for (std::uint64_t& f : fields) {
        int n = 0;
        for (;; ++n) {
          if (q >= chunk.size() || n == 9) {
            whole = false;
            break;
          }
          const auto b = static_cast<unsigned char>(chunk[q++]);
          f = (f << 7) | (b & 0x7F);
          if (!(b & 0x80)) break;
        }
        if (!whole) break;
      }
      if (!whole || fields[0] != 0 || fields[2] < 24 || fields[1] > UINT64_MAX - data_offset) continue;
      std::string c;
      if (!file.read_at(data_offset + fields[1], 24, c)) continue;
      bool window_fault = false;
      auto l = read_lzxc(c, window_fault);
      if (!l && window_fault) return l.error();
    }
  }
  return std::nullopt;
}

// The blocks of a reset interval and the window's bits, or why the
// compressed section does not read.
std::expected<Lzxc, std::string> reset_blocks(chmFile* h, const Resolver& resolve, bool& interrupted) {
  chmUnitInfo cd{};
  if (!resolve(kControlData, &cd) || cd.length < 24 || cd.length > 4096 ||
      cd.space != CHM_UNCOMPRESSED) {
    return std::unexpected(std::string("its LZX control data are missing"));
  }
  const auto data = read_object(h, cd, interrupted);
  if (!data) return std::unexpected(std::string("its LZX control data do not read"));
  bool window_fault = false;
  return read_lzxc(*data, window_fault);
}

// The reset table's block size, and the blocks whose bounds it gives wrong:
// one starting before the one before it, past the compressed data, or
// larger than a block compresses to; and the blocks it does not list.
Blocks read_blocks(chmFile* h, const Resolver& resolve, bool& interrupted) {
  Blocks blocks;
  chmUnitInfo rt{};
  chmUnitInfo content{};
  if (!resolve(kResetTable, &rt) || rt.length > kMaxResetTable ||
      rt.space != CHM_UNCOMPRESSED || !resolve(kContent, &content) ||
      content.space != CHM_UNCOMPRESSED) {
    blocks.layout = "its compressed data are laid out in a way this reader does not read";
    return blocks;
  }
  if (auto lzxc = reset_blocks(h, resolve, interrupted)) {
    blocks.reset_blocks = lzxc->reset_blocks;
    blocks.window_bits = lzxc->window_bits;
  } else {
    blocks.layout = std::move(lzxc.error());
  }
  const auto table = read_object(h, rt, interrupted);
  if (!table || table->size() < 40) {
    blocks.layout = "its reset table does not read";
    return blocks;
  }
  const std::string_view t = *table;
  const std::uint64_t count = le(t, 4, 4);
  const std::uint64_t entry = le(t, 8, 4);
  const std::uint64_t at = le(t, 12, 4);
  const std::uint64_t uncompressed = le(t, 16, 8);
  const std::uint64_t compressed = le(t, 24, 8);
  const std::uint64_t length = le(t, 32, 8);
  const auto out_of_range = [&](std::string_view field, std::uint64_t value, std::string_view range) {
    if (!blocks.layout) {
      blocks.layout = "its reset table gives " + std::string(field) + " of " + std::to_string(value) +
                      ", out of range (" + std::string(range) + ")";
    }
    return blocks;
  };
  // Our decoder gives frames of 32 KiB, a block each.
  if (length != lzx::kFrameSize) return out_of_range("a block size", length, "32768 bytes");
  if (entry != 8) return out_of_range("entries", entry, "8 bytes each");
  if (at < 40) return out_of_range("its entries at byte", at, "40 or past");
  blocks.length = length;
  const std::uint64_t needed = uncompressed / blocks.length + (uncompressed % blocks.length != 0);
  const std::uint64_t listed = at > t.size() ? 0 : std::min<std::uint64_t>(count, (t.size() - at) / 8);
  blocks.compressed = std::min<std::uint64_t>(compressed, content.length);
  blocks.uncompressed = uncompressed;
  // The block after the last one needed starts where that one ends.
  const std::uint64_t kept = needed < listed ? needed + 1 : listed;
  blocks.starts.reserve(static_cast<std::size_t>(kept));
  for (std::uint64_t i = 0; i < kept; ++i) blocks.starts.push_back(le(t, static_cast<std::size_t>(at + 8 * i), 8));
  const std::string disagrees = "the reset table disagrees with the compressed data on block ";
  if (listed < needed) blocks.unlisted = listed;
  std::uint64_t previous = 0;
  for (std::uint64_t i = 0; i < std::min(needed, listed); ++i) {
    const std::uint64_t start = le(t, static_cast<std::size_t>(at + 8 * i), 8);
    const std::uint64_t end = i + 1 < listed ? le(t, static_cast<std::size_t>(at + 8 * (i + 1)), 8) : compressed;
    const bool wrong = (i == 0 && start != 0) || start < previous || end < start || end > content.length ||
                       end - start > blocks.length + kBlockSlack;
    if (wrong) blocks.bad.emplace(i, disagrees + std::to_string(i));
    previous = std::max(previous, start);
  }
  return blocks;
}

// The compressed section decoded block by block: from the first block of a
// reset interval, in order, the last block decoded kept for the objects that
// share it. The compressed bytes of a block are read as they are needed.
class Section {
 public:
  Section(chmFile* h, const Resolver& resolve, const Blocks& blocks) : h_(h), blocks_(blocks) {
    if (!resolve(kContent, &content_)) blocks_ok_ = false;
    blocks_ok_ = blocks_ok_ && !blocks.layout && blocks.length == lzx::kFrameSize && blocks.reset_blocks != 0 &&
                 lzx::Decoder::valid_window(blocks.window_bits);
    if (blocks_ok_) decoder_.emplace(blocks.window_bits);
  }

  // Why no compressed object reads, when none does.
  std::optional<std::string> unreadable() const {
    if (blocks_ok_) return std::nullopt;
    return blocks_.layout.value_or("its compressed data are laid out in a way this reader does not read");
  }

  // The bytes of an object of the compressed section; none when a block it
  // needs does not decode (`failed` that block).
  std::optional<std::string> read(const chmUnitInfo& ui, std::uint64_t& failed, bool& interrupted) {
    std::string out;
    if (ui.length == 0) return out;
    grow_for(out, 0, ui.length);
    const std::uint64_t first = ui.start / blocks_.length;
    const std::uint64_t last = (ui.start + (ui.length - 1)) / blocks_.length;
    for (std::uint64_t b = first; b <= last; ++b) {
      if (!decode(b, failed, interrupted)) return std::nullopt;
      const std::uint64_t from = b == first ? ui.start % blocks_.length : 0;
      const std::uint64_t to = std::min<std::uint64_t>(frame_.size(), ui.start + ui.length - b * blocks_.length);
      if (to < from) {
        failed = b;
        return std::nullopt;
      }
      out.append(frame_, static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    }
    return out;
  }

 private:
  bool decode(std::uint64_t block, std::uint64_t& failed, bool& interrupted) {
    if (frame_block_ && *frame_block_ == block) return true;
    // Decoding goes on from the last block decoded, or starts again at the
    // block's reset interval.
    if (!(next_ && *next_ <= block && *next_ / blocks_.reset_blocks == block / blocks_.reset_blocks)) {
      next_ = block - block % blocks_.reset_blocks;
    }
    for (; *next_ <= block; ++*next_) {
      const std::uint64_t b = *next_;
      frame_block_.reset();
      if (b % blocks_.reset_blocks == 0) decoder_->reset();
      if (b + 1 > blocks_.starts.size() || b * blocks_.length >= blocks_.uncompressed) return lost(b, failed);
      const std::uint64_t start = blocks_.starts[b];
      const std::uint64_t end = b + 1 < blocks_.starts.size() ? blocks_.starts[b + 1] : blocks_.compressed;
      if (end < start || end > content_.length || end - start > blocks_.length + kBlockSlack) return lost(b, failed);
      std::string in(static_cast<std::size_t>(end - start), '\0');
      const LONGINT64 n = in.empty() ? 0
                                     : chm_retrieve_object(h_, &content_, reinterpret_cast<unsigned char*>(in.data()),
                                                           start, static_cast<LONGINT64>(in.size()));
      if (n != static_cast<LONGINT64>(in.size())) return lost(b, failed);
      const std::size_t size =
          static_cast<std::size_t>(std::min<std::uint64_t>(blocks_.length, blocks_.uncompressed - b * blocks_.length));
      frame_.resize(size);
      if (!decoder_->frame(in, frame_.data(), size)) return lost(b, failed);
      // The encoder starts every interval with a new block: one that runs
      // on past its interval's end did not decode as written.
      if ((b + 1) % blocks_.reset_blocks == 0 && !decoder_->at_block_end()) return lost(b, failed);
      frame_block_ = b;
      if (interrupt::poll(size)) {
        interrupted = true;
        return false;
      }
    }
    return true;
  }

  bool lost(std::uint64_t block, std::uint64_t& failed) {
    failed = block;
    next_.reset();
    frame_block_.reset();
    return false;
  }

  chmFile* h_;
  const Blocks& blocks_;
  chmUnitInfo content_{};
  bool blocks_ok_ = true;
  std::optional<lzx::Decoder> decoder_;
  std::optional<std::uint64_t> next_;         // the block the decoder gives next
  std::optional<std::uint64_t> frame_block_;  // the block `frame_` holds
  std::string frame_;
};

// An object's bytes: through our decoder for the compressed section, as
// libchm reads them for the other.
std::optional<std::string> read_unit(chmFile* h, chmUnitInfo& ui, Section& section, bool& interrupted,
                                     std::optional<std::uint64_t>& failed) {
  if (ui.space != CHM_COMPRESSED) return read_object(h, ui, interrupted);
  if (section.unreadable()) return std::nullopt;
  std::uint64_t block = 0;
  auto bytes = section.read(ui, block, interrupted);
  if (!bytes && !interrupted) failed = block;
  return bytes;
}

}  // namespace

OpenResult open_chm(const std::string& path, const DecodeOptions& options, const Limits& limits) {
  const std::uint64_t limit = limits.bytes;
  auto file = File::open(path);
  if (!file) return std::unexpected(ArchiveError::chm(file.error()));
  const std::uint64_t file_size = file->size();
  if (auto fault = control_data_fault(*file)) return std::unexpected(ArchiveError::chm(path + ": " + *fault));
  ChmHandle h;
  h.h = chm_open(path.c_str());
  if (!h.h) return std::unexpected(ArchiveError::chm(path + ": not a readable CHM file"));

  Directory dir = read_directory(*file);
  const Resolver resolve{h.h, dir};
  bool interrupted_blocks = false;
  Blocks blocks = read_blocks(h.h, resolve, interrupted_blocks);
  if (interrupted_blocks) return std::unexpected(ArchiveError::chm(std::string(interrupt::kInterruptedMessage)));
  Section section(h.h, resolve, blocks);

  std::optional<std::string> code_page;
  chmUnitInfo system{};
  if (resolve("/#SYSTEM", &system) && system.length <= (1u << 20)) {
    bool interrupted = false;
    std::optional<std::uint64_t> failed;
    if (auto bytes = read_unit(h.h, system, section, interrupted, failed)) code_page = chm_code_page(*bytes);
    if (interrupted) return std::unexpected(ArchiveError::chm(std::string(interrupt::kInterruptedMessage)));
  }

  std::vector<chmUnitInfo>& units = dir.units;
  if (!dir.read) {
    dir.names.clear();
    if (!chm_enumerate(h.h, CHM_ENUMERATE_ALL, collect, &units)) {
      return std::unexpected(ArchiveError::chm(path + ": the directory cannot be listed"));
    }
    for (const chmUnitInfo& ui : units) dir.names.emplace_back(ui.path);
  }
  Assembly assembly(path, limits);
  for (const std::string& fault : dir.faults) assembly.warnings.push_back("archive: " + assembly.source + ": " + fault);
  assembly.options = options;
  std::uint64_t sum = 0;
  const auto bound = [&](const std::string& name) {
    return ArchiveError::chm(excerpt(name) + ": the members read so far exceed " + std::to_string(limit) +
                             " bytes decompressed");
  };
  // The listing in directory order, the bounds held as it goes.
  struct Entry {
    std::string name;
    chmUnitInfo* ui = nullptr;  // none: a folder
    std::optional<std::expected<source::Decoded, encoding::TextDecodeError>> text;
    std::optional<std::string> kept;  // the bytes its reader decodes (`Limits::keeps_bytes`)
    std::string unread;  // why it is not read, when it is not
  };
  std::vector<Entry> entries;
  for (std::size_t u = 0; u < units.size(); ++u) {
    chmUnitInfo& ui = units[u];
    const std::string_view raw(dir.names[u]);
    if (raw.starts_with("/#") || raw.starts_with("/$") || raw.starts_with("::")) continue;
    std::string name(raw.substr(std::min(raw.find_first_not_of('/'), raw.size())));
    if (raw.ends_with('/')) {
      entries.push_back(Entry{std::move(name), nullptr, std::nullopt, std::nullopt, {}});
      continue;
    }
    sum = ui.length > UINT64_MAX - sum ? UINT64_MAX : sum + ui.length;
    if (sum > limit) return std::unexpected(bound(name));
    if (assembly.budget.ratio_passed(sum, file_size)) {
      return std::unexpected(ArchiveError::chm(excerpt(name) + ": decompresses past " + std::to_string(limits.max_ratio) +
                                               " times the file's size; refused as a decompression bomb"));
    }
    entries.push_back(Entry{std::move(name), &ui, std::nullopt, std::nullopt, {}});
  }
  // Read in the order of the data: each block is decompressed once, and a
  // block that fails is met after the blocks before it in its reset interval.
  std::vector<std::size_t> order;
  order.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].ui) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const chmUnitInfo& x = *entries[a].ui;
    const chmUnitInfo& y = *entries[b].ui;
    return x.space != y.space ? x.space < y.space : x.start < y.start;
  });
  for (const std::size_t i : order) {
    Entry& e = entries[i];
    chmUnitInfo& ui = *e.ui;
    if (auto why = blocks.check(ui)) {
      e.unread = std::move(*why);
      continue;
    }
    bool interrupted = false;
    std::optional<std::uint64_t> failed;
    auto content = read_unit(h.h, ui, section, interrupted, failed);
    if (interrupted) return std::unexpected(ArchiveError::chm(std::string(interrupt::kInterruptedMessage)));
    if (!content) {
      // Each object is found by the directory: one that does not read leaves
      // the others readable.
      if (ui.space == CHM_COMPRESSED && section.unreadable()) {
        e.unread = *section.unreadable();
      } else if (!failed) {
        e.unread = "the object cannot be read";
      } else {
        e.unread = blocks.fail(*failed);
      }
      continue;
    }
    auto decoded = decode_text(*content, options.declared, [&]() -> std::optional<std::string> {
      if (options.sniffer) {
        if (auto label = options.sniffer(e.name, *content)) return label;
      }
      return code_page;
    });
    if (limits.keeps_bytes && limits.keeps_bytes(e.name)) {
      // Its reader decodes the bytes; those of the CHM's code page go to it
      // as UTF-8 behind a byte order mark, which no declaration overrides.
      if (decoded && decoded->encoding != "UTF-8") {
        e.kept = "\xEF\xBB\xBF" + std::move(decoded->text);
      } else {
        e.kept = std::move(*content);
      }
    }
    e.text = std::move(decoded);
  }
  // LZX data carry no checksum: a block that fails may have been led astray
  // by damage in the blocks before it in its reset interval, which read
  // without complaint. Their objects keep their texts, and are named.
  std::vector<std::string> doubts;
  if (!blocks.failed.empty()) {
    for (const std::size_t i : order) {
      const Entry& e = entries[i];
      if (!e.text || e.ui->space != CHM_COMPRESSED || e.ui->length == 0) continue;
      const std::uint64_t last = (e.ui->start + (e.ui->length - 1)) / blocks.length;
      const auto it = blocks.failed.find(last / blocks.reset_blocks);
      if (it == blocks.failed.end() || it->second <= last) continue;
      doubts.push_back("archive: " + assembly.source + ": " + excerpt(e.name) + " is read, but block " +
                       std::to_string(it->second) + ", after block " + std::to_string(last) +
                       " of its data in one reset interval, does not decompress: its text may be damaged");
    }
  }
  for (Entry& e : entries) {
    if (!e.ui) {
      assembly.tree.ensure_dir(e.name);
    } else if (!e.text) {
      assembly.add_unread(e.name, e.ui->length, e.unread);
    } else if (e.kept ? !assembly.add_kept(e.name, std::move(*e.kept), e.ui->length)
                      : !assembly.add_text(e.name, std::move(*e.text), e.ui->length)) {
      return std::unexpected(bound(e.name));
    }
  }
  for (std::string& d : doubts) assembly.warnings.push_back(std::move(d));
  return assembly.finish();
}

}  // namespace vesko::archive
