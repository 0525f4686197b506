#pragma once
// The correlation evaluator: one query against one document. The paths turn
// into result rows (capsae), the rows that stand for the same node with the
// same registers merge, the pipeline runs over them, and the rows finish as
// a node list or a value list.
//
// The pipeline stages the dispatcher cannot run yet and the step forms the
// step evaluator does not walk yet are refused before the run by
// `commands::unsupported_feature`, so the evaluation never meets them.
//
// The module `correlate/` holds this evaluator and the roads beside it that
// make no row:
//
// - the results of a query without a pipeline streamed from the step driver,
//   each node (or value) written once, at its first arrival, to its output
//   (`stream_plain` here): a one-step path's nodes straight from the step's
//   selection (`steps::for_each_one_step_node`), a number leaf's value handed
//   to a sink that makes its own numbers (`JsonAdapter::default_number`); and
//   a pipeline of per-capsa functions with literal arguments, at most a slice
//   of rows at a time (`stream_sliced` here), where a pipeline of text kernels
//   maps each text topic, and one stage a value kernel covers each value it
//   takes, straight to its results (a JSON text leaf read where the document
//   keeps it, `JsonAdapter::default_text`).
// - the count asked of the source for a plain `@| count`, with one last-step
//   condition `::p = "text"` or `::p < number` (`<=`, `>`, `>=`) offered as
//   its filter (`count_pushdown.hpp`); the same count walked by the engine
//   over node-id lists when the source declines (`count_walk.hpp`:
//   `plain_steps`, `counted_by_walk`, one visit per candidate of the last
//   step); a path holding quantified groups of child hops over a tree counted
//   round by round on node-id lists, each node reached by one walk only, with
//   the rows' bound refusals and probe (`count_groups.hpp`: `countable_group`,
//   `GroupCount`, `counted_through_groups`); otherwise a first `@| count` run
//   as the step driver hands over its rows (`stream_count.hpp`).
// - a whole pipeline of one whole-stream function of the values over a plain
//   projected path (or `first`, `last`, `reverse`, cut by the dispatcher's
//   window), run over the values as the step driver hands over its nodes,
//   plain numbers read straight onto the key axis or into the running reading
//   of the numeric reductions until a value of another kind comes
//   (`stream_values.hpp`).
// - a whole pipeline of `@| shift`, `@| zscore` or `@| window(...) | mean`
//   (`avg`, `sum`) over a plain projected path, keyed by nothing or a property
//   of the node, run over the values and keys read once from the walk,
//   partitions and windows by index (`context_values.hpp`).
// - a record stage of plain fields (`| %(name = ::p; ...)`) followed by `@|
//   pivot` or `@| melt`, the records read straight from the nodes, pivot's
//   narrowed to its three fields, and melt's result lines written from the
//   nodes into one buffer when the sink takes lines (`stream_records.hpp`); a
//   two-property measure `@| corr(::x; ::y)` and kin, both properties read
//   from each node in one pass into the measure's pairs (`stream_pairs.hpp`).
// - a first keyed stage over plain keys (`@| group(::k) | count` as the whole
//   pipeline, `@| top(n; ::k)` and `@| bottom`), each node's keys read once
//   from the source, texts' keys found again rather than read again, the
//   groups counted in one hash pass, the best ranks kept in a bounded heap,
//   and rows made only for the nodes that leave, which run through the rest
//   of the pipeline (`keyed_rows.hpp`).
// - these roads share the plain path's shape test and its walk to the reached
//   nodes (`plain_walk.hpp`: `plain_steps`, `walk_plain_path`).
// - equality filters (`equality_filter.hpp`); field chains of the topic and
//   the projection along them (`topic_fields.hpp`).
// - the joins: the join record of one evaluation (`join.hpp`: `JoinState` with
//   its candidates, outer flags, first witnesses and candidate indexes, the
//   thread's active join and the binding a search fixes, join conditions taken
//   out of a part's last step, the indexable equality `::x = _...`); the
//   binding searches (`join_search.hpp`: `search_bindings`, iterative and
//   depth-first, and `bind_joined`, which step conditions call under a join,
//   each condition decided as soon as the positions it names are bound); the
//   joined evaluation (`join_eval.hpp`: each part once, the rows bound to the
//   first witness, the candidate index built once per position and property,
//   short keys and their first place kept in the index's slots, a lone `::x =
//   _::x` whose key decides equality binding without running the comparison);
//   `$$N` and `$*` (`bound_nodes.hpp`).
//
// It may call `exec/commands/` (the routes, `path_row`, `append_path_rows`, the
// pipeline runner and the stage kernels, all declared in its headers),
// `exec/context/`, `exec/identity/`, `exec/operand/`, `exec/run/`,
// `exec/steps/` and the core. Nothing in `exec/commands/` calls back into it
// but the templates it instantiates (the navigation stage's row merge, the join
// frame, the topic fields).

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "adapter/adapter.hpp"
#include "ast/ast.hpp"
#include "exec/context/capsa.hpp"
#include "exec/commands/commands.hpp"
#include "exec/commands/function_stage.hpp"
#include "exec/commands/library_functions.hpp"
#include "exec/correlate/context_values.hpp"
#include "exec/correlate/count_pushdown.hpp"
#include "exec/correlate/count_groups.hpp"
#include "exec/correlate/count_walk.hpp"
#include "exec/correlate/extreme_row.hpp"
#include "exec/correlate/keyed_rows.hpp"
#include "exec/correlate/stream_count.hpp"
#include "exec/correlate/stream_csv.hpp"
#include "exec/correlate/stream_pairs.hpp"
#include "exec/correlate/stream_records.hpp"
#include "exec/correlate/stream_values.hpp"
#include "exec/identity/identity.hpp"
#include "exec/context/node_index.hpp"
#include "exec/context/node_list.hpp"
#include "exec/run/run.hpp"
#include "exec/serialize/serialize.hpp"
#include "exec/steps/steps.hpp"
#include "error/interrupt.hpp"
#include "value/value.hpp"

namespace vesko::correlate {

enum class ResultKind : std::uint8_t { Nodes = 0, Values = 1 };

struct EvalResult {
  std::vector<CapsaItem> rows;
  ResultKind kind = ResultKind::Nodes;
};

struct ResultList {
  struct Values {
    std::vector<Value> values;
  };
  struct Nodes {
    std::vector<NodeId> ids;
  };
  std::variant<Values, Nodes> form;
};

ResultKind result_kind(const Query& query);

// Values when the kind says so or any row has a topic (a row that stands
// for its node gives the node's content, as `| json` writes it); otherwise
// the rows' nodes, repeats kept.
template <class Doc>
ResultList rows_to_result(std::vector<CapsaItem> rows, ResultKind kind, const Doc& doc) {
  bool values = kind == ResultKind::Values;
  for (std::size_t i = 0; !values && i < rows.size(); ++i) values = rows[i].topic.has_value();
  if (values) {
    ResultList::Values out;
    out.values.reserve(rows.size());
    for (CapsaItem& row : rows) {
      out.values.push_back(row.topic ? std::move(*row.topic) : serialize::node_to_value(doc, row.node));
    }
    return ResultList{std::move(out)};
  }
  ResultList::Nodes out;
  out.ids.reserve(rows.size());
  for (const CapsaItem& row : rows) out.ids.push_back(row.node);
  return ResultList{std::move(out)};
}

// Collapses rows with the same node and registers into the first of them,
// in place, uniting the node lists of the row and of each register position.
void merge_rows(std::vector<CapsaItem>& rows);

// The node list a row stands for: its own node when it has no topic, else
// the origins of its topic.
NodeList row_nodes(const CapsaItem& row);

// The rows of the paths, merged. Without an enclosing capsa there are no
// marks or registers to start from. Without `with_edges` the rows carry no
// edges they arrived by.
template <class Doc>
std::vector<CapsaItem> eval_path_rows(const std::vector<Branch>& paths, const Doc& doc, NodeId served,
                                      const CapsaItem* enclosing, bool with_edges) {
  static const std::vector<steps::Mark> no_marks;
  const std::vector<steps::Mark>& marks = enclosing ? enclosing->marks().view() : no_marks;
  std::vector<CapsaItem> rows;
  // One path from one start without marks gives rows of distinct nodes (the
  // driver merged them, or a tree made them so): nothing to merge then.
  bool distinct = paths.size() == 1;
  for (const Branch& path : paths) {
    distinct = distinct && !std::holds_alternative<PathStart::NodeIdExpr>(path.start.form) &&
               identity::start_nodes(doc, path.start, served, marks).size() <= 1 &&
               std::none_of(path.elements.begin(), path.elements.end(), [](const PathElement& e) {
                 return std::holds_alternative<vesko::Mark>(e.element);
               });
    commands::append_path_rows(path, doc, served, enclosing, rows, with_edges);
  }
  if (!distinct) merge_rows(rows);
  return rows;
}

// The rows of the paths, merged, each with the edges it arrived by.
template <class Doc>
std::vector<CapsaItem> eval_path(const std::vector<Branch>& paths, const Doc& doc, NodeId served,
                                 const CapsaItem* enclosing) {
  return eval_path_rows(paths, doc, served, enclosing, true);
}

// A number given by its bits (an Int's when the flag says so, else a
// Float's) as a sink's number() takes it: none for an Int a double cannot
// hold exactly, which goes as its value.
inline std::optional<std::pair<double, bool>> exact_number(std::optional<std::pair<std::uint64_t, bool>> bits) {
  if (!bits) return std::nullopt;
  if (!bits->second) return std::pair{std::bit_cast<double>(bits->first), false};
  const auto n = static_cast<std::int64_t>(bits->first);
  constexpr std::int64_t kExact = std::int64_t{1} << 53;
  if (n < -kExact || n > kExact) return std::nullopt;
  return std::pair{static_cast<double>(n), true};
}

// The results of a query without a pipeline, handed to `out` as the step
// driver hands over its rows: `out.begin(nodes)` once, then `out.node(id)`
// or `out.value(v)` per result, in order. No capsa is made, and each node
// (with its value when a path reads one) is written once, at its first
// arrival, as merging the rows would keep it. The rows of one path from one
// start are distinct already unless it records marks; otherwise an index of
// the nodes written drops the repeats. Once `out` answers false nothing more
// is handed over, but the paths still run to their end.
template <class Doc, class Out>
void stream_plain(const Query& query, const Doc& doc, NodeId served, Out& out) {
  static const std::vector<steps::Mark> no_marks;
  static const std::vector<registers::Register> no_registers;
  const bool values = result_kind(query) == ResultKind::Values;
  bool open = out.begin(!values);
  std::optional<NodeIndex> seen;
  std::size_t written = 0;
  for (const Branch& path : query.branches) {
    const std::vector<NodeId> starts =
        steps::path_starts(doc, path.start, served, steps::CondScope{&no_marks, &no_registers});
    // A group's rows may repeat a node (marks or registers set inside it).
    const bool marks = std::any_of(path.elements.begin(), path.elements.end(), [](const PathElement& e) {
      return std::holds_alternative<vesko::Mark>(e.element) || std::holds_alternative<Box<Group>>(e.element);
    });
    if (!seen && (query.branches.size() > 1 || starts.size() > 1 || marks)) seen.emplace(16);
    // A sink that writes each text as its line takes a text leaf's bytes
    // where the document keeps them, with no value made (`::` alone reads
    // the node's default value, which is that text).
    constexpr bool kLends = requires(NodeId n, std::string_view t) {
      doc.default_text(n);
      out.takes_lines();
      out.line(t);
    };
    const bool bare_default = values && path.projection && path.projection->kind == ProjectionKind::Property &&
                              !path.projection->key;
    bool lent_lines = false;
    if constexpr (kLends) {
      lent_lines = bare_default && out.takes_lines();
    }
    // Likewise a sink that makes its own numbers takes a number leaf's value
    // where the document keeps it, with no value made.
    constexpr bool kNumbers = requires(NodeId n) {
      doc.default_number(n);
      out.number(0.0, false);
    };
    const auto write_node = [&](NodeId node) {
      std::optional<std::string_view> lent;
      if constexpr (kLends) {
        if (lent_lines) lent = doc.default_text(node);
      }
      std::optional<std::pair<double, bool>> number;
      if constexpr (kNumbers) {
        if (bare_default && !lent) number = exact_number(doc.default_number(node));
      }
      std::optional<Value> topic;
      if (path.projection && !lent && !number) topic = steps::node_property(doc, node, *path.projection);
      if (seen && seen->find_or_insert(node, written)) return;
      // A node among values (a branch without a projection beside one with
      // it) gives its content, as the rows' way writes it.
      if (values && !path.projection) topic = serialize::node_to_value(doc, node);
      ++written;
      if (!open) return;
      if constexpr (kLends) {
        if (lent) {
          open = out.line(*lent);
          return;
        }
      }
      if constexpr (kNumbers) {
        if (number) {
          open = out.number(number->first, number->second);
          return;
        }
      }
      open = values ? out.value(topic ? std::move(*topic) : Value::null()) : out.node(node);
    };
    const auto write = [&](steps::StepRow&& row) { write_node(row.node); };
    for (NodeId start : starts) {
      if (steps::for_each_one_step_node(doc, path.elements, start, write_node)) continue;
      // Reading a node's property notes nothing, so one step's tests may run
      // between the writes as well as before them.
      if (steps::stream_depth_first(doc, path.elements, start, no_marks, no_registers, write, true)) continue;
      steps::eval_steps_each(doc, path.elements, start, no_marks, no_registers, write, false);
    }
  }
}

// Gathers what stream_plain hands over into a result list.
struct ResultListOut {
  ResultList list;
  bool begin(bool nodes) {
    if (nodes) {
      list.form = ResultList::Nodes{};
    } else {
      list.form = ResultList::Values{};
    }
    return true;
  }
  bool node(NodeId id) {
    std::get<ResultList::Nodes>(list.form).ids.push_back(id);
    return true;
  }
  bool value(Value&& v) {
    std::get<ResultList::Values>(list.form).values.push_back(std::move(v));
    return true;
  }
};

template <class Doc>
ResultList stream_plain_result(const Query& query, const Doc& doc, NodeId served) {
  ResultListOut out;
  stream_plain(query, doc, served, out);
  return std::move(out.list);
}

// The result of a query against a document from the served node, streamed
// when it has no pipeline.
template <class Doc>
ResultList evaluate_to_result(const Query& query, const Doc& doc, NodeId served);

// A query with joined parts (exec/correlate/join_eval.hpp).
template <class Doc>
EvalResult evaluate_joined(const Query& query, const Doc& doc, NodeId served, const CapsaItem* enclosing);

// Whether the rows of the paths go straight into a rendering of their
// nodes (`@| csv`, `@| table`, `@| pretty` first), which replaces them before
// anything reads the edges they arrived by: they are then made without.
inline bool rendered_first(const Query& query) {
  if (!query.joins.empty() || query.pipeline.empty()) return false;
  const auto* agg = std::get_if<Command::Aggregate>(&query.pipeline.front().stage);
  if (agg == nullptr || (agg->call.name != "csv" && agg->call.name != "table" && agg->call.name != "pretty")) {
    return false;
  }
  for (const Branch& path : query.branches) {
    if (path.expression_head) return false;
    for (const PathElement& e : path.elements) {
      if (std::holds_alternative<vesko::Mark>(e.element) || std::holds_alternative<Box<Group>>(e.element)) return false;
    }
  }
  return true;
}

// A top-level query of one path whose first stage is `@| csv(columns)` over
// the path's nodes: the nodes are gathered alone, with no row made per node,
// and the stage writes them out as the pipeline would have. The rows after
// that stage, or none when the query is not of that shape (nothing has run
// then). A path row that carries more than its node (never met in this
// shape) turns the gathered nodes into rows, and the pipeline runs whole:
// `stages_run` says how many stages the rows have been through.
struct CsvOfNodes {
  std::vector<CapsaItem> rows;
  std::size_t stages_run = 0;
};

template <class Doc>
std::optional<CsvOfNodes> csv_of_path_nodes(const Query& query, const Doc& doc, NodeId served) {
  if (query.branches.size() != 1 || !rendered_first(query)) return std::nullopt;
  const Command& stage = query.pipeline.front();
  const NamedCall& call = std::get<Command::Aggregate>(stage.stage).call;
  if (call.name != "csv") return std::nullopt;
  const std::vector<std::string> columns = commands::column_names(call);
  const Branch& path = query.branches.front();
  static const std::vector<steps::Mark> no_marks;
  static const std::vector<registers::Register> no_registers;
  if (columns.empty() || path.projection || std::holds_alternative<PathStart::NodeIdExpr>(path.start.form) ||
      identity::start_nodes(doc, path.start, served, no_marks).size() > 1) {
    return std::nullopt;
  }
  const commands::StageScan scan = commands::scan_stage(stage);
  if (scan.whole_input) return std::nullopt;
  // The stage alone: nothing after it reads the rows it stands on.
  if (query.pipeline.size() == 1) {
    if (std::optional<std::vector<CapsaItem>> rows = csv_of_child_cells(call, columns, path, doc, served)) {
      return CsvOfNodes{std::move(*rows), 1};
    }
  }
  CsvOfNodes out;
  std::vector<NodeId> nodes;
  bool bare = true;
  const std::uint32_t part = run::current_part();
  const auto expect = [&](std::size_t n) {
    if (bare && nodes.capacity() - nodes.size() < n) nodes.reserve(std::max(nodes.size() + n, nodes.capacity() * 2));
  };
  for (NodeId start : steps::path_starts(doc, path.start, served, steps::CondScope{&no_marks, &no_registers})) {
    steps::eval_steps_each(doc, path.elements, start, no_marks, no_registers, [&](steps::StepRow&& item) {
      if (bare && item.registers.empty() && item.marks.empty()) {
        nodes.push_back(item.node);
        return;
      }
      if (bare) {
        bare = false;
        out.rows.reserve(nodes.size() + 1);
        for (NodeId n : nodes) out.rows.emplace_back().node = n;
        nodes = {};
      }
      out.rows.push_back(commands::path_row(path, doc, nullptr, std::move(item), part));
    }, false, expect);
  }
  if (!bare) return out;
  out.stages_run = 1;
  // As the pipeline polls before each stage and names its part.
  if (interrupt::poll(nodes.size() + 1)) {
    run::note_diagnostic(interrupt::kInterruptedMessage);
    out.stages_run = query.pipeline.size();
    return out;
  }
  run::set_part(0, 0);
  if (!scan.properties.empty() && !nodes.empty()) {
    doc.prefetch_properties(std::span<const NodeId>(nodes), std::span<const std::string>(scan.properties));
  }
  out.rows = commands::csv_of_nodes(call, columns, nodes, doc, SparseList<registers::Register>());
  return out;
}

// The pipeline's stages from `first` on over `rows`, as the evaluation runs
// them: those before the joined parts, then the rest.
template <class Doc>
void run_stages_from(const Query& query, std::size_t first, bool trace, std::vector<CapsaItem>& rows, const Doc& doc) {
  const std::size_t k = std::max(first, std::min<std::size_t>(query.pipeline.size(), query.stages_before_join));
  const std::span<const Command> stages(query.pipeline);
  commands::run_pipeline(stages.subspan(first, k - first), static_cast<std::uint32_t>(first), trace, rows, doc);
  commands::run_pipeline(stages.subspan(k), static_cast<std::uint32_t>(k), trace, rows, doc);
}

// Whether a path of the query starts at the node it is run from.
inline bool starts_at_served(const Query& query) {
  return std::any_of(query.branches.begin(), query.branches.end(), [](const Branch& path) {
    return std::holds_alternative<PathStart::Relative>(path.start.form);
  });
}

// One query node from the served node: a plain count without rows where
// the source or a walk over node ids answers it, else its paths, then its
// pipeline.
template <class Doc>
EvalResult evaluate(const Query& query, const Doc& doc, NodeId served, const CapsaItem* enclosing) {
  if (!query.joins.empty()) return evaluate_joined(query, doc, served, enclosing);
  if (enclosing != nullptr && !enclosing->members().empty() && starts_at_served(query)) {
    // A nested query run for a group's capsa ("| .t(::x @| sum)") starts
    // its relative paths at every member, as a relative path operand of the
    // group does, not at the group's node (its first member's).
    std::vector<CapsaItem> rows;
    for (const Branch& path : query.branches) {
      if (std::holds_alternative<PathStart::Relative>(path.start.form)) {
        for (const CapsaItem& member : enclosing->members().view()) {
          commands::append_path_rows(path, doc, member.node, enclosing, rows);
        }
      } else {
        commands::append_path_rows(path, doc, served, enclosing, rows);
      }
    }
    merge_rows(rows);
    run_stages_from(query, 0, false, rows, doc);
    return EvalResult{std::move(rows), result_kind(query)};
  }
  if (auto count = pushed_down_count(query, doc, served)) {
    std::vector<CapsaItem> rows;
    rows.push_back(count_row(doc, *count));
    return EvalResult{std::move(rows), ResultKind::Values};
  }
  std::optional<CapsaItem> counted = counted_by_walk(query, doc, served, enclosing);
  if (!counted) counted = counted_through_groups(query, doc, served, enclosing);
  if (counted) {
    std::vector<CapsaItem> rows;
    rows.push_back(std::move(*counted));
    return EvalResult{std::move(rows), ResultKind::Values};
  }
  // A first stage that only counts the rows is run as the rows arrive.
  std::size_t first = 0;
  std::vector<CapsaItem> rows;
  if (counts_streamed(query, enclosing)) {
    std::optional<CapsaItem> counted = stream_count(query, doc, served, enclosing, enclosing == nullptr);
    if (!counted) return EvalResult{std::move(rows), result_kind(query)};
    rows.push_back(std::move(*counted));
    first = 1;
  } else if (std::optional<CsvOfNodes> written = enclosing == nullptr ? csv_of_path_nodes(query, doc, served)
                                                                      : std::nullopt) {
    rows = std::move(written->rows);
    first = written->stages_run;
    if (first == query.pipeline.size()) return EvalResult{std::move(rows), result_kind(query)};
  } else {
    // The edge a row arrived by is read only through `@-`: a query on its own
    // (not inside another, nor in a joined one) that never reads it makes its
    // rows without, as do rows that go straight into a rendering and every
    // row made for a joined part that reads no edge.
    const bool with_edges = !rendered_first(query) && !in_edgeless_part() &&
                            (enclosing != nullptr || join_nesting() > 0 || reads_arrived_edges(query));
    // MAX and MIN as the SQL translation writes them: the one row they keep.
    const std::optional<ExtremeLead> lead =
        operand::row_conditions_used() ? extreme_lead(query) : std::nullopt;
    std::optional<std::vector<CapsaItem>> extreme;
    if (lead && query.branches.size() == 1) {
      extreme = extreme_path_row(*lead, query.branches.front(), doc, served, enclosing, with_edges);
    }
    if (extreme) {
      rows = std::move(*extreme);
    } else {
      rows = eval_path_rows(query.branches, doc, served, enclosing, with_edges);
      if (lead) keep_extreme_row(*lead, rows, doc);
    }
  }
  run_stages_from(query, first, enclosing == nullptr, rows, doc);
  return EvalResult{std::move(rows), result_kind(query)};
}

// The rows of a keyed stage run without a row per node, through the rest of
// the pipeline; none when the query is not of that shape or the road
// declines it.
template <class Doc>
std::optional<EvalResult> evaluate_keyed(const Query& query, const Doc& doc, NodeId served) {
  const std::optional<KeyedRoad> road = keyed_streamed(query);
  if (!road) return std::nullopt;
  std::optional<std::vector<CapsaItem>> rows = stream_keyed(*road, query, doc, served);
  if (!rows) return std::nullopt;
  run_stages_from(query, road->stages, true, *rows, doc);
  return EvalResult{std::move(*rows), result_kind(query)};
}

// The rows of the keyed road, else of the whole evaluation, with the order
// and limit the first stages keep offered to the source of the one path, so
// that it may hand over only the rows that can lead that order.
template <class Doc>
EvalResult evaluate_offering_order(const Query& query, const Doc& doc, NodeId served) {
  const std::optional<OfferedOrder> order = offered_order(query);
  const steps::OrderOffered offer(order ? &*order : nullptr);
  if (std::optional<EvalResult> keyed = evaluate_keyed(query, doc, served)) return std::move(*keyed);
  return evaluate(query, doc, served, nullptr);
}

template <class Doc>
ResultList evaluate_to_result(const Query& query, const Doc& doc, NodeId served) {
  if (query.pipeline.empty() && query.joins.empty()) return stream_plain_result(query, doc, served);
  // A column's greatest or least value streams its rows: the order is
  // offered to the source of that road too.
  const bool projected = query.branches.size() == 1 && query.branches.front().projection;
  const std::optional<OfferedOrder> extreme = projected ? offered_order(query) : std::nullopt;
  const steps::OrderOffered offer(extreme ? &*extreme : nullptr);
  if (values_streamed(query)) {
    if (auto values = stream_function_values(query, doc, served)) {
      // As from rows: every result row has a topic; no rows give the query's kind.
      if (values->empty() && result_kind(query) != ResultKind::Values) return ResultList{ResultList::Nodes{}};
      return ResultList{ResultList::Values{std::move(*values)}};
    }
  }
  if (const std::optional<ContextRoad> road = context_streamed(query)) {
    if (auto values = stream_context_values(*road, query, doc, served)) {
      if (values->empty() && result_kind(query) != ResultKind::Values) return ResultList{ResultList::Nodes{}};
      return ResultList{ResultList::Values{std::move(*values)}};
    }
  }
  if (auto reads = pairs_streamed(query)) {
    if (auto values = stream_pair_measure(query, *reads, doc, served)) {
      if (values->empty() && result_kind(query) != ResultKind::Values) return ResultList{ResultList::Nodes{}};
      return ResultList{ResultList::Values{std::move(*values)}};
    }
  }
  if (auto fields = records_streamed(query)) {
    if (auto values = stream_record_values(query, needed_fields(query, std::move(*fields)), doc, served)) {
      if (values->empty() && result_kind(query) != ResultKind::Values) return ResultList{ResultList::Nodes{}};
      return ResultList{ResultList::Values{std::move(*values)}};
    }
  }
  EvalResult evaluated = evaluate_offering_order(query, doc, served);
  return rows_to_result(std::move(evaluated.rows), evaluated.kind, doc);
}

// Whether the query is one path with no marks and no joined parts, and a
// pipeline whose stages each map every capsa by itself, in order, reading
// nothing of the others (the per-capsa functions with literal arguments at
// most; several only when none of them can fail, so that the first failure
// stays the first). Such a query gives values and can run a slice of rows at
// a time.
bool maps_each_capsa(const Query& query);

// The kernel of such a query's one stage when a value kernel covers it and
// the path ends in a property read; none otherwise.
std::optional<stdlib::ValueKernel> single_value_kernel(const Query& query);

// The rows of such a query made, run through the pipeline and handed to
// `out` a slice at a time, so that only one slice of rows is ever held.
// False, with nothing handed over, when the path has several starts.
template <class Doc, class Out>
bool stream_sliced(const Query& query, const Doc& doc, NodeId served, Out& out) {
  static constexpr std::size_t kSlice = 4096;
  static const std::vector<steps::Mark> no_marks;
  static const std::vector<registers::Register> no_registers;
  const Branch& path = query.branches.front();
  const std::vector<NodeId> starts =
      steps::path_starts(doc, path.start, served, steps::CondScope{&no_marks, &no_registers});
  if (starts.size() > 1) return false;
  bool open = out.begin(false);
  // Rows are made at the path's part number; the pipeline moves it on.
  const std::uint32_t path_part = run::current_part();
  bool moved = false;
  bool ran = false;
  std::vector<CapsaItem> slice;
  const auto flush = [&] {
    commands::run_pipeline(query.pipeline, 0, true, slice, doc);
    moved = ran = true;
    for (CapsaItem& row : slice) {
      if (open) open = out.value(row.topic ? std::move(*row.topic) : Value::null());
    }
    slice.clear();
  };
  // A pipeline of text kernels, or one stage a value kernel covers, maps a
  // topic it takes straight to its results, with no row made; any other
  // topic takes the rows' way, in order, so every report keeps its text.
  std::optional<commands::TextKernelChain> kernels;
  if (path.projection) kernels = commands::pipeline_text_kernels(query.pipeline);
  std::optional<stdlib::ValueKernel> kernel;
  if (!kernels) kernel = single_value_kernel(query);
  // The topic is the node's default value (`::` alone), and the kernels take
  // a text as it is.
  const bool bare_default = path.projection && path.projection->kind == ProjectionKind::Property &&
                            !path.projection->key && (kernels || (kernel && stdlib::kernel_takes_text(*kernel)));
  std::string buffer;
  bool lines = false;
  if constexpr (requires { out.takes_lines(); }) lines = kernels && out.takes_lines();
  const auto emit = [&](std::string_view text) {
    if constexpr (requires { out.line(text); }) {
      if (lines) return open = out.line(text);
    }
    return open = out.value(Value::of_text(text));
  };
  std::size_t unpolled = 0;
  bool stopped = false;
  // A topic the kernels take goes straight to its results: true when it
  // did (or the run has stopped), and no row is made for it.
  const auto mapped = [&](NodeId node) -> bool {
    if (stopped) return true;
    if (!kernels && !kernel) return false;
    // A text the document lends is read where it stands, with no value made.
    std::optional<std::string_view> lent;
    if constexpr (requires { doc.default_text(node); }) {
      if (bare_default) lent = doc.default_text(node);
    }
    const Value topic = lent ? Value::null() : steps::node_property(doc, node, *path.projection);
    if (lent || (kernels ? topic.is_text() : stdlib::kernel_takes(*kernel, topic))) {
      if (!slice.empty()) flush();
      // As the pipeline polls once per slice of rows.
      if (++unpolled == kSlice) {
        unpolled = 0;
        if (interrupt::poll(kSlice + 1)) {
          run::note_diagnostic(interrupt::kInterruptedMessage);
          stopped = true;
          return true;
        }
      }
      // The part the pipeline would have moved to.
      if (!ran) run::set_part(0, 0);
      moved = ran = true;
      if (!open) return true;
      if (kernels) {
        kernels->apply(lent ? *lent : topic.text(), emit);
      } else if (lent) {
        open = out.value(stdlib::apply_text_value_kernel(*kernel, *lent, buffer));
      } else {
        open = out.value(stdlib::apply_value_kernel(*kernel, topic, buffer));
      }
      return true;
    }
    return false;
  };
  const auto kept = [&](steps::StepRow&& item) {
    if (moved) run::set_part(path_part - 1, 0);
    moved = false;
    if (slice.empty()) slice.reserve(kSlice);
    slice.push_back(commands::path_row(path, doc, nullptr, std::move(item), path_part));
    if (slice.size() == kSlice) flush();
  };
  // A path of one step that selects without a list hands over its nodes
  // bare, and a row is made only for a node the kernels do not take.
  const Step* only = path.elements.size() == 1 ? std::get_if<Step>(&path.elements.front().element) : nullptr;
  const auto each_node = [&](NodeId node) {
    if (mapped(node)) return;
    steps::StepRow row;
    row.node = node;
    kept(std::move(row));
  };
  for (NodeId start : starts) {
    if (only && steps::for_each_selected(doc, start, *only, each_node, false)) continue;
    // No stage of such a pipeline reads the edges a row arrived by.
    steps::eval_steps_each(
        doc, path.elements, start, no_marks, no_registers,
        [&](steps::StepRow&& item) {
          if (!mapped(item.node)) kept(std::move(item));
        },
        false);
  }
  if (!slice.empty() || !ran) flush();
  return true;
}

// The results handed to `out` as stream_plain does: streamed when the query
// has no pipeline or one that maps each capsa alone, else from the rows of
// the finished evaluation.
template <class Doc, class Out>
void evaluate_into(const Query& query, const Doc& doc, NodeId served, Out& out) {
  if (query.pipeline.empty() && query.joins.empty()) {
    stream_plain(query, doc, served, out);
    return;
  }
  if (maps_each_capsa(query) && stream_sliced(query, doc, served, out)) return;
  const bool projected = query.branches.size() == 1 && query.branches.front().projection;
  const std::optional<OfferedOrder> extreme = projected ? offered_order(query) : std::nullopt;
  const steps::OrderOffered offer(extreme ? &*extreme : nullptr);
  if (values_streamed(query)) {
    if (std::optional<StreamedValues> streamed = streamed_values(query, doc, served)) {
      // As from rows: no rows give the query's kind.
      deliver_streamed(query, doc, std::move(*streamed), result_kind(query) != ResultKind::Values, out);
      return;
    }
  }
  if (const std::optional<ContextRoad> road = context_streamed(query)) {
    if (auto values = stream_context_values(*road, query, doc, served)) {
      if (!out.begin(values->empty() && result_kind(query) != ResultKind::Values)) return;
      for (Value& v : *values) {
        if (!out.value(std::move(v))) return;
      }
      return;
    }
  }
  if (auto reads = pairs_streamed(query)) {
    if (auto values = stream_pair_measure(query, *reads, doc, served)) {
      if (!out.begin(values->empty() && result_kind(query) != ResultKind::Values)) return;
      for (Value& v : *values) {
        if (!out.value(std::move(v))) return;
      }
      return;
    }
  }
  if (auto fields = records_streamed(query)) {
    if constexpr (requires { out.takes_lines(); }) {
      const bool values_kind = result_kind(query) == ResultKind::Values;
      if (out.takes_lines() && melts(query) && stream_melt_lines(query, *fields, doc, served, values_kind, out)) {
        return;
      }
    }
    if (auto values = stream_record_values(query, needed_fields(query, std::move(*fields)), doc, served)) {
      if (!out.begin(values->empty() && result_kind(query) != ResultKind::Values)) return;
      for (Value& v : *values) {
        if (!out.value(std::move(v))) return;
      }
      return;
    }
  }
  // Handed over from the rows themselves, as rows_to_result would list them.
  EvalResult evaluated = evaluate_offering_order(query, doc, served);
  bool values = evaluated.kind == ResultKind::Values;
  for (std::size_t i = 0; !values && i < evaluated.rows.size(); ++i) values = evaluated.rows[i].topic.has_value();
  if (!out.begin(!values)) return;
  for (CapsaItem& row : evaluated.rows) {
    if (!values) {
      if (!out.node(row.node)) return;
      continue;
    }
    if (!out.value(row.topic ? std::move(*row.topic) : serialize::node_to_value(doc, row.node))) return;
  }
}

}  // namespace vesko::correlate

#include "exec/operand/subquery_impl.hpp"
#include "exec/operand/piped_impl.hpp"
#include "exec/correlate/join_eval.hpp"
