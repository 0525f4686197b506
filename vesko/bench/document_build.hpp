#pragma once
// The harness of the document-build benchmarks: the input comes from a file
// named by an environment variable (the side-by-side runs generate it), and
// the counters report nodes, input size and peak memory around the build.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace vesko::bench {

inline std::string load(const char* var) {
  const char* path = std::getenv(var);
  if (path == nullptr) return {};
  // One copy of the input, read in place, so the peak before the build is
  // the input itself.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string text(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  return text;
}

inline double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Builds the document from `text` once per iteration; `parse` answers the
// adapter or its error. `missing` is the message when the variable is unset.
template <class Parse>
void document_build(benchmark::State& state, const std::string& text, const char* missing, Parse parse) {
  if (text.empty()) {
    state.SkipWithError(missing);
    return;
  }
  const double before = peak_rss_mb();
  std::size_t nodes = 0;
  for (auto _ : state) {
    auto doc = parse(text);
    if (!doc) {
      state.SkipWithError(doc.error().display().c_str());
      return;
    }
    nodes = doc->document().size();
    benchmark::DoNotOptimize(nodes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["input_mb"] = static_cast<double>(text.size()) / (1024.0 * 1024.0);
  state.counters["rss_before_mb"] = before;
  state.counters["peak_rss_mb"] = peak_rss_mb();
}

}  // namespace vesko::bench
