#pragma once
// The Python class `Document`: a parsed document bound to the thread that made it.

#include <Python.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "exec/run/entry.hpp"
#include "target/target.hpp"
#include "vesko-open/src/open.hpp"

namespace vesko::pymodule {

// The document kinds a Document can hold, in their fixed order (the engine
// entries switch on it): the engine's own kinds as themselves, any other
// source boxed with its locator, run through the engine's one boxed entry.
using DocumentKind = open::OpenedDocument;

// A document's format or family word, kept once a process: the words are
// the module's own few, and one of many small documents kept open carries
// a pointer to its word rather than a string of its own.
class FormatWord {
 public:
  explicit FormatWord(std::string_view word);
  const std::string& text() const { return *word_; }

 private:
  const std::string* word_;
};

struct DocumentPayload {
  // What a document keeps beside its reading. Held apart, behind one
  // pointer made only where there is any of it: one of many small documents
  // kept open (load, loads) and never queried carries the pointer alone.
  struct Beside {
    // How an opened source's text was decoded from bytes.
    std::unique_ptr<const open::DecodeReport> decoded = nullptr;
    // What did not read (files of a folder, archive members, chunks of a
    // document, a number past what a value holds). A mount keeps its
    // sources' lists, in mount order.
    std::vector<std::shared_ptr<const open::OpenWarnings>> warnings = {};
    // How much of each list was issued as Python warnings: its kept
    // texts, and the count of those past the kept ones.
    std::vector<std::pair<std::size_t, std::uint64_t>> issued = {};
    // What the opened targets' redacted forms hide: no query's message
    // shows it, whatever a server or a program echoes while the query runs.
    std::shared_ptr<const target::HeldSecrets> secrets = nullptr;
    // The parses of this document's queries that no macro made: a
    // statement run again is not parsed again. Made by the first query.
    std::shared_ptr<run::ParseCache> parses = nullptr;
  };

  FormatWord format;
  DocumentKind kind;
  mutable std::unique_ptr<Beside> beside = nullptr;
  Beside& kept_beside() const {
    if (!beside) beside = std::make_unique<Beside>();
    return *beside;
  }
  const open::DecodeReport* decoded() const { return beside ? beside->decoded.get() : nullptr; }
  const std::vector<std::shared_ptr<const open::OpenWarnings>>& warnings() const {
    static const std::vector<std::shared_ptr<const open::OpenWarnings>> none;
    return beside ? beside->warnings : none;
  }
  const target::HeldSecrets* secrets() const { return beside ? beside->secrets.get() : nullptr; }
  run::ParseCache* parse_cache() const {
    Beside& b = kept_beside();
    if (!b.parses) b.parses = std::make_shared<run::ParseCache>();
    return b.parses.get();
  }
};

// The class object, created on first use and kept for the process; nullptr
// with the panic exception set when it cannot be created.
PyObject* document_type();

// The module's own category of what an opened source did not read
// (`_vesko.DocumentWarning`, a UserWarning), created on first use and kept
// for the process; nullptr with the error set when it cannot be created.
PyObject* document_warning_type();

// Issues, each once, through Python's warnings, what of the document did
// not read and was not issued before: called as an answer is returned.
// False with the exception set when a filter turned one into an error; that
// one is issued again with the next answer.
bool issue_document_warnings(const DocumentPayload& payload);
// One text through Python's warnings as DocumentWarning, where no document
// carries it (a run over a text); false with the exception set as above.
bool issue_warning(std::string text);

// A new Document owning the payload, bound to the calling thread.
PyObject* new_document(DocumentPayload payload);

// The payload of a Document argument, or nullptr with the Python error set
// (not a Document, or used on a thread other than its owner's).
DocumentPayload* document_ref(PyObject* object);

}  // namespace vesko::pymodule
