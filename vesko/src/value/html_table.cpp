#include "value/html_table.hpp"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "error/interrupt.hpp"

namespace vesko::value {

namespace {

bool numeric_kind(const Value& v) { return v.is_int() || v.is_float() || v.kind() == ValueKind::Quantity; }

std::string_view class_word(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Bool: return "bool";
    case ValueKind::Int:
    case ValueKind::Float:
    case ValueKind::Quantity: return "num";
    case ValueKind::List:
    case ValueKind::Record: return "nested";
    case ValueKind::Instant:
    case ValueKind::Duration: return "time";
    default: return {};
  }
}

}  // namespace

void html_escape_to(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t j = text.find_first_of("\"&'<>", i);
    out.append(text.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    switch (text[j]) {
      case '"': out.append("&quot;"); break;
      case '&': out.append("&amp;"); break;
      case '\'': out.append("&#39;"); break;
      case '<': out.append("&lt;"); break;
      default: out.append("&gt;"); break;
    }
    i = j + 1;
  }
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  html_escape_to(out, text);
  return out;
}

std::vector<std::string> html_table_columns(const std::vector<Value>& items,
                                            const std::optional<std::vector<std::string>>& columns) {
  if (columns && !columns->empty()) return *columns;
  std::vector<std::string> out;
  std::unordered_map<std::string_view, std::size_t> have;  // a name's columns so far
  std::unordered_map<std::string_view, std::size_t> held;  // the record's fields of a name
  bool plain = false;
  for (const Value& item : items) {
    if (!item.is_record()) {
      // A null row is a row of empty cells, not a value of its own.
      plain = plain || !item.is_null();
      continue;
    }
    // A name a record holds twice (a header that repeats it) is as many
    // columns, as the text grid writes it.
    held.clear();
    for (const Field& f : item.record()) {
      const std::size_t k = ++held[f.name];
      std::size_t& n = have[f.name];
      if (k > n) {
        n = k;
        out.push_back(f.name);
      }
    }
  }
  if (plain || out.empty()) out.emplace_back("value");
  return out;
}

std::vector<Value> row_cells_by_name(const Value& item, const std::vector<std::string>& columns) {
  std::vector<Value> cells;
  cells.reserve(columns.size());
  // Column c takes the record's k-th field of its name, k the columns of
  // that name before it.
  std::unordered_map<std::string_view, std::size_t> before;
  for (const std::string& column : columns) {
    const std::size_t occurrence = before[column]++;
    if (!item.is_record()) {
      cells.push_back(column == "value" && occurrence == 0 ? item : Value::null());
      continue;
    }
    const Value* found = nullptr;
    std::size_t k = occurrence;
    for (const Field& f : item.record())
      if (f.name == column && k-- == 0) {
        found = &f.value;
        break;
      }
    cells.push_back(found ? *found : Value::null());
  }
  return cells;
}

std::string table_cell_text(const Value& cell) { return cell.is_text() ? std::string(cell.text()) : cell_text(cell); }

std::string html_table(const std::vector<Value>& items, const std::optional<std::vector<std::string>>& columns,
                       const CellFormatter& format) {
  const std::vector<std::string> names = html_table_columns(items, columns);
  std::vector<std::vector<Value>> rows;
  rows.reserve(items.size());
  for (const Value& item : items) {
    // A stop asked for ends the text here; the caller hands out none of it.
    if (interrupt::poll(names.size() + 1)) break;
    rows.push_back(row_cells_by_name(item, names));
  }
  std::vector<bool> numeric(names.size(), false);
  for (std::size_t c = 0; c < names.size(); ++c) {
    bool any = false;
    bool all = true;
    for (const auto& row : rows) {
      any = any || numeric_kind(row[c]);
      all = all && (row[c].is_null() || numeric_kind(row[c]));
    }
    numeric[c] = any && all;
  }
  std::string out = "<table class=\"vesko-table\">\n<thead>\n<tr>";
  for (std::size_t c = 0; c < names.size(); ++c) {
    out.append(numeric[c] ? "<th class=\"num\">" : "<th>");
    html_escape_to(out, names[c]);
    out.append("</th>");
  }
  out.append("</tr>\n</thead>\n<tbody>\n");
  for (const auto& row : rows) {
    if (interrupt::poll(row.size() + 1)) break;
    out.append("<tr>");
    for (const Value& cell : row) {
      if (cell.is_null()) {
        out.append("<td class=\"null\"></td>");
        continue;
      }
      const std::string_view word = class_word(cell);
      if (word.empty()) {
        out.append("<td>");
      } else {
        out.append("<td class=\"").append(word).append("\">");
      }
      html_escape_to(out, format(cell));
      out.append("</td>");
    }
    out.append("</tr>\n");
  }
  out.append("</tbody>\n</table>");
  return out;
}

}  // namespace vesko::value
