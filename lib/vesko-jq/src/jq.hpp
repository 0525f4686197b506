#pragma once
// jq filter to query text.

#include <expected>
#include <string>
#include <string_view>

#include "unparse/translation.hpp"

namespace vesko::jq {

// A translation failure; to_string() is the display text ValueError carries.
struct JqError {
  std::string message;
  std::string to_string() const { return message; }
};

std::expected<Translation, JqError> translate(std::string_view source);

}  // namespace vesko::jq
