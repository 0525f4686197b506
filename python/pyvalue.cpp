#include "pyvalue.hpp"

#include <algorithm>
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

// The old road, through fromtimestamp: kept for the instants the direct one
// does not take, so their answers and errors stay what Python gives.
PyObject* instant_through_timestamp(const Temporal& t) {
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

// The datetime class and the fixed zones, found on the first instant made
// and kept for the process (as the module's own types are): a listing of
// thousands of instants then makes each with one constructor call.
struct InstantMaker {
  static constexpr int kMinutes = 24 * 60 - 1;  // a zone's offset is under a day
  PyObject* datetime = nullptr;
  PyObject* timezone = nullptr;
  PyObject* utc = nullptr;
  PyObject* zones[2 * kMinutes + 1] = {};
};

InstantMaker* instant_maker() {
  static InstantMaker* made = nullptr;
  if (made) return made;
  py::Ref dt = datetime_module();
  if (!dt) return nullptr;
  py::Ref datetime(PyObject_GetAttrString(dt.get(), "datetime"));
  py::Ref timezone(PyObject_GetAttrString(dt.get(), "timezone"));
  if (!datetime || !timezone) return nullptr;
  py::Ref utc(PyObject_GetAttrString(timezone.get(), "utc"));
  if (!utc) return nullptr;
  auto* m = new InstantMaker;
  m->datetime = datetime.release();
  m->timezone = timezone.release();
  m->utc = utc.release();
  made = m;
  return made;
}

// The zone of an offset in minutes, made once: timezone(timedelta(minutes)).
PyObject* fixed_zone(InstantMaker& m, int offset) {
  PyObject*& slot = m.zones[offset + InstantMaker::kMinutes];
  if (slot) return slot;
  py::Ref dt = datetime_module();
  if (!dt) return nullptr;
  py::Ref timedelta(PyObject_GetAttrString(dt.get(), "timedelta"));
  if (!timedelta) return nullptr;
  py::Ref delta(PyObject_CallFunction(timedelta.get(), "iL", 0, static_cast<long long>(offset) * 60));
  if (!delta) return nullptr;
  slot = PyObject_CallFunctionObjArgs(m.timezone, delta.get(), nullptr);
  return slot;
}

// datetime(year, month, day, hour, minute, second, microsecond, zone) from
// the civil time at the instant's own offset: what fromtimestamp then
// replace gave, without either call.
PyObject* instant_to_python(const Temporal& t) {
  const int offset = t.has_offset ? t.offset : 0;
  // Years 1 to 9999 of the civil time at the instant's own offset, which is
  // all a datetime holds: 9999-12-31T23:59:59-01:00 is one, though its UTC
  // time falls in the year 10000.
  constexpr std::int64_t kFirst = -62135596800;  // 0001-01-01T00:00:00
  constexpr std::int64_t kLast = 253402300799;   // 9999-12-31T23:59:59
  const bool civil = t.seconds >= kFirst - 86400 && t.seconds <= kLast + 86400 &&
                     t.seconds + std::int64_t{offset} * 60 >= kFirst && t.seconds + std::int64_t{offset} * 60 <= kLast;
  if (offset < -InstantMaker::kMinutes || offset > InstantMaker::kMinutes || t.nanos >= 1'000'000'000u || !civil) {
    PyObject* made = instant_through_timestamp(t);
    // Far past the calendar the platform's clock or Python's integers give
    // out first; the caller still gets the module's error, naming the instant.
    if (!made && (PyErr_ExceptionMatches(PyExc_OverflowError) || PyErr_ExceptionMatches(PyExc_OSError))) {
      PyErr_Clear();
      PyErr_Format(PyExc_ValueError, "instant %s is out of range: a Python datetime holds the years 1 to 9999",
                   temporal::format_instant(t).c_str());
    }
    return made;
  }
  InstantMaker* m = instant_maker();
  if (!m) return nullptr;
  PyObject* zone = t.has_offset ? fixed_zone(*m, offset) : m->utc;
  if (!zone) return nullptr;
  const CivilTime c = temporal::civil_from_secs(t.seconds + std::int64_t{offset} * 60);
  py::Ref args(PyTuple_New(8));
  if (!args) return nullptr;
  const long fields[7] = {static_cast<long>(c.year), static_cast<long>(c.month),  static_cast<long>(c.day),
                          static_cast<long>(c.hour), static_cast<long>(c.minute), static_cast<long>(c.second),
                          static_cast<long>(t.nanos / 1000)};
  for (Py_ssize_t i = 0; i < 7; ++i) {
    PyObject* field = PyLong_FromLong(fields[i]);
    if (!field) return nullptr;
    PyTuple_SetItem(args.get(), i, field);
  }
  Py_INCREF(zone);
  PyTuple_SetItem(args.get(), 7, zone);
  return PyObject_CallObject(m->datetime, args.get());
}

PyObject* duration_to_python(const Duration& d) {
  // timedelta's own bounds: 999999999 days either way.
  constexpr std::int64_t kDays = 999'999'999;
  if (d.seconds < -kDays * 86400 || d.seconds >= (kDays + 1) * 86400) {
    PyErr_Format(PyExc_ValueError, "duration %s is out of range: a Python timedelta holds 999999999 days either way",
                 temporal::format_duration(d).c_str());
    return nullptr;
  }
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

PyObject* shared_text(std::string_view s, const Shared& shared) {
  return shared.texts != nullptr ? shared.texts->get(s) : py::text(s).release();
}

PyObject* shared_text_or_bytes(std::string_view s, const Shared& shared) {
  if (shared.texts == nullptr) return py::text_or_bytes(s).release();
  return py::or_bytes(py::Ref(shared.texts->get(s)), s).release();
}

// A value with no members of its own; containers go through `convert`.
PyObject* convert_leaf(const Value& v, const Shared& shared) {
  switch (v.kind()) {
    case ValueKind::Null:
      Py_RETURN_NONE;
    case ValueKind::Bool:
      return PyBool_FromLong(v.bool_value() ? 1 : 0);
    case ValueKind::Int:
      return shared.ints != nullptr ? shared.ints->get(v.int_value()) : PyLong_FromLongLong(v.int_value());
    case ValueKind::Float:
      return PyFloat_FromDouble(v.float_value());
    case ValueKind::Text:
      // A text of bytes that are not UTF-8 (an embedded binary value) is
      // handed over as the bytes it holds.
      return shared_text_or_bytes(v.text(), shared);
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

// Whether a record names a field twice: pairwise for the few fields most
// records have, by sorting for more.
bool names_repeat(const Record& fields) {
  const std::size_t n = fields.size();
  if (n <= 16) {
    for (std::size_t i = 1; i < n; ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (fields[i].name == fields[j].name) return true;
    return false;
  }
  std::vector<std::string_view> names;
  names.reserve(n);
  for (const Field& f : fields) names.emplace_back(f.name);
  std::sort(names.begin(), names.end());
  return std::adjacent_find(names.begin(), names.end()) != names.end();
}

// One open list or record: its members converted so far sit in `container`.
struct Frame {
  const Value* value = nullptr;  // the list or record, unless `rows` holds it
  std::optional<Value> rows;     // a table's rows, held while they convert
  std::size_t next = 0;          // the member to convert next
  py::Ref container;
  // Whether the record names a field twice, and the lists such a name
  // gathers its values in.
  bool repeats = false;
  std::vector<PyObject*> gathered;

  const Value& members() const { return rows ? *rows : *value; }
  std::size_t size() const {
    const Value& m = members();
    return m.kind() == ValueKind::List ? m.list().size() : m.record().size();
  }
};

// Iterative, so that a deep value never exhausts the C stack.
PyObject* convert(const Value& root, const Shared& shared) {
  if (!is_container(root)) return convert_leaf(root, shared);
  // A record of a few leaves (a group's or a row's fields, the commonest
  // result, one per row) goes straight into its dict, with no frames.
  if (root.kind() == ValueKind::Record && root.record().size() <= 16) {
    const Record& fields = root.record();
    bool flat = true;
    for (std::size_t i = 0; i < fields.size() && flat; ++i) flat = !is_container(fields[i].value);
    RecordKeys* shape = shared.shape;
    bool known = flat && shape != nullptr && shape->names.size() == fields.size();
    for (std::size_t i = 0; i < fields.size() && known; ++i) known = shape->names[i] == fields[i].name;
    if (flat && (known || !names_repeat(fields))) {
      if (shape != nullptr && !known) {
        // A new shape: its keys are made once for the records after it.
        shape->clear();
        for (const Field& f : fields) {
          PyObject* key = shared_text(f.name, shared);
          if (key == nullptr) {
            shape->clear();
            return nullptr;
          }
          shape->names.push_back(f.name);
          shape->keys.push_back(key);
        }
        known = true;
      }
      py::Ref dict(PyDict_New());
      if (!dict) return nullptr;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        py::Ref leaf(convert_leaf(fields[i].value, shared));
        if (!leaf) return nullptr;
        if (known) {
          if (PyDict_SetItem(dict.get(), shape->keys[i], leaf.get()) != 0) return nullptr;
          continue;
        }
        py::Ref key(shared_text(fields[i].name, shared));
        if (!key || PyDict_SetItem(dict.get(), key.get(), leaf.get()) != 0) return nullptr;
      }
      return dict.release();
    }
  }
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
    if (f.members().kind() == ValueKind::Record) f.repeats = names_repeat(f.members().record());
    f.container = py::Ref(f.members().kind() == ValueKind::Record ? PyDict_New() : PyList_New(0));
    if (!f.container) return false;
    stack.push_back(std::move(f));
    return true;
  };
  // Adds a converted member to the innermost open container.
  const auto attach = [&](Frame& f, PyObject* item) -> bool {
    const Value& m = f.members();
    if (m.kind() == ValueKind::List) return PyList_Append(f.container.get(), item) == 0;
    py::Ref key(shared_text(m.record()[f.next - 1].name, shared));
    if (!key) return false;
    // A name the record repeats (a header that names two columns alike) is
    // one key holding the list of its values, as '| json' writes it.
    PyObject* dict = f.container.get();
    if (!f.repeats) return PyDict_SetItem(dict, key.get(), item) == 0;
    PyObject* held = PyDict_GetItemWithError(dict, key.get());  // borrowed
    if (held == nullptr) {
      if (PyErr_Occurred()) return false;
      return PyDict_SetItem(dict, key.get(), item) == 0;
    }
    if (std::find(f.gathered.begin(), f.gathered.end(), held) != f.gathered.end()) {
      return PyList_Append(held, item) == 0;
    }
    py::Ref list(PyList_New(0));
    if (!list || PyList_Append(list.get(), held) != 0 || PyList_Append(list.get(), item) != 0) return false;
    if (PyDict_SetItem(dict, key.get(), list.get()) != 0) return false;
    f.gathered.push_back(list.get());
    return true;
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
    py::Ref leaf(convert_leaf(child, shared));
    if (!leaf || !attach(f, leaf.get())) return nullptr;
  }
}

}  // namespace

PyObject* to_python(const Value& value) { return convert(value, Shared{}); }

PyObject* to_python(const Value& value, const Shared& shared) { return convert(value, shared); }

}  // namespace vesko::pyvalue
