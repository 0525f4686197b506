#pragma once
// A SQLite database file as a document of tables: the table model of the
// core (`adapter/relational_model.hpp`) filled from the catalogue at open,
// with three hooks reaching back into the database on demand: the whole read
// of a table, the keyed read of the rows whose column holds one of a list of
// values, and a row-count planner over `sqlite_stat1` that never reads a row.
//
// The package holds the connection (`connection.hpp`: opened read-only,
// never creating a file, no URI names, a busy wait of 5 s; shared by the
// hooks), and the adapter (`sqlite_adapter.cpp`: catalogue, reads, planner).
// Names reach SQL only as quoted identifiers and values only as bound
// parameters. It may call the core and `lib/vesko-relational`.

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "adapter/adapter.hpp"
#include "adapter/relational_model.hpp"
#include "vesko-sqlite/src/connection.hpp"

namespace vesko::sqlite {

using RefPairs = std::vector<std::pair<std::string, std::string>>;

// What the catalogue says of a table beyond its `TableSpec`.
struct TableTraits {
  bool view = false;
  // Per column: its declared type gives numeric affinity (INTEGER, REAL,
  // NUMERIC), under which SQLite stores a text that spells a number as that
  // number, so "007" can only be found as 7.
  std::vector<bool> numeric;
  // Per column: its affinity by SQLite's rules over the declared type
  // (INTEGER, TEXT, BLOB, REAL or NUMERIC), which decides how SQL converts
  // what it is compared with; a cell answers it as `::::affinity`.
  std::vector<std::string> affinity;
};

// The catalogue: one `TableSpec` per table and view, in name order.
std::expected<std::vector<TableSpec>, SqliteError> read_catalogue(Connection& db, const RefPairs& refs,
                                                                  std::vector<TableTraits>* traits = nullptr);
// A result column as a value: BLOBs as "<blob N bytes>", bad UTF-8 as U+FFFD.
Value read_value(sqlite3_stmt* stmt, int column);
// The parameters a keyed read binds for the values, in order.
struct Bind {
  enum class Kind : std::uint8_t { Int, Real, Text } kind;
  std::int64_t i = 0;
  double r = 0;
  std::string t;
  friend bool operator==(const Bind&, const Bind&) = default;
};
std::vector<Bind> bind_list(std::span<const Value> values);
// The planner: rows a step yields from the statistics, or unknown with a note.
std::expected<Estimate, std::string> estimate_rows(Connection& db, const TableSpec& spec,
                                                   std::span<const RelCondition> conditions);

class SqliteAdapter final : public AdapterBase<SqliteAdapter> {
 public:
  static constexpr std::string_view type_name = "vesko_sqlite::SqliteAdapter";

  static std::expected<SqliteAdapter, SqliteError> open(const std::string& path, const RefPairs& refs = {});

  const RelationalModel& model() const { return model_; }

  // Asked of the box this adapter is opened into, which cannot see the model.
  bool forms_tree() const { return model_.forms_tree(); }
  std::vector<NodeId> children(NodeId node) const override { return model_.children(node); }
  AdapterText name(NodeId node) const override { return model_.name(node); }
  std::optional<NodeId> parent(NodeId node) const override { return model_.parent(node); }
  std::optional<Value> property(NodeId node, std::string_view name) const override {
    return model_.property(node, name);
  }
  std::optional<Value> default_value(NodeId node) const override { return model_.default_value(node); }
  std::optional<Value> metadata(NodeId node, std::string_view key) const override;
  std::vector<NodeId> children_named(NodeId node, std::string_view name) const override {
    return model_.children_named(node, name);
  }
  bool has_name(NodeId node, std::string_view name) const override { return model_.has_name(node, name); }
  AdapterText container_label(NodeId node) const override { return model_.container_label(node); }
  std::vector<std::string> field_names(NodeId node) const override { return model_.field_names(node); }
  bool contains_node(NodeId node) const override { return model_.contains_node(node); }
  std::optional<bool> may_refer_to(NodeId referrer, NodeId target) const override {
    return model_.may_refer_to(referrer, target);
  }
  std::vector<std::string> reference_properties_to(NodeId referrer, NodeId target) const override {
    return model_.reference_properties_to(referrer, target);
  }
  bool reference_lacks_target(NodeId node, std::string_view property) const override {
    return model_.reference_lacks_target(node, property);
  }
  std::vector<Link> links(NodeId node) const override { return model_.links(node); }
  std::vector<Link> backlinks(NodeId node) const override { return model_.backlinks(node); }
  std::optional<NodeId> resolve(NodeId node, std::string_view property,
                                std::optional<std::string_view> hint) const override {
    return model_.resolve(node, property, hint);
  }
  std::optional<std::vector<NodeId>> referrers(NodeId target, std::optional<std::string_view> property,
                                               std::optional<std::string_view> label) const override {
    return model_.referrers(target, property, label);
  }
  std::optional<std::vector<NodeId>> referrers_in(std::string_view scope, std::string_view property,
                                                  std::optional<std::string_view> label, NodeId target) const override {
    return model_.referrers_in(scope, property, label, target);
  }
  void prefetch_links(std::span<const NodeId> nodes, bool incoming) const override {
    model_.prefetch_links(nodes, incoming);
  }
  std::optional<Selection> select_children(NodeId node, const StepRequest& request) const override;
  std::optional<std::vector<bool>> select_path(std::span<const std::string> path,
                                               const StepRequest& request) const override {
    return model_.select_path(path, request);
  }
  Estimate estimate(std::span<const std::string> path, const StepRequest& request) const override {
    return model_.estimate(path, request);
  }
  std::optional<std::uint64_t> count_children(NodeId node, const StepRequest& request) const override {
    return model_.count_children(node, request);
  }
  // A table not read yet, handed over row by row as it is read, none kept
  // (a CSV of the whole table written as the rows come).
  std::optional<std::uint64_t> child_cells(NodeId node, std::span<const std::string> columns,
                                           const ChildCells& visit) const {
    return model_.child_cells(node, columns, visit);
  }
  std::optional<adapter::RowColumns> row_columns(NodeId node) const { return model_.row_columns(node); }
  std::optional<Value> row_cell(NodeId node, std::size_t column) const { return model_.row_cell(node, column); }
  // The locator used to name a node outside the engine.
  std::string node_path(NodeId node) const { return model_.path(node); }

 private:
  SqliteAdapter(RelationalModel model, std::vector<TableTraits> traits)
      : model_(std::move(model)), traits_(std::move(traits)) {}
  RelationalModel model_;
  std::vector<TableTraits> traits_;
};

}  // namespace vesko::sqlite
