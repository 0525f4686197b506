#pragma once
// The table model behind every table source: named tables as a tree. The
// root holds the tables, a table its rows, a row its non-null cells. Node
// handles are packed arithmetically: table part in bits 44-63 (index + 1),
// row part in bits 12-43 (row index + 1), column part in bits 0-11
// (column index + 1); the root is 0.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "adapter/adapter.hpp"
#include "value/value.hpp"

namespace vesko {

// A reference declared from a column of one table to another table.
struct TableRef {
  std::string target_table;
  std::size_t column = 0;      // the referencing column of this table
  std::string target_column;   // empty: the target table's key
};

struct TableSpec {
  std::optional<std::size_t> key_column;  // none: rows are named by their row number
  std::string name;
  std::vector<std::string> columns;
  std::vector<TableRef> references;
};

struct SourceRow {
  std::optional<std::int64_t> rowid;
  std::vector<Value> cells;  // one per column; absent is Null
};

struct Row {
  std::optional<std::int64_t> rowid;
  std::string name;  // the key cell's text, else the rowid in decimal ("0" without one)
  std::vector<Value> cells;
};

class RelationalModel {
 public:
  static constexpr unsigned kTableShift = 44;
  static constexpr unsigned kRowShift = 12;
  static constexpr NodeId kColumnMask = (NodeId{1} << kRowShift) - 1;
  static constexpr NodeId kRowMask = ((NodeId{1} << 32) - 1) << kRowShift;

  // An eager model: every table absorbs its rows at once and is complete.
  static RelationalModel from_tables(std::vector<std::pair<TableSpec, std::vector<SourceRow>>> tables);

  static constexpr NodeId table_node(std::size_t t) { return static_cast<NodeId>(t + 1) << kTableShift; }
  static constexpr NodeId row_node(std::size_t t, std::size_t r) {
    return table_node(t) | (static_cast<NodeId>(r + 1) << kRowShift);
  }
  static constexpr NodeId cell_node(std::size_t t, std::size_t r, std::size_t c) {
    return row_node(t, r) | static_cast<NodeId>(c + 1);
  }

  struct Decoded {
    enum class Kind : std::uint8_t { None, Root, Table, Row, Cell };
    Kind kind = Kind::None;
    std::size_t table = 0, row = 0, column = 0;
  };
  // What a handle names; rows and cells are checked against the row store
  // and the column list.
  Decoded decode(NodeId node) const;

  std::size_t table_count() const { return tables_.size(); }
  const TableSpec& spec(std::size_t t) const { return tables_[t].spec; }
  const std::vector<std::size_t>& listing(std::size_t t) const { return tables_[t].listing; }
  const Row* row_at(std::size_t t, std::size_t r) const;
  // The row's cell in that column; with an empty name the row's key value.
  std::optional<Value> cell_value(std::size_t t, std::string_view column, const Row& row) const;
  std::optional<std::size_t> table_named(std::string_view name) const;
  std::optional<std::size_t> column_named(std::size_t t, std::string_view name) const;
  // The locator: "/", "/T", "/T/ROW", "/T/ROW/COLUMN".
  std::string path(NodeId node) const;

  std::vector<NodeId> children(NodeId node) const;
  AdapterText name(NodeId node) const;
  std::optional<NodeId> parent(NodeId node) const;
  std::optional<Value> property(NodeId node, std::string_view name) const;
  std::optional<Value> default_value(NodeId node) const;
  std::vector<NodeId> children_named(NodeId node, std::string_view name) const;
  bool has_name(NodeId node, std::string_view name) const { return name_of(node) == std::optional(name); }
  AdapterText container_label(NodeId node) const;
  std::optional<Value> metadata(NodeId node, std::string_view key) const;

  // References (none are declared by eager sources without keys).
  std::optional<bool> may_refer_to(NodeId referrer, NodeId target) const;
  std::vector<std::string> reference_properties_to(NodeId referrer, NodeId target) const;
  bool reference_lacks_target(NodeId node, std::string_view property) const;
  std::vector<Link> links(NodeId node) const;
  std::vector<Link> backlinks(NodeId node) const;
  std::optional<NodeId> resolve(NodeId node, std::string_view property, std::optional<std::string_view> label) const;
  std::optional<std::vector<NodeId>> referrers(NodeId target, std::optional<std::string_view> property,
                                               std::optional<std::string_view> label) const;
  std::optional<std::vector<NodeId>> referrers_in(std::string_view scope, std::string_view property,
                                                  std::optional<std::string_view> label, NodeId target) const;
  void prefetch_links(std::span<const NodeId>, bool) const {}

 private:
  struct Table {
    TableSpec spec;
    std::vector<Row> rows;
    std::unordered_map<std::string, std::size_t> name_index;
    std::vector<std::size_t> listing;
  };
  std::optional<std::string_view> name_of(NodeId node) const;
  std::optional<std::size_t> table_of_node(NodeId node) const;
  std::vector<Table> tables_;
};

}  // namespace vesko
