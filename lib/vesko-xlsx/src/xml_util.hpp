#pragma once
// Small helpers over the XML pull reader for the workbook parts: names
// compared without their prefix, attribute values unescaped, text collected.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesko-xml/src/pull_reader.hpp"

namespace vesko::xlsx {

// The name without its namespace prefix.
inline std::string_view local_name(std::string_view name) {
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

class XmlPart {
 public:
  explicit XmlPart(std::string_view text) : reader_(text) {}

  // The next event, or nothing at the end or on malformed XML (then `failed`).
  std::optional<xml::Event> next();
  bool failed() const { return failed_; }

  // The unescaped value of the attribute with this local name on a start tag.
  std::optional<std::string> attribute(const xml::Event& tag, std::string_view local);
  // The full attribute name as written (prefix included).
  std::optional<std::string> attribute_exact(const xml::Event& tag, std::string_view name);

  // Appends the text of a Text, CData or Reference event.
  void append_text(const xml::Event& e, std::string& out);

  xml::PullReader& reader() { return reader_; }

 private:
  xml::PullReader reader_;
  std::vector<xml::Attribute> attrs_;
  bool failed_ = false;
};

}  // namespace vesko::xlsx
