#pragma once
// What a query asks that this build cannot run yet, as the text that follows
// "not yet supported: "; nothing when every part runs. The checks of joined
// parts, paths and stages call each other, so they live together here, beside
// the dispatcher's routes they read; the run entry, the macro runner, the
// operand checks and the dispatcher's own refusal call them.

#include <optional>
#include <string>
#include <vector>

#include "ast/ast.hpp"

namespace vesko::commands {

// What the query asks that this build cannot evaluate yet, as the text that
// follows "not yet supported: "; nothing when every part can be evaluated.
std::optional<std::string> unsupported_feature(const Query& query);
// The same for one path: its start, its steps and their conditions, and its
// projection.
std::optional<std::string> unsupported_in_branch(const Branch& branch);
// The same for a step list.
std::optional<std::string> unsupported_in_steps(const std::vector<PathElement>& elements);

// What a stage asks that this build cannot run yet, as the text that follows
// "not yet supported: "; nothing when it runs.
std::optional<std::string> unsupported_stage(const Command& stage);

}  // namespace vesko::commands
