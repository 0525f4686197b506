#include "exec/operand/piped.hpp"

#include "reflect/analyses.hpp"
#include "stdlib/stdlib.hpp"

namespace vesko::operand {

namespace {

class MemberReads : public reflect::SyntaxVisitor {
 public:
  bool found = false;

 protected:
  void visit_operand(const Operand& operand) override {
    if (found) return;
    if (const auto* path = std::get_if<Operand::Path>(&operand.form)) {
      // The start that eval_path_nodes takes from the members.
      if (std::holds_alternative<PathStart::Relative>(path->branch.start.form)) found = true;
      return;
    }
    if (std::holds_alternative<Operand::Piped>(operand.form)) return;
    walk_operand(operand);
  }
};

}  // namespace

bool reads_members(const Operand& source) {
  MemberReads probe;
  probe.walk_operand(source);
  return probe.found;
}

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
