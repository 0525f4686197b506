#pragma once
// A query that is one plain path and, as its whole pipeline, one measure
// over two properties of each node (`@| corr(::x; ::y)`, `spearman`, …,
// and the label measures), run without rows: the step driver hands over its
// nodes and both properties are read from each node in one pass, straight
// into the pairs the measure takes. Anything else takes the general road.

#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "adapter/adapter.hpp"
#include "ast/ast.hpp"
#include "error/interrupt.hpp"
#include "exec/commands/context_stages.hpp"
#include "exec/correlate/plain_walk.hpp"
#include "exec/run/run.hpp"
#include "exec/steps/steps.hpp"
#include "stdlib/measures.hpp"
#include "value/value.hpp"

namespace vesko::correlate {

// The two properties the query's measure reads from each node when the
// query has that shape; none otherwise.
std::optional<std::pair<const Projection*, const Projection*>> pairs_streamed(const Query& query);

// The measure of such a query as its one result, or none when the path has several starts
// (the general road then runs it, as if this had not been tried).
template <class Doc>
std::optional<std::vector<Value>> stream_pair_measure(const Query& query, std::pair<const Projection*, const Projection*> reads,
                                         const Doc& doc, NodeId served) {
  const std::string_view name = std::get<Command::Aggregate>(query.pipeline.front().stage).call.name;
  const bool labels = context::label_measure(name);
  // As the stage reads them: the second property only when the first has a
  // reading, a pair only when both have one.
  std::vector<std::pair<double, double>> numbers;
  std::vector<std::pair<Value, Value>> values;
  std::size_t rows = 0;
  const bool walked = walk_plain_path(
      query.branches.front(), doc, served,
      [&](NodeId node) {
        ++rows;
        if (labels) {
          Value first = steps::node_property(doc, node, *reads.first);
          if (first.is_null()) return;
          Value second = steps::node_property(doc, node, *reads.second);
          if (second.is_null()) return;
          values.emplace_back(std::move(first), std::move(second));
          return;
        }
        const std::optional<double> x = context::numeric_reading(steps::node_property(doc, node, *reads.first));
        if (!x) return;
        const std::optional<double> y = context::numeric_reading(steps::node_property(doc, node, *reads.second));
        if (!y) return;
        numbers.emplace_back(*x, *y);
      },
      [&](std::size_t n) { (labels ? values.reserve(values.size() + n) : numbers.reserve(numbers.size() + n)); });
  if (!walked) return std::nullopt;
  if (stopped(rows)) return std::vector<Value>{};
  return std::vector<Value>{labels ? stdlib::stream_measure(name, values) : stdlib::named_stream_measure(name, numbers)};
}

}  // namespace vesko::correlate
