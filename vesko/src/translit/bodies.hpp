#pragma once
// What the scheme bodies share: dense indexes over the row tables, the
// precomputed capital forms of every replacement, the character properties of
// the case rule, and the appending form of each body (so the script-detecting
// scheme writes every run straight into one output).

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "translit/tables.hpp"
#include "translit/translit.hpp"
#include "encoding/utf8.hpp"

namespace vesko::translit::detail {

// The rows of one table indexed by code point over the span of their keys;
// built so that the first row with a key wins, as a pass over the rows would.
class RowIndex {
 public:
  explicit RowIndex(std::span<const Row> rows);
  const Row* find(char32_t c) const {
    const std::size_t off = static_cast<std::size_t>(c) - base_;
    return c >= base_ && off < slots_.size() ? slots_[off] : nullptr;
  }

 private:
  char32_t base_ = 0;
  std::vector<const Row*> slots_;
};

// A replacement with the two capitalised forms the case rule writes.
struct Cased {
  std::string_view lower;
  std::string upper;  // every character by its full uppercase mapping
  std::string title;  // the first character by its full uppercase mapping
};
Cased make_cased(std::string_view text);

// A cased table: its index and the capital forms of every row, in row order.
class CasedTable {
 public:
  explicit CasedTable(std::span<const Row> rows);
  const Cased* find(char32_t key) const {
    const std::size_t off = static_cast<std::size_t>(key) - base_;
    return key >= base_ && off < slots_.size() ? slots_[off] : nullptr;
  }

 private:
  std::vector<Cased> forms_;  // in row order
  char32_t base_ = 0;
  std::vector<const Cased*> slots_;
};

// Character properties of the case rule, cached below U+0590 (Latin, Greek,
// Cyrillic, Armenian: the blocks the cased schemes read); ICU answers above.
inline constexpr char32_t kCachedBelow = 0x590;
struct CaseCache {
  char16_t lower[kCachedBelow];
  unsigned char flags[kCachedBelow];  // kUpper | kLetter
};
inline constexpr unsigned char kUpper = 1;
inline constexpr unsigned char kLetter = 2;
// Built on first use, so a caller during static initialisation still finds it.
const CaseCache& case_cache();

char32_t lower_first_slow(char32_t c);
bool is_upper_slow(char32_t c);
bool is_letter_slow(char32_t c);

// First character of the full lowercase mapping. (The only full mapping that
// differs from the simple one, U+0130, starts with the same character.)
inline char32_t lower_first(char32_t c, const CaseCache& cache = case_cache()) {
  return c < kCachedBelow ? cache.lower[c] : lower_first_slow(c);
}
// The Uppercase property.
inline bool is_upper(char32_t c, const CaseCache& cache = case_cache()) {
  return c < kCachedBelow ? (cache.flags[c] & kUpper) != 0 : is_upper_slow(c);
}
// A-Z, a-z or the Alphabetic property.
inline bool is_letter(char32_t c, const CaseCache& cache = case_cache()) {
  return c < kCachedBelow ? (cache.flags[c] & kLetter) != 0 : is_letter_slow(c);
}

// Decodes the character at s[i] and advances i; well-formed text takes the
// inline path, anything else the checked decoder (which yields U+FFFD).
inline char32_t decode(std::string_view s, std::size_t& i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = b(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  const std::size_t n = s.size();
  if (b0 >= 0xC2 && b0 < 0xE0 && i + 1 < n && (b(i + 1) & 0xC0) == 0x80) {
    const char32_t c = (char32_t{b0} & 0x1F) << 6 | (b(i + 1) & 0x3F);
    i += 2;
    return c;
  }
  if (b0 >= 0xE0 && b0 < 0xF0 && i + 2 < n && (b(i + 1) & 0xC0) == 0x80 && (b(i + 2) & 0xC0) == 0x80) {
    const char32_t c = (char32_t{b0} & 0x0F) << 12 | char32_t{b(i + 1) & 0x3Fu} << 6 | (b(i + 2) & 0x3F);
    if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
      i += 3;
      return c;
    }
  }
  return utf8::next(s, i);
}

inline void append(std::string& out, char32_t c) {
  if (c < 0x80) out.push_back(static_cast<char>(c));
  else utf8::append(out, c);
}

// What a context rule sees around the position being mapped.
struct Neighbours {
  bool has_prev = false;
  char32_t prev = 0;
  bool has_next = false;
  char32_t next = 0;
};

// The letter-mapping rule: for each character, pick(key, neighbours) gives
// its replacement (null: the character is copied); an uppercase character
// writes the replacement in full capitals when a neighbour in the same text
// is uppercase too, else with its first character capitalised.
template <class Pick>
void map_letters(std::string_view text, std::string& out, Pick&& pick) {
  if (text.empty()) return;
  const CaseCache& cache = case_cache();
  std::size_t i = 0;
  Neighbours nb;
  char32_t cur = decode(text, i);
  bool cur_upper = is_upper(cur, cache);
  bool prev_upper = false;
  for (;;) {
    nb.has_next = i < text.size();
    nb.next = nb.has_next ? decode(text, i) : 0;
    const bool next_upper = nb.has_next && is_upper(nb.next, cache);
    const Cased* m = pick(lower_first(cur, cache), nb);
    if (m == nullptr) append(out, cur);
    else if (!cur_upper) out += m->lower;
    else if (prev_upper || next_upper) out += m->upper;
    else out += m->title;
    if (!nb.has_next) break;
    nb.has_prev = true;
    nb.prev = cur;
    prev_upper = cur_upper;
    cur = nb.next;
    cur_upper = next_upper;
  }
}

// Appending forms of the bodies; `out` may already hold earlier output, which
// no body looks at.
void append_cyrillic(std::string_view text, CyrillicScheme scheme, std::string& out);
void append_greek(std::string_view text, std::string& out);
void append_armenian(std::string_view text, std::string& out);
void append_georgian(std::string_view text, std::string& out);
void append_thai(std::string_view text, std::string& out);
void append_hebrew(std::string_view text, std::string& out);
void append_arabic(std::string_view text, std::string& out);
void append_devanagari(std::string_view text, std::string& out);
void append_kana(std::string_view text, std::string& out);

// Characters that Form C leaves as they are whatever surrounds them (quick
// check Yes, combining class 0), as far as the cheap test below goes: below
// U+0300 and the Cyrillic block without its combining marks.
inline bool nfc_stable(char32_t c) {
  return c < 0x300 || (c >= 0x400 && c < 0x483) || (c >= 0x488 && c < 0x530);
}
// Whether text is well-formed and made only of such characters (of at most
// two bytes), which makes it Form C without asking ICU: the common case of
// Latin and Cyrillic text.
bool plainly_nfc(std::string_view text);

// Canonical normalisation through ICU; `text` itself comes back (as a view)
// when it is already in the form. Ill-formed UTF-8 is repaired with U+FFFD
// first so every body can rely on well-formed input.
std::string_view to_nfc(std::string_view text, std::string& storage);
std::string_view to_nfd(std::string_view text, std::string& storage);
void append_nfc(std::string_view text, std::string& out);

// The last character of out[from..], or 0 when there is none; its byte offset
// goes to *at.
char32_t last_char(const std::string& out, std::size_t from, std::size_t* at = nullptr);

}  // namespace vesko::translit::detail
