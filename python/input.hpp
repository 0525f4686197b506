#pragma once
// Input by format word: the vocabulary of format words, the extension table,
// and reading text by word into one of the built-in document kinds.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "binding.hpp"
#include "document.hpp"

namespace vesko::pymodule {

// The format word a path's extension gives, or nullopt. Pure; touches no file.
std::optional<std::string_view> format_from_extension(std::string_view path);

// A str argument's text as UTF-8 for as long as this lives. An ASCII string
// is read in place; any other is encoded into a temporary held here, so no
// UTF-8 copy stays attached to the caller's string (as the cached form of
// PyUnicode_AsUTF8AndSize would, for the string's whole life).
struct StrText {
  std::string_view text;
  py::Ref encoded;  // the temporary bytes, when one was made
};
// Errors as py::text_arg raises them; nullopt with the exception set.
std::optional<StrText> str_text_arg(PyObject* o, const char* name);

// Reads text by the format word; the error is the text raised as ValueError
// ("unknown format: x", "parsing JSON: ...").
std::expected<DocumentKind, std::string> parse_input(std::string_view text, std::string_view format);

}  // namespace vesko::pymodule
