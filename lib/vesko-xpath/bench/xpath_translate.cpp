// Translating XPath text of growing length: the time per input byte should
// stay flat as the input grows (one pass, no re-reading of the output).

#include <benchmark/benchmark.h>

#include <string>

#include "vesko-xpath/src/xpath.hpp"

namespace {

// A predicate of n comparisons joined by "and" and "or".
std::string predicate_chain(std::int64_t n) {
  std::string s = "//item[@id = 'k0'";
  for (std::int64_t i = 1; i < n; ++i) {
    s += (i % 3 == 0) ? " or " : " and ";
    s += (i % 2 == 0) ? "price > " + std::to_string(i) : "starts-with(name, 'n." + std::to_string(i) + "')";
  }
  return s + "]";
}

// A union of n location paths with positional predicates and a value step.
std::string path_union(std::int64_t n) {
  std::string s;
  for (std::int64_t i = 0; i < n; ++i) {
    if (i > 0) s += " | ";
    s += "/shop/section[position() <= " + std::to_string(i + 1) + "]/item[last() - 1]/following-sibling::*/@sku";
  }
  return s;
}

void run(benchmark::State& state, const std::string& source) {
  for (auto _ : state) {
    auto r = vesko::xpath::translate(source);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(source.size()));
}

void BM_PredicateChain(benchmark::State& state) { run(state, predicate_chain(state.range(0))); }
void BM_PathUnion(benchmark::State& state) { run(state, path_union(state.range(0))); }

BENCHMARK(BM_PredicateChain)->RangeMultiplier(10)->Range(10, 100000);
BENCHMARK(BM_PathUnion)->RangeMultiplier(10)->Range(10, 100000);

}  // namespace
