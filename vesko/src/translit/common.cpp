#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdint>

#include "translit/bodies.hpp"

namespace vesko::translit::detail {

namespace {

CaseCache build_case_cache() {
  CaseCache cache{};
  for (char32_t c = 0; c < kCachedBelow; ++c) {
    cache.lower[c] = static_cast<char16_t>(lower_first_slow(c));
    cache.flags[c] = static_cast<unsigned char>((is_upper_slow(c) ? kUpper : 0) | (is_letter_slow(c) ? kLetter : 0));
  }
  return cache;
}

// Full uppercase mapping (root locale, no context) of UTF-8 text.
std::string upper_text(std::string_view text) {
  std::u16string src;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = utf8::next(text, i);
    if (c > 0xFFFF) {
      src.push_back(static_cast<char16_t>(0xD7C0 + (c >> 10)));
      src.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
    } else {
      src.push_back(static_cast<char16_t>(c));
    }
  }
  // Full mappings grow a character into at most three.
  std::u16string dst(src.size() * 3 + 1, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t len = u_strToUpper(dst.data(), static_cast<int32_t>(dst.size()), src.data(),
                                   static_cast<int32_t>(src.size()), "", &status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  for (int32_t k = 0; k < len;) {
    UChar32 c;
    U16_NEXT(dst.data(), k, len, c);
    utf8::append(out, static_cast<char32_t>(c));
  }
  return out;
}

const icu::Normalizer2* nfc() {
  static const icu::Normalizer2* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) ? n : nullptr;
  }();
  return instance;
}

const icu::Normalizer2* nfd() {
  static const icu::Normalizer2* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);
    return U_SUCCESS(status) ? n : nullptr;
  }();
  return instance;
}

// ICU passes ill-formed bytes through; the bodies want scalar values only.
std::string_view well_formed(std::string_view text, std::string& storage) {
  if (utf8::valid(text)) return text;
  storage.clear();
  storage.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) utf8::append(storage, utf8::next(text, i));
  return storage;
}

std::string_view normalize(const icu::Normalizer2* form, std::string_view text, std::string& storage) {
  if (form == nfc() && plainly_nfc(text)) return text;
  std::string repaired;
  text = well_formed(text, repaired);
  // ICU measures text in 32-bit lengths; a longer text is mapped as it stands
  // rather than cut short.
  if (form == nullptr || text.size() > static_cast<std::size_t>(INT32_MAX)) {
    if (repaired.empty()) return text;
    storage = std::move(repaired);
    return storage;
  }
  const icu::StringPiece bytes(text.data(), static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  if (form->isNormalizedUTF8(bytes, status) && U_SUCCESS(status)) {
    if (repaired.empty()) return text;
    storage = std::move(repaired);
    return storage;
  }
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  icu::StringByteSink<std::string> sink(&out);
  status = U_ZERO_ERROR;
  form->normalizeUTF8(0, bytes, sink, nullptr, status);
  if (U_FAILURE(status)) {
    // Normalisation is a refinement: without it the text is still mapped.
    storage.assign(text);
    return storage;
  }
  storage = std::move(out);
  return storage;
}

}  // namespace

bool plainly_nfc(std::string_view s) {
  // By lead byte C0..DF: 0 refused, 1 taken, 2 taken but for U+0483..U+0487
  // (D2 83..87), 3 taken below U+0530 (D4 80..AF). U+0080..U+02FF lead with
  // C2..CB, the Cyrillic block with D0..D4.
  static constexpr unsigned char kLead[32] = {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0,
                                              1, 1, 2, 1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::size_t n = s.size();
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b0 = p[i];
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    if (b0 < 0xC0 || b0 >= 0xE0 || i + 1 >= n) return false;
    const unsigned char b1 = p[i + 1];
    if ((b1 & 0xC0) != 0x80) return false;
    switch (kLead[b0 - 0xC0]) {
      case 1: break;
      case 2:
        if (b1 >= 0x83 && b1 <= 0x87) return false;
        break;
      case 3:
        if (b1 >= 0xB0) return false;
        break;
      default: return false;
    }
    i += 2;
  }
  return true;
}

const CaseCache& case_cache() {
  static const CaseCache cache = build_case_cache();
  return cache;
}

char32_t lower_first_slow(char32_t c) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))); }

bool is_upper_slow(char32_t c) { return u_isUUppercase(static_cast<UChar32>(c)) != 0; }

bool is_letter_slow(char32_t c) {
  return (c < 0x80 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) || u_isUAlphabetic(static_cast<UChar32>(c)) != 0;
}

RowIndex::RowIndex(std::span<const Row> rows) {
  if (rows.empty()) return;
  const auto [lo, hi] = std::minmax_element(rows.begin(), rows.end(),
                                            [](const Row& a, const Row& b) { return a.key < b.key; });
  base_ = lo->key;
  slots_.assign(static_cast<std::size_t>(hi->key - lo->key) + 1, nullptr);
  for (const Row& row : rows) {
    const Row*& slot = slots_[row.key - base_];
    if (slot == nullptr) slot = &row;  // the first row with a key wins
  }
}

Cased make_cased(std::string_view text) {
  Cased cased{text, upper_text(text), {}};
  if (!text.empty()) {
    std::size_t i = 0;
    utf8::next(text, i);
    cased.title = upper_text(text.substr(0, i));
    cased.title.append(text.substr(i));
  }
  return cased;
}

CasedTable::CasedTable(std::span<const Row> rows) {
  forms_.reserve(rows.size());
  for (const Row& row : rows) forms_.push_back(make_cased(row.text));
  const RowIndex index(rows);
  if (rows.empty()) return;
  const auto [lo, hi] = std::minmax_element(rows.begin(), rows.end(),
                                            [](const Row& a, const Row& b) { return a.key < b.key; });
  base_ = lo->key;
  slots_.assign(static_cast<std::size_t>(hi->key - lo->key) + 1, nullptr);
  for (char32_t c = lo->key; c <= hi->key; ++c) {
    if (const Row* row = index.find(c)) slots_[c - base_] = &forms_[static_cast<std::size_t>(row - rows.data())];
  }
}

std::string_view to_nfc(std::string_view text, std::string& storage) { return normalize(nfc(), text, storage); }

std::string_view to_nfd(std::string_view text, std::string& storage) { return normalize(nfd(), text, storage); }

void append_nfc(std::string_view text, std::string& out) {
  std::string storage;
  out += to_nfc(text, storage);
}

char32_t last_char(const std::string& out, std::size_t from, std::size_t* at) {
  if (out.size() <= from) return 0;
  std::size_t k = out.size() - 1;
  while (k > from && (static_cast<unsigned char>(out[k]) & 0xC0) == 0x80) --k;
  std::size_t i = k;
  const char32_t c = decode(out, i);
  if (at != nullptr) *at = k;
  return c;
}

}  // namespace vesko::translit::detail
