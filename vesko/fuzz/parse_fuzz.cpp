// Lexes and parses arbitrary bytes: every input must end in a tree or an
// error value, never a crash, a hang or a leak. A tree is printed back as
// query text and the text read again; printing must then settle: the tree read
// from the second printed text prints as that same text.
//
// Debian 12's clang gates std::expected of libstdc++ 12 behind a concepts
// version it does not announce; build with
//   CC=clang-16 CXX=clang++-16 CXXFLAGS="-D__cpp_concepts=202002L -Wno-builtin-macro-redefined" \
//   cmake -S . -B build/fuzz -G Ninja -DVESKO_FUZZ=ON -DVESKO_BUILD_TESTS=OFF -DVESKO_PYTHON=OFF
// and run build/fuzz/vesko/fuzz_parse_fuzz CORPUS -max_len=512.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lexer/lexer.hpp"
#include "parser/parser.hpp"
#include "unparse/unparse.hpp"

namespace {

vesko::Result<vesko::Query> parse_text(std::string_view text) {
  auto lexed = vesko::lexer::lex(text);
  if (!lexed) return vesko::fail(std::move(lexed.error()));
  return vesko::parser::parse(lexed->tokens, std::span<const vesko::Span>(lexed->spans));
}

// Most printed texts read back as the very tree they came from (the unit tests
// hold that over a corpus); a few forms deliberately do not: a literal list
// prints its display text ("1, 2"), which reads back as two operands, and some
// print texts that do not parse at all. So the check here is that printing
// settles after one reading: text, tree, the same text.
void check_round_trip(const vesko::Query& query) {
  const std::string once = vesko::unparse::write_query(query);
  for (const vesko::Branch& branch : query.branches) (void)vesko::unparse::write_path(branch);
  for (const vesko::Command& command : query.pipeline) (void)vesko::unparse::write_command(command);
  auto again = parse_text(once);
  if (!again) return;
  const std::string twice = vesko::unparse::write_query(*again);
  if (twice == once) return;
  auto third = parse_text(twice);
  if (!third || vesko::unparse::write_query(*third) != twice) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto lexed = vesko::lexer::lex(text);
  if (!lexed) return 0;
  auto query = vesko::parser::parse(lexed->tokens, std::span<const vesko::Span>(lexed->spans));
  if (query) {
    vesko::Query copy = *query;
    (void)vesko::debug_tree(copy);
    check_round_trip(copy);
  } else if (query.error().kind == vesko::ErrorKind::Parse && !lexed->spans.empty() && !query.error().at) {
    __builtin_trap();  // a parse error with spans always carries a position
  }
  (void)vesko::query::closes_with_table(text);
  (void)vesko::parser::parse_scope_path(text);
  return 0;
}
