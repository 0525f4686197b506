#pragma once
// The bridge between the Python entry points and the engine: a query run
// routed by document kind, result lines, node locators, and the checked run
// behind the Document methods.

#include <Python.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document.hpp"
#include "exec/run/entry.hpp"
#include "value/value.hpp"

namespace vesko::value {
// One result line: a list or record as JSON text, a table in its table text
// form, anything else in its display text.
std::string result_line(const Value& v);
}  // namespace vesko::value

namespace vesko::pymodule {

// Whether every kind goes through the boxed adapter's instantiation of the
// engine (VESKO_BOXED_ENGINE=1 in the environment), not only the kinds
// without one of their own: for the benchmark that compares the two roads
// (bench/engine_roads.py).
bool boxed_engine();

// Calls `f` with the document the engine runs over (run::over_engine_document).
template <class Doc, class F>
auto on_engine(const Doc& doc, F&& f) {
  return run::over_engine_document(doc, std::forward<F>(f), boxed_engine());
}

// Parses and runs the query with fresh options; the error's display text on failure.
std::expected<run::RunResult, std::string> run_results(const DocumentKind& document, std::string_view query);

// The result lines of a run as a new list of str; nullptr with ValueError
// (the error's display text) or the conversion's error set. The document is
// let go (reset) once the lines are made, before the list is built.
PyObject* run_to_python(std::optional<DocumentKind>& document, std::string_view query);

// The result lines of a run over JSON text whose query walks names only
// and reads nothing or one member (run::json_text_results), found as the
// text is read with no document made: nullopt, with nothing set, when the
// query is of another shape or the text is not JSON (the document's run then
// answers); else the new list, or nullptr with the conversion's error set.
// Without `paths`, only a path that reads a member is taken.
std::optional<PyObject*> json_text_results_to_python(std::string_view query, std::string_view text, bool paths);

// Prices the query against the budget text when one is given; false with the
// Python error set when the text is bad or the budget refuses.
bool budget_admits(const DocumentPayload& document, std::string_view query,
                   std::optional<std::string_view> budget_text);

// The query's static plan as the `vesko/plan` document (a new str); the
// budget's caps are only hints to the estimators, so nothing is refused.
// nullptr with ValueError set when the budget text or the query is bad.
PyObject* plan_text(const DocumentPayload& document, std::string_view query,
                    std::optional<std::string_view> budget_text);

// Prices the query against the budget text when one is given, then runs it.
// On failure the Python error is set and nothing is returned.
std::optional<run::RunResult> run_checked(const DocumentPayload& document, std::string_view query,
                                          std::optional<std::string_view> budget);

// run_checked with the results built as Python objects (locators for nodes,
// converted values) straight into a new list as the run makes them; `nodes`
// tells whether they were nodes. With `nodes_only`, value results are not
// built (the list comes back empty, `nodes` false). nullptr with the Python
// error set on failure.
PyObject* run_checked_objects(const DocumentPayload& document, std::string_view query,
                              std::optional<std::string_view> budget, bool nodes_only, bool& nodes);

}  // namespace vesko::pymodule
