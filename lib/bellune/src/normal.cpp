#include "bellune/src/normal.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "bellune/src/base.hpp"
#include "bellune/src/ce_iter.hpp"

namespace vesko::bellune {

namespace {

// Code points below U+0300 neither combine with the letter before them nor
// decompose into anything but a letter and marks that compose back, so a text
// whose bytes all lie below 0xCC (the lead byte of U+0300) is in form.
constexpr unsigned char kFirstMarkLead = 0xCC;

bool is_hangul_syllable(char32_t c) { return c >= 0xAC00 && c <= 0xD7A3; }

const icu::Normalizer2* nfd_instance() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);
  return U_SUCCESS(status) ? n : nullptr;
}

const icu::Normalizer2* nfc_instance() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  return U_SUCCESS(status) ? n : nullptr;
}

bool needs_full_check(std::string_view text, unsigned char first_lead) {
  return std::any_of(text.begin(), text.end(),
                     [first_lead](char b) { return static_cast<unsigned char>(b) >= first_lead; });
}

bool in(const std::vector<char32_t>& set, char32_t c) { return std::binary_search(set.begin(), set.end(), c); }

const std::vector<char32_t>& root_special();

// A composite the tables weigh otherwise than its parts.
bool weighed_as_whole(char32_t c, const FormRules* rules) {
  return in(root_special(), c) || (rules != nullptr && in(rules->weighed, c));
}

// The normalisation properties of a code point: the classes its
// decomposition starts and ends with, and whether it may compose with what
// precedes it (or has no composed form at all).
struct Props {
  std::uint8_t lead = 0;
  std::uint8_t trail = 0;
  std::uint8_t qc = UNORM_YES;
};

Props props_of(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  return Props{static_cast<std::uint8_t>(u_getIntPropertyValue(cp, UCHAR_LEAD_CANONICAL_COMBINING_CLASS)),
               static_cast<std::uint8_t>(u_getIntPropertyValue(cp, UCHAR_TRAIL_CANONICAL_COMBINING_CLASS)),
               static_cast<std::uint8_t>(u_getIntPropertyValue(cp, UCHAR_NFC_QUICK_CHECK))};
}

// The two-byte range of UTF-8 (Latin, Greek, Cyrillic and their marks, Hebrew,
// Arabic) answered from a table.
constexpr char32_t kPropsTable = 0x800;

Props props(char32_t c) {
  static const std::array<Props, kPropsTable> table = [] {
    std::array<Props, kPropsTable> t{};
    for (char32_t x = 0; x < kPropsTable; ++x) t[x] = props_of(x);
    return t;
  }();
  return c < kPropsTable ? table[c] : props_of(c);
}

// The last code point of the decomposition of each letter the root order
// weighs whole: a mark that ends no such decomposition cannot compose into
// one, so text holding only other marks needs no composing at all.
const std::vector<char32_t>& root_finals();

bool may_finish_whole(char32_t c, const FormRules* rules) {
  return in(root_finals(), c) || (rules != nullptr && in(rules->finals, c));
}

// Whether a letter and the marks after it compose into a letter weighed
// whole, as the form would compose them. Only the path from the letter
// counts (a mark composes with nothing but the letter before it), so the
// walk stops at the first mark that does not compose.
bool composes_whole(std::string_view run, const FormRules* rules) {
  const icu::Normalizer2* nfc = nfc_instance();
  if (nfc == nullptr || run.empty()) return false;
  std::size_t pos = 0;
  char32_t cur = decode_forward(run, pos);
  while (pos < run.size()) {
    const char32_t c = decode_forward(run, pos);
    const UChar32 r = nfc->composePair(static_cast<UChar32>(cur), static_cast<UChar32>(c));
    if (r < 0 || is_hangul_syllable(static_cast<char32_t>(r))) return false;
    if (rules != nullptr && in(rules->weighed, c) && !in(rules->weighed, static_cast<char32_t>(r))) return false;
    cur = static_cast<char32_t>(r);
    if (weighed_as_whole(cur, rules)) return true;
  }
  return false;
}

// Whether the form could differ from the text in a way the tables tell
// apart. Decomposed text stays as it is unless a mark is out of canonical
// order or composes with the letter before it into a letter weighed
// otherwise than its parts (Cyrillic "й" in the root order, a tailored
// letter); precomposed text, unless the letter is one a tailoring splits.
// Most marks end no such letter and cost two table reads.
bool may_change(std::string_view text, const FormRules* rules) {
  constexpr std::size_t kNoRun = std::string_view::npos;
  std::size_t run = kNoRun;  // where the letter before the current marks starts
  Props prev;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    const char32_t c = decode_forward(text, pos);
    if (rules != nullptr && in(rules->split, c)) return true;
    const Props p = props(c);
    if (p.lead != 0 && p.lead < prev.trail) return true;
    if (p.qc == UNORM_NO) return true;
    if (p.qc == UNORM_MAYBE && run != kNoRun && may_finish_whole(c, rules) &&
        composes_whole(text.substr(run, pos - run), rules))
      return true;
    // A starter begins the next run (a vowel sign that composes with the
    // letter before it is checked above first).
    if (p.lead == 0 && u_getCombiningClass(static_cast<UChar32>(c)) == 0) run = at;
    prev = p;
  }
  return false;
}

std::uint8_t ccc(char32_t c) { return u_getCombiningClass(static_cast<UChar32>(c)); }

void to_form(std::string_view text, std::string& out, const FormRules* rules) {
  const icu::Normalizer2* nfd = nfd_instance();
  const icu::Normalizer2* nfc = nfc_instance();
  std::vector<char32_t> cps;
  cps.reserve(text.size());
  icu::UnicodeString mapping;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = decode_forward(text, pos);
    if (nfd != nullptr && c >= 0xC0 && !is_hangul_syllable(c) &&
        nfd->getDecomposition(static_cast<UChar32>(c), mapping)) {
      for (int32_t i = 0; i < mapping.length();) {
        const UChar32 d = mapping.char32At(i);
        cps.push_back(static_cast<char32_t>(d));
        i += U16_LENGTH(d);
      }
    } else {
      cps.push_back(c);
    }
  }
  // Canonical order: each run of marks sorted stably by class.
  for (std::size_t i = 0; i < cps.size();) {
    if (ccc(cps[i]) == 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < cps.size() && ccc(cps[j]) != 0) ++j;
    if (j - i > 1)
      std::stable_sort(cps.begin() + static_cast<std::ptrdiff_t>(i), cps.begin() + static_cast<std::ptrdiff_t>(j),
                       [](char32_t x, char32_t y) { return ccc(x) < ccc(y); });
    i = j;
  }
  // Each letter takes the marks (or the vowel sign) that directly follow it
  // for as long as they compose, and keeps of that the longest composite the
  // tables weigh whole (Swedish "ü", not "ǘ"; Vietnamese "Ặ" through "Ạ"),
  // or the whole composite when none is weighed so (the base weighs it as
  // its parts). Composing only with neighbours keeps the marks left over in
  // canonical order after it. A mark a tailoring weighs stays apart, and
  // Hangul jamo stay jamo, as syllables stay syllables.
  out.clear();
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < cps.size();) {
    const char32_t start = cps[i++];
    char32_t cur = start, best = start;
    std::size_t end = i, best_end = i;
    bool weighed_whole = false;
    while (nfc != nullptr && end < cps.size()) {
      const UChar32 r = nfc->composePair(static_cast<UChar32>(cur), static_cast<UChar32>(cps[end]));
      if (r < 0 || is_hangul_syllable(static_cast<char32_t>(r))) break;
      if (rules != nullptr && in(rules->weighed, cps[end]) && !in(rules->weighed, static_cast<char32_t>(r))) break;
      cur = static_cast<char32_t>(r);
      ++end;
      if (weighed_as_whole(cur, rules)) {
        best = cur;
        best_end = end;
        weighed_whole = true;
      }
    }
    if (!weighed_whole && !(rules != nullptr && in(rules->weighed, start))) {
      best = cur;
      best_end = end;
    }
    append_utf8(out, best);
    i = best_end;
  }
}

}  // namespace

std::string_view canonical_text(std::string_view text, std::string& scratch) {
  if (!needs_full_check(text, kFirstMarkLead) || !may_change(text, nullptr)) return text;
  to_form(text, scratch, nullptr);
  return scratch;
}

std::string_view canonical_text(std::string_view text, std::string& scratch, const FormRules& rules) {
  if (rules.empty()) return canonical_text(text, scratch);
  if (!needs_full_check(text, std::min(kFirstMarkLead, rules.first_lead)) || !may_change(text, &rules)) return text;
  to_form(text, scratch, &rules);
  return scratch;
}

namespace {

// The code points with a canonical decomposition, in order (Hangul
// syllables aside), up to the end of the planes the tables weigh one by one.
const std::vector<char32_t>& composites() {
  static const std::vector<char32_t> list = [] {
    std::vector<char32_t> out;
    const icu::Normalizer2* nfd = nfd_instance();
    if (nfd == nullptr) return out;
    icu::UnicodeString mapping;
    for (char32_t c = 0xC0; c < 0x30000; ++c) {
      if ((c >= 0xD800 && c <= 0xDFFF) || is_hangul_syllable(c)) continue;
      if (nfd->getDecomposition(static_cast<UChar32>(c), mapping)) out.push_back(c);
    }
    return out;
  }();
  return list;
}

const std::vector<char32_t>& root_special() {
  // The precomposed letters whose base elements are not those of their
  // decomposition (the root order's multi-letter entries, such as "й").
  static const std::vector<char32_t> special = [] {
    std::vector<char32_t> out;
    auto base = base_table();
    const icu::Normalizer2* nfd = nfd_instance();
    if (!base || nfd == nullptr) return out;
    const auto elements = [&](char32_t c, std::vector<CollationElement>& into) {
      if (auto slice = (*base)->lookup(c)) {
        if (slice->empty()) into.push_back(0);
        for (std::size_t i = 0; i < slice->size(); ++i) into.push_back((*slice)[i] & ~CollationElement{0xFF});
      } else {
        into.push_back(implicit_element(c));
      }
    };
    std::vector<CollationElement> whole, parts;
    icu::UnicodeString mapping;
    for (char32_t c : composites()) {
      nfd->getDecomposition(static_cast<UChar32>(c), mapping);
      whole.clear();
      parts.clear();
      elements(c, whole);
      for (int32_t i = 0; i < mapping.length();) {
        const UChar32 d = mapping.char32At(i);
        elements(static_cast<char32_t>(d), parts);
        i += U16_LENGTH(d);
      }
      // Completely ignorable elements change no comparison.
      std::erase(whole, CollationElement{0});
      std::erase(parts, CollationElement{0});
      if (whole != parts) out.push_back(c);
    }
    return out;
  }();
  return special;
}

}  // namespace

namespace {

// The last code point of each decomposition of the letters listed.
std::vector<char32_t> finals_of(const std::vector<char32_t>& letters) {
  std::vector<char32_t> out;
  const icu::Normalizer2* nfd = nfd_instance();
  if (nfd == nullptr) return out;
  icu::UnicodeString mapping;
  for (char32_t c : letters) {
    if (!nfd->getDecomposition(static_cast<UChar32>(c), mapping) || mapping.isEmpty()) continue;
    out.push_back(static_cast<char32_t>(mapping.char32At(mapping.moveIndex32(mapping.length(), -1))));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

const std::vector<char32_t>& root_finals() {
  static const std::vector<char32_t> finals = finals_of(root_special());
  return finals;
}

}  // namespace

FormRules FormRules::build(const std::function<bool(char32_t)>& weighs) {
  FormRules rules;
  for (char32_t c = 0; c < 0x30000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (weighs(c)) rules.weighed.push_back(c);
  }
  if (rules.weighed.empty()) return rules;
  rules.finals = finals_of(rules.weighed);
  std::string text, scratch;
  for (char32_t c : composites()) {
    text.clear();
    append_utf8(text, c);
    to_form(text, scratch, &rules);
    if (scratch != text) rules.split.push_back(c);
  }
  if (!rules.split.empty()) {
    text.clear();
    append_utf8(text, rules.split.front());
    rules.first_lead = static_cast<unsigned char>(text[0]);
  }
  return rules;
}

}  // namespace vesko::bellune
