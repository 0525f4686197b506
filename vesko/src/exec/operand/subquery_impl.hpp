#pragma once
// The body of eval_subquery, included at the end of
// exec/correlate/correlate.hpp, where the evaluator it runs is complete.

#include <utility>

#include "exec/operand/subquery.hpp"

namespace vesko::operand {

template <class Doc>
SubqueryResult eval_subquery(const Query& query, const Doc& doc, NodeId start, const CapsaItem* enclosing,
                             bool node_only) {
  correlate::EvalResult result = correlate::evaluate(query, doc, start, enclosing);
  bool values = result.kind == correlate::ResultKind::Values;
  std::optional<NodeId> node_read;
  if (!values && ends_on_topic(query)) {
    // '| $_' last is a value stage: each node gives what it holds.
    if (result.rows.size() == 1 && !result.rows.front().topic && !result.rows.front().vacant()) {
      node_read = result.rows.front().node;
    }
    const std::uint32_t part = run::current_part();
    if (node_only && node_read) {
      CapsaItem& c = result.rows.front();
      SubqueryResult r{Value::null(), c.nodes.refs.empty() ? NodeList::single(c.node, part) : std::move(c.nodes)};
      r.node_read = node_read;
      return r;
    }
    steps::NodeReader<Doc> reader(doc);
    for (CapsaItem& c : result.rows) {
      if (c.topic) continue;
      c.topic = reader.content(c.node);
      if (c.nodes.refs.empty()) c.nodes = NodeList::single(c.node, part);
    }
    values = true;
  }
  SubqueryResult r = reduce_subquery(std::move(result.rows), values);
  r.node_read = node_read;
  return r;
}

}  // namespace vesko::operand
