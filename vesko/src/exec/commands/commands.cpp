#include "exec/commands/commands.hpp"
#include "exec/commands/function_stage.hpp"
#include "exec/commands/render_stages.hpp"

#include <algorithm>
#include <limits>

#include "exec/commands/function_args.hpp"
#include "exec/correlate/correlate.hpp"
#include "exec/operand/operand.hpp"
#include "reflect/analyses.hpp"
#include "stdlib/stdlib.hpp"

namespace vesko::commands {

namespace {

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool qualified(std::string_view name) {
  const auto colon = name.find(':');
  return colon != std::string_view::npos && colon > 0 && colon + 1 < name.size();
}

using stdlib::is_stream_function;

constexpr std::string_view kStageWords[] = {
    "cmd",    "push",   "subcontext",  "expr",   "expr-push", "agg",    "agg-push",
    "agg-record", "agg-recall", "select", "filter", "recall", "record-with", "record-push",
    "spread", "fields-push", "nav", "append", "append", "map", "repeat"};

// Whether the stage reads its whole input: the capsae list ('@*'), a peer
// register, the context lookup or the arrived edges of the input. Sub-query
// stages are not entered.
class WholeInputProbe : public reflect::SyntaxVisitor {
 public:
  bool found = false;

 protected:
  void visit_command(const Command& command) override {
    if (command.tag() != CommandTag::PushBody) walk_command(command);
  }
  void visit_operand(const Operand& operand) override {
    switch (operand.kind()) {
      case OperandKind::Capsae:
      case OperandKind::PeerReg:
      case OperandKind::Edge: found = true; return;
      default: walk_operand(operand);
    }
  }
};

// The first operand argument of the call that cannot run yet.
std::optional<std::string> unsupported_in_arguments(const NamedCall& call) {
  for (const Box<CommandArg>& arg : call.operands) {
    if (const auto* expr = arg->as<CommandArg::Expression>()) {
      if (auto what = operand::unsupported_in_operand(*expr->value)) return what;
    } else if (const auto* pair = arg->as<CommandArg::PairwiseField>()) {
      if (auto what = operand::unsupported_in_operand(*pair->keys)) return what;
      if (auto what = operand::unsupported_in_operand(*pair->values)) return what;
    }
  }
  return std::nullopt;
}

}  // namespace

Route route_named(std::string_view name, bool untopped) {
  if (one_of(name, {"xml", "json", "jsonl", "link", "tesk", "html", "markdown", "conllu", "pelta"})) {
    return Route::Render;
  }
  if (qualified(name)) return Route::Qualified;
  if (name == "sh") return Route::Shell;
  if (name == "rec" || name == "record") return Route::Record;
  if (name == "default") return Route::Default;
  if (stdlib::is_keyed_function(name)) return Route::Keyed;
  if (stdlib::is_pairwise_measure(name)) return Route::Pairwise;
  if (name == "#" && untopped) return Route::ReadTables;
  if (is_stream_function(name) && !one_of(name, {"csv", "table", "number", "ngrams", "pretty"})) {
    return Route::StreamFunction;
  }
  return Route::PerCapsa;
}

Route route_aggregate(std::string_view name) {
  if (qualified(name)) return Route::Qualified;
  if (one_of(name, {"shift", "window", "zscore", "number", "ungroup", "outline", "timeline"})) return Route::Context;
  if (stdlib::is_pairwise_measure(name)) return Route::Pairwise;
  if (stdlib::is_keyed_function(name)) return Route::Keyed;
  if (one_of(name, {"sort", "last", "first", "unique", "reverse"})) return Route::Order;
  // "jaccard" with operand arguments has them replaced by their values
  // first; without them, and after that, it is an aggregate like the rest.
  return Route::Aggregate;
}

std::optional<std::string> unsupported_stage(const Command& stage) {
  if (const auto* named = std::get_if<Command::Named>(&stage.stage)) {
    // The '| #' rule depends on the input; either way it is not run yet.
    const Route route = route_named(named->call.name, true);
    if (route == Route::ReadTables || (route == Route::Render && render_built(named->call.name))) return std::nullopt;
    if (route == Route::StreamFunction && stdlib::table_function_supported(named->call.name)) return std::nullopt;
    if (route == Route::Default) {
      const auto& operands = named->call.operands;
      const auto* expr = operands.empty() ? nullptr : operands.front()->as<CommandArg::Expression>();
      return expr ? operand::unsupported_in_operand(*expr->value) : std::nullopt;
    }
    if (route == Route::Keyed || route == Route::Record || route == Route::Pairwise) {
      return unsupported_in_arguments(named->call);
    }
    if (route == Route::Shell || route == Route::Qualified) return unsupported_in_arguments(named->call);
    if (route == Route::PerCapsa && scalar_function_runs(named->call.name)) {
      for (const Box<CommandArg>& arg : named->call.operands) {
        const auto* expr = arg->as<CommandArg::Expression>();
        if (expr == nullptr) continue;
        if (auto what = operand::unsupported_in_operand(*expr->value)) return what;
      }
      return std::nullopt;
    }
    return "the stage '| " + named->call.name + "'";
  }
  if (const auto* agg = std::get_if<Command::Aggregate>(&stage.stage)) {
    if (agg->call.name == "ungroup" || agg->call.name == "encoding") return std::nullopt;
    if (route_aggregate(agg->call.name) == Route::Qualified) return unsupported_in_arguments(agg->call);
    if (route_aggregate(agg->call.name) == Route::Order) return std::nullopt;
    if (route_aggregate(agg->call.name) == Route::Keyed) return unsupported_in_arguments(agg->call);
    // The time-expression reader behind 'timeline' is not built yet.
    if (route_aggregate(agg->call.name) == Route::Pairwise ||
        (route_aggregate(agg->call.name) == Route::Context && agg->call.name != "timeline")) {
      return unsupported_in_arguments(agg->call);
    }
    if (route_aggregate(agg->call.name) == Route::Aggregate && stdlib::table_function_supported(agg->call.name)) {
      return std::nullopt;
    }
    return "the stage '@| " + agg->call.name + "'";
  }
  if (const auto* select = std::get_if<Command::Select>(&stage.stage)) {
    if (const auto* where = std::get_if<BracketPredicate::Where>(&select->position.form)) {
      return unsupported_stage(Command{Command::Filter{where->condition}});
    }
    return std::nullopt;
  }
  if (const auto* nav = std::get_if<Command::Navigate>(&stage.stage)) {
    return correlate::unsupported_in_branch(nav->path);
  }
  if (const auto* loop = std::get_if<Command::Repeat>(&stage.stage)) return unsupported_stage(*loop->stage);
  if (const auto* append = std::get_if<Command::Append>(&stage.stage)) return unsupported_stage(*append->stage);
  if (const auto* map = std::get_if<Command::Map>(&stage.stage)) return unsupported_stage(*map->stage);
  if (const auto* append = std::get_if<Command::AppendFields>(&stage.stage)) {
    for (const RowItem& item : append->items) {
      if (auto what = operand::unsupported_in_operand(*item.value)) return what;
    }
    return std::nullopt;
  }
  if (const auto* expr = std::get_if<Command::Expr>(&stage.stage)) return operand::unsupported_in_operand(*expr->value);
  if (const auto* push = std::get_if<Command::RecordPush>(&stage.stage)) return unsupported_in_arguments(push->record);
  if (const auto* push = std::get_if<Command::PushValue>(&stage.stage)) return operand::unsupported_in_operand(*push->value);
  if (const auto* push = std::get_if<Command::PushBody>(&stage.stage)) return correlate::unsupported_feature(*push->body);
  if (const auto* with = std::get_if<Command::RegisterAdd>(&stage.stage)) return unsupported_in_arguments(with->record);
  if (const auto* rec = std::get_if<Command::AggregateRecord>(&stage.stage)) return unsupported_in_arguments(rec->record);
  if (const auto* push = std::get_if<Command::AggregatePush>(&stage.stage)) {
    return operand::unsupported_in_operand(*push->value);
  }
  if (const auto* filter = std::get_if<Command::Filter>(&stage.stage)) {
    return operand::unsupported_in_condition(*filter->condition);
  }
  switch (stage.tag()) {
    case CommandTag::Push:
    case CommandTag::AggregateRecall:
    case CommandTag::SpreadRecord:
    case CommandTag::Recall:
    case CommandTag::Spread: return std::nullopt;
    default: break;
  }
  return "the pipeline stage '" + std::string(kStageWords[stage.stage.index()]) + "'";
}

bool reads_whole_input(const Command& command) {
  if (command.tag() == CommandTag::PushBody) return false;
  WholeInputProbe probe;
  probe.walk_command(command);
  return probe.found;
}

std::vector<std::string> stage_property_names(const Command& command) {
  if (command.tag() == CommandTag::PushBody) return {};
  reflect::PropertyReadCollector names;
  names.walk_command(command);
  return std::move(names.names);
}

StageScan scan_stage(const Command& command) { return StageScan{reads_whole_input(command), stage_property_names(command)}; }

std::vector<CapsaSummary> fixpoint_summary(const std::vector<CapsaItem>& capsae) {
  std::vector<CapsaSummary> out;
  out.reserve(capsae.size());
  for (const CapsaItem& c : capsae) out.push_back(CapsaSummary{c.node, c.topic, registers::named_record(c.registers().view())});
  return out;
}

bool same_summary(const std::vector<CapsaSummary>& a, const std::vector<CapsaSummary>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const CapsaSummary& x = a[i];
    const CapsaSummary& y = b[i];
    if (x.node != y.node || x.topic.has_value() != y.topic.has_value()) return false;
    if (x.topic && !value::equals(*x.topic, *y.topic)) return false;
    if (x.view.size() != y.view.size()) return false;
    for (std::size_t k = 0; k < x.view.size(); ++k) {
      if (x.view[k].first != y.view[k].first || !value::equals(x.view[k].second, y.view[k].second)) return false;
    }
  }
  return true;
}

std::uint64_t loop_bound() { return run::quantifier_bound().value_or(32); }

std::optional<std::string> loop_bound_refusal(const Command::Repeat& loop, std::uint64_t bound) {
  if (loop.max && *loop.max > bound) {
    return "the loop's explicit ceiling (" + std::to_string(*loop.max) + ") exceeds the quantifier bound (" +
           std::to_string(bound) + "); raise --quantifier-bound";
  }
  if (loop.min > bound) {
    return "the loop's minimum (" + std::to_string(loop.min) + ") exceeds the quantifier bound (" +
           std::to_string(bound) + "); raise --quantifier-bound";
  }
  return std::nullopt;
}

void select_positions(std::vector<CapsaItem>& capsae, const BracketPredicate& selector) {
  // Bounds are compared against the list's length before any sum is formed,
  // so positions at the 64-bit limits select without overflow.
  const std::uint64_t n = capsae.size();
  const auto from_end = [n](std::int64_t p) -> std::optional<std::uint64_t> {
    // 0-based index of the negative position p, none before the first.
    const std::uint64_t back = p == std::numeric_limits<std::int64_t>::min()
                                   ? std::uint64_t{1} << 63
                                   : static_cast<std::uint64_t>(-p);
    if (back > n) return std::nullopt;
    return n - back;
  };
  std::uint64_t s = 0;
  std::uint64_t e = 0;  // exclusive
  if (const auto* ix = std::get_if<BracketPredicate::Index>(&selector.form)) {
    const std::int64_t p = ix->value;
    std::optional<std::uint64_t> at;
    if (p >= 1 && static_cast<std::uint64_t>(p) <= n) at = static_cast<std::uint64_t>(p) - 1;
    if (p < 0) at = from_end(p);
    if (!at) {
      capsae.clear();
      return;
    }
    s = *at;
    e = s + 1;
  } else if (const auto* r = std::get_if<BracketPredicate::Range>(&selector.form)) {
    if (r->from && *r->from >= 1) {
      s = static_cast<std::uint64_t>(*r->from) - 1;
    } else if (r->from && *r->from < 0) {
      s = from_end(*r->from).value_or(0);
    }
    if (!r->to) {
      e = n;
    } else if (*r->to == 0) {
      e = 0;
    } else if (*r->to >= 1) {
      e = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(*r->to));
    } else {
      const auto last = from_end(*r->to);
      e = last ? *last + 1 : 0;
    }
  } else {
    return;
  }
  if (s >= e) {
    capsae.clear();
    return;
  }
  if (s > 0) std::move(capsae.begin() + static_cast<std::ptrdiff_t>(s), capsae.begin() + static_cast<std::ptrdiff_t>(e),
                       capsae.begin());
  capsae.resize(e - s);
}

}  // namespace vesko::commands
