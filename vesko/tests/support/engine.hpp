#pragma once
// The engine for engine tests. The test arbor (test::TreeAdapter) runs
// through the engine's compilation for the box, as every kind the build does
// not compile the engine for does: each of the engine's roots and inner
// entry points (VESKO_ENGINE_ROOTS, the entry points) is specialised for the
// arbor in the engine test support library, where it lends the arbor to a
// box and calls the boxed engine. So no test binary compiles the engine for
// the arbor, and the engine's tests check the compilation every box runs
// through. A test file includes this, never the engine's template
// definitions, so it does not compile the whole engine again: the roots are
// declared extern for the kinds the engine compiles (boxed, JSON, XML; the
// box alone under VESKO_BOXED_ENGINE_ONLY). Documents of other types, the
// tests' own adapters included, reach the engine through a BoxedAdapter
// (BoxedAdapter::lending); a call with such a document straight into an
// inner entry point would compile the engine for it in the test file. The
// engine's test binaries precompile this header once.

#include <concepts>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "exec/commands/commands.hpp"
#include "exec/correlate/correlate.hpp"
#include "exec/operand/capture_search.hpp"
#include "exec/run/entry.hpp"
#include "exec/steps/operand_values.hpp"
#include "support/tree_adapter.hpp"
#include "vesko-json/src/json_adapter.hpp"
#include "vesko-xml/src/xml_adapter.hpp"

namespace vesko {
VESKO_ENGINE_ROOTS(extern, BoxedAdapter)
#ifndef VESKO_BOXED_ENGINE_ONLY
VESKO_ENGINE_ROOTS(extern, json::JsonAdapter)
VESKO_ENGINE_ROOTS(extern, xml::XmlAdapter)
#endif
// The roots and entry points for the test arbor, each one lending the arbor
// to a box (support/engine/tree_engine.cpp). Every parameter is as the
// template declares it; `d` is the arbor.
#define VESKO_TREE_ENGINE(X)                                                                                          \
  X(correlate::EvalResult, correlate::evaluate, (const Query& q, const test::TreeAdapter& d, NodeId n, const CapsaItem* c), (q, b, n, c)) \
  X(correlate::EvalResult, correlate::evaluate_joined, (const Query& q, const test::TreeAdapter& d, NodeId n, const CapsaItem* c), (q, b, n, c)) \
  X(correlate::ResultList, correlate::evaluate_to_result, (const Query& q, const test::TreeAdapter& d, NodeId n), (q, b, n)) \
  X(std::vector<CapsaItem>, correlate::eval_path, (const std::vector<Branch>& p, const test::TreeAdapter& d, NodeId n, const CapsaItem* c), (p, b, n, c)) \
  X(void, commands::run_stage, (const Command& m, std::vector<CapsaItem>& v, const test::TreeAdapter& d, const commands::StageScan* s), (m, v, b, s)) \
  X(void, commands::run_pipeline, (std::span<const Command> m, std::uint32_t i, bool f, std::vector<CapsaItem>& v, const test::TreeAdapter& d), (m, i, f, v, b)) \
  X(void, commands::navigate, (const Command::Navigate& m, std::vector<CapsaItem>& v, const test::TreeAdapter& d), (m, v, b)) \
  X(NamedCall, commands::jaccard_arguments, (const NamedCall& m, const std::vector<CapsaItem>& v, const test::TreeAdapter& d), (m, v, b)) \
  X(void, steps::eval_step, (const test::TreeAdapter& d, NodeId n, const Step& s, std::vector<NodeId>& o, const steps::CondScope& c, std::vector<NodeId>* w), (b, n, s, o, c, w)) \
  X(std::vector<steps::StepRow>, steps::eval_steps, (const test::TreeAdapter& d, const std::vector<PathElement>& p, NodeId n, const std::vector<identity::Mark>& k, const std::vector<registers::Register>& r), (b, p, n, k, r)) \
  X(std::vector<NodeId>, steps::eval_steps_collect, (const test::TreeAdapter& d, const std::vector<PathElement>& p, NodeId n, const std::vector<identity::Mark>& k, const std::vector<registers::Register>& r), (b, p, n, k, r)) \
  X(std::optional<steps::Edge>, steps::edge_of, (const test::TreeAdapter& d, NodeId n, const Step& s, NodeId t), (b, n, s, t)) \
  X(void, steps::walk_descendants, (const test::TreeAdapter& d, NodeId n, const Step& s, std::vector<steps::Reached>& o), (b, n, s, o)) \
  X(Value, steps::node_property, (const test::TreeAdapter& d, NodeId n, const Projection& p), (b, n, p)) \
  X(Value, steps::eval_operand_values, (const test::TreeAdapter& d, NodeId n, const Operand& o, const steps::CondScope& c), (b, n, o, c)) \
  X(std::vector<steps::GroupWalk>, steps::eval_quantified, (const test::TreeAdapter& d, const Group& g, steps::GroupWalk w), (b, g, std::move(w))) \
  X(steps::GroupWalk, steps::push_register, (const test::TreeAdapter& d, const PatternPush& p, steps::GroupWalk w), (b, p, std::move(w))) \
  X(void, operand::eval_operand, (const test::TreeAdapter& d, NodeId n, const Operand& o, const steps::CondScope& c, std::vector<Value>& v), (b, n, o, c, v)) \
  X(Value, operand::eval_first_value, (const test::TreeAdapter& d, NodeId n, const Operand& o, const steps::CondScope& c), (b, n, o, c)) \
  X(bool, operand::eval_predicate, (const test::TreeAdapter& d, NodeId n, const Predicate& p, const steps::CondScope& c), (b, n, p, c)) \
  X(bool, correlate::bind_joined, (const test::TreeAdapter& d, NodeId n, std::span<const BracketPredicate> p, const steps::CondScope& c, const correlate::JoinState& j), (b, n, p, c, j)) \
  X(std::optional<operand::CaptureSet>, operand::pattern_captures, (const test::TreeAdapter& d, NodeId n, const Predicate& p, const steps::CondScope& c, const operand::ComputedSides* s), (b, n, p, c, s)) \
  X(std::optional<std::uint64_t>, correlate::pushed_down_count, (const Query& q, const test::TreeAdapter& d, NodeId n), (q, b, n)) \
  X(std::optional<CapsaItem>, correlate::counted_by_walk, (const Query& q, const test::TreeAdapter& d, NodeId n, const CapsaItem* c), (q, b, n, c)) \
  X(Result<run::QueryRecord>, run::parse_query, (std::string_view t, std::span<const Box<Definition>> f, const test::TreeAdapter& d, const run::RunOptions& o), (t, f, b, o)) \
  X(Result<std::shared_ptr<const run::QueryRecord>>, run::parse_query_kept, (std::string_view t, const test::TreeAdapter& d, const run::RunOptions& o, run::ParseCache* k), (t, b, o, k)) \
  X(Result<run::RunOutcome>, run::run_query, (const run::QueryRecord& q, const test::TreeAdapter& d, const run::RunOptions& o), (q, b, o)) \
  X(Result<run::RunOutcome>, run::run_query_into, (const run::QueryRecord& q, const test::TreeAdapter& d, const run::RunOptions& o, run::ResultSink& k), (q, b, o, k)) \
  X(run::RunResult, run::execute_plan, (const run::QueryRecord& q, const test::TreeAdapter& d, run::RunOptions o), (q, b, std::move(o)))

#define VESKO_TREE_ENGINE_DECLARE(R, F, P, A) template <> R F<test::TreeAdapter> P;
VESKO_TREE_ENGINE(VESKO_TREE_ENGINE_DECLARE)
#undef VESKO_TREE_ENGINE_DECLARE

namespace run {

// A document of a test's own type (or seen as a bare Adapter), or of a kind
// the build does not compile the engine for, runs through a box over it:
// these overloads are chosen over the entry points' own templates, which
// would otherwise compile the engine for that type.
template <class Doc>
concept BoxedInTests = std::is_base_of_v<Adapter, Doc> && !std::same_as<Doc, test::TreeAdapter> && !kStaticEngine<Doc>;

template <class Doc>
  requires BoxedInTests<Doc>
Result<QueryRecord> parse_query(std::string_view text, std::span<const Box<Definition>> definitions,
                                const Doc& document, const RunOptions& options) {
  return parse_query(text, definitions, BoxedAdapter::lending(document), options);
}

template <class Doc>
  requires BoxedInTests<Doc>
Result<RunOutcome> run_query(const QueryRecord& query, const Doc& document, const RunOptions& options) {
  return run_query(query, BoxedAdapter::lending(document), options);
}

template <class Doc>
  requires BoxedInTests<Doc>
Result<RunOutcome> run_query_into(const QueryRecord& query, const Doc& document, const RunOptions& options,
                                  ResultSink& sink) {
  return run_query_into(query, BoxedAdapter::lending(document), options, sink);
}

template <class Doc>
  requires BoxedInTests<Doc>
RunResult execute_plan(const QueryRecord& query, const Doc& document, RunOptions options) {
  return execute_plan(query, BoxedAdapter::lending(document), std::move(options));
}

}  // namespace run
}  // namespace vesko
