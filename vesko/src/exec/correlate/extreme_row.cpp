#include "exec/correlate/extreme_row.hpp"

namespace vesko::correlate {

namespace {

bool is_topic(const Operand& o) { return std::holds_alternative<Operand::Topic>(commands::bare_operand(o).form); }

// `(($_ | json) == "\""* ? "~${$_}" : $_)`.
bool extreme_key_form(const Operand& key) {
  const auto* cond = std::get_if<Operand::Cond>(&commands::bare_operand(key).form);
  if (cond == nullptr || !is_topic(*cond->otherwise)) return false;
  const auto* test = std::get_if<Predicate::Compare>(&cond->test->form);
  if (test == nullptr || test->op != CompareOp::Eq) return false;
  const auto* pattern = std::get_if<Operand::Pattern>(&test->right->form);
  if (pattern == nullptr || pattern->segments.size() != 2 || pattern->segments[0].star ||
      pattern->segments[0].text != "\"" || !pattern->segments[1].star) {
    return false;
  }
  const auto* json = std::get_if<Operand::Piped>(&test->left->form);
  if (json == nullptr || json->commands.size() != 1 || !is_topic(*json->base)) return false;
  const auto* named = std::get_if<Command::Named>(&json->commands.front().stage);
  if (named == nullptr || named->call.name != "json" || !named->call.operands.empty()) return false;
  const auto* interp = std::get_if<Operand::Interp>(&commands::bare_operand(*cond->then).form);
  if (interp == nullptr || interp->parts.size() != 2) return false;
  const auto* tilde = std::get_if<InterpPart::Text>(&interp->parts[0].form);
  const auto* hole = std::get_if<InterpPart::Hole>(&interp->parts[1].form);
  return tilde != nullptr && tilde->text == "~" && hole != nullptr && is_topic(*hole->value);
}

}  // namespace

std::optional<ExtremeLead> extreme_lead(const Query& query) {
  if (!query.joins.empty() || query.pipeline.size() < 3) return std::nullopt;
  const auto* expr = std::get_if<Command::Expr>(&query.pipeline[0].stage);
  const auto* by = std::get_if<Command::Aggregate>(&query.pipeline[1].stage);
  const auto* first = std::get_if<Command::Aggregate>(&query.pipeline[2].stage);
  if (expr == nullptr || by == nullptr || first == nullptr || first->call.name != "first" ||
      !first->call.operands.empty() || (by->call.name != "max_by" && by->call.name != "min_by") ||
      by->call.operands.size() != 1) {
    return std::nullopt;
  }
  const auto* key = by->call.operands.front()->as<CommandArg::Expression>();
  if (key == nullptr || !extreme_key_form(*key->value)) return std::nullopt;
  return ExtremeLead{expr->value.get(), by->call.name == "min_by"};
}

}  // namespace vesko::correlate
