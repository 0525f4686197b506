#pragma once
// decode over the structured schemes: JSON, YAML, TOML and XML text read by
// the project's readers into one value. Each gives none for text that does
// not read; nesting is bounded by the readers (128 levels for JSON, YAML and
// TOML) and here (10,000 elements for XML), and the values are built with an
// explicit stack, so deep input never deepens the call stack.

#include <cstddef>
#include <optional>
#include <string_view>

#include "value/value.hpp"

namespace vesko::stdlib {

inline constexpr std::size_t kMaxXmlDecodeDepth = 10'000;

std::optional<Value> decode_json(std::string_view text);
std::optional<Value> decode_yaml(std::string_view text);
std::optional<Value> decode_toml(std::string_view text);
std::optional<Value> decode_xml(std::string_view text);

// The value `decode` answers for a scheme: the structured schemes above,
// then the byte schemes (whose bytes must be UTF-8); Null for an unknown
// scheme or any failure.
Value decode_text(std::string_view scheme, std::string_view text);

}  // namespace vesko::stdlib
