// Building the XML document from a file named by VESKO_BENCH_XML (the
// side-by-side run with lxml in bench/xml_html_vs_lxml.py generates it).
#include "document_build.hpp"
#include "vesko-xml/src/xml_adapter.hpp"

namespace {

void BM_XmlBuild(benchmark::State& state) {
  static const std::string text = vesko::bench::load("VESKO_BENCH_XML");
  vesko::bench::document_build(state, text, "set VESKO_BENCH_XML to an XML file",
                               [](std::string_view t) { return vesko::xml::XmlAdapter::parse(t); });
}
BENCHMARK(BM_XmlBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
