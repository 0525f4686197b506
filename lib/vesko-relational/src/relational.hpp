#pragma once
// What every database source over the table model shares, whatever its
// backend: the SQL text helpers (identifiers always quoted, values quoted only
// where a portable literal exists), the IN-list keyed read over a source that
// takes a filter text, the figures read out of a planner's text, and the refs
// document that declares references a source cannot declare itself.
//
// The model itself, its lazy reads and push-down, is the core's
// `adapter/relational_model.hpp`. It may call the core and simdjson.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapter/relational_model.hpp"

namespace vesko::relational {

using QuoteIdent = std::string (*)(std::string_view);

// "name" with every inner double quote doubled.
std::string quote_ident(std::string_view name);
// A SQL literal, or none: integers in decimal, finite floats in their shortest
// round-tripping form, texts without backslash or NUL in single quotes.
std::optional<std::string> quote_literal(const Value& v);
// "{} = {}" joined with " AND "; none when empty, a column is out of range or
// a value has no literal.
std::optional<std::string> conditions_text(const TableSpec& table, std::span<const RelCondition> conditions,
                                           QuoteIdent quote);
// " WHERE {}" around conditions_text, or the empty text.
std::string where_clause(const TableSpec& table, std::span<const RelCondition> conditions, QuoteIdent quote);
// The number the engine's comparison reads a value as: an integer or a float,
// or a text that spells a finite number; none for every other value.
std::optional<Value> compared_number(const Value& v);
// Whether a number is below 2^53 in magnitude: there a double holds every
// integer exactly, so a database that reads an integer against a double as
// a double (PostgreSQL) agrees with the engine's exact comparison.
bool below_2_53(const Value& number);

// The unsigned number written right after the first occurrence of the prefix.
std::optional<std::uint64_t> number_after(std::string_view text, std::string_view prefix);

// A database that reads a table, whole or under a filter text (a SQL boolean
// expression without WHERE).
class RelationalSource {
 public:
  virtual ~RelationalSource() = default;
  virtual ReadResult read(std::size_t table, const TableSpec& spec, std::optional<std::string_view> filter) = 0;
};

// The keyed read over a source: "{column} IN ({literals})" as its filter.
KeyedRead in_list(std::shared_ptr<RelationalSource> source, QuoteIdent quote);
// A lazy model whose whole read and keyed read go to the source.
RelationalModel with_source(std::vector<TableSpec> specs, std::shared_ptr<RelationalSource> source, QuoteIdent quote);

// The (field, target) pairs of a refs document {"refs": {"field": "table", ...}}.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> open_refs(std::string_view text);

}  // namespace vesko::relational
