#pragma once
// The conditions by which the evaluator offers a step's predicates to the
// adapter: the equality of a bare property read with a literal, written
// either way round (`::name = 7`, `7 = ::name`), and the order of such a read
// against a number literal.

#include <optional>
#include <string_view>
#include <vector>

#include "adapter/adapter.hpp"
#include "ast/ast.hpp"
#include "value/value.hpp"

namespace vesko::correlate {

// A condition offered to a source: the planner's operator code, the property
// and the literal, borrowed from the predicate; or, for a float literal that
// holds an integer below 2^53, that integer: every cell equals 7.0 exactly
// when it equals 7, and sources match integers by every spelling.
struct OfferedFilter {
  std::uint8_t kind = 0;
  std::string_view property;
  const Value* literal = nullptr;
  std::optional<Value> integer;
  // Kinds 6 to 11 (adapter.hpp): the cell's name test, the text the cell is
  // matched or ordered against, the number literal, whether every number holds.
  const Regex* name_test = nullptr;
  std::optional<Value> text = std::nullopt;
  const Value* number = nullptr;
  bool numbers = false;
  bool text_affinity = false;
  std::uint16_t arity = 0;
  StepFilter filter() const {
    StepFilter f{kind, property, text ? &*text : integer ? &*integer : literal};
    f.name_test = name_test;
    f.number = number;
    f.numbers = numbers;
    f.text_affinity = text_affinity;
    f.arity = arity;
    return f;
  }
};

// `::name = "text"` or `::name = 7` (or `7.0`), either way round: the
// equality a child step offers the source (which must answer every child the
// query's equality would keep, and may answer more); none for every other form.
std::optional<OfferedFilter> step_equality_filter(const Predicate& predicate);

// `::name OP number` with OP one of "<", "<=", ">", ">=" and an integer or
// float literal (either way round), as a filter of kind 2, 3, 4 or 5 (the
// planner's codes); none for every other form.
std::optional<OfferedFilter> number_order_filter(const Predicate& predicate);

// A SQL column compared as SQL compares it, in the forms the SQL
// translation writes over a row's cell ("/name::" or "/(regex)::", or
// "/(regex):::sql", which reads a boolean as 1 or 0 and which no source
// offered a filter holds): its text
// form matched (`== "x"`, kind 6); a text equal to a literal or a number
// equal to it, or to the literal text where the column's affinity is
// numeric (kind 7); a text ordered against a text by its bytes or a
// number against a number, each value by its own kind or by the column's
// affinity (kinds 8 to 11). None for every other form.
std::optional<OfferedFilter> sql_column_filter(const Predicate& predicate);

// The equality a child step's first predicate offers: that predicate when it
// is one, else the first equality among the terms of its top "&&" chain
// (every child the whole condition keeps passes each of its terms).
std::optional<OfferedFilter> leading_equality(const Step& step);

// Every condition of the step's predicates, each an equality or a number
// order, the terms of a "&&" chain one by one: what a source must apply all
// of to count the step. A SQL column's comparisons may also come joined by
// "||" (kind 14 and its terms), and a cell tested for a value, as the SQL
// translation writes IS NULL and IS NOT NULL (kinds 12 and 13), or matched
// as it writes LIKE over texts and integers (kind 15). False, with `out`
// unspecified, when any predicate or term is of another form.
bool offered_conjunction(const Step& step, std::vector<OfferedFilter>& out);

// The order with a limit that a query's first stages keep the first rows of,
// offered with the last step of its one path (`step`): `@| top(n; key)`,
// `@| sort_by(key) @| first(n)`, `@| sort_by(key) [@| sort_by(-$ord)]
// @| [..n]` as the SQL translation writes ORDER BY … LIMIT, and `@| first(n)`
// or `@| [..n]` alone (listing order: no property, no name test); the key a plain
// property read (`::v`) or a column as the translation reads one to order
// by. The order's names and regex are borrowed from the query.
struct OfferedOrder {
  const Step* step = nullptr;
  StepOrder order;
};
std::optional<OfferedOrder> offered_order(const Query& query);

// What a query of one path reads of the children its last step keeps
// (`StepRequest::reads_of`): the property its path ends in, nothing under
// a count, each whole where the path's nodes are the answer.
struct OfferedReads {
  const Step* step = nullptr;
  StepRequest::Reads reads_of = StepRequest::Reads::Unknown;
  std::vector<std::string> names;
};
std::optional<OfferedReads> offered_reads(const Query& query);

// `(::::affinity = "TEXT" ? (header test ? "" : refused) : null)`, the last
// arm of the SQL translation's read of a column: the empty text where a row
// of TEXT columns (a CSV file's) holds no value in it, a refusal where its
// header lacks the column.
bool blank_text_read(const Operand& operand);

}  // namespace vesko::correlate
