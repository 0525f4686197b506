#pragma once
// The per-thread cache of compiled patterns, and small text helpers of the evaluator.
//
// The module `text/` holds the engine's text services (case, segmentation) and
// this cache. It may call `encoding/` and `pattern/`.

#include <optional>
#include <string>
#include <string_view>

#include "pattern/regex.hpp"

namespace vesko::text {

// The compiled pattern for a pattern text, or nullopt when the text does not
// compile. Failed compiles are cached too; the cache is per thread, shared
// across runs, and restarts (is cleared) when a miss finds it above 4,095 entries.
std::optional<Regex> compiled_pattern(std::string_view pattern);

// Number of entries the calling thread's cache holds (for tests and diagnostics).
std::size_t pattern_cache_size();

// Appends every code point but U+0300 and U+0301 (the stress marks), UTF-8 encoded.
void drop_stress_marks(std::u32string_view code_points, std::string& out);

}  // namespace vesko::text
