/*
 * Walks a parsed query before it runs and returns a short text naming the first thing in it that
 * can't run, or nothing when the walk finds none. A query leads to its joined parts, paths and
 * pipeline stages; stages lead to operands, conditions, nested stages and whole pushed queries, so
 * these functions recurse through one another and through the operand checks. No state is kept
 * between calls: a text found at any depth is handed up unchanged, and the order of the walk
 * decides which of several problems is reported.
 */
#include "exec/commands/unsupported.hpp"

#include "exec/commands/commands.hpp"
#include "exec/commands/function_stage.hpp"
#include "exec/commands/render_stages.hpp"
#include "exec/operand/operand.hpp"
#include "reflect/analyses.hpp"
#include "stdlib/stdlib.hpp"

namespace vesko::commands {

namespace {

// Indexed by the position of the held alternative in the stage variant, with no bounds check, so
// the words must stay in the order of the variant's alternatives and cover each one. Index 2, for
// example, yields "the pipeline stage 'subcontext'". Adding or moving an alternative means
// changing this table at the same position.
constexpr std::string_view kStageWords[] = {
    "cmd",    "push",   "subcontext",  "expr",   "expr-push", "agg",    "agg-push",
    "agg-record", "agg-recall", "select", "filter", "recall", "record-with", "record-push",
    "spread", "fields-push", "nav", "append", "append", "map", "repeat"};

// The first operand argument of the call that cannot run yet.
std::optional<std::string> unsupported_in_arguments(const NamedCall& call) {
  // Arguments are taken in written order, and keys before values within a pair. Other argument
  // forms, such as literals, hold no operand to look into and pass.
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

std::optional<std::string> unsupported_in_condition_of(const Predicate& condition) {
  return operand::unsupported_in_condition(condition);
}

// Depth-first over the steps, stopping at the first find. `in_group` is true just for the elements
// of a group's alternatives, and it affects nothing but whether a push is accepted there.
std::optional<std::string> unsupported_in(const std::vector<PathElement>& elements, bool in_group = false) {
  for (const PathElement& element : elements) {
    if (const auto* group = std::get_if<Box<Group>>(&element.element)) {
      for (const std::vector<PathElement>& alt : (*group)->alts) {
        if (auto what = unsupported_in(alt, true)) return what;
      }
      // A group's predicates come after all its alternatives. Forms other than a condition are
      // accepted as they are.
      for (const BracketPredicate& p : (*group)->predicates) {
        const auto* where = std::get_if<BracketPredicate::Where>(&p.form);
        if (where == nullptr) continue;
        if (auto what = unsupported_in_condition_of(*where->condition)) return what;
      }
      continue;
    }
    if (const auto* push = std::get_if<PatternPush>(&element.element)) {
      // A push directly in a path is refused before its body is looked at; inside a group
      // alternative the body decides, either as an operand or as a complete query.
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
    // Without a default label, a compiler that warns about unhandled enumerators points here when
    // an axis kind is added. Each break leaves just the switch, so the step's predicates are still
    // checked below.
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
        // A step may carry no resolution form, or one without a scope; both pass.
        const ResolutionForm* form = step->axis.resolution.get();
        const auto* reverse = form ? std::get_if<ResolutionForm::Reverse>(&form->form) : nullptr;
        if (reverse && reverse->scope) {
          // The scope is a path of its own: `in_group` falls back to false, so a push directly in
          // it is refused even when the surrounding step sits in a group.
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

std::optional<std::string> unsupported_stage(const Command& stage) {
  if (const auto* named = std::get_if<Command::Named>(&stage.stage)) {
    // The '| #' rule depends on the input; either way it is not run yet.
    const Route route = route_named(named->call.name, true);
    // A render stage that isn't built matches none of the later tests and falls through to the
    // refusal at the end of this block; so does a stream function the library doesn't support.
    if (route == Route::ReadTables || (route == Route::Render && render_built(named->call.name))) return std::nullopt;
    if (route == Route::StreamFunction && stdlib::table_function_supported(named->call.name)) return std::nullopt;
    if (route == Route::Default) {
      // Just the first argument counts, as it is the one `default_topic` reads. With no arguments,
      // or with a literal first, `expr` is null and the stage passes.
      const auto& operands = named->call.operands;
      const auto* expr = operands.empty() ? nullptr : operands.front()->as<CommandArg::Expression>();
      return expr ? operand::unsupported_in_operand(*expr->value) : std::nullopt;
    }
    if (route == Route::Keyed || route == Route::Record || route == Route::Pairwise) {
      return unsupported_in_arguments(named->call);
    }
    if (route == Route::Shell || route == Route::Qualified) return unsupported_in_arguments(named->call);
    // The function must be one that runs; otherwise its operands aren't examined and the stage
    // itself is named as the problem.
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
    // These two names are settled before any route lookup, and their arguments aren't examined.
    if (agg->call.name == "ungroup" || agg->call.name == "encoding") return std::nullopt;
    // The route is looked up once: every query run is checked.
    const Route route = route_aggregate(agg->call.name);
    if (route == Route::Qualified) return unsupported_in_arguments(agg->call);
    if (route == Route::Order) return std::nullopt;
    if (route == Route::Keyed) return unsupported_in_arguments(agg->call);
    if (route == Route::Pairwise || route == Route::Context) {
      return unsupported_in_arguments(agg->call);
    }
    if (route == Route::Aggregate && stdlib::table_function_supported(agg->call.name)) {
      return std::nullopt;
    }
    return "the stage '@| " + agg->call.name + "'";
  }
  if (const auto* select = std::get_if<Command::Select>(&stage.stage)) {
    if (const auto* where = std::get_if<BracketPredicate::Where>(&select->position.form)) {
      // A condition used as a position is rewrapped as a filter stage, so it gets the same check
      // as a written filter. The recursion goes one level deep, since the filter case below
      // answers directly.
      return unsupported_stage(Command{Command::Filter{where->condition}});
    }
    return std::nullopt;
  }
  if (const auto* nav = std::get_if<Command::Navigate>(&stage.stage)) {
    return unsupported_in_branch(nav->path);
  }
  // Repeat, append and map each wrap one stage, and the answer is that of the inner stage. A map
  // around an unsupported stage `foo` therefore reports "the stage '| foo'", without mentioning
  // the map.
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
  // A pushed body is a whole query, so the check starts over from the top with its joins, paths
  // and pipeline.
  if (const auto* push = std::get_if<Command::PushBody>(&stage.stage)) return unsupported_feature(*push->body);
  if (const auto* with = std::get_if<Command::RegisterAdd>(&stage.stage)) return unsupported_in_arguments(with->record);
  if (const auto* rec = std::get_if<Command::AggregateRecord>(&stage.stage)) return unsupported_in_arguments(rec->record);
  if (const auto* push = std::get_if<Command::AggregatePush>(&stage.stage)) {
    return operand::unsupported_in_operand(*push->value);
  }
  if (const auto* filter = std::get_if<Command::Filter>(&stage.stage)) {
    return operand::unsupported_in_condition(*filter->condition);
  }
  // The stages listed here pass without further checks. Whatever reaches the default is refused by
  // its word from the table, so a new kind of stage stays refused until it gets a case of its own.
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

std::optional<std::string> unsupported_in_branch(const Branch& branch) {
  // Only a start computed from an expression has an operand to check; other starts go straight to
  // the steps.
  if (const auto* ids = std::get_if<PathStart::NodeIdExpr>(&branch.start.form)) {
    if (auto what = operand::unsupported_in_operand(*ids->expr)) return what;
  }
  return unsupported_in(branch.elements);
}

std::optional<std::string> unsupported_in_steps(const std::vector<PathElement>& elements) {
  return unsupported_in(elements);
}

std::optional<std::string> unsupported_feature(const Query& query) {
  // Joined parts are checked first, each as a full query, then this query's own paths, then its
  // stages. With a problem in both a path and a stage, the path's text is the one returned.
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

}  // namespace vesko::commands
