/*
 * Reads the public tables of a PostgreSQL database into a catalogue and serves them as a
 * relational model whose reads, counts and estimates become SQL. PostgresAdapter::open connects,
 * reads the catalogue once and hands the model callbacks that share the connection and the
 * catalogue. The catalogue's specs and declared types run in parallel, by table and then by
 * column, and the callbacks index both with the same numbers. The declared type name settles how a
 * column is selected, how a value is written for a comparison, and whether the server's equality
 * can stand in for the engine's. Where it cannot, the functions answer with none and the engine
 * does the comparing.
 */
#include "vesko-postgres/src/postgres_adapter.hpp"

#include <charconv>
#include <cmath>
#include <unordered_set>

#include "encoding/utf8.hpp"
#include "value/index_key.hpp"
#include "vesko-relational/src/relational.hpp"

namespace vesko::postgres {

namespace {

using relational::quote_ident;

// Result column types, as the server names them.
constexpr Oid kBool = 16;
constexpr Oid kInt8 = 20;
constexpr Oid kInt2 = 21;
constexpr Oid kInt4 = 23;
constexpr Oid kFloat4 = 700;
constexpr Oid kFloat8 = 701;

// Views and foreign tables are left out by the table type. The order by name fixes the position of
// each table in the catalogue.
const std::string kTables =
    "SELECT table_name FROM information_schema.tables WHERE table_schema = 'public' AND table_type = 'BASE TABLE' "
    "ORDER BY table_name";
// The type names come in the spelling of information_schema, such as "character varying" and not
// "varchar"; is_native_type and key_kind compare against exactly these.
const std::string kColumns =
    "SELECT column_name, data_type FROM information_schema.columns WHERE table_schema = 'public' AND table_name = $1 "
    "ORDER BY ordinal_position";
// Gives one row per key column, so the row count tells a single-column key from a composite one.
const std::string kPrimaryKey =
    "SELECT kcu.column_name FROM information_schema.table_constraints tc JOIN information_schema.key_column_usage kcu "
    "ON tc.constraint_name = kcu.constraint_name AND tc.table_schema = kcu.table_schema AND tc.table_name = "
    "kcu.table_name WHERE tc.table_schema = 'public' AND tc.table_name = $1 AND tc.constraint_type = 'PRIMARY KEY' "
    "ORDER BY kcu.ordinal_position";
// Gives the local column, the referenced table and the referenced column. The two-array unnest
// pairs conkey with confkey by position, so a foreign key over two columns yields two rows in key
// order.
const std::string kForeignKeys =
    "SELECT a.attname, cf.relname, af.attname FROM pg_catalog.pg_constraint con JOIN pg_catalog.pg_class c ON c.oid = "
    "con.conrelid JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace JOIN pg_catalog.pg_class cf ON cf.oid = "
    "con.confrelid JOIN LATERAL unnest(con.conkey, con.confkey) WITH ORDINALITY AS k(conkey, confkey, ord) ON true "
    "JOIN pg_catalog.pg_attribute a ON a.attrelid = con.conrelid AND a.attnum = k.conkey JOIN pg_catalog.pg_attribute "
    "af ON af.attrelid = con.confrelid AND af.attnum = k.confkey WHERE con.contype = 'f' AND n.nspname = 'public' AND "
    "c.relname = $1 ORDER BY con.oid, k.ord";

// Text that is valid UTF-8 is copied as it is; other bytes go through a decode and an encode, so
// that what becomes a value or part of a message is encoded text.
std::string valid_text(std::string_view text) {
  if (utf8::valid(text)) return std::string(text);
  return utf8::encode(utf8::decode(text));
}

// The whole text must be one 64-bit decimal number: "+7" gives 7, while "", "7x" and a number out
// of range give none. The plus sign is removed by hand because from_chars does not accept it.
std::optional<std::int64_t> decimal_int(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// The three special values are matched in the server's spelling; anything else must be a number
// from first to last character, or the result is none.
std::optional<double> pg_float(std::string_view s) {
  if (s == "NaN") return std::nan("");
  if (s == "Infinity") return HUGE_VAL;
  if (s == "-Infinity") return -HUGE_VAL;
  double d = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return d;
}

// A cell of a result, by the result column's type.
std::expected<Value, std::string> read_value(const PGresult* r, int row, int col) {
  if (PQgetisnull(r, row, col) != 0) return Value::null();
  // The length comes from libpq, so the view needs no scan for a terminator and stays valid while
  // the result lives. The values made from it below do not depend on the result.
  const std::string_view text(PQgetvalue(r, row, col), static_cast<std::size_t>(PQgetlength(r, row, col)));
  switch (PQftype(r, col)) {
    // In the text format the server writes a boolean as t or f.
    case kBool: return Value::of_bool(text == "t");
    case kInt2:
    case kInt4:
    case kInt8: {
      const auto n = decimal_int(text);
      if (!n) return std::unexpected("cannot read \"" + valid_text(text) + "\" as an integer");
      return Value::of_int(*n);
    }
    case kFloat4: {
      // Parsed in single precision and then widened, so a real cell "0.1" becomes
      // 0.10000000149011612, the value the column holds, and not the double nearest to 0.1.
      float f = 0;
      if (text == "NaN" || text == "Infinity" || text == "-Infinity") return Value::of_float(*pg_float(text));
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), f);
      if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::unexpected("cannot read \"" + valid_text(text) + "\" as a float");
      }
      return Value::of_float(static_cast<double>(f));
    }
    case kFloat8: {
      const auto d = pg_float(text);
      if (!d) return std::unexpected("cannot read \"" + valid_text(text) + "\" as a float");
      return Value::of_float(*d);
    }
    // Covers the text types and the columns select_text casts to text, such as dates and numerics.
    default: return Value::of_text(valid_text(text));
  }
}

// An element of an array literal: double-quoted, " and \ escaped.
void append_element(std::string& out, std::string_view v) {
  // Quoting each element keeps commas, braces, an empty text and the word NULL as data; unquoted,
  // the array parser would give them a meaning of their own.
  out.push_back('"');
  for (char c : v) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

// A character column is matched as bpchar to keep that type's comparison, in which trailing
// padding does not count. Real columns are compared as float8, and AsText columns as text because
// keyed_filter casts them.
std::string_view array_type(KeyKind kind, std::string_view declared) {
  switch (kind) {
    case KeyKind::Integer: return "int8";
    case KeyKind::Float: return "float8";
    case KeyKind::Boolean: return "bool";
    case KeyKind::Text: return declared == "character" ? "bpchar" : "text";
    case KeyKind::AsText: return "text";
  }
  return "text";
}

// The value written in the column's type, or none when it can equal no cell.
// A text is read as a number as the engine's comparison reads it.
std::optional<std::string> typed_value(KeyKind kind, const Value& v) {
  // SQL equality with NULL is not true for any cell, so a null contributes no element.
  if (v.is_null()) return std::nullopt;
  switch (kind) {
    case KeyKind::Integer: {
      if (v.is_bool()) return std::nullopt;
      const std::optional<Value> n = relational::compared_number(v);
      if (n && n->is_int()) return std::to_string(n->int_value());
      std::optional<double> d;
      if (n) d = n->float_value();
      // Exactly integral and inside the 64-bit range.
      if (!d || !std::isfinite(*d) || std::trunc(*d) != *d || *d < -9.2233720368547758e18 || *d >= 9.2233720368547758e18) {
        return std::nullopt;
      }
      return std::to_string(static_cast<std::int64_t>(*d));
    }
    case KeyKind::Float: {
      if (v.is_bool()) return std::nullopt;
      const std::optional<Value> n = relational::compared_number(v);
      // Digits without a fraction are valid input for float8 too, so an integer needs no
      // conversion to double here.
      if (n && n->is_int()) return std::to_string(n->int_value());
      std::optional<double> d;
      if (n) d = n->float_value();
      if (!d || !std::isfinite(*d)) return std::nullopt;
      return relational::quote_literal(Value::of_float(*d));
    }
    case KeyKind::Boolean:
      if (!v.is_bool()) return std::nullopt;
      return std::string(v.bool_value() ? "t" : "f");
    case KeyKind::Text:
    case KeyKind::AsText: {
      std::string t = relational::text_form(v);
      // PostgreSQL text cannot hold a zero byte, and the parameter travels as a C string that
      // would end there and match a shorter text.
      if (t.find('\0') != std::string::npos) return std::nullopt;
      return t;
    }
  }
  return std::nullopt;
}

}  // namespace

// The types whose result text read_value can take as the server sends it; select_text casts all
// others to text. The list must agree with key_kind: each name here has a kind other than AsText
// there, and a name missing here falls to AsText.
bool is_native_type(std::string_view declared) {
  for (std::string_view n : {"real", "text", "bigint", "boolean", "integer", "smallint", "character",
                             "double precision", "character varying"}) {
    if (declared == n) return true;
  }
  return false;
}

KeyKind key_kind(std::string_view declared) {
  if (declared == "smallint" || declared == "integer" || declared == "bigint") return KeyKind::Integer;
  if (declared == "real" || declared == "double precision") return KeyKind::Float;
  if (declared == "boolean") return KeyKind::Boolean;
  if (declared == "text" || declared == "character" || declared == "character varying") return KeyKind::Text;
  return KeyKind::AsText;
}

// Builds one array literal of the distinct values that can match. Integer values 7, 7.0, 7.5 and
// null give {"7"} with a count of 1: the second writes the same text as the first, and the last
// two write none. A count of 0 tells the caller that no row can match.
KeyedParam keyed_param(KeyKind kind, std::string_view, std::span<const Value> values) {
  KeyedParam out;
  out.array = "{";
  std::unordered_set<std::string> seen;
  for (const Value& v : values) {
    auto t = typed_value(kind, v);
    // Duplicates are judged by the written text, after conversion, so equal numbers of different
    // types become one element.
    if (!t || !seen.insert(*t).second) continue;
    if (out.count++ > 0) out.array.push_back(',');
    append_element(out.array, *t);
  }
  out.array.push_back('}');
  return out;
}

// Result column c is spec column c, which the row readers rely on. For an integer id and a date
// column the text is SELECT "id", "day"::text FROM "t" ORDER BY "t"."id". The filter is inserted
// as SQL, so it must come already quoted, as keyed_filter builds it.
std::string select_text(const TableSpec& spec, std::span<const std::string> declared,
                        std::optional<std::string_view> filter) {
  std::string sql = "SELECT ";
  const std::size_t n = std::min(spec.columns.size(), declared.size());
  for (std::size_t c = 0; c < n; ++c) {
    if (c > 0) sql += ", ";
    sql += quote_ident(spec.columns[c]);
    if (!is_native_type(declared[c])) sql += "::text";
  }
  sql += " FROM " + quote_ident(spec.name);
  if (filter) sql += " WHERE " + std::string(*filter);
  if (spec.key_column && *spec.key_column < spec.columns.size()) {
    // The table name in front matters: a bare name would mean the output column, which for a cast
    // key is its text, and would sort "10" before "9".
    sql += " ORDER BY " + quote_ident(spec.name) + "." + quote_ident(spec.columns[*spec.key_column]);
  }
  return sql;
}

// Gives "id" = ANY($1::int8[]) for an integer column and "day"::text = ANY($1::text[]) for a date.
// One array parameter serves any number of values, so the statement text stays the same and its
// prepared form can be used again. The column index must be in range; it is not checked here.
std::string keyed_filter(const TableSpec& spec, std::size_t column, KeyKind kind, std::string_view declared) {
  std::string lhs = quote_ident(spec.columns[column]);
  if (kind == KeyKind::AsText) lhs += "::text";
  return lhs + " = ANY($1::" + std::string(array_type(kind, declared)) + "[])";
}

// One condition of a count as the server compares it where its comparison
// is the engine's: integer and double columns against a number below 2^53
// in magnitude, where the server's reading of an integer against a double
// (as a double) is exact, and any integer against an integer column (neither
// holds a text, so a text
// that spells no number equals none of their cells), and text columns
// against a text that spells no number, byte for byte whatever the
// collation. None elsewhere: real (float4) cells the engine reads by their
// text, padded characters, numeric texts, every other type.
struct CountTerm {
  std::string condition;  // over the parameter `$N`; empty: no cell can hold the value
  std::string param;
};

// Three outcomes to keep apart: none means the server must not be asked, a term with an empty
// condition means no cell can match, and a filled term is SQL with its one parameter. Here n is
// the placeholder's number, counted from 1.
std::optional<CountTerm> count_term(const std::string& column, std::string_view declared, const Value& value,
                                    std::size_t n) {
  const KeyKind kind = key_kind(declared);
  const std::optional<Value> number = relational::compared_number(value);
  const std::string col = quote_ident(column);
  const std::string param = "$" + std::to_string(n);
  if (kind == KeyKind::Integer || (kind == KeyKind::Float && declared == "double precision")) {
    if (!number) {
      // A value that is neither a number nor a text, such as a boolean or a null, is left to the
      // engine.
      if (!value.is_text()) return std::nullopt;
      return CountTerm{};
    }
    std::string literal;
    if (number->is_int()) {
      // From 2^53 on, neighbouring integers share a double: 9007199254740993 would be compared as
      // 9007199254740992 and could count cells that differ from it. An integer column compares as
      // int8 and needs no such limit.
      if (kind == KeyKind::Float && !relational::below_2_53(*number)) return std::nullopt;
      literal = std::to_string(number->int_value());
    } else {
      if (!relational::below_2_53(*number)) return std::nullopt;
      const double f = number->float_value();
      // A fraction such as 2.5 equals no integer cell, so the term is empty and adds nothing to
      // the query.
      if (kind == KeyKind::Integer && std::trunc(f) != f) return CountTerm{};
      // An integral float is written as an integer, 7.0 as "7", because int8 input does not accept
      // a decimal point. The check against 2^53 above keeps the cast in range.
      auto text = kind == KeyKind::Integer ? std::optional(std::to_string(static_cast<std::int64_t>(f)))
                                           : relational::quote_literal(*number);
      if (!text) return std::nullopt;
      literal = std::move(*text);
    }
    return CountTerm{col + " = " + param + "::" + (kind == KeyKind::Integer ? "int8" : "float8"), std::move(literal)};
  }
  if (kind == KeyKind::Text && declared != "character") {
    // A text that spells a number is refused because the engine takes "7" and "007" as equal,
    // while the server compares them as different texts.
    if (number || !value.is_text() || value.text().find('\0') != std::string_view::npos) return std::nullopt;
    // The equality finds the rows through an index; the bytes decide under
    // a collation that equates other texts.
    return CountTerm{col + " = " + param + "::text AND convert_to(" + col + ", 'UTF8') = convert_to(" + param +
                         "::text, 'UTF8')",
                     std::string(value.text())};
  }
  return std::nullopt;
}

// The rows whose cells equal the values in every condition's column, counted
// by the server where each comparison is the engine's; none elsewhere.
std::optional<std::uint64_t> keyed_count(Connection& db, const TableSpec& spec, std::span<const std::string> declared,
                                         std::span<const RelCondition> conditions) {
  std::string where;
  std::vector<std::optional<std::string>> params;
  params.reserve(conditions.size());
  bool none = false;  // a condition no cell can meet: the count is 0 once every other is known countable
  for (const RelCondition& c : conditions) {
    // A SQL column's comparison is the engine's to count here.
    if (c.kind != 0) return std::nullopt;
    if (c.column >= spec.columns.size() || c.column >= declared.size()) return std::nullopt;
    // The number follows the parameters kept so far and not the conditions seen, so a condition
    // that adds no parameter leaves no gap: if the first of two adds none, the second still uses
    // $1.
    auto term = count_term(spec.columns[c.column], declared[c.column], c.value, params.size() + 1);
    if (!term) return std::nullopt;
    if (term->condition.empty()) {
      none = true;
      continue;
    }
    if (!where.empty()) where += " AND ";
    where += term->condition;
    params.emplace_back(std::move(term->param));
  }
  // Reached when all conditions have proved countable, so zero is exact and no query is needed.
  if (none) return 0;
  const std::string sql = "SELECT count(*) FROM " + quote_ident(spec.name) + " WHERE " + where;
  // Sent unprepared, so the varying combinations of conditions do not fill the connection's map of
  // prepared statements.
  auto result = db.run(sql, params, false);
  // A failed query is not reported as an error: none sends the caller to the engine's own count.
  if (!result || result->rows() != 1) return std::nullopt;
  const std::string_view text = result->text(0, 0);
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// Reads the planner's figures from the top node, which stand for the whole query. For "Seq Scan on
// t (cost=0.00..18.50 rows=850 width=36)" the nodes range from 0 to 850 and the bytes from 0 to
// 850 * 36 = 30600. The lower bounds are 0 because the planner's figure is a guess and not a
// minimum.
std::expected<Estimate, std::string> estimate_from_plan(std::optional<std::string_view> top_line) {
  if (!top_line) return std::unexpected(std::string("an empty plan"));
  const auto rows = relational::number_after(*top_line, "rows=");
  if (!rows) return std::unexpected(std::string("no row estimate"));
  Estimate e;
  e.known = true;
  e.nodes = {0, *rows};
  // The width is optional, unlike the row count: without it the estimate still holds, with its
  // byte range left as it was.
  if (const auto width = relational::number_after(*top_line, "width=")) {
    std::uint64_t bytes = 0;
    // A product beyond 64 bits would wrap to a small number and make a huge read look cheap, so it
    // becomes unbounded.
    if (__builtin_mul_overflow(*rows, *width, &bytes)) bytes = Estimate::kUnbounded;
    e.bytes = Estimate::Range{0, bytes};
  }
  e.requests = 1;
  e.latency = Estimate::Latency::Remote;
  e.confidence = Estimate::Confidence::Guess;
  return e;
}

// Makes one query for the tables and three for each table. The first error ends the whole read, so
// a caller does not get a partial catalogue.
std::expected<Catalogue, PostgresError> read_catalogue(Connection& db) {
  const auto fail = [](std::string m) { return std::unexpected(PostgresError{std::move(m)}); };
  auto tables = db.run(kTables, {}, false);
  if (!tables) return fail(std::move(tables.error()));
  Catalogue cat;
  for (int i = 0; i < tables->rows(); ++i) {
    const std::string name(tables->text(i, 0));
    const std::vector<std::optional<std::string>> param{name};
    TableSpec spec;
    spec.name = name;
    std::vector<std::string> declared;
    // Prepared, because the same three texts run again for each table with another name as $1; the
    // server parses each of them once per connection.
    auto columns = db.run(kColumns, param, true);
    if (!columns) return fail(std::move(columns.error()));
    for (int r = 0; r < columns->rows(); ++r) {
      spec.columns.emplace_back(columns->text(r, 0));
      declared.emplace_back(columns->text(r, 1));
    }
    // Turns a column name into its position in the spec, which is how keys and references are
    // stored. The columns must be filled in before this is called.
    const auto column_of = [&](std::string_view col) -> std::optional<std::size_t> {
      for (std::size_t c = 0; c < spec.columns.size(); ++c) {
        if (spec.columns[c] == col) return c;
      }
      return std::nullopt;
    };
    auto key = db.run(kPrimaryKey, param, true);
    if (!key) return fail(std::move(key.error()));
    // A composite or missing primary key leaves key_column empty; the keyed read then refuses the
    // table, and select_text gives it no ORDER BY.
    if (key->rows() == 1) spec.key_column = column_of(key->text(0, 0));
    auto fks = db.run(kForeignKeys, param, true);
    if (!fks) return fail(std::move(fks.error()));
    for (int r = 0; r < fks->rows(); ++r) {
      const auto from = column_of(fks->text(r, 0));
      // A reference whose local column is not among the listed columns has no position to store
      // and is left out.
      if (!from) continue;
      // A foreign key over several columns becomes one reference for each column pair.
      spec.references.push_back(TableRef{std::string(fks->text(r, 1)), *from, std::string(fks->text(r, 2))});
    }
    // Pushed together once the table is complete, so that index t means the same table in both
    // vectors.
    cat.specs.push_back(std::move(spec));
    cat.declared.push_back(std::move(declared));
  }
  return cat;
}

std::expected<PostgresAdapter, PostgresError> PostgresAdapter::open(std::string_view target) {
  auto db = Connection::open(target, limits_from_environment());
  if (!db) return std::unexpected(std::move(db.error()));
  auto cat = read_catalogue(**db);
  if (!cat) return std::unexpected(std::move(cat.error()));
  // Checked before the model is built, so a catalogue that cannot be addressed ends as an error of
  // open.
  if (auto refusal = relational::addressing_refusal(cat->specs)) return std::unexpected(PostgresError{*refusal});
  // Shared and constant: the callbacks below and the adapter each hold a reference, so the
  // catalogue and the connection live as long as the model can still call for them.
  auto catalogue = std::make_shared<const Catalogue>(std::move(*cat));
  std::shared_ptr<Connection> conn = std::move(*db);
  RelationalModel model = RelationalModel::with_streamed_reads(
      catalogue->specs,
      [conn, catalogue](std::size_t t, const TableSpec& spec,
                        const relational::RowSink& sink) -> std::expected<void, std::string> {
        const std::string sql = select_text(spec, catalogue->declared[t], std::nullopt);
        const std::size_t n = std::min(spec.columns.size(), catalogue->declared[t].size());
        // One row object is refilled for all rows to avoid allocating each time. The sink sees it
        // by reference, and its contents change with the next row.
        SourceRow row;
        std::int64_t position = 0;
        return conn->stream(sql, {}, false, [&](const PGresult* r) -> std::expected<void, std::string> {
          // Rows are numbered from 1 in the order they arrive, which is key order when the table
          // has a key.
          row.rowid = ++position;
          row.cells.clear();
          row.cells.reserve(n);
          for (std::size_t c = 0; c < n; ++c) {
            // In single-row mode each result holds one row, so the row index is 0 whatever the
            // position in the table.
            auto v = read_value(r, 0, static_cast<int>(c));
            if (!v) return std::unexpected(std::move(v.error()));
            row.cells.push_back(std::move(*v));
          }
          sink(row);
          return {};
        });
      });
  model.with_keyed_read([conn, catalogue](std::size_t t, const TableSpec& spec, std::optional<std::size_t> column,
                                          std::span<const Value> values) -> relational::ReadResult {
    // Rows without a key are named by their position in the whole read.
    if (!spec.key_column) return std::unexpected(std::string("rows are named by position"));
    // Without a named column the values are matched against the primary key.
    const std::size_t match = column.value_or(*spec.key_column);
    const auto& declared = catalogue->declared[t];
    if (match >= spec.columns.size() || match >= declared.size()) return std::unexpected(std::string("no such column"));
    const KeyKind kind = key_kind(declared[match]);
    KeyedParam param = keyed_param(kind, declared[match], values);
    // No value can equal a cell, so the answer is an empty list without a trip to the server.
    if (param.count == 0) return std::vector<SourceRow>{};
    const std::string sql = select_text(spec, declared, keyed_filter(spec, match, kind, declared[match]));
    const std::size_t n = std::min(spec.columns.size(), declared.size());
    std::vector<SourceRow> rows;
    // Prepared, because the text depends on the table and the column but not on the values, so
    // later reads of the same column reuse it. The error return below discards the rows gathered
    // before a failure.
    auto read = conn->stream(sql, {std::move(param.array)}, true,
                             [&](const PGresult* r) -> std::expected<void, std::string> {
                               SourceRow& row = rows.emplace_back();
                               row.cells.reserve(n);
                               for (std::size_t c = 0; c < n; ++c) {
                                 auto v = read_value(r, 0, static_cast<int>(c));
                                 if (!v) return std::unexpected(std::move(v.error()));
                                 row.cells.push_back(std::move(*v));
                               }
                               return {};
                             });
    if (!read) return std::unexpected(std::move(read.error()));
    return rows;
  });
  model.with_planner(std::make_shared<const relational::Planner>(
      [conn](std::size_t, const TableSpec& spec,
             std::span<const RelCondition> conditions) -> std::expected<Estimate, std::string> {
        // A plain EXPLAIN plans the query without running it. The conditions are written into the
        // text itself, so no parameters are passed and the statement is not prepared.
        const std::string sql =
            "EXPLAIN SELECT * FROM " + quote_ident(spec.name) + relational::where_clause(spec, conditions, quote_ident);
        auto plan = conn->run(sql, {}, false);
        if (!plan) return std::unexpected(std::move(plan.error()));
        // Checked before the cell is read, since text(0, 0) needs a row and a column to exist; an
        // empty plan becomes an error and not an estimate of zero.
        if (plan->rows() == 0 || PQnfields(plan->get()) == 0) return estimate_from_plan(std::nullopt);
        return estimate_from_plan(plan->text(0, 0));
      }));
  model.with_keyed_count([conn, catalogue](std::size_t t, const TableSpec& spec,
                                           std::span<const RelCondition> conditions) -> std::optional<std::uint64_t> {
    return keyed_count(*conn, spec, catalogue->declared[t], conditions);
  });
  return PostgresAdapter(std::move(model), std::move(catalogue));
}

// Lists the names of a node's children once each, in the order of their first appearance. Children
// without a name are skipped.
std::vector<std::string> PostgresAdapter::field_names(NodeId node) const {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (NodeId child : model_.children(node)) {
    const AdapterText name = model_.name(child);
    if (!name) continue;
    // A row lists only the columns whose cells hold a value.
    const auto d = model_.decode(child);
    // Only cells are tested for a value; named children of other kinds are listed as they are.
    if (d.kind == RelationalModel::Decoded::Kind::Cell) {
      const auto v = model_.default_value(child);
      if (!v || v->is_null()) continue;
    }
    std::string text(name.view());
    if (seen.insert(text).second) out.push_back(std::move(text));
  }
  return out;
}

// Node 0 is accepted without asking the model. Any other node counts as present when the model can
// give it a parent or a name.
bool PostgresAdapter::contains_node(NodeId node) const {
  if (node == 0) return true;
  return model_.parent(node).has_value() || model_.name(node).has_value();
}

// Decides whether an equality filter may go to the keyed read. Returning none leaves the filtering
// to the engine; the cases not refused here are passed on to the model, which may still decline.
std::optional<Selection> PostgresAdapter::select_children(NodeId node, const StepRequest& request) const {
  // The query's equality holds a text that spells a number equal to every
  // spelling of it ("7" = "007"): only a numeric column keeps one spelling,
  // so elsewhere such a value is filtered by the engine over the whole
  // table. A boolean column is always filtered by the engine.
  const auto d = model_.decode(node);
  // The checks concern a table's rows selected by exactly one filter with a value and no name;
  // other requests go straight to the model.
  if (d.kind == RelationalModel::Decoded::Kind::Table && !request.name && request.filters.size() == 1 &&
      request.filters[0].value != nullptr) {
    const auto c = model_.column_named(d.table, request.filters[0].property);
    if (c && *c < catalogue_->declared[d.table].size()) {
      const KeyKind kind = key_kind(catalogue_->declared[d.table][*c]);
      const auto key = value::index_key(*request.filters[0].value);
      if (kind == KeyKind::Boolean) return std::nullopt;
      if ((kind == KeyKind::Text || kind == KeyKind::AsText) && key && key->starts_with("n:")) return std::nullopt;
      // From 2^53 on an integer column's keyed read is left to the engine,
      // as the counts leave it.
      const auto number = relational::compared_number(*request.filters[0].value);
      // Applies to floats alone: a filter of 1e16 is left to the engine, while the integer
      // 9007199254740993 still goes to the keyed read, where it is written digit for digit.
      if (kind == KeyKind::Integer && number && number->is_float() && !relational::below_2_53(*number)) {
        return std::nullopt;
      }
    }
  }
  return model_.select_children(node, request);
}

}  // namespace vesko::postgres
