#pragma once
// The document over delimited text (CSV, TSV, any one-byte delimiter): one
// table whose children are the data rows; a row answers its fields as
// properties named by the header.
//
// The package `vesko-csv` holds this document only: `CsvDialect` (the
// `delimiter=` and `decimal=` options), `sniff_csv_dialect` (the `sep=` line
// and the delimiter-mismatch check) and `CsvAdapter` with its hand-written
// reader. Lines without quotes or stray carriage returns are found 64 bytes
// at a time and, over a text whose owner the document keeps, read in place:
// each row points at its line, whose delimiters the open only counts (the
// check of its field count) and a field's read finds again, so a question
// naming two columns of forty splits no others. Such a document
// lends its fields as they lie (`lent_column`, `lent_field`).
// Records with quotes are read 64 bytes at a time too, the quotes' running
// parity marking the bytes inside quoted spans. Read in place, such a row
// is left where it lies, as a plain line is, with where its first columns
// end: a field is found again when read (a quoted one read without its
// quotes), and a column's fields holding a doubled quote are copied out,
// unescaped, at its first read of one; without an owner (or with text
// after a closing quote) the row is copied unescaped into one buffer of
// the document's own. The few records that reading cannot
// take (a quote opening no field, a lone carriage return, a quote left
// open) are read field by field into it. There each field is followed by
// one separator byte (as every row is when there is no owner). Field ends
// are 8-bit within a row, widened to 16-bit once a row passes 255 bytes and
// to 32-bit once one passes 64 KiB.
// Zero-length lines are no records. A property read
// finds its column by comparing names (hashing only past eight columns), and
// the document answers `count_children` itself, so `/* @| count` reads no rows
// and `/*[::c = "text"] @| count` reads only column c, each field tested by
// `value::TextEquality` (an order against a number reads a field of plain
// digits in place, any other through the number reader). `bench/csv_read.py` times it against Python's csv
// module and pandas.
//
// It may call the core: `adapter/`, `encoding/`, `number/`, `platform/` and `value/`.

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <utility>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "adapter/adapter.hpp"

namespace vesko::csv {

struct CsvError {
  enum class Kind : std::uint8_t { Csv, Delimiter, DelimiterLabel, DecimalLabel };
  Kind kind = Kind::Csv;
  // Csv: the reader's message; DelimiterLabel, DecimalLabel: the label as given.
  std::string text;
  // Delimiter: the delimiter decided on, the candidate found, its word.
  char32_t decided = 0;
  char32_t found = 0;
  std::string_view name;

  static CsvError reader(std::string message) { return {Kind::Csv, std::move(message), 0, 0, {}}; }

  std::string to_string() const;
  std::string debug() const;
};

template <class T>
using CsvResult = std::expected<T, CsvError>;

// The per-source options: delimiter= and decimal=.
struct CsvDialect {
  bool has_delimiter = false;
  std::uint8_t delimiter = 0;
  bool decimal_comma = false;

  static CsvResult<std::uint8_t> delimiter_from_label(std::string_view label);
  static CsvResult<CsvDialect> with_delimiter(CsvDialect dialect, std::string_view label);
  static CsvResult<CsvDialect> with_decimal(CsvDialect dialect, std::string_view label);
};

class CsvAdapter;

// Field ends, each relative to its row's start: 8 bits each while every one
// fits (most rows are short), 16 bits each from the first that does not, 32
// bits each from the first past 64 KiB (rows are rarely that long).
class FieldEnds {
 public:
  FieldEnds() = default;
  // A list moved from is empty and 8 bits wide, as a fresh one.
  FieldEnds(FieldEnds&& other) noexcept
      : byte_ends_(std::move(other.byte_ends_)), wider_(std::move(other.wider_)),
        width_(std::exchange(other.width_, Width::Byte)) {}
  FieldEnds& operator=(FieldEnds&& other) noexcept {
    byte_ends_ = std::move(other.byte_ends_);
    wider_ = std::move(other.wider_);
    width_ = std::exchange(other.width_, Width::Byte);
    return *this;
  }
  void reserve(std::size_t n) {
    switch (width_) {
      case Width::Byte: byte_ends_.reserve(n); break;
      case Width::Narrow: wider_->narrow.reserve(n); break;
      case Width::Wide: wider_->wide.reserve(n); break;
    }
  }
  // A 16-bit end, when the caller knows the row is narrow.
  [[gnu::always_inline]] void push_narrow(std::uint16_t end) {
    if (width_ == Width::Byte && end <= UINT8_MAX) [[likely]] {
      byte_ends_.push_back(static_cast<std::uint8_t>(end));
      return;
    }
    push_back(end);
  }
  void push_back(std::uint32_t end) {
    if (width_ == Width::Byte) {
      if (end <= UINT8_MAX) {
        byte_ends_.push_back(static_cast<std::uint8_t>(end));
        return;
      }
      widen(end <= UINT16_MAX ? Width::Narrow : Width::Wide);
    }
    if (width_ == Width::Narrow) {
      if (end <= UINT16_MAX) {
        wider_->narrow.push_back(static_cast<std::uint16_t>(end));
        return;
      }
      widen(Width::Wide);
    }
    wider_->wide.push_back(end);
  }
  std::uint32_t operator[](std::size_t i) const {
    if (width_ == Width::Byte) [[likely]] return byte_ends_[i];
    return width_ == Width::Narrow ? wider_->narrow[i] : wider_->wide[i];
  }
  std::size_t size() const {
    switch (width_) {
      case Width::Byte: return byte_ends_.size();
      case Width::Narrow: return wider_->narrow.size();
      case Width::Wide: break;
    }
    return wider_->wide.size();
  }
  // Drops the ends from n on.
  void truncate(std::size_t n) {
    switch (width_) {
      case Width::Byte: byte_ends_.resize(std::min(n, byte_ends_.size())); break;
      case Width::Narrow: wider_->narrow.resize(std::min(n, wider_->narrow.size())); break;
      case Width::Wide: wider_->wide.resize(std::min(n, wider_->wide.size())); break;
    }
  }
  bool wide() const { return width_ == Width::Wide; }

 private:
  enum class Width : std::uint8_t { Byte, Narrow, Wide };
  // Moves the ends into the wider list, keeping the room reserved.
  void widen(Width to);

  std::vector<std::uint8_t> byte_ends_;
  // The wider lists, made at the first widening: held apart, so that the
  // adapter, and every document variant it sizes, stays small.
  struct Wider {
    std::vector<std::uint16_t> narrow;
    std::vector<std::uint32_t> wide;
  };
  std::unique_ptr<Wider> wider_;
  Width width_ = Width::Byte;
};

// How a text read in place is held: `mapped` when it is a read-only mapping
// of a file, whose pages the reading may give back once read (they come
// back from the file if read again).
struct HeldKind {
  bool mapped = false;
  // Indexed whole, whatever its size.
  bool whole = false;
  // The caller has found the text UTF-8: the reader need not check it again.
  bool utf8 = false;
};

// Whether plain lines are scanned 64 bytes a step with the processor's
// 32-byte loads (where it has them) or 16 bytes at a time; the previous
// setting. For tests, which hold both roads to the field-by-field reading.
bool set_wide_scan(bool on);
// Whether plain blocks of short lines are read whole with 64-byte vectors
// on the wide road (where the processor has them); the previous setting.
bool set_widest_scan(bool on);

// The checked open: the "sep=" line, then the delimiter-mismatch check. With
// an owner that keeps the text alive, the document keeps the owner and reads
// plain lines in place.
CsvResult<CsvAdapter> sniff_csv_dialect(std::string_view text, std::uint8_t default_delimiter,
                                        CsvDialect dialect, std::shared_ptr<const void> owner = {},
                                        HeldKind held = {});

// The parsed table. Each row's fields lie one after the other, each followed
// by one separator byte, in the text read or in the document's own buffer;
// every row has exactly as many fields as the header.
class CsvAdapter final : public AdapterBase<CsvAdapter> {
 public:
  static constexpr std::string_view type_name = "vesko_csv::CsvAdapter";
  CsvAdapter() = default;
  CsvAdapter(CsvAdapter&&) = default;
  CsvAdapter& operator=(CsvAdapter&&) = default;

  // Node 0 is the table; node k (1 <= k <= N) is the k-th data row. The
  // rows are counted out rather than listed (see adapter.hpp, child iteration).
  static constexpr bool kChildrenFormTree = true;
  template <class F>
  void each_child(NodeId node, F&& f) const {
    if (node != 0) return;
    const std::size_t n = row_count();
    for (std::size_t k = 1; k <= n; ++k) {
      if (!f(NodeId{k})) return;
    }
  }
  // The rows handed to a box in runs of counted ids, so that a box walks
  // them without a list of every row.
  bool child_runs(NodeId node, const ChildRuns& visit) const {
    if (node != 0) return true;
    std::array<NodeId, 256> run;
    const std::size_t n = row_count();
    for (std::size_t k = 1; k <= n;) {
      const std::size_t len = std::min(run.size(), n - k + 1);
      for (std::size_t j = 0; j < len; ++j) run[j] = NodeId{k + j};
      if (!visit(std::span<NodeId>(run.data(), len))) break;
      k += len;
    }
    return true;
  }
  std::vector<NodeId> children(NodeId node) const override;
  AdapterText name(NodeId node) const override;
  std::optional<NodeId> parent(NodeId node) const override;
  std::optional<Value> property(NodeId node, std::string_view name) const override;
  std::vector<Property> properties(NodeId node) const override;
  // A row written whole holds every column, as `properties` answers it.
  bool whole_properties(NodeId node, std::vector<Property>& out) const;
  // A row is the record its header names, however the names look.
  bool keyed_record(NodeId node) const { return has_row(node); }
  bool walks_for_references() const override { return true; }
  bool defines_references() const override { return false; }
  std::optional<Value> metadata(NodeId node, std::string_view key) const override;
  Estimate estimate(std::span<const std::string> path, const StepRequest& request) const override;
  // Rows are counted, not walked: the table has N children, all named "row",
  // and rows have none. One filter is applied to the rows' fields, a text
  // equality (kind 0) or an order against a number (kinds 2 to 5, "<", "<=",
  // ">", ">="); two or more, or any other, are left to the engine.
  std::optional<std::uint64_t> count_children(NodeId node, const StepRequest& request) const override;

  // The estimate walk over this document's children and names, with no byte sizes.
  Estimate estimate_walk(std::span<const std::string> path, const StepRequest& request,
                         Estimate::Latency latency) const;

  // Reads the header and the records; no dialect check. An empty text gives
  // no columns and no rows. With an owner, the text is read in place.
  static CsvResult<CsvAdapter> read_records(std::string_view text, std::uint8_t delimiter,
                                            bool decimal_comma, std::shared_ptr<const void> owner = {},
                                            HeldKind held = {});
  // The same reading with every record read field by field: the plain-line
  // road is held to it.
  static CsvResult<CsvAdapter> read_records_by_fields(std::string_view text, std::uint8_t delimiter,
                                                      bool decimal_comma);

  // The lenient open for text handed over directly: a delimiter mismatch is
  // not an error, the text is then read as given with the default delimiter.
  static CsvResult<CsvAdapter> parse(std::string_view text, std::uint8_t default_delimiter,
                                     std::shared_ptr<const void> owner = {}, HeldKind held = {});

  const std::vector<std::string>& columns() const { return columns_; }
  // The name the table goes by, its file's stem (`::::table` of the
  // table's node); none for a text handed over without a file.
  void set_table(std::string name) { table_ = std::make_unique<const std::string>(std::move(name)); }
  std::size_t row_count() const {
    if (pieces_) [[unlikely]] return piece_rows_;
    return narrow_rows_ ? row_at_.size() : row_begin_.size();
  }
  // Whether the rows are read a piece at a time rather than held indexed.
  bool read_in_pieces() const { return pieces_ != nullptr; }
  // The bytes the index of every row would take, held whole.
  std::uint64_t whole_index_bytes() const;
  std::uint8_t delimiter() const { return delimiter_; }
  bool decimal_comma() const { return decimal_comma_; }

  // Row k counts from 1; k outside 1..row_count() has no fields.
  bool has_row(std::uint64_t k) const { return k >= 1 && k <= row_count(); }
  std::size_t field_count(std::uint64_t k) const { return has_row(k) ? columns_.size() : 0; }
  std::string_view field(std::uint64_t k, std::size_t column) const;

  // The column a property read of `name` reads, its fields lent as they
  // lie for as long as the document; none under the decimal comma, which
  // rewrites numbers, and none over pieces, whose rows are let go.
  std::optional<std::size_t> lent_column(std::string_view name) const {
    if (decimal_comma_ || pieces_) return std::nullopt;
    return column_index(name);
  }
  // Row k's field in that column; empty for any other node.
  std::string_view lent_field(NodeId k, std::size_t column) const {
    if (!has_row(k)) return {};
    return field_of_row(k, column);
  }

  // The first column of that name, byte for byte.
  std::optional<std::size_t> column_index(std::string_view name) const {
    const std::size_t column = column_position(name);
    if (column == kNoColumn) return std::nullopt;
    return column;
  }

  // The text value of a field, an empty field the empty text: nothing for a
  // missing column or row; with the decimal comma, a number written with it
  // in canonical form.
  std::optional<std::string> value_text(std::uint64_t k, std::string_view column_name) const;
  std::optional<std::string> value_text_at(std::uint64_t k, std::size_t column) const;

  // "/" for the table, "/row[k]" for row k.
  static std::string node_path(std::uint64_t node);

 private:
  // Up to this many columns, a name is found by comparing it with each.
  static constexpr std::size_t kScannedColumns = 8;

  class Reader;
  struct Pieces;
  static CsvResult<CsvAdapter> read(std::string_view text, std::uint8_t delimiter, bool decimal_comma,
                                    std::shared_ptr<const void> owner, bool quick, HeldKind held = {});
  // Field `column` of row k of a document read in pieces, through the piece
  // that holds it.
  std::string_view piece_field(std::uint64_t k, std::size_t column) const;

  std::optional<std::size_t> hashed_column_index(std::string_view name) const;

  static constexpr std::size_t kNoColumn = SIZE_MAX;
  // The first column of that name, else kNoColumn: a plain number, for the
  // reads made once per row (an optional goes through memory).
  std::size_t column_position(std::string_view name) const {
    // A few names are compared directly, which beats hashing the name on
    // every row; the scan from the left finds the first of a repeated name.
    if (columns_.size() > kScannedColumns) {
      const auto hashed = hashed_column_index(name);
      return hashed ? *hashed : kNoColumn;
    }
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (columns_[i] == name) return i;
    }
    return kNoColumn;
  }

  // Where row k's first field begins, row k known to exist.
  const char* row_start(std::uint64_t k) const {
    if (narrow_rows_) [[likely]] {
      const std::uint32_t at = row_at_[k - 1];
      return ((at & kOwnRow) != 0 ? text_.get() : in_place_) + (at & ~kOwnRow);
    }
    return row_begin_[k - 1];
  }

  // Field `column` of row k, both known to exist: each field is followed by
  // one separator byte. Inline for the reads made once per row.
  std::string_view field_of_row(std::uint64_t k, std::size_t column) const {
    if (pieces_) [[unlikely]] return piece_field(k, column);
    if (split_on_read_) [[likely]] {
      const std::uint32_t at = row_at_[k - 1];
      if ((at & kOwnRow) == 0) {
        const std::uint64_t i = k - 1;
        if ((i >> 6) < quoted_rows_.size() && ((quoted_rows_[i >> 6] >> (i & 63)) & 1) != 0) {
          return quoted_field(k, in_place_ + at, column);
        }
        return plain_field(in_place_ + at, column);
      }
      const std::uint32_t own = at & ~kOwnRow;
      const std::size_t index = static_cast<std::size_t>(own) * columns_.size() + column;
      const std::uint32_t from = column == 0 ? 0 : field_end_[index - 1] + 1;
      return {text_.get() + own_at_[own] + from, static_cast<std::size_t>(field_end_[index] - from)};
    }
    const char* const row = row_start(k);
    const std::size_t index = static_cast<std::size_t>(k - 1) * columns_.size() + column;
    const std::uint32_t from = column == 0 ? 0 : field_end_[index - 1] + 1;
    return {row + from, static_cast<std::size_t>(field_end_[index] - from)};
  }

  std::vector<std::string> columns_;
  std::unique_ptr<const std::string> table_;  // apart, as first_column_
  // Column name to the first column of that name (views into columns_);
  // held apart, so that the adapter, and every document variant it sizes,
  // stays small.
  std::unique_ptr<const std::unordered_map<std::string_view, std::size_t>> first_column_;
  std::shared_ptr<const void> owner_;   // keeps the text that rows read in place point into
  std::unique_ptr<char[]> text_;        // the fields of rows not read in place, unescaped
  // Where row k's first field begins, at k-1: while both texts are under
  // 2 GiB, its offset in the text read (in place) or, with kOwnRow set, in
  // the document's own buffer; else its address.
  static constexpr std::uint32_t kOwnRow = std::uint32_t{1} << 31;
  const char* in_place_ = nullptr;      // the text read, when rows are read in place
  std::vector<std::uint32_t> row_at_;
  std::vector<const char*> row_begin_;
  FieldEnds field_end_;                 // end of each field, relative to its row's start
  // Over a text read in place, a plain line's fields are found when one is
  // read (a question names few of many columns): its row holds only its
  // offset, and only a row in the document's buffer keeps field ends. Such
  // a row's entry is then kOwnRow with its number among those rows, whose
  // starts in the buffer are here and whose ends are `field_end_`.
  std::vector<std::uint32_t> own_at_;
  // Rows of quoted fields left where they lie, as bits (bit i for row
  // i + 1; rows past the last word are plain): such a row holds only its
  // offset, as a plain line does, and a field's read finds it by the
  // quotes' parity. Only a field holding a doubled quote is read from a
  // copy, unescaped: its column's such fields are copied out at the first
  // read of one.
  std::vector<std::uint64_t> quoted_rows_;
  // Each such row's first columns (up to kMarkedColumns): where each field
  // ends within the row, kFarEnd past 254 bytes (the field is then found
  // by its quotes), then as bits the columns of those holding a doubled
  // quote (the last bit for the last column marked and past). Row k's at
  // (k - 1) * quoted_stride_; a plain row's bytes are never read.
  static constexpr std::size_t kMarkedColumns = 7;
  static constexpr std::uint8_t kFarEnd = 0xFF;
  std::size_t quoted_stride_ = 0;
  std::unique_ptr<std::uint8_t[]> quoted_marks_;
  std::size_t quoted_marks_rows_ = 0;
  struct Unescaped;
  std::shared_ptr<Unescaped> unescaped_;
  // Field `column` of the quoted row k at `row`.
  std::string_view quoted_field(std::uint64_t k, const char* row, std::size_t column) const;
  // Its raw bytes, quotes and all, and whether it holds a doubled quote.
  struct RawField {
    const char* at = nullptr;
    std::size_t size = 0;
    bool escaped = false;
  };
  RawField quoted_raw_field(const char* row, std::size_t column) const;
  // The same through row k's marks where they hold it.
  RawField quoted_row_field(std::uint64_t k, const char* row, std::size_t column) const;
  std::string_view unescaped_field(std::uint64_t k, std::size_t column) const;
  const char* in_place_end_ = nullptr;
  // Field `column` of the plain line at `row`, found by its delimiters.
  std::string_view plain_field(const char* row, std::size_t column) const;
  // Whether the lines are longer than a cache line, on average.
  bool long_lines_ = false;
  std::uint8_t delimiter_ = ',';
  bool decimal_comma_ = false;
  // Whether the rows' starts are offsets (row_at_) rather than addresses
  // (row_begin_), and whether a plain line is split as a field is read (see
  // own_at_); beside the other flags, so that they take no padding of their own.
  bool narrow_rows_ = true;
  bool split_on_read_ = false;
  // Where each piece of a text read in pieces begins, and the rows it has.
  std::shared_ptr<const Pieces> pieces_;
  std::uint64_t piece_rows_ = 0;
};

}  // namespace vesko::csv
