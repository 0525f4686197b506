#include "query_run.hpp"

#include <utility>
#include <variant>

#include "binding.hpp"
#include "plan/budget.hpp"
#include "exec/run/run_options.hpp"
#include "plan/plan.hpp"
#include "pyvalue.hpp"

namespace vesko::value {

std::string result_line(const Value& v) {
  switch (v.kind()) {
    case ValueKind::List:
    case ValueKind::Record: return to_json(v);
    case ValueKind::Table: return table_literal_lines(v.table());
    default: return display_text(v);
  }
}

}  // namespace vesko::value

namespace vesko::pymodule {

namespace {

template <class F>
auto with_adapter(const DocumentKind& document, F&& f) {
  return std::visit([&](const auto& adapter) { return f(adapter); }, document);
}

template <class Doc>
std::expected<run::QueryRecord, std::string> parse_for(const Doc& doc, std::string_view query,
                                                       const run::RunOptions& options) {
  auto parsed = run::parse_query(query, {}, doc, options);
  if (!parsed) return std::unexpected(parsed.error().to_string());
  return std::move(*parsed);
}

}  // namespace

std::string node_locator(const DocumentKind& document, NodeId node) {
  return with_adapter(document, [&](const auto& doc) { return doc.node_path(node); });
}

std::expected<run::RunResult, std::string> run_results(const DocumentKind& document, std::string_view query) {
  return with_adapter(document, [&](const auto& doc) -> std::expected<run::RunResult, std::string> {
    const run::RunOptions options = run::options_now();
    auto record = parse_for(doc, query, options);
    if (!record) return std::unexpected(std::move(record.error()));
    auto outcome = run::run_query(*record, doc, options);
    if (!outcome) return std::unexpected(outcome.error().to_string());
    return std::move(outcome->results);
  });
}

PyObject* run_to_python(const DocumentKind& document, std::string_view query) {
  auto results = run_results(document, query);
  if (!results) {
    py::raise_value_error(results.error());
    return nullptr;
  }
  const std::size_t n = results->nodes() ? results->nodes()->size() : results->values()->size();
  py::Ref list(PyList_New(static_cast<Py_ssize_t>(n)));
  if (!list) return nullptr;
  // Each line goes straight into its str; no second copy of all lines is kept.
  std::string line;
  for (std::size_t i = 0; i < n; ++i) {
    line = results->nodes() ? node_locator(document, (*results->nodes())[i])
                            : value::result_line((*results->values())[i]);
    PyObject* item = py::text(line).release();
    if (!item) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

std::optional<run::RunResult> run_checked(const DocumentPayload& document, std::string_view query,
                                          std::optional<std::string_view> budget_text) {
  if (budget_text) {
    auto budget = plan::parse_budget(*budget_text);
    if (!budget) {
      py::raise_value_error(budget.error());
      return std::nullopt;
    }
    auto refusal = with_adapter(document.kind, [&](const auto& doc) -> std::expected<std::optional<std::string>, std::string> {
      auto record = parse_for(doc, query, run::options_now());
      if (!record) return std::unexpected(std::move(record.error()));
      const plan::Plan p = plan::build(record->query, doc, budget->nodes, budget->bytes);
      return plan::check_budget(*budget, p);
    });
    if (!refusal) {
      py::raise_value_error(refusal.error());
      return std::nullopt;
    }
    if (*refusal) {
      py::raise_value_error(VeskoError::refused(std::move(**refusal)).to_string());
      return std::nullopt;
    }
  }
  auto results = run_results(document.kind, query);
  if (!results) {
    py::raise_value_error(results.error());
    return std::nullopt;
  }
  return std::move(*results);
}

PyObject* results_to_objects(const DocumentKind& document, const run::RunResult& results) {
  const std::size_t n = results.nodes() ? results.nodes()->size() : results.values()->size();
  py::Ref list(PyList_New(static_cast<Py_ssize_t>(n)));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < n; ++i) {
    PyObject* item = nullptr;
    if (const auto* nodes = results.nodes()) {
      item = py::text(node_locator(document, (*nodes)[i])).release();
    } else {
      item = pyvalue::to_python((*results.values())[i]);
    }
    if (!item) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

}  // namespace vesko::pymodule
