#pragma once
// XPath 1.0 expression to query text.

#include <expected>
#include <string>
#include <string_view>

#include "unparse/translation.hpp"

namespace vesko::xpath {

// A translation failure; to_string() is the display text ValueError carries.
struct XpathError {
  std::string message;
  std::string to_string() const { return message; }
};

std::expected<Translation, XpathError> translate(std::string_view source);

}  // namespace vesko::xpath
