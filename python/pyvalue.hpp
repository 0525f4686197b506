#pragma once
// Engine values as Python objects.

#include <Python.h>

#include <string>

#include "value/value.hpp"

namespace vesko::pyvalue {

// A new reference, or nullptr with the Python error set. Shared parts of the
// value are only read.
PyObject* to_python(const Value& value);

// The shortest digits that read back as the same float, written positionally
// without an exponent: 42, 0.5, 1000000000000000000000, 0.0000001, -0, NaN, inf, -inf.
std::string float_text(double f);

}  // namespace vesko::pyvalue
