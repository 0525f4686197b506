#include "stdlib/lists.hpp"

namespace vesko::stdlib {

namespace {

VeskoError broken_precondition(std::string what) {
  return VeskoError(ErrorKind::Refused, "internal error: " + std::move(what));
}

Value lenient_cell(const std::vector<Value>& row, std::size_t i) {
  return i < row.size() ? value::clone(row[i]) : Value::null();
}

}  // namespace

namespace detail {

const Value* field_named(const Record& fields, std::string_view name) {
  for (const Field& f : fields) {
    if (f.name == name) return &f.value;
  }
  return nullptr;
}

}  // namespace detail

std::expected<std::vector<Value>, VeskoError> row_cells(const Table& t, std::size_t r, std::size_t a, std::size_t b) {
  if (r >= t.rows.size()) return std::unexpected(broken_precondition("row " + std::to_string(r) + " of a table of " +
                                                                     std::to_string(t.rows.size()) + " rows"));
  std::vector<Value> out;
  if (a >= b) return out;
  out.reserve(b - a);
  for (std::size_t i = a; i < b; ++i) out.push_back(lenient_cell(t.rows[r], i));
  return out;
}

std::expected<std::vector<Value>, VeskoError> column_cells(const Table& t, std::size_t c, std::size_t a,
                                                           std::size_t b) {
  std::vector<Value> out;
  if (a >= b) return out;
  if (b > t.rows.size()) return std::unexpected(broken_precondition("rows up to " + std::to_string(b) +
                                                                    " of a table of " + std::to_string(t.rows.size()) +
                                                                    " rows"));
  out.reserve(b - a);
  for (std::size_t k = a; k < b; ++k) out.push_back(lenient_cell(t.rows[k], c));
  return out;
}

std::vector<Value> column_of_rows(std::span<const std::vector<Value>> rows, std::size_t c) {
  std::vector<Value> out;
  out.reserve(rows.size());
  for (const std::vector<Value>& row : rows) out.push_back(lenient_cell(row, c));
  return out;
}

std::vector<Value> rows_as_records(std::span<const std::string> names, std::span<const std::vector<Value>> rows) {
  std::vector<Value> out;
  out.reserve(rows.size());
  for (const std::vector<Value>& row : rows) {
    Record fields;
    fields.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) fields.push_back(Field{names[i], lenient_cell(row, i)});
    out.push_back(Value::of_record(std::move(fields)));
  }
  return out;
}

std::expected<std::vector<Value>, VeskoError> columns_as_records(const Record& source, std::size_t a,
                                                                 std::size_t b) {
  std::vector<Value> out;
  if (a >= b) return out;
  for (const Field& f : source) {
    if (f.value.is_list() && f.value.list().size() < b) {
      return std::unexpected(broken_precondition("the list field '" + f.name + "' holds " +
                                                 std::to_string(f.value.list().size()) + " items, " +
                                                 std::to_string(b) + " are read"));
    }
  }
  out.reserve(b - a);
  for (std::size_t k = a; k < b; ++k) {
    Record fields;
    fields.reserve(source.size());
    for (const Field& f : source) {
      fields.push_back(Field{f.name, f.value.is_list() ? value::clone(f.value.list()[k]) : Value::null()});
    }
    out.push_back(Value::of_record(std::move(fields)));
  }
  return out;
}

std::expected<std::vector<Value>, VeskoError> pick_positions(std::span<const Value> items,
                                                             std::span<const std::size_t> positions) {
  std::vector<Value> out;
  out.reserve(positions.size());
  for (std::size_t p : positions) {
    if (p >= items.size()) {
      return std::unexpected(broken_precondition("position " + std::to_string(p) + " of a list of " +
                                                 std::to_string(items.size()) + " items"));
    }
    out.push_back(value::clone(items[p]));
  }
  return out;
}

Value word_ngrams(std::span<const std::string_view> words, std::size_t n) {
  std::vector<Value> out;
  if (n == 0 || words.size() < n) return value::share_list(std::move(out));
  out.reserve(words.size() - n + 1);
  std::string joined;
  for (std::size_t i = 0; i + n <= words.size(); ++i) {
    joined.clear();
    for (std::size_t j = i; j < i + n; ++j) {
      if (j > i) joined.push_back(' ');
      joined.append(words[j]);
    }
    out.push_back(Value::of_text(joined));
  }
  return value::share_list(std::move(out));
}

}  // namespace vesko::stdlib

namespace vesko::value {

std::vector<Value> row_cells_by_name(const Value& result, std::span<const std::string> columns) {
  std::vector<Value> out;
  out.reserve(columns.size());
  for (const std::string& column : columns) {
    const Value* cell = nullptr;
    if (result.is_record()) {
      cell = stdlib::detail::field_named(result.record(), column);
    } else if (column == "value") {
      cell = &result;
    }
    out.push_back(cell != nullptr ? clone(*cell) : Value::null());
  }
  return out;
}

}  // namespace vesko::value

namespace vesko::arith {

std::expected<std::vector<Value>, VeskoError> column_of_rows_strict(std::span<const std::vector<Value>> rows,
                                                                    std::size_t c) {
  std::vector<Value> out;
  out.reserve(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (c >= rows[r].size()) {
      return std::unexpected(VeskoError(ErrorKind::Refused, "internal error: row " + std::to_string(r) + " holds " +
                                                                std::to_string(rows[r].size()) + " cells, column " +
                                                                std::to_string(c) + " is read"));
    }
    out.push_back(value::clone(rows[r][c]));
  }
  return out;
}

}  // namespace vesko::arith
