#include "encoding/utf8.hpp"

namespace vesko::utf8 {

namespace {

inline unsigned char byte(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

inline bool cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Returns the sequence length if well-formed; otherwise 0 and sets `subpart` to
// the length of the maximal subpart (at least 1) that malformed input consumes.
std::size_t classify(std::string_view s, std::size_t i, std::size_t& subpart) {
  const std::size_t n = s.size();
  const unsigned char b0 = byte(s, i);
  subpart = 1;
  if (b0 < 0x80) return 1;
  unsigned char lo = 0x80, hi = 0xBF;
  std::size_t len;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  std::size_t k = 1;
  for (; k < len; ++k) {
    if (i + k >= n) { subpart = k; return 0; }
    const unsigned char b = byte(s, i + k);
    if (k == 1 ? (b < lo || b > hi) : !cont(b)) { subpart = k; return 0; }
  }
  return len;
}

}  // namespace

std::size_t sequence_length(std::string_view s, std::size_t i) {
  std::size_t sub;
  return classify(s, i, sub);
}

std::size_t valid_up_to(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    // ASCII fast path, eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t w;
      __builtin_memcpy(&w, s.data() + i, 8);
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    if (byte(s, i) < 0x80) { ++i; continue; }
    std::size_t sub;
    const std::size_t len = classify(s, i, sub);
    if (len == 0) return i;
    i += len;
  }
  return n;
}

bool valid(std::string_view s) { return valid_up_to(s) == s.size(); }

char32_t next(std::string_view s, std::size_t& i) {
  const unsigned char b0 = byte(s, i);
  if (b0 < 0x80) { ++i; return b0; }
  std::size_t sub;
  const std::size_t len = classify(s, i, sub);
  if (len == 0) { i += sub; return kReplacement; }
  char32_t c;
  if (len == 2) c = b0 & 0x1F;
  else if (len == 3) c = b0 & 0x0F;
  else c = b0 & 0x07;
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (byte(s, i + k) & 0x3F);
  i += len;
  return c;
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) out.push_back(next(s, i));
  return out;
}

std::size_t count(std::string_view s) {
  std::size_t i = 0, n = 0;
  while (i < s.size()) {
    if (byte(s, i) < 0x80) ++i; else next(s, i);
    ++n;
  }
  return n;
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    if (c >= 0xD800 && c <= 0xDFFF) c = kReplacement;
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c <= 0x10FFFF) {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    append(out, kReplacement);
  }
}

std::string encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append(out, c);
  return out;
}

}  // namespace vesko::utf8
