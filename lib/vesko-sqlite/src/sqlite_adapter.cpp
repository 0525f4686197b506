#include "vesko-sqlite/src/sqlite_adapter.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <cmath>

#include "encoding/utf8.hpp"
#include "error/interrupt.hpp"
#include "platform/lazy_library.hpp"
#include "platform/regular_file.hpp"
#include "value/index_key.hpp"
#include "vesko-relational/src/relational.hpp"

namespace vesko::sqlite {

std::expected<std::shared_ptr<Connection>, SqliteError> Connection::open_readonly(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::unexpected(SqliteError{"the path holds a zero byte"});
  if (!utf8::valid(path)) return std::unexpected(SqliteError{"the path is not valid UTF-8"});
  sqlite3* db = nullptr;
  // A library built to read URI names by default takes "file:..." as one
  // even without the flag, letting the name choose the mode and the VFS:
  // such a name is written as the relative path it is.
  const std::string name = path.starts_with("file:") ? "./" + std::string(path) : std::string(path);
  // The library would wait on a FIFO for a writer and take a device for a
  // database; a missing file keeps the library's own message.
  if (auto kind = platform::check_regular(name); !kind && kind.error().err == 0) {
    return std::unexpected(SqliteError{kind.error().reason()});
  }
  if (auto missing = platform::library_missing(platform::LazyLibrary::Sqlite)) {
    return std::unexpected(SqliteError{std::move(*missing)});
  }
  // The connection is used on one thread (the document's): the library's
  // lock around every call, a pair of mutex calls per cell read, buys nothing.
  const int rc = sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    SqliteError err{db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
    sqlite3_close_v2(db);
    return std::unexpected(std::move(err));
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  return std::shared_ptr<Connection>(new Connection(db));
}

std::expected<Statement, SqliteError> Connection::prepare(std::string_view sql) const {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(SqliteError{message()});
  }
  return Statement(stmt);
}

namespace {

using relational::quote_ident;

std::string column_text(sqlite3_stmt* stmt, int column) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  if (p == nullptr) return {};
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

// Every row of a statement with no parameters, through the visitor; the
// engine's message on failure.
template <class F>
std::expected<void, SqliteError> each_row(const Connection& db, std::string_view sql, F&& f) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  for (;;) {
    const int rc = sqlite3_step(stmt->get());
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return std::unexpected(SqliteError{db.message()});
    f(stmt->get());
  }
}

// The statement texts of one table, built once.
struct TableTexts {
  std::string columns;  // the quoted column list
  std::string table;    // the quoted table name
  std::string whole;    // "SELECT rowid, ... ORDER BY rowid"
  std::string fallback; // without rowid, ordered by the key or every column
  bool view = false;    // SQLite answers a view's rowid as NULL rather than refusing it
};

TableTexts texts_of(const TableSpec& spec, bool view) {
  TableTexts t;
  t.view = view;
  for (const std::string& c : spec.columns) {
    if (!t.columns.empty()) t.columns += ", ";
    t.columns += quote_ident(c);
  }
  t.table = quote_ident(spec.name);
  t.whole = "SELECT rowid, " + t.columns + " FROM " + t.table + " ORDER BY rowid";
  const std::string order = spec.key_column ? quote_ident(spec.columns[*spec.key_column]) : t.columns;
  t.fallback = "SELECT " + t.columns + " FROM " + t.table + " ORDER BY " + order;
  return t;
}

// The rows of a running statement; the rowid in result column 0 when
// `with_rowid`, else numbered 1, 2, 3 in result order.
std::expected<std::vector<SourceRow>, std::string> read_rows(const Connection& db, sqlite3_stmt* stmt,
                                                             std::size_t n_columns, bool with_rowid) {
  std::vector<SourceRow> rows;
  const int first = with_rowid ? 1 : 0;
  std::int64_t position = 0;
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return rows;
    if (rc != SQLITE_ROW) return std::unexpected(db.message());
    if (rows.empty()) rows.reserve(64);
    SourceRow& row = rows.emplace_back();
    row.rowid = with_rowid ? sqlite3_column_int64(stmt, 0) : ++position;
    row.cells.reserve(n_columns);
    for (std::size_t c = 0; c < n_columns; ++c) row.cells.push_back(read_value(stmt, first + static_cast<int>(c)));
  }
}


// While a whole table is copied into the model, SQLite's page cache is
// kept small: the scan reads each page once, and a cache of SQLite's usual
// size would hold megabytes of them beside the copy. Lookups keep the usual
// size, which holds the pages a few thousand scattered rows lie on.
class ScanCache {
 public:
  explicit ScanCache(const Connection& db) : db_(db) { set("PRAGMA cache_size = -256"); }
  ScanCache(const ScanCache&) = delete;
  ScanCache& operator=(const ScanCache&) = delete;
  ~ScanCache() { set("PRAGMA cache_size = -2000"); }

 private:
  void set(const char* pragma) const { sqlite3_exec(db_.get(), pragma, nullptr, nullptr, nullptr); }
  const Connection& db_;
};

// The whole table, row by row into the sink: one row's cells are converted
// at a time, so the table is held once, in the model.
std::expected<void, std::string> whole_read(const Connection& db, const TableSpec& spec, const TableTexts& texts,
                                            const relational::RowSink& sink) {
  const ScanCache small(db);
  bool with_rowid = !texts.view;
  auto stmt = with_rowid ? db.prepare(texts.whole) : std::expected<Statement, SqliteError>(std::unexpected(SqliteError{}));
  if (!stmt) {
    // A view or a table without rowid has none.
    with_rowid = false;
    stmt = db.prepare(texts.fallback);
    if (!stmt) return std::unexpected(stmt.error().display());
  }
  const int first = with_rowid ? 1 : 0;
  const std::size_t n = spec.columns.size();
  SourceRow row;
  std::int64_t position = 0;
  for (;;) {
    const int rc = sqlite3_step(stmt->get());
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return std::unexpected("sqlite: " + db.message());
    row.rowid = with_rowid ? sqlite3_column_int64(stmt->get(), 0) : ++position;
    row.cells.clear();
    row.cells.reserve(n);
    for (std::size_t c = 0; c < n; ++c) row.cells.push_back(read_value(stmt->get(), first + static_cast<int>(c)));
    sink(row);
  }
}

// A blob reads as the text "<blob N bytes>" and a text that is not UTF-8
// with U+FFFD in place of its bad bytes: a value that may be such a reading
// SQLite compares otherwise than the engine does.
bool may_read_as_no_text(std::string_view t) {
  return t.starts_with("<blob ") || t.find("\xEF\xBF\xBD") != std::string_view::npos;
}

relational::ReadResult keyed_read(const Connection& db, const TableSpec& spec, const TableTexts& texts,
                                  std::optional<std::size_t> column, bool numeric_column,
                                  std::span<const Value> values) {
  std::string match;
  if (column) {
    match = quote_ident(spec.columns[*column]);
  } else if (spec.key_column) {
    match = quote_ident(spec.columns[*spec.key_column]);
  } else {
    match = "rowid";
  }
  // A blob reads as the text "<blob N bytes>" and a text that is not UTF-8
  // with U+FFFD in place of its bad bytes, which no IN list finds: a value
  // that may be such a reading is looked for in the whole table.
  for (const Value& v : values) {
    if (v.is_text() && may_read_as_no_text(v.text())) {
      return std::unexpected(std::string("a value a blob or a text that is not UTF-8 may read as"));
    }
  }
  const std::vector<Bind> binds = bind_list(values);
  if (binds.empty()) return std::vector<SourceRow>{};
  // A view has no rowid to name and order its rows by: it is read whole.
  if (texts.view) return std::unexpected(std::string("a view has no rowid"));
  std::string sql = "SELECT rowid, " + texts.columns + " FROM " + texts.table + " WHERE " + match + " IN (";
  for (std::size_t i = 0; i < binds.size(); ++i) sql += i == 0 ? "?" : ", ?";
  sql += ")";
  // A numeric column keeps as text what SQLite reads as no number, and some
  // of it ("1,234") the engine reads as one: such texts come too, for the
  // engine to compare. Texts sort after every number and before every blob.
  bool numbers = false;
  for (const Bind& b : binds) numbers = numbers || b.kind != Bind::Kind::Text;
  if (column && numeric_column && numbers) sql += " OR (" + match + " >= '' AND " + match + " < x'')";
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error().message);
  for (std::size_t i = 0; i < binds.size(); ++i) {
    const int at = static_cast<int>(i) + 1;
    const Bind& b = binds[i];
    int rc = SQLITE_OK;
    switch (b.kind) {
      case Bind::Kind::Int: rc = sqlite3_bind_int64(stmt->get(), at, b.i); break;
      case Bind::Kind::Real: rc = sqlite3_bind_double(stmt->get(), at, b.r); break;
      case Bind::Kind::Text:
        rc = sqlite3_bind_text(stmt->get(), at, b.t.data(), static_cast<int>(b.t.size()), SQLITE_TRANSIENT);
        break;
    }
    if (rc != SQLITE_OK) return std::unexpected(db.message());
  }
  // In any order: SQLite's own plan, not a walk of the table in rowid order.
  return read_rows(db, stmt->get(), spec.columns.size(), true);
}

// The rows whose cells equal the values as the engine compares them,
// counted by SQLite where its comparison is the engine's: a number below
// 2^53 in a numeric column that holds no text (a text cell might spell the
// number otherwise), or a text that spells no number against text cells,
// byte for byte whatever the column's collation. None elsewhere.
using Statements = std::unordered_map<std::string, Statement>;

// One condition's column, with the numeric affinity of each column.
struct CountColumn {
  const std::string& name;
  bool numeric = false;
  bool text = false;              // of TEXT affinity
  bool numeric_affinity = false;  // INTEGER, REAL or NUMERIC, as `::::affinity` answers
  bool rowid = false;             // the rowid itself, which holds integers only
  bool numbers_only = false;      // holds no text and no blob (asked of an index led by it)
};

// An integer whose text form is itself and that of every number equal to it:
// no leading zero, no sign of zero, within the digits a float writes out.
bool written_integer(std::string_view t, std::int64_t& out) {
  std::string_view digits = t.starts_with('-') ? t.substr(1) : t;
  if (digits.empty() || digits.size() > 15 || digits.front() == '0') return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  return ec == std::errc{} && end == t.data() + t.size();
}

// Whether a text may be some number's text form ("7", "-0", "1e+20", "inf").
bool spells_number(std::string_view t) {
  if (t.starts_with('-')) t.remove_prefix(1);
  return (!t.empty() && t.front() >= '0' && t.front() <= '9') || t == "inf" || t == "nan";
}

// A SQL column's comparison (kinds 6 to 11, adapter.hpp) as SQL over the
// cell, where SQLite decides it as the engine does: texts byte for byte, in
// UTF-8 for an order and against an ASCII text (a text that is not UTF-8
// reads with U+FFFD, which orders as its bad bytes do against ASCII),
// numbers below 2^53. (A column holding a blob, which reads as a text, never
// comes here.) `binds` takes the parameters in order.
std::optional<std::string> cell_term(const std::string& col, const RelCondition& c, bool utf8_db, bool text_column,
                                     bool numeric_column, std::vector<Value>& binds) {
  // A blob reads as a text, never as no value.
  if (c.kind == 12) return col + " IS NULL";
  if (c.kind == 13) return col + " IS NOT NULL";
  if (!c.value.is_text()) return std::nullopt;
  const std::string_view t = c.value.text();
  if (may_read_as_no_text(t)) return std::nullopt;
  const auto param = [&](Value v) {
    binds.push_back(std::move(v));
    return "?" + std::to_string(binds.size());
  };
  // Each comparison goes before its kind test: it fails more often and
  // costs less, and AND holds the same either way round.
  // "+" drops the column's affinity, which would read the text as a number.
  const auto text = [&](std::string_view op, Value v) {
    return "+" + col + " " + std::string(op) + " " + param(std::move(v)) + " COLLATE BINARY AND typeof(" + col +
           ") = 'text'";
  };
  const auto number_term = [&](std::string_view op, Value v) {
    return col + " " + std::string(op) + " " + param(std::move(v)) + " AND typeof(" + col + ") IN ('integer', 'real')";
  };
  if (c.kind == 15) {
    // LIKE folds ASCII letters alone, as the engine's match of its pattern
    // does; a pattern beyond ASCII, or a text held as UTF-16, is the
    // engine's. (A column holding a real, which reads as SQL writes it, or
    // a blob never comes here.)
    if (!utf8_db) return std::nullopt;
    for (char ch : t)
      if (static_cast<unsigned char>(ch) >= 0x80) return std::nullopt;
    binds.push_back(c.value);
    return col + " LIKE ?" + std::to_string(binds.size()) + " ESCAPE '\\'";
  }
  std::optional<Value> number;
  if (c.number) {
    number = relational::compared_number(*c.number);
    if (!number || !relational::below_2_53(*number)) return std::nullopt;
  }
  if (c.kind == 6) {
    std::int64_t n = 0;
    // By affinity: a TEXT column holds no number, and elsewhere a text so
    // written (only where the column has no type) is not equal.
    if (c.text_affinity && written_integer(t, n))
      return text_column ? text("=", c.value) : number_term("=", Value::of_int(n));
    if (c.text_affinity) return std::nullopt;
    if (written_integer(t, n)) return "(" + text("=", c.value) + " OR " + number_term("=", Value::of_int(n)) + ")";
    if (spells_number(t)) return std::nullopt;
    return text("=", c.value);
  }
  if (c.kind == 7 && c.text_affinity) {
    // The text itself; and where the column's affinity is numeric, a number
    // equal to the text as the engine's equality reads it ("007" as 7).
    if (c.number) return std::nullopt;
    if (!numeric_column) return text("=", c.value);
    const std::optional<Value> read = value::as_number(c.value);
    if (!read) return text("=", c.value);
    if (!relational::below_2_53(*read)) return std::nullopt;
    return "(" + text("=", c.value) + " OR " + number_term("=", *read) + ")";
  }
  std::string_view op = "=";
  if (c.kind > 7) {
    if (!utf8_db) return std::nullopt;
    for (char ch : t)
      if (static_cast<unsigned char>(ch) >= 0x80) return std::nullopt;
    static constexpr std::string_view kOps[] = {"<", "<=", ">", ">="};
    op = kOps[c.kind - 8];
  }
  if (c.text_affinity && !number && c.kind >= 8 && numeric_column) {
    // The column reads the text as its number; SQLite's own order then
    // holds, every text above every number.
    const std::optional<Value> read = value::as_number(c.value);
    if (!read || !relational::below_2_53(*read)) return std::nullopt;
    return col + " " + std::string(op) + " " + param(*read);
  }
  if (c.text_affinity && number) {
    // In a TEXT column, which holds no number, the number's text as SQL
    // writes it; elsewhere SQLite's own order, texts above numbers.
    if (text_column) return "+" + col + " " + std::string(op) + " " + param(c.value) + " COLLATE BINARY";
    return col + " " + std::string(op) + " " + param(std::move(*number));
  }
  std::string out = "(" + text(op, c.value);
  if (number) {
    out += " OR " + number_term(op, std::move(*number));
  } else if (c.numbers) {
    out += " OR typeof(" + col + ") IN ('integer', 'real')";
  }
  return out + ")";
}

// The conditions as SQL: `where` selects the rows the engine selects, once
// no row meets `texts_held` (an EXISTS, or empty for none); `candidates`
// selects them and the rows a text in a numeric column might let through.
struct ConditionSql {
  std::string where;
  std::string candidates;
  std::string texts_held;
  std::vector<Value> binds;
};

// Most values of an IN list written as parameters; a longer one goes as one
// JSON array.
constexpr std::size_t kListedParams = 256;

// Whether the n conditions from `first` are equalities of one column, each
// exact as it stands: numbers (true) in a column of numbers alone or the
// rowid, or texts (false) SQLite reads as the query does; none otherwise.
std::optional<bool> listed_numbers(std::span<const CountColumn> columns, std::span<const RelCondition> conditions,
                                   std::size_t first, std::size_t n) {
  const std::size_t column = conditions[first].column;
  bool numbers = false;
  for (std::size_t j = first; j < first + n; ++j) {
    const RelCondition& c = conditions[j];
    if (c.kind != 0 || c.column != column) return std::nullopt;
    const std::optional<Value> number = relational::compared_number(c.value);
    if (j == first) numbers = number.has_value();
    if (number.has_value() != numbers) return std::nullopt;
    if (numbers) {
      if (!columns[j].numeric || !relational::below_2_53(*number) || !(columns[j].rowid || columns[j].numbers_only)) {
        return std::nullopt;
      }
      continue;
    }
    if (!c.value.is_text() || may_read_as_no_text(c.value.text())) return std::nullopt;
  }
  return numbers;
}

std::optional<ConditionSql> condition_sql(const TableTexts& texts, std::span<const CountColumn> columns,
                                          std::span<const RelCondition> conditions, bool utf8_db) {
  std::string where;
  // The rows a text in a numeric column compared might also let through,
  // to the engine: each number's term also holds where the cell is a text,
  // and one of those cells is. Texts sort after every number and before
  // every blob, so an index on the column finds them.
  std::string candidates;
  std::string texts_held;
  std::vector<Value> binds;
  binds.reserve(conditions.size());
  const auto is_text = [](const std::string& col) { return "(" + col + " >= '' AND " + col + " < x'')"; };
  const auto sql_cell_term = [&](std::size_t i) -> std::optional<std::string> {
    const RelCondition& c = conditions[i];
    if (c.kind < 6 || c.kind == 14 || c.kind > 15) return std::nullopt;
    return cell_term(quote_ident(columns[i].name), c, utf8_db, columns[i].text, columns[i].numeric_affinity, binds);
  };
  // A property compared as the query compares it (kind 0, "=", and kinds
  // 2 to 5, "<" to ">="): the term that counts, and the term of the rows a
  // text the query might read as a number could also let through.
  struct Terms {
    std::string where;
    std::string candidates;
  };
  const auto property_term = [&](std::size_t i) -> std::optional<Terms> {
    const CountColumn& column = columns[i];
    const Value& value = conditions[i].value;
    const std::uint8_t kind = conditions[i].kind;
    const std::string col = quote_ident(column.name);
    const std::string param = "?" + std::to_string(binds.size() + 1);
    if (std::optional<Value> number = relational::compared_number(value)) {
      if (!column.numeric || !relational::below_2_53(*number)) return std::nullopt;
      if (kind != 0 && !value.is_int() && !value.is_float()) return std::nullopt;
      static constexpr std::string_view kOrders[] = {"=", "", "<", "<=", ">", ">="};
      const std::string term = col + " " + std::string(kOrders[kind]) + " " + param;
      if (column.rowid || column.numbers_only) {
        // No text stands among a rowid's integers, nor in a column its
        // index shows holds none: the bound alone, which SQLite seeks in
        // the table's own b-tree or the column's index.
        binds.push_back(std::move(*number));
        return Terms{term, term};
      }
      if (!texts_held.empty()) texts_held += " OR ";
      texts_held += is_text(col);
      binds.push_back(std::move(*number));
      // SQLite orders an integer against a real exactly, as the query
      // does; every text stands above every number there.
      if (kind == 0) return Terms{term, "(" + term + " OR " + is_text(col) + ")"};
      return Terms{"(" + term + " AND typeof(" + col + ") IN ('integer', 'real'))",
                   "(" + term + " OR " + is_text(col) + ")"};
    }
    if (kind != 0 || !value.is_text()) return std::nullopt;
    // A blob reads as "<blob N bytes>", a text that is not UTF-8 with U+FFFD
    // in place of its bad bytes: such cells the engine compares itself.
    if (may_read_as_no_text(value.text())) return std::nullopt;
    // A TEXT column holds no number, and a blob equals no text: the bare
    // equality, which SQLite reads as one IN over its index where equalities
    // of one column are OR'd.
    std::string term = column.text ? col + " = " + param + " COLLATE BINARY"
                                   : "typeof(" + col + ") = 'text' AND " + col + " = " + param + " COLLATE BINARY";
    binds.push_back(value);
    return Terms{term, term};
  };
  // Equalities of one column OR'd, as one IN list: SQLite seeks a list of
  // any length through the column's index, where past a few dozen OR'd
  // terms it walks the table and tests each. Only where each equality is
  // exact as it stands (a text, or a number in a column of numbers alone),
  // so that the list selects what the terms select; none otherwise.
  const auto listed_equalities = [&](std::size_t first, std::size_t n) -> std::optional<std::string> {
    if (n < 2) return std::nullopt;
    const std::optional<bool> listed = listed_numbers(columns, conditions, first, n);
    if (!listed) return std::nullopt;
    const bool numbers = *listed;
    const CountColumn& head = columns[first];
    const std::string col = quote_ident(head.name);
    std::string list;
    // A long list goes as one JSON array, whose values SQLite reads as the
    // texts and numbers they are (a text holding NUL stays a parameter).
    const bool as_json = n > kListedParams && std::none_of(conditions.begin() + static_cast<std::ptrdiff_t>(first),
                                                          conditions.begin() + static_cast<std::ptrdiff_t>(first + n),
                                                          [](const RelCondition& c) {
                                                            return c.value.is_text() &&
                                                                   c.value.text().find('\0') != std::string_view::npos;
                                                          });
    if (as_json) {
      std::string array = "[";
      for (std::size_t j = first; j < first + n; ++j) {
        if (j != first) array += ',';
        value::write_json(numbers ? *relational::compared_number(conditions[j].value) : conditions[j].value, array);
      }
      array += ']';
      list = "SELECT value FROM json_each(?" + std::to_string(binds.size() + 1) + ")";
      binds.push_back(Value::of_text(array));
    } else {
      for (std::size_t j = first; j < first + n; ++j) {
        if (j != first) list += ", ";
        list += "?" + std::to_string(binds.size() + 1);
        binds.push_back(numbers ? *relational::compared_number(conditions[j].value) : conditions[j].value);
      }
    }
    if (numbers) return col + " IN (" + list + ")";
    if (head.text) return col + " COLLATE BINARY IN (" + list + ")";
    return "(typeof(" + col + ") = 'text' AND " + col + " COLLATE BINARY IN (" + list + "))";
  };
  const auto is_property_kind = [](std::uint8_t kind) { return kind == 0 || (kind >= 2 && kind <= 5); };
  // Terms written apart, an IN list counting as one: a longer conjunction or
  // OR chain SQLite would answer by testing every row against each.
  std::size_t written = 0;
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    if (++written > relational::kMaxWrittenTerms) return std::nullopt;
    if (!where.empty()) {
      where += " AND ";
      candidates += " AND ";
    }
    if (conditions[i].kind == 14) {
      // Some one of the next conditions. With no NOT over them, a term
      // SQL answers NULL counts as a false one, as the engine's does.
      const std::size_t n = conditions[i].arity;
      if (n == 0 || n > conditions.size() - i - 1) return std::nullopt;
      if (std::optional<std::string> listed = listed_equalities(i + 1, n)) {
        where += *listed;
        candidates += *listed;
        i += n;
        continue;
      }
      written += n;
      std::string either = "(";
      std::string either_candidates = "(";
      for (std::size_t k = 1; k <= n; ++k) {
        const std::string_view joint = k == 1 ? "(" : " OR (";
        // One condition, or a group of kind 16: every one of its own.
        const bool all = conditions[i + k].kind == 16;
        const std::size_t m = all ? conditions[i + k].arity : 1;
        if (m == 0 || (all && k + m > n)) return std::nullopt;
        const std::size_t first = all ? i + k + 1 : i + k;
        std::string each;
        std::string each_candidates;
        for (std::size_t j = first; j < first + m; ++j) {
          if (conditions[j].kind == 14 || conditions[j].kind == 16) return std::nullopt;
          if (j != first) {
            each += " AND ";
            each_candidates += " AND ";
          }
          if (is_property_kind(conditions[j].kind)) {
            auto terms = property_term(j);
            if (!terms) return std::nullopt;
            each += terms->where;
            each_candidates += terms->candidates;
            continue;
          }
          auto term = sql_cell_term(j);
          if (!term) return std::nullopt;
          each += *term;
          each_candidates += *term;
        }
        either += std::string(joint) + each + ")";
        either_candidates += std::string(joint) + each_candidates + ")";
        if (all) k += m;
      }
      where += either + ")";
      candidates += either_candidates + ")";
      i += n;
      continue;
    }
    if (!is_property_kind(conditions[i].kind)) {
      auto term = sql_cell_term(i);
      if (!term) return std::nullopt;
      where += *term;
      candidates += *term;
      continue;
    }
    auto terms = property_term(i);
    if (!terms) return std::nullopt;
    where += terms->where;
    candidates += terms->candidates;
  }
  if (!texts_held.empty()) {
    texts_held = "EXISTS (SELECT 1 FROM " + texts.table + " WHERE " + candidates + " AND (" + texts_held + "))";
  }
  if (where.empty()) where = candidates = "1";
  return ConditionSql{std::move(where), std::move(candidates), std::move(texts_held), std::move(binds)};
}

// The statement of the text, prepared once: a count or a lookup is asked
// again and again. A run of different statements keeps only the latest.
sqlite3_stmt* kept_statement(const Connection& db, Statements& kept, std::string sql) {
  auto found = kept.find(sql);
  if (found == kept.end()) {
    if (kept.size() >= 64) kept.clear();
    auto stmt = db.prepare(sql);
    if (!stmt) return nullptr;
    found = kept.emplace(std::move(sql), std::move(*stmt)).first;
  }
  return found->second.get();
}

// Resets a kept statement when the use of it ends.
struct Reset {
  sqlite3_stmt* s;
  ~Reset() {
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
};

bool bind_values(sqlite3_stmt* stmt, std::span<const Value> binds) {
  for (std::size_t i = 0; i < binds.size(); ++i) {
    const int at = static_cast<int>(i) + 1;
    const Value& b = binds[i];
    int rc = SQLITE_OK;
    if (b.is_text()) {
      rc = sqlite3_bind_text(stmt, at, b.text().data(), static_cast<int>(b.text().size()), SQLITE_TRANSIENT);
    } else if (b.is_int()) {
      rc = sqlite3_bind_int64(stmt, at, b.int_value());
    } else {
      rc = sqlite3_bind_double(stmt, at, b.float_value());
    }
    if (rc != SQLITE_OK) return false;
  }
  return true;
}

// A long list of one column's equalities and nothing else, as a count the
// list's distinct values join: SQLite seeks the rows value by value, where an
// IN over the list first sorts it into a table of its own. Only where no row
// can equal two of the values (distinct texts, or distinct integers in a
// column of numbers alone), so that the join counts each row once, and only
// over a table: a view has no index to seek.
std::optional<std::uint64_t> listed_join_count(const Connection& db, Statements& kept, const TableTexts& texts,
                                               std::span<const CountColumn> columns,
                                               std::span<const RelCondition> conditions) {
  if (texts.view || conditions.size() <= kListedParams + 1 || conditions[0].kind != 14 ||
      conditions[0].arity != conditions.size() - 1)
    return std::nullopt;
  const std::optional<bool> listed = listed_numbers(columns, conditions, 1, conditions.size() - 1);
  if (!listed) return std::nullopt;
  std::vector<std::string_view> words;
  std::vector<std::int64_t> numbers;
  for (std::size_t j = 1; j < conditions.size(); ++j) {
    const Value& v = conditions[j].value;
    if (*listed) {
      const std::optional<Value> number = relational::compared_number(v);
      if (!number->is_int()) return std::nullopt;
      numbers.push_back(number->int_value());
    } else {
      if (v.text().find('\0') != std::string_view::npos) return std::nullopt;
      words.push_back(v.text());
    }
  }
  std::string array = "[";
  const auto add = [&](const Value& v) {
    if (array.size() > 1) array += ',';
    value::write_json(v, array);
  };
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  for (std::string_view w : words) add(Value::of_text(std::string(w)));
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  for (std::int64_t n : numbers) add(Value::of_int(n));
  array += ']';
  const CountColumn& head = columns[1];
  const std::string col = "vesko_rows." + quote_ident(head.name);
  std::string on = col + " = vesko_list.value";
  if (!words.empty()) {
    on = col + " COLLATE BINARY = vesko_list.value";
    if (!head.text) on = "typeof(" + col + ") = 'text' AND " + on;
  }
  std::string sql = "SELECT count(*) FROM json_each(?1) AS vesko_list CROSS JOIN " + texts.table +
                    " AS vesko_rows ON " + on;
  sqlite3_stmt* stmt = kept_statement(db, kept, std::move(sql));
  if (stmt == nullptr) return std::nullopt;
  const Reset reset{stmt};
  const Value bound = Value::of_text(std::move(array));
  if (!bind_values(stmt, std::span<const Value>(&bound, 1))) return std::nullopt;
  if (sqlite3_step(stmt) != SQLITE_ROW) return std::nullopt;
  const std::int64_t n = sqlite3_column_int64(stmt, 0);
  if (n < 0) return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

std::optional<std::uint64_t> keyed_count(const Connection& db, Statements& kept, const TableTexts& texts,
                                         std::span<const CountColumn> columns, std::span<const RelCondition> conditions,
                                         bool utf8_db) {
  if (std::optional<std::uint64_t> joined = listed_join_count(db, kept, texts, columns, conditions)) return joined;
  std::optional<ConditionSql> terms = condition_sql(texts, columns, conditions, utf8_db);
  if (!terms) return std::nullopt;
  std::string sql = "SELECT (SELECT count(*) FROM " + texts.table + " WHERE " + terms->where + "), " +
                    (terms->texts_held.empty() ? std::string("0") : terms->texts_held);
  sqlite3_stmt* stmt = kept_statement(db, kept, std::move(sql));
  if (stmt == nullptr) return std::nullopt;
  const Reset reset{stmt};
  if (!bind_values(stmt, terms->binds)) return std::nullopt;
  if (sqlite3_step(stmt) != SQLITE_ROW) return std::nullopt;
  if (sqlite3_column_int64(stmt, 1) != 0) return std::nullopt;
  const std::int64_t n = sqlite3_column_int64(stmt, 0);
  if (n < 0) return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

// The rows a kept statement answers, with their rowids, after the binds.
std::optional<std::vector<SourceRow>> kept_rows(const Connection& db, Statements& kept, std::string sql,
                                                std::span<const Value> binds, std::size_t n_columns) {
  sqlite3_stmt* stmt = kept_statement(db, kept, std::move(sql));
  if (stmt == nullptr) return std::nullopt;
  const Reset reset{stmt};
  if (!bind_values(stmt, binds)) return std::nullopt;
  auto rows = read_rows(db, stmt, n_columns, true);
  if (!rows) return std::nullopt;
  return std::move(*rows);
}

// The rows a kept statement answers, with their rowids, its result columns
// after the rowid set at those places of rows `width` cells wide (the rest NULL).
std::optional<std::vector<SourceRow>> kept_rows_at(const Connection& db, Statements& kept, std::string sql,
                                                   std::span<const Value> binds, std::size_t width,
                                                   std::span<const std::size_t> places) {
  sqlite3_stmt* stmt = kept_statement(db, kept, std::move(sql));
  if (stmt == nullptr) return std::nullopt;
  const Reset reset{stmt};
  if (!bind_values(stmt, binds)) return std::nullopt;
  std::vector<SourceRow> rows;
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return rows;
    if (rc != SQLITE_ROW) return std::nullopt;
    SourceRow& row = rows.emplace_back();
    row.rowid = sqlite3_column_int64(stmt, 0);
    row.cells.resize(width);
    for (std::size_t i = 0; i < places.size(); ++i) row.cells[places[i]] = read_value(stmt, static_cast<int>(i) + 1);
  }
}

// Whether a kept statement answers a nonzero first column; none on failure.
std::optional<bool> kept_flag(const Connection& db, Statements& kept, std::string sql, std::span<const Value> binds) {
  sqlite3_stmt* stmt = kept_statement(db, kept, std::move(sql));
  if (stmt == nullptr) return std::nullopt;
  const Reset reset{stmt};
  if (!bind_values(stmt, binds) || sqlite3_step(stmt) != SQLITE_ROW) return std::nullopt;
  return sqlite3_column_int64(stmt, 0) != 0;
}

// SQLite's affinity rules over a declared type: INT, then CHAR/CLOB/TEXT,
// then BLOB or none, then REAL/FLOA/DOUB, else NUMERIC.
std::string affinity_of(std::string declared) {
  for (char& ch : declared) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (declared.find("INT") != std::string::npos) return "INTEGER";
  for (const char* text : {"CHAR", "CLOB", "TEXT"}) {
    if (declared.find(text) != std::string::npos) return "TEXT";
  }
  if (declared.empty() || declared.find("BLOB") != std::string::npos) return "BLOB";
  for (const char* real : {"REAL", "FLOA", "DOUB"}) {
    if (declared.find(real) != std::string::npos) return "REAL";
  }
  return "NUMERIC";
}

bool numeric_affinity(const std::string& affinity) { return affinity != "TEXT" && affinity != "BLOB"; }

std::optional<std::string> first_text_row(const Connection& db, std::string_view sql,
                                          std::span<const std::string> params, std::string* failure = nullptr) {
  auto stmt = db.prepare(sql);
  if (!stmt) {
    if (failure) *failure = stmt.error().message;
    return std::nullopt;
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    sqlite3_bind_text(stmt->get(), static_cast<int>(i) + 1, params[i].data(), static_cast<int>(params[i].size()),
                      SQLITE_TRANSIENT);
  }
  const int rc = sqlite3_step(stmt->get());
  if (rc != SQLITE_ROW) {
    if (failure) *failure = rc == SQLITE_DONE ? "no statistics for the table" : db.message();
    return std::nullopt;
  }
  if (sqlite3_column_type(stmt->get(), 0) != SQLITE_TEXT) {
    if (failure) *failure = "the statistics are not text";
    return std::nullopt;
  }
  return column_text(stmt->get(), 0);
}

// The n-th whitespace-separated word of a stat text as an unsigned number.
std::optional<std::uint64_t> stat_word(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t w = 0;; ++w) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    if (i == text.size()) return std::nullopt;
    std::size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\t' && text[j] != '\n' && text[j] != '\r') ++j;
    if (w == n) {
      std::string_view word = text.substr(i, j - i);
      if (word.starts_with('+')) word.remove_prefix(1);
      if (word.empty()) return std::nullopt;
      for (char c : word) {
        if (c < '0' || c > '9') return std::nullopt;
      }
      std::uint64_t v = 0;
      const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
      if (ec != std::errc{} || end != word.data() + word.size()) return std::nullopt;
      return v;
    }
    i = j;
  }
}


}  // namespace

Value read_value(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER: return Value::of_int(sqlite3_column_int64(stmt, column));
    case SQLITE_FLOAT: return Value::of_float(sqlite3_column_double(stmt, column));
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      const std::string_view text(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
      if (utf8::valid(text)) return Value::of_text(text);
      return Value::of_text(utf8::encode(utf8::decode(text)));
    }
    case SQLITE_BLOB:
      return Value::of_text("<blob " + std::to_string(sqlite3_column_bytes(stmt, column)) + " bytes>");
    default: return Value::null();
  }
}

std::vector<Bind> bind_list(std::span<const Value> values) {
  std::vector<Bind> out;
  out.reserve(values.size() * 2);
  for (const Value& v : values) {
    if (v.is_null()) continue;
    if (v.is_bool()) {
      out.push_back(Bind{Bind::Kind::Int, v.bool_value() ? 1 : 0, 0, {}});
    } else if (v.is_int()) {
      out.push_back(Bind{Bind::Kind::Int, v.int_value(), 0, {}});
      out.push_back(Bind{Bind::Kind::Text, 0, 0, std::to_string(v.int_value())});
    } else if (v.is_float()) {
      out.push_back(Bind{Bind::Kind::Real, 0, v.float_value(), {}});
      out.push_back(Bind{Bind::Kind::Text, 0, 0, relational::text_form(v)});
    } else {
      // The number the engine's comparison reads the text as ("007",
      // "1,234", " 7"), and the text itself.
      if (const auto n = relational::compared_number(v); n && n->is_int()) {
        out.push_back(Bind{Bind::Kind::Int, n->int_value(), 0, {}});
      } else if (n) {
        out.push_back(Bind{Bind::Kind::Real, 0, n->float_value(), {}});
      }
      out.push_back(Bind{Bind::Kind::Text, 0, 0, relational::text_form(v)});
    }
  }
  return out;
}

std::expected<std::vector<TableSpec>, SqliteError> read_catalogue(Connection& db, const RefPairs& refs,
                                                                  std::vector<TableTraits>* traits) {
  std::vector<std::pair<std::string, bool>> entries;
  auto listed = each_row(db,
                         "SELECT name, type = 'view' FROM sqlite_master WHERE type IN ('table', 'view') AND name NOT "
                         "LIKE 'sqlite_%' ORDER BY name",
                         [&](sqlite3_stmt* s) { entries.emplace_back(column_text(s, 0), sqlite3_column_int(s, 1) != 0); });
  if (!listed) return std::unexpected(std::move(listed.error()));
  std::vector<TableSpec> specs;
  specs.reserve(entries.size());
  if (traits != nullptr) traits->clear();
  for (const auto& [name, is_view] : entries) {
    TableTraits table_traits{is_view, {}, {}, std::nullopt, {}};
    TableSpec spec;
    spec.name = name;
    std::vector<std::size_t> keys;
    std::vector<std::string> declared_types;
    auto info = each_row(db, "PRAGMA table_info(" + quote_ident(name) + ")", [&](sqlite3_stmt* s) {
      if (sqlite3_column_int64(s, 5) > 0) keys.push_back(spec.columns.size());
      spec.columns.push_back(column_text(s, 1));
      std::string declared = column_text(s, 2);
      for (char& ch : declared) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      declared_types.push_back(declared);
      table_traits.affinity.push_back(affinity_of(column_text(s, 2)));
      table_traits.numeric.push_back(!is_view && numeric_affinity(table_traits.affinity.back()));
    });
    if (!info) return std::unexpected(std::move(info.error()));
    if (keys.size() == 1) {
      spec.key_column = keys[0];
    } else if (is_view && spec.columns.size() == 1) {
      spec.key_column = 0;
    }
    table_traits.leading_index.assign(spec.columns.size(), std::string());
    if (!is_view) {
      // A primary key with an index of its own (origin "pk") is no rowid: a
      // table WITHOUT ROWID, or INTEGER PRIMARY KEY DESC.
      bool pk_index = false;
      std::vector<std::string> full;
      auto listed = each_row(db, "PRAGMA index_list(" + quote_ident(name) + ")", [&](sqlite3_stmt* s) {
        if (column_text(s, 3) == "pk") pk_index = true;
        if (sqlite3_column_int(s, 4) == 0) full.push_back(column_text(s, 1));
      });
      if (!listed) return std::unexpected(std::move(listed.error()));
      for (const std::string& index : full) {
        auto stmt = db.prepare("PRAGMA index_info(" + quote_ident(index) + ")");
        if (!stmt || sqlite3_step(stmt->get()) != SQLITE_ROW || sqlite3_column_type(stmt->get(), 2) != SQLITE_TEXT)
          continue;
        const std::string lead = column_text(stmt->get(), 2);
        for (std::size_t c = 0; c < spec.columns.size(); ++c) {
          if (spec.columns[c] == lead && table_traits.leading_index[c].empty()) table_traits.leading_index[c] = index;
        }
      }
      if (keys.size() == 1 && !pk_index && declared_types[keys[0]] == "INTEGER") table_traits.rowid_alias = keys[0];
    }
    const auto column_of = [&](std::string_view col) -> std::optional<std::size_t> {
      for (std::size_t c = 0; c < spec.columns.size(); ++c) {
        if (spec.columns[c] == col) return c;
      }
      return std::nullopt;
    };
    auto fks = each_row(db, "PRAGMA foreign_key_list(" + quote_ident(name) + ")", [&](sqlite3_stmt* s) {
      const auto from = column_of(column_text(s, 3));
      if (!from) return;
      spec.references.push_back(TableRef{column_text(s, 2), *from, column_text(s, 4)});
    });
    if (!fks) return std::unexpected(std::move(fks.error()));
    for (const auto& [field, target] : refs) {
      std::string_view column = field;
      if (const auto dot = column.find('.'); dot != std::string_view::npos) {
        if (column.substr(0, dot) != spec.name) continue;
        column = column.substr(dot + 1);
      }
      const auto c = column_of(column);
      if (!c) continue;
      bool declared = false;
      for (const TableRef& r : spec.references) declared = declared || r.column == *c;
      if (declared) continue;
      if (target == spec.name && spec.key_column == c) continue;
      spec.references.push_back(TableRef{target, *c, {}});
    }
    specs.push_back(std::move(spec));
    if (traits != nullptr) traits->push_back(std::move(table_traits));
  }
  return specs;
}

std::expected<Estimate, std::string> estimate_rows(Connection& db, const TableSpec& spec,
                                                   std::span<const RelCondition> conditions) {
  std::string failure;
  const std::string table_param[] = {spec.name};
  auto stat = first_text_row(db, "SELECT stat FROM sqlite_stat1 WHERE tbl = ?1 ORDER BY idx IS NULL DESC LIMIT 1",
                             table_param, &failure);
  if (!stat) return std::unexpected(failure);
  const auto rows = stat_word(*stat, 0);
  if (!rows) return std::unexpected(std::string("no row count in sqlite_stat1"));
  std::optional<std::uint64_t> smallest;
  std::optional<std::vector<std::string>> indexes;
  for (const RelCondition& cond : conditions) {
    if (cond.column >= spec.columns.size()) continue;
    const std::string& column = spec.columns[cond.column];
    if (!indexes) {
      indexes.emplace();
      auto listed = each_row(db, "PRAGMA index_list(" + quote_ident(spec.name) + ")",
                             [&](sqlite3_stmt* s) { indexes->push_back(column_text(s, 1)); });
      if (!listed) indexes->clear();
    }
    std::optional<std::string> chosen;
    for (const std::string& index : *indexes) {
      auto stmt = db.prepare("PRAGMA index_info(" + quote_ident(index) + ")");
      if (!stmt || sqlite3_step(stmt->get()) != SQLITE_ROW) continue;
      if (sqlite3_column_type(stmt->get(), 2) != SQLITE_TEXT) continue;
      if (column_text(stmt->get(), 2) == column) {
        chosen = index;
        break;
      }
    }
    if (!chosen) continue;
    const std::string params[] = {spec.name, *chosen};
    auto index_stat = first_text_row(db, "SELECT stat FROM sqlite_stat1 WHERE tbl = ?1 AND idx = ?2", params);
    if (!index_stat) continue;
    const auto per_key = stat_word(*index_stat, 1);
    if (!per_key) continue;
    smallest = smallest ? std::min(*smallest, *per_key) : *per_key;
  }
  Estimate e;
  e.known = true;
  e.requests = 0;
  e.latency = Estimate::Latency::Local;
  e.confidence = Estimate::Confidence::Guess;
  if (conditions.empty()) {
    e.nodes = {*rows, *rows};
  } else {
    e.nodes = {0, smallest ? std::min(*rows, *smallest) : *rows};
  }
  return e;
}

namespace {

// What the counts and the reads under conditions share: the columns' kinds,
// the statements kept, what is known of each column's cells.
struct Shared {
  std::shared_ptr<Connection> conn;
  std::shared_ptr<std::vector<TableTexts>> texts;
  std::vector<TableTraits> traits;
  Statements kept;
  bool utf8_db = false;
  // What a column holds, asked once per column.
  std::map<std::pair<std::size_t, std::size_t>, bool> blobs, reals, texts_or_blobs, wide, nulls;
  Statement begin, commit, rollback;
};

// The statements of one request read under one shared lock: outside a
// transaction SQLite takes and drops it around each statement, system calls
// that cost more than a seek in an index. A commit that fails is rolled
// back, so that no lock outlives the request.
class ReadTogether {
 public:
  explicit ReadTogether(Shared& sh) : sh_(sh) {
    if (sqlite3_get_autocommit(sh.conn->get()) == 0) return;
    if (sh.begin.get() == nullptr) {
      auto begin = sh.conn->prepare("BEGIN");
      auto commit = sh.conn->prepare("COMMIT");
      auto rollback = sh.conn->prepare("ROLLBACK");
      if (!begin || !commit || !rollback) return;
      sh.begin = std::move(*begin);
      sh.commit = std::move(*commit);
      sh.rollback = std::move(*rollback);
    }
    open_ = sqlite3_step(sh.begin.get()) == SQLITE_DONE;
    sqlite3_reset(sh.begin.get());
  }
  ReadTogether(const ReadTogether&) = delete;
  ReadTogether& operator=(const ReadTogether&) = delete;
  ~ReadTogether() {
    if (!open_) return;
    const bool done = sqlite3_step(sh_.commit.get()) == SQLITE_DONE;
    sqlite3_reset(sh_.commit.get());
    if (done || sqlite3_get_autocommit(sh_.conn->get()) != 0) return;
    sqlite3_step(sh_.rollback.get());
    sqlite3_reset(sh_.rollback.get());
  }

 private:
  Shared& sh_;
  bool open_ = false;
};

// Whether a column holds a blob (with `texts_too`, a text or a blob), asked
// once. Blobs sort after every other value and texts after every number, so
// a full index led by the column answers with one seek; a rowid holds
// neither; any other column is scanned.
bool holds_above(Shared& sh, std::size_t t, const TableSpec& spec, std::size_t column, bool texts_too) {
  auto& known = texts_too ? sh.texts_or_blobs : sh.blobs;
  auto [at, fresh] = known.try_emplace(std::pair(t, column), true);
  if (!fresh) return at->second;
  const TableTraits& tr = sh.traits[t];
  if (tr.rowid_alias == column) return at->second = false;
  const std::string& table = (*sh.texts)[t].table;
  const std::string col = quote_ident(spec.columns[column]);
  std::optional<Statement> stmt;
  if (column < tr.leading_index.size() && !tr.leading_index[column].empty()) {
    // An index of another collation than the column's cannot serve the
    // comparison, and the statement is then refused.
    auto seek = sh.conn->prepare("SELECT EXISTS (SELECT 1 FROM " + table + " INDEXED BY " +
                                 quote_ident(tr.leading_index[column]) + " WHERE " + col +
                                 (texts_too ? " >= ''" : " >= x''") + ")");
    if (seek) stmt = std::move(*seek);
  }
  if (!stmt) {
    auto scan = sh.conn->prepare("SELECT EXISTS (SELECT 1 FROM " + table + " WHERE typeof(" + col + ") IN (" +
                                 (texts_too ? "'text', 'blob'" : "'blob'") + "))");
    if (scan) stmt = std::move(*scan);
  }
  at->second = !stmt || sqlite3_step(stmt->get()) != SQLITE_ROW || sqlite3_column_int(stmt->get(), 0) != 0;
  return at->second;
}

// Whether a column holds a real, asked once: a TEXT column or a rowid holds none.
bool holds_real(Shared& sh, std::size_t t, const TableSpec& spec, std::size_t column) {
  auto [at, fresh] = sh.reals.try_emplace(std::pair(t, column), true);
  if (!fresh) return at->second;
  const TableTraits& tr = sh.traits[t];
  if (tr.rowid_alias == column || (column < tr.affinity.size() && tr.affinity[column] == "TEXT"))
    return at->second = false;
  auto stmt = sh.conn->prepare("SELECT EXISTS (SELECT 1 FROM " + (*sh.texts)[t].table + " WHERE typeof(" +
                               quote_ident(spec.columns[column]) + ") = 'real')");
  at->second = !stmt || sqlite3_step(stmt->get()) != SQLITE_ROW || sqlite3_column_int(stmt->get(), 0) != 0;
  return at->second;
}

// Whether a column of numbers holds one of 2^53 or more in magnitude, where
// the engine's order of an integer and a real is no longer SQLite's to
// decide: two seeks in an index led by the column.
bool holds_wide(Shared& sh, std::size_t t, const TableSpec& spec, std::size_t column) {
  auto [at, fresh] = sh.wide.try_emplace(std::pair(t, column), true);
  if (!fresh) return at->second;
  const std::string& table = (*sh.texts)[t].table;
  const std::string col = quote_ident(spec.columns[column]);
  auto stmt = sh.conn->prepare("SELECT EXISTS (SELECT 1 FROM " + table + " WHERE " + col +
                               " >= 9007199254740992) OR EXISTS (SELECT 1 FROM " + table + " WHERE " + col +
                               " <= -9007199254740992)");
  at->second = !stmt || sqlite3_step(stmt->get()) != SQLITE_ROW || sqlite3_column_int(stmt->get(), 0) != 0;
  return at->second;
}

// Whether a column holds a NULL, asked once (one seek where an index leads
// the column): an order over a column without one needs no read of the
// rows holding none. A rowid is never NULL.
bool holds_null(Shared& sh, std::size_t t, const TableSpec& spec, std::size_t column) {
  auto [at, fresh] = sh.nulls.try_emplace(std::pair(t, column), true);
  if (!fresh) return at->second;
  if (sh.traits[t].rowid_alias == column) return at->second = false;
  auto stmt = sh.conn->prepare("SELECT EXISTS (SELECT 1 FROM " + (*sh.texts)[t].table + " WHERE " +
                               quote_ident(spec.columns[column]) + " IS NULL)");
  at->second = !stmt || sqlite3_step(stmt->get()) != SQLITE_ROW || sqlite3_column_int(stmt->get(), 0) != 0;
  return at->second;
}

// The conditions' columns, or none where a column's cells are the
// engine's to compare (a blob among them; a real under LIKE).
std::optional<std::vector<CountColumn>> count_columns(Shared& sh, std::size_t t, const TableSpec& spec,
                                                      std::span<const RelCondition> conditions) {
  const TableTraits& tr = sh.traits[t];
  std::vector<CountColumn> columns;
  columns.reserve(conditions.size());
  for (const RelCondition& c : conditions) {
    if (c.column >= spec.columns.size() || c.column >= tr.numeric.size()) return std::nullopt;
    const bool text_column = c.column < tr.affinity.size() && tr.affinity[c.column] == "TEXT";
    const bool by_number = c.column < tr.affinity.size() && numeric_affinity(tr.affinity[c.column]);
    columns.push_back(
        CountColumn{spec.columns[c.column], tr.numeric[c.column], text_column, by_number, tr.rowid_alias == c.column});
    // Where an index leads the column, one seek tells whether a text or a
    // blob stands among its numbers; a number's bound then needs no test
    // of kinds, and lets no text through to the engine.
    if ((c.kind == 0 || (c.kind >= 2 && c.kind <= 5)) && (c.value.is_int() || c.value.is_float()) &&
        tr.rowid_alias != c.column &&
        c.column < tr.leading_index.size() && !tr.leading_index[c.column].empty()) {
      columns.back().numbers_only = !holds_above(sh, t, spec, c.column, true);
    }
    // An equality settles texts and numbers itself; a test for a value
    // reads a blob as a value, as the engine does.
    if (c.kind == 0 || (c.kind >= 12 && c.kind <= 14) || c.kind == 16) continue;
    if (holds_above(sh, t, spec, c.column, false)) return std::nullopt;
    // LIKE reads a real as SQL writes it, which the engine rebuilds digit
    // by digit: such a column is the engine's to match.
    if (c.kind == 15 && holds_real(sh, t, spec, c.column)) return std::nullopt;
  }
  return columns;
}

// Whether SQLite, left to plan a condition over an indexed column, would
// seek the index for more than a quarter of the table's rows: each sought
// row is a lookup of its own, and a walk of the table in order, which an
// ORDER BY rowid asks for, costs less. Counted off SQLite's own plan, up to
// that quarter; where no column is indexed it walks the table anyway.
bool many_rows_through_an_index(Shared& sh, std::size_t t, std::span<const RelCondition> conditions,
                                const TableTexts& tx, const ConditionSql& terms) {
  const TableTraits& tr = sh.traits[t];
  bool indexed = false;
  for (const RelCondition& c : conditions) {
    indexed = indexed || (c.column < tr.leading_index.size() && !tr.leading_index[c.column].empty() &&
                          tr.rowid_alias != c.column);
  }
  if (!indexed) return false;
  const std::string quarter = "(SELECT (max(rowid) + 3) / 4 FROM " + tx.table + ")";
  const std::optional<bool> many =
      kept_flag(*sh.conn, sh.kept,
                "SELECT count(*) >= " + quarter + " FROM (SELECT 1 FROM " + tx.table + " WHERE " + terms.candidates +
                    " LIMIT " + quarter + ")",
                terms.binds);
  return many.value_or(false);
}

// The rows under the conditions, read through SQLite's indexes: every row
// they hold and the rows a text might let through; with an order, the
// first rows of it among the rows they hold exactly, where the column holds
// numbers alone (below 2^53), which SQLite orders as the engine does.
// The columns a read through the conditions' indexes needs of the table's
// rows: the key and the conditions' columns, where every condition's
// column leads an index or is the rowid, one of them an index. SQLite then
// answers from its indexes alone (each holds the rowid), and the other
// columns are read only if asked for. Empty where the rows are read whole.
std::vector<std::size_t> index_columns(const Shared& sh, std::size_t t, const TableSpec& spec,
                                       std::span<const RelCondition> conditions, const std::vector<bool>& wanted) {
  const TableTraits& tr = sh.traits[t];
  std::vector<bool> read(spec.columns.size(), false);
  bool indexed = false;
  for (const RelCondition& c : conditions) {
    if (c.kind == 14 || c.kind == 16) continue;
    if (c.column >= read.size()) return {};
    if (tr.rowid_alias == c.column) {
      read[c.column] = true;
      continue;
    }
    if (c.column >= tr.leading_index.size() || tr.leading_index[c.column].empty()) return {};
    indexed = true;
    read[c.column] = true;
  }
  if (!indexed) return {};
  if (spec.key_column && *spec.key_column < read.size()) read[*spec.key_column] = true;
  if (tr.rowid_alias && *tr.rowid_alias < read.size()) read[*tr.rowid_alias] = true;
  for (std::size_t c = 0; c < wanted.size() && c < read.size(); ++c) read[c] = read[c] || wanted[c];
  std::vector<std::size_t> places;
  for (std::size_t c = 0; c < read.size(); ++c) {
    if (read[c]) places.push_back(c);
  }
  if (places.size() == read.size()) return {};
  return places;
}

// Whole rows by their rowids: one statement of one shape, the rowids handed
// over as one JSON array, which SQLite seeks one by one in the table's
// b-tree. Where SQLite lacks JSON, in batches of a few statement sizes (the
// last batch repeats its last rowid), each statement prepared once.
relational::ReadResult rows_by_rowid(Shared& sh, std::size_t t, const TableSpec& spec,
                                     std::span<const std::int64_t> rowids) {
  const TableTexts& tx = (*sh.texts)[t];
  if (tx.view) return std::unexpected(std::string("a view has no rowid"));
  std::vector<std::int64_t> sorted(rowids.begin(), rowids.end());
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  const ReadTogether together(sh);
  std::vector<SourceRow> out;
  out.reserve(sorted.size());
  if (sqlite3_stmt* stmt = kept_statement(*sh.conn, sh.kept,
                                          "SELECT rowid, " + tx.columns + " FROM " + tx.table +
                                              " WHERE rowid IN (SELECT value FROM json_each(?1))")) {
    const Reset reset{stmt};
    std::string list = "[";
    list.reserve(sorted.size() * 8 + 2);
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      if (i != 0) list += ',';
      list += std::to_string(sorted[i]);
    }
    list += ']';
    if (sqlite3_bind_text(stmt, 1, list.data(), static_cast<int>(list.size()), SQLITE_STATIC) != SQLITE_OK)
      return std::unexpected(sh.conn->message());
    return read_rows(*sh.conn, stmt, spec.columns.size(), true);
  }
  constexpr std::size_t kSizes[] = {8, 64, 512};
  for (std::size_t at = 0; at < sorted.size();) {
    const std::size_t left = sorted.size() - at;
    std::size_t n = kSizes[2];
    for (std::size_t size : kSizes) {
      if (size >= left) {
        n = size;
        break;
      }
    }
    std::string sql = "SELECT rowid, " + tx.columns + " FROM " + tx.table + " WHERE rowid IN (?";
    for (std::size_t i = 1; i < n; ++i) sql += ", ?";
    sql += ")";
    sqlite3_stmt* stmt = kept_statement(*sh.conn, sh.kept, std::move(sql));
    if (stmt == nullptr) return std::unexpected(sh.conn->message());
    const Reset reset{stmt};
    const std::size_t take = std::min(n, left);
    for (std::size_t i = 0; i < n; ++i) {
      if (sqlite3_bind_int64(stmt, static_cast<int>(i) + 1, sorted[at + std::min(i, take - 1)]) != SQLITE_OK)
        return std::unexpected(sh.conn->message());
    }
    auto rows = read_rows(*sh.conn, stmt, spec.columns.size(), true);
    if (!rows) return std::unexpected(std::move(rows.error()));
    for (SourceRow& r : *rows) out.push_back(std::move(r));
    at += take;
  }
  return out;
}

std::optional<relational::Selected> select_rows(Shared& sh, std::size_t t, const TableSpec& spec,
                                                std::span<const RelCondition> conditions,
                                                const relational::RowOrder* order, const std::vector<bool>& wanted) {
  const TableTexts& tx = (*sh.texts)[t];
  if (tx.view) return std::nullopt;
  auto columns = count_columns(sh, t, spec, conditions);
  if (!columns) return std::nullopt;
  std::optional<ConditionSql> terms = condition_sql(tx, *columns, conditions, sh.utf8_db);
  if (!terms) return std::nullopt;
  const std::string select = "SELECT rowid, " + tx.columns + " FROM " + tx.table + " WHERE ";
  const std::size_t width = spec.columns.size();
  const ReadTogether together(sh);
  if (order == nullptr) {
    // In any order: the model lists them by rowid.
    const std::vector<std::size_t> places = index_columns(sh, t, spec, conditions, wanted);
    // One column beside the rowid, a condition's: its index holds every
    // cell read, and a walk of the index costs less than one of the table
    // however many rows it yields.
    std::size_t others = 0;
    bool conditioned = true;
    for (std::size_t c : places) {
      if (sh.traits[t].rowid_alias == c) continue;
      ++others;
      conditioned = conditioned && std::any_of(conditions.begin(), conditions.end(), [&](const RelCondition& k) {
                      return k.kind != 14 && k.kind != 16 && k.column == c;
                    });
    }
    const bool covered = !places.empty() && others == 1 && conditioned;
    if (!covered && many_rows_through_an_index(sh, t, conditions, tx, *terms)) {
      auto rows = kept_rows(*sh.conn, sh.kept, select + terms->candidates + " ORDER BY rowid", terms->binds, width);
      if (!rows) return std::nullopt;
      return relational::Selected{std::move(*rows), {}};
    }
    if (places.empty()) {
      auto rows = kept_rows(*sh.conn, sh.kept, select + terms->candidates, terms->binds, width);
      if (!rows) return std::nullopt;
      return relational::Selected{std::move(*rows), {}};
    }
    std::string sql = "SELECT rowid";
    for (std::size_t c : places) sql += ", " + quote_ident(spec.columns[c]);
    sql += " FROM " + tx.table + " WHERE " + terms->candidates;
    auto rows = kept_rows_at(*sh.conn, sh.kept, std::move(sql), terms->binds, width, places);
    if (!rows) return std::nullopt;
    relational::Selected out{std::move(*rows), std::vector<bool>(width, true)};
    for (std::size_t c : places) out.unread[c] = false;
    return out;
  }
  if (!terms->texts_held.empty()) {
    const std::optional<bool> held = kept_flag(*sh.conn, sh.kept, "SELECT " + terms->texts_held, terms->binds);
    if (!held || *held) return std::nullopt;
  }
  const TableTraits& tr = sh.traits[t];
  if (!order->rowid && order->column >= width) return std::nullopt;
  const bool rowid = order->rowid || tr.rowid_alias == order->column;
  if (!rowid && (holds_above(sh, t, spec, order->column, true) || holds_wide(sh, t, spec, order->column)))
    return std::nullopt;
  const std::string col = order->rowid ? std::string("rowid") : quote_ident(spec.columns[order->column]);
  // Only the columns the query reads, beside the order's, the conditions'
  // and the key's, where it says which: SQLite then answers from the order's
  // index where that holds them, and the rest is fetched if asked for.
  std::vector<std::size_t> places;
  if (std::find(wanted.begin(), wanted.end(), false) != wanted.end() || wanted.size() < width) {
    std::vector<bool> read(width, false);
    for (std::size_t c = 0; c < wanted.size() && c < width; ++c) read[c] = wanted[c];
    if (!order->rowid) read[order->column] = true;
    for (const RelCondition& c : conditions) {
      if (c.kind != 14 && c.kind != 16 && c.column < width) read[c.column] = true;
    }
    if (spec.key_column && *spec.key_column < width) read[*spec.key_column] = true;
    if (tr.rowid_alias && *tr.rowid_alias < width) read[*tr.rowid_alias] = true;
    for (std::size_t c = 0; c < width; ++c) {
      if (read[c]) places.push_back(c);
    }
    if (places.size() == width) places.clear();
  }
  std::string read_columns = places.empty() ? tx.columns : std::string();
  for (std::size_t c : places) read_columns += (read_columns.empty() ? "" : ", ") + quote_ident(spec.columns[c]);
  const std::string ordered_select = "SELECT rowid, " + read_columns + " FROM " + tx.table + " WHERE ";
  const auto read_rows = [&](std::string sql) {
    return places.empty() ? kept_rows(*sh.conn, sh.kept, std::move(sql), terms->binds, width)
                          : kept_rows_at(*sh.conn, sh.kept, std::move(sql), terms->binds, width, places);
  };
  const auto answer = [&](std::optional<std::vector<SourceRow>> rows) -> std::optional<relational::Selected> {
    if (!rows) return std::nullopt;
    relational::Selected out{std::move(*rows), {}};
    if (!places.empty()) {
      out.unread.assign(width, true);
      for (std::size_t c : places) out.unread[c] = false;
    }
    return out;
  };
  const std::string ties = order->ties_descending ? "rowid DESC" : "rowid";
  const std::string limit = " LIMIT " + std::to_string(order->limit);
  const std::string where = "(" + terms->where + ")";
  // Each form is asked apart: the numbers in their order (SQLite walks the
  // column's index, or the rowid backwards), and the rows with no value,
  // which the stages place first or last, in listing order.
  std::optional<std::vector<SourceRow>> rows;
  // One row is the extreme's, which SQLite's max() or min() finds off the
  // column's index whatever else the conditions name: the tied form below.
  if (rowid || (order->descending == order->ties_descending && order->limit != 1)) {
    const std::string by = rowid ? (order->descending ? "rowid DESC" : "rowid")
                                 : col + (order->descending ? " DESC, " : ", ") + ties;
    rows = read_rows(ordered_select + where + " AND " + col + " IS NOT NULL ORDER BY " + by + limit);
    if (!rows || rowid) return answer(std::move(rows));
  } else if (order->limit == 0) {
    rows.emplace();
  } else if (order->limit == 1) {
    // The extreme's first row: no row stands past the extreme, which
    // SQLite's max() or min() finds off the column's index, asked once.
    rows = read_rows(ordered_select + where + " AND " + col + " = (SELECT " + (order->descending ? "max(" : "min(") +
                     col + ") FROM " + tx.table + " WHERE " + where + ") ORDER BY " + ties + limit);
    if (!rows) return std::nullopt;
  } else {
    // An index holds equal values in rowid order, which serves an order
    // whose ties run the other way only past the last value kept: the rows
    // past that value, then the first rows holding it, or every row holding
    // a value where fewer do than the order keeps. The whole is one read.
    const std::string dir = order->descending ? " DESC" : "";
    const std::string from = " FROM " + tx.table + " WHERE " + where;
    const std::string bound = "(SELECT " + col + from + " AND " + col + " IS NOT NULL ORDER BY " + col + dir +
                              " LIMIT 1 OFFSET " + std::to_string(order->limit - 1) + ")";
    // The rows past the value through the column's index where it has one.
    const std::string& index =
        order->column < tr.leading_index.size() ? tr.leading_index[order->column] : std::string();
    const std::string hint = index.empty() ? std::string() : " INDEXED BY " + quote_ident(index);
    const std::string tied = ordered_select + where + " AND " + col + " = " + bound + " ORDER BY " + ties + limit;
    // (The value's absence is the limit, asked once before any row: a test
    // of it beside each row's own would read the whole table.)
    const std::string fewer = "SELECT * FROM (" + ordered_select + where + " AND " + col +
                              " IS NOT NULL LIMIT (CASE WHEN " + bound + " IS NULL THEN -1 ELSE 0 END))";
    rows = read_rows("SELECT rowid, " + read_columns + " FROM " + tx.table + hint + " WHERE " + where + " AND " + col +
                     (order->descending ? " > " : " < ") + bound + " UNION ALL SELECT * FROM (" + tied +
                     ") UNION ALL SELECT * FROM (" + fewer + ")");
    if (!rows) return std::nullopt;
  }
  if (!rows) return std::nullopt;
  if (!holds_null(sh, t, spec, order->column)) return answer(std::move(rows));
  auto none = read_rows(ordered_select + where + " AND " + col + " IS NULL ORDER BY " + ties + limit);
  if (!none) return std::nullopt;
  for (SourceRow& r : *none) rows->push_back(std::move(r));
  return answer(std::move(rows));
}

// What a document keeps for the statements SQLite answers whole: each
// text's prepared statement, and whether its columns let SQLite answer as
// the engine does (asked once a text).
// What a column's texts hold that the engine reads otherwise than SQLite
// (see text_trouble); unknown until asked.
struct TextTrouble {
  bool bad = true;
  bool replacement = true;
};

struct Handing {
  std::shared_ptr<Shared> shared;
  std::vector<TableSpec> specs;
  std::unordered_map<std::string, Statement> prepared;
  std::unordered_map<std::string, bool> fit;
  std::map<std::pair<std::size_t, std::size_t>, TextTrouble> text_troubles;
  std::map<std::pair<std::size_t, std::size_t>, bool> wide_numbers;
};

// Whether a column holds a number of 2^53 or more in magnitude, asked once:
// SQLite sums such integers, and a real beside them, in its own way, which
// is not the engine's. A TEXT column keeps its numbers as texts.
bool holds_wide_number(Handing& h, std::size_t t, const TableSpec& spec, std::size_t column) {
  auto [at, fresh] = h.wide_numbers.try_emplace(std::pair(t, column), true);
  if (!fresh) return at->second;
  Shared& sh = *h.shared;
  const TableTraits& tr = sh.traits[t];
  if (column < tr.affinity.size() && tr.affinity[column] == "TEXT") return at->second = false;
  const std::string col = quote_ident(spec.columns[column]);
  // Texts order above every number and NULLs below: two ranges, which a
  // column's index answers with a seek each.
  const std::string& table = (*sh.texts)[t].table;
  auto stmt = sh.conn->prepare("SELECT EXISTS (SELECT 1 FROM " + table + " WHERE " + col + " >= 9007199254740992 AND " +
                               col + " < '') OR EXISTS (SELECT 1 FROM " + table + " WHERE " + col +
                               " <= -9007199254740992)");
  at->second = !stmt || sqlite3_step(stmt->get()) != SQLITE_ROW || sqlite3_column_int(stmt->get(), 0) != 0;
  return at->second;
}

// What a column's texts hold that the engine reads otherwise than SQLite,
// asked once: a text that is not UTF-8 (the engine reads its bad bytes as
// U+FFFD, so it no longer orders, groups or equals as SQLite's bytes do),
// and a text holding U+FFFD itself, which such a text would equal. A column
// without texts is known from one seek; any other is read through, up to
// its first text not UTF-8.
const TextTrouble& text_trouble(Handing& h, std::size_t t, const TableSpec& spec, std::size_t column) {
  auto [at, fresh] = h.text_troubles.try_emplace(std::pair(t, column));
  TextTrouble& found = at->second;
  if (!fresh) return found;
  Shared& sh = *h.shared;
  if (!holds_above(sh, t, spec, column, true)) return found = TextTrouble{false, false};
  auto stmt = sh.conn->prepare("SELECT " + quote_ident(spec.columns[column]) + " FROM " + (*sh.texts)[t].table +
                               " WHERE typeof(" + quote_ident(spec.columns[column]) + ") = 'text'");
  if (!stmt) return found;
  bool replacement = false;
  for (;;) {
    const int rc = sqlite3_step(stmt->get());
    if (rc == SQLITE_DONE) return found = TextTrouble{false, replacement};
    if (rc != SQLITE_ROW) return found;
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt->get(), 0));
    if (p == nullptr) continue;
    const std::string_view text(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt->get(), 0)));
    if (!utf8::valid(text)) return found;
    replacement = replacement || text.find("\xEF\xBF\xBD") != std::string_view::npos;
  }
}

bool ascii_same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Reading and the aggregates a handed statement names, nothing else: no
// ATTACH, no PRAGMA, no function that reaches outside the file.
int reading_only(void*, int action, const char*, const char* function, const char*, const char*) {
  if (action == SQLITE_SELECT || action == SQLITE_READ) return SQLITE_OK;
  if (action == SQLITE_FUNCTION && function != nullptr) {
    // LIKE is the built-in function of that name: the translation hands
    // over only the forms whose answer is its own.
    for (std::string_view f : {"count", "sum", "avg", "min", "max", "like"})
      if (ascii_same(function, f)) return SQLITE_OK;
  }
  return SQLITE_DENY;
}

// A pending signal ends a long statement, as it ends the engine's loops.
constexpr int kProgressSteps = 4096;
int stop_asked(void*) { return interrupt::poll(kProgressSteps) ? 1 : 0; }

// Whether SQLite's answer over these columns is the engine's: the file
// holds UTF-8 (texts order bytewise), each table is a table (a view's rows
// have no rowid order), each column compares bytewise, holds no blob (the
// engine reads one as its description), and holds no real where LIKE reads
// it (SQLite writes a real with its own rounding).
bool columns_fit(Handing& h, const Connection& db, std::span<const TableSpec> specs, const HandedQuery& q) {
  Shared& sh = *h.shared;
  if (!sh.utf8_db) return false;
  std::vector<std::size_t> tables;
  for (const std::string& name : q.tables) {
    std::optional<std::size_t> found;
    for (std::size_t t = 0; t < specs.size(); ++t)
      if (ascii_same(specs[t].name, name)) found = t;
    if (!found || sh.traits[*found].view) return false;
    tables.push_back(*found);
  }
  // The two keys a join pairs rows by: texts pair byte for byte in SQLite
  // and as read in the engine, which is the same where either key's texts
  // are all UTF-8 and hold no U+FFFD. The joined table is asked first.
  std::vector<std::pair<std::size_t, std::size_t>> paired;
  for (const HandedQuery::Read& r : q.reads) {
    if (r.table >= tables.size()) return false;
    const std::size_t t = tables[r.table];
    const TableSpec& spec = specs[t];
    std::optional<std::size_t> column;
    for (std::size_t c = 0; c < spec.columns.size(); ++c)
      if (ascii_same(spec.columns[c], r.column)) column = c;
    if (!column) return false;
    // A cell only answered is read as the engine reads it.
    if (!r.compared) continue;
    const char* collation = nullptr;
    if (sqlite3_table_column_metadata(db.get(), nullptr, spec.name.c_str(), spec.columns[*column].c_str(), nullptr,
                                      &collation, nullptr, nullptr, nullptr) != SQLITE_OK ||
        collation == nullptr || !ascii_same(collation, "BINARY"))
      return false;
    if (holds_above(sh, t, spec, *column, false)) return false;
    if (r.paired)
      paired.emplace(r.table == 1 ? paired.begin() : paired.end(), t, *column);
    else if (r.bytes && text_trouble(h, t, spec, *column).bad)
      return false;
    if (r.like && holds_real(sh, t, spec, *column)) return false;
    if (r.summed && holds_wide_number(h, t, spec, *column)) return false;
  }
  if (paired.empty()) return true;
  for (const auto& [t, column] : paired) {
    const TextTrouble& trouble = text_trouble(h, t, specs[t], column);
    if (!trouble.bad && !trouble.replacement) return true;
  }
  return false;
}

// The rows in the order of their rowids (a table's rowids are distinct).
HandedRows by_rowid(HandedRows rows, std::span<const std::int64_t> rowids) {
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return rowids[a] < rowids[b]; });
  HandedRows sorted;
  sorted.reserve(rows.size());
  for (const std::size_t i : order) sorted.push_back(std::move(rows[i]));
  return sorted;
}

HandedAnswer hand_over(Handing& h, const HandedQuery& q) {
  const Connection& db = *h.shared->conn;
  const std::span<const TableSpec> specs = h.specs;
  const std::string sql(q.sql);
  auto fit = h.fit.find(sql);
  if (fit == h.fit.end()) {
    if (h.fit.size() >= 256) h.fit.clear();
    fit = h.fit.emplace(sql, columns_fit(h, db, specs, q)).first;
  }
  if (!fit->second) return std::optional<HandedRows>();
  auto kept = h.prepared.find(sql);
  if (kept == h.prepared.end()) {
    if (h.prepared.size() >= 64) h.prepared.clear();
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    // Without the check in place nothing is prepared.
    const bool guarded = sqlite3_set_authorizer(db.get(), &reading_only, nullptr) == SQLITE_OK;
    const int rc = !guarded ? SQLITE_AUTH
                            : sqlite3_prepare_v3(db.get(), sql.data(), static_cast<int>(sql.size()),
                                                 SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
    sqlite3_set_authorizer(db.get(), nullptr, nullptr);
    Statement held(stmt);
    bool one = rc == SQLITE_OK && stmt != nullptr && sqlite3_stmt_readonly(stmt) != 0 &&
               static_cast<std::size_t>(sqlite3_column_count(stmt)) >= q.width + (q.sort_by_rowid ? 1 : 0);
    for (const char* at = tail; one && at != nullptr && at < sql.data() + sql.size(); ++at)
      one = *at == ' ' || (*at >= '\t' && *at <= '\r');
    if (!one) {
      // Answered as before; not asked again.
      fit->second = false;
      return std::optional<HandedRows>();
    }
    kept = h.prepared.emplace(sql, std::move(held)).first;
  }
  sqlite3_stmt* stmt = kept->second.get();
  HandedRows rows;
  std::vector<std::int64_t> rowids;
  sqlite3_progress_handler(db.get(), kProgressSteps, &stop_asked, nullptr);
  int rc = SQLITE_ROW;
  for (;;) {
    rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW) break;
    if (q.sort_by_rowid) rowids.push_back(sqlite3_column_int64(stmt, static_cast<int>(q.width)));
    std::vector<Value>& row = rows.emplace_back();
    row.reserve(q.width);
    for (std::size_t c = 0; c < q.width; ++c) {
      const int at = static_cast<int>(c);
      // A text that is not UTF-8 is the engine's to read, group and order.
      if (sqlite3_column_type(stmt, at) == SQLITE_TEXT) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, at));
        if (p != nullptr && !utf8::valid(std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, at))))) {
          rc = SQLITE_MISMATCH;
          break;
        }
      }
      row.push_back(read_value(stmt, at));
    }
    if (rc == SQLITE_MISMATCH) break;
  }
  sqlite3_progress_handler(db.get(), 0, nullptr, nullptr);
  sqlite3_reset(stmt);
  if (rc == SQLITE_DONE) {
    if (q.sort_by_rowid && !std::is_sorted(rowids.begin(), rowids.end())) rows = by_rowid(std::move(rows), rowids);
    return std::optional<HandedRows>(std::move(rows));
  }
  if (interrupt::stopped()) return std::unexpected(std::string(interrupt::kInterruptedMessage));
  // SQLite refused what the engine answers (a sum past 64 bits): the
  // engine answers it, as before, and from now on.
  if (auto again = h.fit.find(sql); again != h.fit.end()) again->second = false;
  return std::optional<HandedRows>();
}

}  // namespace

namespace {

// The catalogue read under one shared lock: outside a transaction SQLite
// takes and drops it around each of the open's statements, each time with
// the system calls that check the file, more than the statements cost.
class CatalogueRead {
 public:
  explicit CatalogueRead(Connection& db) : db_(db) {
    open_ = sqlite3_get_autocommit(db.get()) != 0 && sqlite3_exec(db.get(), "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  CatalogueRead(const CatalogueRead&) = delete;
  CatalogueRead& operator=(const CatalogueRead&) = delete;
  ~CatalogueRead() { end(); }
  // A commit that fails is rolled back, so that no lock outlives the open.
  void end() {
    if (!open_) return;
    open_ = false;
    if (sqlite3_exec(db_.get(), "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK ||
        sqlite3_get_autocommit(db_.get()) != 0) {
      return;
    }
    sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }

 private:
  Connection& db_;
  bool open_ = false;
};

}  // namespace

std::expected<SqliteAdapter, SqliteError> SqliteAdapter::open(const std::string& path, const RefPairs& refs) {
  auto db = Connection::open_readonly(path);
  if (!db) return std::unexpected(std::move(db.error()));
  CatalogueRead together(**db);
  std::vector<TableTraits> traits;
  auto specs = read_catalogue(**db, refs, &traits);
  if (!specs) return std::unexpected(std::move(specs.error()));
  if (auto refusal = relational::addressing_refusal(*specs)) return std::unexpected(SqliteError{*refusal});
  auto texts = std::make_shared<std::vector<TableTexts>>();
  texts->reserve(specs->size());
  for (std::size_t t = 0; t < specs->size(); ++t) texts->push_back(texts_of((*specs)[t], traits[t].view));
  std::shared_ptr<Connection> conn = std::move(*db);
  auto handing = std::make_shared<Handing>();
  handing->specs = *specs;
  RelationalModel model = RelationalModel::with_streamed_reads(
      std::move(*specs), [conn, texts](std::size_t t, const TableSpec& spec, const relational::RowSink& sink) {
        return whole_read(*conn, spec, (*texts)[t], sink);
      });
  auto numeric = std::make_shared<std::vector<std::vector<bool>>>();
  for (const TableTraits& t : traits) numeric->push_back(t.numeric);
  model.with_keyed_read([conn, texts, numeric](std::size_t t, const TableSpec& spec, std::optional<std::size_t> column,
                                               std::span<const Value> values) -> relational::ReadResult {
    const bool numeric_column = column && *column < (*numeric)[t].size() && (*numeric)[t][*column];
    return keyed_read(*conn, spec, (*texts)[t], column, numeric_column, values);
  });
  model.with_planner(std::make_shared<const relational::Planner>(
      [conn](std::size_t, const TableSpec& spec, std::span<const RelCondition> conditions) {
        return estimate_rows(*conn, spec, conditions);
      }));
  auto shared = std::make_shared<Shared>();
  shared->conn = conn;
  shared->texts = texts;
  shared->traits = traits;
  // Texts order byte for byte in SQL only where they are held as UTF-8.
  if (auto stmt = conn->prepare("PRAGMA encoding"); stmt && sqlite3_step(stmt->get()) == SQLITE_ROW) {
    const auto* enc = reinterpret_cast<const char*>(sqlite3_column_text(stmt->get(), 0));
    shared->utf8_db = enc != nullptr && std::string_view(enc) == "UTF-8";
  }
  together.end();
  model.with_keyed_count([shared](std::size_t t, const TableSpec& spec,
                                  std::span<const RelCondition> conditions) -> std::optional<std::uint64_t> {
    // What the columns hold, asked on the first count, is read under the
    // count's lock.
    const ReadTogether together(*shared);
    auto columns = count_columns(*shared, t, spec, conditions);
    if (!columns) return std::nullopt;
    return keyed_count(*shared->conn, shared->kept, (*shared->texts)[t], *columns, conditions, shared->utf8_db);
  });
  model.with_keyed_select([shared](std::size_t t, const TableSpec& spec, std::span<const RelCondition> conditions,
                                   const relational::RowOrder* order,
                                   const std::vector<bool>& wanted) -> std::optional<relational::Selected> {
    return select_rows(*shared, t, spec, conditions, order, wanted);
  }, [shared](std::size_t t, const TableSpec& spec, std::span<const std::int64_t> rowids) {
    return rows_by_rowid(*shared, t, spec, rowids);
  });
  handing->shared = shared;
  auto hand = [handing](const HandedQuery& q) { return hand_over(*handing, q); };
  return SqliteAdapter(std::move(model), std::move(traits), std::move(hand));
}

std::optional<Value> SqliteAdapter::metadata(NodeId node, std::string_view key) const {
  if (key == "affinity") {
    const auto d = model_.decode(node);
    if (d.kind != RelationalModel::Decoded::Kind::Cell || d.table >= traits_.size() ||
        d.column >= traits_[d.table].affinity.size()) {
      return std::nullopt;
    }
    return Value::of_text(traits_[d.table].affinity[d.column]);
  }
  return model_.metadata(node, key);
}

std::optional<Selection> SqliteAdapter::select_children(NodeId node, const StepRequest& request) const {
  // Every condition and the order, where SQLite decides them as the engine
  // does, through its indexes.
  if (auto selected = model_.select_conditioned(node, request)) return selected;
  // The query's equality holds a text that spells a number equal to every
  // spelling of it ("7" = "007"). Only a column of numeric affinity keeps one
  // spelling, so only there does a keyed read find every row such a value
  // names; elsewhere the engine filters the whole table itself.
  const auto d = model_.decode(node);
  if (d.kind == RelationalModel::Decoded::Kind::Table && !request.name && request.filters.size() == 1 &&
      request.filters[0].value != nullptr) {
    const auto key = value::index_key(*request.filters[0].value);
    const auto c = model_.column_named(d.table, request.filters[0].property);
    if (key && key->starts_with("n:") && c && !traits_[d.table].numeric[*c]) return std::nullopt;
    // From 2^53 on the engine compares such a float itself.
    const auto number = relational::compared_number(*request.filters[0].value);
    if (number && number->is_float() && !relational::below_2_53(*number)) return std::nullopt;
  }
  return model_.select_children(node, request);
}

}  // namespace vesko::sqlite
