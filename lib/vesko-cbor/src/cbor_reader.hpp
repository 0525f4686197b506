#pragma once
// A reader of one CBOR data item (RFC 8949) into a flat item tree: items in
// pre-order, each knowing where its subtree ends, string contents in one pool.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesko::cbor {

inline constexpr std::size_t kRecursionLimit = 256;

struct CborItem {
  enum class Kind : std::uint8_t { Integer, Bytes, Text, Float, Bool, Null, Tag, Array, Map };
  Kind kind = Kind::Null;
  bool negative = false;      // Integer: the value is -1 - number
  bool truth = false;         // Bool
  std::uint64_t number = 0;   // Integer magnitude, Tag number, Array elements, Map pairs
  double real = 0;            // Float
  std::size_t offset = 0;     // Bytes, Text: content in the pool
  std::size_t length = 0;
  std::size_t end = 0;        // index one past the last item of this item's subtree
};

// Integers are held with the sign apart, so the whole range of CBOR's
// major types 0 and 1 (-2^64 to 2^64-1) and the big numbers folded into it
// fit; larger big numbers stay tag 2 or 3 around their magnitude.
struct CborTree {
  std::vector<CborItem> items;  // items[0] is the root
  std::string pool;

  std::string_view content(const CborItem& item) const { return {pool.data() + item.offset, item.length}; }
  // The first child of a tag, array or map is the next item; siblings follow at `end`.
  std::size_t first_child(std::size_t i) const { return i + 1; }
  std::size_t next_sibling(std::size_t i) const { return items[i].end; }
};

struct CborReadError {
  enum class Kind : std::uint8_t { Io, Syntax, Semantic, RecursionLimitExceeded };
  Kind kind = Kind::Io;
  std::optional<std::uint64_t> offset;
  std::string message;  // Semantic only

  // The variant name and its fields: Io(...), Syntax(offset), Semantic(Some(offset), "..."),
  // RecursionLimitExceeded.
  std::string debug() const;
  // As a message shows it: "unexpected end of input at byte 2", "a malformed
  // item at byte 0", the semantic message at its byte, "nested too deeply".
  std::string display() const;
};

// The number a big number stands for (tag 2: the magnitude, tag 3: -1 minus
// it; the magnitude's big-endian bytes without leading zero bytes), read as
// the JSON reader reads a number of that many digits: a float, correctly
// rounded. None where no float holds it.
std::optional<double> big_number(std::string_view magnitude, bool negative);
// Its decimal text; none where the magnitude is past any float (over 128
// bytes), which is never written out digit by digit.
std::optional<std::string> big_number_text(std::string_view magnitude, bool negative);

// Decodes the item at the start of the bytes; what follows it is not read.
std::expected<CborTree, CborReadError> read_item(std::string_view bytes);

// The number of bytes the first item occupied (set by read_item_sized).
std::expected<CborTree, CborReadError> read_item_sized(std::string_view bytes, std::size_t& consumed);

}  // namespace vesko::cbor
