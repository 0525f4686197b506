#pragma once
// The bodies of the runner's and the dispatcher's templates (included at the
// end of exec/commands/commands.hpp).

#include <algorithm>
#include <utility>

#include "exec/commands/context_stages.hpp"
#include "exec/commands/default_stage.hpp"
#include "exec/commands/expression_stage.hpp"
#include "exec/commands/filter_stage.hpp"
#include "exec/commands/function_stage.hpp"
#include "exec/commands/keyed.hpp"
#include "exec/commands/record_fields.hpp"
#include "exec/commands/append_map.hpp"
#include "exec/commands/prefixed.hpp"
#include "exec/commands/range_count.hpp"
#include "exec/commands/push_stages.hpp"
#include "exec/commands/record_stages.hpp"
#include "exec/commands/register_stages.hpp"
#include "exec/commands/render_stages.hpp"
#include "exec/commands/scalar_function.hpp"
#include "exec/commands/shell_stage.hpp"
#include "exec/commands/spread.hpp"
#include "exec/commands/unsupported.hpp"
#include "exec/commands/ordering.hpp"
#include "exec/operand/operand.hpp"

namespace vesko::correlate {
void merge_rows(std::vector<CapsaItem>& rows);
}  // namespace vesko::correlate

namespace vesko::commands {

template <class Doc>
void navigate(const Command::Navigate& nav, std::vector<CapsaItem>& capsae, const Doc& doc) {
  std::vector<CapsaItem> out;
  out.reserve(capsae.size());
  for (const CapsaItem& c : capsae) append_path_rows(nav.path, doc, c.node, &c, out);
  capsae = std::move(out);
  correlate::merge_rows(capsae);
}

template <class Doc>
NamedCall jaccard_arguments(const NamedCall& call, const std::vector<CapsaItem>& capsae, const Doc& doc) {
  NamedCall out{call.name, {}};
  out.operands.reserve(call.operands.size());
  for (const Box<CommandArg>& arg : call.operands) {
    const auto* expr = arg->as<CommandArg::Expression>();
    if (expr == nullptr || capsae.empty()) {
      out.operands.push_back(arg);
      continue;
    }
    const CapsaItem& first = capsae.front();
    std::vector<Value> values;
    operand::eval_operand(doc, first.node, *expr->value, operand::capsa_scope(first, 1), values);
    Value v = values.size() == 1 ? std::move(values.front()) : value::share_list(std::move(values));
    out.operands.push_back(Box<CommandArg>::make(CommandArg{CommandArg::Literal{std::move(v)}}));
  }
  return out;
}

namespace detail {

// Runs a loop stage: exact runs, or up to the ceiling with a stop at the
// first run that changes nothing once the minimum is done.
template <class Doc>
void run_loop(const Command::Repeat& loop, std::vector<CapsaItem>& capsae, const Doc& doc) {
  const std::uint64_t bound = loop_bound();
  if (auto refusal = loop_bound_refusal(loop, bound)) {
    run::note_diagnostic(std::move(*refusal));
    capsae.clear();
    return;
  }
  const std::uint64_t runs = loop.max ? *loop.max : bound;
  const bool exact = loop.max && *loop.max == loop.min;
  // The inner stage is scanned once for all its runs.
  const StageScan scan = scan_stage(*loop.stage);
  for (std::uint64_t i = 0; i < runs; ++i) {
    const bool may_stop = !exact && i >= loop.min;
    std::vector<CapsaSummary> before;
    if (may_stop) before = fixpoint_summary(capsae);
    run_stage(*loop.stage, capsae, doc, &scan);
    if (may_stop && same_summary(before, fixpoint_summary(capsae))) return;
    if (run::has_diagnostic()) return;
  }
}

template <class Doc>
void run_named(const NamedCall& call, std::vector<CapsaItem>& capsae, const Doc& doc, const StreamView* context) {
  bool untopped = false;
  for (const CapsaItem& c : capsae) untopped = untopped || !c.topic;
  // Nothing to read: the table reading of an empty input is empty.
  if (capsae.empty() && call.name == "#") return;
  switch (route_named(call.name, untopped)) {
    case Route::Render:
      if (render_built(call.name)) {
        render_stage(call.name, capsae, doc);
        return;
      }
      break;
    case Route::ReadTables: table_reading_stage(call, capsae, doc); return;
    case Route::Shell: run_shell_stage(call, capsae, doc, context); return;
    case Route::Qualified: call_prefixed(call, capsae, doc, context, false); return;
    case Route::Default: default_stage(call, capsae, doc, context); return;
    case Route::Keyed: keyed_per_group(call, capsae, doc, context); return;
    case Route::Pairwise: context::pairwise_per_capsa(call, capsae, doc, context); return;
    case Route::Record: make_record(call, capsae, doc, context); return;
    case Route::StreamFunction:
      if (stdlib::table_function_supported(call.name)) {
        apply_stream_function(call, capsae, doc);
        return;
      }
      break;
    case Route::PerCapsa:
      if (scalar_function_runs(call.name)) {
        if (const std::optional<TextKernel> kernel = text_kernel(call); kernel && run_text_kernel(*kernel, capsae)) {
          return;
        }
        if (run_value_kernel(call, capsae)) return;
        apply_function(
            call, capsae, doc,
            [](const NamedCall& bound, Value topic, const Doc& d) {
              const auto unit_of = [&d](std::string_view unit) { return d.unit(unit); };
              return stdlib::apply_scalar_function(bound, std::move(topic), UnitLookup(unit_of));
            },
            context);
        return;
      }
      break;
    default: break;
  }
  // Refused before a run starts; met here anyway, it fails the run.
  run::note_diagnostic("not yet supported: the stage '| " + call.name + "'");
  capsae.clear();
}

template <class Doc>
void run_aggregate(const NamedCall& call, std::vector<CapsaItem>& capsae, const Doc& doc, const StreamView* context,
                   bool defer_member_topics = false) {
  if (call.name == "ungroup") {
    ungroup_stage(capsae);
    return;
  }
  const Route route = route_aggregate(call.name);
  if (route == Route::Qualified) {
    call_prefixed(call, capsae, doc, context, true);
    return;
  }
  if (route == Route::Context && context::run_context_stage(call, capsae, doc, context, defer_member_topics)) return;
  if (route == Route::Pairwise) {
    context::pairwise_stage(call, capsae, doc, context);
    return;
  }
  if (route == Route::Order) {
    order_stream(call, capsae, doc);
    return;
  }
  if (route == Route::Keyed) {
    capsae = apply_keyed(call, std::move(capsae), doc, false, context, defer_member_topics);
    return;
  }
  // The encoding stage reaches the aggregate, whose refusal names it.
  if (route == Route::Aggregate && (stdlib::table_function_supported(call.name) || call.name == "encoding")) {
    if (call.name == "jaccard" && has_expression_argument(call)) {
      const NamedCall rewritten = jaccard_arguments(call, capsae, doc);
      apply_aggregate(rewritten, capsae, doc);
      return;
    }
    apply_aggregate(call, capsae, doc);
    return;
  }
  run::note_diagnostic("not yet supported: the stage '@| " + call.name + "'");
  capsae.clear();
}

}  // namespace detail

namespace detail {

// What a stage's operands read besides each capsa: the input as it stands,
// for operands that read all of it (kept until the stage returns), and the
// properties they read, fetched for the input's nodes at once.
template <class Doc>
void prepare_input(const StageScan& scan, const std::vector<CapsaItem>& capsae, const Doc& doc,
                   std::optional<StreamView>& view) {
  if (scan.whole_input) view.emplace(capsae);
  if (!scan.properties.empty() && !capsae.empty()) {
    std::vector<NodeId> nodes;
    nodes.reserve(capsae.size());
    for (const CapsaItem& c : capsae) nodes.push_back(c.node);
    doc.prefetch_properties(std::span<const NodeId>(nodes), std::span<const std::string>(scan.properties));
  }
}

// One stage; with `defer_member_topics` a group or window stage may leave
// its topics to be made (the pipeline makes them before a stage that needs
// them and when it ends).
template <class Doc>
void run_stage_in(const Command& command, std::vector<CapsaItem>& capsae, const Doc& doc, const StageScan* scan,
                  bool defer_member_topics) {
  std::optional<StageScan> own;
  if (scan == nullptr) scan = &own.emplace(scan_stage(command));
  std::optional<StreamView> view;
  detail::prepare_input(*scan, capsae, doc, view);
  switch (command.tag()) {
    case CommandTag::Named:
      detail::run_named(std::get<Command::Named>(command.stage).call, capsae, doc, view ? &*view : nullptr);
      return;
    case CommandTag::Aggregate:
      detail::run_aggregate(std::get<Command::Aggregate>(command.stage).call, capsae, doc, view ? &*view : nullptr,
                            defer_member_topics);
      return;
    case CommandTag::Select: {
      const BracketPredicate& selector = std::get<Command::Select>(command.stage).position;
      if (const auto* where = std::get_if<BracketPredicate::Where>(&selector.form)) {
        // A condition filters per capsa, as the filter stage with it does.
        const Command filter{Command::Filter{where->condition}};
        run_stage(filter, capsae, doc);
        return;
      }
      select_positions(capsae, selector);
      return;
    }
    case CommandTag::Filter:
      filter_stage(*std::get<Command::Filter>(command.stage).condition, capsae, doc, view ? &*view : nullptr);
      return;
    case CommandTag::Expr:
      expression_stage(*std::get<Command::Expr>(command.stage).value, capsae, doc, view ? &*view : nullptr,
                       defer_member_topics);
      return;
    case CommandTag::Push: push_register(capsae, std::get<Command::Push>(command.stage).name); return;
    case CommandTag::SpreadRecord: push_fields(capsae); return;
    case CommandTag::Recall: recall_register(capsae, register_selector(std::get<Command::Recall>(command.stage).reg)); return;
    case CommandTag::Spread: spread_stage(capsae, std::get<Command::Spread>(command.stage).optional); return;
    case CommandTag::Navigate: navigate(std::get<Command::Navigate>(command.stage), capsae, doc); return;
    case CommandTag::Repeat: detail::run_loop(std::get<Command::Repeat>(command.stage), capsae, doc); return;
    case CommandTag::RecordPush: {
      const auto& push = std::get<Command::RecordPush>(command.stage);
      record_stage(push.record, push.double_form, true, push.name, capsae, doc, view ? &*view : nullptr);
      return;
    }
    case CommandTag::PushValue:
      expr_push_stage(std::get<Command::PushValue>(command.stage), capsae, doc, view ? &*view : nullptr,
                      defer_member_topics);
      return;
    case CommandTag::PushBody:
      subcontext_stage(std::get<Command::PushBody>(command.stage), capsae, doc, defer_member_topics);
      return;
    case CommandTag::Append: append_pipe(std::get<Command::Append>(command.stage), capsae, doc); return;
    case CommandTag::AppendFields:
      append_fields_stage(std::get<Command::AppendFields>(command.stage), capsae, doc, view ? &*view : nullptr);
      return;
    case CommandTag::Map: map_pipe(std::get<Command::Map>(command.stage), capsae, doc); return;
    case CommandTag::RegisterAdd:
      record_stage(std::get<Command::RegisterAdd>(command.stage).record, true, false, std::nullopt, capsae, doc,
                   view ? &*view : nullptr);
      return;
    case CommandTag::AggregateRecord:
      aggregate_record(std::get<Command::AggregateRecord>(command.stage), capsae, doc, view ? &*view : nullptr,
                       !stage_reads_topic(command));
      return;
    case CommandTag::AggregatePush:
      aggregate_push(std::get<Command::AggregatePush>(command.stage), capsae, doc, view ? &*view : nullptr,
                     !stage_reads_topic(command));
      return;
    case CommandTag::AggregateRecall: aggregate_recall(std::get<Command::AggregateRecall>(command.stage), capsae, doc); return;
    default: break;
  }
  // Refused before a run starts; met here anyway, it fails the run.
  run::note_diagnostic("not yet supported: " + unsupported_stage(command).value_or("this pipeline stage"));
  capsae.clear();
}

}  // namespace detail

template <class Doc>
void run_stage(const Command& command, std::vector<CapsaItem>& capsae, const Doc& doc, const StageScan* scan) {
  detail::run_stage_in(command, capsae, doc, scan, false);
}

// Whether a stage is '| $_' alone: each capsa's topic again.
inline bool topic_again(const Command& command) {
  const auto* expr = std::get_if<Command::Expr>(&command.stage);
  return expr != nullptr && std::holds_alternative<Operand::Topic>(expr->value->form);
}

// Whether the stage gives every capsa a topic of its own, whatever it held:
// a path read in each ('| ::k', '| /sub') or a JSON rendering.
inline bool replaces_topics(const Command& command) {
  if (const auto* expr = std::get_if<Command::Expr>(&command.stage)) {
    return std::holds_alternative<Operand::Path>(expr->value->form);
  }
  const auto* named = std::get_if<Command::Named>(&command.stage);
  return named != nullptr && (named->call.name == "json" || named->call.name == "jsonl");
}

// Whether the stages from `from` on may leave a pushed reading unmade: after
// any '| $_', one that recalls, counts, cuts or turns the stream, '| xml'
// (which writes a reading as its node was read), one that replaces every
// topic (the readings are made for it without their note of the nodes), or
// a rendering that only a count reads.
template <class Doc>
bool reading_unread(std::span<const Command> stages, std::size_t from, const Doc& doc) {
  while (from < stages.size() && topic_again(stages[from])) ++from;
  if (from >= stages.size()) return false;
  if (keeps_read_topics(stages[from]) || writes_members(stages[from]) || replaces_topics(stages[from])) return true;
  return from + 1 < stages.size() && rendering_left_out<Doc>(stages[from], stages[from + 1], doc);
}

template <class Doc>
void run_pipeline(std::span<const Command> stages, std::uint32_t base, bool trace, std::vector<CapsaItem>& capsae,
                  const Doc& doc) {
  // A group or window over nodes leaves its members' values unmade while
  // the stages after it read no topic: a node's content is walked only
  // where something reads it.
  bool unmade = false;
  // The topics left are pushed readings (MemberTopic::Read), not members'.
  bool read_unmade = false;
  std::size_t i = 0;
  while (i < stages.size()) {
    // Each stage's rows count as work; a stop asked for ends the pipeline.
    if (interrupt::poll(capsae.size() + 1)) {
      run::note_diagnostic(interrupt::kInterruptedMessage);
      capsae.clear();
      return;
    }
    if (trace) run::set_part(base, static_cast<std::uint32_t>(i));
    if (unmade) {
      if (read_unmade && topic_again(stages[i]) &&
          std::all_of(capsae.begin(), capsae.end(), [](const CapsaItem& c) { return c.read_topic_pending(); })) {
        // '| $_' of a pushed reading is that reading, still to be made.
        ++i;
        continue;
      }
      if (i + 1 < stages.size() && rendering_unread<Doc>(stages[i], stages[i + 1], capsae, doc)) {
        // Nothing reads what would be written: no member is made for it.
        skip_rendering(capsae);
        unmade = read_unmade = false;
        ++i;
        continue;
      }
      if (read_unmade && keeps_read_topics(stages[i])) {
        const auto* deferring = std::get_if<Command::Aggregate>(&stages[i].stage);
        const bool defers = deferring != nullptr && (deferring->call.name == "first" ||
                                                     deferring->call.name == "last" ||
                                                     deferring->call.name == "reverse");
        detail::run_stage_in(stages[i], capsae, doc, nullptr, false);
        // A recall or a count leaves no topic to be made; a cut or a turn
        // keeps the capsae as they were.
        unmade = read_unmade = defers || stages[i].tag() == CommandTag::Select;
        if (!unmade) {
          for (CapsaItem& c : capsae) c.settle_member_topic();
        }
        ++i;
        continue;
      }
      if (!read_unmade && keeps_member_topics(stages[i])) {
        detail::run_stage_in(stages[i], capsae, doc, nullptr, true);
        ++i;
        continue;
      }
      // '| xml' writes a member that stands for its node as that node was
      // read: the list of the members' values is never made for it.
      if (!writes_members(stages[i])) make_member_topics(capsae, doc, !replaces_topics(stages[i]));
      unmade = read_unmade = false;
    }
    const auto* aggregate = std::get_if<Command::Aggregate>(&stages[i].stage);
    const Command::Named* next =
        i + 1 < stages.size() ? std::get_if<Command::Named>(&stages[i + 1].stage) : nullptr;
    if (aggregate != nullptr && aggregate->call.name == "group" && next != nullptr && next->call.name == "count" &&
        next->call.operands.empty()) {
      // '@| group(k) | count' is one keyed stage in counting mode: the
      // groups keep counts, never their members.
      capsae = apply_keyed(aggregate->call, std::move(capsae), doc, true);
      i += 2;
      continue;
    }
    if (aggregate != nullptr && aggregate->call.name == "window" && next != nullptr && context::window_reduction(next->call)) {
      // '@| window(...) | mean' reads each window's values in place: no
      // list is built per capsa only to be reduced.
      const StageScan scan = scan_stage(stages[i]);
      std::optional<StreamView> view;
      detail::prepare_input(scan, capsae, doc, view);
      const bool reduced = context::window(aggregate->call, capsae, doc, view ? &*view : nullptr, &next->call);
      i += reduced ? 2 : 1;
      continue;
    }
    if (aggregate != nullptr && aggregate->call.name == "sort_by") {
      // '@| sort_by(k) @| [..n]' (or '[a..n]'), with or without
      // '@| sort_by(-$ord)' between: only the n capsae the cut reads are put
      // in order. The cut still runs, over what is kept.
      SortedRunKept kept;
      std::size_t after = i + 1;
      if (after < stages.size() && reverses_stream(stages[after])) {
        kept.reversed = true;
        ++after;
      }
      if (const std::optional<std::uint64_t> limit = after < stages.size() ? kept_prefix(stages[after]) : std::nullopt) {
        kept.limit = *limit;
        const StageScan scan = scan_stage(stages[i]);
        std::optional<StreamView> view;
        detail::prepare_input(scan, capsae, doc, view);
        capsae = apply_keyed(aggregate->call, std::move(capsae), doc, false, view ? &*view : nullptr, false, kept);
        i = after;
        continue;
      }
    }
    if (i + 1 < stages.size() && count_range_spread(stages[i], stages[i + 1], capsae, doc)) {
      if (trace) run::set_part(base, static_cast<std::uint32_t>(i + 1));
      i += 2;
      continue;
    }
    if (i + 1 < stages.size() && rendering_unread<Doc>(stages[i], stages[i + 1], capsae, doc)) {
      skip_rendering(capsae);
      ++i;
      continue;
    }
    const auto* deferring = std::get_if<Command::Aggregate>(&stages[i].stage);
    unmade = deferring != nullptr && (deferring->call.name == "group" || deferring->call.name == "window");
    // A push of one node's reading, or a list of nodes' readings, leaves
    // its topic to be made where the next stage only moves, counts or
    // recalls the capsae.
    const auto* listing = std::get_if<Command::Expr>(&stages[i].stage);
    read_unmade = (stages[i].tag() == CommandTag::PushBody || stages[i].tag() == CommandTag::PushValue ||
                   (listing != nullptr && std::holds_alternative<Operand::List>(listing->value->form))) &&
                  reading_unread<Doc>(stages, i + 1, doc);
    detail::run_stage_in(stages[i], capsae, doc, nullptr, unmade || read_unmade);
    unmade = unmade || read_unmade;
    ++i;
  }
  if (unmade) make_member_topics(capsae, doc);
}

}  // namespace vesko::commands
