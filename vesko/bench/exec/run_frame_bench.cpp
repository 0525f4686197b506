// The cost of the run frame's hot paths: an option read and a node touch
// through the per-thread frame store (one borrow each), a frame push and pop,
// and the display text of a long shared list on a memo hit (the same list
// again) and on a miss (a new list each time).
//
// Run: configure build/bench as docs/architecture.md says ("Building by
// hand"), build it, then run build/bench/vesko/bench_run_frame_bench.

#include <benchmark/benchmark.h>

#include <vector>

#include "exec/register/register.hpp"
#include "exec/run/run.hpp"

namespace vesko::run {
namespace {

void BM_QuantifierBound(benchmark::State& state) {
  RunOptions o;
  o.quantifier_bound = 7;
  FrameGuard g(o);
  for (auto _ : state) benchmark::DoNotOptimize(quantifier_bound());
}
BENCHMARK(BM_QuantifierBound);

void BM_TouchNode(benchmark::State& state) {
  FrameGuard g(RunOptions{});
  push_scratch();
  NodeId n = 0;
  for (auto _ : state) touch_node(n++ & 15);
  take_scratch();
}
BENCHMARK(BM_TouchNode);

void BM_PushPopFrame(benchmark::State& state) {
  RunOptions o;
  o.environments = {{"tools", "/opt/tools", false}};
  for (auto _ : state) {
    FrameGuard g(o);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PushPopFrame);

Value long_list(std::size_t n) {
  std::vector<Value> items;
  items.reserve(n);
  for (std::size_t i = 0; i < n; ++i) items.push_back(Value::of_int(static_cast<std::int64_t>(i)));
  return value::share_list(std::move(items));
}

void BM_ListDisplayMemoHit(benchmark::State& state) {
  const Value list = long_list(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(registers::display_value(list));
}
BENCHMARK(BM_ListDisplayMemoHit)->Arg(16)->Arg(1000);

void BM_ListDisplayMemoMiss(benchmark::State& state) {
  const Value a = long_list(static_cast<std::size_t>(state.range(0)));
  const Value b = long_list(static_cast<std::size_t>(state.range(0)));
  bool flip = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(registers::display_value(flip ? a : b));
    flip = !flip;
  }
}
BENCHMARK(BM_ListDisplayMemoMiss)->Arg(16)->Arg(1000);

}  // namespace
}  // namespace vesko::run
