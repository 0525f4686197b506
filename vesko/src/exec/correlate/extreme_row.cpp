/*
 * Matches the opening of a pipeline against one fixed shape and hands back what a row search needs
 * from it. The test is purely structural: one mismatch in stage kind, call name or operand count
 * gives none, and no row is read.
 */
#include "exec/correlate/extreme_row.hpp"

namespace vesko::correlate {

namespace {

bool is_topic(const Operand& o) { return std::holds_alternative<Operand::Topic>(commands::bare_operand(o).form); }

// `(($_ | json) == "\""* ? "~${$_}" : $_)`.
bool extreme_key_form(const Operand& key) {
  const std::optional<commands::TextAfterNumbers> parts = commands::text_after_numbers(key);
  return parts && is_topic(*parts->tested) && is_topic(*parts->held) && is_topic(*parts->otherwise);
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
  // The operand stays owned by the query, which must outlive the lead. With `max_by` the flag is
  // false, with `min_by` true; the checks above admit no third name.
  return ExtremeLead{expr->value.get(), by->call.name == "min_by"};
}

}  // namespace vesko::correlate
