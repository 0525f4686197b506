#include "exec/operand/piped.hpp"

#include "stdlib/stdlib.hpp"

namespace vesko::operand {

bool spreads_list(const Command& stage) {
  return stage.tag() == CommandTag::Aggregate || stage.tag() == CommandTag::Select;
}

const NamedCall* outer_bound_call(const Command& stage) {
  const auto* named = std::get_if<Command::Named>(&stage.stage);
  if (named == nullptr) return nullptr;
  const NamedCall& call = named->call;
  if (call.name == "record" || call.name == "rec" || !stdlib::applies_per_capsa(call.name)) return nullptr;
  for (const Box<CommandArg>& arg : call.operands) {
    if (arg->as<CommandArg::Expression>() != nullptr) return &call;
  }
  return nullptr;
}

NamedCall bind_arguments(const NamedCall& call, std::vector<Value> values) {
  NamedCall out{call.name, {}};
  out.operands.reserve(call.operands.size());
  std::size_t next = 0;
  for (const Box<CommandArg>& arg : call.operands) {
    if (arg->as<CommandArg::Expression>() != nullptr && next < values.size()) {
      out.operands.push_back(Box<CommandArg>::make(CommandArg{CommandArg::Literal{std::move(values[next++])}}));
    } else {
      out.operands.push_back(arg);
    }
  }
  return out;
}

}  // namespace vesko::operand
