// Any text tokenizes or fails with a message; the end tags find_close reports
// match their start tags; the TEI import ends with a document or an error,
// never a crash or a runaway recursion.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pelta/src/endo/tei.hpp"
#include "pelta/src/endo/xml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vesko::pelta::endo;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tokens = tokenize_xml(text);
  if (tokens) {
    for (std::size_t i = 0; i < tokens->size(); ++i) {
      const XmlToken& t = (*tokens)[i];
      (void)debug_form(*tokens, i);
      if (!t.is_open() || t.self_closing) continue;
      auto end = find_close(*tokens, i + 1, t.name);
      if (end && (*end <= i + 1 || !(*tokens)[*end - 1].is_close(t.name))) std::abort();
    }
  }
  auto doc = import_tei(text, "line");
  if (!doc && doc.error().message().empty()) std::abort();
  return 0;
}
