/*
 * Decides from the query's form alone, before a document is read, whether a two-operand measure
 * can take its pairs straight from node properties during the path walk. A mismatch at any check
 * answers none, and the query itself is left unchanged.
 */
#include "exec/correlate/stream_pairs.hpp"

#include "exec/commands/commands.hpp"
#include "exec/operand/operand.hpp"
#include "stdlib/stdlib.hpp"

namespace vesko::correlate {

std::optional<std::pair<const Projection*, const Projection*>> pairs_streamed(const Query& query) {
  if (!query.joins.empty() || query.branches.size() != 1 || query.pipeline.size() != 1) return std::nullopt;
  const auto* agg = std::get_if<Command::Aggregate>(&query.pipeline.front().stage);
  if (agg == nullptr || commands::route_aggregate(agg->call.name) != commands::Route::Pairwise) return std::nullopt;
  const auto& operands = agg->call.operands;
  if (operands.size() != 2) return std::nullopt;
  const Projection* reads[2] = {};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto* e = operands[i]->as<CommandArg::Expression>();
    if (e == nullptr) return std::nullopt;
    reads[i] = operand::own_property(*e->value);
    if (reads[i] == nullptr) return std::nullopt;
  }
  const Branch& path = query.branches.front();
  // Without a projection every row is its node alone, and both operands
  // read the node itself.
  if (path.expression_head || path.projection) return std::nullopt;
  if (!plain_steps(path)) return std::nullopt;
  // Order matters: stream_pair_measure reads the second property only on nodes where the first has
  // a reading, and each pair keeps this order.
  return std::pair{reads[0], reads[1]};
}

}  // namespace vesko::correlate
