// Reading throughput of the JSON document from in-memory text: both layouts,
// JSON Lines, and the YAML and TOML readers on the same kind of records.

#include <benchmark/benchmark.h>

#include <string>

#include "vesko-json/src/json_adapter.hpp"
#include "vesko-json/src/yaml_toml.hpp"

namespace {

// Each record mixes what makes a reader work: escaped quotes, a newline escape, multi-byte UTF-8,
// a nested array and object, a bool and a null. std::to_string writes six decimals, so for i = 1
// the score is 0.250000.
std::string record(int i) {
  return "{\"id\": " + std::to_string(i) + ", \"name\": \"Zoë \\\"" + std::to_string(i * 7) +
         "\\\" 東京\", \"score\": " + std::to_string(i * 0.25) +
         ", \"tags\": [\"a\", \"b\\n\", \"c\"], \"geo\": {\"lat\": 47.37, \"lon\": -8.54}, \"ok\": true, \"none\": null}";
}

// The text is built on the first call and kept. Callers fetch it before their timing loop starts,
// so building 20000 records is not measured.
const std::string& json_text() {
  static const std::string text = [] {
    std::string t = "[";
    for (int i = 0; i < 20000; ++i) t += (i ? ",\n" : "") + record(i);
    return t + "]";
  }();
  return text;
}

const std::string& lines_text() {
  static const std::string text = [] {
    std::string t;
    for (int i = 0; i < 20000; ++i) t += record(i) + "\n";
    return t;
  }();
  return text;
}

void read(benchmark::State& state, bool compact) {
  const std::string& text = json_text();
  for (auto _ : state) {
    auto doc = vesko::json::JsonAdapter::parse_with(std::string_view(text), compact);
    // Keeps the compiler from dropping a parse whose result is otherwise unused.
    benchmark::DoNotOptimize(doc);
  }
  // Iterations times text size lets the library report bytes per second, which stays comparable
  // between texts of different length.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_JsonFull(benchmark::State& state) { read(state, false); }
void BM_JsonCompact(benchmark::State& state) { read(state, true); }

// The records are the same as in json_text(), but each ends in a newline and there is no enclosing
// array.
void BM_JsonLines(benchmark::State& state) {
  const std::string& text = lines_text();
  for (auto _ : state) {
    auto doc = vesko::json::JsonAdapter::parse_lines(std::string_view(text));
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Yaml(benchmark::State& state) {
  // JSON is YAML: the same records through the YAML reader.
  const std::string& text = json_text();
  for (auto _ : state) {
    auto doc = vesko::json::JsonAdapter::from_yaml(text, false);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Uses 5000 records against 20000 for JSON, so compare throughput and not time per iteration. Each
// [[item]] header appends another table to one array.
void BM_Toml(benchmark::State& state) {
  static const std::string text = [] {
    std::string t;
    for (int i = 0; i < 5000; ++i) {
      t += "[[item]]\nid = " + std::to_string(i) + "\nname = \"Zoë \\\"" + std::to_string(i) +
           "\\\"\"\ntags = [\"a\", \"b\"]\nwhen = 1979-05-27T07:32:00Z\n\n";
    }
    return t;
  }();
  for (auto _ : state) {
    auto doc = vesko::json::JsonAdapter::from_toml(text, false);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_JsonFull);
BENCHMARK(BM_JsonCompact);
BENCHMARK(BM_JsonLines);
BENCHMARK(BM_Yaml);
BENCHMARK(BM_Toml);
