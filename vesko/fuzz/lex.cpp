// libFuzzer target: any bytes lex to tokens with parallel, ordered spans, or
// to one plain lexical error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lexer/lexer.hpp"
#include "encoding/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto lexed = vesko::lexer::lex(text);
  if (!lexed) {
    const vesko::VeskoError& e = lexed.error();
    if (e.kind != vesko::ErrorKind::Lex && e.kind != vesko::ErrorKind::Unsupported) __builtin_trap();
    if (e.at || e.hint || e.source || e.message.empty()) __builtin_trap();
    return 0;
  }
  if (lexed->tokens.size() != lexed->spans.size()) __builtin_trap();
  const std::uint64_t chars = vesko::utf8::count(text);
  std::uint64_t last = 0;
  for (const vesko::Span& s : lexed->spans) {
    if (s.start >= s.end || s.end > chars || s.start < last) __builtin_trap();
    last = s.start;
  }
  // The debug text of every token must be printable without faults.
  for (const vesko::Token& t : lexed->tokens) (void)t.debug();
  return 0;
}
