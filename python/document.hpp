#pragma once
// The Python class `Document`: a parsed document bound to the thread that made it.

#include <Python.h>

#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "vesko-csv/src/csv_document.hpp"
#include "vesko-html/src/html_adapter.hpp"
#include "vesko-json/src/json_adapter.hpp"
#include "vesko-xml/src/xml_adapter.hpp"
#include "adapter/adapter.hpp"
#include "reflect/grove.hpp"

namespace vesko::pymodule {

// A source read through the adapter interface (a walked directory, …): the
// engine runs over the boxed adapter, its one boxed instantiation; the
// locator names the nodes of the results.
struct BoxedDocument {
  BoxedAdapter adapter;
  std::function<std::string(NodeId)> locator;
  std::string node_path(NodeId id) const { return locator(id); }
};

// The built-in document kinds a Document can hold, in their fixed order
// (the engine entries switch on it), then the boxed kind. Kinds whose readers
// have not landed yet are absent.
using DocumentKind = std::variant<json::JsonAdapter, csv::CsvAdapter, xml::XmlAdapter, html::HtmlAdapter,
                                  reflect::QueryGrove, BoxedDocument>;

// What the engine is handed for a document kind: the document itself, or
// for the boxed kind its boxed adapter.
template <class Doc>
const Doc& engine_view(const Doc& doc) {
  return doc;
}
inline const BoxedAdapter& engine_view(const BoxedDocument& doc) { return doc.adapter; }

struct DocumentPayload {
  std::string format;
  DocumentKind kind;
};

// The class object, created on first use and kept for the process; nullptr
// with the panic exception set when it cannot be created.
PyObject* document_type();

// A new Document owning the payload, bound to the calling thread.
PyObject* new_document(DocumentPayload payload);

// The payload of a Document argument, or nullptr with the Python error set
// (not a Document, or used on a thread other than its owner's).
DocumentPayload* document_ref(PyObject* object);

}  // namespace vesko::pymodule
