// Sorting one million words: the collator's compare and its precomputed sort
// keys against glibc's strcoll and strxfrm under a UTF-8 locale, and a plain
// byte sort for scale.
//
//   bench_sort_words --benchmark_filter=...   (the glibc locale in use is
//   reported as a counter label; BELLUNE_BENCH_LOCALE overrides the choice)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "bellune/src/collator.hpp"

namespace {

using vesko::bellune::Collator;
using vesko::bellune::Ordering;

// Number of words sorted per iteration. SetItemsProcessed multiplies by it, so the reported rate
// is words per second rather than compares per second.
constexpr std::size_t kWords = 1'000'000;

// Words built from syllables with the letters German and Swedish sort
// specially, deterministic from run to run.
const std::vector<std::string>& words() {
  // Built once, on the first call, and constant afterwards. The benchmarks keep string_views and
  // c_str pointers into these strings, so the vector must never be changed.
  static const std::vector<std::string> w = [] {
    static const char* const kParts[] = {
        "a", "ä", "å", "b", "be", "ch", "d", "der", "e", "é", "en", "f", "g", "ge", "h", "i", "ig", "k", "l", "m",
        "n", "o", "ö", "p", "r", "s", "sch", "ss", "ß", "st", "t", "u", "ü", "un", "v", "w", "z", "Ä", "Ö", "S", "K"};
    constexpr std::size_t n = sizeof kParts / sizeof kParts[0];
    std::vector<std::string> out;
    out.reserve(kWords);
    // The state must not be zero: the shifts and xors below would turn zero into zero again and
    // every word would come out the same.
    std::uint64_t x = 88172645463325252ull;
    for (std::size_t i = 0; i < kWords; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::string word;
      // Two to six parts per word; x % 5 == 3 gives five.
      std::size_t len = 2 + x % 5;
      std::uint64_t y = x;
      for (std::size_t k = 0; k < len; ++k) {
        // The word is y written in base n, lowest digit first. With 41 parts even six digits need
        // only about 4.75 billion values, well within 64 bits. Two-part words have just 1681
        // forms, so the list holds many duplicates and the sorts must cope with equal words.
        word += kParts[y % n];
        y /= n;
      }
      out.push_back(std::move(word));
    }
    return out;
  }();
  return w;
}

Collator collator(const char* name) {
  auto c = vesko::bellune::collator_for({name, true, 0});
  // There is no fallback locale: a missing collator ends the process, so no figure can be reported
  // for the wrong rules.
  if (!c) std::abort();
  return *c;
}

void BM_CollatorCompare(benchmark::State& state, const char* name) {
  Collator c = collator(name);
  for (auto _ : state) {
    // The views are rebuilt with the clock stopped because the previous iteration left them
    // sorted, and sorting sorted input would measure something else.
    state.PauseTiming();
    std::vector<std::string_view> v(words().begin(), words().end());
    state.ResumeTiming();
    // Equal words must give false in both directions, as std::sort requires a strict weak
    // ordering; testing for Less alone does that.
    std::sort(v.begin(), v.end(), [&](std::string_view a, std::string_view b) { return c.compare(a, b) == Ordering::Less; });
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kWords));
}

void BM_CollatorSortKeys(benchmark::State& state, const char* name) {
  Collator c = collator(name);
  std::vector<std::string_view> v(words().begin(), words().end());
  for (auto _ : state) {
    // Nothing is paused here, so the time covers all the work inside sort_order.
    auto order = vesko::bellune::sort_order(c, v, false);
    benchmark::DoNotOptimize(order.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kWords));
}

const char* glibc_locale() {
  static const char* chosen = [] () -> const char* {
    // A name that setlocale rejects leaves the locale as it was and falls through to the list
    // below.
    if (const char* env = std::getenv("BELLUNE_BENCH_LOCALE"))
      if (std::setlocale(LC_COLLATE, env)) return env;
    for (const char* name : {"de_DE.UTF-8", "sv_SE.UTF-8", "en_US.UTF-8", "C.UTF-8", "C.utf8"})
      if (std::setlocale(LC_COLLATE, name)) return name;
    return "C";
  }();
  return chosen;
}

void BM_Strcoll(benchmark::State& state) {
  // This call also sets LC_COLLATE for the process, so it has to come before the first strcoll.
  state.SetLabel(glibc_locale());
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<const char*> v;
    v.reserve(kWords);
    for (const std::string& s : words()) v.push_back(s.c_str());
    state.ResumeTiming();
    std::sort(v.begin(), v.end(), [](const char* a, const char* b) { return std::strcoll(a, b) < 0; });
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kWords));
}

void BM_Strxfrm(benchmark::State& state) {
  state.SetLabel(glibc_locale());
  for (auto _ : state) {
    const auto& w = words();
    std::vector<std::string> keys(w.size());
    for (std::size_t i = 0; i < w.size(); ++i) {
      // The first call only measures: it returns the key length without the terminator. The second
      // needs n + 1 bytes to write the key, and the last resize drops the NUL so that it takes no
      // part in comparisons.
      std::size_t n = std::strxfrm(nullptr, w[i].c_str(), 0);
      keys[i].resize(n + 1);
      std::strxfrm(keys[i].data(), w[i].c_str(), n + 1);
      keys[i].resize(n);
    }
    std::vector<std::uint32_t> order(w.size());
    std::iota(order.begin(), order.end(), 0u);
    // Sorting indices leaves the keys in place. std::string compares bytes as unsigned, which is
    // the order strxfrm keys are made for.
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
    benchmark::DoNotOptimize(order.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kWords));
}

void BM_Bytes(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::string_view> v(words().begin(), words().end());
    state.ResumeTiming();
    // Byte order of UTF-8 is code point order, so "ä" lands after "z".
    std::sort(v.begin(), v.end());
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kWords));
}

// A fixed count of three stops the library from choosing its own number of passes.
BENCHMARK_CAPTURE(BM_CollatorCompare, de, "de")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_CollatorCompare, sv, "sv")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_CollatorSortKeys, de, "de")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_CollatorSortKeys, sv, "sv")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Strcoll)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Strxfrm)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Bytes)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
