/*
 * Turns the sparse cells of a workbook into tables of the relational model. XlsxAdapter::open
 * reads the file, from_workbook passes each readable sheet to sheet_table, and the finished tables
 * build the model that the adapter answers from. Within a table, header cells become column names
 * through display_text and the cells below them become values through cell_value. Errors travel as
 * std::expected, and one sheet that is too large fails the whole workbook.
 */
#include "vesko-xlsx/src/xlsx_document.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>


namespace vesko::xlsx {

namespace {

// Fixed notation prints the shortest digits that read back as the same double, so 2024.0 gives
// 2024. The longest results, for the tiniest doubles, stay under 350 characters, so the buffer
// suffices.
std::string number_text(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// The display text of a header cell.
std::string display_text(const Cell& c) {
  switch (c.kind) {
    case Cell::Kind::Empty:
      return {};
    case Cell::Kind::Int:
      return std::to_string(c.integer);
    case Cell::Kind::Float:
    case Cell::Kind::DateTime:
      return number_text(c.number);
    case Cell::Kind::Text:
      return c.text;
    case Cell::Kind::Bool:
      return c.truth ? "true" : "false";
    case Cell::Kind::DateTimeIso:
    case Cell::Kind::DurationIso:
    case Cell::Kind::Error:
      return c.text;
  }
  return {};
}

Value cell_value(const Cell& c) {
  switch (c.kind) {
    case Cell::Kind::Empty:
      return Value::null();
    case Cell::Kind::Int:
      return Value::of_int(c.integer);
    case Cell::Kind::Float:
      // A whole number below 9e15 becomes an integer: 3.0 reads as 3, while 1e16 stays a float.
      // The bound lies under 2^53, so the cast is exact, and it keeps infinity out; NaN already
      // fails the first test.
      if (std::trunc(c.number) == c.number && std::fabs(c.number) < 9e15) {
        return Value::of_int(static_cast<std::int64_t>(c.number));
      }
      return Value::of_float(c.number);
    case Cell::Kind::Text:
      return Value::of_text(c.text);
    case Cell::Kind::Bool:
      return Value::of_bool(c.truth);
    case Cell::Kind::DateTime:
      return Value::of_instant(instant_from_serial(c.number));
    case Cell::Kind::DateTimeIso:
    case Cell::Kind::DurationIso:
    case Cell::Kind::Error:
      return Value::of_text(c.text);
  }
  return Value::null();
}

}  // namespace

Temporal instant_from_serial(double serial) {
  // Serial 25569 is 1970-01-01 and a day has 86400 seconds, so 25569.5 gives 43200, noon of that
  // day.
  return temporal::instant_from_epoch_seconds((serial - 25569.0) * 86400.0);
}

std::expected<std::pair<TableSpec, std::vector<SourceRow>>, std::string> sheet_table(const Sheet& sheet) {
  TableSpec spec;
  spec.name = sheet.name;
  std::vector<SourceRow> rows;
  // The bounds start inverted, so an r0 still at UINT32_MAX after the loop means that no cell had
  // content.
  std::uint32_t r0 = UINT32_MAX, r1 = 0, c0 = UINT32_MAX, c1 = 0;
  for (const auto& pc : sheet.cells) {
    if (pc.cell.kind == Cell::Kind::Empty) continue;
    r0 = std::min(r0, pc.row);
    r1 = std::max(r1, pc.row);
    c0 = std::min(c0, pc.column);
    c1 = std::max(c1, pc.column);
  }
  if (r0 == UINT32_MAX) return std::pair{std::move(spec), std::move(rows)};  // an empty range

  const std::size_t width = static_cast<std::size_t>(c1 - c0) + 1;
  const std::size_t height = static_cast<std::size_t>(r1 - r0) + 1;
  // Checked before anything is sized by the range, since two far corners alone can span billions
  // of cells.
  if (static_cast<std::uint64_t>(width) * height > kMaxRangeCells) {
    return std::unexpected("sheet " + sheet.name + ": its used range of " + std::to_string(height) + " rows and " +
                           std::to_string(width) + " columns spans more than " + std::to_string(kMaxRangeCells) +
                           " cells");
  }
  std::vector<const Cell*> header(width, nullptr);
  rows.resize(height - 1);
  // A sheet has no NULL: a cell left empty within the used range is the
  // empty text, a field of its column as a CSV's empty field is.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The header counts as row 1, so the data rows number from 2.
    rows[i].rowid = static_cast<std::int64_t>(i) + 2;
    rows[i].cells.assign(width, Value::of_text(std::string_view()));
  }
  // This second pass lays the cells over the empty fields; when two share a place, the later one
  // wins.
  for (const auto& pc : sheet.cells) {
    if (pc.cell.kind == Cell::Kind::Empty) continue;
    const std::size_t c = pc.column - c0;
    if (pc.row == r0) header[c] = &pc.cell;
    else rows[pc.row - r0 - 1].cells[c] = cell_value(pc.cell);
  }

  // The header as written: an empty or repeated name stays so, as a CSV's does.
  spec.columns.reserve(width);
  for (std::size_t c = 0; c < width; ++c) spec.columns.push_back(header[c] ? display_text(*header[c]) : std::string());
  return std::pair{std::move(spec), std::move(rows)};
}

std::expected<XlsxAdapter, XlsxError> XlsxAdapter::from_workbook(const Workbook& book) {
  std::vector<std::pair<TableSpec, std::vector<SourceRow>>> tables;
  for (const Sheet& sheet : book.sheets) {
    if (!sheet.readable) continue;
    auto table = sheet_table(sheet);
    if (!table) return std::unexpected(XlsxError::workbook(std::move(table.error())));
    tables.push_back(std::move(*table));
  }
  XlsxAdapter doc;
  doc.model_ = RelationalModel::from_tables(std::move(tables));
  return doc;
}

std::expected<XlsxAdapter, XlsxError> XlsxAdapter::open(const std::string& path) {
  auto book = read_workbook(path);
  if (!book) {
    // The name matters only after a failed read: its last four characters, letters in either case,
    // choose which error carries the message.
    const bool ods = path.size() > 4 && path[path.size() - 4] == '.' &&
                     std::equal(path.end() - 3, path.end(), "ods", [](char a, char b) { return (a | 0x20) == b; });
    return std::unexpected(ods ? XlsxError::open_document(std::move(book.error()))
                               : XlsxError::workbook(std::move(book.error())));
  }
  return from_workbook(*book);
}

}  // namespace vesko::xlsx
