#pragma once
// How the text view turns the bytes of shown strings into text: a font's
// decoder, made from its ToUnicode map when it has a usable one, and the two
// pure routines behind it, the ToUnicode parser and the string decoder.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vesko-text-pdf/src/encodings.hpp"

namespace vesko::text_pdf {

// Character codes (byte strings) to UTF-8 text. Codes of up to seven bytes,
// which is every code a font uses in practice, are packed into one integer
// key, so decoding costs one integer hash lookup per code.
class CodeMap {
 public:
  // At most this many entries are inserted into one map: a two-byte range
  // line alone adds 65,536, and a file may hold any number of lines.
  static constexpr std::size_t kMaxInserts = std::size_t{65536} * 16;

  std::size_t width() const { return width_; }
  std::size_t size() const { return short_.size() + long_.size(); }
  bool empty() const { return size() == 0; }
  // The text of a code; null when the map has none.
  const std::string* find(std::string_view code) const;
  // A later entry for the same code replaces the earlier one. False once the
  // map has taken its bound of inserts.
  bool insert(std::string_view code, std::string text);
  void widen(std::size_t width) {
    if (width > width_) width_ = width;
  }

 private:
  std::size_t width_ = 1;
  std::size_t inserts_ = 0;
  std::unordered_map<std::uint64_t, std::string> short_;
  std::unordered_map<std::string, std::string> long_;
};

// The text of a ToUnicode stream read into a code map: every bfchar block
// before any bfrange block, so a range entry overrides a single code's.
CodeMap parse_cmap(std::string_view text);

// The hexadecimal tokens of one line, as bytes: each text between "<" and the
// next ">", read two digits at a time (pairs that are no byte, and a last
// single digit, are skipped); an empty text makes no token.
std::vector<std::string> hex_tokens(std::string_view line);

struct FontDecoder {
  enum class Mode : std::uint8_t { CMap, Simple, Ascii, Unmapped };
  Mode mode = Mode::Ascii;
  std::shared_ptr<const CodeMap> map;      // CMap only
  std::shared_ptr<const CodeTexts> codes;  // Simple only
};

// The text of a shown string: code by code through the map (unknown codes
// skipped), byte by byte through a simple font's code texts, printable ASCII
// bytes alone, or nothing at all for an unmapped font.
std::optional<std::string> decode_string(const FontDecoder& decoder, std::string_view bytes);

}  // namespace vesko::text_pdf
