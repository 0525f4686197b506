#pragma once
// The public base tables of one PostgreSQL database as a document of tables:
// the table model of the core (`adapter/relational_model.hpp`) filled from
// the catalogue at open, with three hooks reaching back to the server on
// demand: the whole read of a table (streamed row by row), the keyed read of
// the rows whose column holds one of a list of values (one statement per
// batch, each value written in the column's type), and a planner that asks
// the server's EXPLAIN for a row estimate.
//
// The package holds the connection (`connection.hpp`: libpq, blocking, every
// wait bounded and the host's lock released while waiting; parameters from
// the target text alone) and the adapter (`postgres_adapter.cpp`). Names
// reach SQL only as quoted identifiers and values only as bound parameters.
// It may call the core, `lib/vesko-relational` and `lib/vesko-http`.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/adapter.hpp"
#include "adapter/relational_model.hpp"
#include "vesko-postgres/src/connection.hpp"

namespace vesko::postgres {

// The nine declared types read in their own form; every other column is
// selected as "::text".
bool is_native_type(std::string_view declared);

// How a keyed read writes its values for a column of a declared type.
enum class KeyKind : std::uint8_t { Integer, Float, Boolean, Text, AsText };
KeyKind key_kind(std::string_view declared);

// The parameter of a keyed read: the values written in the column's type as
// one array literal of PostgreSQL's text form, and how many it holds (none:
// no value can equal a cell of the column, and nothing is sent). Repeats
// and nulls are left out.
struct KeyedParam {
  std::string array;
  std::size_t count = 0;
};
KeyedParam keyed_param(KeyKind kind, std::string_view declared, std::span<const Value> values);

// "SELECT {columns} FROM {table}[ WHERE {filter}][ ORDER BY {table}.{key}]",
// non-native columns cast to text.
std::string select_text(const TableSpec& spec, std::span<const std::string> declared,
                        std::optional<std::string_view> filter);
// The filter of a keyed read of the column: "{column} = ANY($1::{type}[])".
std::string keyed_filter(const TableSpec& spec, std::size_t column, KeyKind kind, std::string_view declared);

// The estimate a plan's top line gives, or the note why there is none.
std::expected<Estimate, std::string> estimate_from_plan(std::optional<std::string_view> top_line);

struct Catalogue {
  std::vector<TableSpec> specs;
  std::vector<std::vector<std::string>> declared;  // per table, per column
};
std::expected<Catalogue, PostgresError> read_catalogue(Connection& db);

class PostgresAdapter final : public AdapterBase<PostgresAdapter> {
 public:
  static constexpr std::string_view type_name = "vesko_postgres::PostgresAdapter";

  static std::expected<PostgresAdapter, PostgresError> open(std::string_view target);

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
  std::optional<Value> metadata(NodeId node, std::string_view key) const override {
    return model_.metadata(node, key);
  }
  std::vector<NodeId> children_named(NodeId node, std::string_view name) const override {
    return model_.children_named(node, name);
  }
  bool has_name(NodeId node, std::string_view name) const override { return model_.has_name(node, name); }
  AdapterText container_label(NodeId node) const override { return model_.container_label(node); }
  std::vector<std::string> field_names(NodeId node) const override;
  bool contains_node(NodeId node) const override;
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
  std::string node_path(NodeId node) const { return model_.path(node); }

 private:
  PostgresAdapter(RelationalModel model, std::shared_ptr<const Catalogue> catalogue)
      : model_(std::move(model)), catalogue_(std::move(catalogue)) {}
  RelationalModel model_;
  std::shared_ptr<const Catalogue> catalogue_;
};

}  // namespace vesko::postgres
