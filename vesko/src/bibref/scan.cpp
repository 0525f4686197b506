/*
 * Classifies characters and cuts slices out of UTF-8 text for the reference readers. ASCII is
 * decided by plain comparisons; other characters are decoded with utf8::next and, for letters and
 * case, looked up in ICU. The trimming functions return views into the caller's text, which must
 * outlive them, while lower builds a new string. Backward scans step to a possible lead byte and
 * then decode forward to confirm the character.
 */
#include "bibref/scan.hpp"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "encoding/utf8.hpp"

namespace vesko::bibref::scan {

bool is_letter(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  // U+00AA is the first alphabetic character above ASCII, so anything lower skips the ICU lookup.
  return c >= 0xAA && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_upper(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return c >= 0xC0 && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

char32_t first_char(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t i = 0;
  return utf8::next(s, i);
}

bool starts_upper(std::string_view s) { return !s.empty() && is_upper(first_char(s)); }
bool starts_letter(std::string_view s) { return !s.empty() && is_letter(first_char(s)); }

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (!is_space(b)) break;
      ++i;
      continue;
    }
    std::size_t j = i;
    if (!is_space(utf8::next(s, j))) break;
    i = j;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    const unsigned char b = static_cast<unsigned char>(s[end - 1]);
    if (b < 0x80) {
      if (!is_space(b)) break;
      --end;
      continue;
    }
    // Step back to the lead byte of the last character.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t j = start;
    const char32_t c = utf8::next(s, j);
    // If decoding from start does not finish exactly at end, the bytes are not one whole
    // character, and trimming stops instead of cutting into them.
    if (j != end || !is_space(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view strip_trailing(std::string_view s, char c) {
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

std::string_view strip_leading(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  return s;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

std::string lower(std::string_view s) {
  bool ascii = true;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  // ICU indexes with 32-bit lengths; a longer text is lower-cased in ASCII only.
  if (ascii || s.size() > 0x7FFFFFFF) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale keeps the result the same on every machine; under Turkish rules "I" would not
  // become "i". The byte length can change, so offsets into s do not carry over.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// "Smith J" gives "J", a text without white space comes back whole, and one ending in white space
// gives the empty view.
std::string_view last_word(std::string_view s) {
  std::size_t end = s.size();
  std::size_t start = end;
  while (start > 0) {
    std::size_t lead = start - 1;
    while (lead > 0 && start - lead < 4 && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80) --lead;
    std::size_t j = lead;
    const char32_t c = utf8::next(s, j);
    // Malformed bytes are not white space, so they stay part of the word.
    if (j == start && is_space(c)) break;
    start = lead;
  }
  return s.substr(start, end - start);
}

}  // namespace vesko::bibref::scan
