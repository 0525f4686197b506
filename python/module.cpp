// The extension module `_vesko`: one exported initialisation entry handing the
// interpreter a static definition for multi-phase initialisation, and the
// execution slot that fills the module.

#include <Python.h>

#include "binding.hpp"
#include "document.hpp"
#include "functions.hpp"
#include "testing.hpp"
#include "lazy_libs.hpp"
#include "python_quantity.hpp"
#include "exec/run/macro_run.hpp"
#include "exec/commands/tesk_emitter.hpp"
#include "tesk/src/builder.hpp"

namespace vesko::pymodule {

namespace {

// Lines end in CR LF, the last one included; no empty line anywhere.
constexpr const char kTableCss[] =
    "/* The look of the grid that a result closing in `@| table` renders as,\r\n"
    "   the same in every browser host that shows vesko results.\r\n"
    "   Every rule is scoped under .vesko-table, so that a host's own theme\r\n"
    "   never fights it. Colours come from the host's --vesko-* variables\r\n"
    "   where the host sets them, else from neutral defaults that read\r\n"
    "   well in light and dark themes alike. */\r\n"
    ".vesko-table {\r\n"
    "  border-collapse: collapse;\r\n"
    "  margin: 0.5em 0;\r\n"
    "  font-family: var(--vesko-font, inherit);\r\n"
    "  font-size: var(--vesko-table-size, 0.92em);\r\n"
    "  line-height: 1.35;\r\n"
    "  color: var(--vesko-fg, inherit);\r\n"
    "  background: var(--vesko-bg, transparent);\r\n"
    "}\r\n"
    ".vesko-table th,\r\n"
    ".vesko-table td {\r\n"
    "  padding: 0.3em 0.75em;\r\n"
    "  text-align: left;\r\n"
    "  vertical-align: top;\r\n"
    "  white-space: pre-wrap;\r\n"
    "  border-bottom: 1px solid var(--vesko-rule, rgba(128, 128, 128, 0.25));\r\n"
    "}\r\n"
    ".vesko-table thead th {\r\n"
    "  font-weight: 600;\r\n"
    "  border-bottom: 2px solid var(--vesko-rule-strong, rgba(128, 128, 128, 0.55));\r\n"
    "}\r\n"
    ".vesko-table th.num,\r\n"
    ".vesko-table td.num {\r\n"
    "  text-align: right;\r\n"
    "  font-variant-numeric: tabular-nums;\r\n"
    "}\r\n"
    ".vesko-table tbody tr:nth-child(even) {\r\n"
    "  background: var(--vesko-zebra, rgba(128, 128, 128, 0.07));\r\n"
    "}\r\n"
    ".vesko-table tbody tr:hover {\r\n"
    "  background: var(--vesko-hover, rgba(128, 128, 128, 0.16));\r\n"
    "}\r\n"
    ".vesko-table td.null::after {\r\n"
    "  content: \"null\";\r\n"
    "  opacity: 0.45;\r\n"
    "}\r\n"
    ".vesko-table td.nested,\r\n"
    ".vesko-table td.time {\r\n"
    "  font-family: var(--vesko-mono, ui-monospace, SFMono-Regular, Menlo, monospace);\r\n"
    "  font-size: 0.95em;\r\n"
    "}\r\n"
    ".vesko-table caption {\r\n"
    "  caption-side: bottom;\r\n"
    "  padding-top: 0.4em;\r\n"
    "  text-align: left;\r\n"
    "  font-size: 0.9em;\r\n"
    "  opacity: 0.6;\r\n"
    "}\r\n";

// Builds the function object by hand rather than through a method table, so each call adds one
// name to the module. The interpreter keeps the def pointer instead of copying the struct, so def
// must stay alive as long as the function does. Returns 0, or -1 with a Python exception set.
int add_function(PyObject* module, PyMethodDef* def) {
  py::Ref module_name(PyModule_GetNameObject(module));
  if (!module_name) return -1;
  // The second argument is null, so the C function gets a null self, not the module. The third
  // gives the function its __module__ value.
  py::Ref fn(PyCFunction_NewEx(def, nullptr, module_name.get()));
  if (!fn) return -1;
  // PyModule_AddObjectRef takes a reference of its own and steals none, so fn keeps the one it
  // holds.
  return PyModule_AddObjectRef(module, def->ml_name, fn.get());
}

// A null type counts as a failure already raised by the call that was to supply it, and is passed
// on as -1. The caller's reference to the type is not consumed.
int add_class(PyObject* module, const char* name, PyObject* type) {
  if (!type) return -1;
  return PyModule_AddObjectRef(module, name, type);
}

// Stops at the first step that fails and undoes nothing: names already added stay in the module,
// and the interrupt hook and library loader stay installed.
int init(PyObject* module) {
  if (PyModule_AddStringConstant(module, "__version__", "0.38.1") < 0) return -1;
  py::install_interrupt_hook();
  platform::install_library_loader(&python::load_lazy_library);
  if (PyModule_AddStringConstant(module, "TABLE_CSS", kTableCss) < 0) return -1;
  if (add_function(module, closes_with_table_def()) < 0) return -1;
  if (add_class(module, "Document", document_type()) < 0) return -1;
  if (add_class(module, "DocumentWarning", document_warning_type()) < 0) return -1;
  if (add_class(module, "Quantity", quantity_type()) < 0) return -1;
  // The table must end with an entry whose ml_name is null, since nothing else bounds the loop. A
  // name equal to one added earlier replaces it in the module.
  for (PyMethodDef* def = function_defs(); def->ml_name; ++def) {
    if (add_function(module, def) < 0) return -1;
  }
  if (add_testing_module(module) < 0) return -1;
  if (add_function(module, quantity_maker_def()) < 0) return -1;
  return 0;
}

// Runs once for each module object made from the definition, so a second one repeats the installs
// with the same function pointers. The lambda returns an object, so None stands for success and
// null for a pending exception, which become 0 and -1 for the interpreter.
int exec(PyObject* module) {
  PyObject* r = py::guarded([&]() -> PyObject* {
    // Checked first, so that a wrong object is refused before any hook is installed.
    if (!PyModule_Check(module)) {
      py::raise_type_error("'" + py::type_name(module) + "' object cannot be converted to 'PyModule'");
      return nullptr;
    }
    if (init(module) < 0) return nullptr;
    // Every parse in the module can run macro bodies, saved query files too.
    parser::install_macro_runner(&run::run_macro);
    // '| tesk' writes through the tesk package's document builder.
    commands::install_tesk_emitter(&tesk::emit_results);
    Py_RETURN_NONE;
  });
  if (!r) return -1;
  Py_DECREF(r);
  return 0;
}

// With no Py_mod_create slot the interpreter makes an ordinary module object itself, then passes
// it to exec. The zero entry ends the list.
PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec)},
    {0, nullptr},
};

constexpr const char kModuleDoc[] =
    "Queries over trees in the vesko language. `open` (or `load`, `loads`,\n"
    "`mount`) makes a `Document` of a file, a directory, an archive or a\n"
    "remote target; its `values`, `value`, `nodes`, `records` and `table`\n"
    "answer a query with Python values. `run` and `run_file` return the\n"
    "result lines as text. help(_vesko.open) lists every source it reads;\n"
    "the language reference (docs/reference/ in the source tree) shows every\n"
    "form, function and source with an example.";

// Not const, because the interpreter writes to the definition and keeps pointing at it. The size
// of 0 means no per-module state, and the method table is null because init adds the functions.
PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "_vesko",
    kModuleDoc,
    0,
    nullptr,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace vesko::pymodule

// The importer looks for PyInit_ followed by the module name, so _vesko gives two underscores.
// Returning the definition instead of a finished module is what selects multi-phase
// initialisation.
PyMODINIT_FUNC PyInit__vesko(void) { return PyModuleDef_Init(&vesko::pymodule::definition); }
