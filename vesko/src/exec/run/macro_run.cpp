#include "exec/run/macro_run.hpp"

#include "adapter/lent_adapter.hpp"
#include "exec/commands/unsupported.hpp"
#include "exec/correlate/correlate.hpp"
#include "exec/run/mounts.hpp"
#include "exec/run/run.hpp"
#include "reflect/names.hpp"

namespace vesko::run {

template <class Grove>
RunResult run_plan_constant(const QueryRecord& query, const Grove& grove) {
  return execute_plan(query, grove, current_options());
}

template RunResult run_plan_constant<reflect::QueryGrove>(const QueryRecord&, const reflect::QueryGrove&);
template RunResult run_plan_constant<reflect::MacroGrove>(const QueryRecord&, const reflect::MacroGrove&);

namespace {

// A macro grove over an input whose children form a tree is a tree too; the
// engine compiled for it (entry_tree_macro_grove.cpp) takes a step from one
// node without merging its rows.
using TreeGrove = LentAdapter<reflect::MacroGrove, true>;

}  // namespace

extern template RunResult execute_plan<TreeGrove>(const QueryRecord&, const TreeGrove&, RunOptions);

Result<parser::MacroRun> run_macro(const Query& body, const std::vector<parser::MacroBinding>& arbor,
                                   const Adapter* dataset) {
  if (auto checked = check_mounts(body, current_options()); !checked) return fail(std::move(checked.error()));
  // A construct the evaluator lacks would make the expansion silently wrong.
  if (auto missing = commands::unsupported_feature(body)) return fail(VeskoError::unsupported(std::move(*missing)));

  std::vector<reflect::MacroArgument> items;
  items.reserve(arbor.size());
  for (const parser::MacroBinding& binding : arbor) items.push_back(reflect::MacroArgument{binding.name, binding.value});
  reflect::ReflectTree tree = reflect::reflect_macro_arguments(items);

  QueryRecord record{body, std::nullopt};
  RunResult result;
  if (dataset != nullptr) {
    const reflect::MacroGrove grove(std::move(tree), *dataset);
    const auto* lent = dynamic_cast<const LentDocument*>(dataset);
    if (lent != nullptr && lent->forms_tree()) {
      result = run_plan_constant(record, TreeGrove(grove));
    } else {
      result = run_plan_constant(record, grove);
    }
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
