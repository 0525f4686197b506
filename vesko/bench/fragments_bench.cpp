// Fragment expansion: calls against the size of the fragment table, and a
// chain of fragments each calling the one before (the copy of each body is
// linear in its size, so the chain is quadratic in its length by nature).
#include <benchmark/benchmark.h>

#include <string>

#include "parser/fragments.hpp"
#include "lexer/lexer.hpp"
#include "parser/parser.hpp"

namespace {

void parse_text(benchmark::State& state, const std::string& text) {
  auto lexed = vesko::lexer::lex(text);
  if (!lexed) {
    state.SkipWithError("lex failed");
    return;
  }
  for (auto _ : state) {
    auto query = vesko::parser::parse(lexed->tokens, std::span<const vesko::Span>(lexed->spans));
    if (!query) state.SkipWithError(query.error().to_string().c_str());
    benchmark::DoNotOptimize(query);
  }
  state.SetComplexityN(state.range(0));
  state.counters["tokens"] = static_cast<double>(lexed->tokens.size());
}

// N definitions, then one call of each with an argument bound in a predicate:
// lookups go through the name index, so this stays linear in N.
void BM_CallsAgainstTableSize(benchmark::State& state) {
  std::string text;
  const auto n = state.range(0);
  for (std::int64_t i = 0; i < n; ++i) {
    text += "def &f" + std::to_string(i) + "($v): /a" + std::to_string(i) + "[::k = $v] ; ";
  }
  text += "/root";
  for (std::int64_t i = 0; i < n; ++i) text += "&f" + std::to_string(i) + "(" + std::to_string(i) + ")";
  parse_text(state, text);
}
BENCHMARK(BM_CallsAgainstTableSize)->RangeMultiplier(4)->Range(16, 1024);

// One fragment called N times: expansion cost per call.
void BM_RepeatedCalls(benchmark::State& state) {
  std::string text = "def &f($v): /a[::k = $v]/b ; /root";
  for (std::int64_t i = 0; i < state.range(0); ++i) text += "&f(" + std::to_string(i) + ")";
  parse_text(state, text);
}
BENCHMARK(BM_RepeatedCalls)->RangeMultiplier(4)->Range(16, 16384)->Complexity();

void BM_FragmentChain(benchmark::State& state) {
  std::string text = "def &f0: /x ;";
  for (std::int64_t i = 1; i < state.range(0); ++i) {
    text += " def &f" + std::to_string(i) + ": &f" + std::to_string(i - 1) + "/y ;";
  }
  text += " &f" + std::to_string(state.range(0) - 1);
  parse_text(state, text);
}
BENCHMARK(BM_FragmentChain)->RangeMultiplier(4)->Range(16, 1024);

void BM_DefinitionsFile(benchmark::State& state) {
  std::string text = "# generated\n";
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    text += "def &f" + std::to_string(i) + "($a; $b): /a[::k = $a]/b[::j = $b] || /c ;\n  # note\n";
  }
  for (auto _ : state) {
    auto result = vesko::defs::parse_defs_text(text);
    if (!result) state.SkipWithError(result.error().to_string().c_str());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DefinitionsFile)->RangeMultiplier(4)->Range(16, 4096)->Complexity();

}  // namespace
