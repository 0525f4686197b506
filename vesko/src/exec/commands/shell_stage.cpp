/*
 * Quotes words for sh and runs one command through it as a child process. A start passes three
 * gates in turn: the run's permission, the child's own failure kinds, then the exit status. The
 * result has three shapes: text becomes the topic, an empty optional leaves it Null and the stage
 * goes on, and an error message makes run_shell_stage drop every capsa and stop.
 */
#include "exec/commands/shell_stage.hpp"

#include <fmt/format.h>

#include "encoding/utf8.hpp"
#include "error/interrupt.hpp"

namespace vesko::commands {

// True for the argument forms shell_command can turn into text: none at all, a literal or an
// interpolation. The two have to change together.
bool shell_command_written(const NamedCall& call) {
  if (call.operands.empty()) return true;
  const CommandArg& first = *call.operands.front();
  if (first.as<CommandArg::Literal>() != nullptr) return true;
  const auto* expr = first.as<CommandArg::Expression>();
  return expr != nullptr && std::holds_alternative<Operand::Interp>(expr->value->form);
}

void append_shell_word(std::string& out, std::string_view word) {
  out.reserve(out.size() + word.size() + 2);
  out += '\'';
  for (char ch : word) {
    if (ch == '\'') {
      // Single quotes admit no escape, so the word is closed, an escaped quote written and a new
      // word opened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += ch;
    }
  }
  out += '\'';
}

std::string repaired_utf8(std::string bytes) {
  std::size_t good = utf8::valid_up_to(bytes);
  if (good == bytes.size()) return bytes;
  std::string out(bytes, 0, good);
  out.reserve(bytes.size() + 16);
  const std::string_view rest(bytes);
  std::size_t i = good;
  while (i < rest.size()) utf8::append(out, utf8::next(rest, i));
  return out;
}

std::expected<std::optional<std::string>, std::string> spawn_shell(std::string_view command,
                                                                   const std::optional<Value>& topic) {
  // Asked at the start itself: loops, map pipes, operand pipes and nested
  // runs all end here.
  if (!run::allow_shell()) return std::unexpected(std::string(kShellPermissionMessage));
  // Declared out here because spec.input only views it, so it must outlive run_child.
  std::string input;
  platform::ChildSpec spec;
  spec.program = "sh";
  spec.args = {"-c", std::string(command)};
  if (topic) {
    value::write_text(*topic, input);
    if (input.empty() || input.back() != '\n') input += '\n';
    spec.input = std::string_view(input);
  }
  spec.limits.wall = run::child_time_limit();
  auto ran = platform::run_child(spec);
  if (!ran) {
    switch (ran.error().kind) {
      case platform::ChildFailure::NotFound:
      case platform::ChildFailure::CannotStart:
        return std::unexpected(fmt::format("sh(...): cannot run '{}': {}", command, ran.error().detail));
      case platform::ChildFailure::TimedOut:
        return std::unexpected(
            fmt::format("sh(...): '{}' did not finish within {} s", command, limit_seconds(spec.limits.wall)));
      case platform::ChildFailure::TooMuchOutput:
        return std::unexpected(fmt::format("sh(...): '{}' wrote more than {} bytes", command, spec.limits.output_cap));
      case platform::ChildFailure::Interrupted: return std::unexpected(std::string(interrupt::kInterruptedMessage));
      // Carries no message: the topic turns Null as for a failed command, and the stage goes on.
      case platform::ChildFailure::WaitFailed: return std::optional<std::string>{};
    }
  }
  // The shell's own answers for a command it could not find or execute.
  if (!ran->signalled && (ran->code == 127 || ran->code == 126)) {
    return std::unexpected(fmt::format("sh(...): cannot run '{}': {}", command,
                                       ran->code == 127 ? "command not found (exit status 127)"
                                                        : "command not executable (exit status 126)"));
  }
  if (!ran->success()) return std::optional<std::string>{};
  std::string text = repaired_utf8(std::move(ran->output));
  // At most one line feed goes: "a\n\n" keeps one, and a lone "\n" gives an empty text, not Null.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return std::optional<std::string>(std::move(text));
}

}  // namespace vesko::commands
