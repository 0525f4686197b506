#include "table_result.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "binding.hpp"
#include "encoding/utf8.hpp"
#include "exec/run/prepare.hpp"
#include "exec/run/run_options.hpp"
#include "exec/tabula/tabula.hpp"
#include "pyvalue.hpp"
#include "query_run.hpp"
#include "stdlib/render_grid.hpp"
#include "value/html_table.hpp"
#include "error/interrupt.hpp"

namespace vesko::pymodule {

namespace {

constexpr std::string_view kNotATable = "the query does not close in @| table";

struct TableParts {
  std::vector<Value> rows;
  std::string text;
  std::string html;
};

template <class Doc>
std::expected<TableParts, std::string> table_parts(const Doc& doc, std::string_view query,
                                                   const run::RunOptions& options) {
  auto parsed = on_engine(engine_doc(doc), [&](const auto& d) { return run::parse_query(query, {}, d, options); });
  if (!parsed) return std::unexpected(parsed.error().to_string());
  if (!say_query_warnings(*parsed)) return std::unexpected(std::string());
  run::QueryRecord record = query::take_closing_table(std::move(*parsed));
  // Known from the parse: a query that does not close in a table is refused
  // before anything runs.
  if (!record.table_request) return std::unexpected(std::string(kNotATable));
  auto outcome = on_engine(engine_doc(doc), [&](const auto& d) { return run::run_query(record, d, options); });
  if (!outcome) return std::unexpected(outcome.error().to_string());
  const std::vector<std::string>& columns = record.table_request->columns;
  auto& form = outcome->results.form;
  auto* values = std::get_if<run::RunResult::Values>(&form);
  const auto* nodes = std::get_if<run::RunResult::Nodes>(&form);
  TableParts parts;
  parts.rows = tabula::result_rows(engine_doc(doc), values ? &values->values : nullptr, nodes ? &nodes->ids : nullptr, columns);
  std::optional<std::vector<std::string>> named;
  if (!columns.empty()) named = columns;
  // Each phase ends early for a stop asked for; the call then raises it.
  if (!interrupt::stopped()) parts.text = render_text_table(parts.rows, named);
  if (!interrupt::stopped()) parts.html = value::html_table(parts.rows, named, value::table_cell_text);
  return parts;
}

}  // namespace

// The text the closing table stage would have written: its cells as the
// stage writes them (lists and records as JSON), not as the HTML grid does.
std::string render_text_table(const std::vector<Value>& rows, const std::optional<std::vector<std::string>>& columns) {
  return stdlib::render_grid(rows, columns, std::nullopt);
}

PyObject* run_table(const DocumentPayload& document, std::string_view query, std::optional<std::string_view> budget) {
  if (!budget_admits(document, query, budget)) return nullptr;
  const run::RunOptions options = options_for(document);
  auto parts = std::visit([&](const auto& doc) { return table_parts(doc, query, options); }, document.kind);
  if (!parts) {
    if (!PyErr_Occurred()) py::raise_value_error(parts.error());
    return nullptr;
  }
  if (interrupt::stopped()) return nullptr;
  py::Ref list(PyList_New(static_cast<Py_ssize_t>(parts->rows.size())));
  if (!list) return nullptr;
  // Rows of one shape share their keys; the collector waits till the list is
  // made.
  const py::CollectorPause pause;
  py::TextCache texts;
  py::IntCache ints;
  for (std::size_t i = 0; i < parts->rows.size(); ++i) {
    if (interrupt::poll(16)) return nullptr;
    PyObject* item = pyvalue::to_python(parts->rows[i], pyvalue::Shared{&texts, &ints});
    if (!item) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  py::Ref text(py::text(parts->text));
  if (!text) return nullptr;
  py::Ref html(py::text(parts->html));
  if (!html) return nullptr;
  return PyTuple_Pack(3, list.get(), text.get(), html.get());
}

}  // namespace vesko::pymodule
