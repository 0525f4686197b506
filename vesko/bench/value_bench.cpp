// Sorting mixed values and writing floats as text, at the scale of a large
// result stream (1M values).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "value/value.hpp"

namespace {

using vesko::Value;

constexpr std::size_t kCount = 1'000'000;

// Integers, floats, numeric texts, plain texts, nulls, booleans, instants
// and durations in one stream, in a fixed pseudo-random mix.
std::vector<Value> mixed_values() {
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<std::int64_t> ints(-1'000'000, 1'000'000);
  std::uniform_real_distribution<double> reals(-1e6, 1e6);
  std::vector<Value> out;
  out.reserve(kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    switch (kind(rng)) {
      case 0:
      case 1:
      case 2: out.push_back(Value::of_int(ints(rng))); break;
      case 3:
      case 4: out.push_back(Value::of_float(reals(rng))); break;
      case 5: out.push_back(Value::of_text(std::to_string(ints(rng)))); break;
      case 6: out.push_back(Value::of_text("word-" + std::to_string(ints(rng) & 0xFFFF))); break;
      case 7: out.push_back(i % 2 ? Value() : Value::of_bool(i % 3 == 0)); break;
      case 8: out.push_back(Value::of_instant(vesko::Temporal{ints(rng) * 1000, 0, 0, 0})); break;
      default: out.push_back(Value::of_duration(vesko::Duration{ints(rng), 0})); break;
    }
  }
  return out;
}

// Decorated sort: one key per value, then the (key, position) pairs sorted.
void BM_SortMixedByKeys(benchmark::State& state) {
  const std::vector<Value> values = mixed_values();
  for (auto _ : state) {
    std::vector<std::pair<vesko::value::SortKey, std::uint32_t>> keyed;
    keyed.reserve(values.size());
    for (std::uint32_t i = 0; i < values.size(); ++i) keyed.emplace_back(vesko::value::sort_key(values[i]), i);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
      return vesko::value::compare_sort_keys(a.first, b.first) < 0;
    });
    benchmark::DoNotOptimize(keyed.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_SortMixedByKeys)->Unit(benchmark::kMillisecond);

// The plain comparator, computing both keys at every comparison.
void BM_SortMixedByCompare(benchmark::State& state) {
  const std::vector<Value> values = mixed_values();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Value> copy = values;
    state.ResumeTiming();
    std::stable_sort(copy.begin(), copy.end(),
                     [](const Value& a, const Value& b) { return vesko::value::compare(a, b) < 0; });
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_SortMixedByCompare)->Unit(benchmark::kMillisecond);

void BM_WriteTextFloats(benchmark::State& state) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> reals(-1e9, 1e9);
  std::vector<Value> values;
  values.reserve(kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    double f = reals(rng);
    // A quarter small or huge, so that both the plain and the exponent forms run.
    if (i % 4 == 1) f *= 1e-12;
    if (i % 4 == 2) f *= 1e12;
    values.push_back(Value::of_float(f));
  }
  std::string out;
  out.reserve(kCount * 24);
  for (auto _ : state) {
    out.clear();
    for (const Value& v : values) {
      vesko::value::write_text(v, out);
      out.push_back('\n');
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_WriteTextFloats)->Unit(benchmark::kMillisecond);

}  // namespace
