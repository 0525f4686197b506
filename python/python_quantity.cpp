/*
 * Builds a Python heap type for a dimensioned value from a spec whose slot tables point at the
 * functions here. Calls from Python enter through quantity_new, which checks the arguments, while
 * C++ callers use new_quantity; both end in alloc_quantity, which creates the strings that
 * quantity_dealloc later frees. The class object comes from quantity_type, which makes it on first
 * use. Pickling stores a call that leads back into quantity_new, so an unpickled value passes the
 * same checks. The attributes have no setters, so a value keeps what it was built with.
 */
#include "python_quantity.hpp"

#include <array>

#include "binding.hpp"
#include "pyvalue.hpp"
#include "encoding/quote.hpp"

namespace vesko::pymodule {

namespace {

// The strings are held by pointer because tp_alloc hands back zeroed raw memory in which no C++
// constructor runs. The object owns both, and PyObject_HEAD must stay first for the casts to hold.
struct QuantityObject {
  PyObject_HEAD
  std::string* unit;
  std::string* written;  // nullptr when there is no authored form
  double magnitude;
};

// Used both to register the function and to look it up when pickling. Pickles store a function by
// name, so renaming it would make existing ones unloadable.
constexpr const char* kQuantityMaker = "_quantity";

QuantityObject* as_quantity(PyObject* o) { return reinterpret_cast<QuantityObject*>(o); }

constexpr const char kQuantityDoc[] =
    "Quantity(magnitude, unit, written=None)\n--\n\n"
    "A dimensioned value: the magnitude in the engine's SI-base\n"
    "expansion (`unit`, e.g. `m`, `kg*m^2/s^3`), with the authored\n"
    "form kept for display (`written`, e.g. `42 km`) when the source\n"
    "carried one.";

// Takes the allocator from the type passed in, so that a subclass instance gets the subclass's own
// size. Returns a new reference, or nullptr with the allocator's error set.
PyObject* alloc_quantity(PyTypeObject* type, double magnitude, std::string unit, std::optional<std::string> written) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* obj = alloc(type, 0);
  if (!obj) return nullptr;
  auto* q = as_quantity(obj);
  q->magnitude = magnitude;
  q->unit = new std::string(std::move(unit));
  q->written = written ? new std::string(std::move(*written)) : nullptr;
  return obj;
}

PyObject* quantity_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return py::guarded([&]() -> PyObject* {
    static constexpr std::array<const char*, 3> names{"magnitude", "unit", "written"};
    std::array<PyObject*, 3> argv{};
    if (!py::match_args("Quantity()", args, kwargs, names, 2, argv)) return nullptr;
    const double magnitude = PyFloat_AsDouble(argv[0]);
    // -1.0 is also a valid magnitude, so it means failure only together with a pending error.
    if (magnitude == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      py::raise_argument_error("magnitude", "must be real number, not " + py::type_name(argv[0]));
      return nullptr;
    }
    auto unit = py::text_arg(argv[1], "unit");
    if (!unit) return nullptr;
    std::optional<std::string> written;
    // argv[2] is null when the argument was omitted; None counts the same. An empty string is
    // still an authored form, since later tests look at the pointer and not at the text.
    if (argv[2] && argv[2] != Py_None) {
      auto w = py::text_arg(argv[2], "written");
      if (!w) return nullptr;
      written = std::string(*w);
    }
    return alloc_quantity(type, magnitude, std::string(*unit), std::move(written));
  });
}

void quantity_dealloc(PyObject* self) {
  auto* q = as_quantity(self);
  // Read before the memory is freed. An instance of a heap type holds a reference to its type,
  // given up last.
  PyTypeObject* type = Py_TYPE(self);
  delete q->unit;
  delete q->written;
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(type);
}

PyObject* quantity_magnitude(PyObject* self, void*) { return PyFloat_FromDouble(as_quantity(self)->magnitude); }
PyObject* quantity_unit(PyObject* self, void*) {
  return py::guarded([&] { return py::text(*as_quantity(self)->unit).release(); });
}
PyObject* quantity_written(PyObject* self, void*) {
  return py::guarded([&]() -> PyObject* {
    const std::string* w = as_quantity(self)->written;
    if (!w) Py_RETURN_NONE;
    return py::text(*w).release();
  });
}

// With magnitude 42000, unit "m" and written "42 km" this gives "42 km"; without the authored form
// it gives "42000 m".
PyObject* quantity_str(PyObject* self) {
  return py::guarded([&] {
    const auto* q = as_quantity(self);
    if (q->written) return py::text(*q->written).release();
    return py::text(pyvalue::float_text(q->magnitude) + " " + *q->unit).release();
  });
}

PyObject* quantity_repr(PyObject* self) {
  return py::guarded([&] {
    const auto* q = as_quantity(self);
    std::string r = "Quantity(magnitude=" + pyvalue::float_text(q->magnitude) + ", unit=" + debug_quote(*q->unit);
    if (q->written) r += ", written=" + debug_quote(*q->written);
    r += ')';
    return py::text(r).release();
  });
}

PyObject* quantity_richcompare(PyObject* self, PyObject* other, int op) {
  return py::guarded([&]() -> PyObject* {
    PyObject* type = quantity_type();
    if (!type) return nullptr;
    if (op == Py_NE) {
      // The negation of the interpreter's own equality, fall-back included.
      const int eq = PyObject_RichCompareBool(self, other, Py_EQ);
      if (eq < 0) return nullptr;
      return PyBool_FromLong(!eq);
    }
    // Quantities have no order: for <, > and the like the interpreter tries the other operand,
    // then raises TypeError.
    if (op != Py_EQ) Py_RETURN_NOTIMPLEMENTED;
    const int self_is = PyObject_IsInstance(self, type);
    const int other_is = PyObject_IsInstance(other, type);
    if (self_is < 0 || other_is < 0) return nullptr;
    if (!self_is || !other_is) Py_RETURN_NOTIMPLEMENTED;
    const auto* a = as_quantity(self);
    const auto* b = as_quantity(other);
    // The authored form counts in equality: 42000 m written as "42 km" differs from 42000 m with
    // none.
    const bool same_written = (!a->written && !b->written) || (a->written && b->written && *a->written == *b->written);
    return PyBool_FromLong(a->magnitude == b->magnitude && *a->unit == *b->unit && same_written);
  });
}

// Pickled as the call that makes it again. The class's module name is not
// a module Python can import, so a plain Quantity names the module's own
// maker; a subclass names itself, as any class pickles.
PyObject* quantity_reduce(PyObject* self, PyObject*) {
  return py::guarded([&]() -> PyObject* {
    PyObject* type = quantity_type();
    if (!type) return nullptr;
    py::Ref maker;
    // An exact type test, since an isinstance check would send subclasses to the maker and
    // unpickle them as plain Quantity objects.
    if (reinterpret_cast<PyObject*>(Py_TYPE(self)) == type) {
      py::Ref module(PyImport_ImportModule("_vesko"));
      if (!module) return nullptr;
      maker = py::Ref(PyObject_GetAttrString(module.get(), kQuantityMaker));
    } else {
      maker = py::Ref::borrow(reinterpret_cast<PyObject*>(Py_TYPE(self)));
    }
    if (!maker) return nullptr;
    const auto* q = as_quantity(self);
    py::Ref unit = py::text(*q->unit);
    if (!unit) return nullptr;
    py::Ref written = q->written ? py::text(*q->written) : py::Ref::borrow(Py_None);
    if (!written) return nullptr;
    // Gives (maker, (magnitude, unit, written)). "O" takes its own references, so the local ones
    // can be dropped on return.
    return Py_BuildValue("(O(dOO))", maker.get(), q->magnitude, unit.get(), written.get());
  });
}

PyObject* quantity_maker(PyObject*, PyObject* args, PyObject* kwargs) {
  PyObject* type = quantity_type();
  if (!type) return nullptr;
  return PyObject_Call(type, args, kwargs);
}

PyMethodDef quantity_methods[] = {
    {"__reduce__", &quantity_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Must have static storage, because the function object Python makes from it keeps a pointer to
// this entry.
PyMethodDef maker_def = {kQuantityMaker, py::entry<&quantity_maker>(), METH_VARARGS | METH_KEYWORDS,
                         "_quantity(magnitude, unit, written=None)\n--\n\nA Quantity, as unpickling makes one."};

PyGetSetDef quantity_getset[] = {
    {"magnitude", &quantity_magnitude, nullptr, nullptr, nullptr},
    {"unit", &quantity_unit, nullptr, nullptr, nullptr},
    {"written", &quantity_written, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Equality is by value and hashing is switched off, so a Quantity cannot be a dict key or a set
// member.
PyType_Slot quantity_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&quantity_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&quantity_dealloc)},
    {Py_tp_doc, const_cast<char*>(kQuantityDoc)},
    {Py_tp_getset, quantity_getset},
    {Py_tp_methods, quantity_methods},
    {Py_tp_str, reinterpret_cast<void*>(&quantity_str)},
    {Py_tp_repr, reinterpret_cast<void*>(&quantity_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&quantity_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

PyType_Spec quantity_spec = {
    "vesko.Quantity",
    static_cast<int>(sizeof(QuantityObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    quantity_slots,
};

}  // namespace

// Returns a borrowed pointer that callers must not release. After a failure the static stays null,
// so the next call tries again.
PyObject* quantity_type() {
  static PyObject* type = nullptr;
  if (!type) {
    type = PyType_FromSpec(&quantity_spec);
    if (!type) {
      PyErr_Clear();
      py::raise_panic("An error occurred while initializing class Quantity");
    }
  }
  return type;
}

PyMethodDef* quantity_maker_def() { return &maker_def; }

PyObject* new_quantity(double magnitude, std::string unit, std::optional<std::string> written) {
  PyObject* type = quantity_type();
  if (!type) return nullptr;
  return alloc_quantity(reinterpret_cast<PyTypeObject*>(type), magnitude, std::move(unit), std::move(written));
}

}  // namespace vesko::pymodule
