#pragma once
// The ten module functions: definition records (name, entry, documentation).

#include <Python.h>

namespace vesko::pymodule {

// Definition records, in the order the module body adds them after
// `closes_with_table`: loads, load, open, mount, translate, parse_defs,
// highlight, run, run_file. Kept for the life of the process.
PyMethodDef* closes_with_table_def();
PyMethodDef* function_defs();  // terminated by a record with a null name

}  // namespace vesko::pymodule
