// Loads one JSON file into a JsonAdapter, as a whole process from file to
// document, for the benchmark script to time and to measure peak memory.
//   bench_json_load FILE [--compact] [--lines]

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "vesko-json/src/json_adapter.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [--compact] [--lines]\n", argv[0]);
    return 2;
  }
  bool compact = false, lines = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--compact") == 0) compact = true;
    if (std::strcmp(argv[i], "--lines") == 0) lines = true;
  }
  using clock = std::chrono::steady_clock;
  const auto t0 = clock::now();
  std::FILE* f = std::fopen(argv[1], "rb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  std::string text;
  text.resize_and_overwrite(static_cast<std::size_t>(size), [&](char* buf, std::size_t n) {
    return std::fread(buf, 1, n, f);
  });
  std::fclose(f);
  const auto t1 = clock::now();
  auto doc = lines ? vesko::json::JsonAdapter::parse_lines_with(std::move(text), compact)
                   : vesko::json::JsonAdapter::parse_with(std::move(text), compact);
  const auto t2 = clock::now();
  if (!doc) {
    std::fprintf(stderr, "parsing JSON: %s\n", doc.error().to_string().c_str());
    return 1;
  }
  auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::printf("records=%zu read_ms=%.1f build_ms=%.1f\n", doc->document().size(), ms(t1 - t0), ms(t2 - t1));
  return 0;
}
