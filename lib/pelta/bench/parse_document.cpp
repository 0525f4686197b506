// Parsing a large koine-style pelta document (paragraphs with endo sims,
// nested para-simmeres, milestones, footnotes) through parse_document.
//
//   bench_parse_document                      (generates PELTA_BENCH_MB, default 50, megabytes)
//   PELTA_BENCH_FILE=doc.pld bench_parse_document   (parses that file; its folder holds the dialektos)
//
// Reported: bytes per second, and the growth of the peak resident size
// during the first parse and the heap the document holds, each as a
// multiple of the input size.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pelta/src/parse.hpp"

namespace {

constexpr const char* kDialektos = R"(@@@!pelta
@=== section
@#[(taxis)] lemma
grammata
#@
===@
@=== subsection
@##[(taxis)] lemma
grammata
##@
===@
@=== emphasis
@/ grammata /@
===@
@=== strong
@* grammata *@
===@
@=== footnote
@^
grammata
^@
===@
@=== blockquote
@"
grammata
"@ [hypograph]
===@
)";

const char* kWords[] = {"lorem", "ipsum", "dolor", "sit", "amet", "λόγος", "слово", "consectetur", "adipiscing",
                        "elit", "sed", "do", "eiusmod", "tempor", "ἀρχή", "incididunt", "ut", "labore"};

std::string generate(std::size_t bytes) {
  std::string out = "@@@!koine\n\n";
  out.reserve(bytes + 4096);
  unsigned long long x = 88172645463325252ull;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  auto sentence = [&](std::string& s, int words) {
    for (int w = 0; w < words; ++w) {
      const unsigned long long r = next();
      const char* word = kWords[r % (sizeof kWords / sizeof *kWords)];
      if (w) s += ' ';
      switch (r % 31) {
        case 0: s += "@/"; s += word; s += "/@"; break;
        case 1: s += "@*"; s += word; s += "*@"; break;
        default: s += word;
      }
    }
    s += '.';
  };
  for (std::size_t section = 1; out.size() < bytes; ++section) {
    out += "@#(" + std::to_string(section) + ") Section " + std::to_string(section) + "\n\n";
    for (int sub = 1; sub <= 3; ++sub) {
      out += "@## Part " + std::to_string(sub) + "\n\n";
      for (int p = 0; p < 4; ++p) {
        sentence(out, 40);
        out += "\n@(\"page:" + std::to_string(section * 16 + sub * 4 + p) + "\")";
        sentence(out, 30);
        if (p == 0) out += " @^(n" + std::to_string(section) + ")";
        out += "\n\n";
      }
      out += "@\"\n";
      sentence(out, 20);
      out += "\n\"@ Author\n\n##@\n\n";
    }
    out += "#@\n\n@^\n";
    sentence(out, 15);
    out += "\n^@(n" + std::to_string(section) + ")\n\n";
  }
  return out;
}

long peak_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void BM_ParseDocument(benchmark::State& state) {
  std::string text;
  std::string origin;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "pelta-bench";
  if (const char* file = std::getenv("PELTA_BENCH_FILE")) {
    // Read straight into one buffer of the file's size, so that no spare
    // copy leaves freed pages behind for the parse to reuse unseen.
    std::ifstream in(file, std::ios::binary);
    text.resize(static_cast<std::size_t>(std::filesystem::file_size(file)));
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    origin = file;
  } else {
    const char* mb = std::getenv("PELTA_BENCH_MB");
    text = generate(static_cast<std::size_t>(mb ? std::atof(mb) : 50.0) * 1000000);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "koine.lektos") << kDialektos;
    origin = (dir / "doc.pld").string();
  }
  bool first = true;
  for (auto _ : state) {
    const long before = peak_kib();
    const std::size_t held_before = mallinfo2().uordblks;
    auto parsed = vesko::pelta::parse_document(text, origin);
    if (!parsed) {
      state.SkipWithError(parsed.error().display().c_str());
      return;
    }
    if (first) {
      state.counters["peak_growth_x_input"] =
          static_cast<double>(peak_kib() - before) * 1024.0 / static_cast<double>(text.size());
      state.counters["document_x_input"] =
          static_cast<double>(mallinfo2().uordblks - held_before) / static_cast<double>(text.size());
      first = false;
    }
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["input_mb"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ParseDocument)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
