// Canonizing a large velluma document of shorthand pipe tables: every table
// paragraph becomes header rows, rows and cells, short rows padded.
//
//   bench_kanonizo                        (generates PELTA_BENCH_MB, default 20, megabytes)
//   PELTA_BENCH_FILE=doc.pld bench_kanonizo
//
// Parsing is outside the timed region; each iteration checks a fresh copy.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "pelta/src/dialektos/dialektos.hpp"
#include "pelta/src/kanonizo.hpp"
#include "pelta/src/parse.hpp"

namespace {

constexpr const char* kWords[] = {"lorem", "ipsum", "dolor", "λόγος", "слово", "42", "3.14", "amet", "sed", "elit"};

// The same text as kanonizo_vs_csv.py writes: tables of 8 columns, a header
// line, a rule line, then 200 rows, every seventh row one cell short.
std::string generate(std::size_t size) {
  std::string out = "@@@!velluma\n\n";
  out.reserve(size + 4096);
  unsigned long long x = 88172645463325252ull;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  while (out.size() < size) {
    out += "@+\n| name | a | b | c | d | e | f | g |\n|---|---|---|---|---|---|---|---|\n";
    for (int r = 0; r < 200; ++r) {
      const int cells = r % 7 == 6 ? 7 : 8;
      out += '|';
      for (int c = 0; c < cells; ++c) {
        out += ' ';
        out += kWords[next() % (sizeof kWords / sizeof *kWords)];
        out += " |";
      }
      out += '\n';
    }
    out += "+@\n\n";
  }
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
    return generate(static_cast<std::size_t>(mb ? std::atol(mb) : 20) << 20);
  }();
  return text;
}

// Checks fresh copies of the parsed document, one an iteration.
void check_copies(benchmark::State& state) {
  const std::string& text = input();
  const std::string dir = std::filesystem::temp_directory_path().string();
  auto parsed = vesko::pelta::parse_document(text, dir + "/bench.pld");
  if (!parsed) {
    state.SkipWithError(parsed.error().display().c_str());
    return;
  }
  const auto& doc = std::get<vesko::pelta::Document>(*parsed);
  auto d = vesko::pelta::dialektos::resolve(dir, "velluma");
  if (!d) {
    state.SkipWithError(d.error().display().c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    vesko::pelta::Document copy = doc;
    state.ResumeTiming();
    auto r = vesko::pelta::kanonizo::check(copy, *d, dir);
    if (!r) {
      state.SkipWithError(r.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(copy.blocks.data());
    state.PauseTiming();
    { vesko::pelta::Document gone = std::move(copy); }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Kanonizo(benchmark::State& state) { check_copies(state); }
BENCHMARK(BM_Kanonizo)->Unit(benchmark::kMillisecond)->Iterations(3);

// One check, as a process that opens the document once makes it: run alone
// (--benchmark_filter=BM_KanonizoOnce), no earlier check has grown the heap.
void BM_KanonizoOnce(benchmark::State& state) { check_copies(state); }
BENCHMARK(BM_KanonizoOnce)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
