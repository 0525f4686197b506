// Lexes and parses arbitrary bytes: every input must end in a tree or an
// error value, never a crash, a hang or a leak.
//
// Debian 12's clang gates std::expected of libstdc++ 12 behind a concepts
// version it does not announce; build with
//   CC=clang-16 CXX=clang++-16 CXXFLAGS="-D__cpp_concepts=202002L -Wno-builtin-macro-redefined" \
//   cmake -S . -B build/fuzz -G Ninja -DVESKO_FUZZ=ON -DVESKO_BUILD_TESTS=OFF -DVESKO_PYTHON=OFF
// and run build/fuzz/vesko/fuzz_parse_fuzz CORPUS -max_len=512.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lexer.hpp"
#include "parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto lexed = vesko::lexer::lex(text);
  if (!lexed) return 0;
  auto query = vesko::parser::parse(lexed->tokens, std::span<const vesko::Span>(lexed->spans));
  if (query) {
    vesko::Query copy = *query;
    (void)vesko::debug_tree(copy);
  } else if (query.error().kind == vesko::ErrorKind::Parse && !lexed->spans.empty() && !query.error().at) {
    __builtin_trap();  // a parse error with spans always carries a position
  }
  (void)vesko::query::closes_with_table(text);
  (void)vesko::parser::parse_scope_path(text);
  return 0;
}
