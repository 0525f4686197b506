#pragma once
// Table nodes read as tables. A table is a node with the trait "tabula"; its
// rows, header groups and cells are known by trait words or by the element
// names of the HTML table model, and cell labels, contents and spans by
// property names, so one reading serves every source that exposes its
// tables in either vocabulary.
//
// The module `tabula/` holds this reading (`read_table`, with header rows,
// spans held to the HTML limits and lemma frames) and the row records and
// result rows of table runs (`tabula_records`, `result_rows`). It may call
// `exec/serialize/`, `adapter/`, `encoding/`, `number/` and `value/`.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/interrupt.hpp"
#include "adapter/adapter.hpp"
#include "exec/serialize/serialize.hpp"
#include "value/value.hpp"

namespace vesko::tabula {

// Spans past the limits HTML readers keep to are read at those limits, so a
// hostile span cannot make the grid exhaust memory.
inline constexpr std::uint64_t kMaxColumnSpan = 1000;
inline constexpr std::uint64_t kMaxRowSpan = 65534;

struct TabulaCell {
  std::optional<std::string> lemma;
  Value value;
  // The content as written, trimmed: a header cell names its column so.
  std::string text;
  std::uint64_t column_span = 1;
  std::uint64_t row_span = 1;
  bool header = false;
};

struct RowCells {
  std::vector<TabulaCell> cells;
  bool header = false;
};

// "'<name>' is not a table: ..." ("the node" for a nameless node).
std::string not_a_table_message(std::optional<std::string_view> name);
inline constexpr std::string_view kNestedTableMessage =
    "a nested table is not read with its outer one: address it on its own ('//*<tabula>')";

// The name after its last ":".
std::string_view local_name(std::string_view name);
// A span text: an optional "+" and digits, 1 for anything else or 0, then
// held to the limit.
std::uint64_t span_count_text(std::string_view text, std::uint64_t limit);
// A cell's content: trimmed of white space; empty gives the empty text, a number in
// decimal-point form its Int or Float, else the text.
Value cell_value(std::string_view content);
// A cell's content trimmed of white space, as written.
std::string trimmed_text(std::string_view content);
// The text forms of a header row's values.
std::vector<std::string> header_names(const std::vector<Value>& values);
// Where some cell has a lemma: the columns in place when each lemma stands
// at its column's place (a header as written, a repeated or empty name kept),
// else the frame of lemmas (a lemma a row repeats as many columns, every
// cell kept); otherwise the grid with its spans and leading
// header rows, named by the header cells' texts as written.
Table build_table(std::vector<RowCells> rows);

namespace detail {

template <class Doc>
bool property_reads(const Doc& doc, NodeId node, std::string_view name, std::string_view text) {
  const std::optional<Value> v = doc.property(node, name);
  if (!v) return false;
  if (v->is_text()) return v->text() == text;
  std::string written;
  value::write_text(*v, written);
  return written == text;
}

template <class Doc>
std::optional<std::string> property_text(const Doc& doc, NodeId node, std::string_view name) {
  std::optional<Value> v = doc.property(node, name);
  if (!v) return std::nullopt;
  std::string written;
  value::write_text(*v, written);
  return written;
}

template <class Doc>
bool local_name_is(const Doc& doc, NodeId node, std::initializer_list<std::string_view> names) {
  const AdapterText name = doc.name(node);
  if (!name) return false;
  const std::string_view local = local_name(name.view());
  for (std::string_view n : names)
    if (local == n) return true;
  return false;
}

template <class Doc>
bool is_row(const Doc& doc, NodeId node) {
  return doc.has_trait(node, "row") || local_name_is(doc, node, {"row", "tr"});
}

template <class Doc>
bool is_cell(const Doc& doc, NodeId node) {
  return doc.has_trait(node, "cell") || local_name_is(doc, node, {"cell", "th", "td"});
}

template <class Doc>
std::uint64_t span_count(const Doc& doc, NodeId node, std::string_view first, std::string_view second,
                         std::uint64_t limit) {
  std::optional<std::string> text = property_text(doc, node, first);
  if (!text) text = property_text(doc, node, second);
  return text ? span_count_text(*text, limit) : 1;
}

template <class Doc>
TabulaCell read_cell(const Doc& doc, NodeId node) {
  TabulaCell cell;
  if (std::optional<std::string> lemma = property_text(doc, node, "lemma"); lemma && !lemma->empty()) {
    cell.lemma = std::move(*lemma);
  }
  cell.header = local_name_is(doc, node, {"th"}) || property_reads(doc, node, "role", "label");
  std::string content;
  if (std::optional<Value> body = doc.property(node, "body")) value::write_text(*body, content);
  else if (std::optional<Value> v = doc.default_value(node)) value::write_text(*v, content);
  // The content is the cell's own: its column's name is its lemma alone.
  cell.value = cell_value(content);
  cell.text = trimmed_text(content);
  cell.column_span = span_count(doc, node, "colspan", "cols", kMaxColumnSpan);
  cell.row_span = span_count(doc, node, "rowspan", "rows", kMaxRowSpan);
  return cell;
}

// Depth first below `node`: each child is handed to `visit`, which answers
// whether to descend into it (with the flag it passes down).
template <class Doc, class Visit>
bool walk_below(const Doc& doc, NodeId node, bool flag, Visit&& visit) {
  struct Frame {
    std::size_t next, end, kids_at;
    bool flag;
  };
  std::vector<NodeId> kids;
  std::vector<Frame> frames;
  serialize::detail::PathGuard<Doc> guard;
  guard.enter(node);
  std::vector<NodeId> path{node};
  serialize::detail::append_children(doc, node, kids);
  frames.push_back(Frame{0, kids.size(), 0, flag});
  while (!frames.empty()) {
    Frame& f = frames.back();
    if (f.next == f.end) {
      kids.resize(f.kids_at);
      guard.leave(path.back());
      path.pop_back();
      frames.pop_back();
      continue;
    }
    const NodeId child = kids[f.next++];
    const bool parent_flag = f.flag;
    std::optional<bool> descend;
    if (!visit(child, parent_flag, descend)) return false;
    if (!descend || !guard.enter(child)) continue;
    const std::size_t at = kids.size();
    serialize::detail::append_children(doc, child, kids);
    path.push_back(child);
    frames.push_back(Frame{at, kids.size(), at, *descend});
  }
  return true;
}

}  // namespace detail

// The cells below one row, in document order: a cell is read (and not
// entered), a nested row is not entered, any other node is looked through.
template <class Doc>
void read_cells(const Doc& doc, NodeId row, std::vector<TabulaCell>& cells) {
  detail::walk_below(doc, row, false, [&](NodeId child, bool, std::optional<bool>& descend) {
    if (detail::is_cell(doc, child)) cells.push_back(detail::read_cell(doc, child));
    else if (!detail::is_row(doc, child)) descend = false;
    return true;
  });
}

// For each entry (a row node and its header flag), in order, its cells with
// the flag appended to `out`.
template <class Doc>
void read_each_table(const Doc& doc, std::vector<std::pair<NodeId, bool>> entries, std::vector<RowCells>& out) {
  out.reserve(out.size() + entries.size());
  for (const auto& [node, flag] : entries) {
    RowCells cells;
    cells.header = flag;
    read_cells(doc, node, cells.cells);
    out.push_back(std::move(cells));
  }
}

// The table of a node with the trait "tabula", or the refusal.
template <class Doc>
std::expected<Table, std::string> read_table(const Doc& doc, NodeId node) {
  if (!doc.has_trait(node, "tabula")) {
    const AdapterText name = doc.name(node);
    return std::unexpected(not_a_table_message(name ? std::optional<std::string_view>(name.view()) : std::nullopt));
  }
  std::vector<std::pair<NodeId, bool>> rows;
  const bool whole = detail::walk_below(doc, node, false, [&](NodeId child, bool in_head, std::optional<bool>& descend) {
    if (child != node && doc.has_trait(child, "tabula")) return false;
    if (detail::is_row(doc, child)) {
      rows.emplace_back(child, in_head || detail::property_reads(doc, child, "role", "label"));
    } else {
      descend = in_head || detail::local_name_is(doc, child, {"thead"});
    }
    return true;
  });
  if (!whole) return std::unexpected(std::string(kNestedTableMessage));
  std::vector<RowCells> read;
  read_each_table(doc, std::move(rows), read);
  return build_table(std::move(read));
}

// The rows of a "tabula" node as records, for the table results of the
// module: children with the trait "row" (not "header-row"), their cells the
// descendants with the trait "cell", named by a non-empty text "lemma" or
// their position; none when the node is no table.
template <class Doc>
std::optional<std::vector<Value>> tabula_records(const Doc& doc, NodeId node) {
  if (!doc.has_trait(node, "tabula")) return std::nullopt;
  std::vector<Value> out;
  std::vector<NodeId> rows;
  serialize::detail::append_children(doc, node, rows);
  for (NodeId row : rows) {
    if (!doc.has_trait(row, "row") || doc.has_trait(row, "header-row")) continue;
    Record fields;
    detail::walk_below(doc, row, false, [&](NodeId child, bool, std::optional<bool>& descend) {
      if (!doc.has_trait(child, "cell")) {
        descend = false;
        return true;
      }
      std::optional<Value> lemma = doc.property(child, "lemma");
      std::string name = lemma && lemma->is_text() && !lemma->text().empty() ? std::string(lemma->text())
                                                                              : std::to_string(fields.size() + 1);
      std::optional<Value> v = doc.property(child, "body");
      if (!v) v = doc.default_value(child);
      fields.push_back(Field{std::move(name), v ? std::move(*v) : Value::null()});
      return true;
    });
    if (!fields.empty()) out.push_back(Value::of_record(std::move(fields)));
  }
  return out;
}

// The rows of a table run: value results as they are; per result node, the
// records of its table when it is one, else a record of the named columns'
// properties, else the node's content, as `| json` writes it.
template <class Doc>
std::vector<Value> result_rows(const Doc& doc, std::vector<Value>* values, const std::vector<NodeId>* nodes,
                               const std::vector<std::string>& columns) {
  if (values != nullptr) return std::move(*values);
  std::vector<Value> rows;
  if (nodes == nullptr) return rows;
  rows.reserve(nodes->size());
  // A table row whose header repeats a name keeps each column, as the
  // grids write it.
  serialize::ValueBuilder<Doc> content(doc, true);
  for (NodeId node : *nodes) {
    // A stop asked for leaves the rows made so far; the caller hands out none.
    if (interrupt::poll()) break;
    if (std::optional<std::vector<Value>> records = tabula_records(doc, node)) {
      for (Value& r : *records) rows.push_back(std::move(r));
    } else if (!columns.empty()) {
      Record fields;
      fields.reserve(columns.size());
      for (const std::string& column : columns) {
        fields.push_back(Field{column, doc.property(node, column).value_or(Value::null())});
      }
      rows.push_back(Value::of_record(std::move(fields)));
    } else {
      rows.push_back(content.build(node));
    }
  }
  return rows;
}

}  // namespace vesko::tabula
