// Declared references over the table model: links, backlinks, resolving a
// reference, referrers and batched prefetching; lookups go through keyed reads.

#include <algorithm>

#include "adapter/relational_model.hpp"

namespace vesko {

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
  const TableSpec& s = tables_[*from].spec;
  for (const TableRef& ref : s.references) {
    if (ref.target_table == tables_[*to].spec.name && ref.column < s.columns.size()) out.push_back(s.columns[ref.column]);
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

std::vector<Link> RelationalModel::links(NodeId node) const {
  const Decoded d = decode(node);
  std::vector<Link> out;
  if (d.kind != Decoded::Kind::Row) return out;
  // The references are copied: a lookup may read, and reads only ever add rows.
  const std::vector<TableRef> refs = tables_[d.table].spec.references;
  for (const TableRef& ref : refs) {
    if (ref.column >= tables_[d.table].spec.columns.size()) continue;
    const Value cell = this->cell(tables_[d.table], d.row, ref.column);
    if (cell.is_null()) continue;
    std::optional<std::string_view> column;
    if (!ref.target_column.empty()) column = ref.target_column;
    if (const auto target = find_row(ref.target_table, column, cell)) {
      out.push_back(Link{tables_[d.table].spec.columns[ref.column], *target});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Link& a, const Link& b) { return a.label < b.label; });
  return out;
}

std::vector<Link> RelationalModel::backlinks(NodeId node) const {
  const Decoded d = decode(node);
  std::vector<Link> out;
  if (d.kind != Decoded::Kind::Row) return out;
  const std::string target_name = tables_[d.table].spec.name;
  for (std::size_t u = 0; u < tables_.size(); ++u) {
    const TableSpec& spec = tables_[u].spec;
    for (std::size_t i = 0; i < spec.references.size(); ++i) {
      const TableRef ref = spec.references[i];
      if (ref.target_table != target_name || ref.column >= spec.columns.size()) continue;
      const auto value = cell_value(d.table, ref.target_column, d.row);
      if (!value) continue;
      for (std::uint32_t r : rows_where(u, ref.column, *value)) {
        out.push_back(Link{tables_[u].spec.columns[ref.column], row_node(u, r)});
      }
    }
  }
  return out;
}

std::optional<NodeId> RelationalModel::resolve(NodeId node, std::string_view property,
                                               std::optional<std::string_view> label) const {
  const Decoded d = decode(node);
  if (d.kind != Decoded::Kind::Row) return std::nullopt;
  const auto c = column_named(d.table, property);
  if (!c) return std::nullopt;
  const Value cell = this->cell(tables_[d.table], d.row, *c);
  if (cell.is_null()) return std::nullopt;
  const TableRef* first = nullptr;
  for (const TableRef& ref : tables_[d.table].spec.references) {
    if (ref.column != *c) continue;
    if (!label || ref.target_table == *label) {
      first = &ref;
      break;
    }
  }
  if (label) {
    // A label may name any table; the cell is then taken as that table's key.
    std::optional<std::string> column;
    if (first && !first->target_column.empty()) column = first->target_column;
    const std::string target(*label);
    return find_row(target, column ? std::optional<std::string_view>(*column) : std::nullopt, cell);
  }
  if (!first) return std::nullopt;
  const TableRef ref = *first;
  return find_row(ref.target_table,
                  ref.target_column.empty() ? std::nullopt : std::optional<std::string_view>(ref.target_column), cell);
}

std::optional<std::vector<NodeId>> RelationalModel::referrers(NodeId target, std::optional<std::string_view> property,
                                                              std::optional<std::string_view> label) const {
  const Decoded d = decode(target);
  if (d.kind != Decoded::Kind::Row) return std::nullopt;
  const std::string target_name = tables_[d.table].spec.name;
  if (label && *label != target_name) return std::vector<NodeId>{};
  // The references to the target per table, counted among those from a column named P.
  std::vector<std::size_t> counts(tables_.size(), 0);
  bool any = false;
  for (std::size_t u = 0; u < tables_.size(); ++u) {
    const TableSpec& spec = tables_[u].spec;
    for (const TableRef& ref : spec.references) {
      if (ref.target_table != target_name || ref.column >= spec.columns.size()) continue;
      if (property && spec.columns[ref.column] != *property) continue;
      ++counts[u];
      any = true;
    }
  }
  if (!any) return std::nullopt;
  std::vector<NodeId> candidates;
  std::unordered_set<NodeId> seen;
  for (const Link& link : backlinks(target)) {
    if (property && link.label != *property) continue;
    if (seen.insert(link.node).second) candidates.push_back(link.node);
  }
  for (std::size_t u = 0; u < tables_.size(); ++u) {
    if (counts[u] < 2) continue;
    const auto& listing = load_table(u);
    std::unordered_map<std::uint32_t, std::size_t> position;
    position.reserve(listing.size());
    for (std::size_t i = 0; i < listing.size(); ++i) position.emplace(listing[i], i);
    std::vector<std::size_t> slots;
    std::vector<NodeId> mine;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const Decoded c = decode(candidates[i]);
      if (c.table == u) {
        slots.push_back(i);
        mine.push_back(candidates[i]);
      }
    }
    const auto rank = [&](NodeId n) {
      const auto it = position.find(static_cast<std::uint32_t>(decode(n).row));
      return it == position.end() ? listing.size() : it->second;
    };
    std::stable_sort(mine.begin(), mine.end(), [&](NodeId a, NodeId b) { return rank(a) < rank(b); });
    for (std::size_t i = 0; i < slots.size(); ++i) candidates[slots[i]] = mine[i];
  }
  return candidates;
}

std::optional<std::vector<NodeId>> RelationalModel::referrers_in(std::string_view scope, std::string_view property,
                                                                 std::optional<std::string_view>, NodeId target) const {
  if (scope.size() < 3 || !scope.starts_with('/') || !scope.ends_with("/*")) return std::nullopt;
  const auto u = table_named(scope.substr(1, scope.size() - 3));
  const Decoded d = decode(target);
  if (!u || d.kind != Decoded::Kind::Row || !keyed_readable(*u)) return std::nullopt;
  const auto p = column_named(*u, property);
  if (!p) return std::nullopt;
  const std::size_t row = d.row;
  const Value key = *cell_value(d.table, "", row);
  for (const TableRef& ref : tables_[*u].spec.references) {
    if (ref.column != *p || ref.target_table != tables_[d.table].spec.name || ref.target_column.empty()) continue;
    const auto in_column = cell_value(d.table, ref.target_column, row);
    if (!in_column || relational::text_form(*in_column) != relational::text_form(key)) return std::nullopt;
    break;
  }
  const auto rows = rows_where(*u, *p, key);
  if (!keyed_readable(*u) && !is_complete(*u)) return std::nullopt;
  std::vector<NodeId> out;
  out.reserve(rows.size());
  for (std::uint32_t r : rows) out.push_back(row_node(*u, r));
  return out;
}

void RelationalModel::prefetch_links(std::span<const NodeId> nodes, bool incoming) const {
  // Row nodes grouped by table, in table order.
  std::map<std::size_t, std::vector<std::uint32_t>> groups;
  for (NodeId n : nodes) {
    const Decoded d = decode(n);
    if (d.kind == Decoded::Kind::Row) groups[d.table].push_back(static_cast<std::uint32_t>(d.row));
  }
  for (const auto& [t, rows] : groups) {
    if (!incoming) {
      const std::vector<TableRef> refs = tables_[t].spec.references;
      for (const TableRef& ref : refs) {
        const auto u = table_named(ref.target_table);
        if (ref.column >= tables_[t].spec.columns.size()) continue;
        if (!u || !keyed_readable(*u) || tables_[*u].spec.columns.empty()) continue;
        std::optional<std::size_t> column;
        if (!ref.target_column.empty()) {
          column = column_named(*u, ref.target_column);
          if (!column) continue;
        }
        std::vector<Value> values;
        values.reserve(rows.size());
        for (std::uint32_t r : rows) values.push_back(cell(tables_[t], r, ref.column));
        keyed_read(*u, column, values);
      }
      continue;
    }
    const std::string target_name = tables_[t].spec.name;
    for (std::size_t u = 0; u < tables_.size(); ++u) {
      if (!keyed_readable(u)) continue;
      const std::vector<TableRef> refs = tables_[u].spec.references;
      for (const TableRef& ref : refs) {
        if (ref.target_table != target_name || ref.column >= tables_[u].spec.columns.size()) continue;
        std::vector<Value> values;
        values.reserve(rows.size());
        for (std::uint32_t r : rows) {
          if (auto v = cell_value(t, ref.target_column, r)) values.push_back(std::move(*v));
        }
        keyed_read(u, ref.column, values);
      }
    }
  }
}

}  // namespace vesko
