#pragma once
// The project file "tesk.tesk": its registry entries, read from the file's
// denormalised data stream. (Compiling the file itself into that stream is
// the compiler's; the opener then calls this.)

#include <filesystem>
#include <string_view>

#include "tesk/src/resolve.hpp"

namespace vesko::tesk {

// Every data line whose key begins with "/registries::" names a library
// namespace (unquoted when quoted) and its location; the last one of a name
// wins. Other lines are skipped.
ProjectConfig project_config_from_stream(std::string_view stream, const std::filesystem::path& directory);

}  // namespace vesko::tesk
