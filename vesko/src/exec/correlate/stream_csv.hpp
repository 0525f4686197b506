#pragma once
// `/table/* @| csv(columns)` as a whole query, over a source that hands over
// a table's rows as it reads them (a database table read whole for the
// first time): each row is written out as it comes and none is kept, by the
// source or here, so the export holds its text and little else. The answer
// is the node road's: the same lines, on the first row's node, with the
// first rows as its origins. Anything else takes the node road.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "adapter/adapter.hpp"
#include "ast/ast.hpp"
#include "error/interrupt.hpp"
#include "exec/commands/aggregate.hpp"
#include "exec/commands/capsa_makers.hpp"
#include "exec/context/capsa.hpp"
#include "exec/context/node_list.hpp"
#include "exec/run/run.hpp"
#include "exec/steps/steps.hpp"
#include "stdlib/render_grid.hpp"

namespace vesko::correlate {

// A step to every child, unfiltered.
inline bool plain_children_step(const PathElement& e) {
  const auto* step = std::get_if<Step>(&e.element);
  return step != nullptr && step->axis.kind == AxisKind::Child && step->axis.reach == Reach::None &&
         std::holds_alternative<NameTest::Any>(step->matcher.form) && step->labels.empty() && step->traits.empty() &&
         step->predicates.empty() && !step->leaf;
}

// The rows the query answers, or none (nothing read, nothing noted) where
// the path is not one plain step to the children of a single node, or the
// source does not hand that node's children over as it reads them.
template <class Doc>
std::optional<std::vector<CapsaItem>> csv_of_child_cells(const NamedCall& call, const std::vector<std::string>& columns,
                                                         const Branch& path, const Doc& doc, NodeId served) {
  if constexpr (!requires(std::span<const std::string> c, const ChildCells& v) { doc.child_cells(NodeId{}, c, v); }) {
    return std::nullopt;
  } else {
    if (path.elements.empty() || !plain_children_step(path.elements.back())) return std::nullopt;
    static const std::vector<steps::Mark> no_marks;
    static const std::vector<registers::Register> no_registers;
    const std::vector<NodeId> starts =
        steps::path_starts(doc, path.start, served, steps::CondScope{&no_marks, &no_registers});
    if (starts.size() != 1) return std::nullopt;
    // The one node whose children are written: the start, or where the
    // steps before the last one lead.
    NodeId parent = starts.front();
    if (path.elements.size() > 1) {
      const std::vector<PathElement> above(path.elements.begin(), path.elements.end() - 1);
      std::vector<NodeId> reached;
      bool bare = true;
      steps::eval_steps_each(
          doc, above, parent, no_marks, no_registers,
          [&](steps::StepRow&& row) {
            bare = bare && row.registers.empty() && row.marks.empty();
            reached.push_back(row.node);
          },
          false);
      if (!bare || reached.size() != 1) return std::nullopt;
      parent = reached.front();
    }
    stdlib::CsvRowWriter writer(columns, stdlib::render_options(call).delimiter);
    // The origins the stage would merge: the first rows, the rest counted.
    std::array<NodeId, 8> first{};
    std::uint64_t n = 0;
    bool stopped = false;
    const std::optional<std::uint64_t> rows =
        doc.child_cells(parent, columns, ChildCells([&](NodeId row, std::span<const Value* const> cells) {
          if (stopped || (stopped = interrupt::poll())) return;
          if (n < first.size()) first[n] = row;
          ++n;
          writer.row(cells);
        }));
    if (!rows) return std::nullopt;
    std::vector<CapsaItem> out;
    if (stopped) {
      run::note_diagnostic(interrupt::kInterruptedMessage);
      return out;
    }
    // As the pipeline numbers its one stage.
    run::set_part(0, 0);
    const std::uint32_t part = run::current_part();
    BareNodeList merged;
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(n, first.size()); ++i) merged.push_unique(first[i], part);
    merged.elided = static_cast<std::uint32_t>(std::min<std::uint64_t>(n - std::min<std::uint64_t>(n, first.size()),
                                                                       UINT32_MAX));
    std::vector<Value> results = stdlib::csv_result(call, writer.take());
    return commands::capsae_from_aggregate(std::move(results), {}, {}, merged, n == 0 ? doc.root() : first[0],
                                           SparseList<registers::Register>());
  }
}

}  // namespace vesko::correlate
