// Simple case folding (fold.bin), read in place.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "bellune/src/base.hpp"

namespace vesko::bellune {

class FoldTable {
 public:
  static std::expected<FoldTable, CollatorError> parse(std::span<const unsigned char> bytes);

  // The folded code point; a code point without a pair, or whose stored
  // target is not a scalar value, is its own fold.
  char32_t fold(char32_t c) const {
    if (c < latin_.size()) return latin_[c];
    return search(c);
  }
  std::uint32_t size() const { return count_; }

 private:
  char32_t search(char32_t c) const;

  const unsigned char* pairs_ = nullptr;
  std::uint32_t count_ = 0;
  // The folds of U+0000..U+00FF, the code points nearly every text is made
  // of, answered without a search.
  std::array<char32_t, 256> latin_{};
};

std::expected<const FoldTable*, CollatorError> fold_table();

}  // namespace vesko::bellune
