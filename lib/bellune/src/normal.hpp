// The form in which a collator reads text, so that canonically equivalent
// texts collate alike.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vesko::bellune {

// The form is the canonical decomposition with each letter composed again
// with the marks that directly follow it, as far as they compose. Every
// member of a class of canonically equivalent texts has the same form, and in
// it a precomposed letter that a tailoring (or a multi-letter entry of the
// root order, such as Cyrillic "й") weighs on its own is met whole, while the
// marks that stay apart are in canonical order. Hangul syllables stay whole
// (the base table weighs them as they are).
//
// Returns the text itself when it is already in that form: a text with no
// combining mark and no letter that composes or decomposes on its own, which
// is nearly every text (ASCII pays one scan of its bytes, other text a
// property lookup per code point from U+0300 up). Otherwise it writes the
// form into scratch and returns it.
std::string_view canonical_text(std::string_view text, std::string& scratch);

// A tailoring that weighs a precomposed letter itself ("ü" in Swedish, after
// "y") reads a letter composed beyond it ("ǘ") as that letter and the marks
// left over, as its canonical equivalent "ü" with an acute is read.
struct FormRules {
  std::vector<char32_t> weighed;  // sorted: letters the tailoring weighs otherwise than the base
  std::vector<char32_t> split;    // sorted: letters composed beyond one of them
  unsigned char first_lead = 0xFF;  // the lowest UTF-8 lead byte of a split letter

  // The rules of a tailoring, told which letters it weighs; empty when it
  // weighs no precomposed letter.
  static FormRules build(const std::function<bool(char32_t)>& weighs);
  bool empty() const { return weighed.empty(); }
};

std::string_view canonical_text(std::string_view text, std::string& scratch, const FormRules& rules);

// Whether the code point has a canonical decomposition (Hangul syllables
// aside).
bool decomposes(char32_t c);

}  // namespace vesko::bellune
