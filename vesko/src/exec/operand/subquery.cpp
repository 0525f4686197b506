/*
 * Reduces the rows of a nested query to one value with its nodes, and tests whether a query's last
 * stage is a bare topic read. The caller decides through the flag whether rows are counted or read
 * as values.
 */
#include "exec/operand/subquery.hpp"

#include "exec/run/run.hpp"

namespace vesko::operand {

bool ends_on_topic(const Query& query) {
  if (query.pipeline.empty()) return false;
  const auto* expr = std::get_if<Command::Expr>(&query.pipeline.back().stage);
  return expr != nullptr && std::holds_alternative<Operand::Topic>(expr->value->form);
}

SubqueryResult reduce_subquery(std::vector<CapsaItem> rows, bool values) {
  if (!values) {
    BareNodeList nodes;
    const std::uint32_t part = run::current_part();
    for (const CapsaItem& c : rows) nodes.push_unique(c.node, part);
    // The count is of rows, while push_unique keeps a repeated node once: two rows on one node
    // give 2 with one node listed.
    return SubqueryResult{Value::of_int(static_cast<std::int64_t>(rows.size())), NodeList::from_bare(std::move(nodes))};
  }
  if (rows.empty()) return SubqueryResult{Value::null(), NodeList{}};
  if (rows.size() == 1) {
    CapsaItem& c = rows.front();
    return SubqueryResult{c.topic ? std::move(*c.topic) : Value::null(), std::move(c.nodes)};
  }
  std::vector<Value> items;
  std::vector<NodeList> lists;
  items.reserve(rows.size());
  lists.reserve(rows.size());
  for (CapsaItem& c : rows) {
    // A row without a topic still adds a Null, so values and node lists stay aligned by index.
    items.push_back(c.topic ? std::move(*c.topic) : Value::null());
    lists.push_back(std::move(c.nodes));
  }
  return SubqueryResult{value::share_list(std::move(items)), NodeList::from_elements(std::move(lists))};
}

}  // namespace vesko::operand
