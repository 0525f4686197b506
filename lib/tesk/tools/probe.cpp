// A driver of the tesk package over stdin, one request a line, one answer a
// line, for tests and benchmarks written in Python:
//   unit HEX            -> "FACTOR DIMENSION" of the unit text, or "none"
//   match HEX HEX       -> "1", "0", "limit" or "bad" (pattern, value)
//   bench-uri PATH      -> "MATCHED SECONDS": the std/net/uri pattern over
//                          the file's lines
//   bench-lex PATH      -> "LINES SECONDS": the file lexed in document mode
//   uri-pattern         -> the std/net/uri pattern, without its slashes
// Texts travel hex-encoded so that any byte can pass.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "tesk/src/lexer.hpp"
#include "tesk/src/pesk.hpp"
#include "tesk/src/rex.hpp"
#include "tesk/src/unit.hpp"

namespace {

std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  using namespace vesko::tesk;
  std::ios::sync_with_stdio(false);
  std::string line;
  const UnitTable none;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command, a, b;
    words >> command >> a >> b;
    std::string answer;
    if (command == "unit") {
      auto q = parse_quantity(unhex(a), none);
      answer = q ? fmt::format("{:.17g} {}", q->factor, q->dimension) : "none";
    } else if (command == "match") {
      auto p = compile_pattern(unhex(a));
      if (!p) {
        answer = "bad";
      } else {
        switch (p->match(unhex(b))) {
          case MatchOutcome::Match: answer = "1"; break;
          case MatchOutcome::NoMatch: answer = "0"; break;
          case MatchOutcome::StepLimit: answer = "limit"; break;
        }
      }
    } else if (command == "bench-uri") {
      const std::string text = read_file(a);
      std::string_view pattern = std_uri_pattern_line();
      pattern = pattern.substr(1, pattern.size() - 2);
      auto p = compile_pattern(pattern);
      const auto t0 = std::chrono::steady_clock::now();
      std::size_t matched = 0;
      std::size_t start = 0;
      while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        matched += p->is_match(std::string_view(text).substr(start, end - start)) ? 1 : 0;
        start = end + 1;
      }
      answer = fmt::format("{} {:.6f}", matched, seconds_since(t0));
    } else if (command == "uri-pattern") {
      const std::string_view pattern = std_uri_pattern_line();
      answer = std::string(pattern.substr(1, pattern.size() - 2));
    } else if (command == "bench-lex") {
      const std::string text = read_file(a);
      const auto t0 = std::chrono::steady_clock::now();
      auto lines = lex(text, LexMode::DocumentMode);
      const double s = seconds_since(t0);
      answer = lines ? fmt::format("{} {:.6f}", lines->size(), s) : "error " + printed(TeskError(lines.error()));
    } else {
      answer = "unknown request";
    }
    std::cout << answer << '\n' << std::flush;
  }
  return 0;
}
