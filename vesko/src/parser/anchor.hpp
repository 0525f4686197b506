#pragma once
// Comparing the anchors (starts) of two paths.

#include "ast/ast.hpp"

namespace vesko::parser {

// Same kind and equal contents: names as texts, positions as numbers, the
// expressions of node-id anchors by their written query text (so spacing
// does not matter).
bool anchor_eq(const PathStart& a, const PathStart& b);

}  // namespace vesko::parser
