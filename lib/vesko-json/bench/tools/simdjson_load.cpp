// The reference: simdjson's DOM parse of the same file, whole process.
#include <simdjson.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  using clock = std::chrono::steady_clock;
  const auto t0 = clock::now();
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  // load() both reads the file and parses it, so this time covers what json_load reports
  // separately as read_ms and build_ms. The element points into the parser's memory, so the parser
  // must outlive it.
  auto error = parser.load(argv[1]).get(doc);
  const auto t1 = clock::now();
  if (error) {
    std::fprintf(stderr, "simdjson: %s\n", simdjson::error_message(error));
    return 1;
  }
  std::printf("type=%d load_build_ms=%.1f\n", static_cast<int>(doc.type()),
              std::chrono::duration<double, std::milli>(t1 - t0).count());
  return 0;
}
