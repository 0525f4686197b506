#pragma once
// A query that is one plain path, a record stage of plain fields
// ('| %(name = ::p; …)': each a property of the node itself or a literal)
// and, last, one reshaper over the whole stream (`@| pivot`, `@| melt`),
// run without rows: the step driver hands over its nodes, each node's
// record is read straight from it, and the reshaper runs over the records.
// Such a record stage cannot fail and nothing after the reshaper reads
// what a row would have carried (origins, registers), so the values
// answered are the whole result. Anything else takes the general road.

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "adapter/adapter.hpp"
#include "ast/ast.hpp"
#include "error/interrupt.hpp"
#include "exec/commands/aggregate.hpp"
#include "exec/commands/commands.hpp"
#include "exec/run/run.hpp"
#include "exec/steps/steps.hpp"
#include "value/value.hpp"

namespace vesko::correlate {

// One field of such a record stage: its name and either the projection it
// reads from the node or the literal it holds.
struct PlainField {
  std::string name;
  const Projection* read = nullptr;
  const Value* literal = nullptr;
};

// The fields of the query's record stage when the query has that shape;
// none otherwise.
std::optional<std::vector<PlainField>> records_streamed(const Query& query);

// The results of such a query, or none when the path has several starts
// (the general road then runs it, as if this had not been tried).
template <class Doc>
std::optional<std::vector<Value>> stream_record_values(const Query& query, std::span<const PlainField> fields,
                                                       const Doc& doc, NodeId served) {
  static const std::vector<steps::Mark> no_marks;
  static const std::vector<registers::Register> no_registers;
  const Branch& path = query.branches.front();
  const std::vector<NodeId> starts =
      steps::path_starts(doc, path.start, served, steps::CondScope{&no_marks, &no_registers});
  if (starts.size() > 1) return std::nullopt;
  std::vector<NodeId> nodes;
  for (NodeId start : starts) {
    steps::eval_steps_each(
        doc, path.elements, start, no_marks, no_registers, [&](steps::StepRow&& row) { nodes.push_back(row.node); },
        false, [&](std::size_t n) { nodes.reserve(nodes.size() + n); });
  }
  // The record stage, numbered as the pipeline runner numbers it.
  run::set_part(0, 0);
  if (interrupt::poll(nodes.size() + 1)) {
    run::note_diagnostic(interrupt::kInterruptedMessage);
    return std::vector<Value>{};
  }
  const std::vector<std::string> read = commands::stage_property_names(query.pipeline.front());
  if (!read.empty() && !nodes.empty()) doc.prefetch_properties(std::span<const NodeId>(nodes), std::span<const std::string>(read));
  std::vector<Value> records;
  records.reserve(nodes.size());
  for (NodeId node : nodes) {
    Record record;
    record.reserve(fields.size());
    for (const PlainField& f : fields) {
      record.push_back(Field{f.name, f.read != nullptr ? steps::node_property(doc, node, *f.read) : *f.literal});
    }
    records.push_back(Value::of_record(std::move(record)));
  }
  run::set_part(0, 1);
  if (interrupt::poll(records.size() + 1)) {
    run::note_diagnostic(interrupt::kInterruptedMessage);
    return std::vector<Value>{};
  }
  const auto& call = std::get<Command::Aggregate>(query.pipeline.back().stage).call;
  const auto unit_of = [&doc](std::string_view name) { return doc.unit(name); };
  return stdlib::apply_table_function(call, std::move(records), UnitLookup(unit_of));
}

}  // namespace vesko::correlate
