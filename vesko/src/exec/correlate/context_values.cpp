/*
 * Decides from a query's shape alone whether its context stage can run over flat lists of values,
 * and does the shift and window work on those lists by index. The road returned by
 * context_streamed borrows its pointers from the query, which must outlive it. The walk that
 * gathers the values is stream_context_values in the header; it moves them into shifted_values or
 * reduced_windows, which consume them.
 */
#include "exec/correlate/context_values.hpp"

#include <variant>

#include "exec/commands/commands.hpp"
#include "exec/operand/operand.hpp"

namespace vesko::correlate {

namespace {

// The key a road admits: none, or a property of the node itself.
bool own_key(const Operand* key, const Projection*& out) {
  out = nullptr;
  // True with a null `out` means the stage has no key; false means there is a key this road cannot
  // read, and the query is turned away.
  if (key == nullptr) return true;
  const Projection* own = operand::own_property(*key);
  if (own == nullptr || own->kind != ProjectionKind::Property) return false;
  out = own;
  return true;
}

}  // namespace

std::optional<ContextRoad> context_streamed(const Query& query) {
  if (!query.joins.empty() || query.branches.size() != 1) return std::nullopt;
  if (query.pipeline.empty() || query.pipeline.size() > 2) return std::nullopt;
  const auto* agg = std::get_if<Command::Aggregate>(&query.pipeline.front().stage);
  if (agg == nullptr || commands::route_aggregate(agg->call.name) != commands::Route::Context) return std::nullopt;
  ContextRoad road;
  road.call = &agg->call;
  const NamedCall& call = agg->call;
  const Operand* key = nullptr;
  if (call.name == "window") {
    // Only window leaves the length check above with two stages, the second being its reduction;
    // shift and zscore must be the whole pipeline.
    if (query.pipeline.size() != 2) return std::nullopt;
    const auto* next = std::get_if<Command::Named>(&query.pipeline[1].stage);
    if (next == nullptr || !context::window_reduction(next->call)) return std::nullopt;
    road.stage = ContextRoad::Stage::Window;
    road.reduce = &next->call;
    key = context::window_key(call);
  } else if (query.pipeline.size() != 1) {
    return std::nullopt;
  } else if (call.name == "shift") {
    road.stage = ContextRoad::Stage::Shift;
    key = context::shift_arguments(call).key;
  } else if (call.name == "zscore") {
    road.stage = ContextRoad::Stage::Zscore;
    const std::vector<const Operand*> exprs = context::operand_arguments(call);
    if (exprs.size() > 1) return std::nullopt;
    if (!exprs.empty()) key = exprs.front();
  } else {
    return std::nullopt;
  }
  if (!own_key(key, road.key)) return std::nullopt;
  // As for the whole-stream functions of the values: a projection other
  // than a property read may note a diagnostic per node.
  const Branch& path = query.branches.front();
  if (path.expression_head || !path.projection || path.projection->kind != ProjectionKind::Property) {
    return std::nullopt;
  }
  if (!plain_steps(path)) return std::nullopt;
  return road;
}

namespace detail {

std::vector<Value> shifted_values(std::vector<Value> values, std::int64_t distance, const context::Partition* parts) {
  const std::size_t n = values.size();
  std::vector<Value> out(n);
  // Each value is the source of at most one place: it is moved, not copied.
  for (std::size_t i = 0; i < n; ++i) {
    if (parts == nullptr) {
      if (const auto s = context::shift_source(i, distance, n)) out[i] = std::move(values[*s]);
      continue;
    }
    const context::PartitionSlot slot = parts->slots[i];
    // `starts` needs one entry past the last partition: with starts {0, 3, 5}, partition 1 holds 5
    // - 3 = 2 values. The source found is a rank inside the partition, which member() turns back
    // into a position in `values`.
    const std::uint64_t length = parts->starts[slot.partition + 1] - parts->starts[slot.partition];
    if (const auto s = context::shift_source(slot.rank, distance, length)) {
      out[i] = std::move(values[parts->member(slot.partition, *s)]);
    }
  }
  return out;
}

std::optional<std::vector<Value>> reduced_windows(std::vector<Value> values, const context::Partition& parts,
                                                  const NamedCall& window, const NamedCall& reduce,
                                                  const UnitLookup& units) {
  const auto [lower, upper] = context::window_offsets(window);
  const context::WindowSpans spans = context::window_spans(parts, lower, upper);
  // Tested before any window is reduced, so a refusal costs no reductions; the general road then
  // reads the nodes again.
  if (spans.items > context::kWindowCapsaBound) return std::nullopt;
  // The values in partition order, so that every window is a run of them.
  std::vector<Value> laid;
  // With members {0, 2, 1}, values a, b, c are laid as a, c, b, and a span with first 0 and count
  // 2 covers a and c. A single partition keeps the order the values came in.
  if (parts.count() > 1) {
    laid.reserve(values.size());
    for (const std::uint64_t k : parts.members) laid.push_back(std::move(values[k]));
  } else {
    laid = std::move(values);
  }
  std::vector<Value> out(laid.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const context::WindowSpan& sp = spans.spans[i];
    if (sp.shared_with != SIZE_MAX) {
      // The result is copied, not moved, because further windows may share it. The loop fills
      // `out` upwards, so shared_with must name an earlier entry; a later one would still hold a
      // default Value.
      out[i] = out[sp.shared_with];
      continue;
    }
    out[i] = context::window_reduce(reduce, std::span<const Value>(laid.data() + sp.first, sp.count), units);
  }
  return out;
}

}  // namespace detail

}  // namespace vesko::correlate
