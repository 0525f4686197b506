#pragma once
// Name resolution: finding a library's text by path (standard libraries,
// the document's and the project's registries, never a URL), loading and
// keeping libraries for one opening, and qualifying bare type names.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tesk/src/error.hpp"
#include "tesk/src/pesk.hpp"
#include "tesk/src/rex.hpp"
#include "tesk/src/unit.hpp"

namespace vesko::tesk {

struct ProjectConfig {
  std::optional<std::filesystem::path> base_directory;
  std::map<std::string, std::string, std::less<>> registry;  // namespace to location

  // The location of a namespace, else of "default", else none.
  std::optional<std::string_view> registry_location(std::string_view ns) const;
};

// The document's `.!registry` pairs (namespace, location), in document order.
using RegistryPairs = std::vector<std::pair<std::string, std::string>>;

// The language's namespace URLs: named as the last resort, never fetched.
inline constexpr std::string_view kTypesNamespaceUrl = "https://tesk.vesko.dev/ns/pesk";
inline constexpr std::string_view kUnitsNamespaceUrl = "https://tesk.vesko.dev/ns/jesk";
inline constexpr std::string_view kSchemaNamespaceUrl = "https://tesk.vesko.dev/ns/schema";
// A library file larger than this is not read.
inline constexpr std::uintmax_t kMaxLibraryBytes = std::uintmax_t{64} << 20;

class ResolutionContext {
 public:
  ResolutionContext() = default;
  explicit ResolutionContext(ProjectConfig options) : options_(std::move(options)) {}

  const ProjectConfig& options() const { return options_; }

  // The text of `<location>/<path>.<kind>`: regular files inside the
  // location only, at most kMaxLibraryBytes, valid UTF-8.
  Result<std::string> locate(std::string_view path, std::string_view kind, const RegistryPairs& pairs) const;

  Result<void> load_types(std::string_view path, const RegistryPairs& pairs);
  Result<TypeDefinition> type_definition(std::string_view path, std::string_view name, const RegistryPairs& pairs);
  Result<bool> defines_type(std::string_view path, std::string_view name, const RegistryPairs& pairs);

  Result<void> load_units(std::string_view path, const RegistryPairs& pairs);
  Result<UnitNames> unit_names(std::string_view path, const RegistryPairs& pairs);
  Result<std::map<std::string, std::string, std::less<>>> unit_aliases(std::string_view path,
                                                                       const RegistryPairs& pairs);
  Result<UnitTable> unit_definitions(std::string_view path, const RegistryPairs& pairs);

  // Patterns of this opening's checks, each text compiled once.
  PatternCache& patterns() { return patterns_; }

 private:
  const TypeLibrary* types(std::string_view path) const;

  ProjectConfig options_;
  std::map<std::string, TypeLibrary, std::less<>> type_libraries_;
  std::map<std::string, UnitLibrary, std::less<>> unit_libraries_;
  PatternCache patterns_;
};

// "std/net/uri" for the bare name "uri" defined by exactly one imported
// library; the language's own names unchanged.
Result<std::string> qualify_named_type(std::string_view name, const std::vector<std::string>& imports,
                                       ResolutionContext& context, const RegistryPairs& pairs);

// A library path: "/"-separated segments of ASCII letters, digits, "-" and
// "_", the first beginning with a letter, the others with a letter or digit.
bool is_library_path(std::string_view path);

}  // namespace vesko::tesk
