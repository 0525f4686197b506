#pragma once
// The cell store behind the table model: a table's cells kept by column, one
// 8-byte slot per cell (an integer, a double's bits, a boolean, the place of a
// text in the table's text heap, or the index of a rarer value), with a kind
// byte per cell only once a column mixes kinds. Storage grows in blocks that
// never move, so appending never copies what is held (a table read whole
// peaks at its own size) and texts are lent from the heap safely.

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

// One column's cells. Until a cell breaks the pattern, a column of one kind
// keeps no kind bytes, a column of nulls keeps nothing, a column of integers
// counting up by one (a rowid, an integer key) keeps only its first, and a
// column whose slots fit 32 bits (small integers, texts) keeps 4 bytes a cell.
class Column {
 public:
  std::size_t size() const { return size_; }
  CellKind kind(std::size_t r) const { return mixed_ ? static_cast<CellKind>(kinds_[r]) : uniform_; }
  std::uint64_t slot(std::size_t r) const {
    if (!implicit_) return narrow_ ? widened(kind(r), narrow_slots_[r]) : slots_[r];
    return counting_ ? first_ + r : 0;
  }

  void append(CellKind k, std::uint64_t slot) {
    if (size_ == 0) {
      uniform_ = k;
      mixed_ = false;
      counting_ = k == CellKind::Int;
      implicit_ = counting_ || k == CellKind::Null;
      first_ = slot;
      if (!implicit_) push_slot(k, slot);
      size_ = 1;
      return;
    }
    if (!mixed_ && k != uniform_) {
      for (std::size_t i = 0; i < size_; ++i) kinds_.push_back(static_cast<std::uint8_t>(uniform_));
      mixed_ = true;
    }
    if (mixed_) kinds_.push_back(static_cast<std::uint8_t>(k));
    if (implicit_) {
      if (counting_ ? (k == CellKind::Int && slot == first_ + size_) : k == CellKind::Null) {
        ++size_;
        return;
      }
      for (std::size_t i = 0; i < size_; ++i) {
        push_slot(counting_ ? CellKind::Int : CellKind::Null, counting_ ? first_ + i : 0);
      }
      implicit_ = counting_ = false;
    }
    push_slot(k, slot);
    ++size_;
  }

  void truncate(std::size_t n) {
    if (n >= size_) return;
    if (n == 0) {
      *this = Column();
      return;
    }
    size_ = n;
    slots_.truncate(n);
    narrow_slots_.truncate(n);
    kinds_.truncate(n);
  }

 private:
  static bool fits_narrow(CellKind k, std::uint64_t s) {
    if (k == CellKind::Float) return false;
    if (k == CellKind::Int) {
      const auto i = static_cast<std::int64_t>(s);
      return i >= INT32_MIN && i <= INT32_MAX;
    }
    return s <= UINT32_MAX;
  }
  static std::uint64_t widened(CellKind k, std::uint32_t s) {
    if (k == CellKind::Int) return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(s)));
    return s;
  }
  void push_slot(CellKind k, std::uint64_t s) {
    if (narrow_) {
      if (fits_narrow(k, s)) {
        narrow_slots_.push_back(static_cast<std::uint32_t>(s));
        return;
      }
      // The first slot too wide: the column moves to 8 bytes a cell, once.
      for (std::size_t i = 0; i < narrow_slots_.size(); ++i) slots_.push_back(widened(kind(i), narrow_slots_[i]));
      narrow_slots_ = {};
      narrow_ = false;
    }
    slots_.push_back(s);
  }

  BlockArray<std::uint64_t> slots_;
  BlockArray<std::uint32_t> narrow_slots_;
  BlockArray<std::uint8_t> kinds_;
  std::uint64_t first_ = 0;
  std::size_t size_ = 0;
  CellKind uniform_ = CellKind::Null;
  bool mixed_ = false, implicit_ = true, counting_ = false, narrow_ = true;
};

// A table's cells by column, its rowids, and the heap their texts live in.
class CellStore {
 public:
  void set_width(std::size_t n) { columns_.resize(n); }
  std::size_t width() const { return columns_.size(); }
  std::size_t rows() const { return rowids_.size(); }

  // Appends a row; cells past the width are dropped, missing ones are null.
  void append(std::optional<std::int64_t> rowid, std::vector<Value>& cells) {
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      if (c < cells.size()) {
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
    const Column& col = columns_[c];
    const std::uint64_t s = col.slot(r);
    switch (col.kind(r)) {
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
    if (rowids_.kind(r) == CellKind::Null) return std::nullopt;
    return static_cast<std::int64_t>(rowids_.slot(r));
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
