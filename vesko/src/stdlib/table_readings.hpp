#pragma once
// The library functions that read a value as a table or reshape lists,
// records and tables: `#`, `#(n)`, `#(@(names))`, `values`, `%`/`columns`,
// `transpose`, `flatten`, `@`/`rows`, `cell`, `header`, `types`, `dim`,
// `keys`, `row-to-header`, `header-to-row` and `[n]`/`[a..b]`. Each reads one subject and
// answers a new value or a message; the caller records "<name>: <message>"
// and goes on with null. The subject is never changed.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ast/ast.hpp"
#include "value/value.hpp"

namespace vesko::stdlib {

using Reading = std::expected<Value, std::string>;

// Whether the name is one of the readings below.
bool is_table_reading(std::string_view name);

// The readings by name, with the call's arguments where they take any.
Reading table_reading(const NamedCall& call, const Value& subject);

// `#`: a list of records as a frame, a list of lists as an array, a list of
// scalars as a one-column sample, a record of lists column-wise.
Reading read_table(const Value& subject);
// `#(n)` and `#(@(names))`: a flat list cut into rows of n.
Reading lay_out_rows(const Value& subject, const CommandArg* arg);
Reading values_of(const Value& subject);
// `%`: a record of columns; values it does not read pass unchanged.
Reading columns_of(const Value& subject);
Reading transpose(const Value& subject);
// Every nested list opened (levels: at most that many), in order; opened
// with a heap stack so the data's depth never reaches the call stack.
Reading flatten(const Value& subject, std::optional<std::int64_t> levels);
// `header`, `types` or `dim` by the name.
Reading table_shape(const Value& subject, std::string_view name);
Reading keys_of(const Value& subject);
// `row-to-header` or `header-to-row` by the name.
Reading move_header(std::string_view name, const Value& subject);
// `@` and `rows`: a table's rows, a record of equal-length lists as records.
Reading row_reading(const Value& subject);
// `[n]` and `[a..b]` on a list or a table: the item or row at a position
// (null where it misses), or a new list or table of the selected ones only.
Reading select_position(const Value& subject, const CommandArg* arg);
// `cell(i; j)`: the two arguments as the row and column indexes.
Reading cell_function(const NamedCall& call, const Value& subject);

}  // namespace vesko::stdlib
