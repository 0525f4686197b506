#pragma once
// The JSON document: every JSON value (or, in the compact layout, every object
// and every array that needs one) is a record of one arena, stored as parallel
// arrays so a record costs 13 bytes (17 once a parent is asked for). A node's
// id is its record index.
//
// A forest is a full-layout document of many roots, one per small text
// appended to it (see append_root in json_reader.hpp): many small documents
// then share one arena and one name table rather than carry their own.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "names/names.hpp"
#include "value/value.hpp"

namespace vesko::json {

enum class JsonKind : std::uint8_t { Object = 0, Array = 1, String = 2, Number = 3, Boolean = 4, Null = 5 };

// "object", "array", "string", "number", "boolean", "null".
std::string_view kind_word(JsonKind kind);
inline bool is_scalar(JsonKind kind) { return kind >= JsonKind::String; }

enum class NameTag : std::uint8_t { Unnamed = 0, Key = 1, Index = 2 };

struct JsonName {
  NameTag tag = NameTag::Unnamed;
  std::uint32_t payload = 0;  // the key's symbol, or the element's position
  friend bool operator==(const JsonName&, const JsonName&) = default;
};

// A value as the document stores it: a tag and 64 payload bits. Texts are
// (offset, length) into the adopted input or into the document's own pool;
// lists are (offset, count) into the list pool.
enum class SlotTag : std::uint8_t { Null = 0, Bool = 1, Int = 2, Float = 3, SourceText = 4, PoolText = 5, List = 6 };

struct Slot {
  SlotTag tag = SlotTag::Null;
  std::uint64_t bits = 0;
};

// A props entry (key = symbol, and in the high 32 bits how many of the
// object's children come before it, which keeps the members' order) or an
// items entry (key = position).
struct Entry {
  std::uint64_t key = 0;
  Slot value;
  std::uint32_t symbol() const { return static_cast<std::uint32_t>(key); }
  std::uint32_t children_before() const { return static_cast<std::uint32_t>(key >> 32); }
  static std::uint64_t member_key(std::uint32_t symbol, std::size_t children_before) {
    return symbol | (static_cast<std::uint64_t>(children_before) << 32);
  }
};

inline constexpr std::uint32_t kNoNode = 0xFFFFFFFFu;

class JsonBuilder;

class JsonDocument {
 public:
  JsonDocument() = default;
  JsonDocument(JsonDocument&&) noexcept = default;
  JsonDocument& operator=(JsonDocument&&) noexcept = default;
  JsonDocument(const JsonDocument&) = delete;
  JsonDocument& operator=(const JsonDocument&) = delete;

  bool compact() const { return compact_tables_ != nullptr; }
  std::size_t size() const { return meta_.size(); }
  const NameTable& names() const { return names_; }

  JsonKind kind(std::uint32_t n) const { return static_cast<JsonKind>(meta_[n] & 7u); }
  JsonName name(std::uint32_t n) const { return {static_cast<NameTag>((meta_[n] >> 3) & 3u), name_[n]}; }
  // The key text, the position in decimal digits, or none for the root.
  std::optional<std::string> name_text(std::uint32_t n) const;
  std::optional<std::uint32_t> parent(std::uint32_t n) const {
    const std::vector<std::uint32_t>& up = parents();
    return up[n] == kNoNode ? std::nullopt : std::optional<std::uint32_t>(up[n]);
  }
  // Whether the document is a forest, and the root of the value that holds
  // a record (0 in any other document).
  bool forest() const { return rare_ && !rare_->roots.empty(); }
  std::uint32_t root_of(std::uint32_t n) const {
    if (!forest()) return 0;
    const std::vector<std::uint32_t>& roots = rare_->roots;
    const auto it = std::upper_bound(roots.begin(), roots.end(), n);
    return it == roots.begin() ? 0 : *std::prev(it);
  }
  std::vector<std::uint32_t> children(std::uint32_t n) const;
  std::size_t child_count(std::uint32_t n) const;
  // The element of array n at a position, if a record holds it: the full
  // layout skips the siblings before it by their subtree ends, the compact
  // one (whose scalar elements are no records) searches its child list.
  std::optional<std::uint32_t> array_element(std::uint32_t n, std::uint32_t position) const;
  // The child of n at index i in child order, i below child_count(n): the
  // full layout skips the i siblings before it, the compact one reads its
  // child list.
  std::uint32_t nth_child(std::uint32_t n, std::uint32_t i) const {
    if (compact_tables_) return ct().child_ids[split(ct().kids[n]).first + i];
    std::uint32_t c = n + 1;
    for (std::uint32_t k = 0; k < i; ++k) c = next_sibling(c);
    return c;
  }
  // Calls f(child) for each child in order; f returns false to stop.
  template <class F>
  void for_each_child(std::uint32_t n, F&& f) const {
    if (is_scalar(kind(n))) return;
    if (compact_tables_) {
      const CompactTables& c = ct();
      const auto [off, cnt] = split(c.kids[n]);
      for (std::uint32_t i = 0; i < cnt; ++i)
        if (!f(c.child_ids[off + i])) return;
      return;
    }
    const std::uint32_t end = static_cast<std::uint32_t>(payload_[n]);
    for (std::uint32_t c = n + 1; c < end; c = next_sibling(c))
      if (!f(c)) return;
  }

  // Lets go of the input text once nothing will read a text again: names
  // and structure stay, texts read empty.
  void drop_texts();

  // Calls f(record, depth) for each record below n in document order, depth
  // 1 for a child; f returns false to stop. In the full layout the records
  // below a node are the ones after it up to its subtree's end, so this is
  // one pass that keeps only the ends of the open containers.
  template <class F>
  void for_each_below(std::uint32_t n, F&& f) const {
    if (compact_tables_) {
      std::vector<std::pair<std::uint32_t, std::uint32_t>> stack;
      const CompactTables& c = ct();
      const auto push_children = [&](std::uint32_t p, std::uint32_t depth) {
        const auto [off, cnt] = is_scalar(kind(p)) ? std::pair<std::uint32_t, std::uint32_t>{0, 0} : split(c.kids[p]);
        for (std::uint32_t i = cnt; i > 0; --i) stack.emplace_back(c.child_ids[off + i - 1], depth);
      };
      push_children(n, 1);
      while (!stack.empty()) {
        const auto [r, depth] = stack.back();
        stack.pop_back();
        if (!f(r, depth)) return;
        push_children(r, depth + 1);
      }
      return;
    }
    if (is_scalar(kind(n))) return;
    std::vector<std::uint32_t> open{static_cast<std::uint32_t>(payload_[n])};
    const std::uint32_t end = open.front();
    for (std::uint32_t r = n + 1; r < end; ++r) {
      while (open.back() <= r) open.pop_back();
      if (!f(r, static_cast<std::uint32_t>(open.size()))) return;
      if (!is_scalar(kind(r))) open.push_back(static_cast<std::uint32_t>(payload_[r]));
    }
  }

  // The node's own value: scalars, and the compact top-level array of scalars.
  Slot value(std::uint32_t n) const {
    const auto tag = static_cast<SlotTag>(meta_[n] >> 5);
    if (!is_scalar(kind(n)) && tag != SlotTag::List) return {};
    return {tag, payload_[n]};
  }
  std::span<const Entry> props(std::uint32_t n) const;  // compact objects
  std::span<const Entry> items(std::uint32_t n) const;  // compact arrays

  std::string_view text(const Slot& s) const;
  std::span<const Slot> list(const Slot& s) const;
  // A slot as a value: a list slot as a List of its items.
  Value slot_value(const Slot& s) const;
  static bool as_bool(const Slot& s) { return s.bits != 0; }
  static std::int64_t as_int(const Slot& s) { return static_cast<std::int64_t>(s.bits); }
  static double as_float(const Slot& s) { return std::bit_cast<double>(s.bits); }

  // "/" and the names from the root down, joined with "/".
  std::string node_path(std::uint32_t n) const;
  // node_path of each record of `ids`, handed to `f` in their order (the
  // view lasts for the call). Ascending ids in the full layout are found by
  // one descent from the root that only moves forward, so the parents are
  // never derived for them.
  void node_paths(std::span<const std::uint32_t> ids, const std::function<void(std::string_view)>& f) const;

  // The first integer of the text past 64 bits, as written (a bounded
  // excerpt of it), which is read as the nearest real; empty where none was.
  const std::string& wide_integer() const {
    static const std::string none;
    return rare_ ? rare_->wide_integer : none;
  }
  void note_wide_integer(std::string_view text) {
    constexpr std::size_t kExcerpt = 60;
    if (rare_ && !rare_->wide_integer.empty()) return;
    std::string& wide = rare().wide_integer;
    wide.assign(text.substr(0, kExcerpt));
    if (text.size() > kExcerpt) wide.append("...");
  }

 private:
  friend class JsonBuilder;
  static std::pair<std::uint32_t, std::uint32_t> split(std::uint64_t v) {
    return {static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32)};
  }
  std::uint32_t next_sibling(std::uint32_t c) const {
    return is_scalar(kind(c)) ? c + 1 : static_cast<std::uint32_t>(payload_[c]);
  }
  std::span<const Entry> entries(std::uint32_t n) const;
  // Each record's parent. The compact layout stores them as it reads; the
  // full layout derives them from the pre-order on the first request, so a
  // run that never walks up never pays for them.
  const std::vector<std::uint32_t>& parents() const {
    if (compact_tables_) return ct().parent;
    DerivedParents& d = derived_.get();
    if (forest()) {
      // A forest grows a root at a time, so its parents are derived for the
      // roots added since it was last asked. It is read on one thread, as
      // the grafted documents that hold it are.
      if (d.parent.size() < size()) derive_parents(d.parent.size());
      return d.parent;
    }
    std::call_once(d.once, [this] { derive_parents(0); });
    return d.parent;
  }
  // The parents of the records from `from` on, which starts a root.
  void derive_parents(std::size_t from) const;

  // meta: bits 0-2 kind, bits 3-4 name tag, bits 5-7 slot tag of the value.
  std::vector<std::uint8_t> meta_;
  struct DerivedParents {
    std::once_flag once;
    std::vector<std::uint32_t> parent;
  };
  // Made on the first request, so a document that is never walked up (one
  // of many small ones grafted) holds a null pointer only. Movable, as the
  // document is; made under a lock, as two readers may ask at once.
  class LazyParents {
   public:
    LazyParents() = default;
    LazyParents(LazyParents&& other) noexcept : made_(other.made_.exchange(nullptr)) {}
    LazyParents& operator=(LazyParents&& other) noexcept {
      if (this != &other) delete made_.exchange(other.made_.exchange(nullptr));
      return *this;
    }
    ~LazyParents() { delete made_.load(); }
    DerivedParents& get() const;

   private:
    mutable std::atomic<DerivedParents*> made_{nullptr};
  };
  LazyParents derived_;
  std::vector<std::uint32_t> name_;
  // Scalars: the value bits. Full-layout containers: the end of the subtree
  // (low 32 bits) and the child count (high 32 bits); records are in
  // pre-order, so the first child is the next record.
  std::vector<std::uint64_t> payload_;
  // Compact layout only, held apart so a full-layout document (every one
  // grafted from a file) carries one null pointer for them: each record's
  // parent, its child list and its props/items.
  struct CompactTables {
    std::vector<std::uint32_t> parent;
    std::vector<std::uint64_t> kids;
    std::vector<std::uint32_t> child_ids;
    std::vector<std::uint64_t> extra;
    std::vector<Entry> entries;
    // The scalar elements of arrays held whole in one slot.
    std::vector<Slot> lists;
  };
  const CompactTables& ct() const {
    static const CompactTables none;
    return compact_tables_ ? *compact_tables_ : none;
  }
  // Made exactly for a compact document: its presence is the layout.
  std::unique_ptr<CompactTables> compact_tables_;

  // The text that source slots index: a lent text while its owner is kept
  // here, else the adopted one.
  std::string_view source() const { return lender_ ? lent_ : std::string_view(source_); }

  NameTable names_;
  std::string source_;  // the adopted input text, when strings point into it
  std::string_view lent_;                  // a text read in place, owned by lender_
  std::shared_ptr<const void> lender_;
  std::string pool_;    // decoded texts
  // What few documents have, held apart so that one of many small ones
  // kept open carries a null pointer for it: a forest's roots in order, and
  // the first integer too wide for a value.
  struct Rare {
    std::vector<std::uint32_t> roots;
    std::string wide_integer;
  };
  Rare& rare() {
    if (!rare_) rare_ = std::make_unique<Rare>();
    return *rare_;
  }
  std::unique_ptr<Rare> rare_;
};

// The document as one value: objects as records, arrays as lists, in
// document order. Null for an empty document.
Value document_value(const JsonDocument& doc);

}  // namespace vesko::json
