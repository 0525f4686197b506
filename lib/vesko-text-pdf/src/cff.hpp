#pragma once
// The encoding a compact (CFF) font program gives itself, for simple fonts
// that embed one without saying in the PDF what their codes are. Every read
// of the program is checked against its size: a damaged program gives no
// encoding, never a read past its end.

#include <optional>
#include <string_view>

#include "vesko-text-pdf/src/encodings.hpp"

namespace vesko::text_pdf {

// The built-in encoding of the first font of a CFF program: the standard
// one, or code to glyph name through the expert encoding or the program's
// own (with its supplements), glyphs named through the charset and the
// string index. None when the program cannot be read that far, or when its
// glyphs are keyed by CID and so carry no names.
std::optional<BuiltinEncoding> cff_encoding(std::string_view program);

// The CFF program an OpenType font holds (its "CFF " table); none when the
// font has none or its table directory does not fit.
std::optional<std::string_view> opentype_cff(std::string_view font);

}  // namespace vesko::text_pdf
