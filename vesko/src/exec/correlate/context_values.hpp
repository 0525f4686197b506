#pragma once
// A query that is one plain path with a property projection and, as its
// whole pipeline, one context stage that leaves only values behind:
// '@| shift(n)', '@| zscore' or '@| window(...) | mean' (also '| avg',
// '| sum'), keyed by nothing or by a property of each node ('::g'). It runs
// without rows: the step driver hands over its nodes, the projection reads
// each value and the key each node's property, once, and the stage works
// on those two flat lists by index. At the top of a run nothing after the
// stage reads what a row would have carried (origins, members, registers,
// edges), so the values answered are the whole result. Anything else takes
// the general road.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "adapter/adapter.hpp"
#include "ast/ast.hpp"
#include "error/interrupt.hpp"
#include "exec/commands/context_stages.hpp"
#include "exec/correlate/plain_walk.hpp"
#include "exec/run/run.hpp"
#include "exec/steps/steps.hpp"
#include "value/value.hpp"

namespace vesko::correlate {

struct ContextRoad {
  enum class Stage { Shift, Window, Zscore };
  Stage stage = Stage::Shift;
  const NamedCall* call = nullptr;
  const NamedCall* reduce = nullptr;     // the window's reduction
  const Projection* key = nullptr;       // the node's own property, or none
};

// The road such a query takes; none for every other query.
std::optional<ContextRoad> context_streamed(const Query& query);

namespace detail {

// Each value moved to the place whose source it is; Null where there is none.
std::vector<Value> shifted_values(std::vector<Value> values, std::int64_t distance,
                                  const context::Partition* parts);

// Each window's reduction, or none when a value keeps the stage's refusal
// (a table or a library) or the windows hold more than the bound (the
// general road then refuses the run as it always does).
std::optional<std::vector<Value>> reduced_windows(std::vector<Value> values, const context::Partition& parts,
                                                  const NamedCall& window, const NamedCall& reduce,
                                                  const UnitLookup& units);

}  // namespace detail

// The results of such a query, or none when the path has several starts or
// the stage cannot answer here (the general road then runs it, as if this
// had not been tried). With an interrupted walk the diagnostic is noted
// and the result is empty.
template <class Doc>
std::optional<std::vector<Value>> stream_context_values(const ContextRoad& road, const Query& query, const Doc& doc,
                                                        NodeId served) {
  const Branch& path = query.branches.front();
  std::vector<Value> values;
  std::vector<NodeId> nodes;  // kept only for the key
  const bool keyed = road.key != nullptr;
  const bool walked = walk_plain_path(
      path, doc, served,
      [&](NodeId node) {
        values.push_back(steps::node_property(doc, node, *path.projection));
        if (keyed) nodes.push_back(node);
      },
      [&](std::size_t n) {
        values.reserve(values.size() + n);
        if (keyed) nodes.reserve(nodes.size() + n);
      });
  if (!walked) return std::nullopt;
  if (stopped(values.size())) return std::vector<Value>{};
  const auto unit_of = [&doc](std::string_view name) { return doc.unit(name); };
  const UnitLookup units(unit_of);
  if (road.stage == ContextRoad::Stage::Window) {
    // A value that keeps the reduction's refusal sends the query to the
    // general road before any key is read.
    for (const Value& v : values) {
      if (v.is_table() || v.is_library()) return std::nullopt;
    }
  }
  std::optional<context::Partition> parts;
  if (keyed) {
    context::PartitionBuilder builder(nodes.size(), units);
    for (NodeId node : nodes) {
      run::touch_node(node);
      builder.add(steps::node_property(doc, node, *road.key));
    }
    parts.emplace(builder.finish());
  }
  const context::Partition* by = parts ? &*parts : nullptr;
  switch (road.stage) {
    case ContextRoad::Stage::Shift:
      return detail::shifted_values(std::move(values), context::shift_arguments(*road.call).distance, by);
    case ContextRoad::Stage::Zscore: {
      std::vector<std::optional<double>> readings;
      readings.reserve(values.size());
      for (const Value& v : values) readings.push_back(context::numeric_reading(v));
      return context::zscore_results(readings, by, stdlib::has_sample_word(*road.call));
    }
    case ContextRoad::Stage::Window: {
      if (!parts) parts.emplace(context::whole_partition(values.size()));
      return detail::reduced_windows(std::move(values), *parts, *road.call, *road.reduce, units);
    }
  }
  return std::nullopt;
}

}  // namespace vesko::correlate
