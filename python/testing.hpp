#pragma once
// The private module `_vesko._testing`: settings and probes that tests need
// and users never see.

#include <Python.h>

namespace vesko::pymodule {

// Makes `_vesko._testing` and attaches it to `module`; -1 with the error set.
int add_testing_module(PyObject* module);

}  // namespace vesko::pymodule
