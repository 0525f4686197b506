// Transliteration throughput over many short strings of mixed Russian and
// Latin text, the shape of a JSON array of names and titles: each string is
// one call, as the query function makes it. Reported as bytes of input per
// second. The corpus is written once (16 MB, fixed seed); VESKO_TRANSLIT_MB
// sets another size.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "translit/translit.hpp"

namespace {

std::size_t corpus_bytes() {
  const char* mb = std::getenv("VESKO_TRANSLIT_MB");
  const long n = mb != nullptr ? std::strtol(mb, nullptr, 10) : 16;
  return static_cast<std::size_t>(n > 0 ? n : 16) << 20;
}

// Capitals of the two-byte lowercase Cyrillic letters in word[0..n).
void upper_cyrillic(std::string& word, std::size_t n) {
  for (std::size_t i = 0; i + 1 < n; i += 2) {
    const unsigned c = (static_cast<unsigned char>(word[i]) & 0x1F) << 6 | (static_cast<unsigned char>(word[i + 1]) & 0x3F);
    const unsigned up = c == 0x451 ? 0x401 : c - 0x20;
    word[i] = static_cast<char>(0xC0 | (up >> 6));
    word[i + 1] = static_cast<char>(0x80 | (up & 0x3F));
  }
}

// Strings of 3 to 12 words, three in four Russian, with capitalised and
// all-capital words among them.
const std::vector<std::string>& corpus() {
  static const std::vector<std::string> strings = [] {
    const char* russian[] = {"москва", "щука",   "объявление", "подъезд", "ёлка",   "цирк",  "читать",
                             "жизнь",  "хлеб",   "улица",      "юрий",    "яблоко", "эхо",   "шёлк",
                             "бульвар", "площадь", "дом",       "книга",   "сергей", "пётр",  "ильич"};
    const char* latin[] = {"street", "Athens", "road", "library", "data", "Query", "tree", "node"};
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int> words(3, 12), pick(0, 1 << 20), kind(0, 7);
    std::vector<std::string> out;
    const std::size_t target = corpus_bytes();
    std::size_t total = 0;
    while (total < target) {
      std::string s;
      const int n = words(rng);
      for (int w = 0; w < n; ++w) {
        if (w > 0) s += ' ';
        const int k = kind(rng);
        if (k < 2) {
          s += latin[pick(rng) % std::size(latin)];
          continue;
        }
        std::string word = russian[pick(rng) % std::size(russian)];
        if (k == 2) upper_cyrillic(word, 2);
        if (k == 3) upper_cyrillic(word, word.size());
        s += word;
      }
      total += s.size();
      out.push_back(std::move(s));
    }
    return out;
  }();
  return strings;
}

void run_scheme(benchmark::State& state, const char* scheme) {
  const std::vector<std::string>& strings = corpus();
  std::size_t bytes = 0;
  for (const std::string& s : strings) bytes += s.size();
  for (auto _ : state) {
    std::size_t out = 0;
    for (const std::string& s : strings) {
      auto r = vesko::translit::transliterate(s, scheme);
      out += r ? r->size() : 0;
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["strings"] = static_cast<double>(strings.size());
}

void BM_TranslitIso9(benchmark::State& state) { run_scheme(state, "iso9"); }
void BM_TranslitIso(benchmark::State& state) { run_scheme(state, "iso"); }
void BM_TranslitGost(benchmark::State& state) { run_scheme(state, "gost"); }

BENCHMARK(BM_TranslitIso9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslitIso)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslitGost)->Unit(benchmark::kMillisecond);

}  // namespace
