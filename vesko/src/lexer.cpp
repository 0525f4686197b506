#include "lexer.hpp"

#include <unicode/uchar.h>

#include "utf8.hpp"

namespace vesko::lexer {

bool is_whitespace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_letter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_name_char(char32_t c) {
  return c == '*' || c == '+' || c == '-' || c == '.' || c == '_' || is_alphanumeric(c);
}

bool has_non_word_char(std::u32string_view chars) {
  for (char32_t c : chars)
    if (c != '_' && !is_alphanumeric(c)) return true;
  return false;
}

bool has_non_word_char(std::string_view utf8_text) {
  std::size_t i = 0;
  while (i < utf8_text.size()) {
    const char32_t c = utf8::next(utf8_text, i);
    if (c != '_' && !is_alphanumeric(c)) return true;
  }
  return false;
}

std::optional<std::uint64_t> read_count(std::u32string_view chars, std::size_t& pos) {
  while (pos < chars.size() && is_whitespace(chars[pos])) ++pos;
  bool any = false, overflow = false;
  std::uint64_t value = 0;
  while (pos < chars.size() && chars[pos] >= '0' && chars[pos] <= '9') {
    any = true;
    const std::uint64_t digit = chars[pos] - '0';
    if (value > (UINT64_MAX - digit) / 10) overflow = true;
    else value = value * 10 + digit;
    ++pos;
  }
  while (pos < chars.size() && is_whitespace(chars[pos])) ++pos;
  if (!any || overflow) return std::nullopt;
  return value;
}

Token glued_name(std::string_view text) { return tok::Name{std::string(text), false, true}; }

bool is_option_name(std::string_view text) {
  std::size_t i = 0;
  if (text.empty() || text[0] != '-') return false;
  i = 1;
  if (i >= text.size() || !is_letter(utf8::next(text, i))) return false;
  while (i < text.size()) {
    const char32_t c = utf8::next(text, i);
    if (c != '-' && c != '_' && !is_alphanumeric(c)) return false;
  }
  return true;
}

Result<Lexed> lex(std::string_view) { return fail(VeskoError::unsupported("the lexer is being written")); }

Result<std::vector<Token>> lex_tokens(std::string_view text) {
  auto lexed = lex(text);
  if (!lexed) return fail(std::move(lexed.error()));
  return std::move(lexed->tokens);
}

}  // namespace vesko::lexer
