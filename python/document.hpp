#pragma once
// The Python class `Document`: a parsed document bound to the thread that made it.

#include <Python.h>

#include <memory>
#include <string>
#include <variant>

#include "vesko-csv/src/csv_document.hpp"
#include "vesko-html/src/html_adapter.hpp"
#include "vesko-json/src/json_adapter.hpp"
#include "vesko-xml/src/xml_adapter.hpp"
#include "reflect/grove.hpp"

namespace vesko::pymodule {

// The built-in document kinds a Document can hold, in their fixed order
// (the engine entries switch on it). Kinds whose readers have not landed yet
// are absent.
using DocumentKind =
    std::variant<json::JsonAdapter, csv::CsvAdapter, xml::XmlAdapter, html::HtmlAdapter, reflect::QueryGrove>;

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
