#pragma once
// A path whose first stage is a plain "@| count", counted as the step driver
// hands over its rows: no row is made, no topic read. The one row it answers
// is the row the aggregate stage would make from the merged rows: on the
// first row's node (the root without rows), the count as its topic, the
// rows' nodes as its origins. Paths that record marks or registers, and
// capsae that carry registers or a join's binding, take the general road,
// where the rows themselves decide what the count row carries.

#include <optional>
#include <variant>
#include <vector>

#include "adapter/adapter.hpp"
#include "ast/ast.hpp"
#include "error/interrupt.hpp"
#include "exec/context/capsa.hpp"
#include "exec/context/node_index.hpp"
#include "exec/run/run.hpp"
#include "exec/steps/steps.hpp"

namespace vesko::correlate {

// Whether the query's first stage is "@| count" without arguments over
// paths the streamed count can walk.
inline bool counts_streamed(const Query& query, const CapsaItem* enclosing) {
  if (!query.joins.empty() || query.pipeline.empty()) return false;
  const auto* agg = std::get_if<Command::Aggregate>(&query.pipeline.front().stage);
  if (agg == nullptr || agg->call.name != "count" || !agg->call.operands.empty()) return false;
  if (enclosing != nullptr && (!enclosing->registers().empty() || !enclosing->joined().empty())) return false;
  for (const Branch& path : query.branches) {
    // A projection other than a property read may note a diagnostic; only
    // property reads are left unread.
    if (path.expression_head || (path.projection && path.projection->kind != ProjectionKind::Property)) return false;
    for (const PathElement& e : path.elements) {
      if (std::holds_alternative<vesko::Mark>(e.element) || std::holds_alternative<Box<Group>>(e.element)) return false;
    }
  }
  return true;
}

// The count row of the paths, or none when the walk was interrupted (the
// diagnostic is noted). With `trace` the part number moves to the count
// stage, as the pipeline runner would move it.
template <class Doc>
std::optional<CapsaItem> stream_count(const Query& query, const Doc& doc, NodeId served, const CapsaItem* enclosing,
                                      bool trace) {
  static const std::vector<steps::Mark> no_marks;
  static const std::vector<registers::Register> no_registers;
  const std::vector<steps::Mark>& marks = enclosing ? enclosing->marks().view() : no_marks;
  // The rows' origins are numbered as the rows were made, before the stage;
  // a row without a topic stands for its node at the stage's number.
  const std::uint32_t path_part = run::current_part();
  if (trace) run::set_part(0, 0);
  const std::uint32_t stage_part = run::current_part();
  std::optional<NodeIndex> seen;
  std::size_t count = 0;
  NodeId anchor = doc.root();
  BareNodeList merged;
  for (const Branch& path : query.branches) {
    const std::vector<NodeId> starts =
        steps::path_starts(doc, path.start, served, steps::CondScope{&marks, &no_registers});
    if (!seen && (query.branches.size() > 1 || starts.size() > 1 ||
                  std::holds_alternative<PathStart::NodeIdExpr>(path.start.form))) {
      seen.emplace(16);
    }
    const std::uint32_t part = path.projection ? path_part : stage_part;
    for (NodeId start : starts) {
      steps::eval_steps_each(
          doc, path.elements, start, marks, no_registers,
          [&](steps::StepRow&& row) {
            if (seen && seen->find_or_insert(row.node, count)) return;
            if (count == 0) anchor = row.node;
            ++count;
            merged.push_unique(row.node, part);
          },
          false);
    }
  }
  if (interrupt::poll(count + 1)) {
    run::note_diagnostic(interrupt::kInterruptedMessage);
    return std::nullopt;
  }
  CapsaItem out;
  out.node = anchor;
  out.topic = Value::of_int(static_cast<std::int64_t>(count));
  out.nodes = NodeList::from_bare(std::move(merged));
  return out;
}

}  // namespace vesko::correlate
