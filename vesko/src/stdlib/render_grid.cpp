// The records renderer: CSV and aligned grids of values.

#include "stdlib/render_grid.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "platform/memory.hpp"
#include "stdlib/text/text_kernels.hpp"
#include "value/html_table.hpp"
#include "error/interrupt.hpp"

namespace vesko::stdlib {

namespace {

// Columns as wide as their widest cell, counted in grapheme clusters; plain
// ASCII without a CR LF pair is one cluster per byte, so ICU is skipped.
std::size_t width_of(std::string_view text) {
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\r') {
      ascii = false;
      break;
    }
  }
  return ascii ? text.size() : grapheme_count(text);
}

// Whether the record's fields stand under the columns in order, so that
// field c is the cell of column c. The columns are distinct names, so such a
// record has no earlier field of the same name.
bool laid_out_as(const Value& item, const std::vector<std::string>& columns) {
  if (!item.is_record()) return false;
  const Record& fields = item.record();
  if (fields.size() > columns.size()) return false;
  for (std::size_t c = 0; c < fields.size(); ++c) {
    if (fields[c].name != columns[c]) return false;
  }
  return true;
}

// The cell under a column: the record's `occurrence`-th field of that name
// (from 0), "value" for any other value, null elsewhere.
const Value* cell_at(const Value& item, const std::string& column, std::size_t occurrence, std::size_t c,
                     bool aligned) {
  static const Value kNull;
  if (!item.is_record()) return column == "value" && occurrence == 0 ? &item : &kNull;
  const Record& fields = item.record();
  if (aligned) return c < fields.size() ? &fields[c].value : &kNull;
  for (const Field& f : fields) {
    if (f.name == column && occurrence-- == 0) return &f.value;
  }
  return &kNull;
}

// The columns of records: every field name in order of first appearance, a
// name as many times as one record holds it (a header that names two columns
// alike), then "value" when some value other than null is not a record or no
// name was found.
std::vector<std::string> grid_columns(const std::vector<Value>& values) {
  std::vector<std::string> out;
  std::unordered_map<std::string_view, std::size_t> columns;  // a name's columns so far
  std::unordered_map<std::string_view, std::size_t> held;     // the record's fields of a name
  bool plain = false;
  for (const Value& item : values) {
    if (!item.is_record()) {
      // A null row is a row of empty fields, not a value of its own.
      plain = plain || !item.is_null();
      continue;
    }
    const Record& fields = item.record();
    // Most records repeat the columns met so far: nothing to add.
    if (fields.size() <= out.size() && laid_out_as(item, out)) continue;
    held.clear();
    for (const Field& f : fields) {
      const std::size_t k = ++held[f.name];
      std::size_t& have = columns[f.name];
      if (k > have) {
        have = k;
        out.push_back(f.name);
      }
    }
  }
  if (plain || out.empty()) out.emplace_back("value");
  return out;
}

// For each column, how many columns of its name stand before it.
std::vector<std::size_t> occurrences(const std::vector<std::string>& names) {
  std::vector<std::size_t> out(names.size(), 0);
  std::unordered_map<std::string_view, std::size_t> seen;
  for (std::size_t c = 0; c < names.size(); ++c) out[c] = seen[names[c]]++;
  return out;
}

// The delimiter byte as the character it stands for: a byte from 0x80 up
// is the Latin-1 character of that code.
std::string delimiter_text(unsigned char d) {
  if (d < 0x80) return std::string(1, static_cast<char>(d));
  return std::string{static_cast<char>(0xC0 | (d >> 6)), static_cast<char>(0x80 | (d & 0x3F))};
}

// Whether a CSV field must be quoted: it holds the delimiter, a quote or a
// line break.
bool needs_quotes(std::string_view text, std::string_view delimiter) {
  if (delimiter.size() == 1) {
    const char d = delimiter.front();
    return std::any_of(text.begin(), text.end(),
                       [d](char c) { return c == d || c == '"' || c == '\n' || c == '\r'; });
  }
  return text.find(delimiter) != std::string_view::npos || text.find_first_of("\n\r\"") != std::string_view::npos;
}

void append_quoted(std::string_view text, std::string& out) {
  out.push_back('"');
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

void append_csv_field(std::string_view text, std::string_view delimiter, std::string& out) {
  if (needs_quotes(text, delimiter)) {
    append_quoted(text, out);
  } else {
    out.append(text);
  }
}

// The field just written at out[from..] made a CSV field: quoted in place
// when it must be, which is rare, so a cell is written once and not copied.
void close_csv_field(std::string& out, std::size_t from, std::string_view delimiter) {
  const std::string_view written(out.data() + from, out.size() - from);
  if (!needs_quotes(written, delimiter)) return;
  const std::string raw(written);
  out.resize(from);
  append_quoted(raw, out);
}

// The header line of CSV lines: the names as fields. A line of one empty
// field is written `""`: an empty line is no record to a CSV reader.
void write_csv_header(const std::vector<std::string>& names, std::string_view delim, std::string& out) {
  if (names.size() == 1 && names.front().empty()) {
    out.append("\"\"");
    return;
  }
  for (std::size_t c = 0; c < names.size(); ++c) {
    if (c > 0) out.append(delim);
    append_csv_field(names[c], delim, out);
  }
}

// One line of `width` fields after a line feed, each cell written straight
// into `out`; `cell(c)` is the value under column c.
template <class CellAt>
void write_csv_row(std::size_t width, std::string_view delim, CellText text, CellAt&& cell, std::string& out) {
  out.push_back('\n');
  for (std::size_t c = 0; c < width; ++c) {
    if (c > 0) out.append(delim);
    const std::size_t from = out.size();
    const Value& v = cell(c);
    if (text == cell_text) {
      append_cell_text(v, out);
    } else {
      out.append(text(v));
    }
    close_csv_field(out, from, delim);
    if (width == 1 && out.size() == from) out.append("\"\"");
  }
}

// CSV lines of `rows` rows under the header; `cell(r, c)` is the value
// under column c of row r. Written as the row writer writes them, so that
// a text longer than its first rows foretold never grows by copying.
template <class CellAt>
std::string write_csv(const std::vector<std::string>& names, std::size_t rows, unsigned char delimiter_byte,
                      CellText text, CellAt&& cell) {
  CsvRowWriter writer(names, delimiter_byte, text);
  const std::size_t width = names.size();
  for (std::size_t r = 0; r < rows; ++r) {
    write_csv_row(width, writer.delimiter(), text, [&](std::size_t c) -> const Value& { return cell(r, c); },
                  writer.line());
    writer.keep_line();
  }
  return writer.take();
}

// Whether every name differs from the others.
bool distinct_names(const std::vector<std::string>& names) {
  std::unordered_set<std::string_view> seen;
  seen.reserve(names.size());
  for (const std::string& n : names) {
    if (!seen.insert(n).second) return false;
  }
  return true;
}

// Drops Unicode white space from the end of out, not before `from`.
void trim_white_space(std::string& out, std::size_t from) {
  // The multi-byte White_Space characters, UTF-8 encoded.
  static constexpr std::string_view kWide[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002",
                                               "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
                                               "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F",
                                               "\u3000"};
  while (out.size() > from) {
    const char last = out.back();
    if (last == ' ' || (last >= '\t' && last <= '\r')) {
      out.pop_back();
      continue;
    }
    const std::string_view tail(out.data() + from, out.size() - from);
    bool cut = false;
    for (std::string_view w : kWide) {
      if (tail.ends_with(w)) {
        out.resize(out.size() - w.size());
        cut = true;
        break;
      }
    }
    if (!cut) return;
  }
}

}  // namespace

void append_cell_text(const Value& v, std::string& out) {
  switch (v.kind()) {
    case ValueKind::Null: return;
    case ValueKind::Text: out.append(v.text()); return;
    case ValueKind::List:
    case ValueKind::Record: value::write_json(v, out); return;
    case ValueKind::Table: out.append(value::table_literal_lines(v.table())); return;
    default: value::write_text(v, out); return;
  }
}

std::string cell_text(const Value& v) {
  std::string out;
  append_cell_text(v, out);
  return out;
}

std::string render_grid(const std::vector<Value>& values, const std::optional<std::vector<std::string>>& columns,
                        std::optional<unsigned char> delimiter, CellText text, bool columns_as_written) {
  const bool given = columns && !columns->empty();
  const std::vector<std::string> names = given ? *columns : grid_columns(values);
  const std::size_t width = names.size();
  // A name met again is a record's next field of that name, unless the
  // caller gave the columns: each of those shows the first field it names.
  std::vector<std::size_t> occurrence(width, 0);
  if (!given || columns_as_written) occurrence = occurrences(names);
  // Given columns may repeat a name; then every cell is looked up by name.
  const bool distinct = !given || columns_as_written || distinct_names(names);
  if (delimiter) {
    // CSV needs no widths: each cell goes straight to the output.
    const Value* row = nullptr;
    bool aligned = false;
    std::size_t at = values.size();
    return write_csv(names, values.size(), *delimiter, text, [&](std::size_t r, std::size_t c) -> const Value& {
      if (r != at) {
        at = r;
        row = &values[r];
        aligned = distinct && laid_out_as(*row, names);
      }
      return *cell_at(*row, names[c], occurrence[c], c, aligned);
    });
  }
  // Every cell's text once, row-major, with the column widths in the same pass.
  std::vector<std::string> cells;
  cells.reserve(values.size() * width);
  std::vector<std::size_t> widths(width, 0);
  std::size_t bytes = 0;
  for (std::size_t c = 0; c < width; ++c) {
    widths[c] = width_of(names[c]);
    bytes += names[c].size();
  }
  for (const Value& item : values) {
    // A stop asked for ends the text here; the caller hands out none of it.
    if (interrupt::poll(width + 1)) break;
    const bool aligned = distinct && laid_out_as(item, names);
    for (std::size_t c = 0; c < width; ++c) {
      std::string& cell = cells.emplace_back(text(*cell_at(item, names[c], occurrence[c], c, aligned)));
      bytes += cell.size();
      widths[c] = std::max(widths[c], width_of(cell));
    }
  }
  std::string out;
  const std::size_t lines = values.size() + 2;
  std::size_t line_bytes = 2 * (width > 0 ? width - 1 : 0) + 1;
  for (std::size_t c = 0; c < width; ++c) line_bytes += widths[c];
  // A padded line holds its bytes plus at most its columns' widths in spaces.
  out.reserve(bytes + lines * line_bytes);
  const auto write_line = [&](auto&& at, bool first) {
    if (!first) out.push_back('\n');
    const std::size_t line_start = out.size();
    for (std::size_t c = 0; c < width; ++c) {
      const std::string_view cell = at(c);
      if (c > 0) out.append("  ");
      out.append(cell);
      if (c + 1 < width) out.append(widths[c] - std::min(widths[c], width_of(cell)), ' ');
    }
    // Padding before empty trailing cells leaves no white space at a line's end.
    trim_white_space(out, line_start);
  };
  write_line([&](std::size_t c) { return std::string_view(names[c]); }, true);
  std::string rule;
  write_line(
      [&](std::size_t c) {
        rule.assign(widths[c], '-');
        return std::string_view(rule);
      },
      false);
  for (std::size_t r = 0; r < values.size() && (r + 1) * width <= cells.size(); ++r) {
    write_line([&](std::size_t c) { return std::string_view(cells[r * width + c]); }, false);
  }
  return out;
}

std::string render_csv_cells(const std::vector<std::string>& columns, std::size_t rows, unsigned char delimiter,
                             const std::function<Value(std::size_t, std::size_t)>& cell) {
  Value held;
  return write_csv(columns, rows, delimiter, cell_text, [&](std::size_t r, std::size_t c) -> const Value& {
    held = cell(r, c);
    return held;
  });
}

CsvRowWriter::CsvRowWriter(const std::vector<std::string>& columns, unsigned char delimiter, CellText text)
    : delim_(delimiter_text(delimiter)), width_(columns.size()), text_of_(text) {
  write_csv_header(columns, delim_, line_);
  keep_line();
}

void CsvRowWriter::row(std::span<const Value* const> cells) {
  write_csv_row(width_, delim_, text_of_, [&](std::size_t c) -> const Value& { return *cells[c]; }, line());
  keep_line();
}

std::string CsvRowWriter::take() {
  const std::size_t part = platform::copied_part_bytes(text_.size());
  std::string out;
  out.reserve(text_.size());
  std::size_t given_back = 0;
  for (std::size_t at = 0; at < text_.size(); at += part) {
    const std::size_t end = std::min(text_.size(), at + part);
    out.append(text_.data() + at, end - at);
    given_back = platform::release_read_pages(text_.data(), given_back, end);
  }
  text_ = platform::MappedArray<char>();
  return out;
}

RenderOptions render_options(const NamedCall& call) {
  RenderOptions options;
  options.rest = call.operands;
  if (call.name != "csv" || call.operands.empty()) return options;
  const auto* setting = call.operands.front()->as<CommandArg::Setting>();
  if (setting == nullptr || setting->name != "delimiter" || !setting->value.is_text()) return options;
  const std::string_view text = setting->value.text();
  if (!text.empty()) {
    options.has_delimiter = true;
    options.delimiter = static_cast<unsigned char>(text.front());
  }
  options.rest = options.rest.subspan(1);
  return options;
}

std::vector<std::string> render_columns(std::span<const Box<CommandArg>> args) {
  std::vector<std::string> out;
  for (const Box<CommandArg>& arg : args) {
    const auto* lit = arg->as<CommandArg::Literal>();
    if (lit != nullptr && lit->value.is_text()) out.emplace_back(lit->value.text());
  }
  return out;
}

std::string render_table(const Value& table, bool csv, const std::vector<std::string>& columns,
                         unsigned char delimiter) {
  const Table& t = table.table();
  std::vector<std::string> names;
  if (t.header) {
    names = *t.header;
  } else if (!t.rows.empty()) {
    names.reserve(t.rows.front().size());
    for (std::size_t c = 0; c < t.rows.front().size(); ++c) names.push_back(std::to_string(c + 1));
  }
  if (csv && columns.empty() && !names.empty() && distinct_names(names)) {
    // Each row's cells stand under the header in order: no records are made.
    static const Value kNull;
    return write_csv(names, t.rows.size(), delimiter, cell_text, [&](std::size_t r, std::size_t c) -> const Value& {
      const auto& row = t.rows[r];
      return c < row.size() ? row[c] : kNull;
    });
  }
  std::vector<Value> records;
  records.reserve(t.rows.size());
  for (const auto& row : t.rows) {
    const std::size_t n = std::min(names.size(), row.size());
    Record fields;
    fields.reserve(n);
    for (std::size_t c = 0; c < n; ++c) fields.push_back(Field{names[c], row[c]});
    records.push_back(Value::of_record(std::move(fields)));
  }
  std::optional<std::vector<std::string>> shown;
  if (!columns.empty()) {
    shown = columns;
  } else if (!names.empty()) {
    // Every column, also one no row fills.
    shown = std::move(names);
  }
  // A header's names stand as written: a name it repeats is as many columns.
  return render_grid(records, shown, csv ? std::optional<unsigned char>(delimiter) : std::nullopt, cell_text,
                     columns.empty());
}

std::string pretty_text(const Value& v) {
  std::string out;
  if (v.is_list()) {
    out = "@(";
    bool first = true;
    for (const Value& item : v.list()) {
      if (!first) out.append(";\n  ");
      first = false;
      value::write_literal(item, out);
    }
    out.push_back(')');
    return out;
  }
  if (v.is_record()) {
    out = "%(";
    bool first = true;
    for (const Field& f : v.record()) {
      if (!first) out.append(";\n  ");
      first = false;
      out.append(value::field_name_literal(f.name));
      out.append(" = ");
      value::write_literal(f.value, out);
    }
    out.push_back(')');
    return out;
  }
  if (v.is_table()) return render_table(v, false, {}, ',');
  value::write_text(v, out);
  return out;
}

}  // namespace vesko::stdlib
