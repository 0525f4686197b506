// Table values read as rows, columns, shape and typed columns.

#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "value/value.hpp"

namespace vesko::value {

namespace {

bool single_cell_array(const Table& t) {
  return !t.header && !t.rows.empty() && t.rows.front().size() == 1;
}

// One cell for each row: a row too short for column `c` gives a default Value, so the list lines
// up with the rows.
Value column_list(const Table& t, std::size_t c) {
  std::vector<Value> cells;
  cells.reserve(t.rows.size());
  for (const auto& row : t.rows) cells.push_back(c < row.size() ? row[c] : Value());
  return share_list(std::move(cells));
}

// Whether one of the first n names is given twice.
bool names_repeat(const std::vector<std::string>& names, std::size_t n) {
  // Up to 16 names, at most 120 comparisons do without a set. The set used above that holds views
  // into `names`, so the strings must stay unchanged meanwhile.
  if (n <= 16) {
    for (std::size_t i = 1; i < n; ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (names[i] == names[j]) return true;
    return false;
  }
  std::unordered_set<std::string_view> seen;
  seen.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    if (!seen.insert(names[i]).second) return true;
  return false;
}

}  // namespace

// The header alone sets the width when there is one; otherwise the first row does, and longer or
// shorter rows further down don't change it.
std::size_t column_count(const Table& t) {
  if (t.header) return t.header->size();
  return t.rows.empty() ? 0 : t.rows.front().size();
}

Value row_value(const Table& t, std::size_t row_index) {
  if (row_index >= t.rows.size()) return Value();
  const auto& row = t.rows[row_index];
  if (t.header) {
    const auto& names = *t.header;
    // The shorter side wins: cells past the header have no name, and names past the end of the row
    // get no field.
    std::size_t n = std::min(names.size(), row.size());
    Record r;
    r.reserve(n);
    if (!names_repeat(names, n)) {
      for (std::size_t i = 0; i < n; ++i) r.push_back(Field{names[i], row[i]});
      return Value::of_record(std::move(r));
    }
    // A repeated column name is one field holding its columns' cells in
    // order, as a repeated child is written: a record keeps each name once.
    std::vector<std::vector<Value>> repeats;
    std::vector<std::size_t> repeat_of;  // per field: its list in `repeats` + 1, or 0
    std::unordered_map<std::string_view, std::size_t> at;
    for (std::size_t i = 0; i < n; ++i) {
      const auto [it, fresh] = at.try_emplace(names[i], r.size());
      if (fresh) {
        r.push_back(Field{names[i], row[i]});
        repeat_of.push_back(0);
        continue;
      }
      // For names a, b, a and cells 1, 2, 3, the third column finds field 0, starts list 1 with
      // the 1 already stored there and adds 3, giving a = [1, 3] and b = 2. The reference stays
      // good because this path grows `repeats`, not `repeat_of`.
      std::size_t& list = repeat_of[it->second];
      if (list == 0) {
        repeats.push_back({r[it->second].value});
        list = repeats.size();
      }
      repeats[list - 1].push_back(row[i]);
    }
    for (std::size_t f = 0; f < r.size(); ++f) {
      if (repeat_of[f] != 0) r[f].value = share_list(std::move(repeats[repeat_of[f] - 1]));
    }
    return Value::of_record(std::move(r));
  }
  if (single_cell_array(t)) return row.empty() ? Value() : row.front();
  return share_list(std::vector<Value>(row.begin(), row.end()));
}

Value table_rows(const Table& t) {
  std::vector<Value> rows;
  rows.reserve(t.rows.size());
  for (std::size_t i = 0; i < t.rows.size(); ++i) rows.push_back(row_value(t, i));
  return share_list(std::move(rows));
}

// Rows count from 1 here and from 0 in row_value. A number out of range gives an empty optional
// rather than a default Value, so a caller can tell a missing row from an existing one.
std::optional<Value> row_at(const Table& t, std::int64_t row_number) {
  if (row_number < 1 || static_cast<std::uint64_t>(row_number) > t.rows.size()) return std::nullopt;
  return row_value(t, static_cast<std::size_t>(row_number - 1));
}

Value table_dims(const Table& t) {
  return share_list({Value::of_int(static_cast<std::int64_t>(t.rows.size())),
                     Value::of_int(static_cast<std::int64_t>(column_count(t)))});
}

// With a header the key is a name, compared exactly, and the first match wins; a number is then
// just another name. Without one it is a column number from 1, with an optional plus sign.
std::optional<Value> column_by_key(const Table& t, std::string_view key) {
  if (t.header) {
    const auto& names = *t.header;
    for (std::size_t c = 0; c < names.size(); ++c)
      if (names[c] == key) return column_list(t, c);
    return std::nullopt;
  }
  std::string_view digits = key;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return std::nullopt;
    unsigned d = static_cast<unsigned>(ch - '0');
    // Tests before multiplying that n * 10 + d still fits, since unsigned overflow would wrap
    // round to a smaller number that might name a real column.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  if (n < 1 || t.rows.empty() || t.rows.front().size() < n) return std::nullopt;
  return column_list(t, static_cast<std::size_t>(n - 1));
}

Value column_types(const Table& t) {
  std::size_t count = column_count(t);
  std::vector<Value> words;
  words.reserve(count);
  for (std::size_t c = 0; c < count; ++c) {
    std::string_view word = "text";
    for (const auto& row : t.rows) {
      // The first cell that isn't null names the type of the column; with none, the word stays
      // text.
      if (c >= row.size() || row[c].is_null()) continue;
      switch (row[c].kind()) {
        case ValueKind::Bool: word = "boolean"; break;
        case ValueKind::Int: word = "integer"; break;
        case ValueKind::Float: word = "float"; break;
        case ValueKind::Instant: word = "instant"; break;
        case ValueKind::Duration: word = "duration"; break;
        case ValueKind::Period: word = "period"; break;
        case ValueKind::Quantity: word = "quantity"; break;
        default: word = "text"; break;
      }
      break;
    }
    words.push_back(Value::of_text(word));
  }
  return share_list(std::move(words));
}

Value table_columns_record(const Table& t) {
  std::size_t count = column_count(t);
  Record r;
  r.reserve(count);
  for (std::size_t c = 0; c < count; ++c) {
    // Without a header the names are 1, 2 and so on, the same numbers column_by_key accepts.
    std::string name = t.header ? (*t.header)[c] : std::to_string(c + 1);
    r.push_back(Field{std::move(name), column_list(t, c)});
  }
  return Value::of_record(std::move(r));
}

Table type_table_columns(std::vector<std::vector<Value>> rows, std::optional<std::vector<std::string>> header) {
  std::size_t count = header ? header->size() : (rows.empty() ? 0 : rows.front().size());
  if (rows.empty() || count == 0) return Table{std::move(rows), std::move(header)};
  for (std::size_t c = 0; c < count; ++c) {
    std::vector<Value> column;
    column.reserve(rows.size());
    for (auto& row : rows) column.push_back(c < row.size() ? std::move(row[c]) : Value());
    // The column is typed as a whole and written back by row index, so this relies on getting one
    // value per row in the same order.
    auto typed = infer_column_type(std::move(column)).second;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      auto& row = rows[r];
      if (c < row.size()) {
        row[c] = std::move(typed[r]);
      } else {
        // Short rows are filled up on the way, so afterwards each row has at least `count` cells.
        row.resize(c);
        row.push_back(std::move(typed[r]));
      }
    }
  }
  return Table{std::move(rows), std::move(header)};
}

Table uniform_array(std::vector<std::vector<Value>> rows) {
  std::size_t width = rows.empty() ? 0 : rows.front().size();
  if (width == 0) return Table{};
  std::vector<Value> cells;
  for (auto& row : rows)
    for (auto& cell : row) cells.push_back(std::move(cell));
  // All cells are typed as one column, so the whole array shares a single inference instead of one
  // for each column as in type_table_columns.
  auto typed = infer_column_type(std::move(cells)).second;
  Table out;
  // Rounds up: 7 cells at width 3 need (7 + 2) / 3 = 3 rows, the last with 1 cell.
  out.rows.reserve((typed.size() + width - 1) / width);
  for (std::size_t i = 0; i < typed.size(); i += width) {
    std::size_t end = std::min(typed.size(), i + width);
    out.rows.emplace_back(std::make_move_iterator(typed.begin() + static_cast<std::ptrdiff_t>(i)),
                          std::make_move_iterator(typed.begin() + static_cast<std::ptrdiff_t>(end)));
  }
  return out;
}

}  // namespace vesko::value
