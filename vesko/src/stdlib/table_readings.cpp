// Table readings and reshaping of lists, records and tables.

#include "stdlib/table_readings.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>
#include <vector>

#include "stdlib/index_value.hpp"
#include "stdlib/lists.hpp"

namespace vesko::stdlib {

namespace {

constexpr std::array<std::string_view, 16> kReadings = {
    "#",      "%",       "@",       "rows",      "dim",           "cell",          "keys",          "types",
    "header", "values",  "columns", "flatten",   "transpose",     "row-to-header", "header-to-row", "[]"};

bool nested(const Value& v) { return v.is_list() || v.is_record() || v.is_table() || v.is_library(); }

std::string one_based(std::size_t i) { return std::to_string(i + 1); }

// Field names of the records in order of first appearance, each once.
class NameUnion {
 public:
  // The name's column, added when new.
  std::size_t add(std::string_view name) {
    auto [it, fresh] = index_.try_emplace(name, names_.size());
    if (fresh) names_.emplace_back(name);
    return it->second;
  }
  std::optional<std::size_t> find(std::string_view name) const {
    auto it = index_.find(name);
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string>& names() { return names_; }

 private:
  std::unordered_map<std::string_view, std::size_t> index_;
  std::vector<std::string> names_;
};

bool all_records(std::span<const Value> items) {
  return std::all_of(items.begin(), items.end(), [](const Value& v) { return v.is_record(); });
}

Value text_list(const std::vector<std::string>& names) {
  std::vector<Value> out;
  out.reserve(names.size());
  for (const std::string& n : names) out.push_back(Value::of_text(n));
  return value::share_list(std::move(out));
}

Value field_names_of(const Record& r) {
  std::vector<Value> out;
  out.reserve(r.size());
  for (const Field& f : r) out.push_back(Value::of_text(f.name));
  return value::share_list(std::move(out));
}

// The union of the records' field names; the union's index views the names
// inside the records, which outlive it.
std::vector<std::string> union_of_names(std::span<const Value> records) {
  NameUnion names;
  for (const Value& r : records) {
    for (const Field& f : r.record()) names.add(f.name);
  }
  return std::move(names.names());
}

// Whether the record's fields are the first columns in order, so field c
// is the cell of column c. The columns are distinct, so such a record has
// no repeated name.
bool in_column_order(const Record& fields, const std::vector<std::string>& columns) {
  if (fields.size() > columns.size()) return false;
  for (std::size_t c = 0; c < fields.size(); ++c) {
    if (fields[c].name != columns[c]) return false;
  }
  return true;
}

Reading frame_of_records(std::span<const Value> records) {
  NameUnion names;
  // Records of one shape, the common case, are matched by position instead
  // of a lookup per field.
  std::vector<bool> by_position(records.size(), false);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Record& fields = records[i].record();
    for (const Field& f : fields) {
      if (nested(f.value)) {
        return std::unexpected("a table is flat, its cell a scalar or null: '" + f.name + "' holds " +
                               value::kind_phrase(f.value) + " in row " + one_based(i) +
                               "; the records keep their shape");
      }
    }
    if (in_column_order(fields, names.names())) {
      by_position[i] = true;
      continue;
    }
    for (const Field& f : fields) names.add(f.name);
  }
  const std::size_t width = names.names().size();
  std::vector<std::vector<Value>> rows;
  rows.reserve(records.size());
  std::vector<std::size_t> stamp(width, 0);
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::vector<Value>& row = rows.emplace_back(width);
    if (by_position[i]) {
      const Record& fields = records[i].record();
      for (std::size_t c = 0; c < fields.size(); ++c) row[c] = fields[c].value;
      continue;
    }
    for (const Field& f : records[i].record()) {
      const std::size_t c = *names.find(f.name);
      // The first field of a name wins, as a record's lookup does.
      if (stamp[c] == i + 1) continue;
      stamp[c] = i + 1;
      row[c] = f.value;
    }
  }
  return Value::of_table(value::type_table_columns(std::move(rows), std::move(names.names())));
}

Reading array_of_lists(std::span<const Value> lists) {
  const std::size_t width = lists.front().list().size();
  std::vector<std::vector<Value>> rows;
  rows.reserve(lists.size());
  for (std::size_t r = 0; r < lists.size(); ++r) {
    const auto cells = lists[r].list();
    if (cells.size() > width) {
      return std::unexpected("row " + one_based(r) + " has " + std::to_string(cells.size()) + " values, the table " +
                             std::to_string(width) + " columns");
    }
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (nested(cells[c])) {
        return std::unexpected("a table is flat, its cell a scalar or null: row " + one_based(r) + ", column " +
                               one_based(c) + " holds " + value::kind_phrase(cells[c]) +
                               "; the lists keep their shape");
      }
    }
    std::vector<Value>& row = rows.emplace_back();
    row.reserve(width);
    row.assign(cells.begin(), cells.end());
    row.resize(width);
  }
  return Value::of_table(value::type_table_columns(std::move(rows), std::nullopt));
}

// A library value's own export, read again while it answers library values;
// a bounded number of rounds keeps a self-exporting object from looping.
std::expected<Value, std::string> exported(const Value& subject, bool rows) {
  Value current = subject;
  for (int round = 0; round < 64 && current.is_library(); ++round) {
    auto next = rows ? current.library()->row_export() : current.library()->column_export();
    if (!next) return std::unexpected(std::move(next.error()));
    current = std::move(*next);
  }
  if (current.is_library()) return std::unexpected(current.library()->kind_phrase() + " exports only itself");
  return current;
}

std::optional<std::int64_t> literal_int(const CommandArg* arg) {
  if (arg == nullptr) return std::nullopt;
  if (const auto* lit = arg->as<CommandArg::Literal>(); lit != nullptr && lit->value.is_int()) return lit->value.int_value();
  return std::nullopt;
}

const CommandArg* arg_at(const NamedCall& call, std::size_t i) {
  return i < call.operands.size() ? &*call.operands[i] : nullptr;
}

std::optional<IndexPart> index_argument(const CommandArg* arg) {
  if (arg == nullptr) return std::nullopt;
  if (const auto* lit = arg->as<CommandArg::Literal>()) {
    if (lit->value.is_int()) return IndexPart{IndexPart::Position{lit->value.int_value()}};
    if (lit->value.is_text()) return IndexPart{IndexPart::Column{std::string(lit->value.text())}};
    return std::nullopt;
  }
  if (const auto* range = arg->as<CommandArg::RangeArg>()) return IndexPart{IndexPart::Range{range->start, range->end}};
  return std::nullopt;
}

Reading flatten_call(const NamedCall& call, const Value& subject) {
  const CommandArg* arg = arg_at(call, 0);
  if (arg == nullptr) return flatten(subject, std::nullopt);
  std::optional<std::int64_t> n = literal_int(arg);
  if (!n || *n < 0) return std::unexpected("flatten takes the number of levels to open, flatten(1), or none for every level");
  return flatten(subject, n);
}

}  // namespace

bool is_table_reading(std::string_view name) {
  return std::find(kReadings.begin(), kReadings.end(), name) != kReadings.end();
}

Reading table_reading(const NamedCall& call, const Value& subject) {
  const std::string_view name = call.name;
  if (name == "#") return call.operands.empty() ? read_table(subject) : lay_out_rows(subject, arg_at(call, 0));
  if (name == "%" || name == "columns") return columns_of(subject);
  if (name == "@" || name == "rows") return row_reading(subject);
  if (name == "values") return values_of(subject);
  if (name == "transpose") return transpose(subject);
  if (name == "flatten") return flatten_call(call, subject);
  if (name == "header" || name == "types" || name == "dim") return table_shape(subject, name);
  if (name == "keys") return keys_of(subject);
  if (name == "cell") return cell_function(call, subject);
  if (name == "row-to-header" || name == "header-to-row") return move_header(name, subject);
  if (name == "[]") return select_position(subject, arg_at(call, 0));
  return std::unexpected("no table reading is named '" + std::string(name) + "'");
}

Reading read_table(const Value& subject) {
  Value current = subject;
  if (current.is_library()) {
    auto rows = exported(current, true);
    if (!rows) return std::unexpected(std::move(rows.error()));
    current = std::move(*rows);
  }
  if (current.is_table()) return current;
  if (current.is_record()) {
    const Record& fields = current.record();
    const bool columns =
        !fields.empty() && std::all_of(fields.begin(), fields.end(), [](const Field& f) { return f.value.is_list(); });
    if (columns) {
      auto rows = row_reading(current);
      if (!rows) return rows;
      return read_table(*rows);
    }
    std::array<Value, 1> one{current};
    return frame_of_records(one);
  }
  if (!current.is_list()) {
    return std::unexpected("a table reads a list of records, a list of lists or a record of lists, not " +
                           value::kind_phrase(current));
  }
  const auto items = current.list();
  if (items.empty()) return Value::of_table(Table{});
  if (all_records(items)) return frame_of_records(items);
  if (std::all_of(items.begin(), items.end(), [](const Value& v) { return v.is_list(); })) return array_of_lists(items);
  if (std::any_of(items.begin(), items.end(), nested)) {
    return std::unexpected(
        "a table reads a list of records (a frame), a list of lists (an array) or a list of values (a sample); the "
        "rows here are of mixed kinds");
  }
  std::vector<std::vector<Value>> rows;
  rows.reserve(items.size());
  for (const Value& v : items) rows.push_back(std::vector<Value>{v});
  return Value::of_table(value::type_table_columns(std::move(rows), std::nullopt));
}

Reading lay_out_rows(const Value& subject, const CommandArg* arg) {
  if (arg == nullptr) return read_table(subject);
  const auto* lit = arg->as<CommandArg::Literal>();
  if (lit == nullptr || !(lit->value.is_int() || lit->value.is_list())) {
    return std::unexpected("#(…) in command position takes a column count or a header list: #(3), #(@(a; b; c))");
  }
  std::optional<std::vector<std::string>> header;
  std::string shown;
  std::int64_t n = 0;
  if (lit->value.is_int()) {
    n = lit->value.int_value();
    shown = std::to_string(n);
    if (n <= 0) return std::unexpected("#(" + shown + "): a table has at least one column");
  } else {
    std::vector<std::string>& names = header.emplace();
    names.reserve(lit->value.list().size());
    shown = "@(";
    for (const Value& item : lit->value.list()) {
      if (!names.empty()) shown += "; ";
      names.push_back(value::display_text(item));
      shown += names.back();
    }
    shown += ")";
    n = static_cast<std::int64_t>(names.size());
  }
  if (!subject.is_list()) {
    return std::unexpected("#(" + shown + ") lays out a list into rows; " + value::kind_phrase(subject) +
                           " is not a list");
  }
  if (header && header->empty()) return std::unexpected("#(@()): a header names at least one column");
  const auto items = subject.list();
  const auto width = static_cast<std::size_t>(n);
  if (items.size() % width != 0) {
    return std::unexpected("#(" + shown + "): " + std::to_string(items.size()) + " items do not divide into rows of " +
                           shown);
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (nested(items[i])) {
      return std::unexpected("#(" + shown + "): item " + one_based(i) + " holds " + value::kind_phrase(items[i]) +
                             "; a table is flat, its cell a scalar or null");
    }
  }
  std::vector<std::vector<Value>> rows;
  rows.reserve(items.size() / width);
  for (std::size_t at = 0; at < items.size(); at += width) rows.emplace_back(items.begin() + at, items.begin() + at + width);
  return Value::of_table(value::type_table_columns(std::move(rows), std::move(header)));
}

Reading values_of(const Value& subject) {
  if (subject.is_record()) {
    std::vector<Value> out;
    out.reserve(subject.record().size());
    for (const Field& f : subject.record()) out.push_back(f.value);
    return value::share_list(std::move(out));
  }
  if (subject.is_table()) return Value::of_table(Table{subject.table().rows, std::nullopt});
  if (subject.is_list()) {
    const auto items = subject.list();
    if (items.empty() || !all_records(items)) {
      return std::unexpected("values reads a list of records, one list of values per record; this list is not all records");
    }
    std::vector<Value> out;
    out.reserve(items.size());
    for (const Value& r : items) out.push_back(*values_of(r));
    return value::share_list(std::move(out));
  }
  return std::unexpected("values reads a record's values or a table's rows, not " + value::kind_phrase(subject));
}

Reading columns_of(const Value& subject) {
  if (subject.is_table()) return value::table_columns_record(subject.table());
  if (subject.is_library()) return exported(subject, false);
  if (!subject.is_list()) return subject;
  const auto items = subject.list();
  for (const Value& v : items) {
    if (!v.is_record()) {
      return std::unexpected("the rows have no field names (" + value::kind_phrase(v) +
                             " among them); a list of records reads by column, transpose exchanges the rows and "
                             "columns of a list of lists");
    }
  }
  NameUnion names;
  std::vector<std::vector<Value>> columns;
  std::vector<std::size_t> stamp;
  for (std::size_t i = 0; i < items.size(); ++i) {
    for (const Field& f : items[i].record()) {
      const std::size_t c = names.add(f.name);
      if (c == columns.size()) {
        columns.emplace_back().reserve(items.size());
        stamp.push_back(0);
      }
      if (stamp[c] == i + 1) continue;
      stamp[c] = i + 1;
      // Pad the records before this one that lacked the field.
      columns[c].resize(i);
      columns[c].push_back(f.value);
    }
  }
  Record out;
  out.reserve(columns.size());
  for (std::size_t c = 0; c < columns.size(); ++c) {
    columns[c].resize(items.size());
    out.push_back(Field{std::move(names.names()[c]), value::share_list(std::move(columns[c]))});
  }
  return Value::of_record(std::move(out));
}

Reading transpose(const Value& subject) {
  std::span<const std::vector<Value>> table_rows;
  std::vector<std::vector<Value>> list_rows;
  if (subject.is_table()) {
    if (subject.table().header) {
      return std::unexpected(value::kind_phrase(subject) +
                             " names its columns, and the header is no row; '| values' sheds it (t | values | transpose)");
    }
    table_rows = subject.table().rows;
  } else if (subject.is_list()) {
    const auto items = subject.list();
    if (!items.empty() && all_records(items)) {
      return std::unexpected(
          "transpose takes an array or a list of lists; a list of records reads as a table first ('| #'), and its "
          "values as the array ('| values')");
    }
    for (std::size_t r = 0; r < items.size(); ++r) {
      if (!items[r].is_list()) {
        return std::unexpected("row " + one_based(r) + " is " + value::kind_phrase(items[r]) +
                               ", not a list; transpose takes an array or a list of lists");
      }
    }
    const std::size_t width = items.empty() ? 0 : items.front().list().size();
    list_rows.reserve(items.size());
    for (std::size_t r = 0; r < items.size(); ++r) {
      const auto cells = items[r].list();
      if (cells.size() != width) {
        return std::unexpected("row 1 holds " + std::to_string(width) + " values, row " + one_based(r) + " holds " +
                               std::to_string(cells.size()) + "; the rows must be of one length");
      }
      for (std::size_t c = 0; c < cells.size(); ++c) {
        if (nested(cells[c])) {
          return std::unexpected("row " + one_based(r) + ", column " + one_based(c) + " holds " +
                                 value::kind_phrase(cells[c]) + "; a matrix is flat, its cell a scalar or null");
        }
      }
      list_rows.emplace_back(cells.begin(), cells.end());
    }
    table_rows = list_rows;
  } else if (subject.is_library()) {
    return std::unexpected(subject.library()->kind_phrase() + " is a library value; np:transpose exchanges its axes");
  } else {
    return std::unexpected("transpose takes an array or a list of lists, not " + value::kind_phrase(subject));
  }
  const std::size_t out_rows = table_rows.empty() ? 0 : table_rows.front().size();
  std::vector<std::vector<Value>> out(out_rows);
  for (std::size_t j = 0; j < out_rows; ++j) {
    out[j].reserve(table_rows.size());
    for (const auto& row : table_rows) out[j].push_back(j < row.size() ? row[j] : Value());
  }
  return Value::of_table(value::type_table_columns(std::move(out), std::nullopt));
}

Reading flatten(const Value& subject, std::optional<std::int64_t> levels) {
  if (subject.is_record()) {
    return std::unexpected(
        "flatten opens lists; a record has fields, not items (its values: '| %' reads a table's columns, a record's "
        "are its fields)");
  }
  if (subject.is_table()) {
    const Table& t = subject.table();
    std::size_t total = 0;
    for (const auto& row : t.rows) total += row.size();
    std::vector<Value> out;
    out.reserve(total);
    for (const auto& row : t.rows) out.insert(out.end(), row.begin(), row.end());
    return value::share_list(std::move(out));
  }
  if (!subject.is_list()) return subject;
  // One frame per open list: its items, the next one to walk, and the levels
  // still to open below it (none: every level).
  struct Frame {
    std::span<const Value> items;
    std::size_t next;
    std::optional<std::int64_t> left;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{subject.list(), 0, levels});
  std::vector<Value> out;
  out.reserve(subject.list().size());
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.items.size()) {
      stack.pop_back();
      continue;
    }
    const Value& item = top.items[top.next++];
    if (item.is_list() && (!top.left || *top.left > 0)) {
      const std::optional<std::int64_t> left = top.left ? std::optional<std::int64_t>(*top.left - 1) : std::nullopt;
      stack.push_back(Frame{item.list(), 0, left});
    } else {
      out.push_back(item);
    }
  }
  return value::share_list(std::move(out));
}

Reading table_shape(const Value& subject, std::string_view name) {
  if (name == "header" && subject.is_list() && !subject.list().empty() && all_records(subject.list())) {
    return text_list(union_of_names(subject.list()));
  }
  auto table = read_table(subject);
  if (!table) return table;
  if (!table->is_table()) return std::unexpected(value::kind_phrase(subject) + " has no " + std::string(name));
  const Table& t = table->table();
  if (name == "header") return t.header ? text_list(*t.header) : Value::null();
  if (name == "types") return value::column_types(t);
  return value::table_dims(t);
}

Reading keys_of(const Value& subject) {
  if (subject.is_list()) {
    const auto items = subject.list();
    if (items.empty() || !all_records(items)) {
      return std::unexpected(
          "keys reads a list of records, one list of names per record; this list is not all records");
    }
    std::vector<Value> out;
    out.reserve(items.size());
    for (const Value& r : items) out.push_back(field_names_of(r.record()));
    return value::share_list(std::move(out));
  }
  if (subject.is_record()) return field_names_of(subject.record());
  if (subject.is_table()) return subject.table().header ? text_list(*subject.table().header) : Value::null();
  return std::unexpected("keys reads a record's field names or a table's header, not " + value::kind_phrase(subject));
}

Reading move_header(std::string_view name, const Value& subject) {
  auto table = read_table(subject);
  if (!table) return table;
  if (!table->is_table()) return std::unexpected(value::kind_phrase(subject) + " has no header to move");
  const Table& t = table->table();
  if (name == "header-to-row") {
    if (!t.header) return *table;
    std::vector<std::vector<Value>> rows;
    rows.reserve(t.rows.size() + 1);
    std::vector<Value>& first = rows.emplace_back();
    first.reserve(t.header->size());
    for (const std::string& h : *t.header) first.push_back(Value::of_text(h));
    rows.insert(rows.end(), t.rows.begin(), t.rows.end());
    return Value::of_table(value::type_table_columns(std::move(rows), std::nullopt));
  }
  if (t.rows.empty()) return std::unexpected("row-to-header: the table has no row to lift");
  std::vector<std::string> header;
  header.reserve(t.rows.front().size());
  for (const Value& cell : t.rows.front()) header.push_back(value::display_text(cell));
  std::vector<std::vector<Value>> rows(t.rows.begin() + 1, t.rows.end());
  return Value::of_table(value::type_table_columns(std::move(rows), std::move(header)));
}

Reading row_reading(const Value& subject) {
  if (subject.is_record()) {
    const Record& fields = subject.record();
    const bool columns =
        !fields.empty() && std::all_of(fields.begin(), fields.end(), [](const Field& f) { return f.value.is_list(); });
    if (!columns) {
      return std::unexpected(
          "a record reads as rows when every field is a list (one column each); this one's are not");
    }
    const std::size_t n = fields.front().value.list().size();
    for (const Field& f : fields) {
      if (f.value.list().size() != n) {
        return std::unexpected("field '" + fields.front().name + "' holds " + std::to_string(n) + " values, '" +
                               f.name + "' holds " + std::to_string(f.value.list().size()) +
                               "; the columns must be of one length");
      }
    }
    auto records = columns_as_records(fields, 0, n);
    if (!records) return std::unexpected(records.error().message);
    return value::share_list(std::move(*records));
  }
  if (subject.is_table()) return value::table_rows(subject.table());
  if (subject.is_library()) return exported(subject, true);
  return subject;
}

Reading select_position(const Value& subject, const CommandArg* arg) {
  if (!subject.is_list() && !subject.is_table()) {
    return std::unexpected(
        "positional selection is whole-context; write '@| [n]' / '@| [a..b]' (a plain '| [cond]' filters per "
        "capsa; on a table or a list value, '| [n]' is the row or the item)");
  }
  // A name is no position here, though the indexing reads one.
  std::optional<IndexPart> index = index_argument(arg);
  if (!index || std::holds_alternative<IndexPart::Column>(index->form)) {
    return std::unexpected("'[n]' takes a position or a range");
  }
  return index_value(subject, *index);
}

Reading cell_function(const NamedCall& call, const Value& subject) {
  std::optional<IndexPart> row = index_argument(arg_at(call, 0));
  std::optional<IndexPart> column = index_argument(arg_at(call, 1));
  if (!row || !column) return std::unexpected("cell(i; j) takes a row position and a column position or name");
  if (!subject.is_table()) return std::unexpected("cell(i; j) reads a table, not " + value::kind_phrase(subject));
  return index_value(subject, *row, column);
}

}  // namespace vesko::stdlib
