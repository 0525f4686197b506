#include "testing.hpp"

#include <array>

#include "adapter/compound_file.hpp"
#include "binding.hpp"
#include "document.hpp"
#include "exec/operand/row_condition.hpp"
#include "platform/memory.hpp"
#include "platform/system_memory.hpp"
#include "vesko-open/src/open.hpp"
#include "vesko-html/src/url.hpp"
#include "vesko-json/src/json_lines_pieces.hpp"
#include "vesko-http/src/agent.hpp"
#include "vesko-time/src/timex.hpp"
#include "vesko-tree-sitter/src/ast_cache.hpp"
#include "sql_handover.hpp"

namespace vesko::pymodule {

namespace {

// source_roots(document): the document's source roots as (text, locator)
// pairs, the locator being the node's path as results show it.
PyObject* fn_source_roots(PyObject*, PyObject* args, PyObject* kwargs) {
  return py::guarded([&]() -> PyObject* {
    std::array<PyObject*, 1> a{};
    static constexpr std::array<const char*, 1> names{"document"};
    if (!py::match_args("source_roots()", args, kwargs, names, 1, a)) return nullptr;
    DocumentPayload* payload = document_ref(a[0]);
    if (payload == nullptr) return nullptr;
    std::vector<std::pair<std::string, std::string>> roots;
    std::visit(
        [&](const auto& doc) {
          using D = std::remove_cvref_t<decltype(doc)>;
          if constexpr (std::is_same_v<D, open::BoxedSource>) {
            for (const SourceRoot& r : doc.adapter.source_roots()) roots.emplace_back(r.path, doc.node_path(r.node));
          } else if constexpr (requires { doc.node_path(NodeId{}); }) {
            for (const SourceRoot& r : doc.source_roots()) roots.emplace_back(r.path, doc.node_path(r.node));
          }
        },
        payload->kind);
    py::Ref list(PyList_New(0));
    if (!list) return nullptr;
    for (const auto& [text, locator] : roots) {
      py::Ref first = py::text(text);
      py::Ref second = py::text(locator);
      if (!first || !second) return nullptr;
      py::Ref pair(PyTuple_Pack(2, first.get(), second.get()));
      if (!pair || PyList_Append(list.get(), pair.get()) < 0) return nullptr;
    }
    return list.release();
  });
}

// set_endpoint(service, url): the loopback base URL that replaces the fixed
// host of a service; None or "" clears it.
PyObject* fn_set_endpoint(PyObject*, PyObject* args, PyObject* kwargs) {
  return py::guarded([&]() -> PyObject* {
    std::array<PyObject*, 2> a{};
    static constexpr std::array<const char*, 2> names{"service", "url"};
    if (!py::match_args("set_endpoint()", args, kwargs, names, 2, a)) return nullptr;
    auto service = py::text_arg(a[0], "service");
    if (!service) return nullptr;
    std::string_view url;
    if (a[1] != Py_None) {
      auto text = py::text_arg(a[1], "url");
      if (!text) return nullptr;
      url = *text;
    }
    if (auto set = http::set_service_endpoint(*service, url); !set) {
      py::raise_value_error(set.error());
      return nullptr;
    }
    Py_RETURN_NONE;
  });
}

// http_request(method, url, headers=None, body=None, json=False): one request
// through the calling thread's agent; (status, body text) for any response,
// ValueError for a transport failure or a body the reader refuses.
PyObject* fn_http_request(PyObject*, PyObject* args, PyObject* kwargs) {
  return py::guarded([&]() -> PyObject* {
    std::array<PyObject*, 5> a{};
    static constexpr std::array<const char*, 5> names{"method", "url", "headers", "body", "json"};
    if (!py::match_args("http_request()", args, kwargs, names, 2, a)) return nullptr;
    http::Request request;
    auto method = py::text_arg(a[0], "method");
    if (!method) return nullptr;
    auto url = py::text_arg(a[1], "url");
    if (!url) return nullptr;
    request.method = std::string(*method);
    request.url = std::string(*url);
    if (a[2] != nullptr && a[2] != Py_None) {
      py::Ref items(PyMapping_Items(a[2]));
      if (!items) return nullptr;
      const Py_ssize_t n = PyList_Size(items.get());
      for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* pair = PyList_GetItem(items.get(), i);
        auto name = py::text_arg(PyTuple_GetItem(pair, 0), "headers");
        if (!name) return nullptr;
        auto value = py::text_arg(PyTuple_GetItem(pair, 1), "headers");
        if (!value) return nullptr;
        request.headers.emplace_back(std::string(*name), std::string(*value));
      }
    }
    if (a[3] != nullptr && a[3] != Py_None) {
      auto body = py::text_arg(a[3], "body");
      if (!body) return nullptr;
      request.body = std::string(*body);
    }
    auto json = py::bool_arg(a[4], "json", false);
    if (!json) return nullptr;
    request.json = *json;

    auto agent = http::agent();
    auto outcome = agent->send(request);
    http::Response response;
    if (outcome) {
      response = std::move(*outcome);
    } else if (outcome.error().kind == http::FailureKind::Status) {
      response = std::move(outcome.error().response);
    } else {
      py::raise_value_error(outcome.error().display());
      return nullptr;
    }
    auto text = http::read_body(std::move(response.body));
    if (!text) {
      py::raise_value_error(text.error());
      return nullptr;
    }
    // The interpreter's own UTF-8 decoder: the text is valid already.
    py::Ref body(PyUnicode_DecodeUTF8(text->data(), static_cast<Py_ssize_t>(text->size()), "strict"));
    if (!body) return nullptr;
    return Py_BuildValue("(lO)", response.status, body.get());
  });
}

// http_agent_stats(): (timeout seconds, TCP connects so far) of the calling
// thread's agent.
PyObject* fn_http_agent_stats(PyObject*, PyObject*, PyObject*) {
  return py::guarded([&]() -> PyObject* {
    auto agent = http::agent();
    return Py_BuildValue("(KK)", static_cast<unsigned long long>(agent->timeout_secs()),
                         static_cast<unsigned long long>(agent->connects()));
  });
}

// url_join(input, base): the http or https URL the input names against the
// base, serialised; None when it names none (the text model's resolution of
// link targets, held to an independent parser by the tests).
PyObject* fn_url_join(PyObject*, PyObject* args, PyObject* kwargs) {
  return py::guarded([&]() -> PyObject* {
    std::array<PyObject*, 2> a{};
    static constexpr std::array<const char*, 2> names{"input", "base"};
    if (!py::match_args("url_join()", args, kwargs, names, 2, a)) return nullptr;
    auto input = py::text_arg(a[0], "input");
    if (!input) return nullptr;
    auto base = py::text_arg(a[1], "base");
    if (!base) return nullptr;
    const html::url::Parsed p = html::url::parse_with_base(*input, *base);
    if (p.status != html::url::Parsed::Status::Http) Py_RETURN_NONE;
    return py::text(p.serialized).release();
  });
}

// set_syntax_cache(dir): the calling thread's syntax-tree cache directory;
// None or "" turns the cache off.
PyObject* fn_set_syntax_cache(PyObject*, PyObject* args, PyObject* kwargs) {
  return py::guarded([&]() -> PyObject* {
    std::array<PyObject*, 1> a{};
    static constexpr std::array<const char*, 1> names{"dir"};
    if (!py::match_args("set_syntax_cache()", args, kwargs, names, 1, a)) return nullptr;
    std::optional<std::string> dir;
    if (a[0] != Py_None) {
      auto text = py::text_arg(a[0], "dir");
      if (!text) return nullptr;
      dir = std::string(*text);
    }
    tree_sitter::set_cache_dir(std::move(dir));
    Py_RETURN_NONE;
  });
}

// timex_patterns(code): the compiled text of every time-expression rule of
// a language, its placeholders expanded, in rule order (the ISO date rule
// first); ValueError for a code without tables.
PyObject* fn_timex_patterns(PyObject*, PyObject* args, PyObject* kwargs) {
  return py::guarded([&]() -> PyObject* {
    std::array<PyObject*, 1> a{};
    static constexpr std::array<const char*, 1> names{"code"};
    if (!py::match_args("timex_patterns()", args, kwargs, names, 1, a)) return nullptr;
    auto code = py::text_arg(a[0], "code");
    if (!code) return nullptr;
    auto grammar = timex::grammar_for(*code);
    if (!grammar || *grammar == nullptr) {
      py::raise_value_error(grammar ? "no time-expression lists for " + std::string(*code) : grammar.error());
      return nullptr;
    }
    py::Ref list(PyList_New(0));
    if (!list) return nullptr;
    for (const timex::CompiledRule& rule : (*grammar)->rules) {
      py::Ref text = py::text(rule.regex.pattern());
      if (!text || PyList_Append(list.get(), text.get()) < 0) return nullptr;
    }
    return list.release();
  });
}

// compound_paths(data): the stream paths of an OLE2 compound file, depth
// first, and the length of each stream read by its path; ValueError when the
// file does not open (held to an independent reader by the tests).
PyObject* fn_compound_paths(PyObject*, PyObject* args, PyObject* kwargs) {
  return py::guarded([&]() -> PyObject* {
    std::array<PyObject*, 1> a{};
    static constexpr std::array<const char*, 1> names{"data"};
    if (!py::match_args("compound_paths()", args, kwargs, names, 1, a)) return nullptr;
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(a[0], &data, &size) < 0) return nullptr;
    auto cf = cfb::CompoundFile::open(std::string_view(data, static_cast<std::size_t>(size)));
    if (!cf) {
      py::raise_value_error(cf.error());
      return nullptr;
    }
    py::Ref list(PyList_New(0));
    if (!list) return nullptr;
    for (const std::string& path : cf->stream_paths()) {
      auto bytes = cf->read_path(path);
      py::Ref name = py::text(path);
      py::Ref length(PyLong_FromSsize_t(bytes ? static_cast<Py_ssize_t>(bytes->size()) : Py_ssize_t{-1}));
      if (!name || !length) return nullptr;
      py::Ref item(PyTuple_Pack(2, name.get(), length.get()));
      if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
    }
    return list.release();
  });
}

// use_row_conditions(on): whether step conditions are decided through their
// layouts on this thread (tests hold them to the evaluator's answers).
PyObject* fn_use_row_conditions(PyObject*, PyObject* args, PyObject* kwargs) {
  return py::guarded([&]() -> PyObject* {
    std::array<PyObject*, 1> a{};
    static constexpr std::array<const char*, 1> names{"on"};
    if (!py::match_args("use_row_conditions()", args, kwargs, names, 1, a)) return nullptr;
    const int on = PyObject_IsTrue(a[0]);
    if (on < 0) return nullptr;
    operand::use_row_conditions(on != 0);
    Py_RETURN_NONE;
  });
}

// row_conditions_laid_out(): how many step conditions this thread laid out.
PyObject* fn_row_conditions_laid_out(PyObject*, PyObject* args, PyObject* kwargs) {
  return py::guarded([&]() -> PyObject* {
    std::array<PyObject*, 0> a{};
    static constexpr std::array<const char*, 0> names{};
    if (!py::match_args("row_conditions_laid_out()", args, kwargs, names, 0, a)) return nullptr;
    return PyLong_FromUnsignedLongLong(operand::row_conditions_laid_out());
  });
}

PyObject* fn_json_lines_pieces_parsed(PyObject*, PyObject* args, PyObject* kwargs) {
  return py::guarded([&]() -> PyObject* {
    std::array<PyObject*, 0> a{};
    static constexpr std::array<const char*, 0> names{};
    if (!py::match_args("json_lines_pieces_parsed()", args, kwargs, names, 0, a)) return nullptr;
    return PyLong_FromUnsignedLongLong(json::JsonLinesPieces::pieces_parsed());
  });
}

// set_pieces_from(bytes, piece): the size from which a row text read in
// place is read a piece at a time, and the size of a piece; answers the two
// it replaces.
PyObject* fn_set_pieces_from(PyObject*, PyObject* args, PyObject* kwargs) {
  return py::guarded([&]() -> PyObject* {
    std::array<PyObject*, 2> a{};
    static constexpr std::array<const char*, 2> names{"bytes", "piece"};
    if (!py::match_args("set_pieces_from()", args, kwargs, names, 2, a)) return nullptr;
    const unsigned long long bytes = PyLong_AsUnsignedLongLong(a[0]);
    if (bytes == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return nullptr;
    const unsigned long long piece = PyLong_AsUnsignedLongLong(a[1]);
    if (piece == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return nullptr;
    const std::uint64_t before = platform::pieces_from();
    const std::size_t before_piece = platform::piece_bytes();
    platform::set_pieces_from(bytes, piece);
    return Py_BuildValue("(KK)", static_cast<unsigned long long>(before), static_cast<unsigned long long>(before_piece));
  });
}

// set_map_input_from(bytes): the size from which a plain UTF-8 file is
// mapped rather than copied; answers the one it replaces.
PyObject* fn_set_map_input_from(PyObject*, PyObject* args, PyObject* kwargs) {
  return py::guarded([&]() -> PyObject* {
    std::array<PyObject*, 1> a{};
    static constexpr std::array<const char*, 1> names{"bytes"};
    if (!py::match_args("set_map_input_from()", args, kwargs, names, 1, a)) return nullptr;
    const unsigned long long bytes = PyLong_AsUnsignedLongLong(a[0]);
    if (bytes == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return nullptr;
    const std::uint64_t before = open::map_input_from();
    open::set_map_input_from(bytes);
    return PyLong_FromUnsignedLongLong(before);
  });
}

// assume_memory_available(bytes): what the system is taken to have room
// for (0: ask it); answers the one it replaces.
PyObject* fn_assume_memory_available(PyObject*, PyObject* args, PyObject* kwargs) {
  return py::guarded([&]() -> PyObject* {
    std::array<PyObject*, 1> a{};
    static constexpr std::array<const char*, 1> names{"bytes"};
    if (!py::match_args("assume_memory_available()", args, kwargs, names, 1, a)) return nullptr;
    const unsigned long long bytes = PyLong_AsUnsignedLongLong(a[0]);
    if (bytes == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return nullptr;
    return PyLong_FromUnsignedLongLong(platform::assumed_memory_available().exchange(bytes));
  });
}

// last_stop(): how the last call a signal stopped found it ("poll" while it
// ran, "end" only as it returned), or None.
PyObject* fn_last_stop(PyObject*, PyObject* args, PyObject* kwargs) {
  return py::guarded([&]() -> PyObject* {
    std::array<PyObject*, 0> a{};
    static constexpr std::array<const char*, 0> names{};
    if (!py::match_args("last_stop()", args, kwargs, names, 0, a)) return nullptr;
    const char* how = py::last_stop();
    if (how == nullptr) Py_RETURN_NONE;
    return PyUnicode_FromString(how);
  });
}

// use_sql_handover(on): whether translated SQL over a SQLite file is
// answered by SQLite (tests compare it with the translation's own answer).
PyObject* fn_use_sql_handover(PyObject*, PyObject* args, PyObject* kwargs) {
  return py::guarded([&]() -> PyObject* {
    std::array<PyObject*, 1> a{};
    static constexpr std::array<const char*, 1> names{"on"};
    if (!py::match_args("use_sql_handover()", args, kwargs, names, 1, a)) return nullptr;
    const int on = PyObject_IsTrue(a[0]);
    if (on < 0) return nullptr;
    set_sql_handover(on != 0);
    Py_RETURN_NONE;
  });
}

// sql_handed(): how many translated statements SQLite answered.
PyObject* fn_sql_handed(PyObject*, PyObject* args, PyObject* kwargs) {
  return py::guarded([&]() -> PyObject* {
    std::array<PyObject*, 0> a{};
    static constexpr std::array<const char*, 0> names{};
    if (!py::match_args("sql_handed()", args, kwargs, names, 0, a)) return nullptr;
    return PyLong_FromUnsignedLongLong(sql_handed());
  });
}

PyMethodDef testing_functions[] = {
    {"set_pieces_from", py::entry<fn_set_pieces_from>(), METH_VARARGS | METH_KEYWORDS,
     "set_pieces_from(bytes, piece)\n--\n\nThe size from which a row text is read a piece at a time and a piece's size; the old ones (tests only)."},
    {"assume_memory_available", py::entry<fn_assume_memory_available>(), METH_VARARGS | METH_KEYWORDS,
     "assume_memory_available(bytes)\n--\n\nWhat the system is taken to have room for, 0 to ask it; the old one (tests only)."},
    {"set_map_input_from", py::entry<fn_set_map_input_from>(), METH_VARARGS | METH_KEYWORDS,
     "set_map_input_from(bytes)\n--\n\nThe size from which a plain UTF-8 file is mapped rather than copied; the old one (tests only)."},
    {"last_stop", py::entry<fn_last_stop>(), METH_VARARGS | METH_KEYWORDS,
     "last_stop()\n--\n\nHow the last call a signal stopped found it: 'poll', 'end' or None (tests only)."},
    {"compound_paths", py::entry<fn_compound_paths>(), METH_VARARGS | METH_KEYWORDS,
     "compound_paths(data)\n--\n\nEach stream of a compound file as (path, length read by path) (tests only)."},
    {"source_roots", py::entry<fn_source_roots>(), METH_VARARGS | METH_KEYWORDS,
     "source_roots(document)\n--\n\nThe document's source roots as (text, node locator) pairs (tests only)."},
    {"set_endpoint", py::entry<fn_set_endpoint>(), METH_VARARGS | METH_KEYWORDS,
     "set_endpoint(service, url)\n--\n\nReplace a fixed service host by a loopback http URL (tests only)."},
    {"http_request", py::entry<fn_http_request>(), METH_VARARGS | METH_KEYWORDS,
     "http_request(method, url, headers=None, body=None, json=False)\n--\n\n"
     "One request through the thread's HTTP agent: (status, body text)."},
    {"http_agent_stats", py::entry<fn_http_agent_stats>(), METH_VARARGS | METH_KEYWORDS,
     "http_agent_stats()\n--\n\n(timeout seconds, connections opened) of the thread's HTTP agent."},
    {"url_join", py::entry<fn_url_join>(), METH_VARARGS | METH_KEYWORDS,
     "url_join(input, base)\n--\n\nThe http(s) URL `input` names against `base`, or None (tests only)."},
    {"set_syntax_cache", py::entry<fn_set_syntax_cache>(), METH_VARARGS | METH_KEYWORDS,
     "set_syntax_cache(dir)\n--\n\nThe thread's syntax-tree cache directory; None turns it off (tests only)."},
    {"timex_patterns", py::entry<fn_timex_patterns>(), METH_VARARGS | METH_KEYWORDS,
     "timex_patterns(code)\n--\n\nThe expanded pattern of every time-expression rule of a language (tests only)."},
    {"use_row_conditions", py::entry<fn_use_row_conditions>(), METH_VARARGS | METH_KEYWORDS,
     "use_row_conditions(on)\n--\n\nWhether step conditions are decided through their layouts (tests only)."},
    {"row_conditions_laid_out", py::entry<fn_row_conditions_laid_out>(), METH_VARARGS | METH_KEYWORDS,
     "row_conditions_laid_out()\n--\n\nHow many step conditions this thread laid out (tests only)."},
    {"json_lines_pieces_parsed", py::entry<fn_json_lines_pieces_parsed>(), METH_VARARGS | METH_KEYWORDS,
     "json_lines_pieces_parsed()\n--\n\nHow many pieces of JSON Lines files queries have parsed (tests only)."},
    {"use_sql_handover", py::entry<fn_use_sql_handover>(), METH_VARARGS | METH_KEYWORDS,
     "use_sql_handover(on)\n--\n\nWhether translated SQL over a SQLite file is answered by SQLite (tests only)."},
    {"sql_handed", py::entry<fn_sql_handed>(), METH_VARARGS | METH_KEYWORDS,
     "sql_handed()\n--\n\nHow many translated statements SQLite answered (tests only)."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int add_testing_module(PyObject* module) {
  py::Ref sub(PyModule_New("_vesko._testing"));
  if (!sub) return -1;
  py::Ref name(PyUnicode_FromString("_vesko._testing"));
  if (!name) return -1;
  for (PyMethodDef* def = testing_functions; def->ml_name; ++def) {
    py::Ref fn(PyCFunction_NewEx(def, nullptr, name.get()));
    if (!fn || PyModule_AddObjectRef(sub.get(), def->ml_name, fn.get()) < 0) return -1;
  }
  // Importable as `_vesko._testing` too.
  PyObject* modules = PyImport_GetModuleDict();
  if (modules == nullptr || PyDict_SetItemString(modules, "_vesko._testing", sub.get()) < 0) return -1;
  return PyModule_AddObjectRef(module, "_testing", sub.get());
}

}  // namespace vesko::pymodule
