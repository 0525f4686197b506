// Parse time against query size: every construct is linear in the token count
// (the trait normal form is bounded by its clause cap).
#include <benchmark/benchmark.h>

#include <string>

#include "lexer/lexer.hpp"
#include "parser/parser.hpp"

namespace {

std::string repeat(std::string_view s, std::int64_t n) {
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) out += s;
  return out;
}

void parse_text(benchmark::State& state, const std::string& text) {
  auto lexed = vesko::lexer::lex(text);
  if (!lexed) {
    state.SkipWithError("lex failed");
    return;
  }
  for (auto _ : state) {
    auto query = vesko::parser::parse(lexed->tokens, std::span<const vesko::Span>(lexed->spans));
    benchmark::DoNotOptimize(query);
  }
  state.SetComplexityN(static_cast<std::int64_t>(lexed->tokens.size()));
  state.counters["tokens"] = static_cast<double>(lexed->tokens.size());
}

void BM_LongPath(benchmark::State& state) { parse_text(state, repeat("/a<t>", state.range(0))); }
BENCHMARK(BM_LongPath)->RangeMultiplier(4)->Range(64, 65536)->Complexity();

void BM_WideUnion(benchmark::State& state) { parse_text(state, "/a" + repeat(" || //b*", state.range(0))); }
BENCHMARK(BM_WideUnion)->RangeMultiplier(4)->Range(64, 65536)->Complexity();

void BM_GroupAlternatives(benchmark::State& state) {
  parse_text(state, "(/a" + repeat(" | /b .m /c", state.range(0)) + "){1;3}");
}
BENCHMARK(BM_GroupAlternatives)->RangeMultiplier(4)->Range(64, 65536)->Complexity();

void BM_TraitDisjunction(benchmark::State& state) {
  parse_text(state, "/x<a" + repeat(" || a", state.range(0)) + ">");
}
BENCHMARK(BM_TraitDisjunction)->RangeMultiplier(4)->Range(64, 65536)->Complexity();

// The worst trait form the cap admits: nine two-name conjunctions, 512 clauses.
void BM_TraitNormalFormAtCap(benchmark::State& state) {
  std::string text = "/x<";
  for (int i = 0; i < 9; ++i) text += (i ? " || " : "") + std::string("(a && b)");
  parse_text(state, text + ">");
}
BENCHMARK(BM_TraitNormalFormAtCap);

// A long pipeline of named commands, pushes, filters and aggregates: every
// stage is checked against the function table and the whole-query checks
// walk each stage once.
void BM_LongPipeline(benchmark::State& state) {
  parse_text(state, "/a" + repeat(" | upper | .n($.x + 1) | [::k > 2] @| window(..3) | sort_by(::k)", state.range(0)));
}
BENCHMARK(BM_LongPipeline)->RangeMultiplier(4)->Range(16, 16384)->Complexity();

// Joined expressions with join conditions: the join checks walk each
// expression's brackets once.
void BM_JoinChain(benchmark::State& state) {
  parse_text(state, "/a" + repeat(" <=> /b[::x = _::x]", state.range(0)));
}
BENCHMARK(BM_JoinChain)->RangeMultiplier(4)->Range(16, 4096)->Complexity();

// Conditions and value expressions: left-nested chains, read in one pass.
void BM_ConditionChain(benchmark::State& state) {
  parse_text(state, "/a[::x > 1" + repeat(" && ::y .le. 2 || ::z == \"a\"*", state.range(0)) + "]");
}
BENCHMARK(BM_ConditionChain)->RangeMultiplier(4)->Range(64, 65536)->Complexity();

void BM_ArithmeticChain(benchmark::State& state) {
  parse_text(state, "/a[::x = 1" + repeat(" + $.a * 2", state.range(0)) + "]");
}
BENCHMARK(BM_ArithmeticChain)->RangeMultiplier(4)->Range(64, 65536)->Complexity();

void BM_ListLiteral(benchmark::State& state) {
  parse_text(state, "/a[::x = @(1" + repeat("; \"b\"; 2.5", state.range(0)) + ")]");
}
BENCHMARK(BM_ListLiteral)->RangeMultiplier(4)->Range(64, 65536)->Complexity();

// A "(" in a condition is first tried as a path group; when that fails at
// its end, the expression reading goes over the same tokens again. Failed
// attempts are remembered, so the work stays linear in the nesting depth.
void BM_NestedGroupRetries(benchmark::State& state) {
  const auto depth = state.range(0);
  parse_text(state, "/x[" + repeat("(/a[", depth) + "1" + repeat("] + 1)", depth) + "]");
}
BENCHMARK(BM_NestedGroupRetries)->DenseRange(2, 12, 2);

}  // namespace
