// One thousand capsae through '| sh("cat")': a child per capsa, its input
// written and its output read on the calling thread. bench/shell_bench.py
// runs this next to a Python loop of subprocess.run(["sh", "-c", "cat"]).
//
// Run: configure build/bench as docs/architecture.md says ("Building by
// hand"), build bench_shell_stage_bench, then run it or bench/shell_bench.py.

#include <benchmark/benchmark.h>

#include <string>

#include "exec/run/entry_impl.hpp"
#include "exec/run/run.hpp"
#include "vesko-json/src/json_adapter.hpp"

namespace vesko {
namespace {

json::JsonAdapter texts(int n) {
  std::string text = "[";
  for (int i = 0; i < n; ++i) text += (i ? ",{\"t\": \"line " : "{\"t\": \"line ") + std::to_string(i) + "\"}";
  text += "]";
  return std::move(*json::JsonAdapter::parse(std::move(text)));
}

void BM_ShellCat(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const json::JsonAdapter doc = texts(n);
  run::RunOptions options;
  options.allow_shell = true;
  auto query = run::parse_query(R"(/* | ::t | sh("cat"))", {}, doc, options);
  if (!query) {
    state.SkipWithError(query.error().to_string().c_str());
    return;
  }
  for (auto _ : state) {
    auto r = run::run_query(*query, doc, options);
    if (!r || r->results.values() == nullptr || r->results.values()->size() != static_cast<std::size_t>(n)) {
      state.SkipWithError(r ? "wrong result count" : r.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ShellCat)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace vesko
