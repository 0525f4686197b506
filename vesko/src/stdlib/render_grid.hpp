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
// field name in order of first appearance, then "value" when some value is
// not a record or no name was found. With a delimiter, CSV lines; without
// one, aligned columns. Lines are joined by line feeds, none after the last.
std::string render_grid(const std::vector<Value>& values, const std::optional<std::vector<std::string>>& columns,
                        std::optional<unsigned char> delimiter, CellText text = cell_text);

// CSV lines of `rows` rows under the columns, as render_grid writes records
// whose fields stand under the columns in order: `cell(r, c)` gives the
// value under column c of row r when it is written, so no row is held.
std::string render_csv_cells(const std::vector<std::string>& columns, std::size_t rows, unsigned char delimiter,
                             const std::function<Value(std::size_t, std::size_t)>& cell);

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
