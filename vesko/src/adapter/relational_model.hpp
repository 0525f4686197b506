#pragma once
// The table model behind every table source: named tables as a tree. The
// root holds the tables, a table its rows, a row every cell of its columns
// (a NULL one too), in column order. Node
// handles are packed arithmetically: table part in bits 44-63 (index + 1),
// row part in bits 12-43 (row index + 1), column part in bits 0-11
// (column index + 1); the root is 0.
//
// Two forms share one model. The eager form (`from_tables`) absorbs every
// row at construction. The lazy form (`with_reads`) is handed the reads of a
// database adapter and calls them on demand: a table is read whole the first
// time it is listed, and before that a lookup by row name or by a column's
// value fetches only its rows through the keyed read, in batches, until the
// table's budget is spent. Rows are only appended (their handles never
// change) and their cells kept by column in storage that never moves, so
// texts are lent safely across later reads. Push-down (`relational_pushdown.cpp`) and declared
// references (`relational_refs.cpp`) are answered here too; the SQL text
// that database adapters build lives in `lib/vesko-relational`.
//
// The model is const to the engine: its table states are filled lazily
// behind `mutable`, on the one thread that owns the document. A read never
// runs while a reference into a table's growing containers is held.

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "adapter/adapter.hpp"
#include "adapter/relational_columns.hpp"
#include "value/value.hpp"

namespace vesko {

class Regex;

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

// One column condition handed to a planner or a count: the column's index
// and the value, equal as the engine's equality has it (kind 0); or a SQL
// column's comparison of kinds 6 to 11 (adapter.hpp, StepFilter), with the
// number literal the numbers compare with and whether every number holds.
struct RelCondition {
  std::size_t column = 0;
  Value value;
  std::uint8_t kind = 0;  // a `StepFilter`'s (adapter.hpp)
  std::optional<Value> number = std::nullopt;
  bool numbers = false;
  bool text_affinity = false;
  std::uint16_t arity = 0;  // kinds 14 and 16: the conditions that follow it
};

namespace relational {

using ReadResult = std::expected<std::vector<SourceRow>, std::string>;
// All rows of a table.
using WholeRead = std::function<ReadResult(std::size_t table, const TableSpec& spec)>;
// All rows of a table, handed to the sink one at a time as they are read (the
// sink may take the row's cells), so a large table is never held twice.
using RowSink = std::function<void(SourceRow& row)>;
using StreamedRead = std::function<std::expected<void, std::string>(std::size_t table, const TableSpec& spec,
                                                                    const RowSink& sink)>;
// The rows whose cell in the column (the key column, or the rowid, when none
// is given) equals one of the values; in any order, repeats allowed.
using KeyedRead = std::function<ReadResult(std::size_t table, const TableSpec& spec,
                                           std::optional<std::size_t> column, std::span<const Value> values)>;
// The number of rows whose cells meet every one of the conditions as the
// engine decides them (equality: numeric texts equal numbers, texts compare
// byte for byte), counted by the source; none wherever the source cannot
// decide exactly so, and the engine then counts.
using KeyedCount = std::function<std::optional<std::uint64_t>(std::size_t table, const TableSpec& spec,
                                                              std::span<const RelCondition> conditions)>;
// The order a stage keeps the first rows of, over one column (the key
// column marker: the rowid), as `StepOrder` (adapter.hpp) has it.
struct RowOrder {
  std::size_t column = 0;
  bool rowid = false;
  bool descending = false;
  bool ties_descending = false;
  std::uint64_t limit = 0;
};
// The rows whose cells meet every one of the conditions as the engine
// decides them, and perhaps others (the engine tests them again); with an
// order, a set that holds the first `limit` of those rows in that order,
// exactly as the engine orders and decides them, and perhaps others. Read
// by the source through its indexes; none wherever it cannot answer so.
// The rows may leave columns unread (`unread`, one flag a column, empty
// when every column was read): a read through an index that holds the
// conditions' columns need not visit the table's rows at all. Such cells
// are read on first use through the rowid read. `wanted` flags the columns
// later reads asked of rows found so before (empty for none): those are
// read with the rows.
struct Selected {
  std::vector<SourceRow> rows;
  std::vector<bool> unread;
};
using KeyedSelect = std::function<std::optional<Selected>(std::size_t table, const TableSpec& spec,
                                                          std::span<const RelCondition> conditions,
                                                          const RowOrder* order, const std::vector<bool>& wanted)>;
// Whole rows by their rowids, in any order; a rowid no row holds is left out.
using RowidRead =
    std::function<ReadResult(std::size_t table, const TableSpec& spec, std::span<const std::int64_t> rowids)>;
// Most rows an order's limit may ask of a source.
inline constexpr std::uint64_t kMaxOrderLimit = 10000;
// An estimate of the rows a step yields, or unknown with a note never shown.
using Planner = std::function<std::expected<Estimate, std::string>(std::size_t table, const TableSpec& spec,
                                                                   std::span<const RelCondition> conditions)>;

inline constexpr std::size_t kBatchSize = 400;
// Most conditions of one count a source is asked to apply; a longer
// conjunction is counted by the engine. A source writes at most
// `kMaxWrittenTerms` terms apart (equalities of one column OR'd may go as
// one list).
inline constexpr std::size_t kMaxCountConditions = 65535;
inline constexpr std::size_t kMaxWrittenTerms = 64;
inline constexpr unsigned kKeyedBudget = 64;
inline constexpr std::size_t kMaxTables = (std::size_t{1} << 20) - 1;
inline constexpr std::size_t kMaxColumns = (std::size_t{1} << 12) - 1;
inline constexpr std::uint64_t kMaxRows = (std::uint64_t{1} << 32) - 1;

// A table's rows in listing order. A table read whole into an empty store
// lists its rows in store order, kept as that range rather than one index a row.
class Listing {
 public:
  Listing() = default;
  explicit Listing(std::vector<std::uint32_t> rows) : rows_(std::move(rows)), size_(rows_.size()) {}
  static Listing range(std::size_t first, std::size_t n) {
    Listing l;
    l.first_ = first;
    l.size_ = n;
    return l;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::uint32_t operator[](std::size_t i) const {
    return rows_.empty() ? static_cast<std::uint32_t>(first_ + i) : rows_[i];
  }
  // The row's place in the listing, if it is listed.
  std::optional<std::size_t> position_of(std::size_t row) const {
    if (rows_.empty()) {
      if (row >= first_ && row - first_ < size_) return row - first_;
      return std::nullopt;
    }
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (rows_[i] == row) return i;
    }
    return std::nullopt;
  }

  class iterator {
   public:
    iterator(const Listing* l, std::size_t i) : l_(l), i_(i) {}
    std::uint32_t operator*() const { return (*l_)[i_]; }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const iterator& o) const { return i_ == o.i_; }

   private:
    const Listing* l_;
    std::size_t i_;
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size_}; }

 private:
  std::vector<std::uint32_t> rows_;  // empty: the range [first_, first_ + size_)
  std::size_t first_ = 0, size_ = 0;
};

// The text form by which rows are named and cells matched: Null is empty.
std::string text_form(const Value& v);
// A row name as the key value it stands for: an integer when it is the
// canonical decimal text of a signed 64-bit number ("+5" and "007" stay text).
Value key_value(std::string_view name);
// The refusal of tables the packed handles cannot address, naming the table
// and the limit; none when every table fits.
std::optional<std::string> addressing_refusal(std::span<const TableSpec> specs);

}  // namespace relational

class RelationalModel {
 public:
  static constexpr unsigned kTableShift = 44;
  static constexpr unsigned kRowShift = 12;
  static constexpr NodeId kColumnMask = (NodeId{1} << kRowShift) - 1;
  static constexpr NodeId kRowMask = ((NodeId{1} << 32) - 1) << kRowShift;

  RelationalModel() = default;
  RelationalModel(RelationalModel&&) noexcept = default;
  RelationalModel& operator=(RelationalModel&&) noexcept = default;

  // An eager model: every table absorbs its rows at once and is complete.
  static RelationalModel from_tables(std::vector<std::pair<TableSpec, std::vector<SourceRow>>> tables);
  // A lazy model: no table read yet; `whole` reads a table on first listing.
  static RelationalModel with_reads(std::vector<TableSpec> specs, relational::WholeRead whole);
  // A lazy model whose whole read streams its rows into the model.
  static RelationalModel with_streamed_reads(std::vector<TableSpec> specs, relational::StreamedRead whole);
  // Installs (replaces) the keyed read and the planner.
  RelationalModel& with_keyed_read(relational::KeyedRead keyed);
  RelationalModel& with_planner(std::shared_ptr<const relational::Planner> planner);
  // Installs the count of rows by one column's value.
  RelationalModel& with_keyed_count(relational::KeyedCount count);
  // Installs the read of the rows under conditions and orders.
  RelationalModel& with_keyed_select(relational::KeyedSelect select, relational::RowidRead rowid_read = {}) {
    keyed_select_ = std::move(select);
    rowid_read_ = std::move(rowid_read);
    return *this;
  }
  // Lowers the row bound a table may hold (tests reach the refusal with it).
  RelationalModel& with_row_limit(std::uint64_t rows);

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
  // The table's listing (reading it whole first when it has none).
  const relational::Listing& load_table(std::size_t t) const;
  bool is_complete(std::size_t t) const { return tables_[t].listing.has_value(); }
  std::size_t loaded_rows(std::size_t t) const { return tables_[t].cells.rows(); }
  // The row's cell in that column; with an empty name the row's key value.
  std::optional<Value> cell_value(std::size_t t, std::string_view column, std::size_t row) const;
  std::optional<std::size_t> table_named(std::string_view name) const;
  std::optional<std::size_t> column_named(std::size_t t, std::string_view name) const;
  // The one column whose name a regex matches; none when no column or
  // several do.
  std::optional<std::size_t> column_matching(std::size_t t, const Regex& test) const;
  // The locator: "/", "/T", "/T/ROW", "/T/ROW/COLUMN".
  std::string path(NodeId node) const;

  // Keyed reads and lookups. `column` none: by row name (the key).
  bool keyed_readable(std::size_t t) const;
  bool keyed_read(std::size_t t, std::optional<std::size_t> column, std::span<const Value> values) const;
  std::vector<std::uint32_t> rows_where(std::size_t t, std::size_t column, const Value& value) const;
  std::optional<std::size_t> key_lookup(std::size_t t, std::string_view name, const Value& key) const;
  std::optional<NodeId> find_row(std::string_view table, std::optional<std::string_view> column,
                                 const Value& value) const;
  // Counters for tests and benchmarks: keyed reads issued, whole reads issued.
  unsigned keyed_reads_sent(std::size_t t) const { return tables_[t].keyed_reads; }
  bool gave_up(std::size_t t) const { return tables_[t].gave_up; }

  // The root lists each table once, a table each of its rows once (a read
  // into a store that held rows takes each held row at most once), a row its
  // own cells: every node has one parent, so walks need no set of the nodes
  // they met.
  bool forms_tree() const { return true; }
  std::vector<NodeId> children(NodeId node) const;
  AdapterText name(NodeId node) const;
  std::optional<NodeId> parent(NodeId node) const;
  std::optional<Value> property(NodeId node, std::string_view name) const;
  std::optional<Value> default_value(NodeId node) const;
  std::vector<NodeId> children_named(NodeId node, std::string_view name) const;
  bool has_name(NodeId node, std::string_view name) const { return name_of(node).is(name); }
  AdapterText container_label(NodeId node) const;
  std::optional<Value> metadata(NodeId node, std::string_view key) const;
  std::vector<std::string> field_names(NodeId node) const;
  bool contains_node(NodeId node) const;

  // The rows of a table that holds none yet, handed over under the columns
  // as its whole read streams them, none kept (`adapter::HandsChildCells`),
  // with the ids they take when the table is read whole: the rows' count,
  // or none where the table holds rows, its read is not streamed, or the
  // read failed or passed the row bound (the table's listing then reports it).
  std::optional<std::uint64_t> child_cells(NodeId node, std::span<const std::string> columns,
                                           const ChildCells& visit) const;

  // A row's table and columns and its cells by column
  // (`adapter::LendsRowCells`); none for a table whose cells pass the
  // addressable columns.
  std::optional<adapter::RowColumns> row_columns(NodeId node) const;
  std::optional<Value> row_cell(NodeId node, std::size_t column) const;
  // A row is the record its columns name, however the names look
  // (`adapter::KeysRecords`).
  bool keyed_record(NodeId node) const { return decode(node).kind == Decoded::Kind::Row; }

  // Push-down.
  std::optional<Selection> select_children(NodeId node, const StepRequest& request) const;
  // A table's rows under the step's conditions and order, read by the
  // source (`with_keyed_select`), in listing order; none where it declines.
  std::optional<Selection> select_conditioned(NodeId node, const StepRequest& request) const;
  std::optional<std::vector<bool>> select_path(std::span<const std::string> path, const StepRequest& request) const;
  Estimate estimate(std::span<const std::string> path, const StepRequest& request) const;
  std::optional<std::uint64_t> count_children(NodeId node, const StepRequest& request) const;

  // References.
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
  void prefetch_links(std::span<const NodeId> nodes, bool incoming) const;

 private:
  static constexpr std::size_t kKeyMarker = ~std::size_t{0};

  static constexpr std::uint32_t kUnfilled = ~std::uint32_t{0};
  static constexpr std::uint32_t kMissing = kUnfilled - 1;
  // One read that left columns unread, and the rows it stored so.
  struct Deferral {
    std::vector<bool> unread;
    std::vector<std::uint32_t> rows;
  };
  static constexpr std::uint32_t kWhole = ~std::uint32_t{0};
  struct Partial {
    std::uint32_t deferral = 0;
    std::uint32_t fill = kUnfilled;  // the row in `fills`, or kMissing once the source had none
    // Which of the fill's cells hold: every one (kWhole), or those a mask
    // (`Table::masks`) flags, where a later find read some unread columns.
    std::uint32_t known = kWhole;
  };

  struct Table {
    TableSpec spec;
    // Appended only: a row's index never changes.
    relational::CellStore cells;
    // Rows read without their key cell, named by their rowid instead.
    std::vector<std::uint32_t> keyless;
    // Row indexes by name over rows [0, indexed), open addressed (0 empty,
    // else the row + 1); names are derived from the cells, not kept.
    std::vector<std::uint32_t> name_slots;
    std::size_t names = 0;  // the distinct names indexed
    std::size_t indexed = 0;
    std::unordered_map<std::size_t, std::unordered_map<std::string, std::vector<std::uint32_t>>> value_indexes;
    std::unordered_map<std::size_t, std::unordered_set<std::string>> fetched;  // column or kKeyMarker
    std::optional<relational::Listing> listing;
    // The diagnostic of a whole read that failed: the table stays complete
    // and empty, and every later listing says so again, in whichever run.
    std::optional<std::string> failed;
    unsigned keyed_reads = 0;
    bool gave_up = false;
    // Rows stored with some columns unread: a bit a row says which, and
    // each such row names its read and where its whole row went once read.
    std::vector<std::uint64_t> partial_bits;
    std::vector<std::uint32_t> partial_ranks;  // the partial rows before each word of bits
    std::vector<Partial> partials;             // in row order (rows are only appended)
    std::vector<Deferral> deferrals;
    std::vector<bool> deferred_columns;  // left unread by some deferral
    std::vector<bool> wanted_columns;    // asked of rows found with them unread
    std::vector<std::vector<bool>> masks;
    relational::CellStore fills;  // whole rows of partial rows, once read
  };

  // What one whole or keyed read keeps while it stores its rows one by one.
  struct Storing {
    bool dedupe = false;  // take a stored row for a name the index has
    bool whole = false;   // only rows stored before the read count, each once
    std::size_t before = 0;
    std::size_t before_read = 0;  // the store's size when the read began
    std::vector<bool> reused;
    std::optional<std::uint32_t> deferral;  // rows stored with the columns this read left unread
    // By an earlier deferral and the mask of what a row of it holds: the
    // mask it holds once this read's columns are added (kWhole: none added).
    std::unordered_map<std::uint64_t, std::uint32_t> gained;  // by deferral and the mask held
  };
  Storing begin_storing(Table& t, bool whole) const;
  std::expected<std::uint32_t, std::string> store_row(Table& t, SourceRow& row, Storing& storing) const;
  Table& add_table(TableSpec spec);
  // The row's name: the key cell's text, else its rowid in decimal ("0"
  // without one); a text key is lent from the cell store.
  AdapterText row_name(const Table& t, std::size_t r) const;
  // A column the store holds no cells for reads as NULL.
  Value cell(const Table& t, std::size_t r, std::size_t c) const {
    if ((r >> 6) < t.partial_bits.size() && ((t.partial_bits[r >> 6] >> (r & 63)) & 1) != 0) [[unlikely]] {
      return partial_cell(t, r, c);
    }
    return c < t.cells.width() ? t.cells.cell(r, c) : Value::null();
  }
  [[gnu::cold, gnu::noinline]] Value partial_cell(const Table& t, std::size_t r, std::size_t c) const;
  // The row's entry among the partial rows, or none.
  static Partial* partial_of(Table& t, std::size_t r);
  // Reads the whole rows of a deferral's rows not read yet, in one go.
  void fill_deferral(Table& t, std::uint32_t deferral) const;
  // A partial row met again in a read of whole rows keeps that row.
  void fill_from(Table& t, std::uint32_t r, SourceRow& source) const;
  // A partial row met again in a read of other columns keeps those.
  void fill_some(Table& t, std::uint32_t r, SourceRow& source, Storing& storing) const;
  // Records the row under its name, replacing an earlier row of that name.
  void index_name(Table& t, std::uint32_t r) const;

  AdapterText name_of(NodeId node) const;
  std::optional<std::size_t> table_of_node(NodeId node) const;
  Table& table(std::size_t t) const { return tables_[t]; }
  // The name index brought up to the whole row store.
  void index_names(Table& t) const;
  bool names_unique(Table& t) const;
  std::optional<std::uint32_t> named(Table& t, std::string_view name) const;
  // Appends the rows (or takes an existing row of the same name when the
  // store held rows already); the taken indexes, or a refusal past the row bound.
  std::expected<std::vector<std::uint32_t>, std::string> store_rows(
      std::size_t t, std::vector<SourceRow>& rows, bool dedupe, bool whole,
      std::optional<std::uint32_t> deferral = std::nullopt) const;
  void absorb_rows(std::size_t t, std::vector<SourceRow> rows) const;
  void give_up(std::size_t t) const;
  // The filters as the source's conditions over table t; none when one is
  // of no column or of a form the source is not offered.
  std::optional<std::vector<RelCondition>> conditions_of(std::size_t t, std::span<const StepFilter> filters) const;
  // Records why the table's whole read failed, now and on each later listing.
  void fail_table(Table& t, const std::string& why) const;

  mutable std::deque<Table> tables_;  // never resized after construction
  relational::WholeRead whole_;
  relational::StreamedRead streamed_;
  relational::KeyedRead keyed_;
  std::shared_ptr<const relational::Planner> planner_;
  relational::KeyedCount keyed_count_;
  relational::KeyedSelect keyed_select_;
  relational::RowidRead rowid_read_;
  std::uint64_t row_limit_ = relational::kMaxRows;
  mutable std::map<std::pair<std::size_t, std::string>, Estimate> plan_cache_;
};

}  // namespace vesko
