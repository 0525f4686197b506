#pragma once
// The text model: the one document of flowing text that every reader of
// prose ends in.
//
// - `text_model.hpp` (this file): the records (blocks and the pool of their
//   rare texts, metadata, token rows, tiers, plain table cells), the
//   reader's event list, and `TextModel`, which is also the document's
//   adapter.
// - `assemble.cpp`: `assemble_blocks` (events to blocks, the rare texts lent
//   from the pool, a streaming reader's arena of own texts, the finishing
//   passes, the identifier index, composition) and `link_speakers`.
// - `text_ops.cpp`: the shared text operations (white space, slugs, word
//   encoding, token classes, quote marks, pair lookups) and `from_plain`.
// - `meta.cpp`: metadata, setters, section paths, anchors, web addresses,
//   citations and the derived citation index.
// - `services.cpp`: block and attribute services (covering spans, body texts,
//   abbreviations), tier reads, numbering and the reverse dependency indexes.
// - `tier.cpp`: prose units in reading order, the lazy sentence and token
//   tiers (capped at the 20-bit item numbers of their ids, with a
//   diagnostic), segmentation in tier mode or into sentence blocks and rows,
//   span members, word tokens.
// - `node.cpp`, `node_values.cpp`, `node_links.cpp`: the adapter operations.
// - `paths.cpp`: node paths and the plan estimate.
// - `conllu.hpp` (`conllu.cpp`, `rows.cpp`, `treebank.cpp`): the CoNLL-U
//   reader, the token-row builders and entity layer, treebank documents,
//   the analysis laid over prose.
// - `layers.hpp` (`cast.cpp`, `bibliography.cpp`): cast tables and the
//   persons and places layers; the bibliography layer.
//
// Blocks refer to one another by index into one vector, never by address;
// the model lists every block's children in one arena (`child_list`).
// Every walk up parents or down children is bounded by the block count, so a
// hand-built model whose links loop ends the walk instead of hanging.
//
// It may call the core (`adapter/`, `value/`, `encoding/`, `names/`,
// `translit/`, `pattern/`, `bibref/`), `vesko-html` (white space, URLs),
// `vesko-csv` (cast tables) and `kombrisa` (sentence bonds).

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <iterator>
#include <new>
#include <type_traits>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "adapter/adapter.hpp"
#include "names/names.hpp"
#include "value/value.hpp"

namespace vesko::kombrisa {
struct Bonds;
}

namespace vesko::text {

// ---------------------------------------------------------------------------
// Blocks

enum class BlockKind : std::uint8_t {
  Root = 0, Section, Character, Place, Paragraph, Blockquote, UnorderedList, OrderedList, UnorderedItem,
  OrderedItem, Verbatim, Footnote, Endnote, Aside, IndexMark, Ref, Cit, Bib, Anchor, Verse, Strophe, Stichos,
  Sentence, DialogueLine, Dialogue, Span, Milestone, Entry, Sense,
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The analyses of a reader-given word; read by sentence segmentation.
struct WordAnalysis {
  std::optional<std::string> lemma, pos, features, semantic, head, relation;
};

struct GivenWord {
  std::vector<WordAnalysis> analyses;
  std::optional<std::string> id;
  std::uint32_t start = 0, end = 0;
};

struct GivenSentence {
  std::uint32_t start = 0, end = 0;
  std::optional<std::string> id;
};

// An optional block index in eight bytes (all ones is absent), read and set
// like std::optional: blocks are many, and most of these fields are empty.
class OptIndex {
 public:
  constexpr OptIndex() = default;
  constexpr OptIndex(std::nullopt_t) {}
  constexpr OptIndex(std::uint64_t v) : v_(v) {}
  constexpr OptIndex(std::optional<std::uint64_t> v) : v_(v ? *v : kNone) {}
  constexpr bool has_value() const { return v_ != kNone; }
  constexpr explicit operator bool() const { return has_value(); }
  constexpr std::uint64_t operator*() const { return v_; }
  constexpr std::uint64_t value_or(std::uint64_t d) const { return has_value() ? v_ : d; }
  constexpr void reset() { v_ = kNone; }
  constexpr operator std::optional<std::uint64_t>() const {
    return has_value() ? std::optional<std::uint64_t>(v_) : std::nullopt;
  }
  friend constexpr bool operator==(OptIndex a, OptIndex b) { return a.v_ == b.v_; }
  friend constexpr bool operator==(OptIndex a, const std::optional<std::uint64_t>& b) { return a == OptIndex(b); }

 private:
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};
  std::uint64_t v_ = kNone;
};

// An optional block index in four bytes, for the links every block carries
// (a model never holds four billion blocks); read and set like OptIndex.
class OptBlock {
 public:
  constexpr OptBlock() = default;
  constexpr OptBlock(std::nullopt_t) {}
  constexpr OptBlock(std::uint64_t v) : v_(static_cast<std::uint32_t>(v)) {}
  constexpr OptBlock(std::optional<std::uint64_t> v) : v_(v ? static_cast<std::uint32_t>(*v) : kNone) {}
  constexpr OptBlock(OptIndex v) : OptBlock(std::optional<std::uint64_t>(v)) {}
  constexpr bool has_value() const { return v_ != kNone; }
  constexpr explicit operator bool() const { return has_value(); }
  constexpr std::uint64_t operator*() const { return v_; }
  constexpr std::uint64_t value_or(std::uint64_t d) const { return has_value() ? v_ : d; }
  constexpr void reset() { v_ = kNone; }
  constexpr operator std::optional<std::uint64_t>() const {
    return has_value() ? std::optional<std::uint64_t>(v_) : std::nullopt;
  }
  constexpr operator OptIndex() const { return OptIndex(std::optional<std::uint64_t>(*this)); }
  friend constexpr bool operator==(OptBlock a, OptBlock b) { return a.v_ == b.v_; }
  friend constexpr bool operator==(OptBlock a, OptIndex b) { return OptIndex(a) == b; }
  friend constexpr bool operator==(OptBlock a, const std::optional<std::uint64_t>& b) { return a == OptBlock(b); }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  std::uint32_t v_ = kNone;
};

// An optional text in eight bytes, read and set like std::optional: most
// blocks have no title.
class OptText {
 public:
  OptText() = default;
  OptText(std::nullopt_t) {}
  OptText(std::string s) : p_(std::make_unique<std::string>(std::move(s))) {}
  OptText(const char* s) : p_(std::make_unique<std::string>(s)) {}
  OptText(const std::optional<std::string>& s) : p_(s ? std::make_unique<std::string>(*s) : nullptr) {}
  OptText(std::optional<std::string>&& s) : p_(s ? std::make_unique<std::string>(std::move(*s)) : nullptr) {}
  // Adopts the string object itself, so views into it stay valid.
  explicit OptText(std::unique_ptr<std::string> s) : p_(std::move(s)) {}
  OptText(const OptText& o) : p_(o.p_ ? std::make_unique<std::string>(*o.p_) : nullptr) {}
  OptText(OptText&&) noexcept = default;
  OptText& operator=(const OptText& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<std::string>(*o.p_) : nullptr;
    return *this;
  }
  OptText& operator=(OptText&&) noexcept = default;
  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const std::string& operator*() const { return *p_; }
  const std::string* operator->() const { return p_.get(); }
  void reset() { p_.reset(); }
  // The text moved out (a present one), leaving none.
  std::string take() {
    std::string out = std::move(*p_);
    p_.reset();
    return out;
  }
  operator std::optional<std::string>() const { return p_ ? std::optional<std::string>(*p_) : std::nullopt; }
  std::string value_or(std::string_view d) const { return p_ ? *p_ : std::string(d); }
  friend bool operator==(const OptText& a, const OptText& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
  }
  friend bool operator==(const OptText& a, const std::optional<std::string>& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
  }

 private:
  std::unique_ptr<std::string> p_;
};

// A rare text read in place: a view that also joins with `+` and converts
// to a string, as the string it replaces did.
class RareView : public std::string_view {
 public:
  using std::string_view::basic_string_view;
  constexpr RareView(std::string_view v) : std::string_view(v) {}
  operator std::string() const { return std::string(static_cast<std::string_view>(*this)); }
  friend std::string operator+(const std::string& a, RareView b) { return std::string(a).append(b); }
  friend std::string operator+(const char* a, RareView b) { return std::string(a).append(b); }
  friend std::string operator+(RareView a, const std::string& b) { return std::string(a).append(b); }
  friend std::string operator+(RareView a, const char* b) { return std::string(a).append(b); }
};

// A rare text's storage (a title, a name, a target, a language): its length,
// then its bytes, at an 8-byte aligned address so that a tagged word can
// point at it. It lives in the model's pool (`RarePool`: shared by every
// block that gives the same text, never moved, freed with the model) or in
// an allocation of its holder's own, which the header marks. A text below
// 64 bytes has a header of one byte: labels and names of a few letters
// (a note's "12a") then take eight bytes, not sixteen.
class RareEntry {
 public:
  RareEntry(const RareEntry&) = delete;
  RareEntry& operator=(const RareEntry&) = delete;

  RareView view() const {
    const char* at = reinterpret_cast<const char*>(this);
    const auto lead = static_cast<unsigned char>(at[0]);
    if (lead & kTiny) return RareView(at + 1, lead >> 2);
    std::uint32_t head;
    std::memcpy(&head, at, sizeof head);
    const std::uint32_t n = head >> 2;
    if (n != kLong) return RareView(at + kShort, n);
    std::uint64_t big;
    std::memcpy(&big, at + kShort + 4, sizeof big);
    return RareView(at + kLongAt, big);
  }
  bool owned() const { return (static_cast<unsigned char>(*reinterpret_cast<const char*>(this)) & kOwned) != 0; }

  // Bytes taken by a text of `n` bytes, a multiple of 8.
  static constexpr std::size_t bytes_for(std::size_t n) {
    return ((n < kTinyBelow ? 1 + n : n < kLong ? kShort + n : kLongAt + n) + 7) & ~std::size_t{7};
  }
  // The text written at `at` (8-byte aligned, `bytes_for` long).
  static const RareEntry* write(void* at, std::string_view t, bool owned) {
    auto* e = ::new (at) RareEntry();
    char* p = static_cast<char*>(at);
    const std::uint32_t mark = owned ? kOwned : 0;
    if (t.size() < kTinyBelow) {
      p[0] = static_cast<char>(static_cast<std::uint32_t>(t.size()) << 2 | mark | kTiny);
      if (!t.empty()) std::memcpy(p + 1, t.data(), t.size());
    } else if (t.size() < kLong) {
      e->head_ = static_cast<std::uint32_t>(t.size()) << 2 | mark;
      std::memcpy(p + kShort, t.data(), t.size());
    } else {
      e->head_ = kLong << 2 | mark;
      const std::uint64_t big = t.size();
      std::memcpy(p + kShort + 4, &big, sizeof big);
      std::memcpy(p + kLongAt, t.data(), t.size());
    }
    return e;
  }
  // A text of its holder's own.
  static const RareEntry* make(std::string_view t) { return write(::operator new(bytes_for(t.size())), t, true); }
  // Frees an owned text; a pooled one stays with its pool.
  static void release(const RareEntry* e) {
    if (e && e->owned()) ::operator delete(const_cast<RareEntry*>(e));
  }

 private:
  RareEntry() = default;
  // The first byte's low bits: a one-byte header (its length above them),
  // and an owned text.
  static constexpr std::uint32_t kTiny = 1, kOwned = 2;
  static constexpr std::size_t kTinyBelow = 64;
  static constexpr std::uint32_t kLong = 0x3FFFFFFFu;  // the length follows, 64 bits
  static constexpr std::size_t kShort = 4, kLongAt = 16;
  std::uint32_t head_ = 0;
};

// The model's heap of rare texts and small records, appended to in chunks
// that never move, so that a view into it stays valid for the model's life.
class RarePool {
 public:
  RarePool() = default;
  RarePool(RarePool&& o) noexcept
      : chunks_(std::move(o.chunks_)), at_(std::exchange(o.at_, nullptr)), left_(std::exchange(o.left_, 0)),
        count_(std::exchange(o.count_, 0)),
        spare_{std::exchange(o.spare_[0], nullptr), std::exchange(o.spare_[1], nullptr),
               std::exchange(o.spare_[2], nullptr)} {}
  RarePool& operator=(RarePool&& o) noexcept {
    if (this != &o) {
      chunks_ = std::move(o.chunks_);
      at_ = std::exchange(o.at_, nullptr);
      left_ = std::exchange(o.left_, 0);
      count_ = std::exchange(o.count_, 0);
      spare_[0] = std::exchange(o.spare_[0], nullptr);
      spare_[1] = std::exchange(o.spare_[1], nullptr);
      spare_[2] = std::exchange(o.spare_[2], nullptr);
    }
    return *this;
  }

  // The text, placed in the pool.
  const RareEntry* add(std::string_view t) {
    ++count_;
    return RareEntry::write(room(RareEntry::bytes_for(t.size())), t, false);
  }
  // `n` bytes (a multiple of 8), 8-byte aligned, for as long as the pool lives.
  void* room(std::size_t n) {
    if (n > left_) {
      // Chunks grow with the document; a text larger than a chunk's quarter
      // has one of its own, so the open chunk's tail is not wasted on it.
      const std::size_t chunk = std::min<std::size_t>(kMaxChunk, kMinChunk << std::min<std::size_t>(chunks_.size(), 6));
      if (n > chunk / 4) {
        chunks_.emplace_back(new char[n]);
        return chunks_.back().get();
      }
      chunks_.emplace_back(new char[chunk]);
      at_ = chunks_.back().get();
      left_ = chunk;
    }
    void* p = at_;
    at_ += n;
    left_ -= n;
    return p;
  }
  // A small record of 16, 24 or 32 bytes: one given back before, else new
  // room. A block's side record changes form as its rare fields come (a
  // label, then a link), and the form it leaves is taken by the next block.
  void* small(std::size_t n) {
    void*& head = spare_[spare_of(n)];
    if (!head) return room(n);
    void* p = head;
    std::memcpy(&head, p, sizeof head);
    return p;
  }
  // Room of `small(n)` no longer used.
  void give_back(void* p, std::size_t n) {
    void*& head = spare_[spare_of(n)];
    std::memcpy(p, &head, sizeof head);
    head = p;
  }
  // The texts placed.
  std::size_t size() const { return count_; }

 private:
  static constexpr std::size_t kMinChunk = 1024, kMaxChunk = 64 * 1024;
  static std::size_t spare_of(std::size_t n) { return n == 16 ? 0 : n == 24 ? 1 : 2; }
  std::vector<std::unique_ptr<char[]>> chunks_;
  char* at_ = nullptr;
  std::size_t left_ = 0;
  std::size_t count_ = 0;
  void* spare_[3] = {nullptr, nullptr, nullptr};  // records of 16, 24 and 32 bytes given back
};

// An optional rare text in a record, in eight bytes: its own text, or one
// lent from the model's pool. Read like a `std::optional` of a view; a copy
// owns its text (it may leave the model).
class RareStr {
 public:
  // `->` of a view held by value.
  struct Arrow {
    RareView v;
    const RareView* operator->() const { return &v; }
  };

  RareStr() = default;
  RareStr(std::nullopt_t) {}
  RareStr(std::string_view t) : e_(RareEntry::make(t)) {}
  RareStr(const std::string& t) : RareStr(std::string_view(t)) {}
  RareStr(const char* t) : RareStr(std::string_view(t)) {}
  RareStr(const std::optional<std::string>& t) : e_(t ? RareEntry::make(*t) : nullptr) {}
  RareStr(const OptText& t) : e_(t ? RareEntry::make(*t) : nullptr) {}
  RareStr(const RareStr& o) : e_(o ? RareEntry::make(*o) : nullptr) {}
  RareStr(RareStr&& o) noexcept : e_(std::exchange(o.e_, nullptr)) {}
  RareStr& operator=(RareStr o) noexcept {
    std::swap(e_, o.e_);
    return *this;
  }
  ~RareStr() { RareEntry::release(e_); }
  // Holds the entry (owned or pooled) as it is.
  static RareStr adopt(const RareEntry* e) {
    RareStr s;
    s.e_ = e;
    return s;
  }
  // The entry, which the caller now holds.
  const RareEntry* release() { return std::exchange(e_, nullptr); }
  const RareEntry* entry() const { return e_; }

  bool has_value() const { return e_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  RareView operator*() const { return e_->view(); }
  Arrow operator->() const { return Arrow{e_->view()}; }
  void reset() { *this = RareStr(); }
  std::string value_or(std::string_view d) const { return std::string(e_ ? std::string_view(e_->view()) : d); }
  operator std::optional<std::string>() const {
    return e_ ? std::optional<std::string>(std::string(e_->view())) : std::nullopt;
  }
  friend bool operator==(const RareStr& a, const RareStr& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
  }
  friend bool operator==(const RareStr& a, const std::optional<std::string>& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
  }

 private:
  const RareEntry* e_ = nullptr;
};

// A rare text that may be absent, read in place: a view into the block's
// record or the model's pool, valid while the block holds that text (a text
// is never moved: taking the whole record keeps it where it is).
class TextRef {
 public:
  constexpr TextRef() = default;
  TextRef(const RareStr& t) : e_(t.entry()) {}
  explicit constexpr TextRef(const RareEntry* e) : e_(e) {}
  constexpr bool has_value() const { return e_ != nullptr; }
  // The entry read, which another block of the model may lend.
  constexpr const RareEntry* entry() const { return e_; }
  constexpr explicit operator bool() const { return has_value(); }
  RareView operator*() const { return e_->view(); }
  RareStr::Arrow operator->() const { return RareStr::Arrow{e_->view()}; }
  operator std::optional<std::string>() const {
    return e_ ? std::optional<std::string>(std::string(e_->view())) : std::nullopt;
  }
  operator OptText() const { return e_ ? OptText(std::string(e_->view())) : OptText(); }
  std::string value_or(std::string_view d) const { return std::string(e_ ? std::string_view(e_->view()) : d); }
  friend bool operator==(TextRef a, const std::optional<std::string>& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
  }
  friend bool operator==(TextRef a, const OptText& b) { return a.has_value() == b.has_value() && (!a || *a == *b); }

 private:
  const RareEntry* e_ = nullptr;
};

// A list in one pointer (null when empty; size and capacity live in front of
// the items), for the short lists every row carries.
template <class T>
class PackedList {
  static_assert(std::is_trivially_destructible_v<T>);

 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  PackedList() = default;
  PackedList(std::initializer_list<T> xs) {
    reserve(xs.size());
    for (const T& x : xs) push_back(x);
  }
  PackedList(const PackedList& o) {
    reserve(o.size());
    for (const T& x : o) push_back(x);
  }
  PackedList(PackedList&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  PackedList& operator=(PackedList o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~PackedList() { ::operator delete(p_); }

  std::size_t size() const { return p_ ? p_->size : 0; }
  bool empty() const { return size() == 0; }
  T* begin() { return data(); }
  T* end() { return data() + size(); }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size(); }
  const T& operator[](std::size_t i) const { return data()[i]; }
  T& operator[](std::size_t i) { return data()[i]; }
  const T& front() const { return data()[0]; }
  const T& back() const { return data()[size() - 1]; }
  void clear() {
    if (p_) p_->size = 0;
  }
  void reserve(std::size_t n) {
    if (n > capacity()) grow(n);
  }
  void push_back(const T& x) {
    if (size() == capacity()) grow(capacity() ? capacity() * 2 : 2);
    ::new (static_cast<void*>(data() + p_->size)) T(x);
    ++p_->size;
  }
  template <class... A>
  void emplace_back(A&&... a) {
    push_back(T{std::forward<A>(a)...});
  }
  std::reverse_iterator<const T*> rbegin() const { return std::reverse_iterator<const T*>(end()); }
  std::reverse_iterator<const T*> rend() const { return std::reverse_iterator<const T*>(begin()); }
  void pop_back() { --p_->size; }
  // Before `at`; the place of the new item.
  T* insert(const T* at, const T& x) {
    const std::size_t i = static_cast<std::size_t>(at - data());
    push_back(x);
    T* d = data();
    std::rotate(d + i, d + size() - 1, d + size());
    return d + i;
  }
  T* erase(const T* at) {
    const std::size_t i = static_cast<std::size_t>(at - data());
    T* d = data();
    std::move(d + i + 1, d + size(), d + i);
    --p_->size;
    return d + i;
  }
  operator std::vector<T>() const { return std::vector<T>(begin(), end()); }
  friend bool operator==(const PackedList& a, const std::vector<T>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  struct Head {
    std::uint32_t size, capacity;
  };
  static constexpr std::size_t kData = (sizeof(Head) + alignof(T) - 1) / alignof(T) * alignof(T);
  std::size_t capacity() const { return p_ ? p_->capacity : 0; }
  T* data() const {
    return p_ ? reinterpret_cast<T*>(reinterpret_cast<char*>(p_) + kData) : nullptr;
  }
  void grow(std::size_t n) {
    auto* q = static_cast<Head*>(::operator new(kData + n * sizeof(T)));
    q->size = static_cast<std::uint32_t>(size());
    q->capacity = static_cast<std::uint32_t>(n);
    T* to = reinterpret_cast<T*>(reinterpret_cast<char*>(q) + kData);
    for (std::size_t i = 0; i < size(); ++i) ::new (static_cast<void*>(to + i)) T(data()[i]);
    ::operator delete(p_);
    p_ = q;
  }
  Head* p_ = nullptr;
};

// A block's children as the model lends them: block indices, read like a
// vector that cannot change (valid until the model's lists next change). A
// list of one child that follows its parent is held in the span itself (see
// `ChildStore`); a copy reads its own.
class ChildSpan : public std::span<const std::uint32_t> {
  using Base = std::span<const std::uint32_t>;

 public:
  using Base::span;
  ChildSpan(Base s) : Base(s) {}
  ChildSpan(const ChildSpan& o) : Base(o), one_(o.one_), held_(o.held_) {
    if (held_) hold();
  }
  ChildSpan& operator=(const ChildSpan& o) {
    Base::operator=(o);
    one_ = o.one_;
    held_ = o.held_;
    if (held_) hold();
    return *this;
  }
  // The list of the one child `c`.
  static ChildSpan of_one(std::uint32_t c) {
    ChildSpan s;
    s.one_ = c;
    s.held_ = true;
    s.hold();
    return s;
  }
  operator std::vector<std::uint64_t>() const { return std::vector<std::uint64_t>(begin(), end()); }
  friend bool operator==(ChildSpan a, ChildSpan b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }
  friend bool operator==(ChildSpan a, const std::vector<std::uint64_t>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  void hold() { static_cast<Base&>(*this) = Base(&one_, 1); }
  std::uint32_t one_ = 0;
  bool held_ = false;
};

// Every block's children in one arena: a parent's list is a run of
// `items_` from its start to the next parent's, and a parent is found by a
// bit a block and a count every 64 blocks (most blocks have no children, so
// a block costs little more than its four bytes as a child; no allocation
// per list). A list of one child that follows its parent (a note's one
// paragraph, a quote's, an item's) is a bit of its own instead, its item
// and start not kept. A start is two bytes past its group's (64 parents) base; a
// group whose lists span more than 16 bits keeps its starts whole. A list changed after it was laid out is kept apart until
// enough are, then every list is laid out again, so building a model by
// appending costs a constant a child.
class ChildStore {
 public:
  ChildSpan of(std::uint64_t b) const {
    if (!apart_.empty()) {
      if (const auto it = apart_.find(static_cast<std::uint32_t>(b)); it != apart_.end()) return ChildSpan(it->second);
    }
    if (b >= laid_) return {};
    const std::uint64_t w = has_[b >> 6], bit = std::uint64_t{1} << (b & 63);
    if (!(w & bit)) return (next_[b >> 6] & bit) ? ChildSpan::of_one(static_cast<std::uint32_t>(b + 1)) : ChildSpan();
    const std::size_t r = rank_[b >> 6] + static_cast<std::size_t>(std::popcount(w & (bit - 1)));
    const std::size_t from = start(r);
    return ChildSpan(items_.data() + from, start(r + 1) - from);
  }
  void append(std::uint64_t parent, std::uint64_t child) {
    edit(parent).push_back(static_cast<std::uint32_t>(child));
    if (apart_.size() > 64 && apart_.size() > laid_ / 8) lay_out(blocks_);
  }
  // The list to change in place; lent lists are stale after the change.
  std::vector<std::uint32_t>& edit(std::uint64_t b);
  // The block count grew to n (a new block has no children).
  void grow(std::size_t n) { blocks_ = std::max(blocks_, n); }
  // Lists built without the store (every child appended under its parent,
  // in block order) laid out at once from the parents.
  template <class Parent>
  void lay_out_by_parent(std::size_t n, Parent&& parent_of);

 private:
  void lay_out(std::size_t n);
  // The bits of the blocks that have children, and the counts before each
  // word; the parents found.
  std::size_t rank_bits();
  std::size_t rank(std::uint64_t b) const {
    return rank_[b >> 6] + static_cast<std::size_t>(std::popcount(has_[b >> 6] & ((std::uint64_t{1} << (b & 63)) - 1)));
  }
  // The `r`th parent's first item (`r` may be one past the last parent).
  std::size_t start(std::size_t r) const {
    const std::size_t g = r >> kGroupBits;
    if ((wide_[g >> 6] >> (g & 63)) & 1) [[unlikely]] {
      return whole_[base_[g] + (r & (kGroup - 1))];
    }
    return std::size_t{base_[g]} + start_[r];
  }
  // Keeps the starts (one a parent and one past the last) in the packed
  // form; the whole ones are used up.
  void pack_starts(std::vector<std::uint32_t>&& starts);
  static constexpr std::size_t kGroupBits = 6, kGroup = std::size_t{1} << kGroupBits;
  std::vector<std::uint64_t> has_;
  std::vector<std::uint64_t> next_;  // a bit a block: its list is the block after it alone
  std::vector<std::uint32_t> rank_;
  std::vector<std::uint16_t> start_;  // a parent's first item less its group's base
  std::vector<std::uint32_t> base_;   // a group's first item; a wide group's place in `whole_`
  std::vector<std::uint64_t> wide_;   // a bit a group: its starts are in `whole_`
  std::vector<std::uint32_t> whole_;  // the wide groups' starts
  std::vector<std::uint32_t> items_;
  std::size_t laid_ = 0;  // the blocks laid out
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> apart_;
  std::size_t blocks_ = 0;
};

template <class Parent>
void ChildStore::lay_out_by_parent(std::size_t n, Parent&& parent_of) {
  apart_.clear();
  blocks_ = laid_ = n;
  std::vector<std::uint32_t>().swap(items_);
  std::vector<std::uint16_t>().swap(start_);
  has_.assign((n + 63) / 64, 0);
  next_.assign(has_.size(), 0);
  {
    // A parent seen twice has more than one child; one whose only child
    // follows it keeps the bit of `next_` alone.
    std::vector<std::uint64_t> more(has_.size(), 0);
    for (std::size_t c = 0; c < n; ++c) {
      if (const auto p = parent_of(c); p && *p < n) {
        const std::uint64_t bit = std::uint64_t{1} << (*p & 63);
        (has_[*p >> 6] & bit ? more : has_)[*p >> 6] |= bit;
        if (c == *p + 1) next_[*p >> 6] |= bit;
      }
    }
    for (std::size_t w = 0; w < has_.size(); ++w) {
      next_[w] &= has_[w] & ~more[w];
      has_[w] &= ~next_[w];
    }
  }
  const auto listed = [&](std::uint64_t p) { return (has_[p >> 6] >> (p & 63)) & 1; };
  const std::size_t parents = rank_bits();
  std::vector<std::uint32_t> starts(parents + 1, 0);
  for (std::size_t c = 0; c < n; ++c) {
    if (const auto p = parent_of(c); p && *p < n && listed(*p)) ++starts[rank(*p) + 1];
  }
  for (std::size_t r = 0; r < parents; ++r) starts[r + 1] += starts[r];
  items_.resize(starts[parents]);
  // Each start is its list's fill point while filling, then moved back.
  for (std::size_t c = 0; c < n; ++c) {
    if (const auto p = parent_of(c); p && *p < n && listed(*p)) items_[starts[rank(*p)]++] = static_cast<std::uint32_t>(c);
  }
  for (std::size_t r = parents; r > 0; --r) starts[r] = starts[r - 1];
  starts[0] = 0;
  pack_starts(std::move(starts));
}

// A block's range in eight bytes, read and set like an optional pair; the
// pair (all ones, 0), which no reader gives, is absent.
class OptRange {
 public:
  using Pair = std::pair<std::uint32_t, std::uint32_t>;
  constexpr OptRange() = default;
  constexpr OptRange(std::nullopt_t) {}
  constexpr OptRange(Pair p) : p_(p) {}
  constexpr OptRange(const std::optional<Pair>& p) : p_(p ? *p : kNone) {}
  constexpr bool has_value() const { return p_ != kNone; }
  constexpr explicit operator bool() const { return has_value(); }
  constexpr const Pair& operator*() const { return p_; }
  constexpr const Pair* operator->() const { return &p_; }
  constexpr void reset() { p_ = kNone; }
  constexpr operator std::optional<Pair>() const { return has_value() ? std::optional<Pair>(p_) : std::nullopt; }
  friend constexpr bool operator==(const OptRange& a, const OptRange& b) { return a.p_ == b.p_; }

 private:
  static constexpr Pair kNone{0xFFFFFFFFu, 0};
  Pair p_ = kNone;
};

// A block's own text in one word: a short text kept in place, a longer one
// owned, or after composition a view into the model's text heap where the
// parent's text already holds it, so a paragraph's text is stored once.
// Read like a `std::string_view`; writing makes it owned.
//
// The word's top two bits say its form. In place: seven bytes and the
// length in the top byte. A view (lent, or carried: see `carrying()`): a
// user-space address in the low 47 bits and a length below 2^15 above it.
// Else (top bits 0) a pointer to what the word cannot hold, its kind in the
// low three bits (the pointee is aligned to 8): an owned text with its
// counts (its size in the word too, as a view's, so that reading it reads
// no record), a boxed string, a longer view, or a noted size with no
// pointer. Views are the common form once a model is built.
class OwnText {
 public:
  OwnText() = default;
  OwnText(const OwnText& o) { assign(o.view()); }  // a copy never outlives the heap it cannot see
  OwnText(OwnText&& o) noexcept : w_(std::exchange(o.w_, kEmpty)) {}
  OwnText& operator=(const OwnText& o) {
    if (this != &o) assign(o.view());
    return *this;
  }
  OwnText& operator=(OwnText&& o) noexcept {
    std::swap(w_, o.w_);
    return *this;
  }
  OwnText& operator=(std::string_view t) {
    assign(t);
    return *this;
  }
  OwnText& operator=(const std::string& t) { return *this = std::string_view(t); }
  // A long text is kept as given, never copied: a reader's text of many
  // megabytes costs no second copy while it moves in.
  OwnText& operator=(std::string&& t) {
    if (t.size() < kAdopt) return *this = std::string_view(t);
    box(std::move(t));
    return *this;
  }
  OwnText& operator=(const char* t) { return *this = std::string_view(t); }
  ~OwnText() { free(); }

  std::string_view view() const {
    const std::uint64_t form = w_ >> 62;
    if (form == kLentForm) return std::string_view(address(), packed_size());
    if (form == kLocalForm) return std::string_view(bytes(), (w_ >> 56) & 7);
    if (form == kCarriedForm) return std::string_view();
    if ((w_ & 7) == kOwned) return std::string_view(heap()->data(), owned_size());  // no read of the record
    return far_view();
  }
  operator std::string_view() const { return view(); }
  const char* data() const { return view().data(); }
  std::size_t size() const { return view().size(); }
  bool empty() const { return size() == 0; }
  bool starts_with(std::string_view t) const { return view().starts_with(t); }
  bool ends_with(std::string_view t) const { return view().ends_with(t); }

  OwnText& operator+=(std::string_view t) {
    if (t.empty()) return *this;
    if (carrying()) free();
    const std::size_t n = size();
    if (local() && n + t.size() <= kLocal) {
      std::copy(t.begin(), t.end(), bytes() + n);
      set_local(n + t.size());
    } else if (kind() == kBoxed) {
      boxed()->append(t);
    } else if (Heap* h = kind() == kOwned || kind() == kOwnedWide ? heap() : nullptr; h && h->cap >= n + t.size()) {
      std::copy(t.begin(), t.end(), h->data() + n);
      h->n = static_cast<std::uint32_t>(n + t.size());
      if (kind() == kOwned) {
        w_ = (w_ & ~((kPackedSize - 1) << kAddressBits)) | std::min<std::uint64_t>(h->n, kPackedSize - 1) << kAddressBits;
      }
    } else {
      const std::size_t want = std::max(n + t.size(), h ? std::size_t{h->cap} * 2 : n);
      if (want >= kBig) {
        // Past what the compact record counts: a string of its own.
        std::string big;
        big.reserve(n + t.size());
        big.append(view());
        big.append(t);
        box(std::move(big));
      } else {
        set_owned(make_heap(view(), t, want));
      }
    }
    return *this;
  }
  OwnText& operator+=(char c) { return *this += std::string_view(&c, 1); }

  // The same text, now a view into a heap that outlives this use.
  void lend(const char* at) {
    const std::size_t n = size();
    if (n <= kLocal) return;  // in place already
    set_view(at, n, kLentForm);
  }
  bool lent() const { return w_ >> 62 == kLentForm || kind() == kLongLent; }
  // A text of `n` bytes at `at`, in storage that outlives this use (a
  // builder's arena): lent as composition lends, in place when short.
  static constexpr bool in_place(std::size_t n) { return n <= kLocal; }
  void borrow(const char* at, std::size_t n) {
    if (n <= kLocal || n >= kBig) {
      assign(std::string_view(at, n));
      return;
    }
    set_view(at, n, kLentForm);
  }
  // As `lend`, a short text too: its block then reads a longer text around
  // it in the heap (see `TextBlock::set_text_after_title`).
  void lend_always(const char* at) { set_view(at, size(), kLentForm); }

  // An empty own text leaves its room to the block's composed text, which it
  // carries without showing it: a container has no own text, a paragraph no
  // composed one, so a block needs room for one text only. Writing the own
  // text drops what it carried (the block then reads its own text).
  bool carrying() const {
    if (w_ >> 62 == kCarriedForm) return true;
    const std::uint64_t k = kind();
    return k == kCarriedOwned || k == kLongCarried || k == kNoted;
  }
  // The carried text; none while only its size is noted.
  std::string_view carried() const {
    if (w_ >> 62 == kCarriedForm) return std::string_view(address(), packed_size());
    switch (kind()) {
      case kCarriedOwned: return std::string_view(heap()->data(), heap()->n);
      case kLongCarried: return std::string_view(far()->p, far()->n);
      default: return std::string_view();
    }
  }
  // A size noted before the text is laid out (a null view of that size).
  std::uint32_t noted() const { return kind() == kNoted ? static_cast<std::uint32_t>(w_ >> 3) : 0; }
  // A view into a heap that outlives this use (or a null one: a noted size).
  void carry_view(const char* at, std::uint32_t n) {
    if (!at) {
      free();
      w_ = std::uint64_t{n} << 3 | kNoted;
      return;
    }
    set_view(at, n, kCarriedForm);
  }
  void carry_copy(std::string_view t) { set_heap(make_heap(t, {}, t.size()), kCarriedOwned); }
  void drop_carried() {
    if (carrying()) free();
  }
  // A lent text copied back, before the heap it points into goes.
  void own() {
    if (lent()) assign(view());
  }
  // An empty text whose word keeps one 8-aligned address for its holder
  // (a note call's label, see `TextBlock::hold_label`), so that the holder
  // needs no record for it. Any write replaces it: the holder reads it first.
  static OwnText holding(std::uintptr_t p) {
    OwnText t;
    t.w_ = p | kHeld;
    return t;
  }
  bool holds() const { return w_ >> 62 == kFarForm && (w_ & 7) == kHeld; }
  std::uintptr_t held() const { return w_ & ~std::uint64_t{7}; }

  friend bool operator==(const OwnText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const OwnText& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const OwnText& a, const char* b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& o, const OwnText& t) { return o << t.view(); }

 private:
  static_assert(std::endian::native == std::endian::little, "the in-place length is the word's last byte");
  // The top two bits.
  static constexpr std::uint64_t kFarForm = 0, kLentForm = 1, kCarriedForm = 2, kLocalForm = 3;
  // A far word's low three bits.
  // kOwned keeps its size in the word as views do (its record's address
  // fitting in the address bits), kOwnedWide in the record alone.
  static constexpr std::uint64_t kOwned = 0, kBoxed = 1, kCarriedOwned = 2, kLongLent = 3, kLongCarried = 4, kNoted = 5,
                                 kOwnedWide = 6, kHeld = 7;
  static constexpr int kAddressBits = 47;
  static constexpr std::uint64_t kAddressMask = (std::uint64_t{1} << kAddressBits) - 1;
  static constexpr std::size_t kPackedSize = std::size_t{1} << (62 - kAddressBits);  // views below this pack
  static constexpr std::uint64_t kEmpty = kLocalForm << 62;
  static constexpr std::size_t kLocal = 7;
  static constexpr std::size_t kAdopt = 4096;
  static constexpr std::size_t kBig = 0x7FFFFFFDu;  // owned texts this long are boxed strings
  // An owned text: its size and room, the bytes after them.
  struct Heap {
    std::uint32_t n, cap;
    char* data() { return reinterpret_cast<char*>(this + 1); }
  };
  // A view that does not pack.
  struct Far {
    const char* p;
    std::size_t n;
  };
  std::uint64_t w_ = kEmpty;

  bool local() const { return w_ >> 62 == kLocalForm; }
  // A far word's kind; none (8) for the packed forms.
  std::uint64_t kind() const { return w_ >> 62 == kFarForm ? w_ & 7 : 8; }
  char* bytes() { return reinterpret_cast<char*>(&w_); }
  const char* bytes() const { return reinterpret_cast<const char*>(&w_); }
  const char* address() const { return reinterpret_cast<const char*>(w_ & kAddressMask); }
  std::size_t packed_size() const { return (w_ >> kAddressBits) & (kPackedSize - 1); }
  Heap* heap() const {
    return reinterpret_cast<Heap*>((w_ & 7) == kOwned ? w_ & kAddressMask & ~std::uint64_t{7} : w_ & ~std::uint64_t{7});
  }
  // A kOwned text's size: in the word below the field's top value, which
  // sends the reader to the record.
  std::size_t owned_size() const {
    const std::size_t n = packed_size();
    return n != kPackedSize - 1 ? n : heap()->n;
  }
  std::string* boxed() const { return reinterpret_cast<std::string*>(w_ & ~std::uint64_t{7}); }
  Far* far() const { return reinterpret_cast<Far*>(w_ & ~std::uint64_t{7}); }
  // Out of line: the rare forms, kept out of every reader's `view()`.
  std::string_view far_view() const;
  void set_local(std::size_t n) { bytes()[7] = static_cast<char>(kLocalForm << 6 | n); }
  void free() {
    if (w_ >> 62 == kFarForm) {
      switch (w_ & 7) {
        case kOwned:
        case kOwnedWide:
        case kCarriedOwned: ::operator delete(heap()); break;
        case kBoxed: delete boxed(); break;
        case kLongLent:
        case kLongCarried: delete far(); break;
        default: break;
      }
    }
    w_ = kEmpty;
  }
  // A view of `n` bytes at `at` in a packed form (lent or carried), or
  // through a record when it does not pack.
  void set_view(const char* at, std::size_t n, std::uint64_t form) {
    const auto a = reinterpret_cast<std::uintptr_t>(at);
    if (a <= kAddressMask && n < kPackedSize) {
      free();
      w_ = form << 62 | std::uint64_t{n} << kAddressBits | a;
      return;
    }
    auto* f = new Far{at, n};
    free();
    w_ = reinterpret_cast<std::uintptr_t>(f) | (form == kLentForm ? kLongLent : kLongCarried);
  }
  // `a` then `b` in an owned record with room for `cap` bytes (at least
  // both; below kBig).
  static Heap* make_heap(std::string_view a, std::string_view b, std::size_t cap) {
    auto* h = static_cast<Heap*>(::operator new(sizeof(Heap) + cap));
    h->n = static_cast<std::uint32_t>(a.size() + b.size());
    h->cap = static_cast<std::uint32_t>(cap);
    std::copy(b.begin(), b.end(), std::copy(a.begin(), a.end(), h->data()));
    return h;
  }
  // Made before the old text goes: the new one may be read from it.
  void set_heap(Heap* h, std::uint64_t kind) {
    free();
    w_ = reinterpret_cast<std::uintptr_t>(h) | kind;
  }
  // A new record as the owned text.
  void set_owned(Heap* h) {
    free();
    const auto a = reinterpret_cast<std::uintptr_t>(h);
    w_ = a <= kAddressMask ? a | std::uint64_t{std::min<std::size_t>(h->n, kPackedSize - 1)} << kAddressBits | kOwned
                           : a | kOwnedWide;
  }
  void assign(std::string_view t) {
    if (t.size() <= kLocal) {
      char tmp[kLocal];
      std::copy(t.begin(), t.end(), tmp);
      free();
      std::copy(tmp, tmp + t.size(), bytes());
      set_local(t.size());
      return;
    }
    if (t.size() >= kBig) {
      box(std::string(t));
      return;
    }
    set_owned(make_heap(t, {}, t.size()));
  }
  void box(std::string&& t) {
    auto* b = new std::string(std::move(t));
    free();
    w_ = reinterpret_cast<std::uintptr_t>(b) | kBoxed;
  }
};
static_assert(sizeof(OwnText) == 8);

// A list in one pointer (null when empty), read as a `std::vector`, for the
// lists that only a few of the blocks with rare fields carry.
template <class T>
class RareList {
 public:
  using value_type = T;
  using iterator = typename std::vector<T>::iterator;
  using const_iterator = typename std::vector<T>::const_iterator;

  RareList() = default;
  RareList(const RareList& o) : v_(o.empty() ? nullptr : std::make_unique<std::vector<T>>(*o.v_)) {}
  RareList(RareList&&) noexcept = default;
  RareList& operator=(const RareList& o) {
    if (this != &o) v_ = o.empty() ? nullptr : std::make_unique<std::vector<T>>(*o.v_);
    return *this;
  }
  RareList& operator=(RareList&&) noexcept = default;
  RareList& operator=(std::vector<T> v) {
    v_ = v.empty() ? nullptr : std::make_unique<std::vector<T>>(std::move(v));
    return *this;
  }

  const std::vector<T>& get() const {
    static const std::vector<T> kNone;
    return v_ ? *v_ : kNone;
  }
  operator const std::vector<T>&() const { return get(); }
  // The items, leaving the list empty.
  std::vector<T> take() {
    std::vector<T> out = v_ ? std::move(*v_) : std::vector<T>();
    v_.reset();
    return out;
  }

  std::size_t size() const { return v_ ? v_->size() : 0; }
  bool empty() const { return size() == 0; }
  const_iterator begin() const { return get().begin(); }
  const_iterator end() const { return get().end(); }
  iterator begin() { return v_ ? v_->begin() : iterator(); }
  iterator end() { return v_ ? v_->end() : iterator(); }
  const T& operator[](std::size_t i) const { return (*v_)[i]; }
  T& operator[](std::size_t i) { return (*v_)[i]; }
  const T& front() const { return v_->front(); }
  const T& back() const { return v_->back(); }
  void clear() { v_.reset(); }
  void reserve(std::size_t n) {
    if (n) edit().reserve(n);
  }
  void push_back(const T& x) { edit().push_back(x); }
  void push_back(T&& x) { edit().push_back(std::move(x)); }
  template <class... A>
  T& emplace_back(A&&... a) {
    return edit().emplace_back(std::forward<A>(a)...);
  }
  friend bool operator==(const RareList& a, const std::vector<T>& b) { return a.get() == b; }

 private:
  std::vector<T>& edit() {
    if (!v_) v_ = std::make_unique<std::vector<T>>();
    return *v_;
  }
  std::unique_ptr<std::vector<T>> v_;
};

// A block's name/value pairs in one allocation, each text inline after its
// length, read as pairs of views: a bibliography's entries are many, and a
// vector of string pairs would take 64 bytes a pair before its longer texts.
// An entry's genus rides in the same record, so an entry needs no `Links`.
class PairList {
 public:
  using value_type = std::pair<RareView, RareView>;
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = PairList::value_type;
    using difference_type = std::ptrdiff_t;
    // By value: a reference into the iterator would not outlive it.
    using reference = value_type;
    using pointer = const value_type*;
    const_iterator() = default;
    reference operator*() const { return cur_; }
    pointer operator->() const { return &cur_; }
    const_iterator& operator++() {
      at_ = next_;
      load();
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }

   private:
    friend class PairList;
    const_iterator(const char* at, const char* end) : at_(at), end_(end) { load(); }
    void load() {
      if (at_ == end_) return;
      next_ = at_;
      cur_.first = read(next_);
      cur_.second = read(next_);
    }
    const char* at_ = nullptr;
    const char* end_ = nullptr;
    const char* next_ = nullptr;
    value_type cur_;
  };

  PairList() = default;
  PairList(const PairList& o) { copy_from(o); }
  PairList(PairList&& o) noexcept : r_(std::exchange(o.r_, nullptr)) {}
  PairList& operator=(const PairList& o) {
    if (this != &o) {
      free();
      copy_from(o);
    }
    return *this;
  }
  PairList& operator=(PairList&& o) noexcept {
    if (this != &o) {
      free();
      r_ = std::exchange(o.r_, nullptr);
    }
    return *this;
  }
  // The pairs, in one allocation of their size; the genus is kept.
  PairList& operator=(const Pairs& pairs) {
    std::size_t bytes = 0;
    for (const auto& [n, v] : pairs) bytes += stored(n.size()) + stored(v.size());
    RareStr genus = take_genus();
    free();
    if (!pairs.empty() || genus) {
      make(bytes, std::move(genus));
      for (const auto& [n, v] : pairs) append(n, v);
    }
    return *this;
  }
  ~PairList() { free(); }

  // Counted by a walk: the lists are short, and most readers only walk them.
  std::size_t size() const { return static_cast<std::size_t>(std::distance(begin(), end())); }
  bool empty() const { return !r_ || r_->size == 0; }
  const_iterator begin() const { return r_ ? const_iterator(bytes(), bytes() + r_->size) : const_iterator(); }
  const_iterator end() const {
    return r_ ? const_iterator(bytes() + r_->size, bytes() + r_->size) : const_iterator();
  }
  void emplace_back(std::string_view name, std::string_view value) {
    const std::size_t need = stored(name.size()) + stored(value.size());
    if (!r_) {
      make(need, RareStr());
    } else if (r_->cap - r_->size < need) {
      // The old record is freed only after the pair is in: either text may
      // be a view into it.
      Rec* old = r_;
      make(std::max<std::size_t>(std::size_t{old->size} + need, std::size_t{old->cap} * 2), std::move(old->genus));
      std::memcpy(bytes(), old + 1, old->size);
      r_->size = old->size;
      append(name, value);
      old->~Rec();
      ::operator delete(old);
      return;
    }
    append(name, value);
  }
  void push_back(const std::pair<std::string, std::string>& p) { emplace_back(p.first, p.second); }
  void clear() {
    RareStr genus = take_genus();
    free();
    if (genus) make(0, std::move(genus));
  }
  // A bibliography entry's genus.
  const RareStr& genus() const {
    static const RareStr kNone;
    return r_ ? r_->genus : kNone;
  }
  void set_genus(RareStr g) {
    if (r_) {
      r_->genus = std::move(g);
      if (!r_->genus && !r_->size) free();
    } else if (g) {
      make(0, std::move(g));
    }
  }

  friend bool operator==(const PairList& a, const PairList& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }
  friend bool operator==(const PairList& a, const Pairs& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const value_type& x, const Pairs::value_type& y) {
             return x.first == y.first && x.second == y.second;
           });
  }
  friend std::ostream& operator<<(std::ostream& os, const PairList& l) {
    for (const auto& [n, v] : l) os << '(' << std::string_view(n) << ", " << std::string_view(v) << ')';
    return os;
  }

 private:
  struct Rec {
    RareStr genus;
    std::uint32_t size = 0, cap = 0;  // bytes after the record
  };
  static_assert(sizeof(Rec) == 16);
  static_assert(alignof(Rec) <= alignof(std::max_align_t));
  // A length below 255 takes one byte; a longer one, 255 and four more.
  static constexpr unsigned char kLongLength = 255;
  static std::size_t stored(std::size_t n) { return n + (n < kLongLength ? 1 : 5); }
  static RareView read(const char*& at) {
    std::uint32_t n = static_cast<unsigned char>(*at++);
    if (n == kLongLength) {
      std::memcpy(&n, at, sizeof n);
      at += sizeof n;
    }
    const char* t = at;
    at += n;
    return RareView(t, n);
  }
  char* bytes() const { return reinterpret_cast<char*>(r_ + 1); }
  void make(std::size_t cap, RareStr genus) {
    r_ = ::new (::operator new(sizeof(Rec) + cap)) Rec{std::move(genus), 0, static_cast<std::uint32_t>(cap)};
  }
  void put(std::string_view t) {
    char* at = bytes() + r_->size;
    const auto n = static_cast<std::uint32_t>(t.size());
    if (n < kLongLength) {
      *at++ = static_cast<char>(n);
    } else {
      *at++ = static_cast<char>(kLongLength);
      std::memcpy(at, &n, sizeof n);
      at += sizeof n;
    }
    if (n) std::memcpy(at, t.data(), n);
    r_->size = static_cast<std::uint32_t>(at + n - bytes());
  }
  void append(std::string_view name, std::string_view value) {
    put(name);
    put(value);
  }
  RareStr take_genus() { return r_ ? std::move(r_->genus) : RareStr(); }
  void copy_from(const PairList& o) {
    if (!o.r_) return;
    make(o.r_->size, o.r_->genus);
    std::memcpy(bytes(), o.bytes(), o.r_->size);
    r_->size = o.r_->size;
  }
  void free() {
    if (!r_) return;
    r_->~Rec();
    ::operator delete(r_);
    r_ = nullptr;
  }
  Rec* r_ = nullptr;
};

// The fields most blocks never use, kept apart so that a plain paragraph
// costs a few dozen bytes beside its text. The record holds the block's own
// text too: a block with this record keeps no text of its own in place (see
// `TextBlock`).
struct BlockExtra {
  OwnText own;
  PairList attributes;
  RareList<std::string> traits;
  PackedList<std::uint64_t> members;
  RareStr onym, target, span_name, title;
  OptRange range;
  // The ordinal of a block whose rare fields are more than it alone.
  OptIndex ord;
  // Rarer still, in a record of their own, so that a span's record (the
  // commonest) stays small.
  struct Links {
    // The blocks that refer to this one: note calls, references, mentions.
    PackedList<std::uint32_t> note_calls;
    PackedList<std::uint64_t> referrers, mentions;
    RareList<GivenWord> given_words;
    RareList<GivenSentence> given_sentences;
    RareStr attribution, locator;
    // A code block's language: alone it is a block's lone text, and beside
    // other rare fields it is rare.
    RareStr lang;
    std::uint64_t list_start = 1;
    OptBlock note_body, target_block, character, place;
    // The composed text of a block that has an own text as well (carried:
    // see `OwnText::carrying()`).
    OwnText composed;
  };
  const Links& links() const {
    static const Links kNone;
    return links_ ? *links_ : kNone;
  }
  Links& more_links() {
    if (!links_) links_ = std::make_unique<Links>();
    return *links_;
  }
  BlockExtra() = default;
  BlockExtra(BlockExtra&&) noexcept = default;
  BlockExtra& operator=(BlockExtra&&) noexcept = default;
  BlockExtra(const BlockExtra& o)
      : own(o.own), attributes(o.attributes), traits(o.traits), members(o.members), onym(o.onym), target(o.target),
        span_name(o.span_name), title(o.title), range(o.range), ord(o.ord),
        links_(o.links_ ? std::make_unique<Links>(*o.links_) : nullptr) {}
  BlockExtra& operator=(const BlockExtra& o) {
    if (this != &o) *this = BlockExtra(o);
    return *this;
  }

 private:
  std::unique_ptr<Links> links_;
};
// A span's record, the commonest: keep it within 88 bytes (a 96-byte chunk).
static_assert(sizeof(BlockExtra) <= 88);

// A block: the fields every block reads kept in place, in 16 bytes (its
// children are listed by the model, see `ChildStore`): the own text, the
// parent, the kind, the flags and a byte that is a section's level, a
// list's first number or a small ordinal. The rest (titles, larger
// ordinals, ranges, links) is read through accessors from a side record
// that holds the own text with them, since most blocks carry none.
class TextBlock {
 public:
  // The block's own text; when it is empty, the room carries the composed
  // text (see `text()`). A reference to it holds until a rare field is set.
  OwnText& own_text() { return sided_ ? side_own() : own_; }
  const OwnText& own_text() const { return sided_ ? side_own() : own_; }

 private:
  // The own text in place, or (`sided_`) the side record: a `SideWord`
  // (a rare word: one text, the name, target, language or title, which is
  // all that most blocks with a rare field carry, two of them, as a titled
  // section with a name carries, or an ordinal too large to stay in place),
  // a `SideLink` (a note's or a reference's one link and range with its lone
  // text or its ordinal), or a whole `BlockExtra`; the kind in the low two
  // bits, and whether the model's pool holds it in the third.
  union {
    OwnText own_{};
    std::uintptr_t side_;
  };

 public:
  OptBlock parent;

 private:
  // A section's level, a list's first number (see `list_start()`), or the
  // low bits of an ordinal kept in place (see `ord()`).
  std::uint8_t level_ = 0;

 public:
  // One bit each: blocks are many. The bits and fields below fill three
  // bytes, in this order.
  bool tabula : 1 = false, row : 1 = false, cell : 1 = false;
  bool deixis : 1 = false, dangling : 1 = false, any_note_kind : 1 = false;
  bool internal : 1 = false, derived : 1 = false;
  // Whether a note stands in the margin (all that is read of a note's place).
  bool margin : 1 = false;

 private:
  bool text_is_own_ : 1 = false;
  // The composed text is carried in the rare record, the own text being
  // taken (rare: a block with an own text and a title, or text children).
  bool composed_aside_ : 1 = false;
  bool has_level_ : 1 = false;
  // The bits of an ordinal kept in place above `level_`'s eight.
  std::uint8_t ord_high_ : 4 = 0;
  // `level_` holds the list's first number (see `list_start()`).
  bool start_in_level_ : 1 = false;
  // The composed text is the title, ": " and the own text, which is lent
  // from the heap just after them (a labelled table cell): no composed text
  // is kept.
  bool text_after_title_ : 1 = false;
  bool sided_ : 1 = false;

 public:
  // Five bits hold every kind.
  BlockKind kind : 5 = BlockKind::Root;

  // The full text: the own text itself when composition gave nothing more
  // (stored once), else the composed text, which is either a view into the
  // model's text heap (composition lays every container's text there once,
  // a child's inside its parent's) or a text of the block's own.
  std::string_view text() const {
    const OwnText& own = own_text();
    if (text_after_title_ && own.lent()) {
      const std::size_t lead = title()->size() + 2;
      return std::string_view(own.data() - lead, own.size() + lead);
    }
    if (text_is_own_) return own;
    if (composed_aside_) return aside_text().carried();
    // An own text written over the carried one since composition (a layer
    // that turns a composed item into an entry of that text) is the text
    // until the model is composed again.
    return own.carrying() ? own.carried() : own.view();
  }
  // The setters below that may make a side record take the model's pool
  // for it where the caller has one (the record then lives as long as the
  // pool, as the pool's texts do); without one the block owns it.
  void set_text(std::string t, RarePool* pool = nullptr) {
    drop_composed(pool);
    if (!t.empty()) composed_room(pool).carry_copy(t);
    text_is_own_ = false;
  }
  void set_text_to_own() {
    drop_composed();
    text_is_own_ = true;
  }
  // The composed text written at `at` as the title, ": " and the own text,
  // the own text then lent from there. The title must be set and not empty.
  void set_text_after_title(char* at);
  // A view into a heap the model keeps alive for as long as the block
  // refers to it.
  void set_text_view(const char* at, std::uint32_t size, RarePool* pool = nullptr) {
    drop_composed(pool);
    if (size) composed_room(pool).carry_view(at, size);
    text_is_own_ = false;
  }

  // Composition's note of a text's size before the text is laid out (the
  // block then reads no composed text), so it needs no list of its own.
  std::uint32_t noted_size() const {
    return composed_aside_ ? aside_text().noted() : own_text().noted();
  }
  void note_size(std::uint32_t n, RarePool* pool = nullptr) {
    drop_composed(pool);
    if (n) composed_room(pool).carry_view(nullptr, n);
  }

  // The rare fields: `extra()` reads (empty when none), `more()` creates.
  // The name, target, language and title are read through their accessors
  // and best set through their setters, which keep a lone text in a small
  // record of its own.
  const BlockExtra& extra() const;
  BlockExtra& more(RarePool* pool = nullptr);
  const PairList& attributes() const { return extra().attributes; }
  // A bibliography entry's genus ("article", ...).
  const RareStr& genus() const { return extra().attributes.genus(); }
  const std::vector<std::string>& traits() const { return extra().traits.get(); }
  TextRef onym() const { return rare_text(kOnym); }
  const RareStr& attribution() const { return extra().links().attribution; }
  TextRef target() const { return rare_text(kTarget); }
  TextRef lang() const { return rare_text(kLang); }
  TextRef title() const { return rare_text(kTitle); }
  void set_onym(OptText t) { set_rare_text(kOnym, std::move(t)); }
  void set_target(OptText t) { set_rare_text(kTarget, std::move(t)); }
  void set_lang(OptText t) { set_rare_text(kLang, std::move(t)); }
  void set_title(OptText t) { set_rare_text(kTitle, std::move(t)); }
  enum RareText : std::uint8_t { kOnym = 1, kTarget, kLang, kTitle };
  // A text of the model's pool (one that many blocks may give, or any text
  // while the model is built), held without a copy; a record of two texts
  // goes to the pool too. A later setter's text is the block's own.
  void lend_text(RareText f, const RareEntry* e, RarePool& pool) { put_rare(f, e, &pool); }
  const RareStr& span_name() const { return extra().span_name; }
  // An ordered list's first number: below 256 in the level's byte, which a
  // list does not use (such lists are many, and their links record large).
  std::uint64_t list_start() const { return start_in_level_ ? level_ : extra().links().list_start; }
  void set_list_start(std::uint64_t v) {
    const bool had_links_start = full() && full()->links().list_start != 1;
    if (v <= 0xFF && !has_level_) {
      if (v != 1) spill_ord();
      if (had_links_start) more().more_links().list_start = 1;
      const bool was = start_in_level_;
      start_in_level_ = v != 1;
      if (start_in_level_) {
        level_ = static_cast<std::uint8_t>(v);
      } else if (was) {
        level_ = 0;
      }
      return;
    }
    drop_start_in_level();
    if (v != 1 || had_links_start) more().more_links().list_start = v;
  }

  // A section's heading level.
  std::optional<std::uint8_t> level() const { return has_level_ ? std::optional<std::uint8_t>(level_) : std::nullopt; }
  void set_level(std::optional<std::uint8_t> v) {
    if (v) spill_ord();
    drop_start_in_level();
    if (v || has_level_) level_ = v.value_or(0);
    has_level_ = v.has_value();
  }

  // The ordinal (an item's number, a sentence's, an entry's taxis).
  OptIndex ord() const {
    const std::uintptr_t w = word();
    if ((w & kTagBits) == kOrd) return OptIndex(std::uint64_t{w >> 3});
    if (const OneLink* n = one_link()) {
      return (n->text & kTagBits) == kOrd ? OptIndex(std::uint64_t{n->text >> 3}) : OptIndex();
    }
    const BlockExtra* x = full();
    return x ? x->ord : OptIndex();
  }
  void set_ord(OptIndex v, RarePool* pool = nullptr) {
    const bool in_place = !v || *v < kOrdInPlace;
    const std::uintptr_t w = v ? (static_cast<std::uintptr_t>(*v) << 3 | kOrd) : 0;
    const std::uintptr_t now = word();
    if ((now == 0 || (now & kTagBits) == kOrd) && in_place) {
      set_word(w, pool);
    } else if (OneLink* n = one_link(); n && in_place && (n->text & kTagBits) == kOrd) {
      n->text = w;
    } else if (v || full()) {
      more(pool).ord = v;
    }
  }
  // The range in the parent's text (spans, milestones, placed note calls).
  OptRange range() const {
    if (const OneLink* n = one_link()) return n->range();
    return full() ? full()->range : OptRange();
  }
  void set_range(OptRange r, RarePool* pool = nullptr);
  // Links to other blocks: a note call's body, a reference's target, a
  // speech's character and place.
  OptBlock note_body() const {
    if (const OneLink* n = one_link()) return n->link == kLinkBody ? OptBlock(n->block()) : OptBlock();
    return full() ? full()->links().note_body : OptBlock();
  }
  // The calls this note body lists, in the order they were added; the calls
  // that hold their labels in place are the model's (`TextModel::note_calls`).
  std::span<const std::uint32_t> note_calls() const {
    if (const OneLink* n = one_link()) {
      return n->link == kLinkCall ? std::span<const std::uint32_t>(n->ids, n->second ? 2 : 1)
                                  : std::span<const std::uint32_t>();
    }
    const auto& calls = extra().links().note_calls;
    return {calls.begin(), calls.size()};
  }
  void add_note_call(std::uint64_t call, RarePool* pool = nullptr);
  OptBlock target_block() const {
    if (const OneLink* n = one_link()) return n->link == kLinkTarget ? OptBlock(n->block()) : OptBlock();
    return full() ? full()->links().target_block : OptBlock();
  }
  OptBlock character() const { return full() ? full()->links().character : OptBlock(); }
  OptBlock place() const { return full() ? full()->links().place : OptBlock(); }
  // Room for the one link made now, for a note's call or body, which the
  // notes' resolution links later: its side record then keeps its form,
  // rather than leaving a smaller one to the pool.
  void reserve_link(RarePool* pool) {
    if (!one_link() && bare_or_one()) make_one_link(pool, true);
  }
  // A lone label kept in the block's own word, with no record: a note call
  // has no text, and its link to its body is the model's, both ways
  // (`TextModel::call_body`, `TextModel::note_calls`).
  // False, and nothing done, where the block holds more than a label.
  bool hold_label(const RareEntry* e);
  bool holds_label() const { return !sided_ && own_.holds(); }
  void set_note_body(OptBlock b, RarePool* pool = nullptr) { set_link(kLinkBody, b, pool); }
  void set_target_block(OptBlock b, RarePool* pool = nullptr) { set_link(kLinkTarget, b, pool); }
  void set_character(OptBlock b) {
    if (b || (full() && full()->links().character)) more().more_links().character = b;
  }
  void set_place(OptBlock b) {
    if (b || (full() && full()->links().place)) more().more_links().place = b;
  }

  TextBlock() = default;
  TextBlock(TextBlock&& o) noexcept
      : side_(0), parent(o.parent), level_(o.level_), tabula(o.tabula), row(o.row), cell(o.cell),
        deixis(o.deixis), dangling(o.dangling), any_note_kind(o.any_note_kind), internal(o.internal),
        derived(o.derived), margin(o.margin), text_is_own_(o.text_is_own_),
        composed_aside_(o.composed_aside_), has_level_(o.has_level_), ord_high_(o.ord_high_),
        start_in_level_(o.start_in_level_), text_after_title_(o.text_after_title_), sided_(o.sided_), kind(o.kind) {
    if (o.sided_) {
      side_ = o.side_;
      o.sided_ = false;
      ::new (static_cast<void*>(&o.own_)) OwnText();
      o.composed_aside_ = false;  // the record, which carries it, moved too
    } else {
      ::new (static_cast<void*>(&own_)) OwnText(std::move(o.own_));
    }
  }
  TextBlock& operator=(TextBlock&& o) noexcept {
    if (this != &o) {
      this->~TextBlock();
      new (this) TextBlock(std::move(o));
    }
    return *this;
  }
  TextBlock(const TextBlock& o);
  TextBlock& operator=(const TextBlock& o);
  ~TextBlock() {
    drop_composed();
    drop_extra();
    own_.~OwnText();
  }

 private:
  static constexpr std::uintptr_t kTagBits = 7;
  static constexpr std::uintptr_t kOrd = 7;
  static constexpr std::uint64_t kOrdInPlace = std::uint64_t{1} << 61;
  // Ordinals up to this stay in the block (as the ordinal plus one in
  // `level_` and `ord_high_`), where the block has no level and no side
  // record: an ordered list's items, a table's rows, a poem's lines.
  static constexpr std::uint64_t kOrdInBlock = 4094;
  static_assert(sizeof(std::uintptr_t) == 8);
  // Two rare texts, each a word of an entry's address and its field (less
  // one) in the low bits; the first word's bit 2 marks a record in the pool.
  // The texts are not copied in, so a view of one stays valid when the block
  // later takes its whole record.
  struct RareTwo {
    std::uintptr_t w[2];
    const RareEntry* entry(int i) const { return reinterpret_cast<const RareEntry*>(w[i] & ~kTagBits); }
    RareText field(int i) const { return static_cast<RareText>((w[i] & 3) + 1); }
    bool pooled() const { return (w[0] & 4) != 0; }
    void set(int i, const RareEntry* e, RareText f) {
      w[i] = reinterpret_cast<std::uintptr_t>(e) | (f - 1u) | (w[i] & (i == 0 ? 4 : 0));
    }
  };
  static_assert(sizeof(RareTwo) == 16);
  static constexpr std::uintptr_t kTwo = 5;
  // A block's one link, a note call's body, a body's lone call or a
  // reference's target, and its range in the parent's text, beside its lone
  // text or none, the word kept as a `SideWord` holds it: most notes and
  // references carry no more, and they are many.
  //
  // The same record carries the composed text of a block that has an own
  // text too (an item with its own words and a list inside), where the
  // range would be, when the block has no range: such items are many, and
  // the whole record would take some two hundred bytes for that one text.
  // Its word may then hold the ordinal (an ordered item's) as a `SideWord` would.
  //
  // A record reserved for a note's link alone (`slotless`) is made without
  // its last eight bytes: a note that is not placed in its parent's text has
  // no range, and its composed text goes in the own text's room. A range or
  // an aside text widens it first (`widen_one_link`). A body called twice
  // keeps its second call in the slot (`second`), the two calls side by
  // side: such notes are many where a text calls each note again.
  enum LinkKind : std::uint8_t { kNoLink, kLinkBody, kLinkCall, kLinkTarget };
  struct OneLink {
    std::uintptr_t text;
    LinkKind link;
    bool aside;
    bool slotless;
    bool second;
    // The linked block (a body's first call), then the slot: the range,
    // (`aside`) the composed text or (`second`) the second call; the slot is
    // not there when `slotless`.
    std::uint32_t ids[3];

    OneLink(std::uintptr_t word, OptRange r, std::uint32_t b, LinkKind k, bool no_slot = false)
        : text(word), link(k), aside(false), slotless(no_slot), second(false) {
      // The slot is written only where it is there.
      ids[0] = b;
      if (!slotless) set_range(r);
    }
    std::uint32_t& block() { return ids[0]; }
    std::uint32_t block() const { return ids[0]; }
    unsigned char* slot() { return reinterpret_cast<unsigned char*>(&ids[1]); }
    const unsigned char* slot() const { return reinterpret_cast<const unsigned char*>(&ids[1]); }
    // Whether the slot is free for a range, an aside text or a second call.
    bool slot_free() const { return !slotless && !aside && !second && !range(); }
    OneLink(const OneLink&) = delete;
    OneLink& operator=(const OneLink&) = delete;
    ~OneLink() {
      if (aside) composed().~OwnText();
    }
    OptRange range() const {
      if (aside || slotless || second) return OptRange();
      std::uint32_t at[2];
      std::memcpy(at, slot(), sizeof at);
      return OptRange(OptRange::Pair{at[0], at[1]});  // the absent pair reads as absent
    }
    // Only without a composed text here, and with the slot.
    void set_range(OptRange r) {
      const std::uint32_t at[2] = {r ? r->first : 0xFFFFFFFFu, r ? r->second : 0u};
      std::memcpy(slot(), at, sizeof at);
    }
    OwnText& composed() { return *std::launder(reinterpret_cast<OwnText*>(slot())); }
    const OwnText& composed() const { return *std::launder(reinterpret_cast<const OwnText*>(slot())); }
    // The composed text's room, the range being absent.
    OwnText& make_aside() {
      if (!aside) {
        ::new (static_cast<void*>(slot())) OwnText();
        aside = true;
      }
      return composed();
    }
    // The composed text moved out, and the range's room back (absent).
    OwnText take_aside() {
      OwnText t;
      if (aside) {
        t = std::move(composed());
        composed().~OwnText();
        aside = false;
        set_range(OptRange());
      }
      return t;
    }
  };
  static_assert(sizeof(OneLink) == 24 && sizeof(OwnText) == 8 && alignof(OwnText) <= 8);
  static constexpr std::uintptr_t kOneLink = 6;
  // The side records: the own text first, then the rare word or the link.
  struct SideWord {
    OwnText own;
    std::uintptr_t word;
  };
  struct SideLink {
    OwnText own;
    OneLink link;
  };
  static_assert(sizeof(SideWord) == 16 && sizeof(SideLink) == 32);
  // The bytes of a slotless `SideLink`: all but the slot, which is last.
  static constexpr std::size_t kSlotlessLink = sizeof(OwnText) + offsetof(OneLink, ids) + sizeof(std::uint32_t);
  static_assert(kSlotlessLink == 24);
  static constexpr std::uintptr_t kSideWord = 1, kSideLink = 2, kSideFull = 3, kSidePooled = 4;
  std::uintptr_t side_form() const { return sided_ ? side_ & 3 : 0; }
  SideWord* side_word() const { return reinterpret_cast<SideWord*>(side_ & ~kTagBits); }
  SideLink* side_link() const { return reinterpret_cast<SideLink*>(side_ & ~kTagBits); }
  BlockExtra* side_full() const { return reinterpret_cast<BlockExtra*>(side_ & ~kTagBits); }
  OwnText& side_own() const {
    switch (side_ & 3) {
      case kSideWord: return side_word()->own;
      case kSideLink: return side_link()->own;
      default: return side_full()->own;
    }
  }
  // An ordinal kept in place, plus one (0: none).
  std::uint64_t ord_bits() const {
    return sided_ || has_level_ || start_in_level_ ? 0 : (std::uint64_t{ord_high_} << 8 | level_);
  }
  void set_ord_bits(std::uint64_t v) {
    level_ = static_cast<std::uint8_t>(v & 0xFF);
    ord_high_ = (v >> 8) & 0xF;
  }
  // The rare fields as one word, in the forms the accessors read: none (0),
  // one text (low bits 1 to 4), two (kTwo), an ordinal (kOrd, above the
  // tag), the one link (kOneLink: the side's link), or a `BlockExtra`.
  std::uintptr_t word() const {
    switch (side_form()) {
      case 0: {
        if (own_.holds()) return own_.held() | kOnym;
        const std::uint64_t v = ord_bits();
        return v ? static_cast<std::uintptr_t>(v - 1) << 3 | kOrd : 0;
      }
      case kSideWord: return side_word()->word;
      case kSideLink: return reinterpret_cast<std::uintptr_t>(&side_link()->link) | kOneLink;
      default: return reinterpret_cast<std::uintptr_t>(side_full());
    }
  }
  // The word becomes `w`: none, a lone text, kTwo or an ordinal (the block
  // holding no link or whole record), in place when it fits.
  void set_word(std::uintptr_t w, RarePool* pool);
  // The own text moved out of the side record, which is freed (or given
  // back to `pool` when it came from one); its contents are the caller's.
  OwnText take_side(RarePool* pool);
  // An ordinal kept in place moved to a side record, before the level's
  // byte takes a level or a list's first number.
  void spill_ord() {
    if (const std::uint64_t v = ord_bits()) make_side_word(static_cast<std::uintptr_t>(v - 1) << 3 | kOrd, nullptr);
  }
  // A `SideWord` holding `w`, made for a block that has no side record.
  void make_side_word(std::uintptr_t w, RarePool* pool);
  // The own text in place moved out, without a label held there (which the
  // caller has read through `word()`).
  OwnText take_own() {
    OwnText t = std::move(own_);
    if (t.holds()) t = OwnText();
    return t;
  }
  // Room for a side record of `n` bytes, from the pool when there is one;
  // `tag` gains the pool's mark then.
  static void* side_room(std::size_t n, RarePool* pool, std::uintptr_t& tag) {
    if (!pool) return ::operator new(n);
    tag |= kSidePooled;
    return pool->small(n);
  }
  OneLink* one_link() const { return side_form() == kSideLink ? &side_link()->link : nullptr; }
  // Whether the block holds nothing or a lone text alone, which the small
  // record can take with it.
  bool bare_or_one() const { return word() == 0 || (one() && !one_link()); }
  // The record made for a block that holds nothing or a lone text (or its
  // ordinal alone, for a composed text).
  OneLink& make_one_link(RarePool* pool, bool slotless = false);
  // The slotless record made whole, its fields kept.
  OneLink& widen_one_link(RarePool* pool);
  // Back to the lone text or none when the small record holds nothing else.
  void shrink_one_link(RarePool* pool);
  void set_link(LinkKind k, OptBlock b, RarePool* pool);
  // The list's first number moved from the level's byte to the links record.
  void drop_start_in_level() {
    if (!start_in_level_) return;
    const std::uint64_t v = level_;
    start_in_level_ = false;
    level_ = 0;
    more().more_links().list_start = v;
  }
  // The word of the lone text, read through the small record.
  std::uintptr_t text_word() const {
    const OneLink* n = one_link();
    return n ? n->text : word();
  }
  BlockExtra* full() const { return side_form() == kSideFull ? side_full() : nullptr; }
  // The lone text and which it is.
  const RareEntry* one() const {
    const std::uintptr_t w = text_word();
    const std::uintptr_t tag = w & kTagBits;
    return (tag && tag < kTwo) ? reinterpret_cast<const RareEntry*>(w & ~kTagBits) : nullptr;
  }
  bool ord_alone() const { return (word() & kTagBits) == kOrd; }
  RareTwo* two() const {
    const std::uintptr_t w = word();
    return (w & kTagBits) == kTwo ? reinterpret_cast<RareTwo*>(w & ~kTagBits) : nullptr;
  }
  RareText one_field() const { return static_cast<RareText>(text_word() & kTagBits); }
  static RareStr& field_of(BlockExtra& x, RareText f);
  TextRef rare_text(RareText f) const;
  void set_rare_text(RareText f, OptText t) { put_rare(f, t ? RareEntry::make(*t) : nullptr, nullptr); }
  // The field's text becomes `e` (none: cleared), which the block now holds;
  // a new record of two texts goes to the pool when one is given.
  void put_rare(RareText f, const RareEntry* e, RarePool* pool);
  void drop_extra();
  // Where a composed text goes: the own text's room when that is empty,
  // else the small record when the block needs no more, else the whole one.
  OwnText& composed_room(RarePool* pool) {
    if (holds_label()) make_side_word(word(), pool);
    if (own_text().empty()) return own_text();
    composed_aside_ = true;
    if (!full()) {
      OneLink* n = one_link();
      if (!n && (bare_or_one() || ord_alone())) n = &make_one_link(pool);
      if (n && n->slotless) n = &widen_one_link(pool);
      if (n && (n->aside || n->slot_free())) return n->make_aside();
    }
    return more(pool).more_links().composed;
  }
  // The composed text kept beside the own text.
  const OwnText& aside_text() const {
    if (const OneLink* n = one_link(); n && n->aside) return n->composed();
    return extra().links().composed;
  }
  // A text either lent (a view) or owned (a copy freed with the block).
  void drop_composed(RarePool* pool = nullptr) {
    text_after_title_ = false;
    own_text().drop_carried();
    if (composed_aside_) {
      if (OneLink* n = one_link(); n && n->aside) {
        n->take_aside();
        shrink_one_link(pool);
      } else if (BlockExtra* x = full()) {
        x->more_links().composed.drop_carried();
      }
      composed_aside_ = false;
    }
  }
};

static_assert(sizeof(TextBlock) <= 16, "blocks are many: keep the record small");

// The node name of a kind ("paragraph", ...); none for the root. Values above
// the last kind are named "section".
std::optional<std::string_view> kind_word(std::uint8_t kind);
inline bool is_note_kind(BlockKind k) {
  return k == BlockKind::Footnote || k == BlockKind::Endnote || k == BlockKind::Aside;
}
// A note block that is not a reference back to one (a deixis).
inline bool live_note(const TextBlock& x) { return is_note_kind(x.kind) && !x.deixis; }
// The word of a token class: "word", "number" or "punct".
inline std::string_view class_word(std::uint8_t cls) {
  switch (cls) {
    case 0: return "word";
    case 1: return "number";
    default: return "punct";
  }
}

// ---------------------------------------------------------------------------
// Reader events

struct Cell {
  std::string text;
  std::optional<std::string> label;
};

namespace ev {
struct Heading { std::uint8_t level = 1; std::string text; };
struct Paragraph { std::string text; };
struct Speech { bool dialogue = false; std::string speaker; std::string text; };
struct DialogueLine { std::string text; std::vector<std::string> traits; Pairs attributes; };
struct Span { std::uint32_t start = 0, end = 0; std::string name; std::vector<std::string> traits; Pairs attributes; };
struct HiddenSpan { std::string name; std::string text; std::vector<std::string> traits; Pairs attributes; };
struct Milestone { std::uint32_t at = 0xFFFFFFFF; std::string scheme; std::string value; };
struct Attributes { Pairs pairs; };
struct Word { std::uint32_t start = 0, end = 0; std::optional<std::string> id; std::vector<WordAnalysis> analyses; };
struct Sentence { std::uint32_t start = 0, end = 0; std::optional<std::string> id; };
struct Character { std::string id; std::string name; std::string description; std::vector<std::string> traits; };
struct Traits { std::vector<std::string> traits; };
struct Text { std::string text; };

struct Blockquote {};
struct UnorderedList {};
struct OrderedList { std::uint64_t start = 1; };
struct Item {};
struct Note { std::uint8_t kind = 0; std::uint8_t margin = 0; std::string label; };
struct Entry { std::optional<std::uint64_t> taxis; std::optional<std::string> lemma; };
struct Sense { std::optional<std::uint64_t> taxis; };
using ContainerKind = std::variant<Blockquote, UnorderedList, OrderedList, Item, Note, Entry, Sense>;

struct Open { std::optional<std::string> title; ContainerKind container; };
struct Close { std::optional<std::string> attribution; };
struct Verbatim { std::optional<std::string> lang; std::string text; };
struct NoteCall { std::uint8_t kind = 0; std::uint8_t margin = 0; std::optional<std::uint32_t> at; std::string label; };
struct IndexMark { std::string term; };
struct Ref { std::uint8_t internal = 0; std::optional<std::string> text; std::string target; };
struct Anchor { std::string name; };
struct Cit { std::optional<std::string> locator; std::string target; };
struct Bib { std::optional<std::string> genus; std::string key; std::string text; Pairs fields; };
struct Id { std::string name; };
struct Verse { std::optional<std::string> title; std::optional<std::string> attribution; std::vector<std::vector<std::string>> strophes; };
struct Table { std::optional<std::string> caption; std::optional<std::vector<std::string>> header; std::vector<std::vector<Cell>> rows; };
}  // namespace ev

// The variant's index is the event's tag.
using BlockEvent = std::variant<ev::Heading, ev::Paragraph, ev::Speech, ev::DialogueLine, ev::Span, ev::HiddenSpan,
                                ev::Milestone, ev::Attributes, ev::Word, ev::Sentence, ev::Character, ev::Traits,
                                ev::Text, ev::Open, ev::Close, ev::Verbatim, ev::NoteCall, ev::IndexMark, ev::Ref,
                                ev::Anchor, ev::Cit, ev::Bib, ev::Id, ev::Verse, ev::Table>;

// Open containers deeper than this are absorbed as running text.
inline constexpr std::size_t kMaxOpenContainers = 256;
// Spans nest at most this deep below their host.
inline constexpr std::size_t kMaxSpanDepth = 256;

// ---------------------------------------------------------------------------
// Metadata

struct TextMeta {
  std::vector<std::pair<std::string, std::vector<std::string>>> fields;
  std::vector<std::string> tags;
  std::optional<std::string> title, description, author, category;
  std::optional<Value> published, modified;

  std::optional<Value> get(std::string_view name) const;
  void add(std::string_view name, std::string_view value);
  void add_distinct(std::string_view value);
  // A keywords value split at every ';' and ',', each piece offered to
  // `tags` through `add_distinct`.
  void add_keywords(std::string_view value);
};

// ---------------------------------------------------------------------------
// Token rows, entities and tiers (records; their builders come with the
// readers and the segmentation that fill them)

// An optional symbol in four bytes (all ones is absent), read and set like
// std::optional: a treebank has a row per word, and most rows leave columns
// empty.
class OptSym {
 public:
  constexpr OptSym() = default;
  constexpr OptSym(std::nullopt_t) {}
  constexpr OptSym(std::uint32_t v) : v_(v) {}
  constexpr OptSym(std::optional<std::uint32_t> v) : v_(v ? *v : kNone) {}
  constexpr bool has_value() const { return v_ != kNone; }
  constexpr explicit operator bool() const { return has_value(); }
  constexpr std::uint32_t operator*() const { return v_; }
  constexpr void reset() { v_ = kNone; }
  constexpr operator std::optional<std::uint32_t>() const {
    return has_value() ? std::optional<std::uint32_t>(v_) : std::nullopt;
  }
  friend constexpr bool operator==(OptSym a, OptSym b) { return a.v_ == b.v_; }
  friend constexpr bool operator==(OptSym a, std::uint32_t b) { return a.has_value() && a.v_ == b; }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  std::uint32_t v_ = kNone;
};

// An optional pair of symbols in eight bytes, read like std::optional: most
// rows are no word of a multiword token.
class OptSymPair {
 public:
  using Pair = std::pair<std::uint32_t, std::uint32_t>;
  constexpr OptSymPair() = default;
  constexpr OptSymPair(std::nullopt_t) {}
  constexpr OptSymPair(Pair p) : p_(p) {}
  constexpr bool has_value() const { return p_.first != kNone; }
  constexpr explicit operator bool() const { return has_value(); }
  constexpr const Pair& operator*() const { return p_; }
  constexpr const Pair* operator->() const { return &p_; }
  constexpr void reset() { p_ = {kNone, kNone}; }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  Pair p_{kNone, kNone};
};

// A row's (row, relation) links in eight bytes: most words have one
// enhanced head, kept in the word itself (a row below 2^31, tagged in the
// low bit); more, or a row past that, go to a list of their own. Read
// through an iterator that gives the links by value.
class LinkList {
 public:
  using Link = std::pair<std::uint32_t, std::uint32_t>;
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Link;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Link;
    const_iterator() = default;
    const_iterator(const LinkList* l, std::size_t i) : l_(l), i_(i) {}
    Link operator*() const { return (*l_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++i_;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.i_ == b.i_; }

   private:
    const LinkList* l_ = nullptr;
    std::size_t i_ = 0;
  };
  using iterator = const_iterator;

  LinkList() = default;
  LinkList(std::initializer_list<Link> xs) {
    for (const Link& x : xs) push_back(x);
  }
  LinkList(const LinkList& o) {
    if (o.many()) {
      w_ = reinterpret_cast<std::uintptr_t>(new std::vector<Link>(*o.list()));
    } else {
      w_ = o.w_;
    }
  }
  LinkList(LinkList&& o) noexcept : w_(std::exchange(o.w_, 0)) {}
  LinkList& operator=(LinkList o) noexcept {
    std::swap(w_, o.w_);
    return *this;
  }
  ~LinkList() {
    if (many()) delete list();
  }

  std::size_t size() const { return w_ == 0 ? 0 : (w_ & 1) ? 1 : list()->size(); }
  bool empty() const { return size() == 0; }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size()); }
  Link operator[](std::size_t i) const {
    if (w_ & 1) return Link{static_cast<std::uint32_t>((w_ >> 1) & 0x7FFFFFFFu), static_cast<std::uint32_t>(w_ >> 32)};
    return (*list())[i];
  }
  Link front() const { return (*this)[0]; }
  Link back() const { return (*this)[size() - 1]; }
  void clear() {
    if (many()) {
      list()->clear();
    } else {
      w_ = 0;
    }
  }
  void reserve(std::size_t n) {
    if (n <= 1) return;
    to_list();
    list()->reserve(n);
  }
  void push_back(const Link& x) {
    if (w_ == 0 && x.first < 0x80000000u) {
      w_ = (std::uintptr_t{x.second} << 32) | (std::uintptr_t{x.first} << 1) | 1;
      return;
    }
    to_list();
    list()->push_back(x);
  }
  template <class... A>
  void emplace_back(A&&... a) {
    push_back(Link{std::forward<A>(a)...});
  }
  operator std::vector<Link>() const { return std::vector<Link>(begin(), end()); }
  friend bool operator==(const LinkList& a, const std::vector<Link>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  static_assert(sizeof(std::uintptr_t) == 8);
  bool many() const { return w_ != 0 && !(w_ & 1); }
  void to_list() {
    if (many()) return;
    auto* l = new std::vector<Link>();
    if (w_ & 1) l->push_back((*this)[0]);
    w_ = reinterpret_cast<std::uintptr_t>(l);
  }
  std::vector<Link>* list() const { return reinterpret_cast<std::vector<Link>*>(w_); }
  std::uintptr_t w_ = 0;  // 0: none; low bit set: one link in place; else a list
};

struct TokenRow {
  using Props = PackedList<std::pair<std::uint32_t, std::uint32_t>>;
  // The parts few words have, in a record of their own, so that a treebank
  // of bare words pays one pointer for them.
  struct Rare {
    // Properties beyond the FEATS and MISC pairs, which are read from the
    // `feats` and `misc` texts (`TextModel::row_property`): extra columns,
    // or pairs a builder gives.
    Props props;
    PackedList<std::uint32_t> entity_numbers;
    // The multiword token the word is part of: its id and its form.
    OptSymPair mwt;
  };
  // The columns beyond the form and the tree, which words of a bare
  // treebank leave empty: kept by the model apart from the rows
  // (`RowColumns`), so that such a word pays a bit for them.
  struct Columns {
    OptSym lemma, upos, xpos, feats, deps, misc;
    bool empty() const { return !lemma && !upos && !xpos && !feats && !deps && !misc; }
  };

  TokenRow() = default;
  TokenRow(TokenRow&&) noexcept = default;
  TokenRow& operator=(TokenRow&&) noexcept = default;
  TokenRow(const TokenRow& o)
      : dep_links(o.dep_links), deprel(o.deprel), head(o.head), block(o.block), offset(o.offset), form(o.form),
        position(o.position), id(o.id), empty_node(o.empty_node), cls(o.cls), feats_stored(o.feats_stored),
        in_parent(o.in_parent), rare_(o.rare_ ? std::make_unique<Rare>(*o.rare_) : nullptr) {}
  TokenRow& operator=(const TokenRow& o) {
    if (this != &o) *this = TokenRow(o);
    return *this;
  }

  const Props& props() const { return rare().props; }
  const PackedList<std::uint32_t>& entity_numbers() const { return rare().entity_numbers; }
  const OptSymPair& mwt() const { return rare().mwt; }
  // Creates the record.
  Rare& more() {
    if (!rare_) rare_ = std::make_unique<Rare>();
    return *rare_;
  }
  void clear_entity_numbers() {
    if (rare_) rare_->entity_numbers.clear();
  }

  LinkList dep_links;
  OptSym deprel;
  OptSym head;
  // The sentence block; its ordinal is the row's sentence number
  // (`TextModel::row_sentence`).
  std::uint32_t block = 0;
  std::uint32_t offset = 0;
  std::uint32_t form = 0;
  std::uint32_t position = 0;
  std::uint32_t id = 0;
  bool empty_node = false;
  std::uint8_t cls = 0;  // 0 word, 1 number, 2 punct
  // The FEATS pairs are the stored props (a reader's word analysis), not
  // read from the `feats` text.
  bool feats_stored = false;
  // The offset is in the text of the block's parent (a sentence cut from a
  // unit's text), not the block's own (`TextModel::row_container`).
  bool in_parent = false;

 private:
  const Rare& rare() const {
    static const Rare kNone;
    return rare_ ? *rare_ : kNone;
  }
  std::unique_ptr<Rare> rare_;
};
// A treebank holds a row per word: the row stays within six words.
static_assert(sizeof(TokenRow) <= 48);

// The rows' `TokenRow::Columns`, in row order, for the rows that have any:
// a bit a row says which, and a count before each 64 rows finds a row's
// place, so a bare row costs a bit and a row with columns their 24 bytes.
class RowColumns {
 public:
  void reserve(std::size_t rows, std::size_t with_columns) {
    bits_.reserve(rows / 64 + 1);
    before_.reserve(rows / 64 + 1);
    columns_.reserve(with_columns);
  }
  // The columns of row `r`, the row after the last one given (an earlier
  // `r` forgets the rows from it on, as the rows were).
  void set(std::uint32_t r, const TokenRow::Columns& c) {
    if (r < rows_) truncate(r);
    while (rows_ < r) push(false);
    push(!c.empty());
    if (!c.empty()) columns_.push_back(c);
  }
  const TokenRow::Columns& operator[](std::uint32_t r) const {
    static const TokenRow::Columns kNone;
    if (r >= rows_ || !(bits_[r / 64] >> (r % 64) & 1)) return kNone;
    return columns_[rank(r)];
  }

 private:
  // The rows before `r` that have columns.
  std::size_t rank(std::uint32_t r) const {
    const std::uint64_t below = bits_[r / 64] & ((std::uint64_t{1} << (r % 64)) - 1);
    return before_[r / 64] + static_cast<std::size_t>(std::popcount(below));
  }
  void push(bool has) {
    if (rows_ % 64 == 0) {
      bits_.push_back(0);
      before_.push_back(static_cast<std::uint32_t>(columns_.size()));
    }
    if (has) bits_.back() |= std::uint64_t{1} << (rows_ % 64);
    ++rows_;
  }
  void truncate(std::uint32_t r) {
    columns_.resize(rank(r));
    bits_.resize((r + 63) / 64);
    before_.resize(bits_.size());
    if (r % 64) bits_.back() &= (std::uint64_t{1} << (r % 64)) - 1;
    rows_ = r;
  }

  std::vector<std::uint64_t> bits_;
  std::vector<std::uint32_t> before_;
  std::vector<TokenRow::Columns> columns_;
  std::uint32_t rows_ = 0;
};

struct EntitySpan {
  std::optional<std::string> id;
  std::optional<std::string> type;
  std::vector<std::uint64_t> nodes;
};

// Eight bytes: a tier holds one per word of its text, so its sentence is
// not stored but found from the tier's `sentence_starts`. The end is kept as
// a length of 30 bits beside a class of 2; a longer word cuts the tier.
class TierToken {
 public:
  static constexpr std::uint32_t kMaxLength = (1u << 30) - 1;
  static constexpr std::uint8_t kNone = 255;  // the class of no token

  TierToken() = default;
  // `cls` is 0 word, 1 number, 2 punct, or kNone; the length is at most kMaxLength.
  TierToken(std::uint32_t s, std::uint32_t e, std::uint8_t cls)
      : start(s), packed_(((e - s) & kMaxLength) | (std::uint32_t{cls > 2 ? 3u : cls} << 30)) {}

  std::uint32_t end() const { return start + (packed_ & kMaxLength); }
  std::uint8_t cls() const {
    const auto c = static_cast<std::uint8_t>(packed_ >> 30);
    return c == 3 ? kNone : c;
  }

  std::uint32_t start = 0;

 private:
  std::uint32_t packed_ = 0;
};
static_assert(sizeof(TierToken) == 8);

// The sentence of token k in a tier's arrays: the last sentence whose first
// token is at or before k (so empty sentences are passed over), or `none`.
// A hand-made tier is not trusted to be in order: the search stays in its
// arrays whatever they hold.
template <class Starts>
std::uint32_t tier_sentence_of(const Starts& sentence_starts, std::size_t sentences, std::size_t k,
                               std::uint32_t none) {
  std::size_t lo = 0, hi = std::min<std::size_t>(sentence_starts.size(), sentences);
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (sentence_starts[mid] <= k) lo = mid + 1;
    else hi = mid;
  }
  return lo == 0 ? none : static_cast<std::uint32_t>(lo - 1);
}

// A tier as it is built (or made by hand): the cache copies it into its
// own storage.
struct BlockTier {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sentences;
  std::vector<TierToken> tokens;
  std::vector<std::uint32_t> sentence_starts;
  // The sentence of token k, kNoSentence when there is none.
  static constexpr std::uint32_t kNoSentence = 0xFFFFFFFF;
  std::uint32_t sentence_of(std::size_t k) const {
    return tier_sentence_of(sentence_starts, sentences.size(), k, kNoSentence);
  }
  // Set when the text passed what the tier's ids can number (or what the
  // segmenter can read): the rest of the text has no sentences or tokens,
  // and every use of the tier reports it.
  bool cut = false;
};

// A kept tier's tokens: four bytes each when every token starts in the
// first 64 KiB of the text and is shorter than 16 KiB (a prose unit almost
// always), else the eight-byte form. Read by value.
class TierTokens {
 public:
  class iterator {
   public:
    using value_type = TierToken;
    using difference_type = std::ptrdiff_t;
    using reference = TierToken;
    using iterator_category = std::input_iterator_tag;
    iterator() = default;
    iterator(const void* data, bool narrow_form, std::size_t k) : data_(data), k_(k), narrow_(narrow_form) {}
    TierToken operator*() const { return at(data_, narrow_, k_); }
    iterator& operator++() {
      ++k_;
      return *this;
    }
    iterator operator++(int) {
      iterator was = *this;
      ++k_;
      return was;
    }
    bool operator==(const iterator& o) const { return k_ == o.k_; }

   private:
    const void* data_ = nullptr;
    std::size_t k_ = 0;
    bool narrow_ = false;
  };

  // Narrow form: start in the low 16 bits, length in the next 14, the
  // class code (3: none) in the top 2.
  static constexpr std::uint32_t kNarrowStart = 0xFFFF;
  static constexpr std::uint32_t kNarrowLength = 0x3FFF;
  static bool fits_narrow(const TierToken& t) {
    return t.start <= kNarrowStart && t.end() - t.start <= kNarrowLength;
  }
  static std::uint32_t narrow(const TierToken& t) {
    const std::uint32_t code = t.cls() == TierToken::kNone ? 3u : t.cls();
    return t.start | ((t.end() - t.start) << 16) | (code << 30);
  }

  TierTokens() = default;
  TierTokens(const void* data, std::size_t size, bool narrow_form)
      : data_(data), size_(static_cast<std::uint32_t>(size)), narrow_(narrow_form) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  TierToken operator[](std::size_t k) const { return at(data_, narrow_, k); }
  TierToken front() const { return (*this)[0]; }
  TierToken back() const { return (*this)[size_ - 1]; }
  iterator begin() const { return iterator(data_, narrow_, 0); }
  iterator end() const { return iterator(data_, narrow_, size_); }

 private:
  static TierToken at(const void* data, bool narrow_form, std::size_t k) {
    if (!narrow_form) return static_cast<const TierToken*>(data)[k];
    const std::uint32_t w = static_cast<const std::uint32_t*>(data)[k];
    const std::uint32_t s = w & kNarrowStart, code = w >> 30;
    return TierToken(s, s + ((w >> 16) & kNarrowLength), code == 3 ? TierToken::kNone : static_cast<std::uint8_t>(code));
  }

  const void* data_ = nullptr;
  std::uint32_t size_ = 0;
  bool narrow_ = false;
};

// A tier as the model keeps it: a 16-byte record that heads one
// allocation and is followed by its arrays (sentences, tokens, sentence
// starts), so the record holds their lengths and no pointers.
struct TierView {
  using Span = std::pair<std::uint32_t, std::uint32_t>;
  std::uint32_t sentence_count = 0;
  std::uint32_t token_count = 0;
  std::uint32_t start_count = 0;
  bool narrow = false;  // four-byte tokens
  bool cut = false;
  static constexpr std::uint32_t kNoSentence = BlockTier::kNoSentence;

  std::span<const Span> sentences() const {
    return {std::launder(reinterpret_cast<const Span*>(arrays())), sentence_count};
  }
  TierTokens tokens() const { return TierTokens(arrays() + sentence_count * sizeof(Span), token_count, narrow); }
  std::span<const std::uint32_t> sentence_starts() const {
    const std::byte* at = arrays() + sentence_count * sizeof(Span) +
                          std::size_t{token_count} * (narrow ? sizeof(std::uint32_t) : sizeof(TierToken));
    return {std::launder(reinterpret_cast<const std::uint32_t*>(at)), start_count};
  }
  std::uint32_t sentence_of(std::size_t k) const {
    return tier_sentence_of(sentence_starts(), sentence_count, k, kNoSentence);
  }

 private:
  const std::byte* arrays() const { return reinterpret_cast<const std::byte*>(this) + sizeof(TierView); }
};
static_assert(sizeof(TierView) == 16);

// A tier holds at most this many sentences and this many tokens: item
// numbers have 20 bits, and the all-ones number is kept free.
inline constexpr std::uint32_t kTierItemLimit = 0xFFFFF;

// The tier of a text cut into the given sentence spans (the whole text when
// there are none): tokens are the word segments that are not white space.
BlockTier build_tier(std::string_view text, std::vector<std::pair<std::uint32_t, std::uint32_t>> spans);

// The tiers built so far, by block index. One prose unit of a long text
// has a tier each, so a tier is one allocation: its record followed by its
// arrays (no map node, shared count or vector of its own).
class TierCache {
 public:
  TierCache() = default;
  TierCache(TierCache&&) noexcept = default;
  TierCache& operator=(TierCache&&) noexcept = default;

  const TierView* find(std::uint64_t b) const {
    if (b >= slots_.size() || !slots_[b]) return nullptr;
    const std::uint32_t s = slots_[b] - 1;
    return std::launder(reinterpret_cast<const TierView*>(chunks_[s >> kPlaceBits].get() + (s & kPlaceMask) * 4));
  }
  // Stores the tier of block b; `blocks` sizes the slots once for the model.
  const TierView* set(std::uint64_t b, const BlockTier& t, std::size_t blocks);
  void clear() {
    std::vector<std::uint32_t>().swap(slots_);
    std::vector<std::unique_ptr<std::byte[]>>().swap(chunks_);
    std::vector<std::unique_ptr<std::byte[]>>().swap(apart_);
    at_ = nullptr;
    left_ = 0;
    count_ = 0;
  }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

 private:
  // `n` bytes (a multiple of 4, as the records' fields are words) that stay
  // where they are until `clear`, and their place: tiers are laid end to
  // end in chunks, as a tier is some forty bytes and an allocation each adds
  // a header and its rounding to each. A place is a chunk's number and a
  // word's within it, plus one (0: none), as a slot holds it: four bytes a
  // block.
  std::pair<std::byte*, std::uint32_t> room(std::size_t n);
  static constexpr int kPlaceBits = 16;
  static constexpr std::uint32_t kPlaceMask = (std::uint32_t{1} << kPlaceBits) - 1;
  static constexpr std::size_t kChunk = std::size_t{4} << kPlaceBits;  // the most words a place can name
  std::vector<std::uint32_t> slots_;
  std::vector<std::unique_ptr<std::byte[]>> chunks_, apart_;
  std::byte* at_ = nullptr;  // in the open chunk, which place `open_` starts
  std::size_t left_ = 0;
  std::uint32_t open_ = 0;
  std::size_t count_ = 0;
};

// A word token of the whole document, for name matching.
struct WordToken {
  std::string text;
  NodeId node = 0;
  std::uint64_t group = 0;  // its sentence's id (tier mode) or its row's block
};

// ---------------------------------------------------------------------------
// Node ids

namespace node_id {
inline constexpr NodeId kTier = NodeId{1} << 55;
inline constexpr NodeId kRowBit = NodeId{1} << 53;
inline constexpr NodeId kTokenBit = NodeId{1} << 54;
inline constexpr NodeId kRow = kTier | kRowBit;       // 0xA0000000000000
inline constexpr NodeId kToken = kTier | kTokenBit;   // 0xC0000000000000
inline constexpr NodeId kItemMask = (NodeId{1} << 20) - 1;
inline constexpr NodeId kBlockMask = (NodeId{1} << 33) - 1;

// A plain table cell (`PlainCells`): bits 52 to 55 all, then its row
// list's block (32 bits) and its place in the list (20 bits).
inline constexpr NodeId kCell = kTier | kRowBit | kTokenBit | (NodeId{1} << 52);

enum class Kind : std::uint8_t { Block, Row, Token, Sentence, Cell };
// Bit 55; then bits 52 to 54 all, bit 53, bit 54.
constexpr Kind kind(NodeId id) {
  if (!(id & kTier)) return Kind::Block;
  if ((id & kCell) == kCell) return Kind::Cell;
  if (id & kRowBit) return Kind::Row;
  return (id & kTokenBit) ? Kind::Token : Kind::Sentence;
}
constexpr NodeId row(std::uint32_t r) { return kRow + r; }
constexpr NodeId sentence(std::uint64_t block, std::uint64_t n) { return kTier | (block << 20) | n; }
constexpr NodeId token(std::uint64_t block, std::uint64_t n) { return kToken | (block << 20) | n; }
constexpr NodeId cell(std::uint64_t list, std::uint64_t n) { return kCell | ((list & 0xFFFFFFFFu) << 20) | n; }
constexpr std::uint64_t cell_list(NodeId id) { return (id >> 20) & 0xFFFFFFFFu; }
constexpr std::uint64_t tier_block(NodeId id) { return (id >> 20) & kBlockMask; }
constexpr std::uint32_t item(NodeId id) { return static_cast<std::uint32_t>(id & kItemMask); }
constexpr std::uint32_t row_index(NodeId id) { return static_cast<std::uint32_t>(id & 0xFFFFFFFFu); }
}  // namespace node_id

// ---------------------------------------------------------------------------
// Plain table cells

// The cells of a table's plain rows (no label of their own, no empty cell
// before a full one), kept as one record instead of a block each: a row's
// list block holds its cells' texts, one a line, and a cell is its text's
// end in it (4 bytes); the columns' titles (each cell's title, no part of
// its text) are kept once a table. The cells are read as
// nodes `node_id::cell(list, k)`, answering as the blocks they stand for
// would. Only a reading that is never segmented keeps them (a cell has no
// tier), and one without milestones (a cell cites its section).
// The token rows of each block, in the order they were added. A treebank
// gives a block (a sentence) of a few rows each, so a list a block (a
// record, a bucket and an allocation each) would weigh more than the rows'
// numbers: the lists lie in one array instead, each block's run found from
// its index; while rows come in order, each to the newest block, the runs
// alone say them. A run appended to while another grew after it moves to
// the end with room for as many again, so appends stay amortized constant.
class RowsByBlock {
 public:
  // A block's rows: numbers lent from the array, or, while every row was
  // added in order to the newest block, the run of numbers from its first.
  class Rows {
   public:
    class iterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = std::uint32_t;
      using difference_type = std::ptrdiff_t;
      using pointer = void;
      using reference = std::uint32_t;
      iterator() = default;
      iterator(const std::uint32_t* ids, std::uint32_t at) : ids_(ids), at_(at) {}
      std::uint32_t operator*() const { return ids_ ? ids_[at_] : at_; }
      iterator& operator++() {
        ++at_;
        return *this;
      }
      iterator operator++(int) {
        iterator before = *this;
        ++at_;
        return before;
      }
      difference_type operator-(const iterator& o) const {
        return static_cast<difference_type>(at_) - static_cast<difference_type>(o.at_);
      }
      bool operator==(const iterator& o) const { return at_ == o.at_; }

     private:
      const std::uint32_t* ids_ = nullptr;
      std::uint32_t at_ = 0;
    };
    Rows() = default;
    Rows(const std::uint32_t* ids, std::uint32_t start, std::uint32_t count) : ids_(ids), start_(start), count_(count) {}
    iterator begin() const { return {ids_, start_}; }
    iterator end() const { return {ids_, start_ + count_}; }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::uint32_t front() const { return *begin(); }
    std::uint32_t back() const { return ids_ ? ids_[start_ + count_ - 1] : start_ + count_ - 1; }

   private:
    const std::uint32_t* ids_ = nullptr;
    std::uint32_t start_ = 0, count_ = 0;
  };

  bool empty() const { return runs_.empty(); }
  // The block's rows; empty when it has none.
  Rows find(std::uint64_t block) const {
    if (block >= index_.size() || index_[block] == 0) return {};
    const Run& run = runs_[index_[block] - 1];
    return {in_order_ ? nullptr : ids_.data(), run.start, run.count};
  }
  void add(std::uint64_t block, std::uint32_t row) {
    if (block >= index_.size()) index_.resize(block + 1, 0);
    if (in_order_) {
      // Rows numbered as they come, each to the newest block or a new one,
      // need no array: a run's numbers are its place.
      if (row == rows_ && (index_[block] == 0 || index_[block] == runs_.size())) {
        if (index_[block] == 0) {
          runs_.push_back(Run{rows_, 0, 0});
          index_[block] = static_cast<std::uint32_t>(runs_.size());
        }
        Run& run = runs_.back();
        run.room = ++run.count;
        ++rows_;
        return;
      }
      ids_.resize(rows_);
      for (std::uint32_t k = 0; k < rows_; ++k) ids_[k] = k;
      in_order_ = false;
    }
    if (index_[block] == 0) {
      runs_.push_back(Run{static_cast<std::uint32_t>(ids_.size()), 0, 0});
      index_[block] = static_cast<std::uint32_t>(runs_.size());
    }
    Run& run = runs_[index_[block] - 1];
    if (run.count == run.room) {
      if (run.start + run.room != ids_.size()) {
        // Another run follows: this one moves to the end, with room to grow.
        const auto start = static_cast<std::uint32_t>(ids_.size());
        const std::uint32_t room = std::max<std::uint32_t>(run.count * 2, 4);
        ids_.resize(ids_.size() + room);
        std::copy_n(ids_.begin() + run.start, run.count, ids_.begin() + start);
        run.start = start;
        run.room = room;
      } else {
        ids_.push_back(0);
        ++run.room;
      }
    }
    ids_[run.start + run.count++] = row;
  }
  // Room for `blocks` more blocks with rows.
  void reserve(std::size_t blocks) { runs_.reserve(runs_.size() + blocks); }
  // `f(block, rows)` for each block with rows, in block order.
  template <class F>
  void each(F&& f) const {
    for (std::uint64_t b = 0; b < index_.size(); ++b) {
      if (index_[b]) f(b, find(b));
    }
  }

 private:
  struct Run {
    std::uint32_t start = 0, count = 0, room = 0;
  };
  bool in_order_ = true;
  std::uint32_t rows_ = 0;  // the rows added while in order
  std::vector<std::uint32_t> ids_;
  std::vector<Run> runs_;
  std::vector<std::uint32_t> index_;  // by block: its run's place plus one, 0 for none
};

class PlainCells {
 public:
  struct Run {
    std::uint32_t list = 0;    // the row's list block
    std::uint32_t first = 0;   // its first cell
    std::uint32_t titles = 0;  // its table's first column title
  };
  bool empty() const { return runs_.empty(); }
  std::size_t size() const { return ends_.size(); }
  // The run of a list block; none when its cells, if any, are blocks.
  const Run* find(std::uint64_t list) const {
    const auto it = std::lower_bound(runs_.begin(), runs_.end(), list,
                                     [](const Run& r, std::uint64_t l) { return r.list < l; });
    return it != runs_.end() && it->list == list ? &*it : nullptr;
  }
  std::uint32_t count(const Run& r) const {
    const Run* next = &r + 1;
    return (next != runs_.data() + runs_.size() ? next->first : static_cast<std::uint32_t>(ends_.size())) - r.first;
  }
  // Cell k's text within its list's text: [start, end).
  std::uint32_t start(const Run& r, std::uint32_t k) const { return k ? ends_[r.first + k - 1] + 1 : 0; }
  std::uint32_t end(const Run& r, std::uint32_t k) const { return ends_[r.first + k]; }
  const RareEntry* title(const Run& r, std::uint32_t k) const { return titles_[r.titles + k]; }

  // Building, lists in increasing order; a run's cells follow it.
  std::uint32_t titles_size() const { return static_cast<std::uint32_t>(titles_.size()); }
  void add_title(const RareEntry* t) { titles_.push_back(t); }
  void add_run(std::uint32_t list, std::uint32_t titles) {
    runs_.push_back(Run{list, static_cast<std::uint32_t>(ends_.size()), titles});
  }
  void add_end(std::uint32_t e) { ends_.push_back(e); }
  // Room that is never touched costs no memory, and no growth then holds
  // the old and new lists both.
  void reserve(std::size_t rows, std::size_t cells) {
    runs_.reserve(rows);
    ends_.reserve(cells);
  }

 private:
  std::vector<Run> runs_;
  std::vector<std::uint32_t> ends_;
  std::vector<const RareEntry*> titles_;  // null: an untitled column
};

// ---------------------------------------------------------------------------
// The model

struct CitationIndex {
  std::unordered_map<std::uint64_t, std::uint64_t> first_call;  // note body -> its first call
  struct Mark {
    std::uint64_t host;
    std::uint32_t position;
    std::uint64_t milestone;
  };
  std::vector<Mark> milestones;  // by host, then position, then block order
};

struct ConlluToken;  // conllu.hpp

// The bodies of the note calls that hold their labels in place (see
// `TextBlock::hold_label`), found by the call's rank among them: a bit a
// block and a count every 64 blocks, then four bytes a call, where the
// call's index beside its body took eight. Calls are added in block order.
class CallBodies {
 public:
  void clear() { *this = CallBodies(); }
  void reserve(std::size_t blocks, std::size_t calls) {
    has_.reserve((blocks + 63) / 64);
    rank_.reserve((blocks + 63) / 64);
    bodies_.reserve(calls);
  }
  void add(std::uint64_t call, std::uint32_t body) {
    const std::size_t w = call >> 6;
    if (w >= has_.size()) {
      has_.resize(w + 1, 0);
      rank_.resize(w + 1, static_cast<std::uint32_t>(bodies_.size()));
    }
    has_[w] |= std::uint64_t{1} << (call & 63);
    bodies_.push_back(body);
  }
  OptBlock of(std::uint64_t call) const {
    const std::size_t w = call >> 6;
    if (w >= has_.size()) return std::nullopt;
    const std::uint64_t bit = std::uint64_t{1} << (call & 63);
    if (!(has_[w] & bit)) return std::nullopt;
    return OptBlock(bodies_[rank_[w] + static_cast<std::size_t>(std::popcount(has_[w] & (bit - 1)))]);
  }
  std::size_t size() const { return bodies_.size(); }
  bool empty() const { return bodies_.empty(); }
  // Each call and its body, in the calls' order.
  template <class F>
  void each(F&& f) const {
    std::size_t k = 0;
    for (std::size_t w = 0; w < has_.size(); ++w) {
      for (std::uint64_t bits = has_[w]; bits; bits &= bits - 1) {
        f(std::uint64_t{w} << 6 | static_cast<std::uint64_t>(std::countr_zero(bits)), bodies_[k++]);
      }
    }
  }

 private:
  std::vector<std::uint64_t> has_;
  std::vector<std::uint32_t> rank_;  // the calls before each word's
  std::vector<std::uint32_t> bodies_;
};

// The blocks that carry an identifier, found by it: block indices hashed on
// the block's own name, so the names are not stored a second time.
class IdIndex {
 public:
  void clear() {
    slots_.clear();
    count_ = 0;
  }
  // A name already present keeps its first block.
  void add(const std::vector<TextBlock>& blocks, std::uint64_t b);
  std::optional<std::uint64_t> find(const std::vector<TextBlock>& blocks, std::string_view name) const;

 private:
  std::vector<std::uint32_t> slots_;  // a block's index + 1; 0 is empty
  std::size_t count_ = 0;
};

class TextModel final : public AdapterBase<TextModel> {
 public:
  static constexpr std::string_view type_name = "vesko_text::TextModel";
  static constexpr bool kChildrenFormTree = true;

  // The rare texts the blocks lend (see `TextBlock::lend_text`); before the
  // blocks, so it outlives them.
  RarePool rare_texts;
  std::vector<TextBlock> blocks;
  // The composed texts of the containers, each a view into this one heap
  // (a child's text inside its parent's), so nesting stores no text twice.
  std::shared_ptr<const std::string> text_heap;
  TextMeta meta;
  std::vector<EntitySpan> entities;
  std::vector<TokenRow> token_rows;
  RowColumns row_columns;
  NameTable symbols;
  std::optional<std::string> base_url;       // serialised
  std::optional<std::string> canonical_url;  // serialised
  std::optional<std::string> source;
  std::optional<std::string> scheme;
  std::optional<std::string> modernize;
  IdIndex ids;  // read through `find_id`
  PlainCells plain_cells;
  std::unordered_map<std::string, std::string> bib_aliases;
  std::unordered_map<std::uint64_t, std::vector<std::pair<std::uint32_t, std::uint32_t>>> given_spans;
  std::unordered_map<std::uint64_t, Pairs> node_attributes;
  std::map<std::uint64_t, std::uint64_t> node_characters;
  std::map<std::uint64_t, std::uint64_t> node_places;
  RowsByBlock rows_by_block;
  // The bodies of the note calls that hold their labels in place, where a
  // record of the call's own took three words. The bodies do not list these
  // calls (see `note_calls`): a body then keeps its label alone, in the
  // smaller record.
  CallBodies call_bodies;
  std::uint64_t root_block = 0;
  // The tiers of blocks, by block index, built on first use (`tier`).
  mutable TierCache tiers;
  // The sentence-bond list tiers are cut with; none: the Unicode rules alone.
  std::shared_ptr<const kombrisa::Bonds> bonds;
  bool notes_mode = false;
  bool tier_mode = false;

 private:
  ChildStore kids_;
  bool defer_lists_ = false;

 public:
  TextModel();
  TextModel(TextModel&&) noexcept = default;
  // The blocks go before the pool that lends them their texts, which an
  // assignment member by member would free first.
  TextModel& operator=(TextModel&& o) noexcept {
    if (this != &o) {
      this->~TextModel();
      ::new (static_cast<void*>(this)) TextModel(std::move(o));
    }
    return *this;
  }

  bool valid_block(std::uint64_t b) const { return b < blocks.size(); }
  // A note call's body, kept by the call or in `call_bodies`.
  OptBlock call_body(std::uint64_t b) const;
  // A note body's calls, in block order: those the body lists and those of
  // `call_bodies`, found through their inverse (built on first use).
  std::vector<std::uint32_t> note_calls(std::uint64_t b) const;
  // The block, or none past the list.
  const TextBlock* block(std::uint64_t b) const { return b < blocks.size() ? &blocks[b] : nullptr; }
  // Appends a fresh block of the kind under the parent; its index.
  std::uint64_t add_block(BlockKind kind, std::uint64_t parent);
  // A block's children, lent: valid until a block is added or a list edited.
  ChildSpan child_list(std::uint64_t b) const { return kids_.of(b); }
  // A block's list to change by hand (a layer reordering it, a test making
  // lists that form no tree); lent lists are stale after it.
  std::vector<std::uint32_t>& edit_children(std::uint64_t b) { return kids_.edit(b); }
  // While a builder adds blocks, only their parents are noted; the lists
  // are laid out from them at once (children in the order they were added).
  void defer_child_lists() { defer_lists_ = true; }
  void lay_out_child_lists() {
    defer_lists_ = false;
    kids_.lay_out_by_parent(blocks.size(), [&](std::size_t c) { return blocks[c].parent; });
  }

  // Drops the derived indexes (every change of the model does).
  void drop_derived();

  // Metadata and setters.
  std::optional<std::string> link_title() const;
  void set_meta(TextMeta m);
  void set_base_url(std::string_view text);
  void set_canonical_url(std::string_view text);
  void set_source(std::string_view text);
  void set_scheme(std::string_view text);
  void set_bib_aliases(std::unordered_map<std::string, std::string> aliases);
  std::expected<void, std::string> set_modernize(std::string_view table);
  void omit_notes();

  // Helpers over blocks.
  std::optional<std::pair<std::string, bool>> anchor(std::uint64_t b) const;
  std::optional<std::string> href(std::uint64_t b) const;
  // The address of a block that is not the root, given its anchor and text.
  std::optional<std::string> href_of(const std::optional<std::pair<std::string, bool>>& a, std::string_view text) const;
  std::string modernized(std::string_view t) const;
  std::string lowered(std::string_view t) const;
  std::vector<CitationIndex::Mark> scheme_milestones() const;
  std::optional<std::string> cite(std::uint64_t b) const;
  std::optional<std::string> milestone_citation(std::uint64_t host, std::uint32_t position, std::uint64_t b) const;
  const CitationIndex& citation_index() const;
  // A block that receives sentences and tokens of its own.
  bool is_prose_unit(std::uint64_t b) const;
  // The block or a block below it is a prose unit.
  bool has_prose_unit(std::uint64_t b) const;
  // A section with a title, or the root of a titled document: its tier is
  // cut from that title.
  bool is_heading(std::uint64_t b) const;
  void link_speakers();

  // Attributes of any node.
  bool has_attribute(NodeId node, std::string_view name) const;
  void add_attribute(NodeId node, std::string_view name, std::string_view value);

  // Block services.
  std::vector<std::uint64_t> covering_blocks(std::uint64_t b, std::uint32_t pos) const;
  std::optional<std::string> cite_at(std::uint64_t b, std::uint32_t pos) const;
  std::optional<std::string> row_citation(std::uint32_t row) const;
  std::string body_text(std::uint64_t b) const;
  // A text without its leading title and trailing attribution.
  static std::string body_of(std::string_view text, std::string_view title, std::string_view attribution);
  std::optional<std::uint64_t> abbreviation(std::string_view label) const;

  // Tiers (tier mode): a block's tier is built the first time anything
  // reads it, and shared until the sentences are cut again.
  std::string_view tier_text(std::uint64_t b) const;
  // The block's tier; none for a block without one.
  const TierView* tier(std::uint64_t b) const;
  std::shared_ptr<const TierView> shared_tier(std::uint64_t b) const;
  bool has_tier(std::uint64_t b) const;
  // The blocks that carry sentences, in reading order, headings first.
  const std::vector<std::uint64_t>& tier_blocks() const;
  // Drops the derived indexes and segments with the Unicode rules alone.
  void segment_default();
  // Under a unit: a derived sentence block of the trimmed text; its index.
  std::uint64_t add_sentence_block(std::uint64_t unit, std::string_view text, std::uint32_t number);
  // The heading sentence of a section or titled root, first among its
  // children, with its token rows; the counters advance in place.
  void heading_sentence(std::uint64_t unit, std::uint32_t& tokens, std::uint32_t& sentences);
  // The tokens inside every ranged span, from the tiers or the rows.
  void refresh_span_members();
  std::vector<WordToken> word_tokens() const;
  std::optional<std::string> sentence_text(std::uint64_t b, std::uint32_t i) const;
  // The text between two offsets of the tier text; empty for offsets off the
  // text or off character boundaries.
  std::string_view span_text(std::uint64_t b, std::uint32_t start, std::uint32_t end) const;
  std::uint64_t char_offset(std::uint64_t b, std::uint32_t n) const;
  std::optional<std::uint64_t> sentence_ordinal(std::uint64_t b, std::uint32_t i) const;
  const std::unordered_map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>>& numbering() const;
  void set_tier(std::uint64_t b, BlockTier tier);

  // Token rows.
  NodeId push_row(std::uint64_t block, TokenRow row, const TokenRow::Columns& columns = {});
  // The block whose text a row's offset is in, and the row's sentence
  // number (its sentence block's ordinal; 0 for none).
  std::uint32_t row_container(const TokenRow& row) const;
  std::uint32_t row_sentence(const TokenRow& row) const;
  // The row of a segmented token in sentence block `block` (whose ordinal
  // is the row's sentence number).
  NodeId add_plain_row(std::uint64_t block, std::string_view text, std::uint32_t position, std::uint32_t offset);
  // The row of a CoNLL-U word or empty node; `mwt` is the covering multiword
  // token's (id, form). Head, links and entities start empty, offset 0.
  NodeId add_conllu_row(std::uint64_t block, const ConlluToken& token, std::uint32_t position,
                        std::optional<std::pair<std::string_view, std::string_view>> mwt);
  // HEAD and DEPS of one sentence's rows, in token order; the first item of
  // an id wins.
  void link_heads(std::span<const std::pair<NodeId, const ConlluToken*>> items);
  std::string_view symbol(std::uint32_t s) const {
    return s < symbols.size() ? symbols.text(s) : std::string_view();
  }
  // FEATS pairs, then MISC pairs, then the stored props: the exact name
  // first, else one equal but for ASCII case.
  std::optional<std::string_view> row_property(std::uint32_t r, std::string_view name) const;
  std::string_view row_form(std::uint32_t r) const;
  std::string surface_text(const std::vector<std::uint64_t>& nodes) const;
  std::optional<Value> row_entity_types(std::uint32_t r) const;
  const std::unordered_map<std::uint32_t, std::vector<std::uint32_t>>& head_index() const;
  const std::unordered_map<std::uint32_t, std::vector<std::pair<std::uint32_t, std::uint32_t>>>& dep_index() const;

  // A path of kind words and ordinals: "/section[2]/paragraph".
  std::string node_path(NodeId id) const;

  // -- the adapter
  NodeId root() const override { return root_block; }
  std::vector<NodeId> children(NodeId node) const override;
  // The same children as `children`, handed over one by one: a block's
  // lent list, its sentences and rows made on the way (no list per call).
  template <class F>
  void each_child(NodeId node, F&& f) const {
    if (node_id::kind(node) != node_id::Kind::Block || node >= blocks.size()) {
      for (NodeId c : children(node)) {
        if (!f(c)) return;
      }
      return;
    }
    const RowsByBlock::Rows rows = rows_by_block.find(node);
    const bool tiered = has_tier(node);
    const std::size_t sentences =
        tiered ? std::min<std::size_t>(tier(node)->sentences().size(), node_id::kItemMask + 1) : 0;
    const TextBlock& x = blocks[node];
    const bool heading = sentences && ((x.kind == BlockKind::Section && x.title() && !x.title()->empty()) ||
                                       (x.kind == BlockKind::Root && meta.title && !meta.title->empty()));
    if (heading) {
      for (std::size_t s = 0; s < sentences; ++s) {
        if (!f(node_id::sentence(node, s))) return;
      }
    }
    for (std::uint64_t c : kids_.of(node)) {
      if (!f(NodeId{c})) return;
    }
    if (!plain_cells.empty()) {
      if (const PlainCells::Run* run = plain_cells.find(node)) {
        for (std::uint32_t k = 0, n = plain_cells.count(*run); k < n; ++k) {
          if (!f(node_id::cell(node, k))) return;
        }
      }
    }
    if (!heading) {
      for (std::size_t s = 0; s < sentences; ++s) {
        if (!f(node_id::sentence(node, s))) return;
      }
    }
    for (std::uint32_t r : rows) {
      if (!f(node_id::row(r))) return;
    }
  }
  // The children appended to a caller's list, which a reader of many nodes
  // keeps from node to node; always answers.
  bool children_to(NodeId node, std::vector<NodeId>& out) const {
    each_child(node, [&](NodeId c) {
      out.push_back(c);
      return true;
    });
    return true;
  }
  // The same, a buffer's run at a time, for a holder that reaches the model
  // through a box: a walk then copies no list of a node's children (a root
  // of many sections had all of them copied once more per visit).
  bool child_runs(NodeId node, const ChildRuns& visit) const { return adapter::lend_child_runs(*this, node, visit); }
  AdapterText name(NodeId node) const override;
  std::optional<NodeId> parent(NodeId node) const override;
  std::vector<AdapterText> traits(NodeId node) const override;
  std::optional<Value> property(NodeId node, std::string_view name) const override;
  std::optional<Value> default_value(NodeId node) const override;
  // A block's default value where it is the block's text, lent: it stays
  // put while the model is unchanged, so a reader of many texts (the markup
  // renderers) copies none of them. None where the value is made from other
  // fields, or the node is no block; `default_value` then answers.
  std::optional<std::string_view> lend_text(NodeId node) const;
  // A container's own text around its children (given in order), for
  // subtrees written whole: a section's title, a table's header. Its
  // composed text holds each child's text in order, so what lies between
  // two children's is its own, less the line feeds composition joins its
  // parts with. A child whose text is not met there adds nothing.
  void own_texts(NodeId node, std::span<const NodeId> children, std::vector<std::string_view>& pieces) const;
  std::optional<Value> metadata(NodeId node, std::string_view key) const override;
  MetadataKeys metadata_keys(NodeId node) const override;
  std::vector<Link> links(NodeId node) const override;
  std::vector<Link> backlinks(NodeId node) const override;
  std::optional<NodeId> resolve(NodeId node, std::string_view property,
                                std::optional<std::string_view> label) const override;
  std::optional<ExternalTarget> external_target(NodeId node, std::string_view property,
                                                std::optional<std::string_view> label) const override;
  std::optional<NodeId> resolve_fragment(NodeId node, std::string_view fragment) const override;
  // The block an identifier names (a section's, an anchor's).
  std::optional<std::uint64_t> find_id(std::string_view name) const { return ids.find(blocks, name); }
  AdapterText reference_property(NodeId node) const override;
  std::optional<Value> link_property(NodeId source, std::string_view label, NodeId target,
                                     std::string_view name) const override;
  std::optional<std::vector<DepthPair>> descendants_where(NodeId scope, std::string_view trait,
                                                          std::string_view property,
                                                          const Value& value) const override;
  Estimate estimate(std::span<const std::string> path, const StepRequest& request) const override;
  // `//token` below a block in tier mode counted from the tiers (and with
  // `[::lower = "word"]`, from the token index) instead of walking them.
  std::optional<std::uint64_t> count_children(NodeId node, const StepRequest& request) const override;
  // Whether every block is listed once, under a parent made before it, and
  // every row under one block: then the children form a tree and the
  // engine's walks need not remember the nodes they met. A model built
  // by hand may list a child twice; it answers no.
  bool forms_tree() const;
  bool walks_for_references() const override { return true; }
  bool defines_references() const override { return true; }

 private:
  // The derived indexes but the prose units and tier blocks, which follow
  // only the blocks' kinds, texts and lists and the title.
  void drop_indexes();
  std::optional<Value> block_property(std::uint64_t b, std::string_view name) const;
  std::optional<Value> block_metadata(std::uint64_t b, std::string_view key) const;
  std::optional<Value> row_value_property(std::uint32_t r, std::string_view name) const;
  std::optional<Value> token_property(NodeId id, std::string_view name) const;
  std::optional<TierToken> tier_token(NodeId id) const;
  // A plain cell's place and texts; none for an id that names no cell.
  struct CellAt {
    std::uint64_t list = 0;
    std::uint32_t k = 0, count = 0;
    std::string_view text;  // as its block's text: "title: own", or own
    TextRef title;
  };
  std::optional<CellAt> cell_at(NodeId id) const;
  std::optional<Value> cell_property(const CellAt& c, std::string_view name) const;
  std::string block_path(std::uint64_t b) const;
  // Keys found by a view, so a lookup of a known word allocates nothing.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using TokenIndex = std::unordered_map<std::string, std::vector<NodeId>, KeyHash, std::equal_to<>>;
  const TokenIndex& token_index() const;
  template <class F>
  bool each_row_prop(std::uint32_t r, F&& f) const;

  mutable std::optional<CitationIndex> citation_index_;
  // `call_bodies` inverted: each body's index above its call's, sorted.
  mutable std::optional<std::vector<std::uint64_t>> body_calls_;
  mutable std::optional<std::unordered_map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>>> numbering_;
  mutable std::optional<std::unordered_map<std::uint32_t, std::vector<std::uint32_t>>> head_index_;
  mutable std::optional<std::unordered_map<std::uint32_t, std::vector<std::pair<std::uint32_t, std::uint32_t>>>>
      dep_index_;
  mutable std::optional<TokenIndex> token_index_;
  // Per block, from one pass over the tree: prose unit, heading, inside a
  // live note, a prose unit at or below; and the nearest live note at or
  // above (for the reading order; empty when the model has no live note).
  struct UnitFlags {
    std::vector<std::uint8_t> bits;
    std::vector<std::uint32_t> note;  // the live note above each block (all ones: none)
  };
  const UnitFlags& unit_flags() const;
  mutable UnitFlags unit_flags_;
  mutable std::optional<std::vector<std::uint64_t>> tier_blocks_;
  friend void segment_sentences(TextModel&, std::shared_ptr<const kombrisa::Bonds>);
  friend std::expected<void, std::string> apply_sentences_file(TextModel&, std::string_view);
  friend std::expected<void, std::string> align_analysis(TextModel&, std::string_view);
  friend std::vector<std::uint64_t> prose_units(const TextModel&);
  // Per block: its 1-based place among its parent's children of its kind,
  // and how many such children there are (node paths), built on first use.
  mutable std::vector<std::uint32_t> sibling_ord_, sibling_count_;
};

// ---------------------------------------------------------------------------
// Building and the shared operations

// Events to a model; never fails on reader input.
TextModel assemble_blocks(std::vector<BlockEvent> events);
// The same, fed one event at a time, for a reader that need not hold the
// whole list: `finish` runs the finishing passes.
class Assembler {
 public:
  explicit Assembler(std::size_t expected_blocks = 0);
  ~Assembler();
  Assembler(const Assembler&) = delete;
  Assembler& operator=(const Assembler&) = delete;
  void add(BlockEvent event);
  // Rows of the table the last `Table` event began, as if they had come in
  // it (nothing else added between): a long table handed over in parts.
  void add_rows(std::vector<std::vector<Cell>> rows);
  // Room for this many blocks, once the reader knows its input's size: a
  // reserve touches no page, while growth holds the old and new lists both.
  void reserve(std::size_t blocks);
  TextModel finish() &&;
  // Own texts laid end to end in large mapped pieces, which composition
  // gives back one by one as it copies their texts into the text heap: for
  // readers that stream their input, where no freed source leaves holes in
  // the heap for texts made one by one to fill.
  void gather_texts();
  // Table cells of plain rows kept as `PlainCells` rather than blocks, with
  // room for about this many rows and cells: for a reading that is never
  // segmented and has no milestones.
  void keep_plain_cells(std::size_t rows = 0, std::size_t cells = 0);

  class Builder;

 private:
  std::unique_ptr<Builder> builder_;
};
// The texts of every block composed from its own fields and its children
// (the last step of assembly, for builders that add blocks themselves).
void compose_texts(TextModel& model);
// The identifier index and the targets of references and citations, made
// again from the blocks as they are now (after a layer changed them).
void relink_references(TextModel& model);
// Plain text: runs of non-blank lines become paragraphs.
TextModel from_plain(std::string_view text);

// The prose units in reading order: a note's units right after the unit
// that calls it, endnotes and notes called from nowhere at the end; none
// inside notes when notes are omitted.
std::vector<std::uint64_t> prose_units(const TextModel& m);
// Their texts joined by blank lines.
std::string prose_text(const TextModel& m);
// Segments the model: tier mode when no reader gave words or sentences and
// it has no rows yet (the list, or none, becomes its `bonds`); otherwise
// sentence blocks and token rows are made.
void segment_sentences(TextModel& m, std::shared_ptr<const kombrisa::Bonds> bonds);
// The same with the `.kobr` files named (in order, merged; none: no list),
// for the corpus route's `kobr=` option; a file that cannot be read or parsed
// fails with its message and leaves the model as it was.
std::expected<void, std::string> segment_with_lists(TextModel& m, std::span<const std::string> kobr_paths);
// A given segmentation, one sentence a line in reading order, matched with
// the blocks' texts blind to white space; the tiers then cut tokens inside
// these sentences. A failure names the line or the block and leaves the
// model as it was.
std::expected<void, std::string> apply_sentences_file(TextModel& m, std::string_view text);
// Where `line` ends when matched at `start` of `t` (white space on either
// side ignored, code points compared exactly); none when it does not match.
std::optional<std::size_t> match_sentence_line(std::string_view t, std::size_t start, std::string_view line);
// A CoNLL-U analysis laid over the prose: each word matched in order against
// the prose units joined by blank lines, giving sentence blocks and rows whose
// offsets point into the model's own text. The text is never changed; on
// failure the caller drops the model.
std::expected<void, std::string> align_analysis(TextModel& m, std::string_view conllu);

std::string collapse_whitespace(std::string_view s);
// The same over an owned text, moved through when it is already collapsed.
std::string collapse_owned(std::string s);
// Whether collapsing would leave the text as it is.
bool collapsed_already(std::string_view s);
std::string encode_words(const std::vector<std::string_view>& words);
Value texts_value(const std::vector<std::string>& texts);
std::optional<Value> pair_values(const Pairs& pairs, std::string_view name);
std::optional<Value> pair_values(const PairList& pairs, std::string_view name);
std::optional<std::pair<std::string, std::string>> find_pair_ci(
    const std::optional<std::pair<std::string, std::string>>& found, const TextBlock& block, std::string_view name);
std::optional<std::pair<NodeId, std::uint64_t>> attribute_link(
    NodeId node, const Pairs& attributes, std::string_view name,
    const std::unordered_map<std::string, std::uint64_t>& map);
std::string slug(std::string_view s);
std::optional<std::string> section_path(const TextModel& m, std::uint64_t b);
std::uint8_t token_class(std::string_view s);
bool is_quote_marks(std::string_view s);
std::string lower_case(std::string_view s);
Cell plain_cell(std::string_view s);
std::string trim_space(std::string_view s);

}  // namespace vesko::text
