#include "exec/run/mounts.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "exec/commands/child_texts.hpp"
#include "exec/run/run.hpp"
#include "reflect/analyses.hpp"

namespace vesko::run {

namespace {

// The first sh(...) stage, anywhere in the query, whose command is not
// written text.
class UnwrittenShellProbe : public reflect::SyntaxVisitor {
 public:
  bool found = false;

 protected:
  void visit_step(const PathElement& step) override {
    if (!found) walk_step(step);
  }
  void visit_command(const Command& command) override {
    if (found) return;
    const NamedCall* call = nullptr;
    if (const auto* n = std::get_if<Command::Named>(&command.stage)) call = &n->call;
    if (const auto* a = std::get_if<Command::Aggregate>(&command.stage)) call = &a->call;
    if (call != nullptr && call->name == "sh" && !commands::shell_command_written(*call)) {
      found = true;
      return;
    }
    walk_command(command);
  }
  void visit_operand(const Operand& operand) override {
    if (!found) walk_operand(operand);
  }
};

}  // namespace

std::optional<std::pair<std::string_view, std::string_view>> split_prefix(std::string_view name) {
  const std::size_t colon = name.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == name.size()) return std::nullopt;
  return std::pair{name.substr(0, colon), name.substr(colon + 1)};
}

void collect_prefixed_command(const Command& command, std::vector<PrefixedCommand>& out) {
  const NamedCall* call = nullptr;
  bool aggregate = false;
  if (const auto* n = std::get_if<Command::Named>(&command.stage)) {
    call = &n->call;
  } else if (const auto* a = std::get_if<Command::Aggregate>(&command.stage)) {
    call = &a->call;
    aggregate = true;
  }
  if (call == nullptr || !split_prefix(call->name)) return;
  out.push_back(PrefixedCommand{call->name, call->operands, aggregate});
}

std::string not_mounted_message(std::string_view prefix) {
  return fmt::format("environment '{0}' is not mounted; mount it from the command line ('{0}=exec:DIR', '{0}=shell:')",
                     prefix);
}

Result<void> check_prefixed_commands(bool uses_shell, const std::vector<PrefixedCommand>& commands,
                                     const RunOptions& options) {
  if (uses_shell && !options.shell_permitted()) {
    return fail(VeskoError::unsupported(std::string(commands::kShellPermissionMessage)));
  }
  std::vector<std::string_view> asked;  // library prefixes already asked about usability
  for (const PrefixedCommand& c : commands) {
    const auto parts = split_prefix(c.text);
    if (!parts) continue;
    const auto [prefix, rest] = *parts;
    const auto lib = std::find_if(options.libraries.begin(), options.libraries.end(),
                                  [&](const auto& l) { return l && l->name() == prefix; });
    if (lib != options.libraries.end()) {
      if (std::find(asked.begin(), asked.end(), prefix) == asked.end()) {
        if (auto reason = (*lib)->unusable_reason()) {
          return fail(VeskoError::unsupported(fmt::format("library '{}' is not usable here: {}", prefix, *reason)));
        }
        asked.push_back(prefix);
      }
      if (auto refusal = (*lib)->check_call(rest, c.args, c.aggregate)) {
        return fail(VeskoError::unsupported(std::move(*refusal)));
      }
      continue;
    }
    const bool mounted = std::any_of(options.environments.begin(), options.environments.end(),
                                     [&](const EnvironmentSpec& e) { return e.name == prefix; });
    if (!mounted) return fail(VeskoError::unsupported(not_mounted_message(prefix)));
  }
  return {};
}

Result<void> check_mounts(const Query& query, const RunOptions& options) {
  // Before the permission: such a command is refused whatever the options.
  UnwrittenShellProbe unwritten;
  unwritten.walk_query(query);
  if (unwritten.found) return fail(VeskoError::unsupported(std::string(commands::kShellArgumentMessage)));
  reflect::ShellProbe shell;
  shell.walk_query(query);
  if (shell.found && !options.shell_permitted()) return check_prefixed_commands(true, {}, options);
  reflect::LibraryCallCollector collector;
  collector.walk_query(query);
  std::vector<PrefixedCommand> commands;
  commands.reserve(collector.calls.size());
  for (reflect::LibraryCall& call : collector.calls) {
    commands.push_back(PrefixedCommand{std::move(call.name), std::move(call.args), call.aggregate});
  }
  return check_prefixed_commands(shell.found, commands, options);
}

bool names_no_commands(const Query& query) {
  UnwrittenShellProbe unwritten;
  unwritten.walk_query(query);
  if (unwritten.found) return false;
  reflect::ShellProbe shell;
  shell.walk_query(query);
  if (shell.found) return false;
  reflect::LibraryCallCollector collector;
  collector.walk_query(query);
  return collector.calls.empty();
}

std::optional<std::pair<EnvironmentSpec, std::string>> split_environment_prefix(std::string_view text) {
  const auto parts = split_prefix(text);
  if (!parts) return std::nullopt;
  if (auto env = find_environment(parts->first)) return std::pair{std::move(*env), std::string(parts->second)};
  RunStack::set_diagnostic(not_mounted_message(parts->first));
  return std::nullopt;
}

std::string trim_line_end(std::string text) {
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
  }
  return text;
}

}  // namespace vesko::run
