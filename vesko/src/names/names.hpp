#pragma once
// The string interner of the documents: each document keeps one table for its
// member, element and attribute names, so records carry 32-bit symbols and a
// name test compares integers instead of texts.
//
// The module `names/` holds this interner (`NameTable`) only. It may call no
// other module of the project.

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
  std::uint64_t hash(std::string_view text) const;
  void grow();

  std::string chars_;                 // every text, one after another
  std::vector<std::uint32_t> offsets_;  // start of each text, plus the end
  std::vector<std::uint32_t> slots_;    // open addressing: symbol + 1, 0 = empty
  std::uint64_t seed_;
};

}  // namespace vesko
