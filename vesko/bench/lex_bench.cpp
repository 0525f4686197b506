// Lexing speed over typical queries and over the shapes that stress the
// look-aheads (nested brackets, unclosed regex attempts, trait look-aheads).
#include <benchmark/benchmark.h>

#include <string>

#include "lexer/lexer.hpp"

namespace {

// The reserve leaves room for the last unit to run over: "(/a" with 4 bytes asked gives 6. `unit`
// must not be empty, or the loop would not end.
std::string repeat(const std::string& unit, std::size_t bytes) {
  std::string s;
  s.reserve(bytes + unit.size());
  while (s.size() < bytes) s += unit;
  return s;
}

// The result is not checked, so text that fails to lex is timed too.
void lex_text(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto lexed = vesko::lexer::lex(text);
    benchmark::DoNotOptimize(lexed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_TypicalQuery(benchmark::State& state) {
  lex_text(state, "/store//book(?price <= 30 && author == (/tol.*/i))::title | sort(-price) @| table");
}
BENCHMARK(BM_TypicalQuery);

void BM_LongQuery(benchmark::State& state) {
  lex_text(state, repeat("/a//b(?x != \"v ${y}\" || z :::@tag) -> c:@.n {2;5} | s/a\\/b/c/g ", state.range(0)));
}
// Two sizes, 1 KiB and 1 MiB: with linear lexing their byte rates should stay close.
BENCHMARK(BM_LongQuery)->Arg(1 << 10)->Arg(1 << 20);

void BM_NestedParens(benchmark::State& state) { lex_text(state, std::string(state.range(0), '(')); }
BENCHMARK(BM_NestedParens)->Arg(1 << 20);

// About 350,000 openings; a look-ahead that ran to the end of the text from each would make the
// work quadratic.
void BM_UnclosedRegexAttempts(benchmark::State& state) { lex_text(state, repeat("(/a", state.range(0))); }
BENCHMARK(BM_UnclosedRegexAttempts)->Arg(1 << 20);

void BM_TraitLookAheads(benchmark::State& state) { lex_text(state, "/x" + repeat("(:a ", state.range(0))); }
BENCHMARK(BM_TraitLookAheads)->Arg(1 << 20);

}  // namespace
