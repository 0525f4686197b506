#include "document.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <string>

#include "binding.hpp"
#include "encoding/quote.hpp"
#include "error/error.hpp"
#include "pyvalue.hpp"
#include "query_run.hpp"
#include "sql_handover.hpp"
#include "table_result.hpp"
#include "vesko-open/src/prose.hpp"
#include "value/value.hpp"

namespace vesko::pymodule {

namespace {

// The payload lives in the object itself: one of many small documents kept
// open is then one block of the interpreter's allocator, not two.
struct DocumentObject {
  PyObject_HEAD
  unsigned long owner_thread;
  alignas(DocumentPayload) unsigned char held[sizeof(DocumentPayload)];
  DocumentPayload* payload() { return std::launder(reinterpret_cast<DocumentPayload*>(held)); }
};

constexpr const char kDocumentDoc[] =
    "A source opened or parsed once ([`open`], [`load`], [`loads`],\n"
    "[`mount`]) and queried many times: `values`, `value`, `nodes`,\n"
    "`records`, `table` and `plan`. Query errors raise `ValueError`.\n"
    "A Document is bound to the thread that made it: using it from\n"
    "another thread raises `RuntimeError`. Once nothing refers to it,\n"
    "it may be released on any thread, and all it holds is freed there.";

void document_dealloc(PyObject* self) {
  auto* doc = reinterpret_cast<DocumentObject*>(self);
  PyTypeObject* type = Py_TYPE(self);
  // The thread binding guards use, not release: once the last reference is
  // gone nothing can reach the payload, and this thread holds the
  // interpreter, which an engine call elsewhere gives up only to wait for a
  // child, so nothing runs beside the release. A Document made
  // on a pool's worker and dropped by its caller is freed where it drops.
  std::destroy_at(doc->payload());
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(type);
}

PyObject* document_repr(PyObject* self) {
  return py::guarded([&]() -> PyObject* {
    DocumentPayload* p = document_ref(self);
    if (!p) return nullptr;
    return py::text("<vesko.Document format='" + p->format.text() + "'>").release();
  });
}

PyObject* document_format(PyObject* self, void*) {
  return py::guarded([&]() -> PyObject* {
    DocumentPayload* p = document_ref(self);
    if (!p) return nullptr;
    return py::text(p->format.text()).release();
  });
}

// A warning's text, with what the opened targets hide hidden.
std::string warning_text(const DocumentPayload& p, std::string_view text) {
  return p.secrets() ? p.secrets()->hide(text) : std::string(text);
}

// One warning in the module's category, at the caller's line.
bool warn(std::string text) {
  PyObject* category = document_warning_type();
  if (!category) return false;
  // The message is read up to a NUL: one in a name is shown instead.
  for (std::size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at + 2)) {
    text.replace(at, 1, "\\0");
  }
  py::Ref message = py::message_text(text);
  if (!message) return false;
  const char* utf8 = PyUnicode_AsUTF8AndSize(message.get(), nullptr);
  return utf8 != nullptr && PyErr_WarnEx(category, utf8, 1) == 0;
}

// The open's warnings as texts; past the kept ones, one line counts the rest.
PyObject* document_warnings(PyObject* self, void*) {
  return py::guarded([&]() -> PyObject* {
    DocumentPayload* p = document_ref(self);
    if (!p) return nullptr;
    std::vector<std::string> lines;
    std::uint64_t dropped = 0;
    for (const auto& w : p->warnings()) {
      if (!w) continue;
      for (const std::string& text : w->kept()) lines.push_back(warning_text(*p, text));
      dropped += w->dropped();
    }
    if (dropped != 0) lines.push_back(std::to_string(dropped) + " more not shown");
    py::Ref list(PyList_New(static_cast<Py_ssize_t>(lines.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      py::Ref item = py::message_text(lines[i]);
      if (!item) return nullptr;
      PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item.release());
    }
    return list.release();
  });
}

// value(): none for no result, the one result, or an error for several.
PyObject* single_value(py::Ref objects) {
  const Py_ssize_t n = PyList_Size(objects.get());
  if (n == 0) Py_RETURN_NONE;
  if (n > 1) {
    py::raise_value_error("query returned " + std::to_string(n) + " values; use values() for streams");
    return nullptr;
  }
  PyObject* one = PyList_GetItem(objects.get(), 0);
  Py_INCREF(one);
  return one;
}

// The methods that run the query: the result shaped as each promises.
PyObject* run_method(std::string_view name, const DocumentPayload& doc, std::string_view query,
                     std::optional<std::string_view> budget) {
  // A translated statement over a SQLite file that SQLite answers itself.
  if (name != "nodes" && !budget) {
    if (auto handed = handed_sql_values(doc, query, name)) {
      if (*handed == nullptr || name != "value") return *handed;
      return single_value(py::Ref(*handed));
    }
  }
  if (name != "records") {
    // The list is built as the run makes the results.
    bool nodes = true;
    py::Ref objects(run_checked_objects(doc, query, budget, name == "nodes", nodes));
    if (!objects) return nullptr;
    if (name == "nodes") {
      if (!nodes) {
        py::raise_type_error("nodes() expects a node result; the query projected values (use values())");
        return nullptr;
      }
      return objects.release();
    }
    if (name == "values") return objects.release();
    return single_value(std::move(objects));
  }
  auto results = run_checked(doc, query, budget);
  if (!results) return nullptr;
  if (results->is_nodes()) {
    py::raise_type_error(
        "records() expects record results, which '%(…)' makes; the query returned nodes: build a record of each "
        "with '| %(::name; ::price)', naming the members to keep");
    return nullptr;
  }
  const auto& values = *results->values();
  py::Ref list(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!list) return nullptr;
  // Records of one shape share their keys; the collector waits till the
  // list is made.
  const py::CollectorPause pause;
  py::TextCache texts;
  py::IntCache ints;
  pyvalue::RecordKeys shape;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!values[i].is_record()) {
      py::raise_type_error("records() expects record results, which '%(…)' makes ('| %(::name; ::price)'); got " +
                           value::display_text(values[i]));
      return nullptr;
    }
    PyObject* item = pyvalue::to_python(values[i], pyvalue::Shared{&texts, &ints, &shape});
    if (!item) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

// Every method takes (query, budget=None).
template <const char* Name>
PyObject* document_method(PyObject* self, PyObject* args, PyObject* kwargs) {
  return py::guarded([&]() -> PyObject* {
    static constexpr std::array<const char*, 2> names{"query", "budget"};
    std::array<PyObject*, 2> argv{};
    const std::string fname = std::string("Document.") + Name + "()";
    if (!py::match_args(fname.c_str(), args, kwargs, names, 1, argv)) return nullptr;
    DocumentPayload* p = document_ref(self);
    if (!p) return nullptr;
    auto query = py::text_arg(argv[0], "query");
    if (!query) return nullptr;
    std::optional<std::string_view> budget;
    if (argv[1] && argv[1] != Py_None) {
      budget = py::text_arg(argv[1], "budget");
      if (!budget) return nullptr;
    }
    py::call_subject("running the query " + debug_quote(excerpt(*query)));
    constexpr std::string_view name(Name);
    PyObject* out = nullptr;
    if constexpr (name == "nodes" || name == "values" || name == "value" || name == "records") {
      out = run_method(name, *p, *query, budget);
    } else if constexpr (name == "plan") {
      out = plan_text(*p, *query, budget);
    } else if constexpr (name == "table") {
      out = run_table(*p, *query, budget);
    } else {
      py::raise_value_error(VeskoError::unsupported(std::string("Document.") + Name).to_string());
    }
    // An answer goes with what of the source did not read while it was
    // made (or before it, unsaid yet): a filter that makes that an error
    // gets the error in place of the partial answer.
    if constexpr (name != "plan") {
      if (out != nullptr && !issue_document_warnings(*p)) {
        Py_DECREF(out);
        out = nullptr;
      }
    }
    if (out == nullptr && p->secrets()) py::hide_in_error(*p->secrets());
    return out;
  });
}

constexpr char kPlan[] = "plan";
constexpr char kNodes[] = "nodes";
constexpr char kTable[] = "table";
constexpr char kValue[] = "value";
constexpr char kValues[] = "values";
constexpr char kRecords[] = "records";

PyMethodDef document_methods[] = {
    {kPlan, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&document_method<kPlan>)),
     METH_VARARGS | METH_KEYWORDS,
     "plan($self, query, budget=None)\n--\n\nPrice `query` before it runs: its static plan as the\n`vesko/plan` tesk "
     "payload \xE2\x80\x94 per step the nodes and bytes it\nmay reach as ranges (`nodes-min`, `nodes-max`, \xE2\x80\xA6), "
     "from the\ndocument's own estimate. With `budget`, the estimators stop\ncounting at the budget's cap, as "
     "`values(..., budget=)` does\nbefore refusing."},
    {kNodes, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&document_method<kNodes>)),
     METH_VARARGS | METH_KEYWORDS,
     "nodes($self, query, budget=None)\n--\n\nExecute `query` expecting a node result: the matched nodes'\n"
     "pointers/locators. A value result raises `TypeError`."},
    {kTable, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&document_method<kTable>)),
     METH_VARARGS | METH_KEYWORDS,
     "table($self, query, budget=None)\n--\n\nRun a query whose closing command is `@| table` and return\n"
     "`(rows, text, html)`: the rows as typed values (records as\ndicts; a document's own table as its rows' "
     "records), the\ntext table as `run` prints it, and the HTML grid every\nbrowser host renders (dress it with "
     "`_vesko.TABLE_CSS`).\nRaises `ValueError` when the query does not close in\n`@| table`, or when `budget` "
     "refuses it."},
    {kValue, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&document_method<kValue>)),
     METH_VARARGS | METH_KEYWORDS,
     "value($self, query, budget=None)\n--\n\nExecute `query` expecting at most one value: the typed\nvalue, or "
     "None when the result is empty. More than one\nvalue raises `ValueError` \xE2\x80\x94 use `values` for streams."},
    {kValues, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&document_method<kValues>)),
     METH_VARARGS | METH_KEYWORDS,
     "values($self, query, budget=None)\n--\n\nExecute `query` and return its values, typed: ints, floats,\n"
     "strings, None, datetimes, timedeltas, Quantity, dicts for\nrecords, lists. A node result renders as "
     "pointer/locator\nstrings. `budget` (\"nodes=1M,bytes=2GiB,strict\") prices the\nquery first and raises "
     "`ValueError` when its plan passes the\nbound, before anything is read."},
    {kRecords, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&document_method<kRecords>)),
     METH_VARARGS | METH_KEYWORDS,
     "records($self, query, budget=None)\n--\n\nExecute `query` expecting record results: a list of dicts.\n"
     "A non-record value raises `TypeError`."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef document_getset[] = {
    {"format", &document_format, nullptr, "The format this document was parsed as.", nullptr},
    {"warnings", &document_warnings, nullptr,
     "What of an opened source did not read, as it is met: files of a prose folder (each stands as an empty "
     "text), archive members (each without a value), chunks of a document, grafted files that do not parse (each "
     "stands ungrafted), folders below the top that cannot be listed (each without entries). Each is also issued "
     "once as `DocumentWarning` when an answer is returned after it was met; one that a filter made an error is "
     "issued again with the next answer.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot document_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&document_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(&document_repr)},
    {Py_tp_doc, const_cast<char*>(kDocumentDoc)},
    {Py_tp_methods, document_methods},
    {Py_tp_getset, document_getset},
    {0, nullptr},
};

PyType_Spec document_spec = {
    "vesko.Document",
    static_cast<int>(sizeof(DocumentObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    document_slots,
};

}  // namespace

PyObject* document_warning_type() {
  static PyObject* type = nullptr;
  if (!type) {
    type = PyErr_NewExceptionWithDoc("_vesko.DocumentWarning",
                                     "What of an opened source did not read (a member, a page, a grafted file, a "
                                     "folder), issued once as an answer that may lack it is returned; the same text "
                                     "stays in `Document.warnings`.",
                                     PyExc_UserWarning, nullptr);
  }
  return type;
}

bool issue_warning(std::string text) { return warn(std::move(text)); }

bool issue_document_warnings(const DocumentPayload& p) {
  if (p.warnings().empty()) return true;
  const std::vector<std::shared_ptr<const open::OpenWarnings>>& warnings = p.beside->warnings;
  std::vector<std::pair<std::size_t, std::uint64_t>>& issued = p.beside->issued;
  if (issued.size() < warnings.size()) issued.resize(warnings.size());
  // Marked issued once it was issued and the answer goes out with it: one
  // an error filter raised kept the answer back, so the next answer that
  // lacks the same data raises it again.
  std::uint64_t more = 0;
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    const auto& w = warnings[i];
    if (!w) continue;
    auto& [kept, dropped] = issued[i];
    while (kept < w->kept().size()) {
      if (!warn(warning_text(p, w->kept()[kept]))) return false;
      ++kept;
    }
    if (w->dropped() > dropped) more += w->dropped() - dropped;
  }
  if (more != 0 && !warn(std::to_string(more) + " more not shown")) return false;
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    if (warnings[i]) issued[i].second = warnings[i]->dropped();
  }
  return true;
}

PyObject* document_type() {
  static PyObject* type = nullptr;
  if (!type) {
    type = PyType_FromSpec(&document_spec);
    if (!type) {
      PyErr_Clear();
      py::raise_panic("An error occurred while initializing class Document");
    }
  }
  return type;
}

FormatWord::FormatWord(std::string_view word) {
  // A deque's elements never move as it grows, so the pointers handed out
  // stay valid; the words are few, so a walk finds one.
  static std::mutex lock;
  static std::deque<std::string>& words = *new std::deque<std::string>();
  const std::lock_guard held(lock);
  auto it = std::find(words.begin(), words.end(), word);
  word_ = it == words.end() ? &words.emplace_back(word) : &*it;
}

PyObject* new_document(DocumentPayload payload) {
  PyObject* type = document_type();
  if (!type) return nullptr;
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(reinterpret_cast<PyTypeObject*>(type), Py_tp_alloc));
  PyObject* obj = alloc(reinterpret_cast<PyTypeObject*>(type), 0);
  if (!obj) return nullptr;
  auto* doc = reinterpret_cast<DocumentObject*>(obj);
  std::construct_at(reinterpret_cast<DocumentPayload*>(doc->held), std::move(payload));
  doc->owner_thread = PyThread_get_thread_ident();
  return obj;
}

DocumentPayload* document_ref(PyObject* object) {
  PyObject* type = document_type();
  if (!type) return nullptr;
  const int is_doc = PyObject_IsInstance(object, type);
  if (is_doc < 0) return nullptr;
  if (is_doc == 0) {
    py::raise_type_error("'" + py::type_name(object) + "' object cannot be converted to 'Document'");
    return nullptr;
  }
  auto* doc = reinterpret_cast<DocumentObject*>(object);
  // An error a caller's `except Exception` catches: the thread is the
  // caller's to choose, nothing in the engine failed.
  if (doc->owner_thread != PyThread_get_thread_ident()) {
    py::raise_runtime_error(
        "_vesko::Document is unsendable, but sent to another thread: a Document answers on the thread that made it");
    return nullptr;
  }
  return doc->payload();
}

}  // namespace vesko::pymodule
