#pragma once
// A nested query run from one node inside the caller's run, reduced to one
// value and the nodes it stands for: a node query gives its count, a value
// query Null, its one value, or the list of its values; a register's bare
// path reads as a value query.

#include <vector>

#include "ast/ast.hpp"
#include "exec/context/capsa.hpp"
#include "value/value.hpp"

namespace vesko::correlate {
struct EvalResult;
template <class Doc>
EvalResult evaluate(const Query& query, const Doc& doc, NodeId served, const CapsaItem* enclosing);
}  // namespace vesko::correlate

namespace vesko::operand {

struct SubqueryResult {
  Value value;
  NodeList nodes;
};

// The result capsae, consumed: `values` when the query ends in values.
SubqueryResult reduce_subquery(std::vector<CapsaItem> rows, bool values);

// With `contents`, a body that is a bare path gives its nodes' contents as
// a value query gives its values.
template <class Doc>
SubqueryResult eval_subquery(const Query& query, const Doc& doc, NodeId start, const CapsaItem* enclosing,
                             bool contents = false);

}  // namespace vesko::operand
