#include "exec/correlate/correlate.hpp"

#include <algorithm>
#include <unordered_map>

#include "exec/commands/ordering.hpp"
#include "exec/context/node_index.hpp"

#include "stdlib/stdlib.hpp"

namespace vesko::correlate {

ResultKind result_kind(const Query& query) {
  ResultKind kind = ResultKind::Nodes;
  for (const Branch& b : query.branches) {
    if (b.projection) kind = ResultKind::Values;
  }
  std::vector<ResultKind> stack;
  for (const Command& stage : query.pipeline) {
    // A loop gives what its stage gives.
    const Command* inner = &stage;
    while (const auto* loop = std::get_if<Command::Repeat>(&inner->stage)) inner = &*loop->stage;
    const Command& c = *inner;
    if (const auto* agg = std::get_if<Command::Aggregate>(&c.stage)) {
      const std::string& name = agg->call.name;
      if (name == "group" || name == "window") {
        stack.push_back(kind);
        kind = ResultKind::Values;
        continue;
      }
      if (name == "ungroup") {
        if (stack.empty()) {
          kind = ResultKind::Nodes;
        } else {
          kind = stack.back();
          stack.pop_back();
        }
        continue;
      }
      // The keyed and the ordering stages pass nodes on as nodes.
      if (kind == ResultKind::Nodes && !stdlib::is_keyed_function(name) &&
          commands::route_aggregate(name) != commands::Route::Order) {
        kind = ResultKind::Values;
      }
      continue;
    }
    if (const auto* nav = std::get_if<Command::Navigate>(&c.stage)) {
      kind = nav->path.projection ? ResultKind::Values : ResultKind::Nodes;
      continue;
    }
    if (const auto* expr = std::get_if<Command::Expr>(&c.stage); expr != nullptr && operand::may_name_nodes(*expr->value)) {
      // '| $$1' stands on the partner, '| $_' on a node stays on it.
      if (std::holds_alternative<Operand::Context>(expr->value->form)) kind = ResultKind::Nodes;
      continue;
    }
    if (kind == ResultKind::Values) continue;
    switch (c.tag()) {
      case CommandTag::Push:
      case CommandTag::Filter: break;
      case CommandTag::Select:
        // A positional stream stage keeps nodes; a condition there is a filter.
        break;
      default: kind = ResultKind::Values; break;
    }
  }
  return kind;
}

bool counts_streamed_values(const Query& query) {
  if (query.pipeline.size() != 2) return false;
  const auto* first = std::get_if<Command::Aggregate>(&query.pipeline.front().stage);
  const auto* count = std::get_if<Command::Aggregate>(&query.pipeline.back().stage);
  // Functions that give some of the values, each as one result: the count
  // of those is the count the stage after them gives.
  static constexpr std::string_view kKept[] = {"unique", "hapax", "sort", "reverse", "first", "last"};
  return first != nullptr && count != nullptr && count->call.name == "count" && count->call.operands.empty() &&
         std::find(std::begin(kKept), std::end(kKept), first->call.name) != std::end(kKept);
}

bool values_streamed(const Query& query) {
  if (!query.joins.empty() || query.branches.size() != 1 || query.pipeline.empty()) return false;
  if (query.pipeline.size() != 1 && !counts_streamed_values(query)) return false;
  const auto* agg = std::get_if<Command::Aggregate>(&query.pipeline.front().stage);
  if (agg == nullptr) return false;
  const NamedCall& call = agg->call;
  // Functions of the values alone: none reads the nodes behind them, and
  // each gives what the stage over rows gives.
  static constexpr std::string_view kRoad[] = {
      "sum",    "mean", "avg", "median", "percentile", "var",  "variance", "std",  "stddev", "min",
      "max",    "product", "entropy", "yule_k", "frequencies", "hapax", "ttr", "sort", "unique",
      "first",  "last", "reverse", "ngrams", "bigrams", "trigrams", "skipgrams", "combinations", "pairs",
      "triples", "jaccard", "json", "jsonl", "mtld", "join"};
  if (std::find(std::begin(kRoad), std::end(kRoad), call.name) == std::end(kRoad)) return false;
  const commands::Route route = commands::route_aggregate(call.name);
  const bool ordered = call.name == "sort" || call.name == "unique" || commands::cuts_stream(call.name);
  if (route == commands::Route::Order ? !ordered
                                      : route != commands::Route::Aggregate ||
                                            !stdlib::table_function_supported(call.name)) {
    return false;
  }
  for (const Box<CommandArg>& arg : call.operands) {
    // A window's range is as fixed as a literal.
    const bool fixed = arg->as<CommandArg::Literal>() != nullptr ||
                       (commands::cuts_stream(call.name) && arg->as<CommandArg::RangeArg>() != nullptr);
    if (!fixed) return false;
  }
  const Branch& path = query.branches.front();
  // A projection other than a property read may note a diagnostic per
  // node; without one the rows stand for nodes, which unique tells apart.
  if (path.expression_head || !path.projection || path.projection->kind != ProjectionKind::Property) return false;
  return plain_steps(path);
}

bool maps_each_capsa(const Query& query) {
  if (!query.joins.empty() || query.branches.size() != 1 || query.pipeline.empty()) return false;
  const Branch& path = query.branches.front();
  if (path.expression_head || std::holds_alternative<PathStart::NodeIdExpr>(path.start.form)) return false;
  for (const PathElement& e : path.elements) {
    if (std::holds_alternative<vesko::Mark>(e.element)) return false;
  }
  for (const Command& stage : query.pipeline) {
    const auto* named = std::get_if<Command::Named>(&stage.stage);
    if (named == nullptr) return false;
    // Literal arguments read the same for every capsa; any other form may
    // read the capsa or its place in the stream.
    for (const Box<CommandArg>& arg : named->call.operands) {
      if (arg->as<CommandArg::Literal>() == nullptr && arg->as<CommandArg::RangeArg>() == nullptr) return false;
    }
    const std::string& name = named->call.name;
    if (commands::route_named(name, false) != commands::Route::PerCapsa ||
        commands::route_named(name, true) != commands::Route::PerCapsa || !commands::scalar_function_runs(name)) {
      return false;
    }
    if (query.pipeline.size() > 1 && !commands::text_kernel(named->call)) return false;
  }
  return true;
}

std::optional<stdlib::ValueKernel> single_value_kernel(const Query& query) {
  if (query.pipeline.size() != 1 || !query.branches.front().projection) return std::nullopt;
  const auto* named = std::get_if<Command::Named>(&query.pipeline.front().stage);
  // The text kernels go first where both could.
  if (named == nullptr || commands::text_kernel(named->call)) return std::nullopt;
  return stdlib::value_kernel(named->call);
}

namespace {

void merge_into(CapsaItem& kept, const CapsaItem& row) {
  kept.nodes.extend_unique(row.nodes);
  const std::size_t n = std::min(kept.registers().size(), row.registers().size());
  if (n == 0) return;
  SparseList<registers::Register>& regs = kept.edit_rare().registers;
  for (std::size_t i = 0; i < n; ++i) regs[i].origin.extend_unique(row.registers()[i].origin);
}

}  // namespace

void merge_rows(std::vector<CapsaItem>& rows) {
  const bool by_node = std::all_of(rows.begin(), rows.end(), [](const CapsaItem& r) { return r.registers().empty(); });
  std::size_t kept = 0;
  if (by_node) {
    NodeIndex index(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (auto at = index.find_or_insert(rows[i].node, kept)) {
        merge_into(rows[*at], rows[i]);
        continue;
      }
      if (i != kept) rows[kept] = std::move(rows[i]);
      ++kept;
    }
  } else {
    // Marks take no part in this key: only the node and the registers.
    kept = steps::merge_keyed_rows(
        rows, [](const CapsaItem& r) { return steps::RowKeyParts{&r.registers().view(), r.node, nullptr}; },
        [](CapsaItem& into, CapsaItem& from) { merge_into(into, from); });
  }
  rows.resize(kept);
}

NodeList row_nodes(const CapsaItem& row) {
  if (!row.topic) return NodeList::single(row.node, run::current_part());
  return row.nodes;
}

}  // namespace vesko::correlate
