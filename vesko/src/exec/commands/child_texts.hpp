#pragma once
// The texts and the argument check of the stages that run external
// programs, light enough for the run's check before a query starts.

#include <chrono>
#include <string>
#include <string_view>

#include "ast/ast.hpp"

namespace vesko::commands {

inline constexpr std::string_view kShellPermissionMessage =
    "the sh(...) command runs external commands; pass --allow-shell";
inline constexpr std::string_view kShellArgumentMessage =
    "sh(...) takes its command as written text; data reaches it through standard input or a quoted ${\xE2\x80\xA6} hole";

// Whether the command of an sh(...) call is written text: no argument, a
// literal, or an interpolated text (a shell literal) whose holes get quoted.
bool shell_command_written(const NamedCall& call);

// A program's output as text: invalid UTF-8 sequences become U+FFFD.
std::string repaired_utf8(std::string bytes);

// A time limit in seconds as messages show it: "60", "0.5".
inline std::string limit_seconds(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  std::string out = std::to_string(ms / 1000);
  if (const auto frac = ms % 1000; frac != 0) {
    std::string digits = std::to_string(1000 + frac).substr(1);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  return out;
}

}  // namespace vesko::commands
