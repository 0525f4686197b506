#pragma once
// Type libraries (.pesk) and unit libraries (.jesk): their loaders and the six
// standard type libraries built in as texts, each parsed once per process on
// first use.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tesk/src/anno.hpp"
#include "tesk/src/error.hpp"
#include "tesk/src/unit.hpp"

namespace vesko::tesk {

struct TypeDefinition {
  std::vector<ConstraintItem> constraints;
  std::string value;  // the definition line's right side, verbatim
  friend bool operator==(const TypeDefinition&, const TypeDefinition&) = default;
};

struct TypeLibrary {
  std::string name;
  std::map<std::string, TypeDefinition, std::less<>> types;
};

struct UnitLibrary {
  std::string name;
  UnitTable units;
};

Result<TypeLibrary> load_type_library(std::string_view text);
Result<UnitLibrary> load_unit_library(std::string_view text);

// The standard library of exactly that path ("std/core", "std/enc",
// "std/net", "std/num", "std/math", "std/time"), or null.
const TypeLibrary* resolve_std_types(std::string_view path);
// The embedded text of a standard library, or empty.
std::string_view std_library_text(std::string_view path);
// The two patterns assembled from their named pieces, between slashes.
std::string_view std_uri_pattern_line();
std::string_view std_url_pattern_line();

}  // namespace vesko::tesk
