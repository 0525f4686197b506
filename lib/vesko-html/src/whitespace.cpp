#include "vesko-html/src/whitespace.hpp"

#include <cstring>

#include "encoding/utf8.hpp"

namespace vesko::html {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

// Only these lead bytes begin a white-space character above ASCII (U+0085,
// U+00A0, U+1680, U+2000 to U+205F, U+3000); every other byte of a
// multi-byte character is no blank, so it need not be decoded.
bool may_begin_space(unsigned char c) { return c == 0xC2 || c == 0xE1 || c == 0xE2 || c == 0xE3; }

// Whether a blank starts at `i`; `i` moves past it when one does, else by one
// byte (a piece is cut only at blanks, so a byte step inside a character is
// harmless).
bool blank_at(std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return (c >= 0x09 && c <= 0x0D) || c == 0x20;
  }
  if (!may_begin_space(c)) {
    ++i;
    return false;
  }
  std::size_t j = i;
  if (is_unicode_space(utf8::next(s, j))) {
    i = j;
    return true;
  }
  ++i;
  return false;
}

// Calls `f` with each piece between runs of white space, in order.
template <class F>
void each_piece(std::string_view s, F&& f) {
  std::size_t i = 0;
  std::size_t start = 0;
  bool in_piece = false;
  while (i < s.size()) {
    const std::size_t at = i;
    const bool space = blank_at(s, i);
    if (space && in_piece) {
      f(start, at - start);
      in_piece = false;
    } else if (!space && !in_piece) {
      start = at;
      in_piece = true;
    }
  }
  if (in_piece) f(start, s.size() - start);
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t i = begin;
    if (!blank_at(s, i)) break;
    begin = i;
  }
  // From the end back: a character starts at the last byte that is no
  // continuation byte.
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    std::size_t i = start;
    if (!blank_at(s, i) || i != end) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::vector<std::string_view> split_unicode_space(std::string_view s) {
  std::vector<std::string_view> out;
  each_piece(s, [&](std::size_t from, std::size_t n) { out.push_back(s.substr(from, n)); });
  return out;
}

std::size_t collapse_unicode_space(std::string_view s, char* out) {
  std::size_t written = 0;
  // A piece starts no earlier than where it is written: moving it is safe in place.
  each_piece(s, [&](std::size_t from, std::size_t n) {
    if (written) out[written++] = ' ';
    if (out + written != s.data() + from) std::memmove(out + written, s.data() + from, n);
    written += n;
  });
  return written;
}

std::size_t collapsed_size(std::string_view s) {
  std::size_t size = 0;
  each_piece(s, [&](std::size_t, std::size_t n) { size += n + (size ? 1 : 0); });
  return size;
}

}  // namespace vesko::html
