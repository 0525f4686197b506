#pragma once
// Bytes to text in the common binary-to-text encodings and back, and the
// SHA-256 digest. Encoders are total; decoders give bytes or nothing.

#include <optional>
#include <string>
#include <string_view>

namespace vesko::encoding {

inline constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline constexpr std::string_view kBase64UrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
inline constexpr std::string_view kBase32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
inline constexpr std::string_view kCrockfordAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// RFC 4648 base64 over an alphabet of 64 characters, "=" padded when asked.
std::string base64_encode(std::string_view bytes, std::string_view alphabet, bool pad);
// Base32 over an alphabet of 32 characters, "=" padded to 8 when asked.
std::string base32_encode(std::string_view bytes, std::string_view alphabet, bool pad);
// Two lower-case hexadecimal digits per byte.
std::string hex_encode(std::string_view bytes);
// The SHA-256 digest as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);
// The same four encoders written over `out` (cleared first), for callers
// that reuse one buffer across many texts.
void base64_encode_into(std::string_view bytes, std::string_view alphabet, bool pad, std::string& out);
void base32_encode_into(std::string_view bytes, std::string_view alphabet, bool pad, std::string& out);
void hex_encode_into(std::string_view bytes, std::string& out);
void sha256_hex_into(std::string_view bytes, std::string& out);

// Pairs of hexadecimal digits (either case) to bytes; none for an odd count
// or a character that is not a digit.
std::optional<std::string> hex_pairs(std::string_view digits);
// The decoding of "hex", "base64", "base64url", "base32" or "crockford32"
// (lenient: white space and padding skipped); none for another scheme or a
// defect.
std::optional<std::string> decode_scheme(std::string_view scheme, std::string_view text);
// Strict standard-alphabet base64 for data received from services: white
// space and "=" skipped, anything else outside the alphabet refused.
std::optional<std::string> base64_decode(std::string_view text);

// URL percent-decoding to bytes: each "%" with two hex digits becomes its
// byte; anything else ("+", a lone or short "%") stays as written.
std::string percent_decode(std::string_view text);

}  // namespace vesko::encoding
