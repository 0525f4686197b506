#pragma once
// The pelta document parser: the declaration line, blocks, and inline content.

#include <string_view>

#include "pelta/src/dialektos/dialektos.hpp"
#include "pelta/src/document.hpp"
#include "pelta/src/error.hpp"

namespace vesko::pelta::parser {

// Block and inline nesting share one counter with this bound.
inline constexpr std::uint64_t kMaxNesting = 256;

// Parses a document's source text (in Form C); `source` labels error
// locations and its folder is where the declared dialektos is looked up.
Result<Document> parse_source(std::string_view text, std::string_view source,
                              const dialektos::Library& library = dialektos::standard_library());

}  // namespace vesko::pelta::parser
