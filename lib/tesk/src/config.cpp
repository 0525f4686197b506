/*
 * Walks the stream line by line and gathers its registry entries into a project configuration,
 * with the given directory as base. Lines without an apostrophe, an equals sign or the registry
 * prefix are passed over.
 */
#include "tesk/src/config.hpp"

#include "tesk/src/table.hpp"

namespace vesko::tesk {

ProjectConfig project_config_from_stream(std::string_view stream, const std::filesystem::path& directory) {
  ProjectConfig config;
  config.base_directory = directory;
  std::size_t start = 0;
  while (start < stream.size()) {
    std::size_t end = stream.find('\n', start);
    if (end == std::string_view::npos) end = stream.size();
    std::string_view line = stream.substr(start, end - start);
    // On a last line without a newline this goes one past the size, which ends the loop.
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t apostrophe = line.find('\'');
    if (apostrophe == std::string_view::npos) continue;
    const std::string_view entry = line.substr(apostrophe + 1);
    // A name ends at the first "=" outside its quotes, as the lexer reads a key.
    const std::size_t eq = find_outside_quotes(entry, '=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = entry.substr(0, eq);
    if (!key.starts_with("/registries::")) continue;
    std::string_view name = key.substr(13);
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    std::string unquoted = name.size() >= 2 && name.front() == '"' && name.back() == '"' ? unquote(name) : std::string(name);
    config.registry.insert_or_assign(std::move(unquoted), std::string(entry.substr(eq + 1)));
  }
  return config;
}

}  // namespace vesko::tesk
