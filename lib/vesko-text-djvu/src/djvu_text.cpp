// The document's components, its pages and their zones, the node table and
// the operations.

#include "vesko-text-djvu/src/djvu_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <unordered_map>

#include "encoding/quote.hpp"
#include "encoding/utf8.hpp"
#include "value/temporal.hpp"
#include "vesko-text-djvu/src/bzz.hpp"

namespace vesko::text_djvu {

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

const IffChunk* child_chunk(const IffChunk& form, std::string_view id) {
  for (const IffChunk& c : form.children) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

struct PageInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t dpi = 0;
};

// INFO: width and height big-endian, two version bytes, the resolution
// little-endian; one outside 25..6000 dpi reads as 300.
PageInfo page_info(const IffChunk& page) {
  PageInfo info;
  const IffChunk* c = child_chunk(page, "INFO");
  if (!c || c->data.size() < 4) return info;
  auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(c->data[i])); };
  info.width = (byte(0) << 8) | byte(1);
  info.height = (byte(2) << 8) | byte(3);
  info.dpi = 300;
  if (c->data.size() >= 8) {
    const std::uint32_t dpi = byte(6) | (byte(7) << 8);
    if (dpi >= 25 && dpi <= 6000) info.dpi = dpi;
  }
  return info;
}

layout::Zone zone_kind(std::uint8_t stored) {
  switch (stored) {
    case 2: return layout::Zone::Column;
    case 3: return layout::Zone::Region;
    case 4: return layout::Zone::Paragraph;
    default: return layout::Zone::Line;
  }
}

std::uint32_t pixels(std::int64_t v) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, UINT32_MAX));
}

// The fields are 16-bit where they are read; a larger value cannot occur.
std::uint16_t extent(std::uint32_t v) { return static_cast<std::uint16_t>(std::min<std::uint32_t>(v, UINT16_MAX)); }

// A zone's text holds the separators that end its columns, regions and
// paragraphs (the control characters 0x1c to 0x1f), which are no text.
std::string_view trim_zone_text(std::string_view s) {
  while (true) {
    s = trim_white(s);
    if (!s.empty() && s.front() >= '\x1c' && s.front() <= '\x1f') {
      s.remove_prefix(1);
    } else if (!s.empty() && s.back() >= '\x1c' && s.back() <= '\x1f') {
      s.remove_suffix(1);
    } else {
      return s;
    }
  }
}

class DjvuNodes {
 public:
  explicit DjvuNodes(std::size_t reserve) { extents_.reserve(reserve); }

  layout::Builder nodes;

  void add_page(NodeId parent, std::uint32_t number, const PageInfo& info, const std::optional<TextLayer>& layer) {
    const bool flag = layer && !trim_zone_text(layer->text).empty();
    sync();
    const NodeId page = nodes.add_page(parent, number);
    extents_.push_back(DjvuText::Extent{extent(info.width), extent(info.height), extent(info.dpi), flag});
    if (!layer) return;
    for (const TextZone& z : layer->zones) add_zone(z, page, number, info.height);
  }

  std::vector<DjvuText::Extent> take() {
    sync();
    return std::move(extents_);
  }

 private:
  void sync() { extents_.resize(nodes.size()); }

  static bool loose(const TextZone& z) { return z.kind == 6 || z.kind == 7; }

  // A line whose text and rectangle (from the bottom-left) are given.
  void add_line(NodeId parent, std::string_view text, std::int64_t x0, std::int64_t y0, std::int64_t x1,
                std::int64_t y1, std::uint32_t page, std::uint32_t page_height) {
    sync();
    nodes.add_zone(parent, std::string(trim_zone_text(text)), layout::Zone::Line, pixels(x0),
                   pixels(static_cast<std::int64_t>(page_height) - y1), page);
    extents_.push_back(DjvuText::Extent{extent(pixels(x1 - x0)), extent(pixels(y1 - y0)), 0, false});
  }

  // The zones inside a page, column, region or paragraph. Text that no line
  // holds is still the page's text, as djvutxt reads it: a run of words or
  // characters placed here reads as one line over them, and a zone with
  // text and no zones inside reads as one line of its own text.
  void add_inside(const TextZone& z, NodeId parent, std::uint32_t page, std::uint32_t page_height) {
    if (z.children.empty()) {
      if (!trim_zone_text(z.text).empty()) add_line(parent, z.text, z.x, z.y, z.x + z.width, z.y + z.height, page, page_height);
      return;
    }
    const std::size_t n = z.children.size();
    for (std::size_t i = 0; i < n;) {
      if (!loose(z.children[i])) {
        add_zone(z.children[i++], parent, page, page_height);
        continue;
      }
      // The run's text is the page text from its first word to its last,
      // so that characters join without spaces and words keep theirs.
      const char* from = z.children[i].text.data();
      const char* until = from + z.children[i].text.size();
      std::int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
      for (; i < n && loose(z.children[i]); ++i) {
        const TextZone& w = z.children[i];
        from = std::min(from, w.text.data());
        until = std::max(until, w.text.data() + w.text.size());
        x0 = std::min(x0, w.x);
        y0 = std::min(y0, w.y);
        x1 = std::max(x1, w.x + std::max<std::int64_t>(w.width, 0));
        y1 = std::max(y1, w.y + std::max<std::int64_t>(w.height, 0));
      }
      const std::string_view text(from, static_cast<std::size_t>(until - from));
      if (!trim_zone_text(text).empty()) add_line(parent, text, x0, y0, x1, y1, page, page_height);
    }
  }

  void add_zone(const TextZone& z, NodeId parent, std::uint32_t page, std::uint32_t page_height) {
    if (z.kind == 1) {
      add_inside(z, parent, page, page_height);
      return;
    }
    if (z.kind < 2 || z.kind > 5) return;  // words and characters outside a page make no nodes
    // From the bottom-left to the top-left corner; negative parts are 0.
    const std::uint32_t x = pixels(z.x);
    const std::uint32_t y = pixels(static_cast<std::int64_t>(page_height) - (z.y + z.height));
    std::string text;
    if (z.kind == 5) {
      text.assign(trim_zone_text(z.text));
      if (text.empty()) {
        for (const TextZone& w : z.children) {
          const std::string_view t = trim_zone_text(w.text);
          if (t.empty()) continue;
          if (!text.empty()) text.push_back(' ');
          text.append(t);
        }
      }
    }
    sync();
    const NodeId node = nodes.add_zone(parent, text, zone_kind(z.kind), x, y, page);
    extents_.push_back(DjvuText::Extent{extent(pixels(z.width)), extent(pixels(z.height)), 0, false});
    if (z.kind == 5) return;
    add_inside(z, node, page, page_height);
  }

  std::vector<DjvuText::Extent> extents_;
};

// What of a document did not read, in the order met.
using Notes = std::vector<std::string>;

// The decompressed chunks of one document share its bounds: the total, and
// the ratio of the total to the compressed bytes of the chunks so far.
class Inflater {
 public:
  explicit Inflater(Notes& notes) : notes_(notes) {}
  // The chunk's data decompressed; none, with a note, when they are
  // damaged. A chunk that declares more than the bounds allow is refused,
  // naming the chunk.
  std::expected<std::optional<std::string>, DjvuTextError> inflate(std::string_view data, std::string_view what) {
    const std::uint64_t taken = taken_ + data.size();
    const std::uint64_t by_document = std::max(kDocumentRatioFloor, kMaxChunkRatio * taken);
    const std::uint64_t document_left = by_document > used_ ? by_document - used_ : 0;
    BzzLimits limits;
    limits.max_output = std::min({kMaxChunkOutput, kMaxDocumentOutput - used_, document_left});
    limits.ratio_floor = kChunkRatioFloor;
    limits.max_ratio = kMaxChunkRatio;
    auto out = bzz_decode(data, limits);
    if (!out) {
      if (out.error().kind == BzzError::Kind::Bound) {
        if (document_left < std::min(kMaxChunkOutput, kMaxDocumentOutput - used_) &&
            document_left < std::max(kChunkRatioFloor, kMaxChunkRatio * data.size())) {
          return std::unexpected(DjvuTextError::parse(
              std::string(what) + ": the document's compressed chunks would decode past " +
              std::to_string(kMaxChunkRatio) + " times their " + std::to_string(taken) + " bytes (" +
              std::to_string(used_) + " decoded before it); refused as a decompression bomb"));
        }
        return std::unexpected(DjvuTextError::parse(std::string(what) + ": " + out.error().message));
      }
      notes_.push_back(std::string(what) + " does not decode (" + out.error().message + "); it is not read");
      return std::optional<std::string>{};
    }
    used_ += out->size();
    taken_ = taken;
    return std::optional<std::string>(std::move(*out));
  }

 private:
  Notes& notes_;
  std::uint64_t used_ = 0;   // output of the chunks decoded
  std::uint64_t taken_ = 0;  // their compressed bytes
};

// A chunk of a page or of the document, as its notes name it.
std::string chunk_name(std::string_view id, std::uint32_t page) {
  std::string out = "the " + debug_escaped(id) + " chunk";
  if (page != 0) out += " of page " + std::to_string(page);
  return out;
}

// The chunks below `c` that are not whole, each named once: a cut form
// whose chunks are all whole is named itself, else the cut chunks inside it
// (a file cut short cuts every form around its last chunk). A cut chunk is
// still read as far as it goes: its own structure says whether that holds.
// `page_of` gives the page number of a page form (0: not a page).
template <class PageOf>
bool note_cut(const IffChunk& c, std::uint32_t page, const PageOf& page_of, Notes& notes) {
  bool noted = false;
  for (const IffChunk& k : c.children) {
    const std::uint32_t p = page != 0 ? page : page_of(&k);
    noted |= note_cut(k, p, page_of, notes);
  }
  if (c.whole || noted) return noted;
  // A form's data start after its secondary id.
  const std::string size = " declares " + std::to_string(c.declared) + " bytes where " +
                           std::to_string(c.data.size() + (c.form.empty() ? 0 : 4)) +
                           " remain: it is cut short and read as far as it goes";
  if (c.id == "FORM" && page != 0 && page_of(&c) == page) {
    notes.push_back("page " + std::to_string(page) + " (its FORM chunk)" + size);
  } else {
    notes.push_back(chunk_name(c.id, page) + size);
  }
  return true;
}

// An indirect document's component: its plain name, looked up in the base
// folder only (a symbolic link must stay inside it), a regular file.
std::optional<std::string> read_component(const std::string& base, const std::string& name) {
  namespace fs = std::filesystem;
  if (!plain_component_name(name)) return std::nullopt;
  const fs::path dir = base.empty() ? fs::path(".") : fs::path(base);
  const fs::path joined = dir / name;
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(joined, ec))) {
    const fs::path root = fs::canonical(dir, ec);
    if (ec) return std::nullopt;
    const fs::path target = fs::canonical(joined, ec);
    if (ec || target.parent_path() != root) return std::nullopt;
  }
  const int fd = ::open(joined.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      if (n < 0) return std::nullopt;
      return bytes;
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
}

// A name as a message may quote it: a bounded excerpt; bytes that are not
// UTF-8, and control characters, in the debug form.
std::string shown_name(std::string_view name) {
  if (utf8::valid(name)) {
    const std::string quoted = debug_quote(name);
    return excerpt(std::string_view(quoted).substr(1, quoted.size() - 2));
  }
  std::string out;
  for (const char ch : name.substr(0, kExcerptBytes)) {
    const auto u = static_cast<unsigned char>(ch);
    if (u < 0x20 || u >= 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    } else {
      out.push_back(ch);
    }
  }
  if (name.size() > kExcerptBytes) out += "\xe2\x80\xa6";
  return out;
}

// The text layer of a page form, plain or compressed; one that is cut short
// is noted and left out.
std::expected<std::optional<TextLayer>, DjvuTextError> page_text(const IffChunk& page, Inflater& inflater,
                                                                 std::uint32_t number, std::string& holder,
                                                                 Notes& notes) {
  const auto layer = [&](std::string_view data, std::string_view id) {
    auto decoded = decode_text_layer(data);
    if (!decoded) {
      notes.push_back("the text layer (" + std::string(id) + ") of page " + std::to_string(number) +
                      " is cut short; it is not read");
    }
    return decoded;
  };
  if (const IffChunk* t = child_chunk(page, "TXTa")) return layer(t->data, "TXTa");
  if (const IffChunk* t = child_chunk(page, "TXTz")) {
    auto data = inflater.inflate(t->data, "the text layer (TXTz) of page " + std::to_string(number));
    if (!data) return std::unexpected(std::move(data.error()));
    if (!*data) return std::optional<TextLayer>{};
    holder = std::move(**data);
    return layer(holder, "TXTz");
  }
  return std::optional<TextLayer>{};
}

// The metadata pairs of a form's metadata chunk, plain or compressed; none
// when it has none.
std::expected<std::optional<Pairs>, DjvuTextError> form_metadata(const IffChunk& form, Inflater& inflater,
                                                                  bool annotations) {
  const char* plain = annotations ? "ANTa" : "METa";
  const char* packed = annotations ? "ANTz" : "METz";
  std::optional<Pairs> out;
  for (const IffChunk& c : form.children) {
    if (c.id == plain) {
      Pairs p = read_metadata(c.data);
      if (!out) out.emplace();
      out->insert(out->end(), std::make_move_iterator(p.begin()), std::make_move_iterator(p.end()));
    } else if (c.id == packed) {
      auto data = inflater.inflate(c.data, "the " + std::string(packed) + " chunk");
      if (!data) return std::unexpected(std::move(data.error()));
      if (!*data) continue;
      Pairs p = read_metadata(**data);
      if (!out) out.emplace();
      out->insert(out->end(), std::make_move_iterator(p.begin()), std::make_move_iterator(p.end()));
    }
    // Plain metadata is one chunk; annotations are the chunks together.
    if (out && !annotations) break;
  }
  return out;
}

}  // namespace

std::expected<DjvuText, DjvuTextError> DjvuText::from_bytes(std::string_view bytes,
                                                            const std::optional<std::string>& base) {
  auto top = read_iff(bytes);
  if (!top) return std::unexpected(DjvuTextError::parse(std::move(top.error())));

  Notes notes;
  Inflater inflater(notes);
  std::vector<const IffChunk*> pages;
  std::vector<const IffChunk*> shared;  // included components: shared annotations
  std::vector<std::string> page_ids;
  // An indirect document's component files and their chunks, held while the
  // view is built.
  std::vector<std::string> files;
  std::vector<IffChunk> parts;
  if (top->form == "DJVU") {
    pages.push_back(&*top);
  } else {
    std::optional<Directory> dir;
    // Why the directory is not there, when it is not.
    std::string no_directory = "is missing";
    if (const IffChunk* dirm = child_chunk(*top, "DIRM")) {
      auto d = read_directory(dirm->data);
      if (d) {
        dir = std::move(*d);
      } else {
        no_directory = "does not read (" + d.error() + ")";
      }
    }
    if (dir) {
      for (const Component& c : dir->components) {
        if (c.kind == Component::Kind::Page) page_ids.push_back(c.id);
      }
    }
    if (dir && !dir->bundled) {
      files.reserve(dir->components.size());
      parts.reserve(dir->components.size());
      // Pages and the components pages include (shared shapes and
      // annotations) are read; thumbnails are not needed.
      auto needed = [](const Component& c) {
        return c.kind == Component::Kind::Page || c.kind == Component::Kind::Included ||
               c.kind == Component::Kind::SharedAnnotations;
      };
      for (const Component& c : dir->components) {
        if (!needed(c)) continue;
        auto file = base ? read_component(*base, c.name) : std::nullopt;
        if (!file) return std::unexpected(DjvuTextError::parse("failed to resolve indirect page '" + shown_name(c.name) + "'"));
        files.push_back(std::move(*file));
        auto part = read_iff(files.back(), true);
        // A component that does not parse is a page without its content.
        if (!part) notes.push_back("the component '" + shown_name(c.name) + "' does not read (" + part.error() + ")");
        parts.push_back(part ? std::move(*part) : IffChunk{});
      }
      std::size_t i = 0;
      for (const Component& c : dir->components) {
        if (!needed(c)) continue;
        const IffChunk& part = parts[i++];
        if (c.kind == Component::Kind::Page) {
          pages.push_back(&part);
        } else if (part.form == "DJVI") {
          shared.push_back(&part);
        }
      }
    } else {
      if (dir) {
        // A bundled document's components are where its directory places
        // them: each at the first byte of one of the chunks after the
        // directory. A page the directory places elsewhere, or on a chunk
        // that is no page form, is named, and stays a page without text.
        std::unordered_map<std::size_t, const IffChunk*> at;
        for (const IffChunk& c : top->children) {
          if (c.id == "DIRM" || c.id == "NAVM") continue;
          const std::size_t header = c.id == "FORM" && !c.form.empty() ? 12 : 8;
          at.emplace(static_cast<std::size_t>(c.data.data() - bytes.data()) - header, &c);
        }
        std::unordered_map<const IffChunk*, std::uint32_t> placed;  // a page form: the first page placed on it
        parts.reserve(dir->components.size());
        std::uint32_t number = 0;
        for (const Component& comp : dir->components) {
          const bool page = comp.kind == Component::Kind::Page;
          if (page) ++number;
          const auto found = comp.offset == 0 ? at.end() : at.find(comp.offset);
          const IffChunk* c = found == at.end() ? nullptr : found->second;
          if (!page) {
            if (c && c->id == "FORM" && c->form == "DJVI") shared.push_back(c);
            continue;
          }
          const std::string named = "page " + std::to_string(number) + " ('" + shown_name(comp.id) + "')";
          if (c && c->id == "FORM" && c->form == "DJVU") {
            const auto [first, fresh] = placed.emplace(c, number);
            if (!fresh) {
              notes.push_back(named + " is read from byte " + std::to_string(comp.offset) +
                              ", where the directory places page " + std::to_string(first->second) + " too");
            }
            pages.push_back(c);
            continue;
          }
          std::string why;
          if (!c) {
            why = comp.offset == 0 ? "the directory gives it no place in the file"
                                   : "the directory places it at byte " + std::to_string(comp.offset) +
                                         (comp.offset >= bytes.size() ? ", past the file's end"
                                                                       : ", where no chunk of the file begins");
          } else {
            why = "the file holds a " + (c->id == "FORM" ? "FORM:" + debug_escaped(c->form) : debug_escaped(c->id)) +
                  " chunk where the directory lists it";
          }
          notes.push_back(named + " does not read: " + why + "; the page is left without its text");
          parts.emplace_back();
          pages.push_back(&parts.back());
        }
      } else {
        for (const IffChunk& c : top->children) {
          if (c.id != "FORM") continue;
          if (c.form == "DJVU") pages.push_back(&c);
          if (c.form == "DJVI") shared.push_back(&c);
        }
      }
      if (!dir) {
        // Without its directory an indirect document names no page: nothing
        // of it can be read. A bundled one still holds its pages.
        if (pages.empty()) return std::unexpected(DjvuTextError::parse("the directory (DIRM) " + no_directory));
        notes.push_back("the directory (DIRM) " + no_directory + "; the pages are read in their order in the file");
      }
    }
  }

  // The chunks that are not whole, named by page, before what is read of them.
  const auto page_of = [&pages](const IffChunk* c) -> std::uint32_t {
    for (std::size_t i = 0; i < pages.size(); ++i) {
      if (pages[i] == c) return static_cast<std::uint32_t>(i + 1);
    }
    return 0;
  };
  note_cut(*top, page_of(&*top), page_of, notes);
  for (const IffChunk& part : parts) note_cut(part, page_of(&part), page_of, notes);

  // Metadata: the first metadata chunk, else the first annotations that
  // hold some, shared components before pages.
  std::vector<const IffChunk*> order;
  order.push_back(&*top);
  order.insert(order.end(), shared.begin(), shared.end());
  order.insert(order.end(), pages.begin(), pages.end());
  Pairs meta;
  bool found = false;
  for (const IffChunk* c : order) {
    auto m = form_metadata(*c, inflater, false);
    if (!m) return std::unexpected(std::move(m.error()));
    if (*m) {
      meta = std::move(**m);
      found = true;
      break;
    }
  }
  for (std::size_t i = 0; !found && i < order.size(); ++i) {
    auto m = form_metadata(*order[i], inflater, true);
    if (!m) return std::unexpected(std::move(m.error()));
    if (*m && !(*m)->empty()) {
      meta = std::move(**m);
      found = true;
    }
  }
  meta = order_metadata(std::move(meta));

  // The outline's bookmarks that name a page, in page order (stable, so
  // those aimed at one page keep their outline order).
  std::vector<Bookmark> marks;
  std::vector<std::pair<std::uint64_t, std::size_t>> targets;  // page index, bookmark
  if (const IffChunk* navm = top->form == "DJVM" ? child_chunk(*top, "NAVM") : nullptr) {
    auto data = inflater.inflate(navm->data, "the outline (NAVM)");
    if (!data) return std::unexpected(std::move(data.error()));
    if (*data) {
      if (auto outline = read_outline(**data)) {
        marks = std::move(*outline);
      } else {
        notes.push_back("the outline (NAVM) is cut short; it is not read");
      }
    }
  }
  for (std::size_t i = 0; i < marks.size(); ++i) {
    if (auto page = resolve_target(marks[i].target, pages.size(), page_ids)) targets.emplace_back(*page, i);
  }
  std::stable_sort(targets.begin(), targets.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<layout::SectionEntry> entries;
  entries.reserve(targets.size());
  for (const auto& [page, i] : targets) {
    entries.push_back(layout::SectionEntry{marks[i].title, static_cast<std::uint8_t>(std::min<std::uint32_t>(marks[i].depth, 255))});
  }

  DjvuNodes builder(1 + pages.size() + entries.size());
  std::optional<DjvuTextError> failure;
  layout::hang_sections(
      builder.nodes, entries, pages.size(),
      [&](std::size_t item, std::size_t entry) { return item >= targets[entry].first; },
      [&](std::size_t item, NodeId parent) {
        if (failure) return;
        const auto number = static_cast<std::uint32_t>(item + 1);
        std::string holder;
        auto layer = page_text(*pages[item], inflater, number, holder, notes);
        if (!layer) {
          failure = std::move(layer.error());
          return;
        }
        builder.add_page(parent, number, page_info(*pages[item]), *layer);
      });
  if (failure) return std::unexpected(std::move(*failure));
  std::vector<Extent> extents = builder.take();
  auto warnings = std::make_shared<Warnings>();
  for (std::string& n : notes) warnings->push(std::move(n));
  return DjvuText(std::move(builder.nodes).finish(), std::move(extents), std::move(meta), pages.size(),
                  std::move(warnings));
}

std::vector<NodeId> DjvuText::children(NodeId node) const {
  const auto kids = table_.children(node);
  return std::vector<NodeId>(kids.begin(), kids.end());
}

std::optional<Value> DjvuText::property(NodeId node, std::string_view key) const {
  return table_.property(node, key, meta_);
}

std::vector<Property> DjvuText::properties(NodeId node) const { return table_.properties(node, meta_); }

std::optional<Value> DjvuText::metadata(NodeId node, std::string_view key) const {
  const std::optional<layout::Node> n = table_.node(node);
  if (!n) return std::nullopt;
  const Extent& e = extents_[node];
  switch (n->kind) {
    case layout::Kind::Root:
      if (key == "n-pages") return Value::of_int(static_cast<std::int64_t>(pages_));
      if (key == "text-layer") {
        return Value::of_bool(std::any_of(extents_.begin(), extents_.end(), [](const Extent& x) { return x.text_layer; }));
      }
      break;
    case layout::Kind::Section:
      if (key == "level") return Value::of_int(n->tag);
      break;
    case layout::Kind::Page:
      if (key == "page") return Value::of_int(n->page);
      if (key == "width") return Value::of_int(e.width);
      if (key == "height") return Value::of_int(e.height);
      if (key == "dpi") return Value::of_int(e.dpi);
      if (key == "text-layer") return Value::of_bool(e.text_layer);
      break;
    case layout::Kind::Zone:
      if (key == "page") return Value::of_int(n->page);
      if (key == "x") return Value::of_int(static_cast<std::int64_t>(n->x));
      if (key == "y") return Value::of_int(static_cast<std::int64_t>(n->y));
      if (key == "width") return Value::of_int(e.width);
      if (key == "height") return Value::of_int(e.height);
      break;
    default: break;
  }
  return std::nullopt;
}

}  // namespace vesko::text_djvu
