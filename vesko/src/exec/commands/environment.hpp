#pragma once
// Running one command of a mounted environment, and the small conversions
// of the prefixed stages that do not depend on the document: the program's
// argument vector, option names against a library command's options, the
// input lines of the whole-list form and the splitting of output lines.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ast/ast.hpp"
#include "exec/run/run_options.hpp"
#include "value/value.hpp"

namespace vesko::commands {

struct EnvOutcome {
  enum class Kind : std::uint8_t {
    Output,   // the program's standard output (repaired UTF-8)
    Failed,   // it ran and did not succeed, or its end could not be read
    Missing,  // not found, not started, or past a limit: the stage stops
  };
  Kind kind;
  std::string text;  // the output, or the message
};

// Whether an argument is the topic itself ('$_', not an expression holding
// it): the call then takes no implicit input.
bool names_topic(const NamedCall& call);

using NamedWords = std::vector<std::pair<std::string, std::optional<std::string>>>;
using NamedValues = std::vector<std::pair<std::string, std::optional<Value>>>;

// Named arguments first ("--name=word" for a long name with a word, name and
// word as two items for any other, the name alone without a word), then the
// positional words.
std::vector<std::string> build_argv(const NamedWords& named, const std::vector<std::string>& positional);

// Every name replaced by the long name of the first option it matches ("--x"
// by long name or short form, anything else by short form), else stripped of
// its leading dashes. Values stay with their names.
NamedValues normalize_options(NamedValues named, const run::CommandSpec& spec);

// The program of `command` in `env` with `argv`, `input` on its standard
// input (a line end added when it is not empty and lacks one). Blocks until
// the program has ended or a limit has been passed.
EnvOutcome run_environment_command(const run::EnvironmentSpec& env, std::string_view command,
                                   const std::vector<std::string>& argv, std::string_view input);

// One line of the whole-list input: a list or a record as JSON, anything
// else in its text form (Null empty).
void append_input_line(const Value& v, std::string& out);

// The output's lines: a line feed ends a line (a carriage return before it
// goes with it), text after the last one is a line only when not empty, and
// carriage returns left at a line's end are removed.
std::vector<std::string_view> output_lines(std::string_view output);

}  // namespace vesko::commands
