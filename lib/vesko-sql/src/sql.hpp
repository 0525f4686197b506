#pragma once
// SQL SELECT to query text: one statement of a small SQL subset becomes a
// query of the system's own language that answers what SQL answers on the
// same rows, or a refusal that names what no text would keep. The one note
// left says that SELECT * answers the row nodes.
//
// The stages are public for tests: clean -> tokenize -> parse -> translate.
// `handover` (`handover.cpp`) writes a parsed statement again as SQL for a
// database that answers it itself.
// Texts in tokens and in the parsed statement are views into the cleaned
// source or into the token list's own storage, so both must outlive them.
//
// The package `vesko-sql` is one of the three dialect translators (with
// `lib/vesko-xpath` and `lib/vesko-jq`), each a `translate(std::string_view)`
// returning a `Translation`. It may call the core: `encoding/`, `lexer/` and
// `unparse/`.

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "unparse/translation.hpp"

namespace vesko::sql {

enum class SqlErrorKind : std::uint8_t { Syntax, Unsupported };

// A translation failure; to_string() is the display text ValueError carries.
struct SqlError {
  SqlErrorKind kind = SqlErrorKind::Syntax;
  std::string message;
  std::string to_string() const;
};

// ---- tokens ----

struct SqlToken {
  enum class Kind : std::uint8_t { Word, Str, Num, Sym, Op2 };
  Kind kind = Kind::Word;
  char sym = 0;           // Sym: one of ( ) , . * = < > ; - + / % |
  std::string_view text;  // Word, Str, Num, Op2
  bool quoted = false;    // Word: written between double quotes or backquotes
  std::uint32_t at = 0;   // where it stands in the cleaned source, in bytes
  std::uint32_t size = 0;
};

struct SqlTokens {
  std::string_view source;  // the cleaned source the tokens stand in
  std::vector<SqlToken> tokens;
  // Literals whose doubled quotes were undone; a deque so views stay put.
  std::deque<std::string> owned;
};

// `Word("name")`, `Sym(',')`, ... with unprintable characters escaped.
std::string debug_form(const SqlToken& token);
// The optional token at a cursor: "None" or "Some(" + debug form + ")".
std::string debug_form(const SqlToken* token);

// Trims Unicode whitespace at both ends, then every trailing ';'.
std::string_view clean(std::string_view source);
std::expected<SqlTokens, SqlError> tokenize(std::string_view cleaned);

// ---- the parsed statement ----

struct SqlColumn {
  std::string_view name;
  std::optional<std::string_view> qualifier;
};

enum class AggregateKind : std::uint8_t { CountStar, Count, Sum, Avg, Min, Max };

struct SqlAggregate {
  AggregateKind kind = AggregateKind::CountStar;
  std::optional<SqlColumn> argument;  // absent for '*'
};

struct SelectItem {
  enum class Kind : std::uint8_t { AllColumns, Column, Aggregate };
  Kind kind = Kind::AllColumns;
  SqlColumn column;        // Column
  SqlAggregate aggregate;  // Aggregate
  std::optional<std::string_view> alias;
};

struct SqlValue {
  enum class Kind : std::uint8_t { Column, Str, Num, Null };
  Kind kind = Kind::Null;
  bool negative = false;  // Num: a '-' stood before the number
  SqlColumn column;       // Column
  std::string_view text;  // Str, Num (without the sign)
};

enum class PredicateKind : std::uint8_t { Compare, AggregateCompare, Like, IsNull, In, And, Or, Not };

// The data of one leaf condition (every kind but And, Or and Not).
struct SqlLeaf {
  SqlColumn column;            // Compare, Like, IsNull, In
  SqlAggregate aggregate;      // AggregateCompare
  std::string_view op;         // Compare, AggregateCompare: = < > != <= >=
  SqlValue value;              // Compare, AggregateCompare
  std::string_view pattern;    // Like
  bool is_null = false;        // IsNull: IS NULL (true) or IS NOT NULL
  std::vector<SqlValue> values;  // In
};

// One node of a condition tree. Trees live in the statement's flat arrays,
// children by index, so neither building, walking nor dropping a long chain
// recurses.
struct SqlPredicate {
  PredicateKind kind = PredicateKind::Compare;
  std::uint32_t left = 0;   // And, Or, Not: child node; leaves: index into leaves
  std::uint32_t right = 0;  // And, Or: child node
};

struct SqlJoin {
  std::string_view table;
  std::optional<std::string_view> alias;
  SqlColumn on_left;
  SqlColumn on_right;
};

struct SqlOrderBy {
  SqlColumn column;
  bool descending = false;
};

struct SqlSelect {
  bool distinct = false;
  std::vector<SelectItem> items;
  std::string_view from;
  std::optional<std::string_view> from_alias;
  std::optional<SqlJoin> join;
  std::optional<std::uint32_t> where;   // root node
  std::optional<SqlColumn> group_by;
  std::optional<std::uint32_t> having;  // root node
  std::optional<SqlOrderBy> order_by;
  std::optional<std::string_view> limit;

  std::vector<SqlPredicate> nodes;
  std::vector<SqlLeaf> leaves;
};

std::expected<SqlSelect, SqlError> parse(const SqlTokens& tokens);

// ---- translation ----

std::expected<Translation, SqlError> translate(std::string_view source);

// A statement a SQL database may answer itself, written again for SQLite
// from the parse: every name quoted and qualified, literals as written, and
// the order the translation gives made explicit (rowid order, ties in table
// order, DESC turning ties around, groups and distinct values in the order
// their first rows come). None for a statement of a form the translation
// answers in ways SQL does not spell (SELECT *, a join of rows, ...).
struct SqlHandover {
  enum class Shape : std::uint8_t { Records, Column, One };
  Shape shape = Shape::Records;
  std::string sql;
  std::vector<std::string> names;  // Records: each row's keys, in order
  std::size_t width = 0;           // result columns answered; those past it only order
  std::vector<std::string> tables; // the FROM table, then the joined one
  // The rows come in the order SQLite finds them, the column after those
  // answered their rowid: sorted by it, they are the translation's. (An
  // ORDER BY rowid would bind SQLite's choice of plan to the table's order.)
  bool sort_by_rowid = false;
  struct Read {
    std::size_t table = 0;  // into `tables`
    std::string column;
    bool like = false;      // read by LIKE, which writes a real as SQL's text
    bool compared = true;   // compared, ordered, grouped or summed, not only answered
    bool summed = false;    // the argument of SUM or AVG
    // Whether its texts' bytes decide more than the answer shows: a text
    // that is not UTF-8 reads as another text, which orders, pairs and
    // compares with a text beyond ASCII otherwise. (Keys answered show it;
    // an equality or an order against ASCII is the same on both.)
    bool bytes = true;
    bool paired = false;    // a join's key, its rows paired by it
  };
  std::vector<Read> reads;
};
std::optional<SqlHandover> handover(std::string_view source);

// Helpers of the translation, exposed for their own tests.
bool is_register_name(std::string_view text);
std::string_view aggregate_output_name(AggregateKind kind);
std::string escape_regex(std::string_view text);
std::string render_string(std::string_view text);
std::expected<std::string, SqlError> render_name(std::string_view name);

}  // namespace vesko::sql
