#pragma once
// Reading pelta source: a document, or a dialektos definition handed in
// where a document was expected.

#include <string_view>
#include <variant>

#include "pelta/src/dialektos/dialektos.hpp"
#include "pelta/src/document.hpp"
#include "pelta/src/error.hpp"
#include "pelta/src/parser/parser.hpp"

namespace vesko::pelta {

// The outcome of reading pelta source: a document, or the dialektos a
// definition text defines.
using Parsed = std::variant<Document, dialektos::Dialektos>;

// Reads the file whole (UTF-8) and parses it as parse_document does.
Result<Parsed> parse_file(std::string_view path, const dialektos::Library& library = dialektos::standard_library());
// Drops a byte-order mark; a definition text ("@@@!pelta") is read as a
// definition named by the path's stem; anything else is put in Form C and
// parsed as a document whose dialektoi are looked up beside `origin`.
Result<Parsed> parse_document(std::string_view text, std::string_view origin,
                              const dialektos::Library& library = dialektos::standard_library());
// The same, a document's top-level blocks handed to the sink as they are
// parsed (the document returned holds none).
Result<Parsed> parse_document(std::string_view text, std::string_view origin, parser::BlockSink& sink,
                              const dialektos::Library& library = dialektos::standard_library());
// Whether the first content line declares the meta-dialektos "pelta".
bool is_definition_source(std::string_view text);
// For a road that reads documents only: a definition text that does not read
// as a definition is refused as the document parser refuses it, at its
// declaration line; anything else passes.
Result<void> check_document_source(std::string_view text, std::string_view origin);
Result<dialektos::Dialektos> parse_definition_source(std::string_view text, std::string_view origin,
                                                     const dialektos::Library& library = dialektos::standard_library());

}  // namespace vesko::pelta
