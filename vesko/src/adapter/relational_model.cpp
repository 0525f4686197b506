#include "adapter/relational_model.hpp"

#include <algorithm>

namespace vesko {

namespace {

// The text form of a key value for naming and matching rows.
std::string key_text(const Value& v) {
  if (v.is_text()) return std::string(v.text());
  if (v.is_int()) return std::to_string(v.int_value());
  if (v.is_bool()) return v.bool_value() ? "true" : "false";
  return {};
}

}  // namespace

RelationalModel RelationalModel::from_tables(std::vector<std::pair<TableSpec, std::vector<SourceRow>>> tables) {
  RelationalModel model;
  model.tables_.reserve(tables.size());
  for (auto& [spec, rows] : tables) {
    Table& table = model.tables_.emplace_back();
    table.spec = std::move(spec);
    table.rows.reserve(rows.size());
    table.listing.reserve(rows.size());
    for (SourceRow& source : rows) {
      Row row;
      row.rowid = source.rowid;
      if (table.spec.key_column && *table.spec.key_column < source.cells.size()) {
        row.name = key_text(source.cells[*table.spec.key_column]);
      } else {
        row.name = std::to_string(source.rowid.value_or(0));
      }
      row.cells = std::move(source.cells);
      row.cells.resize(table.spec.columns.size());
      const std::size_t index = table.rows.size();
      table.name_index.insert_or_assign(row.name, index);
      table.rows.push_back(std::move(row));
      table.listing.push_back(index);
    }
  }
  return model;
}

RelationalModel::Decoded RelationalModel::decode(NodeId node) const {
  using K = Decoded::Kind;
  const std::size_t column_part = node & kColumnMask;
  const std::size_t row_part = (node & kRowMask) >> kRowShift;
  const std::size_t table_part = node >> kTableShift;
  if (node == 0) return {K::Root};
  if (table_part == 0 || table_part - 1 >= tables_.size()) return {};
  const Table& t = tables_[table_part - 1];
  if (row_part == 0) {
    if (column_part != 0) return {};
    return {K::Table, table_part - 1};
  }
  if (row_part - 1 >= t.rows.size()) return {};
  if (column_part == 0) return {K::Row, table_part - 1, row_part - 1};
  if (column_part - 1 >= t.spec.columns.size()) return {};
  return {K::Cell, table_part - 1, row_part - 1, column_part - 1};
}

const Row* RelationalModel::row_at(std::size_t t, std::size_t r) const {
  if (t >= tables_.size() || r >= tables_[t].rows.size()) return nullptr;
  return &tables_[t].rows[r];
}

std::optional<std::size_t> RelationalModel::table_named(std::string_view name) const {
  for (std::size_t t = 0; t < tables_.size(); ++t) {
    if (tables_[t].spec.name == name) return t;
  }
  return std::nullopt;
}

std::optional<std::size_t> RelationalModel::column_named(std::size_t t, std::string_view name) const {
  const auto& cols = tables_[t].spec.columns;
  for (std::size_t c = 0; c < cols.size(); ++c) {
    if (cols[c] == name) return c;
  }
  return std::nullopt;
}

std::optional<Value> RelationalModel::cell_value(std::size_t t, std::string_view column, const Row& row) const {
  if (column.empty()) {
    const auto& key = tables_[t].spec.key_column;
    if (key && *key < row.cells.size()) return row.cells[*key];
    if (row.rowid) return Value::of_int(*row.rowid);
    return Value::null();
  }
  const auto c = column_named(t, column);
  if (!c || *c >= row.cells.size()) return std::nullopt;
  return row.cells[*c];
}

std::string RelationalModel::path(NodeId node) const {
  const std::size_t column_part = node & kColumnMask;
  const std::size_t row_part = (node & kRowMask) >> kRowShift;
  const std::size_t table_part = node >> kTableShift;
  if (table_part == 0 || table_part - 1 >= tables_.size()) return "/";
  const Table& t = tables_[table_part - 1];
  std::string out = "/" + t.spec.name;
  if (row_part == 0) return out;
  const Row* row = row_at(table_part - 1, row_part - 1);
  if (row) out += "/" + row->name;
  if (column_part != 0) {
    out += "/";
    if (column_part - 1 < t.spec.columns.size()) out += t.spec.columns[column_part - 1];
  }
  return out;
}

std::vector<NodeId> RelationalModel::children(NodeId node) const {
  using K = Decoded::Kind;
  const Decoded d = decode(node);
  std::vector<NodeId> out;
  switch (d.kind) {
    case K::Root:
      out.reserve(tables_.size());
      for (std::size_t t = 0; t < tables_.size(); ++t) out.push_back(table_node(t));
      break;
    case K::Table:
      out.reserve(tables_[d.table].listing.size());
      for (std::size_t r : tables_[d.table].listing) out.push_back(row_node(d.table, r));
      break;
    case K::Row: {
      const Row& row = tables_[d.table].rows[d.row];
      // Cells beyond the addressable columns have no node.
      const std::size_t n = std::min<std::size_t>(row.cells.size(), kColumnMask);
      for (std::size_t c = 0; c < n; ++c) {
        if (!row.cells[c].is_null()) out.push_back(cell_node(d.table, d.row, c));
      }
      break;
    }
    case K::Cell:
    case K::None:
      break;
  }
  return out;
}

std::optional<std::string_view> RelationalModel::name_of(NodeId node) const {
  using K = Decoded::Kind;
  const Decoded d = decode(node);
  switch (d.kind) {
    case K::Table:
      return tables_[d.table].spec.name;
    case K::Row:
      return tables_[d.table].rows[d.row].name;
    case K::Cell:
      return tables_[d.table].spec.columns[d.column];
    case K::Root:
    case K::None:
      break;
  }
  return std::nullopt;
}

AdapterText RelationalModel::name(NodeId node) const {
  if (auto n = name_of(node)) return AdapterText::lend(*n);
  return {};
}

std::optional<NodeId> RelationalModel::parent(NodeId node) const {
  using K = Decoded::Kind;
  const Decoded d = decode(node);
  switch (d.kind) {
    case K::Cell:
      return row_node(d.table, d.row);
    case K::Row:
      return table_node(d.table);
    case K::Table:
      return NodeId{0};
    case K::Root:
    case K::None:
      break;
  }
  return std::nullopt;
}

std::optional<Value> RelationalModel::property(NodeId node, std::string_view name) const {
  const Decoded d = decode(node);
  if (d.kind != Decoded::Kind::Row) return std::nullopt;
  const auto c = column_named(d.table, name);
  if (!c) return std::nullopt;
  return tables_[d.table].rows[d.row].cells[*c];
}

std::optional<Value> RelationalModel::default_value(NodeId node) const {
  const Decoded d = decode(node);
  if (d.kind != Decoded::Kind::Cell) return std::nullopt;
  return tables_[d.table].rows[d.row].cells[d.column];
}

std::vector<NodeId> RelationalModel::children_named(NodeId node, std::string_view name) const {
  using K = Decoded::Kind;
  const Decoded d = decode(node);
  std::vector<NodeId> out;
  switch (d.kind) {
    case K::Root:
      if (auto t = table_named(name)) out.push_back(table_node(*t));
      break;
    case K::Table: {
      const Table& t = tables_[d.table];
      if (t.name_index.size() == t.rows.size()) {
        const auto it = t.name_index.find(std::string(name));
        if (it != t.name_index.end()) out.push_back(row_node(d.table, it->second));
      } else {
        for (std::size_t r : t.listing) {
          if (t.rows[r].name == name) out.push_back(row_node(d.table, r));
        }
      }
      break;
    }
    case K::Row: {
      const auto c = column_named(d.table, name);
      const Row& row = tables_[d.table].rows[d.row];
      if (c && *c < kColumnMask && !row.cells[*c].is_null()) out.push_back(cell_node(d.table, d.row, *c));
      break;
    }
    case K::Cell:
    case K::None:
      break;
  }
  return out;
}

AdapterText RelationalModel::container_label(NodeId node) const {
  const Decoded d = decode(node);
  if (d.kind != Decoded::Kind::Row) return {};
  return AdapterText::lend(tables_[d.table].spec.name);
}

std::optional<Value> RelationalModel::metadata(NodeId node, std::string_view key) const {
  using K = Decoded::Kind;
  const Decoded d = decode(node);
  if (d.kind == K::Table) {
    const Table& t = tables_[d.table];
    if (key == "columns") {
      std::vector<Value> names;
      names.reserve(t.spec.columns.size());
      for (const auto& c : t.spec.columns) names.push_back(Value::of_text(c));
      return value::share_list(std::move(names));
    }
    if (key == "n-rows") return Value::of_int(static_cast<std::int64_t>(t.listing.size()));
    if (key == "n-loaded") return Value::of_int(static_cast<std::int64_t>(t.rows.size()));
    if (key == "loaded") return Value::of_bool(true);
    return std::nullopt;
  }
  if (d.kind == K::Row) {
    const Table& t = tables_[d.table];
    if (key == "table") return Value::of_text(t.spec.name);
    if (key == "rowid") {
      if (t.rows[d.row].rowid) return Value::of_int(*t.rows[d.row].rowid);
      const auto it = std::find(t.listing.begin(), t.listing.end(), d.row);
      if (it == t.listing.end()) return std::nullopt;
      return Value::of_int(static_cast<std::int64_t>(it - t.listing.begin()) + 1);
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> RelationalModel::table_of_node(NodeId node) const {
  const Decoded d = decode(node);
  if (d.kind == Decoded::Kind::Table || d.kind == Decoded::Kind::Row) return d.table;
  return std::nullopt;
}

std::optional<bool> RelationalModel::may_refer_to(NodeId referrer, NodeId target) const {
  const auto from = table_of_node(referrer);
  const auto to = table_of_node(target);
  if (!from || !to) return std::nullopt;
  for (const TableRef& ref : tables_[*from].spec.references) {
    if (ref.target_table == tables_[*to].spec.name) return true;
  }
  return false;
}

std::vector<std::string> RelationalModel::reference_properties_to(NodeId referrer, NodeId target) const {
  std::vector<std::string> out;
  const auto from = table_of_node(referrer);
  const auto to = table_of_node(target);
  if (!from || !to) return out;
  const Table& t = tables_[*from];
  for (const TableRef& ref : t.spec.references) {
    if (ref.target_table == tables_[*to].spec.name && ref.column < t.spec.columns.size()) {
      out.push_back(t.spec.columns[ref.column]);
    }
  }
  return out;
}

bool RelationalModel::reference_lacks_target(NodeId node, std::string_view property) const {
  const Decoded d = decode(node);
  if (d.kind != Decoded::Kind::Row) return false;
  const auto c = column_named(d.table, property);
  if (!c) return false;
  for (const TableRef& ref : tables_[d.table].spec.references) {
    if (ref.column == *c) return false;
  }
  return true;
}

// Links of declared references are looked up by key through the push-down
// layer, which eager sources without declared references never need.
std::vector<Link> RelationalModel::links(NodeId) const { return {}; }
std::vector<Link> RelationalModel::backlinks(NodeId) const { return {}; }

std::optional<NodeId> RelationalModel::resolve(NodeId node, std::string_view property,
                                               std::optional<std::string_view> label) const {
  const Decoded d = decode(node);
  if (d.kind != Decoded::Kind::Row || !label) return std::nullopt;
  const auto c = column_named(d.table, property);
  if (!c) return std::nullopt;
  const Value& cell = tables_[d.table].rows[d.row].cells[*c];
  if (cell.is_null()) return std::nullopt;
  // A label names the target table; the cell is then taken as its key.
  const auto target = table_named(*label);
  if (!target) return std::nullopt;
  const Table& t = tables_[*target];
  const auto it = t.name_index.find(key_text(cell));
  if (it == t.name_index.end()) return std::nullopt;
  return row_node(*target, it->second);
}

std::optional<std::vector<NodeId>> RelationalModel::referrers(NodeId target, std::optional<std::string_view> property,
                                                              std::optional<std::string_view> label) const {
  const Decoded d = decode(target);
  if (d.kind != Decoded::Kind::Row) return std::nullopt;
  if (label && *label != tables_[d.table].spec.name) return std::vector<NodeId>{};
  // Without the push-down layer's keyed lookups the engine resolves referrers by walking.
  (void)property;
  return std::nullopt;
}

std::optional<std::vector<NodeId>> RelationalModel::referrers_in(std::string_view, std::string_view,
                                                                 std::optional<std::string_view>, NodeId) const {
  // Every table of an eager model is complete: the engine filters the listing itself.
  return std::nullopt;
}

}  // namespace vesko
