// Any text gives an arena in pre-order whose texts nest inside their
// parents'; the charset sniffer and the reference operations never fail.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vesko-html/src/html_adapter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vesko::html::HtmlAdapter::sniff_charset(text);
  auto doc = vesko::html::HtmlAdapter::parse(text);
  if (!doc) std::abort();
  const auto& d = doc->document();
  if (d.size() < 4) std::abort();  // root, html, head, body at least
  for (vesko::html::NodeIndex i = 1; i < d.size(); ++i) {
    const auto& n = d.record(i);
    const auto up = *d.parent(i);
    const auto& p = d.record(up);
    if (up >= i || n.text_begin < p.text_begin || n.text_end > p.text_end || n.text_begin > n.text_end) {
      std::abort();
    }
    (void)doc->node_path(i);
    (void)doc->metadata(i, "classes");
    for (const char* prop : {"href", "src", "id"}) {
      (void)doc->external_target(i, prop, std::nullopt);
      (void)doc->resolve(i, prop, "next");
    }
  }
  return 0;
}
