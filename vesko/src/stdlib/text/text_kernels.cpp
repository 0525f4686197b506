#include "stdlib/text/text_kernels.hpp"

#include <libstemmer.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "encoding/breaks.hpp"
#include "encoding/byte_scan.hpp"
#include "encoding/utf8.hpp"

namespace vesko::stdlib {

namespace {

// ---- Scanning ----------------------------------------------------------

using encoding::is_ascii;

bool ascii_letter(char32_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool ascii_space(char32_t c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

bool is_letter(char32_t c) { return c < 0x80 ? ascii_letter(c) : u_isUAlphabetic(static_cast<UChar32>(c)) != 0; }

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_space(char32_t c) { return c < 0x80 ? ascii_space(c) : u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

bool is_mark(char32_t c) {
  if (c < 0x300) return false;
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK;
}

constexpr char32_t kAcute = 0x0301;
constexpr char32_t kGrave = 0x0300;
constexpr char32_t kDiaeresis = 0x0308;

bool is_yo(char32_t c) { return c == 0x0401 || c == 0x0451; }
bool is_ye(char32_t c) { return c == 0x0415 || c == 0x0435; }

// The full lower-case mapping of one character (at most three characters);
// İ is the one unconditional mapping that differs from the simple one.
std::size_t full_lower(char32_t c, char32_t (&out)[3]) {
  if (c == 0x0130) {
    out[0] = 'i';
    out[1] = 0x0307;
    return 2;
  }
  out[0] = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
  return 1;
}

void append_full_lower(char32_t c, std::string& out) {
  char32_t mapped[3];
  const std::size_t n = full_lower(c, mapped);
  for (std::size_t i = 0; i < n; ++i) utf8::append(out, mapped[i]);
}

void append_full_upper(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 0x20 : c));
    return;
  }
  UChar src[2];
  int32_t src_len = 0;
  U16_APPEND_UNSAFE(src, src_len, static_cast<UChar32>(c));
  UChar dest[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_strToUpper(dest, 8, src, src_len, "", &status);
  if (U_FAILURE(status)) {
    utf8::append(out, c);
    return;
  }
  for (int32_t i = 0; i < n;) {
    UChar32 mapped = 0;
    U16_NEXT(dest, i, n, mapped);
    utf8::append(out, static_cast<char32_t>(mapped));
  }
}

// The code points of a vowel set, searched linearly: sets are a few dozen characters.
std::u32string code_points(std::string_view text) { return utf8::decode(text); }

bool is_vowel(char32_t c, std::u32string_view vowels) {
  char32_t mapped[3];
  const std::size_t n = full_lower(c, mapped);
  for (std::size_t i = 0; i < n; ++i) {
    if (vowels.find(mapped[i]) != std::u32string_view::npos) return true;
  }
  return false;
}

// ---- Per-thread ICU and stemmer objects -------------------------------

struct CaseMapDeleter {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

UCaseMap* case_map() {
  thread_local std::unique_ptr<UCaseMap, CaseMapDeleter> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, CaseMapDeleter>(ucasemap_open("", 0, &status));
  }();
  return map.get();
}

// Walks the segments of `text` as byte ranges of the UTF-8 text.
template <class F>
bool for_each_segment(encoding::BreakUnit unit, std::string_view text, F&& f) {
  return encoding::for_each_break(unit, text, [&](std::size_t start, std::size_t end) {
    f(text.substr(start, end - start));
  });
}

constexpr const char* kStemAlgorithms[] = {"arabic",    "danish",  "dutch",     "english", "finnish",  "french",
                                           "german",    "greek",   "hungarian", "italian", "norwegian", "portuguese",
                                           "romanian",  "russian", "spanish",   "swedish", "tamil",    "turkish"};
static_assert(std::size(kStemAlgorithms) == std::size(kStemLanguages));

struct Stemmers {
  std::array<sb_stemmer*, std::size(kStemLanguages)> by_language{};
  ~Stemmers() {
    for (sb_stemmer* s : by_language) {
      if (s != nullptr) sb_stemmer_delete(s);
    }
  }
  sb_stemmer* get(std::size_t language) {
    sb_stemmer*& s = by_language[language];
    if (s == nullptr) s = sb_stemmer_new(kStemAlgorithms[language], "UTF_8");
    return s;
  }
};

const icu::Normalizer2* normalizer(bool composed) {
  UErrorCode status = U_ZERO_ERROR;
  return composed ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
}

std::string normalized(std::string_view text, bool composed) {
  if (is_ascii(text)) return std::string(text);
  const icu::Normalizer2* form = normalizer(composed);
  UErrorCode status = U_ZERO_ERROR;
  if (form == nullptr) return std::string(text);
  const icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
  if (form->isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return std::string(text);
  status = U_ZERO_ERROR;
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  icu::StringByteSink<std::string> sink(&out);
  form->normalizeUTF8(0, piece, sink, nullptr, status);
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

enum class Case : std::uint8_t { Upper, Lower, Fold };

// A two-byte sequence of the basic Cyrillic block U+0400..U+045F at `i`, as
// its code point; 0 when the bytes there are anything else. Its capitals
// U+0400..U+042F pair one to one with its small letters U+0430..U+045F.
unsigned cyrillic_at(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if ((c != 0xD0 && c != 0xD1) || i + 1 == text.size()) return 0;
  const auto d = static_cast<unsigned char>(text[i + 1]);
  if (d < 0x80 || d > 0xBF) return 0;
  const unsigned cp = ((c & 0x1Fu) << 6) | (d & 0x3Fu);
  return cp <= 0x045F ? cp : 0;
}

unsigned cyrillic_lower(unsigned cp) { return cp < 0x0410 ? cp + 0x50 : cp < 0x0430 ? cp + 0x20 : cp; }
unsigned cyrillic_upper(unsigned cp) { return cp >= 0x0450 ? cp - 0x50 : cp >= 0x0430 ? cp - 0x20 : cp; }

// Appends a code point of U+0080..U+07FF as its two bytes.
void append_two_bytes(unsigned cp, std::string& out) {
  out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
  out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
}

// Sixteen bytes at a time, in the compiler's portable vectors: a byte's
// lane compares to all ones or zero, and masks select the changes.
using Bytes16 = unsigned char __attribute__((vector_size(16)));

template <class M>
Bytes16 lanes(M mask) {
  return reinterpret_cast<Bytes16>(mask);
}

// The lanes holding a byte in first..last.
Bytes16 within(Bytes16 v, unsigned char first, unsigned char last) {
  return lanes(static_cast<Bytes16>(v - first) <= static_cast<unsigned char>(last - first));
}

Bytes16 equal(Bytes16 v, unsigned char c) { return lanes(v == c); }

// The lanes holding a lead byte this mapping reads: Latin-1's two and basic
// Cyrillic's two.
Bytes16 two_byte_leads(Bytes16 v) { return equal(v, 0xC2) | equal(v, 0xC3) | equal(v, 0xD0) | equal(v, 0xD1); }

bool any(Bytes16 v) {
  std::uint64_t halves[2];
  std::memcpy(halves, &v, 16);
  return (halves[0] | halves[1]) != 0;
}

Bytes16 load16(const char* at) {
  Bytes16 v;
  std::memcpy(&v, at, 16);
  return v;
}

// The `m` (under sixteen) bytes at `at`, the other lanes zero. Sixteen bytes
// that stay within one page are read whole, past the text, and the lanes
// beyond it cleared: a copy through memory would stall the read after it.
// The page holds the text's own bytes, so the read cannot fault.
__attribute__((no_sanitize("address"))) Bytes16 load_short(const char* at, std::size_t m) {
  static constexpr unsigned char kKeep[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  constexpr std::uintptr_t kPage = 4096;
  if ((reinterpret_cast<std::uintptr_t>(at) & (kPage - 1)) <= kPage - 16) {
    Bytes16 v;
    __builtin_memcpy(&v, at, 16);
    return v & load16(reinterpret_cast<const char*>(kKeep) + 16 - m);
  }
  Bytes16 v{};
  std::memcpy(&v, at, m);
  return v;
}

// The lanes moved one on, `before` entering first; and one back, `after`
// entering last. A general shuffle, or setting one lane, would go through
// memory.
#if defined(__SSE2__)
Bytes16 bytes_before(Bytes16 v, unsigned char before = 0) {
  return std::bit_cast<Bytes16>(
      _mm_or_si128(_mm_slli_si128(std::bit_cast<__m128i>(v), 1), _mm_cvtsi32_si128(before)));
}
Bytes16 bytes_after(Bytes16 v, unsigned char after) {
  return std::bit_cast<Bytes16>(_mm_or_si128(_mm_srli_si128(std::bit_cast<__m128i>(v), 1),
                                             _mm_slli_si128(_mm_cvtsi32_si128(after), 15)));
}
#else
// A text's first byte is the lowest of the lanes read as one number.
static_assert(std::endian::native == std::endian::little);
Bytes16 bytes_before(Bytes16 v, unsigned char before = 0) {
  return std::bit_cast<Bytes16>(std::bit_cast<unsigned __int128>(v) << 8 | before);
}
Bytes16 bytes_after(Bytes16 v, unsigned char after) {
  return std::bit_cast<Bytes16>(std::bit_cast<unsigned __int128>(v) >> 8 |
                                static_cast<unsigned __int128>(after) << 120);
}
#endif

// Sixteen bytes starting at a character, read for the mappings: each
// lane's neighbours (the byte before it, a pair's lead for its continuation
// byte; the byte after it, a lead's continuation byte) and the bytes no
// mapping here takes.
struct Block {
  Bytes16 b, prev, next, cont, after_c3, after_d0, after_d1, micro, bad;
};

// `after` is the byte after the sixteen (zero at the text's end).
Block read_block(Bytes16 b, unsigned char after) {
  const Bytes16 prev = bytes_before(b);
  Block k{b,
          prev,
          bytes_after(b, after),
          within(b, 0x80, 0xBF),
          equal(prev, 0xC3),
          equal(prev, 0xD0),
          equal(prev, 0xD1),
          equal(prev, 0xC2) & equal(b, 0xB5),
          {}};
  // Every byte of 0x80 and over is one of the leads or follows one, every
  // lead is followed, and Cyrillic stops at U+045F.
  k.bad = (lanes(b > 0x7F) & ~(two_byte_leads(b) | k.cont)) | (k.cont ^ two_byte_leads(prev)) |
          (k.after_d1 & within(b, 0xA0, 0xBF));
  return k;
}

Bytes16 lowered(const Block& k) {
  const Bytes16 b = k.b;
  Bytes16 add = (within(b, 'A', 'Z') | (k.after_d0 & within(b, 0x90, 0x9F)) |
                 (k.after_c3 & within(b, 0x80, 0x9E) & ~equal(b, 0x97))) &
                0x20;
  // U+0400..U+040F lower to U+0450..U+045F, U+0420..U+042F to U+0440..U+044F.
  add |= (k.after_d0 & within(b, 0x80, 0x8F)) & 0x10;
  const Bytes16 sub = (k.after_d0 & within(b, 0xA0, 0xAF)) & 0x20;
  add |= (equal(b, 0xD0) & (within(k.next, 0x80, 0x8F) | within(k.next, 0xA0, 0xAF))) & 0x01;
  return b + add - sub;
}

// The lanes whose capitals are two letters (ß) or lie elsewhere (µ, ÿ).
Bytes16 raised_elsewhere(const Block& k) { return k.micro | (k.after_c3 & (equal(k.b, 0x9F) | equal(k.b, 0xBF))); }

Bytes16 raised(const Block& k) {
  const Bytes16 b = k.b;
  Bytes16 sub = (within(b, 'a', 'z') | (k.after_d0 & within(b, 0xB0, 0xBF)) |
                 (k.after_c3 & within(b, 0xA0, 0xBE) & ~equal(b, 0xB7))) &
                0x20;
  // U+0450..U+045F rise to U+0400..U+040F, U+0440..U+044F to U+0420..U+042F.
  sub |= (k.after_d1 & within(b, 0x90, 0x9F)) & 0x10;
  const Bytes16 add = (k.after_d1 & within(b, 0x80, 0x8F)) & 0x20;
  sub |= equal(b, 0xD1) & 0x01;
  return b + add - sub;
}

// Sixteen bytes mapped; false when a byte is one the mapping does not take.
bool case_block(Bytes16 b, unsigned char after, Case which, Bytes16& out) {
  const Block k = read_block(b, after);
  if (which == Case::Upper) {
    if (any(k.bad | raised_elsewhere(k))) return false;
    out = raised(k);
    return true;
  }
  if (any(k.bad)) return false;
  out = lowered(k);
  if (which == Case::Fold) {
    // ß folds to "ss".
    const Bytes16 sharp_s = (k.after_c3 & equal(b, 0x9F)) | (equal(b, 0xC3) & equal(k.next, 0x9F));
    out = (out & ~sharp_s) | (sharp_s & 's');
  }
  return true;
}

// Sixteen bytes in title case: a letter after a letter lowers, any other
// letter rises. `in_run` tells whether a letter came just before them, and
// on return whether the first `used` of them end in one. False when a byte
// is one the mapping does not take.
bool title_block(Bytes16 b, unsigned char after, std::size_t used, bool& in_run, Bytes16& out) {
  const Block k = read_block(b, after);
  // Every character of the Cyrillic block is a letter, and of Latin-1's
  // second half all but × and ÷.
  const Bytes16 signs = equal(b, 0x97) | equal(b, 0xB7);
  const Bytes16 letters = within(b | 0x20, 'a', 'z') |
                          (equal(b, 0xC3) & ~(equal(k.next, 0x97) | equal(k.next, 0xB7))) |
                          (k.after_c3 & ~signs) | equal(b, 0xD0) | equal(b, 0xD1) | k.after_d0 | k.after_d1;
  // Whether the character before each lane's is a letter; a continuation
  // byte goes with its lead.
  const Bytes16 before = bytes_before(letters, in_run ? 0xFF : 0);
  const Bytes16 low = (before & ~k.cont) | (bytes_before(before) & k.cont);
  // ª and º map with the case library, as do µ, ß and ÿ where they rise.
  const Bytes16 bad = k.bad | k.micro | (equal(k.prev, 0xC2) & (equal(b, 0xAA) | equal(b, 0xBA))) |
                      (raised_elsewhere(k) & ~low);
  if (any(bad)) return false;
  out = (lowered(k) & low) | (raised(k) & ~low);
  in_run = letters[used - 1] != 0;
  return true;
}

// Steps over the text sixteen bytes at a time and writes over `out`, as
// long as the text, each block `map(block, byte after it, lanes taken, result)`
// makes of it. A lead in the last lane is taken again with its pair, as the
// next step's first (fifteen lanes taken); one that ends the text has no
// pair. False (with `out` unspecified) once a block is refused.
template <class Map>
bool map_blocks(std::string_view text, std::string& out, Map&& map) {
  const std::size_t n = text.size();
  const char* in = text.data();
  bool mapped = true;
  // Each step writes all sixteen bytes; the buffer has room past the text.
  out.resize_and_overwrite(n + 16, [&](char* o, std::size_t) -> std::size_t {
    std::size_t i = 0;
    while (i < n) {
      const std::size_t m = n - i;
      const Bytes16 b = m >= 16 ? load16(in + i) : load_short(in + i, m);
      const unsigned char after = m > 16 ? static_cast<unsigned char>(in[i + 16]) : 0;
      const bool split = b[15] >= 0xC2;
      Bytes16 r;
      if ((split && m == 16) || !map(b, after, split ? 15 : 16, r)) {
        mapped = false;
        return 0;
      }
      std::memcpy(o + i, &r, 16);
      i += split ? 15 : 16;
    }
    return n;
  });
  return mapped;
}

// Maps a text of ASCII, Latin-1 and the basic Cyrillic block (U+0400..U+045F)
// without ICU. In Latin-1 every capital lowers by 0x20 in its last byte, and
// so every small letter rises, but for ß, µ and ÿ, whose capitals are two
// letters or lie elsewhere; ß folds to "ss", in as many bytes. In Cyrillic
// the capitals U+0400..U+042F pair one to one with the small letters
// U+0430..U+045F, each in two bytes. The result is as long as the text.
// False (with `out` unspecified) for any other text, which ICU maps.
bool two_byte_case(std::string_view text, Case which, std::string& out) {
  return map_blocks(text, out, [which](Bytes16 b, unsigned char after, std::size_t, Bytes16& r) {
    return case_block(b, after, which, r);
  });
}

// Writes the mapped text over `out` (its storage reused).
void mapped_case_into(std::string_view text, Case which, std::string& out) {
  if (two_byte_case(text, which, out)) return;
  UCaseMap* map = case_map();
  out.resize(text.size() + text.size() / 2 + 16);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const auto call = which == Case::Upper ? ucasemap_utf8ToUpper : ucasemap_utf8ToLower;
    const int32_t n = call(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                           static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(n));
      continue;
    }
    if (U_FAILURE(status)) break;
    out.resize(static_cast<std::size_t>(n));
    return;
  }
  out.assign(text);
}

}  // namespace

std::string upper(std::string_view text) {
  std::string out;
  mapped_case_into(text, Case::Upper, out);
  return out;
}
std::string lower(std::string_view text) {
  std::string out;
  mapped_case_into(text, Case::Lower, out);
  return out;
}
void upper_into(std::string_view text, std::string& out) { mapped_case_into(text, Case::Upper, out); }
void lower_into(std::string_view text, std::string& out) { mapped_case_into(text, Case::Lower, out); }

namespace {

// A two-byte sequence of U+0080..U+00FF at `i`, as its code point; 0 when
// the bytes there are anything else.
unsigned latin1_at(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if ((c != 0xC2 && c != 0xC3) || i + 1 == text.size()) return 0;
  const auto d = static_cast<unsigned char>(text[i + 1]);
  if (d < 0x80 || d > 0xBF) return 0;
  return (c == 0xC2 ? 0x80u : 0xC0u) + (d - 0x80u);
}

// Appends U+0080..U+00FF as its two bytes.
void append_latin1(unsigned cp, std::string& out) {
  out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
  out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
}

}  // namespace

std::string title(std::string_view text) {
  std::string out;
  title_into(text, out);
  return out;
}

namespace {

// Title case of a text of ASCII, Latin-1 and basic Cyrillic written over
// `out`, as long as the text; false (with `out` unspecified) at a character
// that title_into leaves to ICU.
bool two_byte_title(std::string_view text, std::string& out) {
  bool in_run = false;
  return map_blocks(text, out, [&in_run](Bytes16 b, unsigned char after, std::size_t taken, Bytes16& r) {
    return title_block(b, after, taken, in_run, r);
  });
}

}  // namespace

void title_into(std::string_view text, std::string& out) {
  if (two_byte_title(text, out)) return;
  out.clear();
  out.reserve(text.size());
  bool in_run = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      ++i;
      if (ascii_letter(byte)) {
        out.push_back(static_cast<char>(in_run ? (byte | 0x20) : (byte & ~0x20)));
        in_run = true;
      } else {
        out.push_back(static_cast<char>(byte));
        in_run = false;
      }
      continue;
    }
    // Latin-1 without ICU: no marks there; its letters map by 0x20 but for
    // ª, µ, º, ß and ÿ, which ICU maps below.
    if (const unsigned cp = latin1_at(text, i); cp != 0 && cp != 0xAA && cp != 0xB5 && cp != 0xBA &&
                                                !(!in_run && (cp == 0xDF || cp == 0xFF))) {
      i += 2;
      if (cp < 0xC0 || cp == 0xD7 || cp == 0xF7) {
        append_latin1(cp, out);
        in_run = false;
      } else {
        append_latin1(in_run ? (cp <= 0xDE ? cp + 0x20 : cp) : (cp >= 0xE0 ? cp - 0x20 : cp), out);
        in_run = true;
      }
      continue;
    }
    // Basic Cyrillic: every character a letter, its title form its capital.
    if (const unsigned cp = cyrillic_at(text, i); cp != 0) {
      i += 2;
      append_two_bytes(in_run ? cyrillic_lower(cp) : cyrillic_upper(cp), out);
      in_run = true;
      continue;
    }
    const std::size_t at = i;
    const char32_t c = utf8::next(text, i);
    if (is_letter(c)) {
      if (in_run) {
        append_full_lower(c, out);
      } else {
        append_full_upper(c, out);
      }
      in_run = true;
    } else {
      out.append(text.substr(at, i - at));
      // A combining mark belongs to the letter before it and keeps its run going.
      in_run = in_run && is_mark(c);
    }
  }
}

std::string_view trim(std::string_view text, bool start, bool end) {
  std::size_t first = 0;
  if (start) {
    while (first < text.size()) {
      std::size_t next = first;
      if (!is_space(utf8::next(text, next))) break;
      first = next;
    }
  }
  std::size_t last = text.size();
  if (end) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    while (last > first) {
      auto prev = static_cast<int32_t>(last);
      UChar32 c = 0;
      U8_PREV(bytes, static_cast<int32_t>(first), prev, c);
      if (c < 0 || !is_space(static_cast<char32_t>(c))) break;
      last = static_cast<std::size_t>(prev);
    }
  }
  return text.substr(first, last - first);
}

std::string keep_classes(std::string_view text, bool letters, bool digits, std::string_view extra) {
  const std::u32string kept = code_points(extra);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const char32_t c = utf8::next(text, i);
    const bool keep = (letters && is_letter(c)) || (digits && is_numeric(c)) ||
                      (!kept.empty() && kept.find(c) != std::u32string::npos);
    if (keep) out.append(text.substr(at, i - at));
  }
  return out;
}

std::string casefold(std::string_view text) {
  std::string out;
  casefold_into(text, out);
  return out;
}

void casefold_into(std::string_view text, std::string& out) {
  if (two_byte_case(text, Case::Fold, out)) return;
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 0x20 : byte));
      ++i;
      continue;
    }
    // Latin-1 without ICU: capitals lower by 0x20, ß folds to ss, and the
    // rest (µ and ÿ among them) stay as they are.
    if (const unsigned cp = latin1_at(text, i); cp != 0) {
      i += 2;
      if (cp == 0xDF) {
        out += "ss";
      } else {
        append_latin1(cp >= 0xC0 && cp <= 0xDE && cp != 0xD7 ? cp + 0x20 : cp, out);
      }
      continue;
    }
    // Basic Cyrillic folds as it lowers, one to one in two bytes.
    if (const unsigned cp = cyrillic_at(text, i); cp != 0) {
      i += 2;
      append_two_bytes(cyrillic_lower(cp), out);
      continue;
    }
    const char32_t c = utf8::next(text, i);
    switch (c) {
      case 0x1E9E: out += "ss"; break;
      case 0x0149: out += "\u02BCn"; break;
      case 0x017F: out += 's'; break;
      case 0x03C2: out += "\u03C3"; break;
      case 0xFB00: out += "ff"; break;
      case 0xFB01: out += "fi"; break;
      case 0xFB02: out += "fl"; break;
      case 0xFB03: out += "ffi"; break;
      case 0xFB04: out += "ffl"; break;
      case 0xFB05:
      case 0xFB06: out += "st"; break;
      default: append_full_lower(c, out); break;
    }
  }
}

std::string deaccent(std::string_view text, bool ru) {
  std::string out;
  out.reserve(text.size());
  const icu::Normalizer2* form = normalizer(false);
  icu::UnicodeString decomposed;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
      ++i;
      continue;
    }
    const std::size_t at = i;
    const char32_t c = utf8::next(text, i);
    if (c == 0x0419 || c == 0x0439) {
      out.append(text.substr(at, i - at));
    } else if (is_yo(c)) {
      if (ru) {
        utf8::append(out, c == 0x0401 ? char32_t{0x0415} : char32_t{0x0435});
      } else {
        out.append(text.substr(at, i - at));
      }
    } else if (form != nullptr && form->getDecomposition(static_cast<UChar32>(c), decomposed)) {
      for (int32_t k = 0; k < decomposed.length();) {
        const UChar32 part = decomposed.char32At(k);
        k += U16_LENGTH(part);
        if (!is_mark(static_cast<char32_t>(part))) utf8::append(out, static_cast<char32_t>(part));
      }
    } else if (!is_mark(c)) {
      out.append(text.substr(at, i - at));
    }
  }
  return out;
}

std::string unstress(std::string_view text) {
  const std::string composed = normalized(text, true);
  std::string out;
  out.reserve(composed.size());
  for (std::size_t i = 0; i < composed.size();) {
    const std::size_t at = i;
    const char32_t c = utf8::next(composed, i);
    if (c != kAcute && c != kGrave) out.append(std::string_view(composed).substr(at, i - at));
  }
  return out;
}

namespace {

// The stressed vowel's number over code points already in the form wanted;
// `decomposed` reads е or Е followed by U+0308 as ё or Ё.
std::optional<std::size_t> stressed_vowel(std::u32string_view text, std::u32string_view vowels, bool decomposed) {
  std::size_t count = 0;
  std::optional<std::size_t> yo;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_vowel(text[i], vowels)) continue;
    ++count;
    if (i + 1 < text.size() && text[i + 1] == kAcute) return count;
    const bool yo_here = is_yo(text[i]) || (decomposed && is_ye(text[i]) && i + 1 < text.size() &&
                                            text[i + 1] == kDiaeresis);
    if (yo_here && !yo) yo = count;
  }
  if (yo) return yo;
  if (count == 1) return 1;
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> stress_index(std::string_view word, std::string_view vowels) {
  return stressed_vowel(code_points(normalized(word, true)), code_points(vowels), false);
}

std::size_t count_vowels(std::string_view text, std::string_view vowels) {
  const std::u32string set = code_points(vowels);
  const std::string composed = normalized(text, true);
  std::size_t count = 0;
  for (std::size_t i = 0; i < composed.size();) {
    if (is_vowel(utf8::next(composed, i), set)) ++count;
  }
  return count;
}

std::optional<std::string> stress_mark(std::string_view text, std::int64_t position, std::string_view vowels) {
  const std::u32string set = code_points(vowels);
  const std::u32string chars = code_points(normalized(text, true));
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (is_vowel(chars[i], set)) at.push_back(i);
  }
  const auto n = static_cast<std::int64_t>(at.size());
  const std::int64_t k = position > 0 ? position - 1 : position + n;
  if (position == 0 || k < 0 || k >= n) return std::nullopt;
  const std::size_t target = at[static_cast<std::size_t>(k)];
  const bool mark = !is_yo(chars[target]) && !(target + 1 < chars.size() && chars[target + 1] == kAcute);
  std::string out;
  out.reserve(text.size() + 2);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    utf8::append(out, chars[i]);
    if (i == target && mark) utf8::append(out, kAcute);
  }
  return out;
}

std::optional<AccentStyle> accent_style(std::string_view word) {
  if (word == "acute") return AccentStyle::Acute;
  if (word == "apostrophe") return AccentStyle::Apostrophe;
  if (word == "upper") return AccentStyle::Upper;
  if (word == "none") return AccentStyle::None;
  return std::nullopt;
}

std::string plain_form(std::string_view text) {
  const std::string decomposed = normalized(text, false);
  std::string out;
  out.reserve(decomposed.size());
  for (std::size_t i = 0; i < decomposed.size();) {
    const std::size_t at = i;
    const char32_t c = utf8::next(decomposed, i);
    if (c != kAcute && c != kGrave) out.append(std::string_view(decomposed).substr(at, i - at));
  }
  return out;
}

std::optional<std::size_t> decomposed_stress_index(std::string_view text, std::string_view vowels) {
  return stressed_vowel(code_points(normalized(text, false)), code_points(vowels), true);
}

std::string mark_vowel(std::string_view plain, std::size_t n, std::string_view vowels, AccentStyle style) {
  const std::u32string set = code_points(vowels);
  const std::u32string chars = code_points(plain);
  std::string out;
  out.reserve(plain.size() + 2);
  std::size_t count = 0;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (!is_vowel(c, set) || ++count != n) {
      utf8::append(out, c);
      continue;
    }
    const bool yo = is_yo(c) || (is_ye(c) && i + 1 < chars.size() && chars[i + 1] == kDiaeresis);
    switch (style) {
      case AccentStyle::Acute:
        utf8::append(out, c);
        if (!yo) utf8::append(out, kAcute);
        break;
      case AccentStyle::Apostrophe:
        utf8::append(out, c);
        if (!yo) out.push_back('\'');
        break;
      case AccentStyle::Upper: append_full_upper(c, out); break;
      case AccentStyle::None: utf8::append(out, c); break;
    }
  }
  return out;
}

std::string nfc(std::string_view text) { return normalized(text, true); }
std::string nfd(std::string_view text) { return normalized(text, false); }

bool token_class_matches(std::string_view token_class, std::string_view token) {
  if (token_class.empty()) return true;
  bool numeric = false;
  for (std::size_t i = 0; i < token.size();) {
    const char32_t c = utf8::next(token, i);
    if (is_letter(c)) return token_class == "word";
    numeric = numeric || is_numeric(c);
  }
  return token_class == (numeric ? "number" : "punct");
}

std::vector<Value> word_tokens(std::string_view text, std::string_view token_class) {
  std::vector<Value> out;
  for_each_segment(encoding::BreakUnit::Word, text, [&](std::string_view segment) {
    bool blank = true;
    for (std::size_t i = 0; i < segment.size() && blank;) blank = is_space(utf8::next(segment, i));
    if (blank) return;
    if (token_class_matches(token_class, segment)) out.push_back(Value::of_text(segment));
  });
  return out;
}

std::size_t grapheme_count(std::string_view text) {
  if (is_ascii(text)) {
    // In ASCII only a carriage return before a line feed joins two characters.
    std::size_t joined = 0;
    for (std::size_t i = 1; i < text.size(); ++i) joined += static_cast<std::size_t>(text[i - 1] == '\r' && text[i] == '\n');
    return text.size() - joined;
  }
  std::size_t count = 0;
  if (!for_each_segment(encoding::BreakUnit::Character, text, [&](std::string_view) { ++count; })) return utf8::count(text);
  return count;
}

std::optional<std::size_t> stem_language(std::string_view code) {
  for (std::size_t i = 0; i < std::size(kStemLanguages); ++i) {
    if (kStemLanguages[i] == code) return i;
  }
  return std::nullopt;
}

std::string stem(std::string_view text, std::size_t language) {
  thread_local Stemmers stemmers;
  sb_stemmer* stemmer = stemmers.get(language);
  std::string out;
  out.reserve(text.size());
  const bool walked = for_each_segment(encoding::BreakUnit::Word, text, [&](std::string_view segment) {
    bool letter = false;
    for (std::size_t i = 0; i < segment.size() && !letter;) letter = is_letter(utf8::next(segment, i));
    const sb_symbol* stemmed =
        letter && stemmer != nullptr
            ? sb_stemmer_stem(stemmer, reinterpret_cast<const sb_symbol*>(segment.data()), static_cast<int>(segment.size()))
            : nullptr;
    if (stemmed == nullptr) {
      out.append(segment);
    } else {
      out.append(reinterpret_cast<const char*>(stemmed), static_cast<std::size_t>(sb_stemmer_length(stemmer)));
    }
  });
  return walked ? out : std::string(text);
}

namespace {

// The offset `k` characters on from `i`, or the text's end; a character is
// what utf8::next reads, which is called only past ASCII and well-formed
// two-byte sequences.
std::size_t skip_chars(std::string_view text, std::size_t i, std::size_t k) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (; k > 0 && i < n; --k) {
    const unsigned c = p[i];
    if (c < 0x80) {
      ++i;
    } else if (c >= 0xC2 && c <= 0xDF && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
      i += 2;
    } else {
      utf8::next(text, i);
    }
  }
  return i;
}

}  // namespace

std::string_view code_point_span(std::string_view text, std::size_t first, std::size_t last) {
  first = std::max<std::size_t>(first, 1);
  const std::size_t begin = skip_chars(text, 0, first - 1);
  const std::size_t end = last < first ? begin : skip_chars(text, begin, last - first + 1);
  return text.substr(begin, end - begin);
}

std::string code_point_slice(std::string_view text, std::size_t first, std::size_t last) {
  return std::string(code_point_span(text, first, last));
}

std::string_view substring(std::string_view text, std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
  // Bounds counted from the start need no count of the whole text: a bound
  // past the end stops there.
  if (start.value_or(1) >= 1 && end.value_or(1) >= 1) {
    const auto first = static_cast<std::size_t>(start.value_or(1));
    const std::size_t last = end ? static_cast<std::size_t>(*end) : SIZE_MAX;
    return code_point_span(text, first, last);
  }
  // An ASCII text has a character per byte: its positions are its offsets.
  const bool ascii = is_ascii(text);
  const auto n = static_cast<std::int64_t>(ascii ? text.size() : utf8::count(text));
  // Bounds past either end act like the end itself; clamping keeps the sums in range.
  std::int64_t s = std::clamp<std::int64_t>(start.value_or(1), -n - 1, n + 1);
  std::int64_t e = std::clamp<std::int64_t>(end.value_or(-1), -n - 1, n + 1);
  if (s < 0) s += n + 1;
  if (e < 0) e += n + 1;
  s = std::max<std::int64_t>(s, 1);
  e = std::min(e, n);
  if (e < s) return {};
  if (ascii) return text.substr(static_cast<std::size_t>(s - 1), static_cast<std::size_t>(e - s + 1));
  return code_point_span(text, static_cast<std::size_t>(s), static_cast<std::size_t>(e));
}

}  // namespace vesko::stdlib
