#include "exec/commands/environment.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "error/error.hpp"
#include "error/interrupt.hpp"
#include "exec/commands/child_texts.hpp"
#include "exec/run/run.hpp"
#include "platform/child.hpp"

namespace vesko::commands {

namespace {

// The shell runs the command named in $0 with the arguments in "$@", each
// exactly as given: nothing is split or expanded.
constexpr std::string_view kShellScript = "\"$0\" \"$@\"";

std::string strip_dashes(std::string name) {
  const std::size_t first = name.find_first_not_of('-');
  name.erase(0, first == std::string::npos ? name.size() : first);
  return name;
}

const run::OptionSpec* match_option(std::string_view name, const run::CommandSpec& spec) {
  const bool long_form = name.size() >= 2 && name.starts_with("--");
  for (const run::OptionSpec& o : spec.options) {
    if (long_form && o.long_name == name.substr(2)) return &o;
    if (o.short_name && *o.short_name == name) return &o;
  }
  return nullptr;
}

// One file name of the directory: no separator, no NUL, not "." or "..".
bool single_file_name(std::string_view command) {
  return !command.empty() && command != "." && command != ".." && command.find('/') == std::string_view::npos &&
         command.find('\0') == std::string_view::npos;
}

std::string unsupported_text(std::string message) { return VeskoError::unsupported(std::move(message)).to_string(); }

}  // namespace

bool names_topic(const NamedCall& call) {
  for (const Box<CommandArg>& arg : call.operands) {
    const Operand* operand = nullptr;
    if (const auto* expr = arg->as<CommandArg::Expression>()) operand = expr->value.get();
    if (const auto* option = arg->as<CommandArg::Option>()) operand = option->value.get();
    if (operand != nullptr && std::holds_alternative<Operand::Topic>(operand->form)) return true;
  }
  return false;
}

std::vector<std::string> build_argv(const NamedWords& named, const std::vector<std::string>& positional) {
  std::vector<std::string> out;
  out.reserve(named.size() * 2 + positional.size());
  for (const auto& [name, word] : named) {
    if (!word) {
      out.push_back(name);
    } else if (name.size() >= 2 && name.starts_with("--")) {
      out.push_back(name + "=" + *word);
    } else {
      out.push_back(name);
      out.push_back(*word);
    }
  }
  out.insert(out.end(), positional.begin(), positional.end());
  return out;
}

NamedValues normalize_options(NamedValues named, const run::CommandSpec& spec) {
  for (auto& [name, value] : named) {
    const run::OptionSpec* o = spec.options.empty() ? nullptr : match_option(name, spec);
    name = o ? o->long_name : strip_dashes(std::move(name));
  }
  return named;
}

EnvOutcome run_environment_command(const run::EnvironmentSpec& env, std::string_view command,
                                   const std::vector<std::string>& argv, std::string_view input) {
  platform::ChildSpec spec;
  if (env.shell) {
    spec.program = "sh";
    spec.args.reserve(argv.size() + 3);
    spec.args.emplace_back("-c");
    spec.args.emplace_back(kShellScript);
    spec.args.emplace_back(command);
  } else {
    const std::string& path = env.directory;
    struct stat st;
    const bool directory = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (directory) {
      std::string program = path;
      if (!program.empty() && program.back() != '/') program += '/';
      program += command;
      struct stat file;
      if (!single_file_name(command) || ::stat(program.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) {
        return {EnvOutcome::Kind::Missing,
                unsupported_text(fmt::format("environment '{}' has no command '{}' (exec:{})", env.name, command, path))};
      }
      spec.program = std::move(program);
    } else {
      const std::size_t slash = path.rfind('/');
      const std::string_view file_name = slash == std::string::npos ? std::string_view(path)
                                                                     : std::string_view(path).substr(slash + 1);
      const std::size_t dot = file_name.rfind('.');
      const std::string_view stem = dot == std::string_view::npos || dot == 0 ? file_name : file_name.substr(0, dot);
      if (command != file_name && command != stem) {
        return {EnvOutcome::Kind::Missing,
                unsupported_text(fmt::format("environment '{}' has one command, '{}' (exec:{}), not '{}'", env.name,
                                             stem, path, command))};
      }
      // A bare file name is the mounted file, never a program of the search path.
      spec.program = slash == std::string::npos ? "./" + path : path;
    }
  }
  spec.args.insert(spec.args.end(), argv.begin(), argv.end());
  std::string fed;
  if (!input.empty()) {
    fed.reserve(input.size() + 1);
    fed.assign(input);
    if (fed.back() != '\n') fed += '\n';
    spec.input = std::string_view(fed);
  }
  spec.limits.wall = run::child_time_limit();
  auto ran = platform::run_child(spec);
  if (!ran) {
    const std::string& detail = ran.error().detail;
    switch (ran.error().kind) {
      case platform::ChildFailure::NotFound:
      case platform::ChildFailure::CannotStart:
        return {EnvOutcome::Kind::Missing, fmt::format("environment '{}': cannot run '{}': {}", env.name, command, detail)};
      case platform::ChildFailure::TimedOut:
        return {EnvOutcome::Kind::Missing, fmt::format("environment '{}': '{}' did not finish within {} s", env.name,
                                                       command, limit_seconds(spec.limits.wall))};
      case platform::ChildFailure::TooMuchOutput:
        return {EnvOutcome::Kind::Missing, fmt::format("environment '{}': '{}' wrote more than {} bytes", env.name,
                                                       command, spec.limits.output_cap)};
      case platform::ChildFailure::Interrupted:
        return {EnvOutcome::Kind::Missing, std::string(interrupt::kInterruptedMessage)};
      case platform::ChildFailure::WaitFailed:
        return {EnvOutcome::Kind::Failed, fmt::format("environment '{}': '{}' did not finish: {}", env.name, command, detail)};
    }
  }
  if (env.shell && !ran->signalled && ran->code == 127) {
    return {EnvOutcome::Kind::Missing,
            fmt::format("environment '{}' has no command '{}' (shell: command not found)", env.name, command)};
  }
  if (!ran->success()) {
    return {EnvOutcome::Kind::Failed, fmt::format("environment '{}': '{}' failed ({})", env.name, command, ran->describe())};
  }
  return {EnvOutcome::Kind::Output, repaired_utf8(std::move(ran->output))};
}

void append_input_line(const Value& v, std::string& out) {
  if (v.is_list() || v.is_record()) {
    out += value::to_json(v);
  } else {
    value::write_text(v, out);
  }
}

std::vector<std::string_view> output_lines(std::string_view output) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? output.size() : end + 1;
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = next;
  }
  return lines;
}

}  // namespace vesko::commands
