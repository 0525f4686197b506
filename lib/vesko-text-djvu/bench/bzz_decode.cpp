// BZZ decoding, MB/s of output on one core. The streams are made here by
// djvulibre's `bzz -e` (the benchmark skips without it) from generated
// data: page text layers as an OCR book holds them (the text of a page and
// a 17-byte record per word, a few KiB each, one stream per page), and
// large streams of text and of zone records in blocks of 900 KiB and 4 MiB.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "vesko-text-djvu/src/bzz.hpp"

namespace {

namespace fs = std::filesystem;

std::string encode(const std::string& data, int block) {
  const fs::path dir = fs::temp_directory_path() / ("vesko-bzz-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream f(dir / "in", std::ios::binary);
    f << data;
  }
  const std::string cmd = "bzz -e" + std::to_string(block) + " '" + (dir / "in").string() + "' '" +
                          (dir / "out").string() + "' 2>/dev/null";
  std::string out;
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream f(dir / "out", std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    out = ss.str();
  }
  fs::remove_all(dir);
  return out;
}

// Words drawn from a Zipf-like vocabulary, as running text is.
struct Words {
  std::mt19937 rng{7};
  std::vector<std::string> vocab;
  std::discrete_distribution<std::size_t> pick;
  Words() {
    std::vector<double> weights;
    for (int i = 0; i < 3000; ++i) {
      std::string w;
      const int len = 2 + static_cast<int>(rng() % 8);
      for (int k = 0; k < len; ++k) w.push_back("etaoinshrdlucmfwypvbgkjqxz"[rng() % 26 % (k == 0 ? 26 : 20)]);
      vocab.push_back(w);
      weights.push_back(1.0 / (i + 1));
    }
    pick = std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
  }
  const std::string& next() { return vocab[pick(rng)]; }
};

// A page's text layer: its text, then per word a zone record of small
// offsets, as the layer stores them.
std::string page_layer(Words& words, int lines) {
  std::string text;
  std::string zones;
  for (int l = 0; l < lines; ++l) {
    for (int w = 0; w < 9; ++w) {
      const std::string& word = words.next();
      text += word;
      text.push_back(w == 8 ? '\n' : ' ');
      const unsigned dx = 10 + words.rng() % 20;
      const unsigned width = 12 * static_cast<unsigned>(word.size()) + words.rng() % 8;
      const unsigned char rec[17] = {6, 0x80, static_cast<unsigned char>(dx), 0x80, 0, 0x80, static_cast<unsigned char>(width),
                                     0x80, static_cast<unsigned char>(30 + words.rng() % 4), 0x80, 1, 0, 0,
                                     static_cast<unsigned char>(word.size()), 0, 0, 0};
      zones.append(reinterpret_cast<const char*>(rec), sizeof rec);
    }
  }
  return text + zones;
}

void run(benchmark::State& state, const std::vector<std::string>& streams, std::size_t output) {
  if (streams.empty() || streams.front().empty()) {
    state.SkipWithError("djvulibre's bzz is not installed");
    return;
  }
  for (auto _ : state) {
    for (const std::string& s : streams) {
      auto out = vesko::text_djvu::bzz_decode(s);
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output));
  state.counters["output_mb"] = static_cast<double>(output) / 1e6;
}

void BM_BzzPageLayers(benchmark::State& state) {
  static std::size_t output = 0;
  static const std::vector<std::string> streams = [] {
    Words words;
    std::vector<std::string> out;
    for (int p = 0; p < 200; ++p) {
      const std::string layer = page_layer(words, 40);
      output += layer.size();
      out.push_back(encode(layer, 900));
    }
    return out;
  }();
  run(state, streams, output);
}
BENCHMARK(BM_BzzPageLayers)->Unit(benchmark::kMillisecond);

void BM_BzzLarge(benchmark::State& state) {
  const auto kind = state.range(0);
  const auto block = static_cast<int>(state.range(1));
  Words words;
  std::string data;
  while (data.size() < (std::size_t{4} << 20)) {
    data += kind == 0 ? words.next() + " " : page_layer(words, 1);
  }
  const std::vector<std::string> streams = {encode(data, block)};
  run(state, streams, data.size());
  state.SetLabel(std::string(kind == 0 ? "text" : "layers") + ", blocks of " + std::to_string(block) + " KiB");
}
BENCHMARK(BM_BzzLarge)->Args({0, 900})->Args({0, 4096})->Args({1, 900})->Args({1, 4096})->Unit(benchmark::kMillisecond);

}  // namespace
