#pragma once
// What the open of the text view shares between its files: the pending
// lines, the page reader and the outline walk. Included from .cpp files only
// (it brings qpdf's headers through the reader).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vesko-pdf/src/reader.hpp"
#include "vesko-text-pdf/src/cmap.hpp"
#include "vesko-text-pdf/src/pdf_text.hpp"

// Objects by identifier in the open's hash tables.
template <>
struct std::hash<QPDFObjGen> {
  std::size_t operator()(const QPDFObjGen& og) const noexcept {
    return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(static_cast<std::uint32_t>(og.getObj())) << 16 ^
                                      static_cast<std::uint32_t>(og.getGen()));
  }
};

namespace vesko::text_pdf {

// The lines of the page being read, kept in the order they were first shown
// and found by (page, the bits of y): two positions are one line only when
// their doubles are bit for bit equal. Each page's lines are handed to the
// table once the page is read, so only one page's lines are ever pending.
class PendingLines {
 public:
  // All line text of the document together stays under this bound; a
  // fragment past it is dropped, and the pages after it are not read.
  static constexpr std::uint64_t kMaxText = std::uint64_t{1} << 30;

  void add_fragment(std::uint32_t page, double x, double y, std::string_view text);
  bool full() const { return full_; }
  std::uint64_t text_left() const { return kMaxText - text_bytes_; }
  std::size_t size() const { return lines_.size(); }
  std::size_t text_size() const { return page_text_; }
  // The page's lines in reading order (`line_before`), under a page node of
  // the builder when there are any; none are pending afterwards.
  void flush(layout::Builder& builder);

 private:
  struct Key {
    std::uint32_t page;
    std::uint64_t y_bits;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      std::uint64_t h = k.y_bits ^ (static_cast<std::uint64_t>(k.page) * 0x9E3779B97F4A7C15ULL);
      h ^= h >> 31;
      h *= 0xbf58476d1ce4e5b9ULL;
      h ^= h >> 29;
      return static_cast<std::size_t>(h);
    }
  };
  std::vector<PendingLine> lines_;
  std::unordered_map<Key, std::uint32_t, KeyHash> index_;
  std::uint64_t text_bytes_ = 0;
  std::size_t page_text_ = 0;
  bool full_ = false;
};

// What one open keeps across its pages: the decode bounds, the pending
// lines, each ToUnicode stream parsed once (by its object), each simple
// font's code texts worked out once (by its object; null for a font that
// shows its ASCII bytes), the content tokens read in forms so far, and why
// the document is refused, once something has refused it.
struct OpenState {
  pdf::DecodeBudget budget;
  PendingLines lines;
  std::unordered_map<QPDFObjGen, std::shared_ptr<const CodeMap>> cmaps;
  std::unordered_map<QPDFObjGen, std::shared_ptr<const CodeTexts>> simple;
  std::uint64_t form_tokens = 0;
  std::string refusal;
};

// The object behind a value that must be a dictionary: a dictionary, or a
// stream's dictionary; a null handle for anything else.
QPDFObjectHandle as_dictionary(QPDFObjectHandle object);

// Reads one page's content into the pending lines; a page that cannot be
// read adds nothing.
void read_page(QPDFObjectHandle page, std::uint32_t number, OpenState& state);

// One usable outline item.
struct OutlineEntry {
  PageTarget target;
  std::string title;
  std::uint8_t level = 1;
};

// Page object identifier to page number (1 for the first page). One sorted
// list: it is made while the listing parse holds every page and kept to the
// end, and nodes of a map made then would lie one to a page of that parse's
// freed memory, keeping all of it resident.
class PageMap {
 public:
  void reserve(std::size_t pages) { pages_.reserve(pages); }
  // The first number given an identifier is kept.
  void add(QPDFObjGen page, std::uint32_t number) { pages_.emplace_back(page, number); }
  // Sorts what `add` was given; `find` sees only what preceded it.
  void seal();
  std::optional<std::uint32_t> find(QPDFObjGen page) const;
  void clear() { pages_ = {}; }

 private:
  std::vector<std::pair<QPDFObjGen, std::uint32_t>> pages_;
};

// The usable items of the document outline, in outline order.
std::vector<OutlineEntry> read_outline(QPDF& doc, const PageMap& pages);

}  // namespace vesko::text_pdf
