// The form in which a collator reads text, so that canonically equivalent
// texts collate alike.
#pragma once

#include <string>
#include <string_view>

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

}  // namespace vesko::bellune
