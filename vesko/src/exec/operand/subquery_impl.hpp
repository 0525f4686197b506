#pragma once
// The body of eval_subquery, included at the end of
// exec/correlate/correlate.hpp, where the evaluator it runs is complete.

#include <utility>

#include "exec/operand/subquery.hpp"

namespace vesko::operand {

// A body that is one path and nothing else: in a register it is a bare
// path in a value, and reads what its nodes hold.
inline bool bare_path_body(const Query& query) {
  return query.joins.empty() && query.pipeline.empty() && query.branches.size() == 1 &&
         !query.branches.front().projection;
}

template <class Doc>
SubqueryResult eval_subquery(const Query& query, const Doc& doc, NodeId start, const CapsaItem* enclosing,
                             bool contents) {
  correlate::EvalResult result = correlate::evaluate(query, doc, start, enclosing);
  bool values = result.kind == correlate::ResultKind::Values;
  if (!values && contents && bare_path_body(query)) {
    steps::NodeReader<Doc> reader(doc);
    const std::uint32_t part = run::current_part();
    for (CapsaItem& c : result.rows) {
      if (c.topic) continue;
      c.topic = reader.content(c.node);
      if (c.nodes.refs.empty()) c.nodes = NodeList::single(c.node, part);
    }
    values = true;
  }
  return reduce_subquery(std::move(result.rows), values);
}

}  // namespace vesko::operand
