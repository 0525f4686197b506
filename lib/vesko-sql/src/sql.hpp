#pragma once
// SQL SELECT to query text.

#include <expected>
#include <string>
#include <string_view>

#include "unparse/translation.hpp"

namespace vesko::sql {

// A translation failure; to_string() is the display text ValueError carries.
struct SqlError {
  std::string message;
  std::string to_string() const { return message; }
};

std::expected<Translation, SqlError> translate(std::string_view source);

}  // namespace vesko::sql
