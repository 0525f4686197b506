#pragma once
// Engine values as Python objects.

#include <Python.h>

#include <string>
#include <vector>

#include "value/value.hpp"

namespace vesko::py {
class TextCache;
class IntCache;
}  // namespace vesko::py

namespace vesko::pyvalue {

// A new reference, or nullptr with the Python error set. Shared parts of the
// value are only read.
PyObject* to_python(const Value& value);

// The caches a run's conversions share: a record key, a short text or a
// small whole number met again is the object made the first time (records
// of one shape repeat their keys in every row).
struct RecordKeys;
struct Shared {
  py::TextCache* texts = nullptr;
  py::IntCache* ints = nullptr;
  RecordKeys* shape = nullptr;
};

// The names of the last flat record converted and their strs: records of
// one shape, one per result, take their keys from here, the names found
// distinct once. Held under the interpreter lock, for one run.
struct RecordKeys {
  RecordKeys() = default;
  RecordKeys(const RecordKeys&) = delete;
  RecordKeys& operator=(const RecordKeys&) = delete;
  ~RecordKeys() { clear(); }
  void clear() {
    for (PyObject* key : keys) Py_DECREF(key);
    keys.clear();
    names.clear();
  }
  std::vector<std::string> names;
  std::vector<PyObject*> keys;
};
PyObject* to_python(const Value& value, const Shared& shared);

// The shortest digits that read back as the same float, written positionally
// without an exponent: 42, 0.5, 1000000000000000000000, 0.0000001, -0, NaN, inf, -inf.
std::string float_text(double f);

}  // namespace vesko::pyvalue
