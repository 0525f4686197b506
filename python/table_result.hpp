#pragma once
// Document.table: a query closing in '@| table(...)' or '@| pretty(...)' run
// without that stage, its results shaped as rows, an aligned text table and
// the HTML grid.

#include <Python.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document.hpp"
#include "value/value.hpp"

namespace vesko::pymodule {

// The rows as a plain-text table: a header line of the column names, a rule
// of "-" under each, every column padded to its widest cell, two spaces
// between columns, lines joined by "\n".
std::string render_text_table(const std::vector<Value>& rows, const std::optional<std::vector<std::string>>& columns);

// The tuple (rows, text, html); nullptr with the Python error set.
PyObject* run_table(const DocumentPayload& document, std::string_view query, std::optional<std::string_view> budget);

}  // namespace vesko::pymodule
