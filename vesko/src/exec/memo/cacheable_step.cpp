#include "exec/memo/cacheable_step.hpp"

#include <unicode/uchar.h>

#include "encoding/utf8.hpp"

namespace vesko::memo {

namespace {

bool is_word_char(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  }
  if (c < 0xAA) return false;
  const auto u = static_cast<UChar32>(c);
  return u_hasBinaryProperty(u, UCHAR_ALPHABETIC) || u_getIntPropertyValue(u, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// The scalar that ends right before byte `at`.
char32_t scalar_before(std::string_view text, std::size_t at) {
  std::size_t start = at - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return utf8::next(text, start);
}

}  // namespace

bool is_cacheable_step(std::string_view text) {
  if (text.find_first_of("$%&@") != std::string_view::npos) return false;
  if (text.find("((") != std::string_view::npos) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '(') {
      std::size_t j = i + 1;
      while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
      if (j > i + 1 && j < text.size() && text[j] == ')') return false;
    } else if (text[i] == '_') {
      std::size_t after = i + 1;
      const bool left = i > 0 && is_word_char(scalar_before(text, i));
      const bool right = after < text.size() && is_word_char(utf8::next(text, after));
      if (!left && !right) return false;
    }
  }
  return true;
}

}  // namespace vesko::memo
