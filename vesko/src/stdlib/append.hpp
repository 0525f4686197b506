#pragma once
// What '+|' makes of a topic: the left value gives the shape, a list grows
// by items, a record by fields, a table by rows. Pure: the values given are
// never changed, and every failure is a message for the caller to report.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "value/value.hpp"

namespace vesko::stdlib {

using AppendField = std::pair<std::optional<std::string>, Value>;

std::expected<Value, std::string> append_to_table(const Value& left, std::span<const Value> right, bool overwrite);
// The same for a left value the caller gives up: a list no other value
// shares grows in place, so appending in a loop stays linear.
std::expected<Value, std::string> append_to_table(Value&& left, std::span<const Value> right, bool overwrite);
// Takes the left value over: a list nothing else holds grows in place.
std::expected<Value, std::string> append_row(Value left, std::span<const AppendField> fields, bool overwrite);
// The row that named fields make in a table being built; a name the header
// lacks adds a column (and a null to every row built so far). `row` is the
// 1-based number the new row gets.
std::expected<std::vector<Value>, std::string> row_from_fields(std::optional<std::vector<std::string>>& header,
                                                               std::vector<std::vector<Value>>& rows,
                                                               std::span<const Field> fields, std::size_t row);

}  // namespace vesko::stdlib
