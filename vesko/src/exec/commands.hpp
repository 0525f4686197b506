#pragma once
// The pipeline runner: the stages of a query run in order over the capsae.

#include <cstdint>
#include <span>
#include <vector>

#include "ast.hpp"
#include "exec/capsa.hpp"

namespace vesko::commands {

// Runs the stages in order over the capsae, which hold the last stage's
// output on return (unchanged for an empty slice). With `trace` (a
// top-level pipeline) the run's part number follows the stage position,
// base + index + 1. Stages are refused before a run starts until their
// handlers exist; one met here anyway fails the run by its diagnostic.
void run_pipeline(std::span<const Command> stages, std::uint32_t base, bool trace, std::vector<CapsaItem>& capsae);

}  // namespace vesko::commands
