#pragma once
// The Python class `Document`: a parsed document bound to the thread that made it.

#include <Python.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "target/target.hpp"
#include "vesko-open/src/open.hpp"

namespace vesko::pymodule {

// The document kinds a Document can hold, in their fixed order (the engine
// entries switch on it): the engine's own kinds as themselves, any other
// source boxed with its locator, run through the engine's one boxed entry.
using DocumentKind = open::OpenedDocument;

struct DocumentPayload {
  std::string format;
  DocumentKind kind;
  // How an opened source's text was decoded from bytes; none for load(s).
  std::optional<open::DecodeReport> decoded = std::nullopt;
  // What did not read of an opened source (files of a folder, archive
  // members, chunks of a document); none for load(s). A mount keeps its
  // sources' lists, in mount order.
  std::vector<std::shared_ptr<const open::OpenWarnings>> warnings = {};
  // What the opened targets' redacted forms hide: no query's message shows
  // it, whatever a server or a program echoes while the query runs.
  std::shared_ptr<const target::HeldSecrets> secrets = nullptr;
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
