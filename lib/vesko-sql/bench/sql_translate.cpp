// Translation speed of one SQL statement: a typical one, and long ones whose
// size alone grows (an OR chain, an IN list, nested parentheses, quoted
// literals); the time per byte should stay flat from 1 KB to 1 MB.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "vesko-sql/src/sql.hpp"

namespace {

std::string repeat_until(std::string head, const std::string& unit, std::size_t bytes, const std::string& tail) {
  head.reserve(bytes + unit.size() + tail.size());
  while (head.size() < bytes) head += unit;
  return head + tail;
}

void translate_text(benchmark::State& state, const std::string& sql) {
  for (auto _ : state) {
    auto t = vesko::sql::translate(sql);
    if (!t) state.SkipWithError(t.error().to_string().c_str());
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sql.size()));
}

void BM_Typical(benchmark::State& state) {
  translate_text(state,
                 "SELECT o.id, c.name FROM orders o JOIN customers c ON o.cust = c.id "
                 "WHERE c.country = 'NO' AND (o.total > 100 OR c.vip IS NOT NULL)");
}
BENCHMARK(BM_Typical);

void BM_OrChain(benchmark::State& state) {
  translate_text(state, repeat_until("SELECT COUNT(*) FROM t WHERE a = 0", " OR a = 12345", state.range(0), ""));
}
BENCHMARK(BM_OrChain)->Arg(1 << 10)->Arg(1 << 20);

void BM_InList(benchmark::State& state) {
  translate_text(state, repeat_until("SELECT COUNT(*) FROM t WHERE a IN (0", ", 'abcdef'", state.range(0), ")"));
}
BENCHMARK(BM_InList)->Arg(1 << 10)->Arg(1 << 20);

void BM_NestedParens(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0)) / 2;
  translate_text(state, "SELECT * FROM t WHERE " + std::string(n, '(') + "a = 1" + std::string(n, ')'));
}
BENCHMARK(BM_NestedParens)->Arg(1 << 10)->Arg(1 << 20);

void BM_LikeChain(benchmark::State& state) {
  translate_text(state,
                 repeat_until("SELECT * FROM t WHERE b LIKE 'x%'", " AND \"first name\" LIKE '%it''s.%'",
                              state.range(0), ""));
}
BENCHMARK(BM_LikeChain)->Arg(1 << 10)->Arg(1 << 20);

}  // namespace
