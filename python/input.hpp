#pragma once
// Input by format word: the vocabulary of format words, the extension table,
// and reading text by word into one of the built-in document kinds.

#include <expected>
#include <memory>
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
  std::shared_ptr<const char> encoded;  // the temporary encoding, when one was made
  PyObject* ascii = nullptr;  // else the ASCII string read in place (the caller's reference)
  // A reference to what holds `text` (the string or the temporary bytes),
  // for a document that reads the text in place.
  std::shared_ptr<const void> owner() const;
};
// Errors as py::text_arg raises them; nullopt with the exception set.
std::optional<StrText> str_text_arg(PyObject* o, const char* name);

// Reads text by the format word; the error is the text raised as ValueError
// ("unknown format: x", "parsing JSON: ..."). With an owner that keeps the
// text alive, the JSON readings keep the owner and read their strings in place
// instead of copying them. `mapped`: the text is a read-only mapping of a file,
// which only the row readings keep.
std::expected<DocumentKind, std::string> parse_input(std::string_view text, std::string_view format,
                                                     std::shared_ptr<const void> owner = {}, bool mapped = false);
// Whether a reader answers to the format word.
bool is_format_word(std::string_view format);

// For a word or an extension that names a binary format which only `open`
// reads (CBOR, workbooks), the advice that ends a refusal of it:
// " (… open(path) reads CBOR)"; empty for anything else.
std::string opened_only_advice(std::string_view word_or_extension);
// The refusal of a word no reader answers to: "unknown format: x", with that
// advice where it applies.
std::string unknown_format(std::string_view format);

}  // namespace vesko::pymodule
