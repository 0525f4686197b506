/*
 * Renders each value of a literal list as plain text first and then decides, by a test of its
 * characters, whether that text can stand bare or must be quoted.
 */
#include "unparse/list_items.hpp"

#include "encoding/utf8.hpp"
#include "unparse/internal.hpp"

namespace vesko::unparse {

namespace {

bool bare_word(std::string_view text) {
  if (text.empty() || text.front() == '.') return false;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = utf8::next(text, i);
    if (!detail::is_alphanumeric(c) && c != U'+' && c != U'-' && c != U'.' && c != U'_') return false;
  }
  return true;
}

}  // namespace

std::string write_word(std::string_view text) {
  return bare_word(text) ? std::string(text) : value::quote_literal(text);
}

std::vector<std::string> literal_list_items(std::span<const Value> items) {
  std::vector<std::string> out;
  out.reserve(items.size());
  std::string text;
  // One buffer serves all the items, so it is emptied before each value is written.
  for (const Value& v : items) {
    text.clear();
    value::write_text(v, text);
    out.push_back(write_word(text));
  }
  return out;
}

}  // namespace vesko::unparse
