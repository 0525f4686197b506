#pragma once
// The character encodings of the WHATWG Encoding Standard: their labels,
// canonical names and decoders. Decoding never fails: a malformed sequence
// becomes U+FFFD and is counted.
//
// The module `encoding/` holds the text helpers every layer uses: UTF-8 helpers
// (`utf8.hpp`), quoting and debug forms of texts (`quote.hpp`), these byte
// encodings and code pages (`encoding.hpp`, tables in `encoding_tables.inc`),
// and base64, base32, Crockford32 and hex encoders with their lenient decoders
// and SHA-256 over OpenSSL (`binary_text.hpp`), and the segmentation of texts
// into characters, words and sentences (`breaks.hpp`, over ICU).
//
// It may call no other module of the project.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesko::encoding {

enum class Encoding : std::uint8_t {
  Utf8,
  Ibm866,
  Ibm437,  // not the standard's: ZIP names without the UTF-8 flag
  Iso8859_2,
  Iso8859_3,
  Iso8859_4,
  Iso8859_5,
  Iso8859_6,
  Iso8859_7,
  Iso8859_8,
  Iso8859_8I,
  Iso8859_10,
  Iso8859_13,
  Iso8859_14,
  Iso8859_15,
  Iso8859_16,
  Koi8R,
  Koi8U,
  Macintosh,
  Windows874,
  Windows1250,
  Windows1251,
  Windows1252,
  Windows1253,
  Windows1254,
  Windows1255,
  Windows1256,
  Windows1257,
  Windows1258,
  XMacCyrillic,
  Gbk,
  Gb18030,
  Big5,
  EucJp,
  Iso2022Jp,
  ShiftJis,
  EucKr,
  Replacement,
  Utf16Be,
  Utf16Le,
  XUserDefined,
};

// The canonical name: "UTF-8", "windows-1252", "Shift_JIS", ...
std::string_view name(Encoding e);

// The standard's label lookup: ASCII case-insensitive, leading and trailing
// ASCII whitespace ignored. The labels of the replacement encoding (and
// "replacement" itself) give Encoding::Replacement; callers that must not
// decode with it check for it.
std::optional<Encoding> for_label(std::string_view label);

struct DecodeResult {
  std::string text;            // UTF-8
  std::uint64_t replaced = 0;  // malformed sequences turned into U+FFFD
};

// Decodes the whole input as one final chunk. Only the encoding's own byte
// order mark is removed (EF BB BF for UTF-8, FF FE for UTF-16LE, FE FF for
// UTF-16BE); no other encoding removes anything, and no mark switches the
// encoding.
DecodeResult decode(Encoding e, std::string_view bytes);

// UTF-16 with the caller's choices: a byte-order mark may be kept (as U+FEFF)
// and an odd final byte dropped instead of read as U+FFFD.
DecodeResult decode_utf16_raw(std::string_view bytes, bool big_endian, bool keep_bom, bool drop_odd_byte);

}  // namespace vesko::encoding
