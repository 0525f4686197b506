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
#include "adapter/model_adapter.hpp"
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

class PostgresAdapter final : public ModelAdapter {
 public:
  static constexpr std::string_view type_name = "vesko_postgres::PostgresAdapter";

  static std::expected<PostgresAdapter, PostgresError> open(std::string_view target);

  std::vector<std::string> field_names(NodeId node) const override;
  bool contains_node(NodeId node) const override;
  std::optional<Selection> select_children(NodeId node, const StepRequest& request) const override;

 private:
  PostgresAdapter(RelationalModel model, std::shared_ptr<const Catalogue> catalogue)
      : ModelAdapter(std::move(model)), catalogue_(std::move(catalogue)) {}
  std::shared_ptr<const Catalogue> catalogue_;
};

}  // namespace vesko::postgres
