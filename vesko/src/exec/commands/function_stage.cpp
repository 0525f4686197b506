#include "exec/commands/function_stage.hpp"

namespace vesko::commands {

// The scalar functions are not built yet: every name is refused before a run.
bool scalar_function_runs(std::string_view) { return false; }

}  // namespace vesko::commands
