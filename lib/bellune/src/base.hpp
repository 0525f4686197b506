// The root collation table (base.bin), the collation element, and the error
// types every part of the collation package shares.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesko::bellune {

// Bits 63..32 primary, 31..16 secondary, 15..8 tertiary byte (15..14 case
// bits), 7..0 unused.
using CollationElement = std::uint64_t;

constexpr std::uint32_t primary_of(CollationElement e) { return static_cast<std::uint32_t>(e >> 32); }
constexpr std::uint16_t secondary_of(CollationElement e) { return static_cast<std::uint16_t>(e >> 16); }
constexpr std::uint8_t tertiary_of(CollationElement e) { return static_cast<std::uint8_t>(e >> 8); }
constexpr CollationElement make_element(std::uint32_t p, std::uint16_t s, std::uint8_t t) {
  return (CollationElement{p} << 32) | (CollationElement{s} << 16) | (CollationElement{t} << 8);
}
// Number of bytes from the top of a primary up to its last nonzero byte.
constexpr int significant_bytes(std::uint32_t p) {
  if (p & 0xFFu) return 4;
  if (p & 0xFF00u) return 3;
  if (p & 0xFF0000u) return 2;
  return 1;
}

enum class Tier : std::uint8_t { Perfect = 0, Deliberate = 1, Approximate = 2, Unsupported = 3 };
std::string_view tier_word(Tier tier);

struct TailoringError {
  enum class Kind : std::uint8_t {
    Io = 0,
    EmptyBucket = 1,
    Duplicate = 2,
    UnknownDirective = 3,
    UnknownReorderGroup = 4,
    UnsupportedReorderGroup = 5,
    UnanchoredInsertion = 6,
    PrimaryGapExhausted = 7,
    AnchorTooDeep = 8,
    SecondaryGapExhausted = 9,
    AmbiguousDigraphs = 10,
    Malformed = 11,
  };
  Kind kind = Kind::Malformed;
  std::uint64_t line = 0;     // EmptyBucket, Duplicate, UnknownDirective
  char32_t cp = 0;            // Duplicate (entry), AmbiguousDigraphs
  std::uint64_t first = 0;    // Duplicate
  std::uint64_t number = 0;   // PrimaryGapExhausted count, AnchorTooDeep bucket, SecondaryGapExhausted anchor
  std::string text;           // names, Malformed and Io messages

  static TailoringError duplicate(std::uint64_t line, char32_t entry, std::uint64_t first);
  static TailoringError unknown_directive(std::uint64_t line, std::string name);
  static TailoringError unknown_reorder_group(std::string name);
  static TailoringError unsupported_reorder_group(std::string name);
  static TailoringError unanchored_insertion();
  static TailoringError primary_gap_exhausted(std::uint32_t count);
  static TailoringError anchor_too_deep(std::uint64_t bucket);
  static TailoringError secondary_gap_exhausted(std::uint16_t anchor);
  static TailoringError ambiguous_digraphs(char32_t cp);
  static TailoringError malformed(std::string message);

  // The one text form: `Duplicate { line: 3, entry: 'A', first: 1 }`.
  std::string display() const;
  bool operator==(const TailoringError&) const = default;
};

// Quoting used by the error texts: "text" and 'c' with backslash escapes and
// \u{hex} for combining marks and unprintable characters.
std::string quote_text(std::string_view utf8);
std::string quote_char(char32_t cp);

struct CollatorError {
  enum class Kind : std::uint8_t {
    UnknownLocale = 0,
    Unsupported = 1,
    ApproximateRequiresOptIn = 2,
    StrictRequiresPerfect = 3,
    Tailoring = 4,
    Data = 5,
    Io = 6,
    // An embedded table that breaks its own invariants: reported instead of
    // stopping the process.
    Internal = 7,
  };
  Kind kind = Kind::Data;
  std::string locale;       // UnknownLocale, Unsupported, ApproximateRequiresOptIn, StrictRequiresPerfect
  Tier tier = Tier::Perfect;  // StrictRequiresPerfect
  TailoringError tailoring;   // Tailoring
  std::string message;        // Data, Io, Internal

  static CollatorError data(std::string message);
  static CollatorError internal(std::string message);
  std::string display() const;
};

// Little-endian loads that do not assume alignment.
inline std::uint16_t load_u16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t load_u32(const unsigned char* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
inline std::uint64_t load_u64(const unsigned char* p) {
  return std::uint64_t{load_u32(p)} | (std::uint64_t{load_u32(p + 4)} << 32);
}

// The stored elements of one code point, read in place; every element comes
// out with its low byte cleared.
class ElementSlice {
 public:
  ElementSlice() = default;
  ElementSlice(const unsigned char* data, std::uint32_t count) : data_(data), count_(count) {}
  std::uint32_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  CollationElement operator[](std::uint32_t i) const { return load_u64(data_ + 8 * i) & ~CollationElement{0xFF}; }

 private:
  const unsigned char* data_ = nullptr;
  std::uint32_t count_ = 0;
};

struct Group {
  std::string_view name;
  std::uint32_t first_primary = 0;
  bool new_lead = false;
};

class BaseTable {
 public:
  static constexpr std::size_t kHeader = 8240;
  static constexpr std::uint32_t kMaxElements = 31;

  // Parses and checks a base.bin held elsewhere; the table keeps views into it.
  static std::expected<BaseTable, CollatorError> parse(std::span<const unsigned char> bytes);

  // The elements of a code point, or nothing when the table has no entry.
  std::optional<ElementSlice> lookup(char32_t c) const {
    if (c > 0x3FFFF) return lookup_supplementary(c);
    const unsigned char* p = bytes_.data();
    std::uint16_t b = load_u16(p + 48 + 2 * (c >> 6));
    if (b == 0xFFFF) return std::nullopt;
    return from_entry(load_u32(p + kHeader + 256ull * b + 4 * (c & 0x3F)));
  }

  const std::vector<Group>& groups() const { return groups_; }
  std::uint32_t first_implicit() const { return first_implicit_; }
  std::uint32_t element_count() const { return elements_; }
  std::uint32_t supplementary_count() const { return supplementary_; }
  std::uint32_t block_count() const { return blocks_; }
  std::string_view fingerprint() const;

 private:
  std::optional<ElementSlice> from_entry(std::uint32_t entry) const {
    if (entry == 0xFFFFFFFFu) return std::nullopt;
    return ElementSlice(bytes_.data() + element_offset_ + 8ull * (entry >> 5), entry & 0x1F);
  }
  std::optional<ElementSlice> lookup_supplementary(char32_t c) const;

  std::span<const unsigned char> bytes_;
  std::size_t element_offset_ = 0;
  std::size_t supplementary_offset_ = 0;
  std::uint32_t blocks_ = 0;
  std::uint32_t elements_ = 0;
  std::uint32_t supplementary_ = 0;
  std::uint32_t first_implicit_ = 0;
  std::vector<Group> groups_;
};

// The process-wide table parsed from the embedded bytes on first use.
std::expected<const BaseTable*, CollatorError> base_table();

// The embedded files, as linked into the library.
std::span<const unsigned char> embedded_base_bytes();
std::span<const unsigned char> embedded_fold_bytes();

// UTF-8 stepping shared by the readers and the iterator. A malformed byte
// reads as U+FFFD and consumes one byte, from either end, so that reading a
// text backward meets the same code points as reading it forward.
char32_t decode_forward_slow(std::string_view text, std::size_t& pos);
char32_t decode_backward_slow(std::string_view text, std::size_t& end);
inline char32_t decode_forward(std::string_view text, std::size_t& pos) {
  auto b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) {
    ++pos;
    return b;
  }
  return decode_forward_slow(text, pos);
}
inline char32_t decode_backward(std::string_view text, std::size_t& end) {
  auto b = static_cast<unsigned char>(text[end - 1]);
  if (b < 0x80) {
    --end;
    return b;
  }
  return decode_backward_slow(text, end);
}
void append_utf8(std::string& out, char32_t cp);
bool is_valid_utf8(std::string_view text);

}  // namespace vesko::bellune
