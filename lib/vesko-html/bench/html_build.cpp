// Building the HTML document from a file named by VESKO_BENCH_HTML (the
// side-by-side run with lxml in bench/xml_html_vs_lxml.py generates it).
#include "document_build.hpp"
#include "vesko-html/src/html_adapter.hpp"

namespace {

void BM_HtmlBuild(benchmark::State& state) {
  static const std::string text = vesko::bench::load("VESKO_BENCH_HTML");
  vesko::bench::document_build(state, text, "set VESKO_BENCH_HTML to an HTML file",
                               [](std::string_view t) { return vesko::html::HtmlAdapter::parse(t); });
}
BENCHMARK(BM_HtmlBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
