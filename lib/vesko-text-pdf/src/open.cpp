#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include <malloc.h>
#include <sys/stat.h>

#include <qpdf/QPDFExc.hh>

#include "vesko-text-pdf/src/reading.hpp"
#include "vesko-text-pdf/src/truetype.hpp"

namespace vesko::text_pdf {

namespace {

// Room in the table for the next page's nodes and text, reserved ahead from
// the share of the pages read so far: growing by doubling would copy the
// table at each step and leave up to half of it unused.
class TableRoom {
 public:
  explicit TableRoom(std::size_t pages) : pages_(std::max<std::size_t>(pages, 1)) {}

  // The table's text so far, in bytes.
  std::size_t text() const { return text_; }

  void make(layout::Builder& builder, std::size_t pages_read, std::size_t nodes_more, std::size_t text_more) {
    const std::size_t nodes = builder.size() + nodes_more;
    const std::size_t text = text_ + text_more;
    text_ = text;
    if (nodes <= nodes_room_ && text <= text_room_) return;
    nodes_room_ = std::max(nodes_room_, ahead(nodes, pages_read, layout::Builder::kNodeBytes));
    text_room_ = std::max(text_room_, ahead(text, pages_read, 1));
    builder.reserve(nodes_room_, text_room_);
  }

 private:
  // Room reserved on a projection alone, in bytes: past it, a reservation is
  // at most four times what is used, so that a dense first page of a long
  // file does not reserve for a table it may never have.
  static constexpr std::size_t kProjectedRoom = std::size_t{64} << 20;

  std::size_t ahead(std::size_t used, std::size_t pages_read, std::size_t unit) const {
    const std::size_t projected = used * pages_ / std::max<std::size_t>(pages_read, 1);
    // A quarter over the projection: room never written to is never
    // resident, while each reservation that falls short copies the table.
    const std::size_t wanted = std::max(used + used / 2, projected + projected / 4);
    return std::min(wanted, std::max(used * 4, kProjectedRoom / unit));
  }
  std::size_t pages_;
  std::size_t text_ = 0;
  std::size_t nodes_room_ = 0;
  std::size_t text_room_ = 0;
};

// The lines hung under the outline's sections, in place of the pages.
void hang_lines(layout::Builder& builder, const std::vector<OutlineEntry>& outline) {
  std::vector<layout::SectionEntry> entries;
  entries.reserve(outline.size());
  for (const OutlineEntry& e : outline) entries.push_back(layout::SectionEntry{e.title, e.level});
  builder.hang_lines(entries, [&](const layout::Node& line, std::size_t entry) {
    return at_or_after(line.page, line.y, outline[entry].target);
  });
}

// qpdf reads an object nested past its depth as null and says so only in a
// warning, so the text such an object holds would be lost without a word.
// The first such object among the warnings given (those since qpdf's last
// look).
std::optional<std::string> too_deep(const std::vector<QPDFExc>& warnings) {
  for (const QPDFExc& w : warnings) {
    if (w.getMessageDetail().find("excessively deeply nested") == std::string::npos) continue;
    return w.getObject().empty() ? std::string("an object") : w.getObject();
  }
  return std::nullopt;
}

// A document that reads but passes a bound: the bound is all the message
// says, as the file is no less a PDF for it.
std::unexpected<PdfTextError> refused(std::string why) {
  return std::unexpected(PdfTextError::parse(ForeignError{std::move(why)}));
}

// A file that does not load: qpdf's message says why.
std::unexpected<PdfTextError> not_a_pdf(std::string why) {
  return std::unexpected(PdfTextError::parse(ForeignError{"not a PDF: " + std::move(why)}));
}

std::string nested_too_deeply(const std::string& object) {
  return object + " nests arrays or dictionaries too deeply to be read";
}

using Opened = std::expected<PdfText, PdfTextError>;

// The file's bytes in memory, or an open file read in pieces.
struct Input {
  std::string_view bytes;
  int fd = -1;
  std::expected<std::unique_ptr<QPDF>, std::string> load() const {
    return fd >= 0 ? pdf::load_file(fd) : pdf::load(bytes);
  }
  // A second reader of the same bytes, beside qpdf's.
  std::shared_ptr<InputSource> source() const {
    if (fd < 0) return pdf::bytes_source(bytes);
    auto own = pdf::file_source(fd);
    return own ? *own : nullptr;
  }
  std::uint64_t size() const {
    if (fd < 0) return bytes.size();
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  }
};

// The open, reading a clean file's pages through a fresh parse every few
// pages when `windows` is set; none when such a parse complained, so that
// the file is read again through one parse.
std::optional<Opened> read_text(const Input& input, bool windows) {
  auto doc = input.load();
  if (!doc) return not_a_pdf(std::move(doc.error()));
  QPDF& q = **doc;
  // What reading the pages takes (the glyph ring, fonts, maps) is let go
  // once they are read, before the outline's parses and the table's finish.
  auto reading_pages = std::make_unique<OpenState>();
  OpenState& state = *reading_pages;
  std::vector<std::string> notes;
  state.added = AddedText(input.size());
  state.again = ReadAgain(input.size());
  if (const auto& xref = q.getXRefTable(); !xref.empty()) {
    state.drawn.size(xref.size(), static_cast<std::size_t>(xref.rbegin()->first.getObj()));
  }
  auto streams = pdf::object_streams(q, q.getXRefTable(), state.budget, /*keep=*/false);
  if (!streams) return refused(std::move(streams.error()));

  // The pages listed from the page tree's own tokens where it is a plain
  // one, so that no parse ever holds every page; else through qpdf.
  std::optional<std::vector<QPDFObjGen>> listed;
  std::vector<QPDFExc> warnings = q.getWarnings();
  if (windows && warnings.empty()) {
    if (auto source = input.source()) listed = pdf::page_tree_ids(q, source, state.budget);
    warnings = q.getWarnings();
    if (!warnings.empty()) listed.reset();
  }
  std::vector<QPDFObjectHandle> pages;
  if (!listed) {
    try {
      pages = pdf::all_pages(q);
    } catch (const std::bad_alloc&) {
      throw;  // memory running out is no damage in the file
    } catch (const std::exception&) {
      pages.clear();
    }
    const std::vector<QPDFExc> more = q.getWarnings();
    warnings.insert(warnings.end(), more.begin(), more.end());
  }
  PageMap page_numbers;
  page_numbers.reserve(listed ? listed->size() : pages.size());
  for (std::size_t i = 0; i < (listed ? listed->size() : pages.size()); ++i) {
    if (listed) {
      page_numbers.add((*listed)[i], static_cast<std::uint32_t>(i + 1));
    } else if (pages[i].isIndirect()) {
      page_numbers.add(pages[i].getObjGen(), static_cast<std::uint32_t>(i + 1));
    }
  }
  page_numbers.seal();
  if (auto deep = too_deep(warnings)) {
    // Most often a page itself, which the page list then holds as null.
    for (std::size_t i = 0; i < pages.size(); ++i) {
      if (!pages[i].isIndirect()) continue;
      const QPDFObjGen og = pages[i].getObjGen();
      if (*deep == "object " + std::to_string(og.getObj()) + " " + std::to_string(og.getGen())) {
        return refused("page " + std::to_string(i + 1) + ": " + nested_too_deeply(*deep));
      }
    }
    return refused(nested_too_deeply(*deep));
  }

  // qpdf keeps every object it has parsed until the file is let go, and the
  // pages' contents and resources are most of them. A file read without a
  // word of complaint, whose pages are all its own objects, is read anew
  // every few pages from their identifiers: the same bytes give the same
  // objects, and only a window of them is ever held. Any other file (one
  // qpdf repaired or completed while listing its pages) is read through the
  // one parse, as qpdf left it.
  std::vector<QPDFObjGen> page_ids;
  bool anew = windows && warnings.empty();
  const bool from_tree = listed.has_value();
  if (from_tree) {
    page_ids = std::move(*listed);
  } else if (anew) {
    const auto& xref = q.getXRefTable();
    page_ids.reserve(pages.size());
    for (const QPDFObjectHandle& page : pages) {
      if (!page.isIndirect() || !xref.contains(page.getObjGen())) {
        anew = false;
        break;
      }
      page_ids.push_back(page.getObjGen());
    }
  }
  const std::size_t page_count = from_tree ? page_ids.size() : pages.size();
  // The pages read in one parse: enough that parsing the file again costs
  // little beside reading them, few enough that their objects stay small.
  // The listing parse reads the first eighth. The table is largest at the
  // end, so the windows shrink toward it: a page holds about twice as much
  // in a parse as in the table, and each window is sized so that its parse
  // and the table read by its end come to about what the last window's
  // parse and the whole table do.
  // Pages listed from the tree's tokens are read in windows from the first,
  // as no parse has read them: a sixteenth of the pages, then windows that
  // shrink toward the end as above, by what the table has taken a page so
  // far beside what a page's objects hold in a parse. Where pages take
  // little of the table (a line or two), the parses are the peak, and the
  // windows stay a sixteenth, never so small that the parses (each reads the
  // cross-reference table again: a fiftieth of a second for 60,000 objects)
  // cost more than the reading.
  // The fewest pages a parse reads: on a file of a few hundred pages a
  // parse costs little more than its pages, and a larger floor would hold a
  // quarter of such a file's objects at once.
  constexpr std::size_t kLeastWindow = 16;
  const std::size_t last_pages = std::max<std::size_t>(kLeastWindow, page_count / 32);
  const std::size_t tree_pages = std::max<std::size_t>(kLeastWindow, (page_count + 15) / 16);
  layout::Builder builder;
  TableRoom room(page_count);
  auto window_from = [&](std::size_t start) {
    if (!from_tree) return std::max(last_pages, (last_pages * 5 + (page_count - start) * 2) / 7);
    // A page's dictionary, resources and content stream's dictionary as
    // qpdf holds them, measured on pages of one line.
    constexpr double kParsedPage = 6 << 10;
    const double table_page =
        static_cast<double>(builder.size() * layout::Builder::kNodeBytes + room.text()) / static_cast<double>(start);
    // The window's parse and the table by its end come to what the last
    // window's parse and the whole table will.
    const double r = table_page / kParsedPage;
    const double wanted = (static_cast<double>(last_pages) + r * static_cast<double>(page_count - start)) / (1 + r);
    const std::size_t least = table_page * 4 >= kParsedPage ? last_pages : tree_pages;
    return std::clamp(static_cast<std::size_t>(wanted), least, std::max(least, page_count / 8));
  };
  std::size_t next_window = from_tree ? tree_pages : std::max<std::size_t>(kLeastWindow, page_count / 8);
  std::unique_ptr<QPDF> window;
  auto reading = [&]() -> QPDF& { return window ? *window : **doc; };

  // Each page's lines go into the table as soon as the page is read, so the
  // lines of the whole document are never pending beside it.
  for (std::size_t i = 0; i < page_count; ++i) {
    if (anew && i == next_window) {
      next_window = i + window_from(i);
      if (!window) {
        // The listing parse, all its pages parsed, goes first.
        pages.clear();
        doc->reset();
      }
      window.reset();
      // The parse's pages go back before the next parse: a window smaller
      // than the last would leave the rest of them resident.
      ::malloc_trim(0);
      auto again = input.load();
      if (!again) return not_a_pdf(std::move(again.error()));
      window = std::move(*again);
    }
    QPDFObjectHandle page = window ? window->getObject(page_ids[i]) : from_tree ? q.getObject(page_ids[i]) : pages[i];
    read_page(page, static_cast<std::uint32_t>(i + 1), state);
    if (!state.refusal.empty()) return refused(std::move(state.refusal));
    if (state.lines.full()) {
      return refused("page " + std::to_string(i + 1) + ": the text of the document's pages passes " +
                     std::to_string(PageWords::kMaxText) + " bytes");
    }
    const std::vector<QPDFExc> seen = reading().getWarnings();
    if (auto deep = too_deep(seen)) return refused("page " + std::to_string(i + 1) + ": " + nested_too_deeply(*deep));
    if (!seen.empty()) {
      // qpdf repairs a damaged file as it meets the damage and reads the
      // rest through the repair, which a fresh parse would not: the listing
      // parse, having complained, reads on alone; a fresh one starts again.
      if (window) return std::nullopt;
      anew = false;
    }
    room.make(builder, i + 1, state.lines.size() + 1, state.lines.text_size());
    state.lines.flush(builder, static_cast<std::uint32_t>(i + 1));
    if (state.lines.guessed_brackets()) {
      notes.push_back("page " + std::to_string(i + 1) +
                      ": brackets in right-to-left text may read mirrored: their font's outlines, which tell which "
                      "way a bracket faces, do not read (damaged, or more than " +
                      std::to_string(TrueType::kFontPoints) + " points in all or 65536 in one glyph)");
    }
  }
  reading_pages.reset();
  // The outline is read in parses of its own, without the last window's
  // pages beside its items, and a long one in several: what the parses
  // dropped on the way said is kept.
  std::vector<QPDFExc> seen;
  std::string unloaded;
  const auto fresh = [&]() -> QPDF* {
    const std::vector<QPDFExc> said = window->getWarnings();
    seen.insert(seen.end(), said.begin(), said.end());
    window.reset();
    ::malloc_trim(0);
    auto again = input.load();
    if (!again) {
      unloaded = std::move(again.error());
      return nullptr;
    }
    window = std::move(*again);
    return window.get();
  };
  if (window && window->getRoot().hasKey("/Outlines") && !fresh()) return not_a_pdf(std::move(unloaded));
  std::optional<std::vector<OutlineEntry>> read = window ? read_outline(*window, page_numbers, fresh)
                                                         : read_outline(**doc, page_numbers, nullptr);
  if (!read) return not_a_pdf(std::move(unloaded));
  std::vector<OutlineEntry> outline = std::move(*read);
  const std::vector<QPDFExc> last = reading().getWarnings();
  seen.insert(seen.end(), last.begin(), last.end());
  if (auto deep = too_deep(seen)) return refused("outline: " + nested_too_deeply(*deep));
  if (window && !seen.empty()) return std::nullopt;
  // The parsed file is done with: let it go before the table is finished.
  pages.clear();
  page_numbers.clear();
  window.reset();
  doc->reset();
  // Its objects were many small blocks, now free: hand their pages back
  // rather than keep them beside the table.
  ::malloc_trim(0);
  if (!outline.empty()) hang_lines(builder, outline);
  PdfText text(std::move(builder).finish());
  for (std::string& n : notes) text.warnings()->push(std::move(n));
  return text;
}

}  // namespace

std::expected<PdfText, PdfTextError> PdfText::open(std::string_view bytes) {
  const Input input{bytes};
  if (auto opened = read_text(input, /*windows=*/true)) return std::move(*opened);
  return *read_text(input, /*windows=*/false);
}

std::expected<PdfText, PdfTextError> PdfText::open_file(int fd) {
  const Input input{{}, fd};
  if (auto opened = read_text(input, /*windows=*/true)) return std::move(*opened);
  return *read_text(input, /*windows=*/false);
}

}  // namespace vesko::text_pdf
