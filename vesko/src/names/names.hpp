#pragma once
// The string interner of the documents: each document keeps one table for its
// member, element and attribute names, so records carry 32-bit symbols and a
// name test compares integers instead of texts.
//
// The module `names/` holds this interner (`NameTable`) only. It may call no
// other module of the project.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesko {

using Symbol = std::uint32_t;

class NameTable {
 public:
  NameTable();

  // The symbol of the text; a new text becomes the next symbol (0, 1, 2, ...).
  Symbol intern(std::string_view text);
  // The symbol of the text without adding it; none for an unknown text.
  std::optional<Symbol> lookup(std::string_view text) const;
  // The text of a symbol this table handed out.
  std::string_view text(Symbol s) const {
    return std::string_view(chars_).substr(offsets_[s], offsets_[s + 1] - offsets_[s]);
  }
  std::size_t size() const { return offsets_.size() - 1; }
  // Room for texts of that many bytes in all: texts interned within it
  // never move, so views of them stay valid while the table grows.
  void reserve(std::size_t bytes) { chars_.reserve(bytes); }
  std::size_t spare() const { return chars_.capacity() - chars_.size(); }
  bool empty() const { return size() == 0; }

 private:
  std::uint32_t hash(std::string_view text) const;
  // The first slot a hash probes: its place in the table's range.
  std::size_t home(std::uint32_t h) const {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(h) * slots_.size()) >> 32);
  }
  // The hash's low bits, as many as a slot holds above a symbol.
  std::uint32_t tag(std::uint32_t h) const {
    const unsigned b = bits();
    return b >= 32 ? 0 : static_cast<std::uint32_t>((static_cast<std::uint64_t>(h) << b) & 0xFFFFFFFFu);
  }
  std::uint32_t symbol_mask() const {
    const unsigned b = bits();
    return b >= 32 ? 0xFFFFFFFFu : (std::uint32_t{1} << b) - 1;
  }
  // Bits that hold symbol + 1: those of the slot count, which is above
  // every symbol + 1 (derived, so one of many small tables keeps no field).
  unsigned bits() const { return static_cast<unsigned>(std::bit_width(slots_.size())); }
  void place(Symbol s, std::uint32_t h);
  void grow();

  std::string chars_;                 // every text, one after another
  std::vector<std::uint32_t> offsets_;  // start of each text, plus the end
  // Open addressing, linear, slots of four bytes: symbol + 1 in the low
  // bits() (0 for an empty slot; bits() covers the slot count), the hash's
  // low bits above it, so a probe reads a text only when those match. A grow lets the slots go
  // first and places the symbols again in their order, hashing each text
  // as it reads them front to back: the table never holds two slot arrays
  // at once, and no text is read out of order.
  std::vector<std::uint32_t> slots_;
  std::uint64_t seed_;
};

}  // namespace vesko
