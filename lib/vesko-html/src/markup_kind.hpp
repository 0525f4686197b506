#pragma once
// Telling XML from HTML by content, for text that comes without a name that
// says which (standard input, a file without an extension): XML when it
// opens with an XML declaration or its first element is none of HTML's,
// HTML otherwise. "<library><book>" is XML, "<p>Hi" and "<!DOCTYPE html>"
// are HTML.

#include <string_view>

namespace vesko::html {

// Whether the name is an element of HTML, current or obsolete (ASCII case
// ignored); SVG and MathML roots are not: a document of theirs is XML.
bool is_html_element(std::string_view name);

// Whether markup is XML by the rule above. The text starts at its first
// character after a byte-order mark and white space, as callers strip them;
// comments, processing instructions and a document type before the first
// element are passed over. Text that does not open with '<' is not XML.
bool markup_is_xml(std::string_view text);

}  // namespace vesko::html
