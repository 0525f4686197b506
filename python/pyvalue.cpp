#include "pyvalue.hpp"

#include <charconv>
#include <cmath>
#include <deque>
#include <optional>
#include <string>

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

// A nest deeper than this is refused rather than converted: Python code that
// walks such an object (printing, comparing, copying) recurses past its own
// limit anyway.
constexpr std::size_t kMaxConvertDepth = 10'000;

bool is_container(const Value& v) {
  return v.kind() == ValueKind::List || v.kind() == ValueKind::Record || v.kind() == ValueKind::Table;
}

// A value with no members of its own; containers go through `convert`.
PyObject* convert_leaf(const Value& v) {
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
    case ValueKind::List:
    case ValueKind::Record:
    case ValueKind::Table:
      break;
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

// One open list or record: its members converted so far sit in `container`.
struct Frame {
  const Value* value = nullptr;  // the list or record, unless `rows` holds it
  std::optional<Value> rows;     // a table's rows, held while they convert
  std::size_t next = 0;          // the member to convert next
  py::Ref container;

  const Value& members() const { return rows ? *rows : *value; }
  std::size_t size() const {
    const Value& m = members();
    return m.kind() == ValueKind::List ? m.list().size() : m.record().size();
  }
};

// Iterative, so that a deep value never exhausts the C stack.
PyObject* convert(const Value& root) {
  if (!is_container(root)) return convert_leaf(root);
  std::deque<Frame> stack;  // frames never move: a table's rows stay where their members point
  const auto open = [&](const Value& v) -> bool {
    if (stack.size() >= kMaxConvertDepth) {
      py::raise_value_error("value nested too deeply to convert: more than " + std::to_string(kMaxConvertDepth) +
                            " levels of lists and records");
      return false;
    }
    Frame f;
    if (v.kind() == ValueKind::Table) {
      f.rows = value::table_rows(v.table());
    } else {
      f.value = &v;
    }
    f.container = py::Ref(f.members().kind() == ValueKind::Record ? PyDict_New() : PyList_New(0));
    if (!f.container) return false;
    stack.push_back(std::move(f));
    return true;
  };
  // Adds a converted member to the innermost open container.
  const auto attach = [&](Frame& f, PyObject* item) -> bool {
    const Value& m = f.members();
    if (m.kind() == ValueKind::List) return PyList_Append(f.container.get(), item) == 0;
    py::Ref key = py::text(m.record()[f.next - 1].name);
    return key && PyDict_SetItem(f.container.get(), key.get(), item) == 0;
  };
  if (!open(root)) return nullptr;
  while (true) {
    Frame& f = stack.back();
    if (f.next == f.size()) {
      py::Ref done = std::move(f.container);
      stack.pop_back();
      if (stack.empty()) return done.release();
      if (!attach(stack.back(), done.get())) return nullptr;
      continue;
    }
    const Value& m = f.members();
    const Value& child = m.kind() == ValueKind::List ? m.list()[f.next] : m.record()[f.next].value;
    ++f.next;
    if (is_container(child)) {
      if (!open(child)) return nullptr;
      continue;
    }
    py::Ref leaf(convert_leaf(child));
    if (!leaf || !attach(f, leaf.get())) return nullptr;
  }
}

}  // namespace

PyObject* to_python(const Value& value) { return convert(value); }

}  // namespace vesko::pyvalue
