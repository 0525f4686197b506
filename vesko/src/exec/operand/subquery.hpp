#pragma once
// A nested query run from one node inside the caller's run, reduced to one
// value and the nodes it stands for: a node query gives its count, a value
// query Null, its one value, or the list of its values. What the query ends
// on decides: a last stage '| $_' gives what its nodes hold.

#include <optional>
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
  // The one node whose content the value is, where a value query ended on
  // one node ('/w | $_').
  std::optional<NodeId> node_read{};
};

// Whether a query's last stage is '| $_': its nodes are read as values.
bool ends_on_topic(const Query& query);

// The result capsae, consumed: `values` when the query ends in values.
SubqueryResult reduce_subquery(std::vector<CapsaItem> rows, bool values);

// With `node_only`, a query ending on one node's reading gives that node
// alone (`node_read`), its content not made.
template <class Doc>
SubqueryResult eval_subquery(const Query& query, const Doc& doc, NodeId start, const CapsaItem* enclosing,
                             bool node_only = false);

}  // namespace vesko::operand
