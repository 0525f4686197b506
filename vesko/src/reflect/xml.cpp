#include "reflect/xml.hpp"

#include "encoding/utf8.hpp"
#include "lexer/lexer.hpp"

namespace vesko::serialize {

std::string xml_name_or_item(std::string_view text) {
  if (text.empty()) return "item";
  std::size_t i = 0;
  const char32_t first = utf8::next(text, i);
  if (first != U'_' && !lexer::is_letter(first)) return "item";
  while (i < text.size()) {
    const char32_t c = utf8::next(text, i);
    const bool punctuation = c == U'-' || c == U'.' || c == U':' || c == U'_';
    if (!punctuation && !lexer::is_alphanumeric(c)) return "item";
  }
  return std::string(text);
}

std::string xml_of_children(const reflect::ReflectTree& tree, std::span<const std::size_t> children,
                            const XmlElementWriter& write_element) {
  std::string out;
  for (std::size_t index : children) {
    const bool present = index < tree.nodes.size() && tree.nodes[index].name;
    const std::string name = present ? xml_name_or_item(*tree.nodes[index].name) : std::string("item");
    write_element(out, index, name);
  }
  return out;
}

}  // namespace vesko::serialize
