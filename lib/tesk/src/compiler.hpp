#pragma once
// The compiler (a `.tesk` document into a flat `wesk` stream of typed data
// lines), the denormaliser (a `wesk` stream into a `besk` stream with its
// references replaced) and the reader of the project file built on both.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tesk/src/anno.hpp"
#include "tesk/src/error.hpp"
#include "tesk/src/resolve.hpp"

namespace vesko::tesk {

// Variables, accumulators and references may double a value per line; the
// compiler and the denormaliser stop at 64 MiB of output or 16 times their
// input, whichever is larger.
inline constexpr std::size_t kMinOutputLimit = std::size_t{64} << 20;
inline constexpr std::size_t kOutputGrowth = 16;
std::size_t output_limit(std::size_t input_bytes);

Result<std::string> compile(std::string_view text, ResolutionContext& context);
Result<std::string> denormalize(std::string_view text);

// The line that holds the format declaration (1, or 2 after a "#!" line)
// when it declares `kind`; else FormatKind at that line.
std::expected<std::uint64_t, LexErrorAt> check_format_declaration(std::string_view text, std::string_view kind);
// "!:kg" as "!float:kg" (indentation and the rest kept); none for any other line.
std::optional<std::string> expand_float_shorthand(std::string_view line);

// Paths and names.
std::optional<std::pair<std::string_view, std::string_view>> split_last_namespace(std::string_view text);
Result<std::vector<std::string>> path_segments(std::string_view text);
std::pair<std::vector<std::string>, std::string> split_key(std::string_view key);
std::string path_text(const std::vector<std::string>& path);
std::string canonical_field(std::string_view text);
std::string quoted_field(std::string_view text);
// The text as a quoted name: in double quotes, each double quote doubled.
std::string quoted_name(std::string_view text);

// The annotation text that begins a compiled data line.
std::string render_annotation(const Annotation& annotation, const std::optional<std::string>& provenance);

// The project file's registry: compiled and denormalised, then its
// "/registries::" fields.
Result<ProjectConfig> read_project_config(std::string_view text, const std::filesystem::path& directory);

}  // namespace vesko::tesk
