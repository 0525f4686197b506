// Reading delimited text into a CsvAdapter.
//
//   bench_csv_read                 Google Benchmark over a generated 16 MB text
//   bench_csv_read --file=PATH     one timed read of a file, printed as JSON
//                                  (bench/csv_read.py drives this mode)

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "vesko-csv/src/csv_document.hpp"

namespace {

// Measures how fast CSV text becomes a CsvAdapter, in one of two modes chosen by main. Without a
// file argument, Google Benchmark repeatedly parses text built once in memory from a fixed seed,
// so runs see the same input. With one, read_file loads and parses that file a single time,
// reporting times and peak memory.
std::string generate(std::size_t target_bytes) {
  std::string out = "id,name,price,qty,when,note\n";
  out.reserve(target_bytes + 256);
  std::uint64_t x = 88172645463325252ull;
  for (std::uint64_t i = 0; out.size() < target_bytes; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out += std::to_string(i);
    out += ",item-";
    out += std::to_string(x % 100000);
    out += ',';
    out += std::to_string(x % 10000);
    out += '.';
    out += std::to_string(x % 100);
    out += ',';
    out += std::to_string(x % 50);
    out += ",2024-03-";
    out += std::to_string(10 + x % 18);
    // About one row in seven takes the quoted form, which reads back as: with, comma and "quotes".
    out += (x % 7 == 0) ? ",\"with, comma and \"\"quotes\"\"\"\n" : ",plain\n";
  }
  return out;
}

void BM_ReadRecords(benchmark::State& state) {
  const std::string text = generate(16u << 20);
  for (auto _ : state) {
    // The document dies at the end of each pass, so freeing it is timed too.
    auto doc = vesko::csv::CsvAdapter::read_records(text, ',', false);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadRecords)->Unit(benchmark::kMillisecond);

// Returns 2 when the file cannot be opened, 1 when parsing fails; errors go to stderr, leaving
// stdout for the JSON.
int read_file(const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "cannot open " << path << "\n";
    return 2;
  }
  in.seekg(0, std::ios::end);
  std::string text(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  const auto loaded = std::chrono::steady_clock::now();
  rusage before{};
  // Sampled after the text is loaded, so the later subtraction leaves the text's own memory out.
  getrusage(RUSAGE_SELF, &before);
  // Unlike the benchmark loop, this also times the delimiter check on the header.
  auto doc = vesko::csv::sniff_csv_dialect(text, ',', {});
  const auto built = std::chrono::steady_clock::now();
  if (!doc) {
    std::cerr << doc.error().to_string() << "\n";
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double read_s = std::chrono::duration<double>(loaded - start).count();
  const double build_s = std::chrono::duration<double>(built - loaded).count();
  // The growth of the peak while building is the document's own footprint.
  std::printf(
      "{\"rows\": %zu, \"read_seconds\": %.3f, \"build_seconds\": %.3f, \"peak_rss_kb\": %ld, "
      "\"document_rss_kb\": %ld}\n",
      doc->row_count(), read_s, build_s, usage.ru_maxrss, usage.ru_maxrss - before.ru_maxrss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Handled before Google Benchmark sees the arguments; the first match wins.
    if (arg.rfind("--file=", 0) == 0) return read_file(arg.substr(7));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
