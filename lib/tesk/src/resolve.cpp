#include "tesk/src/resolve.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "encoding/utf8.hpp"
#include "platform/regular_file.hpp"
#include "tesk/src/chars.hpp"

namespace vesko::tesk {

namespace {

TeskError unresolved() { return app_error(AppCode::SchemaResolution); }

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string_view first_segment(std::string_view path) { return path.substr(0, path.find('/')); }

// Reads a regular file without blocking on anything else (a FIFO, a device,
// a socket), refusing one above the size limit.
std::optional<std::string> read_file_bytes(const std::filesystem::path& file) {
  auto text = platform::read_regular(file.string(), kMaxLibraryBytes);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Whether `file` (resolved through links) lies inside `dir`.
bool inside(const std::filesystem::path& dir, const std::filesystem::path& file) {
  std::error_code ec;
  const auto root = std::filesystem::weakly_canonical(dir, ec);
  if (ec) return false;
  const auto target = std::filesystem::weakly_canonical(file, ec);
  if (ec) return false;
  auto r = root.begin();
  auto t = target.begin();
  for (; r != root.end(); ++r, ++t) {
    if (r->empty()) continue;  // a trailing separator
    if (t == target.end() || *r != *t) return false;
  }
  return true;
}

}  // namespace

bool is_library_path(std::string_view path) {
  if (path.empty()) return false;
  bool first = true;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    const std::string_view seg = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (seg.empty()) return false;
    if (!(is_letter(seg[0]) || (!first && is_digit(seg[0])))) return false;
    for (char c : seg)
      if (!is_letter(c) && !is_digit(c) && c != '-' && c != '_') return false;
    if (end == std::string_view::npos) return true;
    first = false;
    start = end + 1;
  }
}

std::optional<std::string_view> ProjectConfig::registry_location(std::string_view ns) const {
  if (auto it = registry.find(ns); it != registry.end()) return it->second;
  if (auto it = registry.find(std::string_view("default")); it != registry.end()) return it->second;
  return std::nullopt;
}

Result<std::string> ResolutionContext::locate(std::string_view path, std::string_view kind,
                                              const RegistryPairs& pairs) const {
  if (!is_library_path(path)) return std::unexpected(unresolved());
  const std::string_view ns = first_segment(path);
  std::optional<std::string_view> location;
  for (const auto& [name, where] : pairs)
    if (name == ns) {
      location = where;
      break;
    }
  if (!location) location = options_.registry_location(ns);
  if (!location) {
    // The namespace URLs are never fetched: a path only they could serve
    // does not resolve, and other kinds have none.
    return std::unexpected(unresolved());
  }
  if (location->starts_with("http://") || location->starts_with("https://")) return std::unexpected(unresolved());
  std::filesystem::path dir(*location);
  if (dir.is_relative() && options_.base_directory) dir = *options_.base_directory / dir;
  std::filesystem::path file = dir;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) {
      file /= fmt::format("{}.{}", path.substr(start), kind);
      break;
    }
    file /= std::string(path.substr(start, end - start));
    start = end + 1;
  }
  if (!inside(dir, file)) return std::unexpected(unresolved());
  auto text = read_file_bytes(file);
  if (!text || !utf8::valid(*text)) return std::unexpected(unresolved());
  return std::move(*text);
}

const TypeLibrary* ResolutionContext::types(std::string_view path) const {
  if (const TypeLibrary* std_lib = resolve_std_types(path)) return std_lib;
  auto it = type_libraries_.find(path);
  return it == type_libraries_.end() ? nullptr : &it->second;
}

Result<void> ResolutionContext::load_types(std::string_view path, const RegistryPairs& pairs) {
  if (types(path)) return {};
  auto text = locate(path, "pesk", pairs);
  if (!text) return std::unexpected(text.error());
  auto library = load_type_library(*text);
  if (!library) return std::unexpected(library.error());
  if (library->name != path) return std::unexpected(unresolved());
  type_libraries_.emplace(std::string(path), std::move(*library));
  return {};
}

Result<TypeDefinition> ResolutionContext::type_definition(std::string_view path, std::string_view name,
                                                          const RegistryPairs& pairs) {
  if (auto loaded = load_types(path, pairs); !loaded) return std::unexpected(loaded.error());
  const TypeLibrary* library = types(path);
  auto it = library->types.find(name);
  if (it == library->types.end()) return std::unexpected(unresolved());
  return it->second;
}

Result<bool> ResolutionContext::defines_type(std::string_view path, std::string_view name, const RegistryPairs& pairs) {
  if (auto loaded = load_types(path, pairs); !loaded) return std::unexpected(loaded.error());
  return types(path)->types.contains(name);
}

Result<void> ResolutionContext::load_units(std::string_view path, const RegistryPairs& pairs) {
  if (unit_libraries_.contains(path)) return {};
  auto text = locate(path, "jesk", pairs);
  if (!text) return std::unexpected(text.error());
  auto library = load_unit_library(*text);
  if (!library) return std::unexpected(library.error());
  if (library->name != path) return std::unexpected(unresolved());
  unit_libraries_.emplace(std::string(path), std::move(*library));
  return {};
}

Result<UnitNames> ResolutionContext::unit_names(std::string_view path, const RegistryPairs& pairs) {
  if (auto loaded = load_units(path, pairs); !loaded) return std::unexpected(loaded.error());
  UnitNames out;
  for (const auto& [name, def] : unit_libraries_.find(path)->second.units) out.insert(name);
  return out;
}

Result<std::map<std::string, std::string, std::less<>>> ResolutionContext::unit_aliases(std::string_view path,
                                                                                      const RegistryPairs& pairs) {
  if (auto loaded = load_units(path, pairs); !loaded) return std::unexpected(loaded.error());
  const UnitTable& units = unit_libraries_.find(path)->second.units;
  std::map<std::string, std::string, std::less<>> out;
  for (const auto& [name, def] : units) {
    if (!def.alias_of) continue;
    std::string target = *def.alias_of;
    for (int step = 0; step < kMaxAliasLinks; ++step) {
      auto next = units.find(target);
      if (next == units.end() || !next->second.alias_of) break;
      target = *next->second.alias_of;
    }
    out.emplace(name, std::move(target));
  }
  return out;
}

Result<UnitTable> ResolutionContext::unit_definitions(std::string_view path, const RegistryPairs& pairs) {
  if (auto loaded = load_units(path, pairs); !loaded) return std::unexpected(loaded.error());
  return unit_libraries_.find(path)->second.units;
}

Result<std::string> qualify_named_type(std::string_view name, const std::vector<std::string>& imports,
                                       ResolutionContext& context, const RegistryPairs& pairs) {
  static constexpr std::string_view kOwn[] = {"bool", "null", "text", "int", "b64", "str", "map", "float"};
  for (std::string_view own : kOwn)
    if (name == own) return std::string(name);
  const std::string* found = nullptr;
  for (const std::string& path : imports) {
    auto defines = context.defines_type(path, name, pairs);
    if (!defines) return std::unexpected(defines.error());
    if (!*defines) continue;
    if (found)
      return std::unexpected(
          other_error(fmt::format("ambiguous named type &{}: defined in {} and {}", name, *found, path)));
    found = &path;
  }
  if (!found) return std::unexpected(unresolved());
  return fmt::format("{}/{}", *found, name);
}

}  // namespace vesko::tesk
