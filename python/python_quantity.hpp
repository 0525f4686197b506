#pragma once
// The Python class `Quantity`: a magnitude in SI-base units, its unit
// expansion, and the authored form when the source carried one.

#include <Python.h>

#include <optional>
#include <string>

namespace vesko::pymodule {

// The class object, created on first use and kept for the process.
PyObject* quantity_type();

// The module's function that unpickling calls to make a Quantity again.
PyMethodDef* quantity_maker_def();

// A new Quantity instance.
PyObject* new_quantity(double magnitude, std::string unit, std::optional<std::string> written);

}  // namespace vesko::pymodule
