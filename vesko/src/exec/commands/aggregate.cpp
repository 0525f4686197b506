#include "exec/commands/aggregate.hpp"

namespace vesko::commands {

std::vector<registers::Register> common_registers(const std::vector<CapsaItem>& capsae) {
  std::vector<registers::Register> out;
  if (capsae.empty()) return out;
  for (const registers::Register& r : capsae.front().registers()) {
    bool everywhere = true;
    for (std::size_t i = 1; everywhere && i < capsae.size(); ++i) {
      everywhere = false;
      for (const registers::Register& o : capsae[i].registers()) {
        if (o.name == r.name && value::equals(o.value(), r.value())) {
          everywhere = true;
          break;
        }
      }
    }
    if (everywhere) out.push_back(r);
  }
  return out;
}

std::vector<std::string> column_names(const NamedCall& call) {
  std::vector<std::string> out;
  if (call.name != "csv" && call.name != "table" && call.name != "pretty") return out;
  for (const Box<CommandArg>& arg : call.operands) {
    const auto* lit = std::get_if<CommandArg::Literal>(&arg->form);
    if (lit != nullptr && lit->value.is_text()) out.emplace_back(lit->value.text());
  }
  return out;
}

bool aggregate_refused(std::string_view name) {
  if (name != "encoding") return false;
  run::note_diagnostic(
      "the encoding command stands last: '… @| csv @| encoding(windows-1251)'; the tool that prints the output "
      "applies it");
  return true;
}

}  // namespace vesko::commands
