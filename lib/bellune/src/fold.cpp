/*
 * Checks a byte image of code point pairs and answers folds straight from it by binary search, so
 * those bytes must outlive the table. One process-wide table is parsed from the embedded bytes on
 * first request.
 */
#include "bellune/src/fold.hpp"

#include <mutex>

namespace vesko::bellune {

std::expected<FoldTable, CollatorError> FoldTable::parse(std::span<const unsigned char> bytes) {
  auto fail = [](std::string_view why) {
    return std::unexpected(CollatorError::data("fold table: " + std::string(why)));
  };
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "BLNF", 4) != 0) return fail("bad magic or truncated header");
  if (load_u32(bytes.data() + 4) != 1) return fail("unsupported version");
  std::uint32_t n = load_u32(bytes.data() + 8);
  // The 64-bit product cannot wrap for any 32-bit count; two pairs need 16 bytes after the 12-byte
  // header.
  if (bytes.size() - 12 < 8ull * n) return fail("truncated body");
  FoldTable t;
  t.pairs_ = bytes.data() + 12;
  t.count_ = n;
  // Runs last because search reads pairs_ and count_.
  for (char32_t c = 0; c < t.latin_.size(); ++c) t.latin_[c] = t.search(c);
  return t;
}

char32_t FoldTable::search(char32_t c) const {
  // The half-open range [lo, hi) relies on keys ascending; an empty table falls through to c.
  std::uint32_t lo = 0, hi = count_;
  while (lo < hi) {
    std::uint32_t mid = lo + (hi - lo) / 2;
    std::uint32_t key = load_u32(pairs_ + 8ull * mid);
    if (key == c) {
      char32_t to = load_u32(pairs_ + 8ull * mid + 4);
      if (to > 0x10FFFF || (to >= 0xD800 && to <= 0xDFFF)) return c;
      return to;
    }
    if (key < c) lo = mid + 1; else hi = mid;
  }
  return c;
}

std::expected<const FoldTable*, CollatorError> fold_table() {
  static std::once_flag once;
  // A failed parse is kept too, so later calls return the same error.
  static std::expected<FoldTable, CollatorError> table = std::unexpected(CollatorError{});
  std::call_once(once, [] {
    auto parsed = FoldTable::parse(embedded_fold_bytes());
    if (parsed) table = std::move(parsed);
    else table = std::unexpected(CollatorError::internal("embedded fold.bin is invalid: " + parsed.error().message));
  });
  if (!table) return std::unexpected(table.error());
  return &*table;
}

}  // namespace vesko::bellune
