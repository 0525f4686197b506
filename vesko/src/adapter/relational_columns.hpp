#pragma once
// The cell store behind the table model: a table's cells kept by column, a
// slot per cell that is not null (an integer, a double's bits, a boolean, the
// place of a text in the table's text heap, or the index of a rarer value),
// as narrow as the column's values allow, a bit per cell once nulls mix in,
// and a kind byte per cell only once a column mixes kinds: a table costs about
// what its cells' text does, however narrow its cells or many its nulls.
// Storage grows in blocks that never move, so appending never copies what is
// held (a table read whole peaks at its own size) and texts are lent from the
// heap safely.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "value/value.hpp"

namespace vesko::relational {

// An array in fixed blocks; elements stay where they were put.
template <class T, unsigned kShift = 12>
class BlockArray {
 public:
  static constexpr std::size_t kBlock = std::size_t{1} << kShift;
  static constexpr std::size_t kMask = kBlock - 1;

  std::size_t size() const { return size_; }
  T operator[](std::size_t i) const { return blocks_[i >> kShift][i & kMask]; }
  T& at(std::size_t i) { return blocks_[i >> kShift][i & kMask]; }
  void push_back(T v) {
    if ((size_ >> kShift) == blocks_.size()) blocks_.push_back(std::make_unique_for_overwrite<T[]>(kBlock));
    blocks_[size_ >> kShift][size_ & kMask] = v;
    ++size_;
  }
  void truncate(std::size_t n) {
    if (n >= size_) return;
    size_ = n;
    blocks_.resize((n + kMask) >> kShift);
  }

 private:
  std::vector<std::unique_ptr<T[]>> blocks_;
  std::size_t size_ = 0;
};

// Texts one after another in blocks, each behind its length; a place is the
// block's index above 16 bits and the offset in it below, so the places of a
// heap under 4 GB fit in 32 bits. A short text met again (a column of a few
// distinct values) is kept once, while repeats pay for the lookup.
class TextHeap {
 public:
  std::uint64_t add(std::string_view s) {
    if (s.size() > kShortText || !interning_) return append(s);
    const std::size_t h = std::hash<std::string_view>{}(s);
    if ((seen_ + 1) * 2 > known_.size()) {
      if (known_.size() >= kInternSlots) {
        // Mostly distinct texts: the lookups stop and the table goes.
        if (hits_ < seen_) {
          interning_ = false;
          known_ = {};
          return append(s);
        }
      } else {
        rehash(std::max<std::size_t>(64, known_.size() * 2));
      }
    }
    const std::size_t mask = known_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const std::uint64_t held = known_[i];
      if (held == 0) {
        const std::uint64_t place = append(s);
        if ((seen_ + 1) * 2 <= known_.size()) {
          known_[i] = place + 1;
          ++seen_;
        }
        return place;
      }
      if (at(held - 1) == s) {
        ++hits_;
        return held - 1;
      }
    }
  }
  std::string_view at(std::uint64_t place) const {
    const char* p = blocks_[place >> 16].get() + (place & 0xffffu);
    std::size_t n = 0;
    unsigned shift = 0;
    for (;;) {
      const auto b = static_cast<unsigned char>(*p++);
      n |= static_cast<std::size_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0) break;
      shift += 7;
    }
    return {p, n};
  }

 private:
  static constexpr std::size_t kChunk = std::size_t{1} << 16;
  static constexpr std::size_t kShortText = 64;
  static constexpr std::size_t kInternSlots = std::size_t{1} << 17;

  void rehash(std::size_t size) {
    std::vector<std::uint64_t> old = std::move(known_);
    known_.assign(size, 0);
    for (std::uint64_t held : old) {
      if (held == 0) continue;
      std::size_t i = std::hash<std::string_view>{}(at(held - 1)) & (size - 1);
      while (known_[i] != 0) i = (i + 1) & (size - 1);
      known_[i] = held;
    }
  }

  std::uint64_t append(std::string_view s) {
    const std::size_t need = s.size() + 10;
    if (need > kChunk) {
      // A long text has a block of its own; the current block stays current.
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(need));
      return write(blocks_.size() - 1, 0, s);
    }
    if (blocks_.empty() || used_ + need > kChunk) {
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(kChunk));
      current_ = blocks_.size() - 1;
      used_ = 0;
    }
    const std::uint64_t place = write(current_, used_, s);
    used_ += length_bytes(s.size()) + s.size();
    return place;
  }
  static std::size_t length_bytes(std::size_t n) {
    std::size_t k = 1;
    while (n >= 0x80) {
      n >>= 7;
      ++k;
    }
    return k;
  }
  std::uint64_t write(std::size_t block, std::size_t offset, std::string_view s) {
    char* p = blocks_[block].get() + offset;
    std::size_t n = s.size();
    while (n >= 0x80) {
      *p++ = static_cast<char>((n & 0x7f) | 0x80);
      n >>= 7;
    }
    *p++ = static_cast<char>(n);
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    return (static_cast<std::uint64_t>(block) << 16) | offset;
  }

  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t current_ = 0, used_ = 0;
  // Places + 1 of short texts by their hash, open addressed (0 empty).
  std::vector<std::uint64_t> known_;
  std::size_t seen_ = 0, hits_ = 0;
  bool interning_ = true;
};

enum class CellKind : std::uint8_t { Null, Bool, Int, Float, Text, Other };

// Slots of one width, the narrowest (1, 2, 4 or 8 bytes) that every slot put
// so far fits: an integer by its signed range, a float in 8, any other slot
// (a boolean, a text's place, an index) by its unsigned range.
class Slots {
 public:
  static unsigned width_of(CellKind k, std::uint64_t s) {
    if (k == CellKind::Float) return 8;
    if (k == CellKind::Int) {
      const auto i = static_cast<std::int64_t>(s);
      if (i >= INT8_MIN && i <= INT8_MAX) return 1;
      if (i >= INT16_MIN && i <= INT16_MAX) return 2;
      return i >= INT32_MIN && i <= INT32_MAX ? 4 : 8;
    }
    return s <= UINT8_MAX ? 1 : s <= UINT16_MAX ? 2 : s <= UINT32_MAX ? 4 : 8;
  }

  std::size_t size() const { return size_; }
  unsigned width() const { return width_; }
  // Slot i, widened back as its kind reads it (an integer's sign kept).
  std::uint64_t get(std::size_t i, CellKind k) const {
    const bool sign = k == CellKind::Int;
    switch (width_) {
      case 1: return sign ? static_cast<std::uint64_t>(static_cast<std::int8_t>(b1_[i])) : b1_[i];
      case 2: return sign ? static_cast<std::uint64_t>(static_cast<std::int16_t>(b2_[i])) : b2_[i];
      case 4: return sign ? static_cast<std::uint64_t>(static_cast<std::int32_t>(b4_[i])) : b4_[i];
      default: return b8_[i];
    }
  }
  // Appends a slot of at most the current width.
  void push(std::uint64_t s) {
    switch (width_) {
      case 1: b1_.push_back(static_cast<std::uint8_t>(s)); break;
      case 2: b2_.push_back(static_cast<std::uint16_t>(s)); break;
      case 4: b4_.push_back(static_cast<std::uint32_t>(s)); break;
      default: b8_.push_back(s); break;
    }
    ++size_;
  }
  // Moves every slot to the wider width, once, reading slot i as kind_of(i).
  template <class KindOf>
  void widen(unsigned width, const KindOf& kind_of) {
    Slots wider;
    wider.width_ = width;
    for (std::size_t i = 0; i < size_; ++i) wider.push(get(i, kind_of(i)));
    *this = std::move(wider);
  }
  void truncate(std::size_t n) {
    if (n >= size_) return;
    size_ = n;
    b1_.truncate(n);
    b2_.truncate(n);
    b4_.truncate(n);
    b8_.truncate(n);
  }

 private:
  BlockArray<std::uint8_t> b1_;
  BlockArray<std::uint16_t> b2_;
  BlockArray<std::uint32_t> b4_;
  BlockArray<std::uint64_t> b8_;
  std::size_t size_ = 0;
  unsigned width_ = 1;
};

// One cell as a column keeps it: its kind and its slot.
struct CellSlot {
  CellKind kind = CellKind::Null;
  std::uint64_t slot = 0;
};

// One column's cells. A column of nulls keeps nothing. Once nulls and other
// cells mix, a bit a cell tells them apart (with the count of cells before
// each word of bits, so a cell finds its place with one count of bits), and
// only the cells that are not null are kept, one slot each, as narrow as
// the column's values allow. Their kind takes a byte a cell only once kinds
// mix; integers counting up by one (a rowid, an integer key) keep only the
// first.
class Column {
 public:
  std::size_t size() const { return size_; }
  CellSlot at(std::size_t r) const {
    const std::size_t d = dense_index(r);
    if (d == kAbsent) return {};
    const CellKind k = mixed_ ? static_cast<CellKind>(kinds_[d]) : uniform_;
    return {k, counting_ ? first_ + d : slots_.get(d, k)};
  }
  CellKind kind(std::size_t r) const { return at(r).kind; }
  std::uint64_t slot(std::size_t r) const { return at(r).slot; }

  void append(CellKind k, std::uint64_t slot) {
    if (k == CellKind::Null) {
      append_null();
      return;
    }
    // Nulls only so far: from here on a bit tells them from the rest.
    if (bits_.size() == 0 && values_ != size_) start_bits();
    if (bits_.size() != 0) {
      word_for(size_) |= std::uint64_t{1} << (size_ & 63);
    }
    push_value(k, slot);
    ++size_;
    ++values_;
  }

  void truncate(std::size_t n) {
    if (n >= size_) return;
    const std::size_t kept = dense_before(n);
    if (kept == 0) {
      *this = Column();
      size_ = n;
      return;
    }
    if (bits_.size() != 0) {
      const std::size_t words = (n + 63) >> 6;
      bits_.truncate(words);
      ranks_.truncate(words);
      if ((n & 63) != 0) bits_.at(words - 1) &= (std::uint64_t{1} << (n & 63)) - 1;
    }
    kinds_.truncate(kept);
    slots_.truncate(kept);
    size_ = n;
    values_ = kept;
  }

 private:
  static constexpr std::size_t kAbsent = ~std::size_t{0};

  // The place of cell r among the kept cells, or kAbsent for a null.
  std::size_t dense_index(std::size_t r) const {
    if (bits_.size() == 0) return values_ == 0 ? kAbsent : r;
    const std::uint64_t w = bits_[r >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (r & 63);
    if ((w & bit) == 0) return kAbsent;
    return ranks_[r >> 6] + static_cast<std::size_t>(std::popcount(w & (bit - 1)));
  }
  // The kept cells among the first n.
  std::size_t dense_before(std::size_t n) const {
    if (bits_.size() == 0) return values_ == 0 ? 0 : n;
    const std::uint64_t below = (std::uint64_t{1} << (n & 63)) - 1;
    return ranks_[n >> 6] + static_cast<std::size_t>(std::popcount(bits_[n >> 6] & below));
  }
  // The word of bits of row r, the next one begun when r opens it.
  std::uint64_t& word_for(std::size_t r) {
    if ((r & 63) == 0) {
      bits_.push_back(0);
      ranks_.push_back(static_cast<std::uint32_t>(values_));
    }
    return bits_.at(r >> 6);
  }
  // The bits of the rows so far: all set when every one was kept, none when
  // every one was null.
  void start_bits() {
    const bool all = values_ == size_;
    for (std::size_t r = 0; r < size_; r += 64) {
      const std::size_t n = std::min<std::size_t>(64, size_ - r);
      bits_.push_back(all ? (n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1) : 0);
      ranks_.push_back(static_cast<std::uint32_t>(all ? r : 0));
    }
  }
  void append_null() {
    if (values_ != 0) {
      if (bits_.size() == 0) start_bits();
      word_for(size_);
    }
    ++size_;
  }
  CellKind kind_at(std::size_t d) const { return mixed_ ? static_cast<CellKind>(kinds_[d]) : uniform_; }
  void push_value(CellKind k, std::uint64_t slot) {
    if (values_ == 0) {
      uniform_ = k;
      counting_ = k == CellKind::Int;
      first_ = slot;
      if (!counting_) push_slot(k, slot);
      return;
    }
    if (!mixed_ && k != uniform_) {
      for (std::size_t i = 0; i < values_; ++i) kinds_.push_back(static_cast<std::uint8_t>(uniform_));
      mixed_ = true;
    }
    if (mixed_) kinds_.push_back(static_cast<std::uint8_t>(k));
    if (counting_) {
      if (k == CellKind::Int && slot == first_ + values_) return;
      counting_ = false;
      for (std::size_t i = 0; i < values_; ++i) push_slot(CellKind::Int, first_ + i);
    }
    push_slot(k, slot);
  }
  void push_slot(CellKind k, std::uint64_t slot) {
    const unsigned need = Slots::width_of(k, slot);
    if (need > slots_.width()) slots_.widen(need, [this](std::size_t d) { return kind_at(d); });
    slots_.push(slot);
  }

  // Blocks of 512 words: 32,768 rows each.
  BlockArray<std::uint64_t, 9> bits_;   // once nulls mix with other cells
  BlockArray<std::uint32_t, 9> ranks_;  // the kept cells before each word of bits
  BlockArray<std::uint8_t> kinds_;   // of the kept cells, once kinds mix
  Slots slots_;                      // of the kept cells
  std::uint64_t first_ = 0;
  std::size_t size_ = 0;    // the cells
  std::size_t values_ = 0;  // the cells kept: those not null
  CellKind uniform_ = CellKind::Null;
  bool mixed_ = false, counting_ = false;
};

// A table's cells by column, its rowids, and the heap their texts live in.
class CellStore {
 public:
  void set_width(std::size_t n) { columns_.resize(n); }
  std::size_t width() const { return columns_.size(); }
  std::size_t rows() const { return rowids_.size(); }

  // Appends a row; cells past the width are dropped, missing ones are null.
  void append(std::optional<std::int64_t> rowid, std::vector<Value>& cells) {
    static const std::vector<bool> no_holes;
    append_with_holes(rowid, cells, no_holes);
  }

  // Appends a row whose flagged cells are unread: each holds the cell
  // above it again (a column's kinds and nulls stay as the read cells make
  // them, its slots as narrow), to be read from elsewhere.
  void append_with_holes(std::optional<std::int64_t> rowid, std::vector<Value>& cells,
                         const std::vector<bool>& holes) {
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      if (c < holes.size() && holes[c]) {
        const std::size_t n = columns_[c].size();
        const CellSlot above = n == 0 ? CellSlot{} : columns_[c].at(n - 1);
        columns_[c].append(above.kind, above.slot);
      } else if (c < cells.size()) {
        put(columns_[c], cells[c]);
      } else {
        columns_[c].append(CellKind::Null, 0);
      }
    }
    if (rowid) {
      rowids_.append(CellKind::Int, static_cast<std::uint64_t>(*rowid));
    } else {
      rowids_.append(CellKind::Null, 0);
    }
  }

  bool is_null(std::size_t r, std::size_t c) const { return columns_[c].kind(r) == CellKind::Null; }
  CellKind kind(std::size_t r, std::size_t c) const { return columns_[c].kind(r); }
  // A text cell's text, in the heap.
  std::string_view text(std::size_t r, std::size_t c) const { return texts_.at(columns_[c].slot(r)); }
  Value cell(std::size_t r, std::size_t c) const {
    const auto [kind, s] = columns_[c].at(r);
    switch (kind) {
      case CellKind::Null: return Value::null();
      case CellKind::Bool: return Value::of_bool(s != 0);
      case CellKind::Int: return Value::of_int(static_cast<std::int64_t>(s));
      case CellKind::Float: return Value::of_float(std::bit_cast<double>(s));
      case CellKind::Text: return Value::of_text(texts_.at(s));
      case CellKind::Other: return others_[s];
    }
    return Value::null();
  }
  std::optional<std::int64_t> rowid(std::size_t r) const {
    const CellSlot id = rowids_.at(r);
    if (id.kind == CellKind::Null) return std::nullopt;
    return static_cast<std::int64_t>(id.slot);
  }

  // Drops the rows from n on (their texts stay in the heap unused).
  void truncate(std::size_t n) {
    for (Column& c : columns_) c.truncate(n);
    rowids_.truncate(n);
  }

 private:
  void put(Column& col, Value& v) {
    if (v.is_null()) {
      col.append(CellKind::Null, 0);
    } else if (v.is_bool()) {
      col.append(CellKind::Bool, v.bool_value() ? 1 : 0);
    } else if (v.is_int()) {
      col.append(CellKind::Int, static_cast<std::uint64_t>(v.int_value()));
    } else if (v.is_float()) {
      col.append(CellKind::Float, std::bit_cast<std::uint64_t>(v.float_value()));
    } else if (v.is_text()) {
      col.append(CellKind::Text, texts_.add(v.text()));
    } else {
      col.append(CellKind::Other, others_.size());
      others_.push_back(std::move(v));
    }
  }

  std::vector<Column> columns_;
  Column rowids_;
  TextHeap texts_;
  std::deque<Value> others_;
};

}  // namespace vesko::relational
