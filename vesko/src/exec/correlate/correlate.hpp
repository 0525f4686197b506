#pragma once
// The correlation evaluator: one query against one document. The paths turn
// into result rows (capsae), the rows that stand for the same node with the
// same registers merge, the pipeline runs over them, and the rows finish as
// a node list or a value list.
//
// The pipeline stages the dispatcher cannot run yet and the step forms the
// step evaluator does not walk yet are refused before the run by
// `unsupported_feature`, so the evaluation never meets them.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "adapter/adapter.hpp"
#include "ast/ast.hpp"
#include "exec/context/capsa.hpp"
#include "exec/commands/commands.hpp"
#include "exec/correlate/count_pushdown.hpp"
#include "exec/correlate/count_walk.hpp"
#include "exec/identity/identity.hpp"
#include "exec/context/node_index.hpp"
#include "exec/context/node_list.hpp"
#include "exec/run/run.hpp"
#include "exec/steps/steps.hpp"
#include "value/value.hpp"

namespace vesko::correlate {

enum class ResultKind : std::uint8_t { Nodes = 0, Values = 1 };

struct EvalResult {
  std::vector<CapsaItem> rows;
  ResultKind kind = ResultKind::Nodes;
};

struct ResultList {
  struct Values {
    std::vector<Value> values;
  };
  struct Nodes {
    std::vector<NodeId> ids;
  };
  std::variant<Values, Nodes> form;
};

// What the query asks that this build cannot evaluate yet, as the text that
// follows "not yet supported: "; nothing when every part can be evaluated.
std::optional<std::string> unsupported_feature(const Query& query);
// The same for one path: its start, its steps and their conditions, and its
// projection.
std::optional<std::string> unsupported_in_branch(const Branch& branch);
// The same for a step list.
std::optional<std::string> unsupported_in_steps(const std::vector<PathElement>& elements);

ResultKind result_kind(const Query& query);

// Values when the kind says so or any row has a topic (Null for a row
// without one); otherwise the rows' nodes, repeats kept.
ResultList rows_to_result(std::vector<CapsaItem> rows, ResultKind kind);

// Collapses rows with the same node and registers into the first of them,
// in place, uniting the node lists of the row and of each register position.
void merge_rows(std::vector<CapsaItem>& rows);

// The node list a row stands for: its own node when it has no topic, else
// the origins of its topic.
NodeList row_nodes(const CapsaItem& row);

// The rows of the paths, merged. Without an enclosing capsa there are no
// marks or registers to start from.
template <class Doc>
std::vector<CapsaItem> eval_path(const std::vector<Branch>& paths, const Doc& doc, NodeId served,
                                 const CapsaItem* enclosing) {
  static const std::vector<steps::Mark> no_marks;
  const std::vector<steps::Mark>& marks = enclosing ? enclosing->marks.view() : no_marks;
  std::vector<CapsaItem> rows;
  // One path from one start without marks gives rows of distinct nodes (the
  // driver merged them, or a tree made them so): nothing to merge then.
  bool distinct = paths.size() == 1;
  for (const Branch& path : paths) {
    distinct = distinct && !std::holds_alternative<PathStart::NodeIdExpr>(path.start.form) &&
               identity::start_nodes(doc, path.start, served, marks).size() <= 1 &&
               std::none_of(path.elements.begin(), path.elements.end(), [](const PathElement& e) {
                 return std::holds_alternative<vesko::Mark>(e.element);
               });
    commands::append_path_rows(path, doc, served, enclosing, rows);
  }
  if (!distinct) merge_rows(rows);
  return rows;
}

// The results of a query without a pipeline, handed to `out` as the step
// driver hands over its rows: `out.begin(nodes)` once, then `out.node(id)`
// or `out.value(v)` per result, in order. No capsa is made, and each node
// (with its value when a path reads one) is written once, at its first
// arrival, as merging the rows would keep it. The rows of one path from one
// start are distinct already unless it records marks; otherwise an index of
// the nodes written drops the repeats. Once `out` answers false nothing more
// is handed over, but the paths still run to their end.
template <class Doc, class Out>
void stream_plain(const Query& query, const Doc& doc, NodeId served, Out& out) {
  static const std::vector<steps::Mark> no_marks;
  static const std::vector<registers::Register> no_registers;
  const bool values = result_kind(query) == ResultKind::Values;
  bool open = out.begin(!values);
  std::optional<NodeIndex> seen;
  std::size_t written = 0;
  for (const Branch& path : query.branches) {
    const std::vector<NodeId> starts =
        steps::path_starts(doc, path.start, served, steps::CondScope{&no_marks, &no_registers});
    // A group's rows may repeat a node (marks or registers set inside it).
    const bool marks = std::any_of(path.elements.begin(), path.elements.end(), [](const PathElement& e) {
      return std::holds_alternative<vesko::Mark>(e.element) || std::holds_alternative<Box<Group>>(e.element);
    });
    if (!seen && (query.branches.size() > 1 || starts.size() > 1 || marks)) seen.emplace(16);
    for (NodeId start : starts) {
      steps::eval_steps_each(
          doc, path.elements, start, no_marks, no_registers,
          [&](steps::StepRow&& row) {
            std::optional<Value> topic;
            if (path.projection) topic = steps::node_property(doc, row.node, *path.projection);
            if (seen && seen->find_or_insert(row.node, written)) return;
            ++written;
            if (!open) return;
            open = values ? out.value(topic ? std::move(*topic) : Value::null()) : out.node(row.node);
          },
          false);
    }
  }
}

// Gathers what stream_plain hands over into a result list.
struct ResultListOut {
  ResultList list;
  bool begin(bool nodes) {
    if (nodes) {
      list.form = ResultList::Nodes{};
    } else {
      list.form = ResultList::Values{};
    }
    return true;
  }
  bool node(NodeId id) {
    std::get<ResultList::Nodes>(list.form).ids.push_back(id);
    return true;
  }
  bool value(Value&& v) {
    std::get<ResultList::Values>(list.form).values.push_back(std::move(v));
    return true;
  }
};

template <class Doc>
ResultList stream_plain_result(const Query& query, const Doc& doc, NodeId served) {
  ResultListOut out;
  stream_plain(query, doc, served, out);
  return std::move(out.list);
}

// The result of a query against a document from the served node, streamed
// when it has no pipeline.
template <class Doc>
ResultList evaluate_to_result(const Query& query, const Doc& doc, NodeId served);

// A query with joined parts (exec/correlate/join_eval.hpp).
template <class Doc>
EvalResult evaluate_joined(const Query& query, const Doc& doc, NodeId served, const CapsaItem* enclosing);

// One query node from the served node: a plain count without rows where
// the source or a walk over node ids answers it, else its paths, then its
// pipeline.
template <class Doc>
EvalResult evaluate(const Query& query, const Doc& doc, NodeId served, const CapsaItem* enclosing) {
  if (!query.joins.empty()) return evaluate_joined(query, doc, served, enclosing);
  if (auto count = pushed_down_count(query, doc, served)) {
    std::vector<CapsaItem> rows;
    rows.push_back(count_row(doc, *count));
    return EvalResult{std::move(rows), ResultKind::Values};
  }
  if (auto counted = counted_by_walk(query, doc, served, enclosing)) {
    std::vector<CapsaItem> rows;
    rows.push_back(std::move(*counted));
    return EvalResult{std::move(rows), ResultKind::Values};
  }
  std::vector<CapsaItem> rows = eval_path(query.branches, doc, served, enclosing);
  const std::size_t k = std::min<std::uint64_t>(query.pipeline.size(), query.stages_before_join);
  const std::span<const Command> stages(query.pipeline);
  commands::run_pipeline(stages.subspan(0, k), 0, enclosing == nullptr, rows, doc);
  commands::run_pipeline(stages.subspan(k), static_cast<std::uint32_t>(k), enclosing == nullptr, rows, doc);
  return EvalResult{std::move(rows), result_kind(query)};
}

template <class Doc>
ResultList evaluate_to_result(const Query& query, const Doc& doc, NodeId served) {
  if (query.pipeline.empty() && query.joins.empty()) return stream_plain_result(query, doc, served);
  EvalResult evaluated = evaluate(query, doc, served, nullptr);
  return rows_to_result(std::move(evaluated.rows), evaluated.kind);
}

// The results handed to `out` as stream_plain does: streamed when the query
// has no pipeline, else from the finished result list.
template <class Doc, class Out>
void evaluate_into(const Query& query, const Doc& doc, NodeId served, Out& out) {
  if (query.pipeline.empty() && query.joins.empty()) {
    stream_plain(query, doc, served, out);
    return;
  }
  ResultList list = evaluate_to_result(query, doc, served);
  if (auto* values = std::get_if<ResultList::Values>(&list.form)) {
    if (!out.begin(false)) return;
    for (Value& v : values->values) {
      if (!out.value(std::move(v))) return;
    }
    return;
  }
  if (!out.begin(true)) return;
  for (NodeId id : std::get<ResultList::Nodes>(list.form).ids) {
    if (!out.node(id)) return;
  }
}

}  // namespace vesko::correlate

#include "exec/operand/subquery_impl.hpp"
#include "exec/operand/piped_impl.hpp"
#include "exec/correlate/join_eval.hpp"
