#include "pyvalue.hpp"

#include <charconv>
#include <cmath>

#include "binding.hpp"
#include "quantity/quantity.hpp"
#include "python_quantity.hpp"

namespace vesko::pyvalue {

std::string float_text(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
  std::string out;
  if (std::signbit(f)) {
    out += '-';
    f = -f;
  }
  if (f == 0.0) return out + "0";
  // Shortest round-trip digits in scientific form: d[.ddd]e[+-]x.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
  // The decimal point sits after digit number exponent + 1.
  const int point = exponent + 1;
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

namespace {

py::Ref datetime_module() { return py::Ref(PyImport_ImportModule("datetime")); }

PyObject* instant_to_python(const Temporal& t) {
  py::Ref dt = datetime_module();
  if (!dt) return nullptr;
  py::Ref tz;
  if (t.has_offset) {
    py::Ref timedelta(PyObject_GetAttrString(dt.get(), "timedelta"));
    if (!timedelta) return nullptr;
    py::Ref delta(PyObject_CallFunction(timedelta.get(), "iL", 0, static_cast<long long>(t.offset) * 60));
    if (!delta) return nullptr;
    py::Ref timezone(PyObject_GetAttrString(dt.get(), "timezone"));
    if (!timezone) return nullptr;
    tz = py::Ref(PyObject_CallFunctionObjArgs(timezone.get(), delta.get(), nullptr));
  } else {
    py::Ref timezone(PyObject_GetAttrString(dt.get(), "timezone"));
    if (!timezone) return nullptr;
    tz = py::Ref(PyObject_GetAttrString(timezone.get(), "utc"));
  }
  if (!tz) return nullptr;
  py::Ref datetime(PyObject_GetAttrString(dt.get(), "datetime"));
  if (!datetime) return nullptr;
  py::Ref seconds(PyLong_FromLongLong(t.seconds));
  if (!seconds) return nullptr;
  py::Ref stamp(PyObject_CallMethod(datetime.get(), "fromtimestamp", "OO", seconds.get(), tz.get()));
  if (!stamp) return nullptr;
  py::Ref replace(PyObject_GetAttrString(stamp.get(), "replace"));
  if (!replace) return nullptr;
  py::Ref no_args(PyTuple_New(0));
  py::Ref kwargs(Py_BuildValue("{s:I}", "microsecond", static_cast<unsigned>(t.nanos / 1000)));
  if (!no_args || !kwargs) return nullptr;
  return PyObject_Call(replace.get(), no_args.get(), kwargs.get());
}

PyObject* duration_to_python(const Duration& d) {
  py::Ref dt = datetime_module();
  if (!dt) return nullptr;
  py::Ref timedelta(PyObject_GetAttrString(dt.get(), "timedelta"));
  if (!timedelta) return nullptr;
  return PyObject_CallFunction(timedelta.get(), "iLI", 0, static_cast<long long>(d.seconds),
                               static_cast<unsigned>(d.nanos / 1000));
}

PyObject* convert(const Value& v);

PyObject* list_to_python(std::span<const Value> items) {
  py::Ref list(PyList_New(0));
  if (!list) return nullptr;
  for (const Value& item : items) {
    py::Ref converted(convert(item));
    if (!converted || PyList_Append(list.get(), converted.get()) < 0) return nullptr;
  }
  return list.release();
}

PyObject* convert(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null:
      Py_RETURN_NONE;
    case ValueKind::Bool:
      return PyBool_FromLong(v.bool_value() ? 1 : 0);
    case ValueKind::Int:
      return PyLong_FromLongLong(v.int_value());
    case ValueKind::Float:
      return PyFloat_FromDouble(v.float_value());
    case ValueKind::Text:
      return py::text(v.text()).release();
    case ValueKind::List: {
      if (Py_EnterRecursiveCall(" while converting a value") != 0) return nullptr;
      PyObject* r = list_to_python(v.list());
      Py_LeaveRecursiveCall();
      return r;
    }
    case ValueKind::Record: {
      if (Py_EnterRecursiveCall(" while converting a value") != 0) return nullptr;
      py::Ref dict(PyDict_New());
      bool ok = static_cast<bool>(dict);
      for (const Field& f : ok ? v.record() : Record{}) {
        py::Ref key = py::text(f.name);
        py::Ref item(convert(f.value));
        if (!key || !item || PyDict_SetItem(dict.get(), key.get(), item.get()) < 0) {
          ok = false;
          break;
        }
      }
      Py_LeaveRecursiveCall();
      return ok ? dict.release() : nullptr;
    }
    case ValueKind::Table: {
      const Value rows = value::table_rows(v.table());
      return convert(rows);
    }
    case ValueKind::Instant:
      return instant_to_python(v.instant());
    case ValueKind::Duration:
      return duration_to_python(v.duration());
    case ValueKind::Period:
      return py::text(value::display_text(v)).release();
    case ValueKind::Quantity: {
      const Quantity& q = v.quantity();
      std::optional<std::string> written;
      if (q.written) written = float_text(q.written->number) + " " + q.written->unit;
      return pymodule::new_quantity(q.magnitude, q.unit, std::move(written));
    }
    case ValueKind::Library: {
      const LibraryObject* lib = v.library();
      py::raise_type_error((lib ? lib->kind_phrase() : std::string("a library value")) +
                           " is a library value of another library");
      return nullptr;
    }
  }
  Py_RETURN_NONE;
}

}  // namespace

PyObject* to_python(const Value& value) { return convert(value); }

}  // namespace vesko::pyvalue
