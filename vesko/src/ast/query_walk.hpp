#pragma once
// Walks over a parsed query's pipeline commands, as the checks made before a
// run need them: joined parts first, then the path, then the pipeline in
// order, each command before the commands nested inside it.

#include <functional>

#include "ast/ast.hpp"

namespace vesko::query {

// Hands every pipeline command of the query to `visit`, nested ones included.
// Value expressions and conditions are not entered.
void walk_commands(const Query& q, const std::function<void(const Command&)>& visit);

// Whether a shell stage sh(...) occurs anywhere the walk reaches.
bool uses_shell(const Query& q);

}  // namespace vesko::query
