#include "exec/tabula/tabula.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "encoding/utf8.hpp"
#include "number/number.hpp"

namespace vesko::tabula {

namespace {

// The text without Unicode white space at either end.
std::string_view trim_white(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    const char32_t c = utf8::next(text, next);
    if (!u_isUWhiteSpace(static_cast<UChar32>(c))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t probe = start;
    const char32_t c = utf8::next(text, probe);
    if (probe != end || !u_isUWhiteSpace(static_cast<UChar32>(c))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

struct Carry {
  std::uint64_t left = 0;
  Value value;
  std::string text;
};

// The columns in place, when every lemma stands at one column's place:
// cell k of each row under the lemma of place k (the empty name where no
// cell there has one), so the header keeps its order and any repeated or
// empty name; none when some place holds two lemmas.
std::optional<Table> lemmas_in_place(std::vector<RowCells>& rows) {
  std::vector<const std::string*> names;
  for (const RowCells& row : rows) {
    if (names.size() < row.cells.size()) names.resize(row.cells.size(), nullptr);
    for (std::size_t c = 0; c < row.cells.size(); ++c) {
      const std::optional<std::string>& lemma = row.cells[c].lemma;
      if (!lemma) continue;
      if (names[c] == nullptr) names[c] = &*lemma;
      else if (*names[c] != *lemma) return std::nullopt;
    }
  }
  Table table;
  std::vector<std::string> header;
  header.reserve(names.size());
  for (const std::string* n : names) header.push_back(n ? *n : std::string());
  table.rows.reserve(rows.size());
  for (RowCells& row : rows) {
    std::vector<Value> record;
    record.reserve(names.size());
    for (TabulaCell& cell : row.cells) record.push_back(std::move(cell.value));
    record.resize(names.size(), Value::of_text(std::string_view()));
    table.rows.push_back(std::move(record));
  }
  table.header = std::move(header);
  return table;
}

// The frame of lemmas when lemmas change places: a column for each lemma
// as many times as one row holds it (a cell without one under the empty
// name), in order of first appearance; a row's k-th cell of a name stands
// under that name's k-th column, so no cell is lost.
Table lemma_frame(std::vector<RowCells>& rows) {
  static const std::string kNone;
  std::vector<std::string> names;
  std::unordered_map<std::string_view, std::vector<std::size_t>> columns;  // a name's columns in order
  std::unordered_map<std::string_view, std::size_t> held;                  // the row's cells of a name
  const auto name_of = [](const TabulaCell& cell) -> const std::string& { return cell.lemma ? *cell.lemma : kNone; };
  for (const RowCells& row : rows) {
    held.clear();
    for (const TabulaCell& cell : row.cells) {
      const std::string& name = name_of(cell);
      const std::size_t k = held[name]++;
      std::vector<std::size_t>& at = columns[name];
      if (k < at.size()) continue;
      at.push_back(names.size());
      names.push_back(name);
    }
  }
  Table table;
  table.rows.reserve(rows.size());
  for (RowCells& row : rows) {
    std::vector<Value> record(names.size(), Value::of_text(std::string_view()));
    held.clear();
    for (TabulaCell& cell : row.cells) {
      const std::string& name = name_of(cell);
      record[columns.at(name)[held[name]++]] = std::move(cell.value);
    }
    table.rows.push_back(std::move(record));
  }
  table.header = std::move(names);
  return table;
}

}  // namespace

std::string not_a_table_message(std::optional<std::string_view> name) {
  std::string out = "'";
  out.append(name ? *name : std::string_view("the node"));
  out.append("' is not a table: '//*<tabula>' finds the tables of a document, '@| #' reads a stream of rows as one");
  return out;
}

std::string_view local_name(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::uint64_t span_count_text(std::string_view text, std::uint64_t limit) {
  text = trim_white(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 1;
  for (char c : text)
    if (c < '0' || c > '9') return 1;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n == 0) return 1;
  return std::min(n, limit);
}

Value cell_value(std::string_view content) {
  const std::string_view text = trim_white(content);
  // A document's table has no NULL: an empty cell is the empty text.
  if (text.empty()) return Value::of_text(text);
  if (std::optional<Value> n = number::parse_number(text, number::DecimalMark::Point)) return std::move(*n);
  return Value::of_text(text);
}

std::string trimmed_text(std::string_view content) { return std::string(trim_white(content)); }

std::vector<std::string> header_names(const std::vector<Value>& values) {
  std::vector<std::string> out;
  out.reserve(values.size());
  for (const Value& v : values) {
    std::string& name = out.emplace_back();
    value::write_text(v, name);
  }
  return out;
}

Table build_table(std::vector<RowCells> rows) {
  for (const RowCells& row : rows)
    for (const TabulaCell& cell : row.cells)
      if (cell.lemma) {
        if (std::optional<Table> in_place = lemmas_in_place(rows)) return std::move(*in_place);
        return lemma_frame(rows);
      }

  std::vector<std::vector<Value>> grid;
  grid.reserve(rows.size());
  std::vector<Carry> carries;
  std::vector<Carry> spans;
  std::size_t header_rows = 0;
  // The texts as written of the leading header rows' places, the last one
  // naming the columns.
  std::vector<std::string> names;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    RowCells& row = rows[r];
    // Only a row that may still lead as a header keeps its texts.
    const bool may_head = r == header_rows;
    std::vector<Value> out;
    std::vector<std::string> texts;
    spans.clear();
    const auto fill_from_above = [&] {
      while (out.size() < carries.size() && carries[out.size()].left > 0) {
        Carry& carry = carries[out.size()];
        --carry.left;
        out.push_back(carry.value);
        if (may_head) texts.push_back(carry.text);
        spans.push_back(Carry{});
      }
    };
    bool all_header = !row.cells.empty();
    for (TabulaCell& cell : row.cells) {
      fill_from_above();
      all_header = all_header && cell.header;
      for (std::uint64_t k = 0; k < cell.column_span; ++k) {
        out.push_back(cell.value);
        if (may_head) texts.push_back(cell.text);
        spans.push_back(Carry{cell.row_span - 1, cell.value, cell.row_span > 1 ? cell.text : std::string()});
      }
    }
    fill_from_above();
    if (carries.size() < spans.size()) carries.resize(spans.size());
    for (std::size_t c = 0; c < spans.size(); ++c)
      if (spans[c].left > 0) carries[c] = std::move(spans[c]);
    if ((row.header || all_header) && may_head) {
      ++header_rows;
      names = std::move(texts);
    }
    grid.push_back(std::move(out));
  }
  std::size_t width = 0;
  for (const auto& g : grid) width = std::max(width, g.size());
  // A row short of the widest one gets its missing cells as empty ones.
  for (auto& g : grid) g.resize(width, Value::of_text(std::string_view()));
  Table table;
  if (header_rows == 0) {
    table.rows = std::move(grid);
    return table;
  }
  names.resize(width);
  table.header = std::move(names);
  table.rows.assign(std::make_move_iterator(grid.begin() + static_cast<std::ptrdiff_t>(header_rows)),
                    std::make_move_iterator(grid.end()));
  return table;
}

}  // namespace vesko::tabula
