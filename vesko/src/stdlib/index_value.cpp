// Indexing by position, range and name over lists, records and tables.

#include "stdlib/index_value.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace vesko::stdlib {

namespace {

// 1-based inclusive bounds; empty when last < first.
struct Span {
  std::size_t first = 1;
  std::size_t last = 0;
  bool empty() const { return last < first; }
};

// Positions count from 1, negatives from the end; wide arithmetic so the
// extreme integers cannot overflow.
Span resolve_range(const IndexPart::Range& r, std::size_t n) {
  const auto wide_n = static_cast<__int128>(n);
  __int128 start = r.start ? static_cast<__int128>(*r.start) : 1;
  if (start < 0) start += wide_n + 1;
  start = std::clamp<__int128>(start, 1, wide_n + 1);
  __int128 end = r.end ? static_cast<__int128>(*r.end) : wide_n;
  if (end < 0) end += wide_n + 1;
  end = std::clamp<__int128>(end, 0, wide_n);
  return Span{static_cast<std::size_t>(start), static_cast<std::size_t>(end)};
}

// The 1-based position hit, or none.
std::optional<std::size_t> resolve_position(std::int64_t p, std::size_t n) {
  __int128 at = p;
  if (at < 0) at += static_cast<__int128>(n) + 1;
  if (at < 1 || at > static_cast<__int128>(n)) return std::nullopt;
  return static_cast<std::size_t>(at);
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  return out;
}

std::expected<Value, std::string> index_list(const Value& v, const IndexPart& first, bool has_second) {
  if (has_second) return std::unexpected(std::string("a list has one dimension: '[i]' or '[a..b]', not '[i; j]'"));
  const auto items = v.list();
  if (const auto* p = std::get_if<IndexPart::Position>(&first.form)) {
    const auto at = resolve_position(p->value, items.size());
    return at ? items[*at - 1] : Value();
  }
  if (const auto* r = std::get_if<IndexPart::Range>(&first.form)) {
    const Span s = resolve_range(*r, items.size());
    if (s.empty()) return value::share_list({});
    return value::share_list(std::vector<Value>(items.begin() + static_cast<std::ptrdiff_t>(s.first - 1),
                                                items.begin() + static_cast<std::ptrdiff_t>(s.last)));
  }
  const std::string& name = std::get<IndexPart::Column>(first.form).name;
  return std::unexpected(
      fmt::format("a list is indexed by position, not by name ('{}'); a record's field is ':{}'", name, name));
}

std::expected<Value, std::string> index_record(const Value& v, const IndexPart& first, bool has_second) {
  if (has_second) return std::unexpected(std::string("a record has one dimension: '[i]', not '[i; j]'"));
  const Record& fields = v.record();
  if (const auto* p = std::get_if<IndexPart::Position>(&first.form)) {
    const auto at = resolve_position(p->value, fields.size());
    return at ? fields[*at - 1].value : Value();
  }
  if (const auto* r = std::get_if<IndexPart::Range>(&first.form)) {
    const Span s = resolve_range(*r, fields.size());
    Record out;
    if (!s.empty()) out.assign(fields.begin() + static_cast<std::ptrdiff_t>(s.first - 1),
                               fields.begin() + static_cast<std::ptrdiff_t>(s.last));
    return Value::of_record(std::move(out));
  }
  const std::string& name = std::get<IndexPart::Column>(first.form).name;
  for (const Field& f : fields) {
    if (f.name == name) return f.value;
  }
  return Value();
}

Value cell_of(const std::vector<Value>& row, std::size_t column) {
  return column < row.size() ? row[column] : Value();
}

std::expected<Value, std::string> index_table(const Value& v, const IndexPart& first,
                                              const std::optional<IndexPart>& second) {
  const Table& t = v.table();
  if (const auto* name = std::get_if<IndexPart::Column>(&first.form)) {
    return std::unexpected(fmt::format("rows are indexed by position, not by name ('{}')", name->name));
  }
  // Rows selected: one (0-based) or a span.
  std::optional<std::size_t> row;
  Span rows;
  if (const auto* p = std::get_if<IndexPart::Position>(&first.form)) {
    const auto at = resolve_position(p->value, t.rows.size());
    if (!at) return Value();
    row = *at - 1;
  } else {
    rows = resolve_range(std::get<IndexPart::Range>(first.form), t.rows.size());
  }
  if (!second) {
    if (row) return value::row_value(t, *row);
    Table out;
    out.header = t.header;
    if (!rows.empty()) out.rows.assign(t.rows.begin() + static_cast<std::ptrdiff_t>(rows.first - 1),
                                       t.rows.begin() + static_cast<std::ptrdiff_t>(rows.last));
    return value::new_table(std::move(out));
  }
  const std::size_t width = value::column_count(t);
  // Columns selected: one (0-based) or a span.
  std::optional<std::size_t> column;
  Span columns;
  if (const auto* p = std::get_if<IndexPart::Position>(&second->form)) {
    const auto at = resolve_position(p->value, width);
    if (!at) return std::unexpected(fmt::format("no column {}: the table has {}", p->value, width));
    column = *at - 1;
  } else if (const auto* r = std::get_if<IndexPart::Range>(&second->form)) {
    columns = resolve_range(*r, width);
  } else {
    const std::string& name = std::get<IndexPart::Column>(second->form).name;
    if (!t.header) {
      return std::unexpected(
          fmt::format("'{}' names no column: the table has no header, its columns are positions", name));
    }
    const auto& header = *t.header;
    const auto it = std::find(header.begin(), header.end(), name);
    if (it == header.end()) return std::unexpected(fmt::format("no column '{}' (the header: {})", name, joined(header)));
    column = static_cast<std::size_t>(it - header.begin());
  }
  if (row && column) return cell_of(t.rows[*row], *column);
  if (row) {
    Record out;
    if (!columns.empty()) {
      out.reserve(columns.last - columns.first + 1);
      for (std::size_t c = columns.first - 1; c < columns.last; ++c) {
        out.push_back(Field{t.header ? (*t.header)[c] : std::to_string(c + 1), cell_of(t.rows[*row], c)});
      }
    }
    return Value::of_record(std::move(out));
  }
  if (column) {
    std::vector<Value> cells;
    if (!rows.empty()) {
      cells.reserve(rows.last - rows.first + 1);
      for (std::size_t r = rows.first - 1; r < rows.last; ++r) cells.push_back(cell_of(t.rows[r], *column));
    }
    return value::share_list(std::move(cells));
  }
  Table out;
  if (t.header) {
    out.header.emplace();
    if (!columns.empty()) {
      out.header->assign(t.header->begin() + static_cast<std::ptrdiff_t>(columns.first - 1),
                         t.header->begin() + static_cast<std::ptrdiff_t>(columns.last));
    }
  }
  if (!rows.empty()) {
    out.rows.reserve(rows.last - rows.first + 1);
    for (std::size_t r = rows.first - 1; r < rows.last; ++r) {
      std::vector<Value> cells;
      if (!columns.empty()) {
        cells.reserve(columns.last - columns.first + 1);
        for (std::size_t c = columns.first - 1; c < columns.last; ++c) cells.push_back(cell_of(t.rows[r], c));
      }
      out.rows.push_back(std::move(cells));
    }
  }
  return value::new_table(std::move(out));
}

}  // namespace

std::expected<Value, std::string> index_value(const Value& v, const IndexPart& first,
                                              const std::optional<IndexPart>& second) {
  switch (v.kind()) {
    case ValueKind::Text: return std::unexpected(std::string("a string is not indexed: 'substr' and 'cc' read its characters"));
    case ValueKind::List: return index_list(v, first, second.has_value());
    case ValueKind::Record: return index_record(v, first, second.has_value());
    case ValueKind::Table: return index_table(v, first, second);
    default: return std::unexpected(fmt::format("{} has no index", value::kind_phrase(v)));
  }
}

}  // namespace vesko::stdlib
