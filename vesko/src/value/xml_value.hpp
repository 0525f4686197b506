#pragma once
// Engine values written as XML elements, for the XML renderers. Plain text:
// no declaration, namespace or indentation, and never the self-closing form.

#include <string>
#include <string_view>

#include "value/value.hpp"

namespace vesko {

// The five XML special characters replaced by their entities, "&" first.
// C0 controls that XML 1.0 forbids (all but tab, line feed and carriage
// return) become U+FFFD, so the text stays readable by any XML reader.
std::string xml_escape(std::string_view text);
void xml_escape_to(std::string& out, std::string_view text);

// The name itself when it is a usable element name, else "item".
std::string xml_element_name(std::string_view name);
// The same answer lent: the name itself or the static "item".
std::string_view xml_element_name_view(std::string_view name);

// An attribute name taken from data, made usable and free of prefixes:
// each character that cannot stand where it stands (a colon too) becomes
// '_', and a name that cannot begin as it does gets a leading '_'.
void append_xml_attribute_name(std::string& out, std::string_view name);

// The value as one element named `name` (a list as one element per item, an
// empty list as nothing). Record fields named "@x" become attributes, a field
// named "#text" becomes text content, and every other field a child element.
std::string value_to_xml(const Value& value, std::string_view name);

}  // namespace vesko
