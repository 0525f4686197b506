#pragma once
// The checks made before a query runs: shell use, and every `prefix:name`
// command against the mounted libraries and environments.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ast/ast.hpp"
#include "error/error.hpp"
#include "exec/run/run_options.hpp"

namespace vesko::run {

// A named command whose name is prefixed ("prefix:name").
struct PrefixedCommand {
  std::string text;
  std::vector<Box<CommandArg>> args;
  bool aggregate = false;  // written after "@|"
};

// Prefix and rest at the first ":", when both are non-empty.
std::optional<std::pair<std::string_view, std::string_view>> split_prefix(std::string_view name);

// Appends the command when it is a named command with a prefixed name.
void collect_prefixed_command(const Command& command, std::vector<PrefixedCommand>& out);

// Shell permission, then each prefixed command: a library of that name must be
// usable and accept the call, else an environment of that name must be mounted.
Result<void> check_mounts(const Query& query, const RunOptions& options);
// Whether the query names nothing check_mounts refuses under any options.
bool names_no_commands(const Query& query);
// The same over commands already collected.
Result<void> check_prefixed_commands(bool uses_shell, const std::vector<PrefixedCommand>& commands,
                                     const RunOptions& options);

// At run time: the environment a prefixed text names and the rest of the text.
// An unmounted prefix records the not-mounted diagnostic and answers nothing.
std::optional<std::pair<EnvironmentSpec, std::string>> split_environment_prefix(std::string_view text);

// Removes one final line feed, then a carriage return right before it.
std::string trim_line_end(std::string text);

// The message for a prefix that names neither a library nor an environment.
std::string not_mounted_message(std::string_view prefix);

}  // namespace vesko::run
