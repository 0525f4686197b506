// Any text either fails with a message or gives an arena whose records are in
// pre-order, whose texts nest inside their parents' and whose paths name them.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vesko-xml/src/xml_adapter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = vesko::xml::XmlAdapter::parse(text);
  if (!doc) {
    if (doc.error().display().empty()) std::abort();
    return 0;
  }
  const auto& d = doc->document();
  for (vesko::xml::NodeIndex i = 1; i < d.size(); ++i) {
    const auto& n = d.record(i);
    const auto up = *d.parent(i);
    const auto& p = d.record(up);
    if (up >= i || n.text_begin < p.text_begin || n.text_end > p.text_end || n.text_begin > n.text_end) {
      std::abort();
    }
    if (doc->node_path(i).empty() || !doc->contains_node(i)) std::abort();
    (void)doc->metadata(i, "local-name");
    (void)doc->resolve(i, "href", std::nullopt);
  }
  return 0;
}
