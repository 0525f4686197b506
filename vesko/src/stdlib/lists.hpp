#pragma once
// Row, column and sequence operations shared by the library functions, the
// table renderers and the matrix product: cut a table into rows, columns and
// cells, turn rows into records, lay a result out as one row, pick list
// elements by position and build word n-grams. Positions are 0-based; every
// result is reserved once at its known length and built in one pass.
// Lenient operations read a cell past a row's end as Null; the strict ones
// check their precondition and answer an internal error when the calling
// code broke it.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "value/value.hpp"

namespace vesko::stdlib {

// Cells a <= i < b of row r, Null past the row's end. Row r must exist.
std::expected<std::vector<Value>, VeskoError> row_cells(const Table& t, std::size_t r, std::size_t a, std::size_t b);
// Cell c of rows a <= k < b, Null for a short row. The rows must exist.
std::expected<std::vector<Value>, VeskoError> column_cells(const Table& t, std::size_t c, std::size_t a,
                                                           std::size_t b);
// Cell c of every row, Null for a short row.
std::vector<Value> column_of_rows(std::span<const std::vector<Value>> rows, std::size_t c);
// One record per row with one field per name, Null for a missing cell.
std::vector<Value> rows_as_records(std::span<const std::string> names, std::span<const std::vector<Value>> rows);
// One record per k in [a, b): each List field gives its k-th item, any other
// field Null. Every List field must hold more than b - 1 items.
std::expected<std::vector<Value>, VeskoError> columns_as_records(const Record& source, std::size_t a,
                                                                 std::size_t b);
// The text of each laid-out cell: the formatter's text of a found field (or
// of a non-record value under "value"), the empty text elsewhere.
template <class Formatter>
std::vector<std::string> row_texts_by_name(const Value& result, std::span<const std::string> columns,
                                           const Formatter& format);
// Copies of the elements at the positions, in the order given. Every
// position must be below the list's length.
std::expected<std::vector<Value>, VeskoError> pick_positions(std::span<const Value> items,
                                                             std::span<const std::size_t> positions);
// The n-grams of the words (n >= 1), each joined with single spaces, as a
// List of Text; empty when there are fewer than n words.
Value word_ngrams(std::span<const std::string_view> words, std::size_t n);

}  // namespace vesko::stdlib

namespace vesko::value {

// The cell under each column name: a record's first field of that name (Null
// without one); a non-record value under "value", Null elsewhere.
std::vector<Value> row_cells_by_name(const Value& result, std::span<const std::string> columns);

}  // namespace vesko::value

namespace vesko::arith {

// Cell c of every row; every row must hold it.
std::expected<std::vector<Value>, VeskoError> column_of_rows_strict(std::span<const std::vector<Value>> rows,
                                                                    std::size_t c);

}  // namespace vesko::arith

namespace vesko::stdlib {

namespace detail {
const Value* field_named(const Record& fields, std::string_view name);
}  // namespace detail

template <class Formatter>
std::vector<std::string> row_texts_by_name(const Value& result, std::span<const std::string> columns,
                                           const Formatter& format) {
  std::vector<std::string> out;
  out.reserve(columns.size());
  for (const std::string& column : columns) {
    const Value* cell = nullptr;
    if (result.is_record()) {
      cell = detail::field_named(result.record(), column);
    } else if (column == "value") {
      cell = &result;
    }
    out.push_back(cell != nullptr ? std::string(format(*cell)) : std::string());
  }
  return out;
}

}  // namespace vesko::stdlib
