#pragma once
// A document written out for comparing two readings of it: one line per
// record, its path, attributes and quoted text; and the record each
// element's id finds.

#include <string>

#include "vesko-html/src/html_document.hpp"

namespace vesko::test {

inline std::string records_of(const html::HtmlDocument& doc) {
  std::string out;
  for (html::NodeIndex i = 0; i < doc.size(); ++i) {
    out += doc.node_path(i);
    for (auto a : doc.attribute_names(i)) out += " @" + std::string(a) + "=" + std::string(*doc.attribute(i, a));
    out += " [" + std::string(doc.text(i)) + "]\n";
  }
  return out;
}

inline std::string ids_of(const html::HtmlDocument& doc) {
  std::string out;
  for (html::NodeIndex i = 0; i < doc.size(); ++i) {
    if (const auto id = doc.attribute(i, "id")) {
      const auto found = doc.find_id(*id);
      out += std::string(*id) + " " + (found ? std::to_string(*found) : std::string("none")) + "\n";
    }
  }
  return out;
}

}  // namespace vesko::test
