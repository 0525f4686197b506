#pragma once
// Definitions of the entry points; included by the one translation unit per
// document kind that instantiates them (and by tests over their own adapters).

#include <utility>

#include "adapter/lent_adapter.hpp"
#include "exec/commands/unsupported.hpp"
#include "exec/correlate/correlate.hpp"
#include "exec/operand/capture_search.hpp"
#include "exec/operand/constants.hpp"
#include "exec/operand/row_condition.hpp"
#include "exec/run/entry.hpp"
#include "exec/run/macro_run.hpp"
#include "exec/run/mounts.hpp"
#include "exec/run/parts.hpp"
#include "exec/run/run.hpp"
#include "exec/steps/operand_values.hpp"
#include "lexer/lexer.hpp"
#include "parser/parser.hpp"

namespace vesko::run {

template <class Doc>
Result<QueryRecord> parse_query(std::string_view text, std::span<const Box<Definition>> definitions,
                                const Doc& document, const RunOptions& options) {
  // Data-aware macros read the document through this view: their steps
  // below the input run in the document's own code.
  const LentAdapter<Doc> lent(document);
  return parse_query_over(text, definitions, &lent, options);
}

template <class Doc>
Result<std::shared_ptr<const QueryRecord>> parse_query_kept(std::string_view text, const Doc& document,
                                                            const RunOptions& options, ParseCache* cache) {
  const LentAdapter<Doc> lent(document);
  return parse_query_kept_over(text, &lent, options, cache);
}

template <class Doc>
RunResult execute_plan(const QueryRecord& query, const Doc& document, RunOptions options) {
  FrameGuard frame(std::move(options));
  operand::note_context_free_operands(query.query);
  operand::note_row_conditions(query.query);
  const std::optional<correlate::OfferedReads> reads = correlate::offered_reads(query.query);
  const steps::ReadsOffered offer(reads ? &*reads : nullptr);
  const NodeId root = document.root();
  correlate::ResultList list = correlate::evaluate_to_result(query.query, document, root);
  if (auto* values = std::get_if<correlate::ResultList::Values>(&list.form)) {
    return RunResult{RunResult::Values{std::move(values->values)}};
  }
  return RunResult{RunResult::Nodes{std::move(std::get<correlate::ResultList::Nodes>(list.form).ids)}};
}

namespace detail {

// The checks, the plan, the run (`execute`, inside the checks' order), then
// the kept diagnostic: the one order of run_query and run_query_into.
template <class Doc, class Execute>
Result<RunOutcome> checked_run(const QueryRecord& query, const Doc& document, const RunOptions& options,
                               Execute&& execute) {
  if (!query.names_no_commands) {
    if (auto checked = check_mounts(query.query, options); !checked) return fail(std::move(checked.error()));
  }
  // What the evaluator cannot do yet fails the run instead of answering wrongly.
  if (auto missing = commands::unsupported_feature(query.query)) return fail(VeskoError::unsupported(std::move(*missing)));

  std::optional<plan::Plan> plan;
  if (options.budget || options.report_plan) {
    plan::Limits limits;
    if (options.budget) limits = plan::Limits{options.budget->nodes, options.budget->bytes};
    plan = plan::build_plan_with_limits(query.query, document, limits);
  }
  if (options.budget) {
    if (auto refusal = plan::check_budget(*options.budget, *plan)) return fail(VeskoError::refused(std::move(*refusal)));
  }

  RunResult results = execute();

  if (auto diagnostic = take_diagnostic()) return fail(VeskoError::refused(std::move(*diagnostic)));
  return RunOutcome{std::move(results), take_external_refs(), query.table_request, std::move(plan)};
}

}  // namespace detail

template <class Doc>
Result<RunOutcome> run_query(const QueryRecord& query, const Doc& document, const RunOptions& options) {
  return detail::checked_run(query, document, options,
                             [&] { return execute_plan(query, document, RunOptions(options)); });
}

template <class Doc>
Result<RunOutcome> run_query_into(const QueryRecord& query, const Doc& document, const RunOptions& options,
                                  ResultSink& sink) {
  if constexpr (std::is_same_v<Doc, BoxedAdapter>) {
    if (auto split = run_by_parts(query, document, options, sink)) return std::move(*split);
  }
  return detail::checked_run(query, document, options, [&] {
    FrameGuard frame{RunOptions(options)};
    operand::note_context_free_operands(query.query);
    operand::note_row_conditions(query.query);
    const std::optional<correlate::OfferedReads> reads = correlate::offered_reads(query.query);
    const steps::ReadsOffered offer(reads ? &*reads : nullptr);
    correlate::evaluate_into(query.query, document, document.root(), sink);
    return RunResult{RunResult::Nodes{}};
  });
}

#define VESKO_INSTANTIATE_ENTRY_POINTS(Doc)                                                             \
  template Result<QueryRecord> parse_query<Doc>(std::string_view, std::span<const Box<Definition>>,  \
                                                const Doc&, const RunOptions&);                       \
  template Result<std::shared_ptr<const QueryRecord>> parse_query_kept<Doc>(                           \
      std::string_view, const Doc&, const RunOptions&, ParseCache*);                                  \
  template Result<RunOutcome> run_query<Doc>(const QueryRecord&, const Doc&, const RunOptions&);     \
  template Result<RunOutcome> run_query_into<Doc>(const QueryRecord&, const Doc&, const RunOptions&, \
                                                  ResultSink&);                                       \
  template RunResult execute_plan<Doc>(const QueryRecord&, const Doc&, RunOptions);

}  // namespace vesko::run
