#pragma once
// Taking one field out of a record's fields by name.

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "value/value.hpp"

namespace vesko::operand {

// The first field named exactly `name` (no case folding), moved out; later
// fields of the same name are not looked at. None when no field has it.
inline std::optional<Field> take_field(std::vector<Field> fields, std::string_view name) {
  for (Field& f : fields) {
    if (f.name == name) return std::move(f);
  }
  return std::nullopt;
}

}  // namespace vesko::operand
