// Collation element iteration: a text's elements under one collator, forward
// or backward, without allocating.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "bellune/src/base.hpp"
#include "bellune/src/fold.hpp"

namespace vesko::bellune {

using ReorderTable = std::array<std::uint8_t, 256>;

// Code point -> element, open addressing; built once per collator, probed for
// every character of every comparison.
class WeightMap {
 public:
  void insert_or_assign(char32_t cp, CollationElement e);
  const CollationElement* find(char32_t cp) const {
    if (size_ == 0 || cp < min_ || cp > max_) return nullptr;
    std::size_t mask = keys_.size() - 1;
    for (std::size_t i = hash(cp) & mask;; i = (i + 1) & mask) {
      if (keys_[i] == cp) return &values_[i];
      if (keys_[i] == kEmpty) return nullptr;
    }
  }
  bool contains(char32_t cp) const { return find(cp) != nullptr; }
  std::size_t size() const { return size_; }
  // Visits every entry (in no particular order).
  template <class F>
  void for_each(F&& f) const {
    for (std::size_t i = 0; i < keys_.size(); ++i)
      if (keys_[i] != kEmpty) f(keys_[i], values_[i]);
  }
  template <class F>
  void transform(F&& f) {
    for (std::size_t i = 0; i < keys_.size(); ++i)
      if (keys_[i] != kEmpty) values_[i] = f(values_[i]);
  }

 private:
  static constexpr char32_t kEmpty = 0xFFFFFFFFu;
  static std::size_t hash(char32_t cp) { return (std::uint64_t{cp} * 0x9E3779B97F4A7C15ull) >> 40; }
  void grow();

  std::vector<char32_t> keys_;
  std::vector<CollationElement> values_;
  std::size_t size_ = 0;
  char32_t min_ = 0xFFFFFFFFu;
  char32_t max_ = 0;
};

struct DigraphRule {
  CollationElement element = 0;
  char32_t first = 0;
  char32_t second = 0;
  std::uint8_t cases = 0;
  bool operator==(const DigraphRule&) const = default;
};

struct DecompositionRule {
  CollationElement element = 0;
  char32_t key = 0;
  char32_t base = 0;
  bool operator==(const DecompositionRule&) const = default;
};

// Code points below this limit may have their element in a collator's fast
// table: Latin text then costs one array read per character.
inline constexpr char32_t kFastLimit = 0x250;
// A fast-table entry for a code point that takes the full path (several
// elements, or a letter a digraph may start or end); no element has it.
inline constexpr CollationElement kNotFast = ~CollationElement{0};

// What the iterator reads of a collator; everything is borrowed.
struct CollatorView {
  const WeightMap* weights = nullptr;
  const BaseTable* base = nullptr;
  const ReorderTable* reorder = nullptr;  // none when null
  const FoldTable* fold = nullptr;        // set only for weighted tables
  std::span<const DigraphRule> digraphs;
  std::span<const char32_t> first_letters;
  std::span<const char32_t> second_letters;
  std::span<const DecompositionRule> decompositions;
  const CollationElement* fast = nullptr;  // kFastLimit entries, or none
  std::uint8_t tertiary_mode = 0;
};

// The fast table of a view: each code point's one element when it yields
// exactly one whatever surrounds it, else kNotFast.
std::array<CollationElement, kFastLimit> build_fast_table(const CollatorView& view);

// The letter classes of the digraph case patterns and of case folding.
bool is_lower_letter(char32_t c);
bool is_upper_letter(char32_t c);

// The element the base gives a code point it does not list.
CollationElement implicit_element(char32_t c);

class ElementIterator {
 public:
  // Room for the largest entry the table format can hold (31 elements); a
  // digraph unit needs 3.
  static constexpr std::size_t kBuffer = 32;

  ElementIterator(const CollatorView& view, std::string_view text, bool backward)
      : view_(&view), text_(text), end_(text.size()), backward_(backward) {}

  // The next element; false at the end. An ASCII character with an entry
  // in the fast table is answered here, without a call.
  bool next(CollationElement& out) {
    if (next_ < fill_) {
      out = buf_[next_++];
      return true;
    }
    if (!has_pushed_ && view_->fast != nullptr) {
      const std::size_t at = backward_ ? end_ - 1 : pos_;
      if (backward_ ? end_ > 0 : pos_ < text_.size()) {
        const auto b = static_cast<unsigned char>(text_[at]);
        if (b < 0x80) {
          if (const CollationElement e = view_->fast[b]; e != kNotFast) {
            backward_ ? --end_ : ++pos_;
            out = e;
            return true;
          }
        }
      }
    }
    return next_unit(out);
  }

 private:
  bool next_unit(CollationElement& out);
  bool take(char32_t& c);
  bool peek_next(char32_t& n);
  void emit_unit(std::size_t count, CollationElement& out);

  const CollatorView* view_;
  std::string_view text_;
  std::size_t pos_ = 0;  // forward: next byte to read
  std::size_t end_;      // backward: one past the next byte to read
  bool backward_;
  std::uint8_t fill_ = 0;
  std::uint8_t next_ = 0;
  bool has_pushed_ = false;
  char32_t pushed_ = 0;
  // Filled before it is read; left uninitialised so that starting an
  // iterator (twice per level of every comparison) costs nothing.
  std::array<CollationElement, kBuffer> buf_;
};

}  // namespace vesko::bellune
