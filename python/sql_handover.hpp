#pragma once
// SQL translated in this process, answered by SQLite itself where the
// document is a SQLite file holding every table the statement names: the
// translation's text is remembered with the statement it came from, and a
// run of that text over such a document hands the statement over, its rows
// shaped as the translation shapes them. Any other document, text or
// statement runs as the query it is.

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "document.hpp"

namespace vesko::pymodule {

// Remembers the statement a SQL translation came from (a bounded number).
void remember_sql(std::string_view translated, std::string_view source);

// The answer of `values` (or `value`, `records`) when SQLite gives it: the
// new list, or nullptr with the Python error set; none where the run answers.
std::optional<PyObject*> handed_sql_values(const DocumentPayload& document, std::string_view query,
                                           std::string_view method);

// Whether statements are handed over (tests compare the two roads).
void set_sql_handover(bool on);
// How many statements SQLite answered so far, or was stopped in.
std::uint64_t sql_handed();

}  // namespace vesko::pymodule
