#pragma once
// The top of the engine: parse a query for a document, check it and run it.
// Written once over the adapter interface and compiled once per built-in
// document kind (each in its own translation unit, entry_<kind>.cpp); the
// definitions are in exec/entry_impl.hpp.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "adapter/adapter.hpp"
#include "ast/ast.hpp"
#include "error/error.hpp"
#include "exec/run/run_options.hpp"
#include "plan/plan.hpp"
#include "value/value.hpp"

namespace vesko {
struct Definition;
namespace json {
class JsonAdapter;
}
namespace xml {
class XmlAdapter;
}
namespace html {
class HtmlAdapter;
}
}  // namespace vesko

namespace vesko::run {

// The column names a table run asks for.
struct TableRequest {
  std::vector<std::string> columns;
};

// A parsed query and the table request that the table path fills before the run.
struct QueryRecord {
  Query query;
  std::optional<TableRequest> table_request;
  // What the parse read other than as written (an integer literal past 64
  // bits): the caller says each, as no document carries them.
  std::vector<std::string> warnings;
  // Set where the query is parsed when it names no shell command, library
  // call or environment: then no mount or permission is checked at each run.
  bool names_no_commands = false;
};

struct RunResult {
  struct Nodes {
    std::vector<NodeId> ids;
  };
  struct Values {
    std::vector<Value> values;
  };
  std::variant<Nodes, Values> form;

  bool is_nodes() const { return std::holds_alternative<Nodes>(form); }
  const std::vector<NodeId>* nodes() const { return std::get_if<Nodes>(&form) ? &std::get<Nodes>(form).ids : nullptr; }
  const std::vector<Value>* values() const {
    return std::get_if<Values>(&form) ? &std::get<Values>(form).values : nullptr;
  }
};

// Receives a run's results one at a time, as the engine makes them, in place
// of the result list: first whether they are nodes, then each result in
// order. Answering false stops the delivery; the run itself still completes
// and reports as usual.
class ResultSink {
 public:
  virtual ~ResultSink() = default;
  virtual bool begin(bool nodes) = 0;
  virtual bool node(NodeId id) = 0;
  virtual bool value(Value&& v) = 0;
  // Whether the sink writes each value as its result line (a record's JSON
  // text, a text itself, a number's text): a producer that can write those
  // lines itself then hands them to line() in place of the values.
  virtual bool takes_lines() const { return false; }
  virtual bool line(std::string_view) { return false; }
  // One entry of `frequencies`, the result %(value; n): by default made into
  // that record and handed to value(); a sink that builds the record's final
  // form itself takes the two parts without the record.
  virtual bool frequency(Value&& value, std::uint64_t n);
  // A plain number: the Int x (exact) when `whole`, else the Float x. By
  // default made into its value and handed to value(); a sink that makes its
  // own objects takes the number as it is.
  virtual bool number(double x, bool whole);
  // Whether begin() may come again, before each part of a run answered part
  // by part, each time answering false once the sink has stopped: the
  // parts' results then come straight here, with no sink between.
  virtual bool takes_parts() const { return false; }
};

struct RunOutcome {
  RunResult results;
  std::vector<std::string> external_refs;  // ascending byte order, each once
  std::optional<TableRequest> table_request;
  std::optional<plan::Plan> plan;  // built when the options carry a budget or ask for the plan
};

// Lexes and parses the text inside a frame pushed with a copy of the options
// (macro runs during the parse inherit them); the frame is popped on every path.
template <class Doc>
Result<QueryRecord> parse_query(std::string_view text, std::span<const Box<Definition>> definitions,
                                const Doc& document, const RunOptions& options);
// As parse_query, with data-aware macros reading `dataset` (none: such a
// macro is refused).
Result<QueryRecord> parse_query_over(std::string_view text, std::span<const Box<Definition>> definitions,
                                     const Adapter* dataset, const RunOptions& options);

// The parses of one document's queries, most recent last. A text whose parse
// ran no macro gives the same query whatever the document holds (only a macro
// body reads the input, or starts a command, while parsing), so such a parse
// is kept and the next run of that exact text reads it again.
class ParseCache {
 public:
  std::shared_ptr<const QueryRecord> find(std::string_view text);
  void keep(std::string_view text, std::shared_ptr<const QueryRecord> query);

 private:
  // A handful of texts, each bounded: a caller repeats a few statements, and
  // a long text's parse is a small part of its run.
  static constexpr std::size_t kEntries = 16;
  static constexpr std::size_t kLongestText = std::size_t{64} << 10;
  std::vector<std::pair<std::string, std::shared_ptr<const QueryRecord>>> entries_;
};

// As parse_query_over with no definitions, through the cache when one is
// given: a kept parse of the same text, or a new one, kept when no macro ran.
Result<std::shared_ptr<const QueryRecord>> parse_query_kept_over(std::string_view text, const Adapter* dataset,
                                                            const RunOptions& options, ParseCache* cache);

template <class Doc>
Result<std::shared_ptr<const QueryRecord>> parse_query_kept(std::string_view text, const Doc& document,
                                                            const RunOptions& options, ParseCache* cache);

// Mount checks, then (when a budget or the plan report asks) the plan and the
// budget check before anything is read, then the run; a diagnostic kept by
// the run fails it as Refused.
template <class Doc>
Result<RunOutcome> run_query(const QueryRecord& query, const Doc& document, const RunOptions& options);

// run_query with the results handed to the sink as they are made; the
// outcome's own result list is left empty.
template <class Doc>
Result<RunOutcome> run_query_into(const QueryRecord& query, const Doc& document, const RunOptions& options,
                                  ResultSink& sink);

// Whether running the query reads nothing of the document but its shape and
// names: paths of downward steps whose tests are names alone, giving nodes,
// with no pipeline, joins, conditions, traits or table, and no plan asked
// for. A document's texts may go before such a run.
bool reads_names_only(const QueryRecord& query, const RunOptions& options);
// As reads_names_only, whatever the paths then read of the nodes they reach
// (a projection): the walk to them reads only shape and names.
bool walks_names_only(const QueryRecord& query, const RunOptions& options);

// Evaluates the query from the document's root inside its own frame.
template <class Doc>
RunResult execute_plan(const QueryRecord& query, const Doc& document, RunOptions options);

#define VESKO_DECLARE_ENTRY_POINTS(Doc)                                                                        \
  extern template Result<QueryRecord> parse_query<Doc>(std::string_view, std::span<const Box<Definition>>,  \
                                                       const Doc&, const RunOptions&);                       \
  extern template Result<std::shared_ptr<const QueryRecord>> parse_query_kept<Doc>(                           \
      std::string_view, const Doc&, const RunOptions&, ParseCache*);                                         \
  extern template Result<RunOutcome> run_query<Doc>(const QueryRecord&, const Doc&, const RunOptions&);     \
  extern template Result<RunOutcome> run_query_into<Doc>(const QueryRecord&, const Doc&, const RunOptions&, \
                                                         ResultSink&);                                       \
  extern template RunResult execute_plan<Doc>(const QueryRecord&, const Doc&, RunOptions);

// The engine's templates that code outside the engine (tests) calls
// directly; every other part of the engine is reached through them. The
// boxed, JSON and XML kinds instantiate them with their entry points, so any
// document reaches them through a box without compiling the engine again.
#define VESKO_ENGINE_ROOTS(kw, Doc)                                                                                \
  kw template correlate::EvalResult correlate::evaluate<Doc>(const Query&, const Doc&, NodeId, const CapsaItem*); \
  kw template correlate::EvalResult correlate::evaluate_joined<Doc>(const Query&, const Doc&, NodeId,             \
                                                                     const CapsaItem*);                          \
  kw template correlate::ResultList correlate::evaluate_to_result<Doc>(const Query&, const Doc&, NodeId);         \
  kw template std::vector<CapsaItem> correlate::eval_path<Doc>(const std::vector<Branch>&, const Doc&, NodeId,     \
                                                               const CapsaItem*);                                \
  kw template void commands::run_stage<Doc>(const Command&, std::vector<CapsaItem>&, const Doc&,                  \
                                            const commands::StageScan*);                                          \
  kw template void commands::run_pipeline<Doc>(std::span<const Command>, std::uint32_t, bool,                     \
                                               std::vector<CapsaItem>&, const Doc&);                              \
  kw template void commands::navigate<Doc>(const Command::Navigate&, std::vector<CapsaItem>&, const Doc&);       \
  kw template NamedCall commands::jaccard_arguments<Doc>(const NamedCall&, const std::vector<CapsaItem>&,         \
                                                         const Doc&);                                             \
  VESKO_ENGINE_INNER(kw, Doc)

// The engine's inner entry points (one step, a step list, an operand, a
// quantified group, the counting roads) compiled out of line with the roots,
// so that code outside the engine drives one part of it without compiling the
// engine again.
#define VESKO_ENGINE_INNER(kw, Doc)                                                                               \
  kw template void steps::eval_step<Doc>(const Doc&, NodeId, const Step&, std::vector<NodeId>&,                   \
                                         const steps::CondScope&, std::vector<NodeId>*);                          \
  kw template std::vector<steps::StepRow> steps::eval_steps<Doc>(const Doc&, const std::vector<PathElement>&,      \
                                                                 NodeId, const std::vector<identity::Mark>&,      \
                                                                 const std::vector<registers::Register>&);        \
  kw template std::vector<NodeId> steps::eval_steps_collect<Doc>(const Doc&, const std::vector<PathElement>&,      \
                                                                 NodeId, const std::vector<identity::Mark>&,      \
                                                                 const std::vector<registers::Register>&);        \
  kw template std::optional<steps::Edge> steps::edge_of<Doc>(const Doc&, NodeId, const Step&, NodeId);           \
  kw template void steps::walk_descendants<Doc>(const Doc&, NodeId, const Step&, std::vector<steps::Reached>&);   \
  kw template Value steps::node_property<Doc>(const Doc&, NodeId, const Projection&);                            \
  kw template Value steps::eval_operand_values<Doc>(const Doc&, NodeId, const Operand&, const steps::CondScope&); \
  kw template std::vector<steps::GroupWalk> steps::eval_quantified<Doc>(const Doc&, const Group&, steps::GroupWalk); \
  kw template steps::GroupWalk steps::push_register<Doc>(const Doc&, const PatternPush&, steps::GroupWalk);      \
  kw template void operand::eval_operand<Doc>(const Doc&, NodeId, const Operand&, const steps::CondScope&,        \
                                              std::vector<Value>&);                                               \
  kw template Value operand::eval_first_value<Doc>(const Doc&, NodeId, const Operand&, const steps::CondScope&);  \
  kw template bool operand::eval_predicate<Doc>(const Doc&, NodeId, const Predicate&, const steps::CondScope&);  \
  kw template bool correlate::bind_joined<Doc>(const Doc&, NodeId, std::span<const BracketPredicate>,              \
                                               const steps::CondScope&, const correlate::JoinState&);            \
  kw template std::optional<operand::CaptureSet> operand::pattern_captures<Doc>(                                  \
      const Doc&, NodeId, const Predicate&, const steps::CondScope&, const operand::ComputedSides*);             \
  kw template std::optional<std::uint64_t> correlate::pushed_down_count<Doc>(const Query&, const Doc&, NodeId);   \
  kw template std::optional<CapsaItem> correlate::counted_by_walk<Doc>(const Query&, const Doc&, NodeId,          \
                                                                       const CapsaItem*);

// The kinds the engine is compiled for as themselves, each in its
// entry_<kind>.cpp: the boxed adapter, which every other kind runs through
// (the groves, CSV, mounts and any kind added later), and the kinds where a
// whole-query benchmark shows the static road pays (bench/engine_roads.py:
// boxed over static at least 1.5 as the geometric mean of the kind's queries).
//
// A build with VESKO_BOXED_ENGINE_ONLY (the sanitizer build) compiles the
// engine for the box alone and runs every kind through it: the engine's
// templates are checked once there, at a quarter of the cost.
VESKO_DECLARE_ENTRY_POINTS(BoxedAdapter)
#ifndef VESKO_BOXED_ENGINE_ONLY
VESKO_DECLARE_ENTRY_POINTS(json::JsonAdapter)
VESKO_DECLARE_ENTRY_POINTS(xml::XmlAdapter)
VESKO_DECLARE_ENTRY_POINTS(html::HtmlAdapter)

template <class Doc>
inline constexpr bool kStaticEngine =
    std::is_same_v<Doc, BoxedAdapter> || std::is_same_v<Doc, json::JsonAdapter> ||
    std::is_same_v<Doc, xml::XmlAdapter> || std::is_same_v<Doc, html::HtmlAdapter>;
#else
template <class Doc>
inline constexpr bool kStaticEngine = std::is_same_v<Doc, BoxedAdapter>;
#endif

// Calls `f` with the document the engine runs over: the document itself for
// a kind compiled as itself, else a box lent over it. `boxed` sends any kind
// through the box (the benchmark of the two roads).
template <class Doc, class F>
auto over_engine_document(const Doc& doc, F&& f, bool boxed = false) {
  if constexpr (kStaticEngine<Doc>) {
    if (!boxed) return f(doc);
  }
  return f(BoxedAdapter::lending_kind(doc));
}

}  // namespace vesko::run
