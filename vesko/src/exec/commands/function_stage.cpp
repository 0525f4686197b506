#include "exec/commands/function_stage.hpp"

#include "exec/commands/scalar_function.hpp"

namespace vesko::commands {

bool scalar_function_runs(std::string_view name) { return stdlib::scalar_function_built(name); }

}  // namespace vesko::commands
