// Building the XML document from a file named by VESKO_BENCH_XML (the
// side-by-side run with lxml in bench/xml_html_vs_lxml.py generates it).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "vesko-xml/src/xml_adapter.hpp"

namespace {

std::string load(const char* var) {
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

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_XmlBuild(benchmark::State& state) {
  static const std::string text = load("VESKO_BENCH_XML");
  if (text.empty()) {
    state.SkipWithError("set VESKO_BENCH_XML to an XML file");
    return;
  }
  const double before = peak_rss_mb();
  std::size_t nodes = 0;
  for (auto _ : state) {
    auto doc = vesko::xml::XmlAdapter::parse(text);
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
BENCHMARK(BM_XmlBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
