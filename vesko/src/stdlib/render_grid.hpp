#pragma once
// The records renderer behind `csv`, `pretty` and `table`: a list of values
// as CSV (RFC 4180 quoting) or as an aligned grid measured in grapheme
// clusters, and the rendering of a table value through it.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ast/ast.hpp"
#include "platform/mapped_array.hpp"
#include "value/value.hpp"

namespace vesko::stdlib {

// The text a grid shows for one value.
using CellText = std::string (*)(const Value&);

// Empty for null, a text itself, lists and records as JSON, a table as its
// table text, any other value its text form.
std::string cell_text(const Value& v);
// The same text appended to `out`.
void append_cell_text(const Value& v, std::string& out);

// The values as a grid: the header is the given columns, else every record
// field name in order of first appearance (a name as many times as one
// record holds it, its k-th column the record's k-th field of that name),
// then "value" when some value is not a record or no name was found. Given
// columns each show the first field of their name, unless they are
// `columns_as_written` (a header), where a repeated name is the next field.
// With a delimiter, CSV lines, read back by a CSV reader as the rows they
// came from; without one, aligned columns. Lines are joined by line feeds,
// none after the last.
std::string render_grid(const std::vector<Value>& values, const std::optional<std::vector<std::string>>& columns,
                        std::optional<unsigned char> delimiter, CellText text = cell_text,
                        bool columns_as_written = false);

// CSV lines of `rows` rows under the columns, as render_grid writes records
// whose fields stand under the columns in order: `cell(r, c)` gives the
// value under column c of row r when it is written, so no row is held.
std::string render_csv_cells(const std::vector<std::string>& columns, std::size_t rows, unsigned char delimiter,
                             const std::function<Value(std::size_t, std::size_t)>& cell);

// The same lines written a row at a time, for rows whose count is not known
// ahead: kept in pages that grow without copying what they hold, and made
// into one text at the end, each page going back once copied, so the text
// is never held twice.
class CsvRowWriter {
 public:
  CsvRowWriter(const std::vector<std::string>& columns, unsigned char delimiter, CellText text = cell_text);
  // One row: `cells[c]` is the value under column c.
  void row(std::span<const Value* const> cells);
  // A row written by the caller: into line(), then kept.
  std::string& line() {
    line_.clear();
    return line_;
  }
  void keep_line() { text_.append(line_.data(), line_.size()); }
  const std::string& delimiter() const { return delim_; }
  std::string take();

 private:
  std::string delim_;
  std::size_t width_;
  CellText text_of_;
  std::string line_;
  platform::MappedArray<char> text_;
};

// The call's rendering options: a leading `delimiter` setting of `csv`
// (its first byte), and the arguments after it.
struct RenderOptions {
  bool has_delimiter = false;
  unsigned char delimiter = ',';
  std::span<const Box<CommandArg>> rest;
};
RenderOptions render_options(const NamedCall& call);

// The text literals among the arguments, in order: the columns to show.
std::vector<std::string> render_columns(std::span<const Box<CommandArg>> args);

// A table value through the records renderer: a frame's rows under its
// header, an array's under "1", "2", ...; CSV or aligned by the flag.
std::string render_table(const Value& table, bool csv, const std::vector<std::string>& columns,
                         unsigned char delimiter);

// The one-item-per-line text of `pretty` after a value: a list's items and
// a record's fields on lines of their own, a table's grid, else the text form.
std::string pretty_text(const Value& v);

}  // namespace vesko::stdlib
