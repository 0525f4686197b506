#pragma once
// A SQLite database file as a document of tables: the table model of the
// core (`adapter/relational_model.hpp`) filled from the catalogue at open,
// with three hooks reaching back into the database on demand: the whole read
// of a table, the keyed read of the rows whose column holds one of a list of
// values, and a row-count planner over `sqlite_stat1` that never reads a row.
//
// The package holds the connection (`connection.hpp`: opened read-only,
// never creating a file, no URI names, a busy wait of 5 s; shared by the
// hooks), and the adapter (`sqlite_adapter.cpp`: catalogue, reads, planner,
// and the answer of a whole translated SELECT under a reading-only
// authorizer, where its columns let SQLite answer as the engine does).
// Names reach SQL only as quoted identifiers and values only as bound
// parameters. It may call the core and `lib/vesko-relational`.

#include <expected>
#include <functional>
#include <optional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "adapter/adapter.hpp"
#include "adapter/model_adapter.hpp"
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
  // The column that is the table's rowid (INTEGER PRIMARY KEY): it holds
  // integers only, and a step over it walks the table's own b-tree.
  std::optional<std::size_t> rowid_alias;
  // Per column: a full index whose first column it is (empty for none), in
  // which the column's values lie in SQLite's order: NULLs, numbers, texts,
  // blobs. One seek then says whether a text or a blob stands among them.
  std::vector<std::string> leading_index;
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

// A SELECT the database may answer itself: the tables it names (as
// written), the columns it reads of each, and how many result columns are
// answered (those past them only order the rows).
struct HandedQuery {
  std::string_view sql;
  std::span<const std::string> tables;
  struct Read {
    std::size_t table = 0;
    std::string_view column;
    bool like = false;  // under LIKE, which writes a real as SQL's own text
    bool compared = true;  // compared, ordered, grouped or summed, not only answered
    bool summed = false;   // the argument of SUM or AVG
    bool bytes = true;     // its texts' bytes decide more than the rows show
    bool paired = false;   // a join's key, its rows paired by it
  };
  std::vector<Read> reads;
  std::size_t width = 0;
  // The column after those answered is each row's rowid, by which the rows
  // are sorted.
  bool sort_by_rowid = false;
};
using HandedRows = std::vector<std::vector<Value>>;
// The rows, or none where SQLite would not answer as the engine does (a
// blob compared, a text not UTF-8 answered or where its bytes decide, a real under LIKE, a number past 2^53
// summed, another collation, a view, a statement it refuses or fails); an
// error only when a pending signal stopped it.
using HandedAnswer = std::expected<std::optional<HandedRows>, std::string>;

class SqliteAdapter final : public ModelAdapter {
 public:
  static constexpr std::string_view type_name = "vesko_sqlite::SqliteAdapter";

  static std::expected<SqliteAdapter, SqliteError> open(const std::string& path, const RefPairs& refs = {});

  std::optional<Value> metadata(NodeId node, std::string_view key) const override;
  std::optional<Selection> select_children(NodeId node, const StepRequest& request) const override;
  // A table not read yet, handed over row by row as it is read, none kept
  // (a CSV of the whole table written as the rows come).
  std::optional<std::uint64_t> child_cells(NodeId node, std::span<const std::string> columns,
                                           const ChildCells& visit) const {
    return model_.child_cells(node, columns, visit);
  }
  std::optional<adapter::RowColumns> row_columns(NodeId node) const { return model_.row_columns(node); }
  std::optional<Value> row_cell(NodeId node, std::size_t column) const { return model_.row_cell(node, column); }
  // The statement answered by SQLite over this file, read-only: one SELECT
  // that reads and calls the aggregates only, prepared once and kept.
  HandedAnswer answer(const HandedQuery& query) const { return hand_(query); }

 private:
  SqliteAdapter(RelationalModel model, std::vector<TableTraits> traits,
                std::function<HandedAnswer(const HandedQuery&)> hand)
      : ModelAdapter(std::move(model)), traits_(std::move(traits)), hand_(std::move(hand)) {}
  std::vector<TableTraits> traits_;
  std::function<HandedAnswer(const HandedQuery&)> hand_;
};

}  // namespace vesko::sqlite
