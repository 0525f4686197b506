#include "exec/text/text.hpp"

#include <unordered_map>

#include "encoding/utf8.hpp"
#include "exec/run/run.hpp"
#include "platform/lazy_library.hpp"

namespace vesko::text {

namespace {

constexpr std::size_t kPatternCacheCap = 4095;

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

using PatternMap = std::unordered_map<std::string, std::optional<Regex>, TextHash, std::equal_to<>>;

PatternMap& pattern_map() {
  thread_local PatternMap map;
  return map;
}

}  // namespace

std::optional<Regex> compiled_pattern(std::string_view pattern) {
  PatternMap& map = pattern_map();
  if (auto it = map.find(pattern); it != map.end()) return it->second;
  if (map.size() > kPatternCacheCap) map.clear();
  // A library that cannot be loaded is no answer about the pattern: the run
  // is refused naming it, and nothing is kept for the next one.
  if (auto missing = platform::library_missing(platform::LazyLibrary::Pcre2)) {
    run::note_diagnostic(std::move(*missing));
    return std::nullopt;
  }
  std::optional<Regex> compiled;
  if (auto r = Regex::compile(pattern)) compiled = std::move(*r);
  map.emplace(std::string(pattern), compiled);
  return compiled;
}

std::size_t pattern_cache_size() { return pattern_map().size(); }

void drop_stress_marks(std::u32string_view code_points, std::string& out) {
  for (char32_t c : code_points) {
    if (c != 0x0300 && c != 0x0301) utf8::append(out, c);
  }
}

}  // namespace vesko::text
