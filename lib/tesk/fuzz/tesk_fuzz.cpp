// libFuzzer target: every input must lex (in the three modes), load as a type
// or unit library, and compile and run as a pattern, or fail cleanly; a
// pattern's answer must end within its step budget.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tesk/src/anno.hpp"
#include "tesk/src/builder.hpp"
#include "tesk/src/compiler.hpp"
#include "tesk/src/lexer.hpp"
#include "tesk/src/pesk.hpp"
#include "tesk/src/rex.hpp"
#include "tesk/src/unit.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vesko::tesk;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (LexMode mode : {LexMode::DocumentMode, LexMode::TypeLibraryMode, LexMode::UnitLibraryMode})
    (void)lex(text, mode);
  (void)load_type_library(text);
  (void)load_unit_library(text);
  (void)parse_annotation(text);
  (void)parse_constraints(text);
  (void)resolve_unit(text, UnitTable{});
  // The writing chain: a document compiles, a stream denormalises, either unbuilds.
  ResolutionContext context;
  (void)compile(text, context);
  (void)denormalize(text);
  (void)unbuild(text);
  // The first line is a pattern, the rest its value.
  const std::size_t nl = text.find('\n');
  if (auto p = compile_pattern(text.substr(0, nl))) (void)p->match(nl == std::string_view::npos ? "" : text.substr(nl + 1), 1u << 20);
  return 0;
}
