#pragma once
// The pipeline runner and the stage dispatcher: the stages of a query run in
// order over the capsae, each routed by its variant and, for named
// commands, by the rule order of its name.
//
// Value stages map the capsa list in place while each capsa gives one capsa
// (expression, default, pushes, recalls); a stage that multiplies capsae
// (spread, an expression with several values, ungroup) counts or learns its
// outputs first and sizes its new list once, and the source capsa becomes the
// last of its copies. Item i of a gathered list finds its origins at part i
// first, so spreading a list is linear.
//
// The module `commands/` holds, beside this runner and dispatcher (routing of
// named commands, the stage scans, the input snapshot, positional selection,
// the navigation stage and the loop, the templates' bodies in
// `dispatch_impl.hpp`; and `path_row` and `append_path_rows`, the rows of a
// path walked from a capsa, which the correlation takes too):
//
// - what this build cannot run yet, for a whole query, its paths and its
//   stages (`unsupported.hpp`).
// - call arguments in the shapes handlers take (`args.hpp`); capsa fan-out
//   (`fan_out.hpp`); capsa/value `conversions.hpp`; a capsa as one value or
//   input and the node record (`capsa_values.hpp`: `node_record`,
//   `capsa_values`, `capsa_input`, `input_values`); the small loops over the
//   evaluator's lists (`list_kernels.hpp`: a fresh capsa, capsae for reached
//   nodes, a capsa's value, number and text, pre-evaluated arguments, steps
//   without predicates, item-wise arithmetic against a scalar); the capsae
//   stream stages make from
//   results, aggregates (lineage of the first equal input by a structural
//   hash) and groups, and the members' values a group or window left to be
//   made (`capsa_makers.hpp`: `make_member_topics`); the first argument of
//   `default(...)` and `sh(...)` read for one capsa with the nodes it read
//   (`witness_args.hpp`).
// - the stage bodies, one file per kind of stage: `expression_stage.hpp`,
//   `spread.hpp` with ungroup, `register_stages.hpp`, `default_stage.hpp`,
//   `filter_stage.hpp` with its captures, and `function_stage.hpp` with the
//   text kernels resolved once per stage with their literal arguments: the
//   argument-less text-to-text maps run over one buffer, `substr` and `split`,
//   a whole pipeline of them as one chain over one text (`TextKernelChain`),
//   and the one-value kernels of the second table (`stdlib::value_kernel`:
//   counts and encodings of a text, the number functions of one number)
//   applied over the stage when every topic suits them, and per capsa, with no
//   call bound and no list made, for `round`, `log`, `pow` and `number` whose
//   one argument is read per capsa (`stdlib::bound_value_kernel`).
// - the scalar function evaluator (`scalar_function.hpp`:
//   `stdlib::apply_scalar_function` in three stages, table readings, refused
//   table and library topics, then the dispatch by name length and bytes; so
//   far the text functions, vowels and stress, `tokens`, `translit`,
//   `modernize` and `bibref`, its misuses recorded as the run's diagnostic);
//   the second table of scalar functions (`library_functions.hpp`: counts,
//   cuts, comparisons, numbers, corpus measures, quantities, durations,
//   encodings, `decode`, `default`, `link`, reading arguments and calling the
//   kernels of `stdlib/`); the argument readers every library function uses
//   and the routing tests on the function table (`function_args.hpp`:
//   `integer_argument`, `text_argument`, `option_text`, `field_names`,
//   `position_window`, `is_label_measure`, `is_stream_function`).
// - the whole-stream ordering commands (`ordering.hpp`: sort with its
//   collators from `lib/bellune`, first, last, unique, reverse, the window of
//   first and last and the turn of reverse over any list, `cut_stream`;
//   `stdlib::run_collator`, the collator of the run's collation locale, none
//   without one); the keyed stage (`keyed.hpp`: `sort_by`, `unique_by`,
//   `min_by`, `max_by`, `top`, `bottom`, `group` and `@| group(...) | count`
//   fused into counting mode, per group with `|`; key lists as sort keys made
//   once, equal keys by hashing).
// - the field builder and the record stage `| %(...)` (`record_fields.hpp`,
//   shared with `group`); the record pushes `| .name%(...)`, `| .name%%(...)`,
//   the record-with stage `| %%(...)` and the whole-stream stages `@| %(...)`,
//   `@| .name(body)`, `@| $.name` over one capsa standing for the input
//   (`record_stages.hpp`: `aggregate_capsa`); the pushes with a body `|
//   .name(expr)`, `| .name(query)` (`push_stages.hpp`, the nested query
//   through `operand::eval_subquery` in `exec/operand/subquery.hpp`); the
//   append pipes `+| x`, `+| %(...)` and the map pipe `$| stage`
//   (`append_map.hpp`, the shapes from `stdlib/append.hpp`).
// - the stream function evaluator (`aggregate.hpp` declares
//   `stdlib::apply_table_function`, its body in `stream_functions.cpp`: the
//   table guard, spreading of tables for the renderers, selection, windows,
//   bounded combinations, distinctness by sort key through one open-addressing
//   index (for `unique`, `hapax`, `frequencies` and `ttr`: streams of nulls,
//   booleans and numbers sorted on one radix-sorted axis, texts that key as
//   themselves indexed by their bytes; the entries of `frequencies` grouped by
//   count, the texts of a group radix-sorted on their first bytes; `entropy`
//   counts over the same index in first-occurrence order, the order its sum
//   runs in), the numeric aggregates; `NumberKeys`, a stream of plain numbers
//   put on that axis as it is read, from which `unique`, `hapax`,
//   `frequencies` and `sort` answer with no value kept (`apply_number_keys`);
//   `frequencies` also as value and count pairs (`frequency_table`), which a
//   result sink may build into its own records (`ResultSink::frequency`); the
//   JSON texts of a stream).
// - the per-capsa renderers `| json`, `| jsonl`, `| xml`, `| link` and the
//   table reading `| #` of node capsae (`render_stages.hpp`; the other render
//   names are refused by name); `decode` over JSON, YAML, TOML and XML into
//   values with an explicit stack (`structured_decode.hpp`, here because it
//   uses the readers of `lib/vesko-json` and `lib/vesko-xml`; an element's
//   attributes as `@name` fields, malformed and repeated ones skipped, by
//   `encoding::xml_attribute_fields` in `xml_attributes.hpp`).
// - the context stages (`context_stages.hpp`, namespace `context`: partitions
//   of equal keys by one hash lookup per non-null key, laid out flat, text
//   keys found by their bytes and a plain `::g` read straight from the node,
//   `@| shift`, `@| window` with each window a run of its partition's capsae
//   laid out once and the lists of equal windows shared, `@| window(...) |
//   mean` (`avg`, `sum`) reduced over each window's values where they stand,
//   `@| zscore`, `@| number`, `@| outline`, the pairwise measures over the
//   context `@| corr(a; b)` and over each capsa's members `| corr(a; b)`, and
//   `@| timeline`, each capsa on a time line with relative times resolved
//   against a running reference).
// - the shell stage `| sh("cmd")`, `` | `cmd ${x}` ``, `| (;cmd)`
//   (`shell_stage.hpp`: the command as written text with every hole one
//   single-quoted word, `spawn_shell` asking the permission again at every
//   start; the texts and the argument check the run's mount check shares in
//   `child_texts.hpp`); the prefixed stages `| prefix:command(...)` and `@|
//   prefix:command(...)` over a mounted library or environment
//   (`prefixed.hpp`: `call_prefixed`), and the environment runner with the
//   argument vector, option names, input lines and output lines
//   (`environment.hpp`: `run_environment_command`, `build_argv`,
//   `normalize_options`).
//
// Its `.cpp` files call nothing of `exec/correlate/`; its templates reach it
// only for what they are instantiated with there (the row merge after a
// navigation stage, the join frame of `exec/correlate/join.hpp`, the field
// chains of `exec/correlate/topic_fields.hpp`). It may call `exec/context/`,
// `exec/operand/`, `exec/run/`, `exec/serialize/`, `exec/steps/`,
// `exec/tabula/`, `exec/text/`, `lib/bellune`, `lib/vesko-json`,
// `lib/vesko-xml` and the core (`bibref/`, `platform/`, `reflect/`, `stdlib/`,
// `translit/`, `unparse/` and below).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ast/ast.hpp"
#include "error/interrupt.hpp"
#include "exec/commands/aggregate.hpp"
#include "exec/context/capsa.hpp"
#include "exec/context/stream_view.hpp"
#include "exec/run/run.hpp"
#include "exec/steps/steps.hpp"

namespace vesko::commands {

// Where a named command goes, by the first rule its name matches.
enum class Route : std::uint8_t {
  Render,          // '| xml', '| json', ...
  Qualified,       // 'lib:name'
  Shell,           // '| sh'
  Record,          // '| rec', '| record'
  Default,         // '| default'
  Keyed,           // the keyed functions
  Pairwise,        // the two-expression measures
  ReadTables,      // '| #' over capsae without topics
  StreamFunction,  // '| name' of a stream function, per capsa
  PerCapsa,        // the per-capsa function stage
  Context,         // '@| shift', '@| window', '@| ungroup', ...
  Order,           // '@| sort', '@| first', ...
  Aggregate,       // everything else on the aggregate pipe
};

// `untopped`: the input is not empty and some capsa has no topic (read by
// the '| #' rule only).
Route route_named(std::string_view name, bool untopped);
Route route_aggregate(std::string_view name);

// What the dispatcher reads of a stage's syntax before it runs it: whether
// an operand reads the stage's whole input (so the input is kept for it),
// and the properties the operands read from the current node (prefetched
// for the input's nodes). Neither looks into a sub-query stage.
struct StageScan {
  bool whole_input = false;
  std::vector<std::string> properties;
};
bool reads_whole_input(const Command& command);
std::vector<std::string> stage_property_names(const Command& command);
StageScan scan_stage(const Command& command);

// Whether an operand of the stage may read the topic of the capsa it runs
// for (any form not known to leave it unread counts as a read).
bool stage_reads_topic(const Command& command);

// Whether a stage may run over group or window capsae whose topics are still
// to be made (MemberTopic): it cuts, turns or counts the stream, counts each
// capsa's members, spreads the members, or makes records from operands that
// read no topic and not the whole input. Any other stage needs them made.
bool keeps_member_topics(const Command& command);
// Whether a stage may run over capsae whose topics are pushed readings still
// to be made (MemberTopic::Read): it recalls a register, counts the stream,
// or cuts or turns it by position.
bool keeps_read_topics(const Command& command);

// The input of a stage kept for the operands that read all of it.
using vesko::StreamView;

// The fixpoint summary of a list: per capsa its node, its topic and its
// register view (named registers, last value per name, first-filing order).
struct CapsaSummary {
  NodeId node = 0;
  std::optional<Value> topic;
  std::vector<std::pair<std::string, Value>> view;
};
std::vector<CapsaSummary> fixpoint_summary(const std::vector<CapsaItem>& capsae);
bool same_summary(const std::vector<CapsaSummary>& a, const std::vector<CapsaSummary>& b);

// The loop's bound check: the diagnostic for bounds over the quantifier
// bound B (the ceiling first), or nothing.
std::optional<std::string> loop_bound_refusal(const Command::Repeat& loop, std::uint64_t bound);
// The run's quantifier bound, 32 when the run sets none.
std::uint64_t loop_bound();

// Keeps the capsae at a position or in a range (1-based, negatives counting
// from the end); any other selector keeps them all.
void select_positions(std::vector<CapsaItem>& capsae, const BracketPredicate& selector);

// The arguments of '@| jaccard(...)' with every operand argument replaced
// by the literal of what it yields for the first capsa (a list unless it
// yields exactly one value); the call as written for an empty input.
template <class Doc>
NamedCall jaccard_arguments(const NamedCall& call, const std::vector<CapsaItem>& capsae, const Doc& doc);

template <class Doc>
void run_stage(const Command& command, std::vector<CapsaItem>& capsae, const Doc& doc,
               const StageScan* scan = nullptr);

// The path of a '| /path' stage walked from each capsa; the rows carry the
// capsa's registers, marks and captures, not its topic, and rows of the same
// node and registers merge.
template <class Doc>
void navigate(const Command::Navigate& nav, std::vector<CapsaItem>& capsae, const Doc& doc);

// The row of one final step row of a path walked from `source` (or from
// the served node with nothing to carry when there is none), made at part
// number `part` (the run's current one, read once by the caller).
template <class Doc>
CapsaItem path_row(const Branch& path, const Doc& doc, const CapsaItem* source, steps::StepRow&& item,
                   std::uint32_t part) {
  CapsaItem row;
  row.set_registers(std::move(item.registers));
  row.set_marks(std::move(item.marks));
  if (source) {
    row.set_captures(source->captures());
    row.set_named_captures(source->named_captures());
    row.set_joined(source->joined());
  }
  if (!item.edges.empty()) {
    ArrivedEdges& edges = row.edit_rare().edges;
    edges.reserve(item.edges.size());
    for (const steps::Edge& e : item.edges) edges.push_back(ArrivedEdge{e.label, NodeRef{e.from, part}, e.to});
  }
  if (path.projection) {
    row.nodes = NodeList::single(item.node, part);
    row.topic = steps::node_property(doc, item.node, *path.projection);
  }
  row.node = item.node;
  return row;
}

// Appends the rows of one path from one capsa (or from the served node with
// nothing to carry when there is none). Each row is made as it arrives;
// without `with_edges` it carries no edge it arrived by (for a caller whose
// query never reads one).
template <class Doc>
void append_path_rows(const Branch& path, const Doc& doc, NodeId served, const CapsaItem* source,
                      std::vector<CapsaItem>& rows, bool with_edges = true) {
  static const std::vector<steps::Mark> no_marks;
  static const std::vector<registers::Register> no_registers;
  const std::vector<steps::Mark>& marks = source ? source->marks().view() : no_marks;
  const std::vector<registers::Register>& regs = source ? source->registers().view() : no_registers;
  // Room for the rows announced, growing geometrically over several starts
  // so that rows are never copied once per start.
  const auto expect = [&](std::size_t n) {
    if (rows.capacity() - rows.size() < n) rows.reserve(std::max(rows.size() + n, rows.capacity() * 2));
  };
  // A row a join has bound decides "$$N" in its path's conditions under its
  // own binding; only rows not bound yet search for one.
  std::optional<correlate::ActiveJoin> bound;
  if (source != nullptr && !source->joined().empty()) {
    const correlate::JoinFrame* frame = correlate::active_join();
    bound.emplace(frame != nullptr ? frame->state : nullptr, &source->joined().view());
  }
  const std::uint32_t part = run::current_part();
  for (NodeId start : steps::path_starts(doc, path.start, served, steps::CondScope{&marks, &regs})) {
    steps::eval_steps_each(doc, path.elements, start, marks, regs, [&](steps::StepRow&& item) {
      rows.push_back(path_row(path, doc, source, std::move(item), part));
    }, with_edges, expect);
  }
}

// Runs the stages in order. With `trace` (a top-level pipeline) the run's
// part number follows the stage position, base + index + 1.
template <class Doc>
void run_pipeline(std::span<const Command> stages, std::uint32_t base, bool trace, std::vector<CapsaItem>& capsae,
                  const Doc& doc);

}  // namespace vesko::commands

#include "exec/commands/dispatch_impl.hpp"
