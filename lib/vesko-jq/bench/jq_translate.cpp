// Translating jq filters: a typical short filter, and condition chains and
// paths long enough to show the cost per term (it should stay flat).

#include <benchmark/benchmark.h>

#include <string>

#include "vesko-jq/src/jq.hpp"

namespace {

void BM_TypicalFilter(benchmark::State& state) {
  const std::string filter = R"(.items[] | select(.price > 10 and (.tags or has("sku"))) | .name)";
  for (auto _ : state) benchmark::DoNotOptimize(vesko::jq::translate(filter));
}
BENCHMARK(BM_TypicalFilter);

void BM_ConditionChain(benchmark::State& state) {
  std::string filter = ".[] | select(.a0 == 0";
  for (int k = 1; k < state.range(0); ++k)
    filter += (k % 3 ? " and .a" : " or .a") + std::to_string(k) + " > " + std::to_string(k);
  filter += ")";
  for (auto _ : state) benchmark::DoNotOptimize(vesko::jq::translate(filter));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(filter.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ConditionChain)->RangeMultiplier(10)->Range(100, 100000)->Complexity();

void BM_LongPath(benchmark::State& state) {
  std::string filter;
  for (int k = 0; k < state.range(0); ++k) filter += k % 2 ? "[3]" : ".key";
  for (auto _ : state) benchmark::DoNotOptimize(vesko::jq::translate(filter));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(filter.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LongPath)->RangeMultiplier(10)->Range(100, 100000)->Complexity();

}  // namespace
