#pragma once
// The bridge between the Python entry points and the engine: a query run
// routed by document kind, result lines, node locators, and the checked run
// behind the Document methods.
//
// The extension module's files: the binding layer (`binding.hpp`, whose
// `py::text` hands a text whose characters all fit one byte to the Latin-1
// decoder and a wider one, as code points, to the wide-character constructor;
// `py::guarded`, inside which every entry from the interpreter runs; repeated
// short results share one `str` through a direct-mapped cache, `py::TextCache`,
// that steps aside when few repeat and, for a caller that fetches ahead, grows
// once when a long run repeats more than it holds, a line's slot and `str`
// fetched some lines before its lookup); the reading of an input `str`, in
// place when ASCII, else through a temporary UTF-8 encoding written a slice of
// code points at a time by `utf8::encode_to` (`input.cpp`); the module body
// (`module.cpp`), the classes (`document.hpp`, `python_quantity.hpp`) and value
// conversion (`pyvalue.hpp`); the runs behind `run` and `run_file`, whose
// result lines are gathered in one buffer so the document goes before the list
// of `str` is built (here and `query_run.cpp`). A `run` over JSON text whose
// query is one plain path that lists where names occur or reads one member of
// each node it reaches makes no document: `run::json_text_results` finds the
// paths or members as the JSON reader's `walk_json_names` tells the names, and
// the list is made a batch at a time; `run_file` takes that road only for a
// path that reads a member, as a path listing names lets a file's text go
// before the document's walk. The table results of `Document.table` are in
// `table_result.cpp`, its text grid drawn by `stdlib::render_grid`.
//
// The module may call everything: the engine's entry points, the core and the
// packages.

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
std::expected<run::RunResult, std::string> run_results(const DocumentKind& document, std::string_view query,
                                                       const run::RunOptions& options,
                                                       run::ParseCache* parses = nullptr);
// Fresh options for a run over the payload, carrying an opened source's decoding.
run::RunOptions options_for(const DocumentPayload& payload);
// What the engine runs over: an engine kind itself, a boxed source's box.
template <class D>
const D& engine_doc(const D& doc) {
  return doc;
}
inline const BoxedAdapter& engine_doc(const open::BoxedSource& doc) { return doc.adapter; }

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
// Says through Python's warnings what the parse read other than as written
// (the query's own literals: no document carries them); false with the
// exception set where a filter made one an error.
bool say_query_warnings(const run::QueryRecord& record);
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
