/*
 * Decides from the text alone whether markup is XML or HTML. The walk passes over white space,
 * comments, processing instructions and document types until it meets a '<' that could open an
 * element, and that element's name, looked up in a sorted table without regard to ASCII case,
 * settles the answer. An XML declaration at the very start settles it sooner. Text that meets any
 * other character first, or runs out before an element, counts as not XML.
 */
#include "vesko-html/src/markup_kind.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace vesko::html {

namespace {

// The elements of the HTML standard with those it keeps for old pages,
// sorted for a binary search.
constexpr auto kElements = std::to_array<std::string_view>({
    "a", "abbr", "acronym", "address", "applet", "area", "article", "aside", "audio", "b", "base", "basefont",
    "bdi", "bdo", "bgsound", "big", "blink", "blockquote", "body", "br", "button", "canvas", "caption",
    "center", "cite", "code", "col", "colgroup", "data", "datalist", "dd", "del", "details", "dfn", "dialog",
    "dir", "div", "dl", "dt", "em", "embed", "fieldset", "figcaption", "figure", "font", "footer", "form",
    "frame", "frameset", "h1", "h2", "h3", "h4", "h5", "h6", "head", "header", "hgroup", "hr", "html", "i",
    "iframe", "image", "img", "input", "ins", "isindex", "kbd", "keygen", "label", "legend", "li", "link",
    "listing", "main", "map", "mark", "marquee", "menu", "menuitem", "meta", "meter", "multicol", "nav",
    "nextid", "nobr", "noembed", "noframes", "noscript", "object", "ol", "optgroup", "option", "output", "p",
    "param", "picture", "plaintext", "pre", "progress", "q", "rb", "rp", "rt", "rtc", "ruby", "s", "samp",
    "script", "search", "section", "select", "slot", "small", "source", "spacer", "span", "strike", "strong",
    "style", "sub", "summary", "sup", "table", "tbody", "td", "template", "textarea", "tfoot", "th", "thead",
    "time", "title", "tr", "track", "tt", "u", "ul", "var", "video", "wbr", "xmp",
});

bool is_markup_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Where `close` first ends after `from`, or the end of the text.
std::size_t past_close(std::string_view text, std::size_t from, std::string_view close) {
  // A construct that is never closed takes the rest of the text with it, which ends the caller's
  // loop with the answer "not XML".
  const std::size_t at = text.find(close, from);
  return at == std::string_view::npos ? text.size() : at + close.size();
}

}  // namespace

bool is_html_element(std::string_view name) {
  // The longest HTML name has ten letters.
  if (name.empty() || name.size() > 10) return false;
  // The table holds lower-case names only, so a lowered copy is searched; the length test above
  // keeps that copy to ten bytes, just enough for "BLOCKQUOTE".
  std::string lowered(name);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return std::binary_search(kElements.begin(), kElements.end(), std::string_view(lowered));
}

bool markup_is_xml(std::string_view text) {
  if (text.starts_with("<?xml")) return true;
  std::size_t at = 0;
  while (at < text.size()) {
    if (is_markup_space(text[at])) {
      ++at;
      continue;
    }
    if (text[at] != '<') return false;
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("<!--")) {
      // Comments are tested before the general "<!" case, or a '>' inside one would end it. The
      // search starts past the opening four bytes, so its own dashes cannot close it.
      at = past_close(text, at + 4, "-->");
    } else if (rest.starts_with("<?")) {
      at = past_close(text, at + 2, "?>");
    } else if (rest.starts_with("<!")) {
      // A document type names its root, but the element itself decides.
      at = past_close(text, at + 2, ">");
    } else {
      // The name runs from after the '<' to white space, '>' or '/': "<br/>" gives "br", while
      // "</p>" gives an empty name and so opens no element.
      std::size_t end = 1;
      while (end < rest.size() && !is_markup_space(rest[end]) && rest[end] != '>' && rest[end] != '/') ++end;
      const std::string_view name = rest.substr(1, end - 1);
      // "<3" or "< b" opens no element: text, as HTML reads it.
      const auto lead = name.empty() ? 0 : static_cast<unsigned char>(name.front());
      const bool element = (lead >= 'a' && lead <= 'z') || (lead >= 'A' && lead <= 'Z') || lead == '_' || lead >= 0x80;
      return element && !is_html_element(name);
    }
  }
  return false;
}

}  // namespace vesko::html
