#pragma once
// Indexing a value by position, range of positions or name: "x[2]",
// "x[-1]", "x[2..]", "x["age"]", and a table's cell, row or column with a
// second index, "x[i; j]".

#include <expected>
#include <optional>
#include <string>

#include "ast/ast.hpp"
#include "value/value.hpp"

namespace vesko::stdlib {

// The selected value (Null where a position misses), or a message.
std::expected<Value, std::string> index_value(const Value& v, const IndexPart& first,
                                              const std::optional<IndexPart>& second = std::nullopt);

}  // namespace vesko::stdlib
