#include "stdlib/append.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace vesko::stdlib {

namespace {

bool is_flat(const Value& v) { return !v.is_list() && !v.is_record() && !v.is_table() && !v.is_library(); }

std::size_t width_of(const std::optional<std::vector<std::string>>& header, const std::vector<std::vector<Value>>& rows) {
  if (header) return header->size();
  return rows.empty() ? 0 : rows.front().size();
}

// The column of a name on a frame, added at the end when the header lacks it.
std::size_t frame_column(std::vector<std::string>& header, std::vector<std::vector<Value>>& rows,
                         std::vector<Value>& row, std::string_view name) {
  const auto it = std::find(header.begin(), header.end(), name);
  if (it != header.end()) return static_cast<std::size_t>(it - header.begin());
  header.emplace_back(name);
  for (auto& r : rows) r.push_back(Value::null());
  row.push_back(Value::null());
  return header.size() - 1;
}

// A column position written as a name: an optional '+', then decimal digits.
std::optional<std::uint64_t> position_name(std::string_view name) {
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
  if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return n;
}

Value table_of(std::optional<std::vector<std::string>> header, std::vector<std::vector<Value>> rows) {
  return value::new_table(Table{std::move(rows), std::move(header)});
}

const std::string kTableOverwrite = "'+|!' overwrites a record's fields; a table takes '+|'";

}  // namespace

std::expected<std::vector<Value>, std::string> row_from_fields(std::optional<std::vector<std::string>>& header,
                                                               std::vector<std::vector<Value>>& rows,
                                                               std::span<const Field> fields, std::size_t row) {
  const std::size_t width = width_of(header, rows);
  std::vector<Value> out(width, Value::null());
  for (const Field& f : fields) {
    if (!is_flat(f.value)) {
      return std::unexpected(fmt::format("row {}: '{}' holds {}; a table is flat, its cell a scalar or null", row, f.name,
                                         value::kind_phrase(f.value)));
    }
    std::size_t column = 0;
    if (header) {
      column = frame_column(*header, rows, out, f.name);
    } else {
      const auto n = position_name(f.name);
      if (!n || *n == 0 || *n > width) {
        return std::unexpected(fmt::format("row {}: '{}' names no column of an array of {} (its columns are positions)",
                                           row, f.name, width));
      }
      column = static_cast<std::size_t>(*n - 1);
    }
    out[column] = f.value;
  }
  return out;
}

std::expected<Value, std::string> append_to_table(const Value& left, std::span<const Value> right, bool overwrite) {
  if (left.is_list()) {
    if (overwrite) return std::unexpected("'+|!' overwrites a record's fields; a list takes '+|'");
    std::vector<Value> items(left.list().begin(), left.list().end());
    for (const Value& v : right) {
      if (v.is_list()) {
        items.insert(items.end(), v.list().begin(), v.list().end());
      } else {
        items.push_back(v);
      }
    }
    return value::share_list(std::move(items));
  }
  if (left.is_record()) {
    Record fields = left.record();
    for (const Value& v : right) {
      if (!v.is_record()) {
        return std::unexpected("a record appends fields; " + value::kind_phrase(v) + " has no name to be one");
      }
      for (const Field& f : v.record()) {
        const auto it = std::find_if(fields.begin(), fields.end(), [&](const Field& g) { return g.name == f.name; });
        if (it == fields.end()) {
          fields.push_back(f);
        } else if (overwrite) {
          it->value = f.value;
        } else {
          return std::unexpected("'" + f.name + "' is already a field of the record; '+|' never overwrites ('+|!' does)");
        }
      }
    }
    return Value::of_record(std::move(fields));
  }
  if (left.is_table()) {
    if (overwrite) return std::unexpected(kTableOverwrite);
    const Table& t = left.table();
    std::optional<std::vector<std::string>> header = t.header;
    std::vector<std::vector<Value>> rows = t.rows;
    const std::size_t width = width_of(t.header, t.rows);
    for (const Value& v : right) {
      if (v.is_record()) {
        auto row = row_from_fields(header, rows, v.record(), rows.size() + 1);
        if (!row) return std::unexpected(std::move(row.error()));
        rows.push_back(std::move(*row));
      } else if (v.is_table() && !header) {
        const Table& r = v.table();
        if (r.header) {
          return std::unexpected(
              "an array takes rows by position; the frame appended names its columns (take its rows with '| @' first)");
        }
        for (const auto& cells : r.rows) {
          if (cells.size() > width) {
            return std::unexpected(
                fmt::format("row {} has {} values, the table {} columns", rows.size() + 1, cells.size(), width));
          }
          std::vector<Value> row = cells;
          row.resize(width, Value::null());
          rows.push_back(std::move(row));
        }
      } else if (v.is_table()) {
        const Table& r = v.table();
        if (!r.header) {
          return std::unexpected("a frame takes rows by column name; the array appended has none (give it a header)");
        }
        for (const auto& cells : r.rows) {
          Record named;
          const std::size_t n = std::min(r.header->size(), cells.size());
          named.reserve(n);
          for (std::size_t i = 0; i < n; ++i) named.push_back(Field{(*r.header)[i], cells[i]});
          auto row = row_from_fields(header, rows, named, rows.size() + 1);
          if (!row) return std::unexpected(std::move(row.error()));
          rows.push_back(std::move(*row));
        }
      } else {
        return std::unexpected("a table appends a record as a row, or a table row by row, not " + value::kind_phrase(v));
      }
    }
    return table_of(std::move(header), std::move(rows));
  }
  return std::unexpected(value::kind_phrase(left) +
                         " takes no append: the left side of '+|' is a list, a record or a table, which gives the shape");
}

std::expected<Value, std::string> append_to_table(Value&& left, std::span<const Value> right, bool overwrite) {
  if (left.is_list() && !overwrite) {
    if (std::vector<Value>* items = left.list_items_if_unique()) {
      for (const Value& v : right) {
        if (v.is_list()) {
          items->insert(items->end(), v.list().begin(), v.list().end());
        } else {
          items->push_back(v);
        }
      }
      return std::move(left);
    }
  }
  return append_to_table(static_cast<const Value&>(left), right, overwrite);
}

std::expected<Value, std::string> append_row(Value left, std::span<const AppendField> fields, bool overwrite) {
  if (!left.is_table()) {
    Record record;
    record.reserve(fields.size());
    for (const auto& [name, v] : fields) {
      if (!name) {
        return std::unexpected("a positional row appends to a table; " + value::kind_phrase(left) +
                               " takes named fields (%(name = value))");
      }
      record.push_back(Field{*name, v});
    }
    const Value one = Value::of_record(std::move(record));
    return append_to_table(std::move(left), std::span<const Value>(&one, 1), overwrite);
  }
  if (overwrite) return std::unexpected(kTableOverwrite);
  const Table& t = left.table();
  std::optional<std::vector<std::string>> header = t.header;
  std::vector<std::vector<Value>> rows = t.rows;
  const std::size_t width = width_of(header, rows);
  const std::size_t number = rows.size() + 1;
  std::vector<Value> row(width, Value::null());
  std::size_t next = 0;
  for (const auto& [name, v] : fields) {
    if (!is_flat(v)) {
      return std::unexpected(
          fmt::format("row {}: a cell holds {}; a table is flat, its cell a scalar or null", number, value::kind_phrase(v)));
    }
    std::size_t column = 0;
    if (name) {
      if (!header) {
        return std::unexpected(
            fmt::format("row {}: '{}' names no column of an array (its columns are positions)", number, *name));
      }
      column = frame_column(*header, rows, row, *name);
    } else {
      if (next >= width) {
        return std::unexpected(fmt::format("row {} has more values than the table has columns ({})", number, width));
      }
      column = next++;
    }
    row[column] = v;
  }
  rows.push_back(std::move(row));
  return table_of(std::move(header), std::move(rows));
}

}  // namespace vesko::stdlib
