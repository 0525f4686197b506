#pragma once
// The implicit field name of an operand: the name a record or key field takes
// when it is written as a bare operand ('%(::price)' makes the field "price").

#include <optional>
#include <string_view>

#include "ast/ast.hpp"

namespace vesko::operand {

// Borrowed from the tree ("ordinal", "edge" and "edges" are constants); none
// for literals, arithmetic, calls and every other computed value.
std::optional<std::string_view> implicit_name(const Operand& operand);

}  // namespace vesko::operand
