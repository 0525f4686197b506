/*
 * Turns text into collation elements one unit at a time, from either end. It tries its sources in
 * a fixed order: the fast table, digraph rules, tailored weights, the root table and last a weight
 * computed from the code point. A unit of several elements is staged in buf_, with next_ and fill_
 * marking what is left, and one code point of lookahead waits in pushed_. The fast table is filled
 * by running this same iterator without one, so both paths agree.
 */
#include "bellune/src/ce_iter.hpp"

#include <algorithm>
#include <string>

#include <unicode/uchar.h>

namespace vesko::bellune {

void WeightMap::grow() {
  std::vector<char32_t> keys = std::move(keys_);
  std::vector<CollationElement> values = std::move(values_);
  // The capacity stays a power of two, which "& mask" needs. The mask changes with it, so the keys
  // must all be placed anew.
  std::size_t cap = keys.empty() ? 16 : keys.size() * 2;
  keys_.assign(cap, kEmpty);
  values_.assign(cap, 0);
  std::size_t mask = cap - 1;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == kEmpty) continue;
    std::size_t j = hash(keys[i]) & mask;
    while (keys_[j] != kEmpty) j = (j + 1) & mask;
    keys_[j] = keys[i];
    values_[j] = values[i];
  }
}

void WeightMap::insert_or_assign(char32_t cp, CollationElement e) {
  // Keeping at least half the slots free ensures that the probe below meets an empty one and
  // stops. With 16 slots, the ninth key gives 18 > 16 and doubles them. cp must not be kEmpty,
  // which marks a free slot.
  if ((size_ + 1) * 2 > keys_.size()) grow();
  std::size_t mask = keys_.size() - 1;
  std::size_t i = hash(cp) & mask;
  while (keys_[i] != kEmpty && keys_[i] != cp) i = (i + 1) & mask;
  if (keys_[i] == kEmpty) {
    keys_[i] = cp;
    ++size_;
    min_ = std::min(min_, cp);
    max_ = std::max(max_, cp);
  }
  values_[i] = e;
}

bool is_lower_letter(char32_t c) {
  if (c >= 'a' && c <= 'z') return true;
  // U+00AA is the first lowercase character after "z", so smaller values skip the ICU call.
  return c >= 0xAA && c <= 0x10FFFF && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}

bool is_upper_letter(char32_t c) {
  if (c >= 'A' && c <= 'Z') return true;
  return c >= 0xC0 && c <= 0x10FFFF && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

CollationElement implicit_element(char32_t c) {
  // Splits the code point into 5, 7 and 7 bits under the top part, so primaries rise with code
  // points. Adding 2 keeps the lower bytes clear of 0 and 1. U+4E00 gives 0xE0067202.
  std::uint32_t p = ((0xE0u + (c >> 19)) << 24) | ((2u + ((c >> 12) & 0x7F)) << 16) |
                    ((2u + ((c >> 5) & 0x7F)) << 8) | (2u + (c & 0x1F));
  return make_element(p, 0x0500, 0x05);
}

bool ElementIterator::take(char32_t& c) {
  if (has_pushed_) {
    has_pushed_ = false;
    c = pushed_;
    return true;
  }
  if (backward_) {
    if (end_ == 0) return false;
    c = decode_backward(text_, end_);
  } else {
    if (pos_ >= text_.size()) return false;
    c = decode_forward(text_, pos_);
  }
  return true;
}

// Despite the name this consumes the code point; next_unit must store it in pushed_ when no
// digraph matches.
bool ElementIterator::peek_next(char32_t& n) { return take(n); }

void ElementIterator::emit_unit(std::size_t count, CollationElement& out) {
  // buf_[0..count) holds the unit in forward order.
  if (count == 1) {
    out = buf_[0];
    fill_ = next_ = 0;
    return;
  }
  if (!backward_) {
    out = buf_[0];
    next_ = 1;
    fill_ = static_cast<std::uint8_t>(count);
  } else {
    out = buf_[count - 1];
    // Going backward the last element leaves first. For A B C, out is C and the buffer becomes B
    // A, ready to be read from the front.
    std::reverse(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(count - 1));
    next_ = 0;
    fill_ = static_cast<std::uint8_t>(count - 1);
  }
}

namespace {

bool contains_sorted(std::span<const char32_t> set, char32_t c) {
  return std::binary_search(set.begin(), set.end(), c);
}

const DecompositionRule* find_decomposition(std::span<const DecompositionRule> rules, char32_t key) {
  auto it = std::lower_bound(rules.begin(), rules.end(), key,
                             [](const DecompositionRule& r, char32_t k) { return r.key < k; });
  return it != rules.end() && it->key == key ? &*it : nullptr;
}

}  // namespace

bool ElementIterator::next_unit(CollationElement& out) {
  char32_t c;
  if (!take(c)) return false;
  const CollatorView& v = *view_;
  if (c < kFastLimit && v.fast != nullptr) {
    if (CollationElement e = v.fast[c]; e != kNotFast) {
      out = e;
      return true;
    }
  }
  if (v.fold != nullptr) {
    char32_t d = v.fold->fold(c);
    // Read backward, the code point met first is the second half of a pair.
    auto& letters = backward_ ? v.second_letters : v.first_letters;
    char32_t n;
    if (!v.digraphs.empty() && contains_sorted(letters, d) && peek_next(n)) {
      char32_t f = backward_ ? n : c;
      char32_t s = backward_ ? c : n;
      char32_t f1 = v.fold->fold(f);
      char32_t s1 = v.fold->fold(s);
      const DecompositionRule* x1 = find_decomposition(v.decompositions, f1);
      // An accented letter matches by its base letter, and its own element then follows that of
      // the pair.
      if (x1) f1 = x1->base;
      const DecompositionRule* x2 = find_decomposition(v.decompositions, s1);
      if (x2) s1 = x2->base;
      bool fl = is_lower_letter(f), sl = is_lower_letter(s);
      // The case comes from the unfolded letters: 1 for both lower, 2 for only the first, 4 for
      // only the second, 8 for neither.
      std::uint8_t bit = fl && sl ? 1 : fl ? 2 : sl ? 4 : 8;
      for (const DigraphRule& r : v.digraphs) {
        if (r.first != f1 || r.second != s1 || (r.cases & bit) == 0) continue;
        std::uint8_t t = bit == 1 ? tertiary_of(r.element) : bit == 2 ? 0x43 : bit == 4 ? 0x45 : 0x85;
        std::size_t k = 0;
        buf_[k++] = (r.element & ~CollationElement{0xFFFF}) | (CollationElement{t} << 8);
        if (x1) buf_[k++] = x1->element;
        if (x2) buf_[k++] = x2->element;
        emit_unit(k, out);
        return true;
      }
      // No rule matched, so the neighbour is handed back and take returns it before any further
      // text. The slot is free, since take(c) emptied it.
      has_pushed_ = true;
      pushed_ = n;
    }
    if (const CollationElement* w = v.weights->find(c)) {
      out = *w;
      return true;
    }
    if (d != c) {
      if (const CollationElement* w = v.weights->find(d)) {
        std::uint8_t t;
        if (is_upper_letter(c)) t = 0x85;
        else if (is_lower_letter(c)) t = std::max<std::uint8_t>(tertiary_of(*w), tertiary_of(*w) < 6 ? 5 : 0);
        else t = 0x45;
        out = (*w & ~CollationElement{0xFFFF}) | (CollationElement{t} << 8);
        return true;
      }
    }
  } else if (const CollationElement* w = v.weights->find(c)) {
    out = *w;
    return true;
  }
  if (auto slice = v.base->lookup(c)) {
    std::size_t n = slice->size();
    // An entry without elements gives a zero element, unlike a missing entry, which falls through
    // to the computed weight.
    if (n == 0) {
      out = 0;
      return true;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
      CollationElement e = (*slice)[i];
      // Only the lead byte is remapped; elements with a zero primary have none and are left alone.
      if (v.reorder != nullptr && primary_of(e) != 0)
        e = (e & 0x00FFFFFFFFFFFFFFull) | (CollationElement{(*v.reorder)[e >> 56]} << 56);
      buf_[i] = e;
    }
    emit_unit(n, out);
    return true;
  }
  out = implicit_element(c);
  return true;
}

std::array<CollationElement, kFastLimit> build_fast_table(const CollatorView& view) {
  CollatorView slow = view;
  // Without this the iterator would answer from an existing fast table instead of working the
  // element out.
  slow.fast = nullptr;
  std::array<CollationElement, kFastLimit> table;
  std::string text;
  for (char32_t c = 0; c < kFastLimit; ++c) {
    table[c] = kNotFast;
    // A letter that may pair with its neighbour has no element of its own.
    if (slow.fold != nullptr && !slow.digraphs.empty()) {
      char32_t d = slow.fold->fold(c);
      if (contains_sorted(slow.first_letters, d) || contains_sorted(slow.second_letters, d)) continue;
    }
    text.clear();
    append_utf8(text, c);
    ElementIterator it(slow, text, false);
    CollationElement first, more;
    // Code points with several elements keep kNotFast and take the slow path.
    if (it.next(first) && !it.next(more)) table[c] = first;
  }
  return table;
}

}  // namespace vesko::bellune
