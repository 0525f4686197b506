#include "vesko-html/src/whitespace.hpp"

#include "encoding/utf8.hpp"

namespace vesko::html {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t i = begin;
    if (!is_unicode_space(utf8::next(s, i))) break;
    begin = i;
  }
  std::size_t end = begin;
  std::size_t i = begin;
  while (i < s.size()) {
    if (!is_unicode_space(utf8::next(s, i))) end = i;
  }
  return s.substr(begin, end - begin);
}

std::vector<std::string_view> split_unicode_space(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  std::size_t start = 0;
  bool in_piece = false;
  while (i < s.size()) {
    const std::size_t at = i;
    const bool space = is_unicode_space(utf8::next(s, i));
    if (space && in_piece) {
      out.push_back(s.substr(start, at - start));
      in_piece = false;
    } else if (!space && !in_piece) {
      start = at;
      in_piece = true;
    }
  }
  if (in_piece) out.push_back(s.substr(start));
  return out;
}

}  // namespace vesko::html
