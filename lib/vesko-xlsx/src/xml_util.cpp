/*
 * Feeds the workbook readers from the XML pull reader: next hands out events until the end or the
 * first error, attribute and attribute_exact look up one value on a tag, and append_text gathers
 * character data.
 */
#include "vesko-xlsx/src/xml_util.hpp"

#include "encoding/utf8.hpp"

namespace vesko::xlsx {

std::optional<xml::Event> XmlPart::next() {
  if (failed_) return std::nullopt;
  auto e = reader_.next();
  if (!e) {
    // Failure sticks, so later calls stop at once. The end of the text leaves it unset, which is
    // how failed() tells the two apart.
    failed_ = true;
    return std::nullopt;
  }
  if (e->kind == xml::EventKind::Eof) return std::nullopt;
  return *e;
}

// The prefix is ignored, so id finds r:id, and the first match wins. The buffer attrs_ is shared
// with attribute_exact and refilled by each call.
std::optional<std::string> XmlPart::attribute(const xml::Event& tag, std::string_view local) {
  if (!reader_.attributes(tag, attrs_)) return std::nullopt;
  for (const auto& a : attrs_) {
    if (local_name(a.name) == local) {
      std::string out;
      if (!xml::unescape_value(a.raw_value, a.value_offset, out)) return std::nullopt;
      return out;
    }
  }
  return std::nullopt;
}

std::optional<std::string> XmlPart::attribute_exact(const xml::Event& tag, std::string_view name) {
  if (!reader_.attributes(tag, attrs_)) return std::nullopt;
  for (const auto& a : attrs_) {
    if (a.name == name) {
      std::string out;
      if (!xml::unescape_value(a.raw_value, a.value_offset, out)) return std::nullopt;
      return out;
    }
  }
  return std::nullopt;
}

void XmlPart::append_text(const xml::Event& e, std::string& out) {
  switch (e.kind) {
    case xml::EventKind::Text:
      xml::append_normalized(e.content, out);
      break;
    case xml::EventKind::CData:
      out.append(e.content);
      break;
    case xml::EventKind::Reference:
      if (auto c = xml::predefined_entity(e.name)) {
        out.push_back(*c);
      } else if (e.name.starts_with('#')) {
        // The name still carries its #, which is cut off here: #65 passes 65 and appends A.
        if (auto cp = xml::char_reference(e.name.substr(1), e.offset)) utf8::append(out, *cp);
      }
      break;
    default:
      break;
  }
}

}  // namespace vesko::xlsx
