#pragma once
// The body of eval_subquery, included at the end of
// exec/correlate/correlate.hpp, where the evaluator it runs is complete.

#include <utility>

#include "exec/operand/subquery.hpp"

namespace vesko::operand {

template <class Doc>
SubqueryResult eval_subquery(const Query& query, const Doc& doc, NodeId start, const CapsaItem* enclosing) {
  correlate::EvalResult result = correlate::evaluate(query, doc, start, enclosing);
  return reduce_subquery(std::move(result.rows), result.kind == correlate::ResultKind::Values);
}

}  // namespace vesko::operand
