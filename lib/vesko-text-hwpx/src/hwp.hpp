#pragma once
// Hangul word-processor documents into the text model: the HWPX package (a
// ZIP of OWPML parts) and the binary HWP 5 file (an OLE2 compound file of
// deflated record streams).
//
// Both readers turn their body into `HwpParagraph` records and hand them to
// one `ParaEmitter`, which decides headings, nested lists and tables from the
// paragraph shapes and writes the reader events; `hwp::build_meta` makes the
// metadata of both. A table travels through the paragraph list as a carrier
// paragraph, flagged as such beside its text (never by a text a document
// could hold): the readers' carriers hold the table's cells, and a carrier's
// text, when it holds none, is the table marker, cut by U+0002 between cells
// and U+0003 before rows. U+0001 to U+0003 are taken out of every text a
// document gives so that no cell text can cut a marker.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vesko-text/src/text_model.hpp"

namespace vesko::hwp {

// The error of both readers. An HWP 5 file is a compound file, not a
// package: its refusals say so (kind Hwp5).
struct HwpxError {
  enum class Kind : std::uint8_t { NotZip, Message, Xml, Hwp5 };
  Kind kind = Kind::Message;
  std::string part;     // Xml: the part
  std::string message;  // the cause

  std::string display() const;
  static HwpxError text(std::string message) { return HwpxError{Kind::Message, {}, std::move(message)}; }
  static HwpxError hwp5(std::string message) { return HwpxError{Kind::Hwp5, {}, std::move(message)}; }
};

template <class T>
using HwpResult = std::expected<T, HwpxError>;

// Notes within notes and tables within cells are followed this deep; deeper
// content joins the text around it.
inline constexpr std::size_t kMaxNesting = 64;
// A cell spans at most this many columns, and padding stops at this width.
inline constexpr std::uint64_t kMaxColumns = 1000;
// Empty rows padded before one cell's row, and in one table.
inline constexpr std::size_t kMaxRowGap = 1000;
inline constexpr std::size_t kMaxPaddedRows = 10000;

// Whatever decompresses a member or stream: its own output bound, the
// document's running total and the ratio to the compressed size (checked
// past the floor).
struct InflateLimits {
  std::uint64_t member = std::uint64_t{1} << 30;
  std::uint64_t total = std::uint64_t{2} << 30;
  std::uint64_t ratio_floor = std::uint64_t{64} << 20;
  std::uint64_t max_ratio = 1000;
};

struct ParaShapeInfo {
  std::uint32_t list_id = 0;
  std::uint8_t level = 0;
  std::uint8_t kind = 255;  // 0 plain, 1 outline heading, 2 numbered, 3 bullet; 255 not in the table
};

struct HwpStyles {
  std::unordered_map<std::string, ParaShapeInfo> para_shapes;  // HWPX: by the shape's id
  std::vector<ParaShapeInfo> indexed_shapes;                    // HWP 5: by the shape's index
  std::unordered_map<std::uint32_t, std::int64_t> numberings;  // list id -> start
};

struct NoteMark {
  std::string id;
  std::uint32_t offset = 0;
  std::uint8_t kind = 0;  // 0 footnote, 1 endnote
};
struct LinkMark {
  std::string target;
  std::string text;
  bool internal = false;
};
struct BookmarkMark {
  std::string name;
};
struct HwpRun {
  enum class Kind : std::uint8_t { Note, Link, Bookmark };
  Kind kind = Kind::Link;
  NoteMark note;
  LinkMark link;
  BookmarkMark bookmark;
};

struct DecodedTable;

struct HwpParagraph {
  std::string text;  // a carrier without cells: the table marker
  std::vector<HwpRun> runs;
  std::uint32_t list_id = 0;
  std::uint8_t level = 0;
  std::uint8_t kind = 255;
  bool table = false;  // a table carrier
  std::shared_ptr<DecodedTable> cells;  // a carrier's table as read, never encoded
};

// The paragraph of a table: its marker text, or the table itself, flagged
// out of band.
HwpParagraph table_carrier(std::string marker);
HwpParagraph table_carrier(DecodedTable table);

// The paragraph and its runs without U+0001 to U+0003.
void strip_marks(HwpParagraph& p);
void strip_marks(std::string& s);
// The paragraph's runs alone, for a reader that knows its text holds none.
void strip_run_marks(HwpParagraph& p);

// ---------------------------------------------------------------------------
// Table marker text

// "N" or "H" with the header cells joined by U+0002; then per row U+0003 and
// its cells joined by U+0002.
std::string encode_table(const std::optional<std::vector<std::string>>& header,
                         const std::vector<std::vector<text::Cell>>& rows);
// The header cells of the head piece after its "H".
std::vector<std::string> table_header_cells(std::string_view head);
// The rows of the text after the first U+0003 (empty pieces kept).
std::vector<std::vector<text::Cell>> decode_table_rows(std::string_view body);
// The whole marker back into header and rows.
struct DecodedTable {
  std::optional<std::vector<std::string>> header;
  std::vector<std::vector<text::Cell>> rows;
};
DecodedTable decode_table(std::string_view marker);

// A table being gathered by either reader: cells with their spans placed
// into rows within the bounds above.
class TableRows {
 public:
  struct GivenCell {
    std::string text;
    std::uint64_t span = 1;
    bool header = false;
  };
  void new_row();
  // Into the last row (none: dropped).
  void add_to_last(GivenCell cell);
  // Into the row of that index, padding empty rows up to it within bounds.
  void add_at(std::size_t row, GivenCell cell);
  bool empty() const { return rows_.empty(); }
  // The finished table as its marker decodes (a row without cells holds one
  // empty cell); none when it has no body rows.
  std::optional<DecodedTable> table() &&;
  // The same encoded as the marker.
  std::optional<std::string> marker() &&;

 private:
  struct Row {
    bool all_header = true;
    std::vector<GivenCell> cells;
  };
  void place(Row& row, GivenCell cell);
  std::vector<Row> rows_;
  std::size_t padded_ = 0;
  std::size_t offset_ = 0;
  std::size_t clamp_from_ = static_cast<std::size_t>(-1);
  std::optional<std::pair<std::size_t, std::size_t>> last_index_;  // given row -> placed row
};

// ---------------------------------------------------------------------------
// The paragraph emitter

class ParaEmitter {
 public:
  explicit ParaEmitter(const HwpStyles& styles, std::vector<text::BlockEvent>& out) : styles_(styles), out_(out) {}
  void emit_paragraph(HwpParagraph p);
  void push_runs(std::vector<HwpRun>& runs);
  void close_list_level();
  void close_all_lists();
  std::size_t open_levels() const { return lists_.size(); }

 private:
  struct ListFrame {
    std::uint32_t list_id = 0;
    std::uint8_t kind = 0;
    bool item_open = false;
  };
  const HwpStyles& styles_;
  std::vector<text::BlockEvent>& out_;
  std::vector<ListFrame> lists_;
};

// A note body: its container, its non-blank paragraphs, its close; the
// texts are moved on where they need no trimming.
void emit_note(std::vector<text::BlockEvent>& out, std::string_view id, std::uint8_t kind,
               std::vector<HwpParagraph> paragraphs);

// ---------------------------------------------------------------------------
// Metadata, numbers and text helpers

text::TextMeta build_meta(const std::vector<std::pair<std::string, std::string>>& pairs);

// An optional "+" then ASCII digits whose value fits; nothing else.
std::optional<std::uint64_t> parse_unsigned(std::string_view s, std::uint64_t max);
std::optional<std::int64_t> parse_signed(std::string_view s);
// The number of a section name: `prefix` then such a number then `suffix`.
std::optional<std::uint32_t> numbered_name(std::string_view name, std::string_view prefix, std::string_view suffix);

std::string_view trim_space(std::string_view s);  // Unicode white space
// The byte length of a text without its trailing white space.
std::uint32_t trimmed_end_length(std::string_view s);

// Writes a scalar that takes two to four bytes in UTF-8 (at least U+0080,
// no surrogate) at p[w]; the index after it.
inline std::size_t put_multibyte(char* p, std::size_t w, char32_t c) {
  if (c < 0x800) {
    p[w++] = static_cast<char>(0xC0 | (c >> 6));
  } else if (c < 0x10000) {
    p[w++] = static_cast<char>(0xE0 | (c >> 12));
    p[w++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  } else {
    p[w++] = static_cast<char>(0xF0 | (c >> 18));
    p[w++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    p[w++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  }
  p[w++] = static_cast<char>(0x80 | (c & 0x3F));
  return w;
}

// UTF-16LE code units of bytes (an odd last byte ignored), and up to the
// first zero unit.
std::vector<std::uint16_t> utf16_units(std::string_view bytes);
std::vector<std::uint16_t> utf16_until_nul(std::string_view bytes);
// Units to UTF-8, unpaired surrogates as U+FFFD.
void append_utf16(std::string& out, const std::uint16_t* units, std::size_t n);
std::string utf16_text(const std::vector<std::uint16_t>& units);
// UTF-16LE bytes (an odd last byte ignored) to UTF-8, as above.
void append_utf16_bytes(std::string& out, std::string_view bytes);

// The trimmed, non-blank paragraph texts (a cell's texts).
std::vector<std::string_view> nonempty_trimmed(const std::vector<HwpParagraph>& paragraphs);

}  // namespace vesko::hwp

namespace vesko::text_hwpx {

using hwp::HwpxError;

hwp::HwpResult<text::TextModel> read_hwpx(std::string_view bytes, const std::optional<std::string>& label);
hwp::HwpResult<text::TextModel> read_hwp5(std::string_view bytes, const std::optional<std::string>& label,
                                          std::vector<std::string>* warnings = nullptr);
bool sniff_hwp5(std::string_view bytes);

}  // namespace vesko::text_hwpx
