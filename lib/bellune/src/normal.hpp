// The form in which a collator reads text, so that canonically equivalent
// texts collate alike.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vesko::bellune {

// The form is the canonical decomposition with each letter composed again
// with the marks that directly follow it, as far as they compose. In it a
// precomposed letter that the root order weighs whole (Cyrillic "й", where
// the root order has an entry for "и" and a breve) is met whole, and the
// marks that stay apart are in canonical order. Hangul syllables stay whole
// (the base table weighs them as they are), and jamo stay jamo.
//
// A text is rewritten only where the tables would read it otherwise than its
// form: a mark out of canonical order, a mark that composes with the letter
// before it into one weighed whole, or a code point with no composed form of
// its own. Everything else is read in place, no copy made: ASCII pays one
// scan of its bytes; other text one property lookup per code point from
// U+0300 up, since the base table weighs a precomposed letter as its
// decomposition. The rewritten text goes into scratch.
std::string_view canonical_text(std::string_view text, std::string& scratch);

// Under a tailoring, the letters it weighs otherwise than the base are met
// whole too ("ä" in Swedish, also when written "a" and a diaeresis), and a
// letter composed beyond one of them ("ǘ", past Swedish "ü" placed after
// "y") reads as that letter and the marks left over, as its canonical
// equivalent "ü" with an acute is read.
struct FormRules {
  std::vector<char32_t> weighed;  // sorted: letters the tailoring weighs otherwise than the base
  std::vector<char32_t> split;    // sorted: letters composed beyond one of them
  std::vector<char32_t> finals;   // sorted: the last code points of the weighed letters' decompositions
  unsigned char first_lead = 0xFF;  // the lowest UTF-8 lead byte of a split letter

  // The rules of a tailoring, told which letters it weighs otherwise than
  // the base; empty when there are none.
  static FormRules build(const std::function<bool(char32_t)>& weighs);
  bool empty() const { return weighed.empty(); }
};

std::string_view canonical_text(std::string_view text, std::string& scratch, const FormRules& rules);

}  // namespace vesko::bellune
