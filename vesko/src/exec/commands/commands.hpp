#pragma once
// The pipeline runner and the stage dispatcher: the stages of a query run in
// order over the capsae, each routed by its variant and, for named
// commands, by the rule order of its name.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ast/ast.hpp"
#include "error/interrupt.hpp"
#include "exec/commands/aggregate.hpp"
#include "exec/context/capsa.hpp"
#include "exec/context/stream_view.hpp"
#include "exec/run/run.hpp"
#include "exec/steps/steps.hpp"

namespace vesko::commands {

// Where a named command goes, by the first rule its name matches.
enum class Route : std::uint8_t {
  Render,          // '| xml', '| json', ...
  Qualified,       // 'lib:name'
  Shell,           // '| sh'
  Record,          // '| rec', '| record'
  Default,         // '| default'
  Keyed,           // the keyed functions
  Pairwise,        // the two-expression measures
  ReadTables,      // '| #' over capsae without topics
  StreamFunction,  // '| name' of a stream function, per capsa
  PerCapsa,        // the per-capsa function stage
  Context,         // '@| shift', '@| window', '@| ungroup', ...
  Order,           // '@| sort', '@| first', ...
  Aggregate,       // everything else on the aggregate pipe
};

// `untopped`: the input is not empty and some capsa has no topic (read by
// the '| #' rule only).
Route route_named(std::string_view name, bool untopped);
Route route_aggregate(std::string_view name);

// What the dispatcher reads of a stage's syntax before it runs it: whether
// an operand reads the stage's whole input (so the input is kept for it),
// and the properties the operands read from the current node (prefetched
// for the input's nodes). Neither looks into a sub-query stage.
struct StageScan {
  bool whole_input = false;
  std::vector<std::string> properties;
};
bool reads_whole_input(const Command& command);
std::vector<std::string> stage_property_names(const Command& command);
StageScan scan_stage(const Command& command);

// The input of a stage kept for the operands that read all of it.
using vesko::StreamView;

// The fixpoint summary of a list: per capsa its node, its topic and its
// register view (named registers, last value per name, first-filing order).
struct CapsaSummary {
  NodeId node = 0;
  std::optional<Value> topic;
  std::vector<std::pair<std::string, Value>> view;
};
std::vector<CapsaSummary> fixpoint_summary(const std::vector<CapsaItem>& capsae);
bool same_summary(const std::vector<CapsaSummary>& a, const std::vector<CapsaSummary>& b);

// The loop's bound check: the diagnostic for bounds over the quantifier
// bound B (the ceiling first), or nothing.
std::optional<std::string> loop_bound_refusal(const Command::Repeat& loop, std::uint64_t bound);
// The run's quantifier bound, 32 when the run sets none.
std::uint64_t loop_bound();

// Keeps the capsae at a position or in a range (1-based, negatives counting
// from the end); any other selector keeps them all.
void select_positions(std::vector<CapsaItem>& capsae, const BracketPredicate& selector);

// The arguments of '@| jaccard(...)' with every operand argument replaced
// by the literal of what it yields for the first capsa (a list unless it
// yields exactly one value); the call as written for an empty input.
template <class Doc>
NamedCall jaccard_arguments(const NamedCall& call, const std::vector<CapsaItem>& capsae, const Doc& doc);

template <class Doc>
void run_stage(const Command& command, std::vector<CapsaItem>& capsae, const Doc& doc,
               const StageScan* scan = nullptr);

// The path of a '| /path' stage walked from each capsa; the rows carry the
// capsa's registers, marks and captures, not its topic, and rows of the same
// node and registers merge.
template <class Doc>
void navigate(const Command::Navigate& nav, std::vector<CapsaItem>& capsae, const Doc& doc);

// The row of one final step row of a path walked from `source` (or from
// the served node with nothing to carry when there is none), made at part
// number `part` (the run's current one, read once by the caller).
template <class Doc>
CapsaItem path_row(const Branch& path, const Doc& doc, const CapsaItem* source, steps::StepRow&& item,
                   std::uint32_t part) {
  CapsaItem row;
  row.set_registers(std::move(item.registers));
  row.set_marks(std::move(item.marks));
  if (source) {
    row.set_captures(source->captures());
    row.set_named_captures(source->named_captures());
    row.set_joined(source->joined());
  }
  if (!item.edges.empty()) {
    ArrivedEdges& edges = row.edit_rare().edges;
    edges.reserve(item.edges.size());
    for (const steps::Edge& e : item.edges) edges.push_back(ArrivedEdge{e.label, NodeRef{e.from, part}, e.to});
  }
  if (path.projection) {
    row.nodes = NodeList::single(item.node, part);
    row.topic = steps::node_property(doc, item.node, *path.projection);
  }
  row.node = item.node;
  return row;
}

// Appends the rows of one path from one capsa (or from the served node with
// nothing to carry when there is none). Each row is made as it arrives.
template <class Doc>
void append_path_rows(const Branch& path, const Doc& doc, NodeId served, const CapsaItem* source,
                      std::vector<CapsaItem>& rows) {
  static const std::vector<steps::Mark> no_marks;
  static const std::vector<registers::Register> no_registers;
  const std::vector<steps::Mark>& marks = source ? source->marks().view() : no_marks;
  const std::vector<registers::Register>& regs = source ? source->registers().view() : no_registers;
  // Room for the rows announced, growing geometrically over several starts
  // so that rows are never copied once per start.
  const auto expect = [&](std::size_t n) {
    if (rows.capacity() - rows.size() < n) rows.reserve(std::max(rows.size() + n, rows.capacity() * 2));
  };
  // A row a join has bound decides "$$N" in its path's conditions under its
  // own binding; only rows not bound yet search for one.
  std::optional<correlate::ActiveJoin> bound;
  if (source != nullptr && !source->joined().empty()) {
    const correlate::JoinFrame* frame = correlate::active_join();
    bound.emplace(frame != nullptr ? frame->state : nullptr, &source->joined().view());
  }
  const std::uint32_t part = run::current_part();
  for (NodeId start : steps::path_starts(doc, path.start, served, steps::CondScope{&marks, &regs})) {
    steps::eval_steps_each(doc, path.elements, start, marks, regs, [&](steps::StepRow&& item) {
      rows.push_back(path_row(path, doc, source, std::move(item), part));
    }, true, expect);
  }
}

// Runs the stages in order. With `trace` (a top-level pipeline) the run's
// part number follows the stage position, base + index + 1.
template <class Doc>
void run_pipeline(std::span<const Command> stages, std::uint32_t base, bool trace, std::vector<CapsaItem>& capsae,
                  const Doc& doc);

}  // namespace vesko::commands

#include "exec/commands/dispatch_impl.hpp"
