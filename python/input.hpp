#pragma once
// Input by format word: the vocabulary of format words, the extension table,
// and reading text by word into one of the built-in document kinds.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "document.hpp"

namespace vesko::pymodule {

// The format word a path's extension gives, or nullopt. Pure; touches no file.
std::optional<std::string_view> format_from_extension(std::string_view path);

// Reads text by the format word; the error is the text raised as ValueError
// ("unknown format: x", "parsing JSON: ...").
std::expected<DocumentKind, std::string> parse_input(std::string_view text, std::string_view format);

}  // namespace vesko::pymodule
