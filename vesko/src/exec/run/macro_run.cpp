#include "exec/run/macro_run.hpp"

#include "exec/commands/unsupported.hpp"
#include "exec/run/entry.hpp"
#include "exec/run/mounts.hpp"
#include "exec/run/run.hpp"
#include "reflect/names.hpp"

namespace vesko::run {

// The groves run through the boxed adapter's instantiation of the engine:
// macro arbors are small, and a kind of their own would compile the engine
// again for each grove.
template <class Grove>
RunResult run_plan_constant(const QueryRecord& query, const Grove& grove) {
  return execute_plan(query, BoxedAdapter::lending(grove), current_options());
}

template RunResult run_plan_constant<reflect::QueryGrove>(const QueryRecord&, const reflect::QueryGrove&);
template RunResult run_plan_constant<reflect::MacroGrove>(const QueryRecord&, const reflect::MacroGrove&);

namespace {
thread_local std::uint64_t g_macro_runs = 0;
}  // namespace

std::uint64_t macro_runs_begun() { return g_macro_runs; }

Result<parser::MacroRun> run_macro(const Query& body, const std::vector<parser::MacroBinding>& arbor,
                                   const Adapter* dataset) {
  ++g_macro_runs;
  if (auto checked = check_mounts(body, current_options()); !checked) return fail(std::move(checked.error()));
  // A construct the evaluator lacks would make the expansion silently wrong.
  if (auto missing = commands::unsupported_feature(body)) return fail(VeskoError::unsupported(std::move(*missing)));

  std::vector<reflect::MacroArgument> items;
  items.reserve(arbor.size());
  for (const parser::MacroBinding& binding : arbor) items.push_back(reflect::MacroArgument{binding.name, binding.value});
  reflect::ReflectTree tree = reflect::reflect_macro_arguments(items);

  QueryRecord record{body, std::nullopt, {}};
  RunResult result;
  if (dataset != nullptr) {
    const reflect::MacroGrove grove(std::move(tree), *dataset);
    result = run_plan_constant(record, grove);
  } else {
    const reflect::QueryGrove grove(std::move(tree));
    result = run_plan_constant(record, grove);
  }
  parser::MacroRun run;
  if (const auto* values = result.values()) {
    run.texts.reserve(values->size());
    for (const Value& v : *values) run.texts.push_back(value::display_text(v));
  } else {
    run.nodes = true;
  }
  return run;
}

}  // namespace vesko::run
