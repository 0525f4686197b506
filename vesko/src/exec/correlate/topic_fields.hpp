#pragma once
// Field chains of the topic (`:a`, `:a:b`) and the projection of values
// along them, for stages that hand a function the fields of their items.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ast/ast.hpp"
#include "value/value.hpp"

namespace vesko::correlate {

// The names of a chain of field reads that ends at the topic, first read
// first; none for any other operand (the bare topic included).
std::optional<std::vector<std::string>> topic_field_path(const Operand& operand);
// A value projected by one field name: a list item by item (nested lists
// too), a record by its first field of that name, a table by a column (by
// name on a frame, by 1-based position on an array); Null otherwise.
Value project_field(const Value& v, std::string_view name);
Value project_path(const Value& v, std::span<const std::string> path);

}  // namespace vesko::correlate
