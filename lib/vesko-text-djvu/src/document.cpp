// The directory of a multi-page document, its outline, the targets of the
// outline's bookmarks, and where an indirect document's components are.

#include <filesystem>

#include "vesko-text-djvu/src/bzz.hpp"
#include "vesko-text-djvu/src/djvu_text.hpp"

namespace vesko::text_djvu {

namespace {

// Decodes a compressed component directory and a bookmark outline, turns bookmark targets into
// page indexes, and judges the names and paths of component files. Both decoders walk their bytes
// with a Cursor, whose be() reads unchecked, so have() must come first; data that runs out ends
// the decode with no partial result. Targets stay plain strings until resolve_target matches them
// against a page count and a list of ids.
struct Cursor {
  std::string_view data;
  std::size_t at = 0;

  // The offset stays within data, since zstring() moves it at most one past a terminator it found,
  // so the subtraction cannot wrap.
  bool have(std::size_t n) const { return n <= data.size() - at; }
  std::uint32_t be(int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(data[at++]);
    return v;
  }
  // A zero-terminated string; none when the terminator is missing.
  std::optional<std::string_view> zstring() {
    const std::size_t end = data.find('\0', at);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view s = data.substr(at, end - at);
    at = end + 1;
    return s;
  }
};

}  // namespace

std::expected<Directory, std::string> read_directory(std::string_view dirm) {
  Cursor head{dirm};
  if (!head.have(3)) return std::unexpected(std::string("the directory is cut short"));
  Directory dir;
  const std::uint32_t flags = head.be(1);
  dir.bundled = (flags & 0x80) != 0;
  const std::uint32_t count = head.be(2);
  std::vector<std::uint32_t> offsets;
  if (dir.bundled) {
    // Where each bundled component lies in the file.
    if (!head.have(std::size_t{4} * count)) return std::unexpected(std::string("the directory is cut short"));
    offsets.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) offsets.push_back(head.be(4));
  }
  BzzLimits limits;
  limits.max_output = kMaxChunkOutput;
  limits.ratio_floor = kChunkRatioFloor;
  limits.max_ratio = kMaxChunkRatio;
  auto list = bzz_decode(dirm.substr(head.at), limits);
  if (!list) return std::unexpected("the directory's component list: " + list.error().message);
  Cursor c{*list};
  // The list is stored by column: 3-byte sizes for all components, then 1-byte kinds for all, then
  // the strings. One check of 4 bytes per component covers both columns.
  if (!c.have(std::size_t{4} * count)) return std::unexpected(std::string("the directory's component list is cut short"));
  c.at += std::size_t{3} * count;  // the sizes
  std::vector<std::uint32_t> kinds(count);
  for (std::uint32_t i = 0; i < count; ++i) kinds[i] = c.be(1);
  dir.components.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    Component comp;
    auto id = c.zstring();
    if (!id) return std::unexpected(std::string("the directory's component list is cut short"));
    comp.id.assign(*id);
    comp.name = comp.id;
    // A kind byte packs two flags over a 6-bit kind: 0x81 says that a name follows the id and that
    // the kind is 1. The string behind 0x40 is dropped but must be read past, or the next id would
    // start in the wrong place.
    if (kinds[i] & 0x80) {
      auto name = c.zstring();
      if (!name) return std::unexpected(std::string("the directory's component list is cut short"));
      comp.name.assign(*name);
    }
    if (kinds[i] & 0x40) {
      if (!c.zstring()) return std::unexpected(std::string("the directory's component list is cut short"));
    }
    const std::uint32_t kind = kinds[i] & 0x3f;
    comp.kind = kind <= 3 ? static_cast<Component::Kind>(kind) : Component::Kind::Other;
    if (dir.bundled) comp.offset = offsets[i];
    dir.components.push_back(std::move(comp));
  }
  return dir;
}

std::optional<std::vector<Bookmark>> read_outline(std::string_view data) {
  Cursor c{data};
  if (!c.have(2)) return std::nullopt;
  const std::uint32_t total = c.be(2);
  std::vector<Bookmark> out;
  // A record takes at least 7 bytes, so a false total reserves little: 65535 promised in 20 bytes
  // reserves 3.
  out.reserve(std::min<std::size_t>(total, data.size() / 7 + 1));
  // Children still to read at each open level; the outline nests only as
  // deep as it has bookmarks, so no recursion is needed.
  std::vector<std::uint32_t> pending;
  for (std::uint32_t n = 0; n < total; ++n) {
    while (!pending.empty() && pending.back() == 0) pending.pop_back();
    // Child counts of 2, 0, 1, 0 give depths 1, 2, 2, 3: the second record leaves {1, 0}, its
    // spent 0 is popped, and the third sits under the first again. The total alone ends the loop;
    // child counts affect just the depth.
    const auto depth = static_cast<std::uint32_t>(pending.size() + 1);
    if (!pending.empty()) --pending.back();
    if (!c.have(4)) return std::nullopt;
    const std::uint32_t children = c.be(1);
    const std::uint32_t title_size = c.be(3);
    if (!c.have(title_size)) return std::nullopt;
    Bookmark b;
    b.title.assign(data.substr(c.at, title_size));
    c.at += title_size;
    if (!c.have(3)) return std::nullopt;
    const std::uint32_t target_size = c.be(3);
    if (!c.have(target_size)) return std::nullopt;
    b.target.assign(data.substr(c.at, target_size));
    c.at += target_size;
    b.depth = depth;
    out.push_back(std::move(b));
    pending.push_back(children);
  }
  return out;
}

std::optional<std::uint64_t> resolve_target(std::string_view target, std::uint64_t pages,
                                            const std::vector<std::string>& page_ids) {
  std::string_view r = target;
  if (r.starts_with('#')) r.remove_prefix(1);
  if (!r.empty() && r != "+" && r != "-") {
    std::string_view digits = r;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    bool all_digits = !digits.empty();
    std::uint64_t n = 0;
    for (const char ch : digits) {
      // Tested before the multiplication so that n cannot wrap. A number too large for 64 bits is
      // looked up as an id instead.
      if (ch < '0' || ch > '9' || n > (UINT64_MAX - static_cast<std::uint64_t>(ch - '0')) / 10) {
        all_digits = false;
        break;
      }
      n = n * 10 + static_cast<std::uint64_t>(ch - '0');
    }
    if (all_digits) {
      // Targets count pages from 1 and results from 0, so 3 or +3 gives 2. A number out of range
      // ends here and is not tried as an id.
      if (n >= 1 && n <= pages) return n - 1;
      return std::nullopt;
    }
  }
  for (std::size_t i = 0; i < page_ids.size(); ++i) {
    if (page_ids[i] == r) return i;
  }
  return std::nullopt;
}

bool plain_component_name(std::string_view name) {
  // No separator passes the set below, and the leading dot rules out . and .., so an accepted name
  // is a single path element.
  if (name.empty() || name.size() > 255 || name.front() == '.') return false;
  for (const char ch : name) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                    ch == '_' || ch == '.';
    if (!ok) return false;
  }
  return true;
}

std::string base_directory(std::string_view path) {
  const std::filesystem::path p{std::string(path)};
  if (!p.has_parent_path()) {
    // A bare name resolves against the current directory; a root or an
    // empty path has no parent at all.
    return p.has_filename() && p != p.root_path() ? std::string() : std::string(".");
  }
  return p.parent_path().string();
}

}  // namespace vesko::text_djvu
