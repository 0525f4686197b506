#pragma once
// '| (a..b) @| count' with bounds that read nothing of the context: the
// spread's capsae are counted, never made. Every capsa would spread into one
// capsa per listed integer (a group capsa keeps one list), so the count is
// known from the walk alone; the row it answers is the one the aggregate
// stage makes from those capsae: on the first capsa's node, with the common
// registers, standing on what the bounds read (nothing).

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "ast/ast.hpp"
#include "exec/commands/aggregate.hpp"
#include "exec/commands/capsa_makers.hpp"
#include "exec/context/capsa.hpp"
#include "exec/operand/arith_operands.hpp"
#include "exec/operand/capsa_scope.hpp"
#include "exec/operand/constants.hpp"
#include "exec/run/run.hpp"

namespace vesko::commands {

// True when the two stages were answered here.
template <class Doc>
bool count_range_spread(const Command& spread, const Command& count, std::vector<CapsaItem>& capsae, const Doc& doc) {
  const auto* expr = std::get_if<Command::Expr>(&spread.stage);
  const auto* agg = std::get_if<Command::Aggregate>(&count.stage);
  if (expr == nullptr || agg == nullptr || agg->call.name != "count" || !agg->call.operands.empty()) return false;
  const Operand& value = *expr->value;
  const auto* range = std::get_if<Operand::Range>(&value.form);
  if (range == nullptr || capsae.empty() || !operand::is_context_free(value)) return false;
  std::uint64_t listed = 1;
  {
    const operand::CapsaScope in(capsae.front(), 1, nullptr);
    run::push_dropped_scratch();
    auto walk = operand::eval_range_walk(doc, capsae.front().node, *range, in.scope);
    (void)run::take_scratch();
    // A failed walk refuses the run; each capsa would have kept a null topic.
    if (walk) listed = walk->count;
    else run::note_diagnostic(std::move(walk.error()));
  }
  std::uint64_t total = 0;
  for (const CapsaItem& c : capsae) total += c.members().empty() ? listed : 1;
  const NodeId anchor = capsae.front().node;
  const SparseList<registers::Register> shared(common_registers(capsae));
  std::vector<Value> results{Value::of_int(static_cast<std::int64_t>(
      std::min<std::uint64_t>(total, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))))};
  capsae = capsae_from_aggregate(std::move(results), {}, {}, BareNodeList{}, anchor, shared);
  return true;
}

}  // namespace vesko::commands
