// Tokenizing and importing a large TEI prose edition: the importers' XML
// token scanner alone, and the whole TEI import into a velluma document.
//
//   bench_tei_import                         (generates PELTA_BENCH_MB, default 50, megabytes)
//   PELTA_BENCH_FILE=doc.xml bench_tei_import   (reads that file)
//
// tei_vs_expat.py runs it side by side with Python's expat and lxml.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "pelta/src/endo/tei.hpp"
#include "pelta/src/endo/xml.hpp"

namespace {

const char* kWords[] = {"lorem", "ipsum", "dolor", "sit", "amet", "λόγος", "слово", "consectetur", "adipiscing",
                        "elit", "sed", "do", "eiusmod", "tempor", "ἀρχή", "incididunt", "ut", "labore"};

// The same shape as tei_vs_expat.py writes: divisions, heads, paragraphs with
// hi, persName, notes, page breaks and entities.
std::string generate(std::size_t bytes) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TEI xmlns=\"http://www.tei-c.org/ns/1.0\"><teiHeader><fileDesc>"
      "<titleStmt><title>Bench</title><author>Anon</author></titleStmt></fileDesc></teiHeader><text><body>\n";
  out.reserve(bytes + 4096);
  unsigned long long x = 88172645463325252ull;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  std::size_t page = 1;
  for (std::size_t chapter = 1; out.size() < bytes; ++chapter) {
    out += "<div type=\"chapter\" n=\"" + std::to_string(chapter) + "\"><head>Chapter " + std::to_string(chapter) +
           "</head>\n";
    for (int p = 0; p < 12; ++p) {
      out += "<p>";
      for (int w = 0; w < 60; ++w) {
        const unsigned long long r = next();
        const char* word = kWords[r % (sizeof kWords / sizeof *kWords)];
        if (w) out += ' ';
        switch (r % 37) {
          case 0: out += "<hi rend=\"italic\">"; out += word; out += "</hi>"; break;
          case 1: out += "<persName ref=\"#p1\">"; out += word; out += "</persName>"; break;
          case 2: out += word; out += " &amp; &#233;"; break;
          case 3: out += "<pb n=\"" + std::to_string(page++) + "\"/>"; out += word; break;
          default: out += word;
        }
      }
      if (p == 3) out += "<note place=\"foot\">A note on <hi>this</hi>.</note>";
      out += ".</p>\n";
    }
    out += "</div>\n";
  }
  out += "</body></text></TEI>\n";
  return out;
}

const std::string& input() {
  static const std::string text = [] {
    if (const char* path = std::getenv("PELTA_BENCH_FILE")) {
      std::ifstream in(path, std::ios::binary);
      std::ostringstream s;
      s << in.rdbuf();
      return s.str();
    }
    const char* mb = std::getenv("PELTA_BENCH_MB");
    return generate(static_cast<std::size_t>(mb ? std::atol(mb) : 50) << 20);
  }();
  return text;
}

void BM_TokenizeXml(benchmark::State& state) {
  const std::string& text = input();
  std::size_t tokens = 0;
  for (auto _ : state) {
    auto r = vesko::pelta::endo::tokenize_xml(text);
    if (!r) {
      state.SkipWithError(r.error().display().c_str());
      return;
    }
    tokens = r->size();
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["tokens"] = static_cast<double>(tokens);
}
BENCHMARK(BM_TokenizeXml)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportTei(benchmark::State& state) {
  const std::string& text = input();
  std::size_t blocks = 0;
  for (auto _ : state) {
    auto r = vesko::pelta::endo::import_tei(text);
    if (!r) {
      state.SkipWithError(r.error().display().c_str());
      return;
    }
    blocks = r->blocks.size();
    benchmark::DoNotOptimize(blocks);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["blocks"] = static_cast<double>(blocks);
}
BENCHMARK(BM_ImportTei)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
