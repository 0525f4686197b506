#include "exec/operand/piped.hpp"

#include "encoding/quote.hpp"
#include "reflect/analyses.hpp"
#include "stdlib/stdlib.hpp"
#include "unparse/unparse.hpp"

namespace vesko::operand {

namespace {

// A whole-stream stage of a pipe answers for its stream as one: a pipe that
// holds one reads its source's members itself and stands for its answer.
bool closes_stream(const Operand::Piped& piped) { return open_stages(piped) < piped.commands.size(); }

// One walk over an expression read over a group's members: whether it
// reads them itself (a relative path, or a pipe over one that no
// whole-stream stage closes), and, when asked, the closed pipes it holds,
// which read the members on their own.
class MemberWalk : public reflect::SyntaxVisitor {
 public:
  explicit MemberWalk(bool collect) : collect_(collect) {}

  bool reads = false;
  std::vector<const Operand*> closed;

  void check(const Operand& operand) { visit_operand(operand); }

 protected:
  void visit_operand(const Operand& operand) override {
    if (reads && !collect_) return;
    if (const auto* path = std::get_if<Operand::Path>(&operand.form)) {
      // The start that eval_path_nodes takes from the members.
      if (std::holds_alternative<PathStart::Relative>(path->branch.start.form)) reads = true;
      return;
    }
    if (const auto* piped = std::get_if<Operand::Piped>(&operand.form)) {
      if (closes_stream(*piped)) {
        if (collect_) closed.push_back(&operand);
        return;
      }
      // An open pipe over a path gives one value per member ("(::t |
      // round(1))"); one over the group's topic ("($_ | [$_:s = 0] | $_:n)")
      // is read as the group's, as a value of the group, unless a call's
      // argument, read against the pipe's own scope, reads the members
      // ("(1 | round(::d))").
      check(*piped->base);
      for (const Command& stage : piped->commands) {
        const NamedCall* call = outer_bound_call(stage);
        if (call == nullptr) continue;
        for (const Box<CommandArg>& arg : call->operands) {
          if (const auto* expr = arg->as<CommandArg::Expression>()) check(*expr->value);
        }
      }
      return;
    }
    // A join position's steps start at its bound node, a served path at
    // the served node.
    if (std::holds_alternative<Operand::Context>(operand.form) || std::holds_alternative<Operand::Outer>(operand.form)) {
      return;
    }
    walk_operand(operand);
  }

 private:
  bool collect_;
};

}  // namespace

std::vector<const Operand*> closed_pipes(const Operand& operand) {
  MemberWalk walk(true);
  walk.check(operand);
  return std::move(walk.closed);
}

bool reads_members(const Operand& source) {
  MemberWalk walk(false);
  walk.check(source);
  return walk.reads;
}

std::size_t open_stages(const Operand::Piped& piped) {
  for (std::size_t i = 0; i < piped.commands.size(); ++i) {
    switch (piped.commands[i].tag()) {
      case CommandTag::Aggregate:
      case CommandTag::AggregateRecord:
      case CommandTag::AggregateRecall:
      case CommandTag::Select:
        return i;
      default:
        break;
    }
  }
  return piped.commands.size();
}

bool binds_members(const Operand::Piped& piped, std::size_t count) {
  for (std::size_t i = 0; i < count && i < piped.commands.size(); ++i) {
    const NamedCall* call = outer_bound_call(piped.commands[i]);
    if (call == nullptr) continue;
    for (const Box<CommandArg>& arg : call->operands) {
      if (const auto* expr = arg->as<CommandArg::Expression>(); expr != nullptr && reads_members(*expr->value)) {
        return true;
      }
    }
  }
  return false;
}

std::vector<const Operand*> closed_pipes_of(const Operand::Piped& piped, std::size_t count) {
  std::vector<const Operand*> out = closed_pipes(*piped.base);
  for (std::size_t i = 0; i < count && i < piped.commands.size(); ++i) {
    const NamedCall* call = outer_bound_call(piped.commands[i]);
    if (call == nullptr) continue;
    for (const Box<CommandArg>& arg : call->operands) {
      if (const auto* expr = arg->as<CommandArg::Expression>()) {
        for (const Operand* pipe : closed_pipes(*expr->value)) out.push_back(pipe);
      }
    }
  }
  return out;
}

std::string member_argument_refusal(std::string_view function, const Operand& argument) {
  const std::string text = excerpt(unparse::write_operand(argument));
  return std::string(function) + ": the argument '" + text +
         "' reads each member, where the call has one value to work on; give it one value, as '(" + text +
         " @| max)', or call " + std::string(function) + " on each member";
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
