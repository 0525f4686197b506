#pragma once
// What the open of the text view shares between its files: the pending
// lines, the page reader and the outline walk. Included from .cpp files only
// (it brings qpdf's headers through the reader).

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vesko-pdf/src/reader.hpp"
#include "vesko-text-pdf/src/cmap.hpp"
#include "vesko-text-pdf/src/pdf_text.hpp"
#include "vesko-text-pdf/src/words.hpp"

// Objects by identifier in the open's hash tables.
template <>
struct std::hash<QPDFObjGen> {
  std::size_t operator()(const QPDFObjGen& og) const noexcept {
    return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(static_cast<std::uint32_t>(og.getObj())) << 16 ^
                                      static_cast<std::uint32_t>(og.getGen()));
  }
};

namespace vesko::text_pdf {

// The text a file may give that its own bytes do not pay for: a ToUnicode
// entry's text beyond a character a byte of the code shown, an actual text
// beyond the same for the glyph it is placed on, and whatever a form shows
// when it is drawn again. One entry or one actual text shown over and over,
// as an alias is in YAML, would make a small file's text without end; the
// budget is a floor and a share per byte of the file, as for aliases.
struct AddedText {
  static constexpr std::uint64_t kFloor = std::uint64_t{16} << 20;
  static constexpr std::uint64_t kPerByte = 16;
  // Bytes of text a byte of code gives without charge: a character's most.
  static constexpr std::size_t kFreePerCodeByte = 4;

  explicit AddedText(std::uint64_t file = 0)
      : file_bytes(file), bound(kFloor + std::min<std::uint64_t>(file, std::uint64_t{1} << 40) * kPerByte), left(bound) {}
  // False once `bytes` more would pass the bound.
  bool spend(std::uint64_t bytes) {
    if (bytes > left) return false;
    left -= bytes;
    return true;
  }
  std::uint64_t file_bytes;
  std::uint64_t bound;
  std::uint64_t left;
};

// The content read again that no byte of the file pays for: a content
// stream a page lists more than once, a form drawn again. Each is decoded
// once and read from that copy, but reading it costs time for every
// drawing: the bytes read again are bounded by a floor and a share per byte
// of the file, so a small file that lists one large stream many times is
// refused by name instead of being read without end.
struct ReadAgain {
  static constexpr std::uint64_t kFloor = std::uint64_t{1} << 30;
  static constexpr std::uint64_t kPerByte = 64;

  explicit ReadAgain(std::uint64_t file = 0)
      : file_bytes(file), bound(kFloor + std::min<std::uint64_t>(file, std::uint64_t{1} << 40) * kPerByte), left(bound) {}
  bool spend(std::uint64_t bytes) {
    if (bytes > left) return false;
    left -= bytes;
    return true;
  }
  std::string refusal(std::string_view last) const {
    return "content streams and forms drawn again read more than " + std::to_string(bound) + " bytes for a file of " +
           std::to_string(file_bytes) + " bytes (the last: " + std::string(last) + ")";
  }
  std::uint64_t file_bytes;
  std::uint64_t bound;
  std::uint64_t left;
};

// The content streams and forms drawn so far, by object number: a bitmap
// over the file's numbers, made once, as a node a stream in a hash set would
// lie in the freed memory of each parse and keep its pages resident. A
// number past the bitmap (a file numbering its objects far apart) is kept in
// a set beside it.
class DrawnStreams {
 public:
  // Room for the numbers a file of `objects` objects gives, up to `highest`.
  void size(std::size_t objects, std::size_t highest) {
    bits_.assign(std::min(highest, objects * 64 + 4096) + 1, false);
  }
  // False when `id` was drawn before.
  bool first(QPDFObjGen id) {
    const auto n = static_cast<std::size_t>(id.getObj());
    if (id.getGen() != 0 || n >= bits_.size()) return others_.insert(id).second;
    if (bits_[n]) return false;
    bits_[n] = true;
    return true;
  }

 private:
  std::vector<bool> bits_;
  std::unordered_set<QPDFObjGen> others_;
};

// What one open keeps across its pages: the decode bounds, the text the
// file's bytes do not pay for, the words of the page being read, each
// ToUnicode stream parsed once (by its object), each font's decoder worked
// out once (by its object), the content tokens read in forms so far, the
// content streams and forms drawn so far (a drawing of one again shows text
// the file's bytes paid for once), the page-tree node each node inherits
// its resources from (none: no such node), and why the document is
// refused, once something has refused it.
struct OpenState {
  pdf::DecodeBudget budget;
  AddedText added;
  ReadAgain again;
  // The forms whose content shows no text (no text operator, no form that
  // shows any, no actual text): scanned once, never read again.
  std::unordered_set<QPDFObjGen> textless;
  PageWords lines;
  std::unordered_map<QPDFObjGen, std::shared_ptr<const CodeMap>> cmaps;
  std::unordered_map<QPDFObjGen, FontDecoder> fonts;
  std::uint64_t form_tokens = 0;
  DrawnStreams drawn;
  std::unordered_map<QPDFObjGen, QPDFObjGen> inherited;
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

// The usable items of the document outline, in outline order. With
// `fresh`, a long outline goes on in a fresh parse of the file every so many
// items: `fresh` lets the last parse go and gives the next (null when it
// could not be had, and then so is the outline: none).
std::optional<std::vector<OutlineEntry>> read_outline(QPDF& doc, const PageMap& pages,
                                                      const std::function<QPDF*()>& fresh);

}  // namespace vesko::text_pdf
