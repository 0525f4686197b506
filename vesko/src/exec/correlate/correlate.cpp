#include "exec/correlate/correlate.hpp"

#include <algorithm>
#include <unordered_map>

#include "exec/commands/ordering.hpp"
#include "exec/context/node_index.hpp"
#include "exec/operand/operand.hpp"
#include "reflect/analyses.hpp"

#include "stdlib/stdlib.hpp"

namespace vesko::correlate {

namespace {

std::optional<std::string> unsupported_in_condition_of(const Predicate& condition) {
  return operand::unsupported_in_condition(condition);
}

std::optional<std::string> unsupported_in(const std::vector<PathElement>& elements, bool in_group = false) {
  for (const PathElement& element : elements) {
    if (const auto* group = std::get_if<Box<Group>>(&element.element)) {
      for (const std::vector<PathElement>& alt : (*group)->alts) {
        if (auto what = unsupported_in(alt, true)) return what;
      }
      for (const BracketPredicate& p : (*group)->predicates) {
        const auto* where = std::get_if<BracketPredicate::Where>(&p.form);
        if (where == nullptr) continue;
        if (auto what = unsupported_in_condition_of(*where->condition)) return what;
      }
      continue;
    }
    if (const auto* push = std::get_if<PatternPush>(&element.element)) {
      if (!in_group) return "pushes inside a path";
      if (const auto* body = std::get_if<Box<Operand>>(&push->body)) {
        if (auto what = operand::unsupported_in_operand(**body)) return what;
      } else if (auto what = unsupported_feature(*std::get<Box<Query>>(push->body))) {
        return what;
      }
      continue;
    }
    const auto* step = std::get_if<Step>(&element.element);
    if (step == nullptr) continue;
    switch (step->axis.kind) {
      case AxisKind::Child:
      case AxisKind::Descendant:
      case AxisKind::Universal:
      case AxisKind::Parent:
      case AxisKind::Ancestor:
      case AxisKind::NextSibling:
      case AxisKind::PrevSibling:
      case AxisKind::FollowingSiblings:
      case AxisKind::PrecedingSiblings:
      case AxisKind::EdgeOut:
      case AxisKind::EdgeIn:
      case AxisKind::EdgeBoth:
      case AxisKind::Resolve: break;
      case AxisKind::ReverseResolve: {
        const ResolutionForm* form = step->axis.resolution.get();
        const auto* reverse = form ? std::get_if<ResolutionForm::Reverse>(&form->form) : nullptr;
        if (reverse && reverse->scope) {
          if (auto what = unsupported_in(*reverse->scope)) return what;
        }
        break;
      }
      case AxisKind::ValueMatch: {
        const ResolutionForm* form = step->axis.resolution.get();
        const auto* match = form ? std::get_if<ResolutionForm::ValueMatch>(&form->form) : nullptr;
        if (match && match->scope) {
          if (auto what = unsupported_in(*match->scope)) return what;
        }
        break;
      }
    }
    for (const BracketPredicate& p : step->predicates) {
      if (const auto* where = std::get_if<BracketPredicate::Where>(&p.form)) {
        if (auto what = operand::unsupported_in_condition(*where->condition)) return what;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> unsupported_in_branch(const Branch& branch) {
  if (const auto* ids = std::get_if<PathStart::NodeIdExpr>(&branch.start.form)) {
    if (auto what = operand::unsupported_in_operand(*ids->expr)) return what;
  }
  return unsupported_in(branch.elements);
}

std::optional<std::string> unsupported_in_steps(const std::vector<PathElement>& elements) {
  return unsupported_in(elements);
}

std::optional<std::string> unsupported_feature(const Query& query) {
  for (const Query& part : query.joins) {
    if (auto what = unsupported_feature(part)) return what;
  }
  for (const Branch& branch : query.branches) {
    if (auto what = unsupported_in_branch(branch)) return what;
  }
  for (const Command& stage : query.pipeline) {
    if (auto what = commands::unsupported_stage(stage)) return what;
  }
  return std::nullopt;
}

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
      if (kind == ResultKind::Nodes && !stdlib::is_keyed_function(name)) kind = ResultKind::Values;
      continue;
    }
    if (const auto* nav = std::get_if<Command::Navigate>(&c.stage)) {
      kind = nav->path.projection ? ResultKind::Values : ResultKind::Nodes;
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

bool values_streamed(const Query& query) {
  if (!query.joins.empty() || query.branches.size() != 1 || query.pipeline.size() != 1) return false;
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

ResultList rows_to_result(std::vector<CapsaItem> rows, ResultKind kind) {
  bool values = kind == ResultKind::Values;
  for (std::size_t i = 0; !values && i < rows.size(); ++i) values = rows[i].topic.has_value();
  if (values) {
    ResultList::Values out;
    out.values.reserve(rows.size());
    for (CapsaItem& row : rows) out.values.push_back(row.topic ? std::move(*row.topic) : Value::null());
    return ResultList{std::move(out)};
  }
  ResultList::Nodes out;
  out.ids.reserve(rows.size());
  for (const CapsaItem& row : rows) out.ids.push_back(row.node);
  return ResultList{std::move(out)};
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
