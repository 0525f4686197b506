#pragma once
// The text view of a DjVu document (`DjvuText`, family "text"): its pages
// with their sizes and resolutions, and the hidden text zones of each page
// (columns, regions, paragraphs, lines) measured from the top-left corner,
// with the document's metadata on the root.
//
// The document is read by a reader of our own: the IFF chunk walk, the
// page's INFO chunk, the text layer `TXTa`/`TXTz` and the metadata and
// annotation chunks `METa`/`METz`, `ANTa`/`ANTz` (`text_layer.cpp`), the
// directory `DIRM` and the outline `NAVM` (`document.cpp`), the compressed
// forms through the BZZ decoder (`bzz.hpp`). A bundled document holds its
// components; an indirect one names files beside its index file, each read
// by its plain name from that folder only. No image layer is decoded.
//
// A damaged document reads what is whole and says what is not: a chunk that
// declares more bytes than its form holds is not read, a compressed chunk
// that does not decode, a text layer cut short, a directory that does not
// read (when the pages can be found without it), each a warning of the
// view. A directory without which no page is found, and every bound, refuse
// the document by name.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapter/adapter.hpp"
#include "adapter/errors.hpp"
#include "adapter/layout_table.hpp"
#include "adapter/warnings.hpp"

namespace vesko::text_djvu {

// One IFF chunk: its id, for a FORM its secondary id, its data (after the
// secondary id for a FORM) and, for a FORM, the chunks inside it. A chunk
// whose declared size passes the end of what holds it is cut to what is
// there and is not whole.
struct IffChunk {
  std::string id;
  std::string form;  // "DJVU", "DJVM", "DJVI", "THUM" for a FORM; empty otherwise
  std::string_view data;
  std::vector<IffChunk> children;
  std::uint32_t declared = 0;  // the size its header declares
  bool whole = true;
};

// FORM chunks nest at most this deep.
inline constexpr int kMaxIffDepth = 64;
// Text zones nest at most this deep.
inline constexpr int kMaxZoneDepth = 64;

// The document's top FORM ("AT&T" before it is optional); its data are
// views into `bytes`, which must outlive it. The failure is
// the message: "not a DjVu file: found form type {}", "not a DjVu file: no
// FORM chunk", or a nesting bound. A component file of an indirect document
// may also be a DJVI or THUM form.
std::expected<IffChunk, std::string> read_iff(std::string_view bytes, bool component = false);

// A text zone as the layer stores it, coordinates from the bottom-left.
struct TextZone {
  std::uint8_t kind = 0;  // 1 page, 2 column, 3 region, 4 paragraph, 5 line, 6 word, 7 character
  std::int64_t x = 0, y = 0, width = 0, height = 0;
  std::string_view text;  // the part of the page text it covers
  std::vector<TextZone> children;
};

struct TextLayer {
  std::string_view text;
  std::vector<TextZone> zones;  // the top-level zones, in order
};

// A text layer (the data of a TXTa chunk, or of a TXTz chunk decompressed);
// absent when it is cut short or nests past the bound.
std::optional<TextLayer> decode_text_layer(std::string_view data);

// The (key, value) pairs of an annotation or metadata text: the entries of
// its `(metadata (key "value") …)` lists, or of a bare list of such pairs.
std::vector<std::pair<std::string, std::string>> read_metadata(std::string_view text);

// The six named values first, in their order (title, author, subject,
// publisher, year, keywords; names matched without case, "description",
// "date" and "keyword" taken for subject, year and keywords), then the
// others as written.
std::vector<std::pair<std::string, std::string>> order_metadata(std::vector<std::pair<std::string, std::string>> pairs);

// Every BZZ chunk of a document decodes within these: a chunk's output, the
// document's total, and 1,000 times the chunk's size past a floor; and the
// chunks together within 1,000 times their compressed bytes past a floor of
// their own, so that many small chunks, each under its floor, add up to no
// more than one would. Text layers compress four to ten times, so the floors
// are low: a damaged page costs little time.
inline constexpr std::uint64_t kMaxChunkOutput = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kMaxDocumentOutput = std::uint64_t{2} << 30;
inline constexpr std::uint64_t kChunkRatioFloor = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kMaxChunkRatio = 1000;
inline constexpr std::uint64_t kDocumentRatioFloor = std::uint64_t{16} << 20;

// One component of a multi-page document, as its directory lists it.
struct Component {
  enum class Kind : std::uint8_t { Included = 0, Page = 1, Thumbnails = 2, SharedAnnotations = 3, Other = 4 };
  std::string id;
  std::string name;  // the file name of an indirect component (the id unless the directory names it)
  Kind kind = Kind::Other;
  std::uint32_t offset = 0;  // a bundled component's place in the file, from its first byte ("AT&T")
};

struct Directory {
  bool bundled = false;
  std::vector<Component> components;
};

// The directory of a DJVM form (the data of its DIRM chunk); its component
// list is BZZ-compressed. The failure is a message.
std::expected<Directory, std::string> read_directory(std::string_view dirm);

// An outline entry in document order (a bookmark before its children).
struct Bookmark {
  std::string title;
  std::string target;
  std::uint32_t depth = 1;  // 1 for a top-level bookmark
};

// The outline of a NAVM chunk's decompressed data; absent when it is cut
// short.
std::optional<std::vector<Bookmark>> read_outline(std::string_view data);

// The page index (from 0) a bookmark's target names, by page number or by
// page id; none when it names no page of the document.
std::optional<std::uint64_t> resolve_target(std::string_view target, std::uint64_t pages,
                                            const std::vector<std::string>& page_ids);

// Whether a component file name may be looked up beside the index file: a
// plain name of letters, digits, '-', '_' and '.', not starting with '.',
// with no separator.
bool plain_component_name(std::string_view name);

// The folder the components of an indirect document are read from: the
// path's directory part, empty for a bare file name, "." for a path without
// a parent.
std::string base_directory(std::string_view path);

class DjvuText final : public AdapterBase<DjvuText> {
 public:
  static constexpr std::string_view type_name = "vesko_text_djvu::DjvuText";
  static constexpr bool kChildrenFormTree = true;
  static constexpr bool kNodesCarryNoTraits = true;

  // Per node: a page's size, resolution and text-layer flag; a zone's size.
  // Sizes and resolutions are 16-bit fields in the file, and a book has a
  // node per line: eight bytes a node.
  struct Extent {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t dpi = 0;
    bool text_layer = false;
  };

  // A document from the content of its file; an indirect document's
  // components are read from `base` ("" is the current directory; none, for
  // bytes that have no folder, reads none).
  static std::expected<DjvuText, DjvuTextError> from_bytes(std::string_view bytes,
                                                           const std::optional<std::string>& base = std::string());

  DjvuText(layout::Table table, std::vector<Extent> extents, std::vector<std::pair<std::string, std::string>> meta,
           std::uint64_t pages, std::shared_ptr<Warnings> warnings = std::make_shared<Warnings>())
      : table_(std::move(table)),
        extents_(std::move(extents)),
        meta_(std::move(meta)),
        pages_(pages),
        warnings_(std::move(warnings)) {}

  const layout::Table& table() const { return table_; }
  // What of the document is not whole or does not decode, and was left out.
  const std::shared_ptr<Warnings>& warnings() const { return warnings_; }
  const std::vector<std::pair<std::string, std::string>>& document_metadata() const { return meta_; }
  std::string locator(NodeId node) const { return table_.locator(node); }

  template <class F>
  void each_child(NodeId node, F&& f) const {
    table_.each_child(node, std::forward<F>(f));
  }

  NodeId root() const override { return 0; }
  std::vector<NodeId> children(NodeId node) const override;
  AdapterText name(NodeId node) const override { return table_.name(node); }
  std::optional<NodeId> parent(NodeId node) const override { return table_.parent(node); }
  std::optional<Value> property(NodeId node, std::string_view key) const override;
  std::vector<Property> properties(NodeId node) const override;
  bool walks_for_references() const override { return false; }
  bool defines_references() const override { return false; }
  std::optional<Value> default_value(NodeId node) const override { return table_.joined_text(node); }
  std::optional<Value> metadata(NodeId node, std::string_view key) const override;

 private:
  layout::Table table_;
  std::vector<Extent> extents_;  // by node id
  std::vector<std::pair<std::string, std::string>> meta_;
  std::uint64_t pages_ = 0;
  std::shared_ptr<Warnings> warnings_;
};

}  // namespace vesko::text_djvu
