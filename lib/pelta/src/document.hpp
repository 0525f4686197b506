#pragma once
// A parsed or imported pelta document: a plain owned tree. Copying copies the
// whole tree and disposal frees it; both recurse, which the producers' nesting
// bounds (256 levels for the parser) keep shallow. A checked table of plain
// text cells keeps them as one record (`PlainTable`) in place of its rows.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace vesko::pelta {

struct Block;
struct Inline;
using Blocks = std::vector<Block>;
using Inlines = std::vector<Inline>;
using Genoses = std::vector<std::string>;

// A para-simmere's number: written "()" (Auto), "(n)" (Number) or not at all.
struct Taxis {
  enum class Kind : std::uint8_t { Auto, Number, None };
  Kind kind = Kind::None;
  std::uint64_t value = 0;

  static Taxis none() { return {}; }
  static Taxis automatic() { return {Kind::Auto, 0}; }
  static Taxis number(std::uint64_t n) { return {Kind::Number, n}; }
  bool operator==(const Taxis&) const = default;
};

// A heap cell that copies its value: the large node variants live behind
// one, so a list of nodes holds small, equal-sized items.
template <class T>
class Box;
template <class T>
inline constexpr bool is_box_v = false;
template <class T>
inline constexpr bool is_box_v<Box<T>> = true;

template <class T>
class Box {
 public:
  Box(T&& v) : p_(std::make_unique<T>(std::move(v))) {}  // NOLINT: boxed from its value
  Box(const T& v) : p_(std::make_unique<T>(v)) {}        // NOLINT
  // Takes a value made in place, saving the move of a large node.
  explicit Box(std::unique_ptr<T> p) : p_(std::move(p)) {}
  Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_ = std::make_unique<T>(*o.p_);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  T* get() const { return p_.get(); }
  bool operator==(const Box& o) const { return *p_ == *o.p_; }

 private:
  std::unique_ptr<T> p_;
};

// ---- Inlines -------------------------------------------------------------

struct TextInline {
  std::string text;
  bool operator==(const TextInline&) const = default;
};
// An optional name held behind one pointer. Most endo spans carry none, and
// an inline optional string would push every endo record into the next
// allocator size class. Reads like std::optional<std::string>.
class OptionalOnym {
 public:
  OptionalOnym() = default;
  OptionalOnym(std::nullopt_t) {}                                          // NOLINT: as an optional
  OptionalOnym(std::string v) : p_(std::make_unique<std::string>(std::move(v))) {}  // NOLINT
  OptionalOnym(const char* v) : p_(std::make_unique<std::string>(v)) {}           // NOLINT
  OptionalOnym(std::optional<std::string> v) {                             // NOLINT
    if (v) p_ = std::make_unique<std::string>(std::move(*v));
  }
  OptionalOnym(const OptionalOnym& o) : p_(o.p_ ? std::make_unique<std::string>(*o.p_) : nullptr) {}
  OptionalOnym(OptionalOnym&&) noexcept = default;
  OptionalOnym& operator=(const OptionalOnym& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<std::string>(*o.p_) : nullptr;
    return *this;
  }
  OptionalOnym& operator=(OptionalOnym&&) noexcept = default;
  OptionalOnym& operator=(std::nullopt_t) {
    p_.reset();
    return *this;
  }

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const std::string& operator*() const { return *p_; }
  std::string& operator*() { return *p_; }
  const std::string* operator->() const { return p_.get(); }
  std::string* operator->() { return p_.get(); }
  std::string value_or(std::string_view d) const { return p_ ? *p_ : std::string(d); }
  void reset() { p_.reset(); }
  std::string& emplace(std::string v) {
    p_ = std::make_unique<std::string>(std::move(v));
    return *p_;
  }
  operator std::optional<std::string>() const {  // NOLINT: where an optional is asked for
    return p_ ? std::optional<std::string>(*p_) : std::nullopt;
  }

  bool operator==(const OptionalOnym& o) const { return p_ ? (o.p_ && *p_ == *o.p_) : !o.p_; }
  bool operator==(std::nullopt_t) const { return !p_; }
  bool operator==(const std::optional<std::string>& o) const { return p_ ? (o && *p_ == *o) : !o; }
  bool operator==(std::string_view o) const { return p_ && *p_ == o; }

 private:
  std::unique_ptr<std::string> p_;
};

struct EndoInline {
  std::string symbol;
  Inlines grammata;
  Genoses genoses;
  OptionalOnym onym;
  bool episim_mirrored = true;
  bool operator==(const EndoInline&) const;
};
// Kept within 120 bytes, so a boxed one takes a 128-byte heap cell, not 144.
static_assert(sizeof(EndoInline) <= 120);
struct VerbatimInline {
  std::string text;
  Genoses genoses;
  std::optional<std::string> onym;
  bool operator==(const VerbatimInline&) const = default;
};
struct DiaphaneInline {
  Inlines inlines;
  Genoses genoses;
  std::optional<std::string> onym;
  bool operator==(const DiaphaneInline&) const;
};
struct MonoInline {
  std::string symbol;
  std::string param;
  Genoses genoses;
  std::optional<std::string> onym;
  bool operator==(const MonoInline&) const = default;
};
struct AnchorInline {
  std::string onym;
  bool operator==(const AnchorInline&) const = default;
};
struct MilestoneInline {
  std::string scheme;
  std::string value;
  Genoses genoses;
  std::optional<std::string> onym;
  bool operator==(const MilestoneInline&) const = default;
};
struct DeixisInline {
  std::string symbol;
  std::string target;
  Genoses genoses;
  std::optional<std::string> onym;
  bool operator==(const DeixisInline&) const = default;
};
struct AxiomaInline {
  std::string onym;
  Inlines inlines;
  bool operator==(const AxiomaInline&) const;
};
struct AxiomaRefInline {
  std::string onym;
  bool enlexis = false;
  bool operator==(const AxiomaRefInline&) const = default;
};

struct Inline {
  using Variant = std::variant<TextInline, Box<EndoInline>, Box<VerbatimInline>, Box<DiaphaneInline>, Box<MonoInline>,
                               Box<AnchorInline>, Box<MilestoneInline>, Box<DeixisInline>, Box<AxiomaInline>,
                               Box<AxiomaRefInline>>;
  Variant v;

  Inline(TextInline x) : v(std::move(x)) {}  // NOLINT: a node is made from its variant
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Inline> && !std::is_same_v<std::remove_cvref_t<T>, TextInline>)
  Inline(T&& x) : v(Box<std::remove_cvref_t<T>>(std::forward<T>(x))) {}  // NOLINT
  Inline(const Inline&) = default;
  Inline(Inline&&) noexcept = default;
  Inline& operator=(const Inline&) = default;
  Inline& operator=(Inline&&) noexcept = default;

  template <class T>
  const T* get() const {
    if constexpr (std::is_same_v<T, TextInline>) {
      return std::get_if<TextInline>(&v);
    } else {
      const auto* b = std::get_if<Box<T>>(&v);
      return b ? b->get() : nullptr;
    }
  }
  template <class T>
  T* get() {
    return const_cast<T*>(static_cast<const Inline*>(this)->get<T>());
  }
  std::size_t index() const { return v.index(); }
  bool operator==(const Inline& o) const { return v == o.v; }
};

// ---- Blocks --------------------------------------------------------------

struct ParagraphBlock {
  Inlines inlines;
  bool operator==(const ParagraphBlock&) const = default;
};
// A table whose every cell is plain text, as the canonical check makes it
// from shorthand lines: the cells' texts back to back in one string, each
// row padded to `width` with empty cells. It stands for rows of row (or
// header-row) paras of cell paras, each cell empty or one paragraph of one
// text run; `blocks()` makes those for a reader that needs them.
struct PlainTable {
  struct Role {
    std::string symbol;
    bool episim_mirrored = true;
    bool operator==(const Role&) const = default;
  };
  static constexpr std::uint32_t kHeader = 1U << 31;

  Role row, header_row, cell;
  std::uint32_t width = 0;
  std::string text;
  // Each given cell's end in `text`, row after row.
  std::vector<std::uint32_t> ends;
  // Each row's end in `ends`, with kHeader set for a header row.
  std::vector<std::uint32_t> rows;

  std::size_t row_count() const { return rows.size(); }
  bool is_header(std::size_t r) const { return (rows[r] & kHeader) != 0; }
  std::size_t row_end(std::size_t r) const { return rows[r] & ~kHeader; }
  std::size_t row_begin(std::size_t r) const { return r == 0 ? 0 : row_end(r - 1); }
  std::string_view cell_text(std::size_t k) const {
    const std::size_t b = k == 0 ? 0 : ends[k - 1];
    return std::string_view(text).substr(b, ends[k] - b);
  }
  Blocks blocks() const;
  bool operator==(const PlainTable&) const = default;
};

// A table's plain record, or none; copies copy it.
class PlainCells {
 public:
  PlainCells() = default;
  explicit PlainCells(std::unique_ptr<PlainTable> p) : p_(std::move(p)) {}
  PlainCells(const PlainCells& o) : p_(o.p_ ? std::make_unique<PlainTable>(*o.p_) : nullptr) {}
  PlainCells(PlainCells&&) noexcept = default;
  PlainCells& operator=(const PlainCells& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<PlainTable>(*o.p_) : nullptr;
    return *this;
  }
  PlainCells& operator=(PlainCells&&) noexcept = default;
  explicit operator bool() const { return p_ != nullptr; }
  const PlainTable& operator*() const { return *p_; }
  const PlainTable* operator->() const { return p_.get(); }
  void reset() { p_.reset(); }
  std::unique_ptr<PlainTable> release() { return std::move(p_); }
  bool operator==(const PlainCells& o) const { return p_ ? (o.p_ && *p_ == *o.p_) : !o.p_; }

 private:
  std::unique_ptr<PlainTable> p_;
};

struct ParaBlock {
  bool episim_mirrored = true;
  std::string symbol;
  Inlines lemma;
  Blocks grammata;
  Inlines hypograph;
  Genoses genoses;
  std::optional<std::string> onym;
  Taxis taxis;
  // Set only on a table, whose `grammata` is then empty: its rows.
  PlainCells plain = {};
  bool operator==(const ParaBlock&) const;
};
// The pointer fits in the 208-byte heap cell a boxed para took already.
static_assert(sizeof(ParaBlock) <= 200);

// A para's child blocks: its grammata, or a plain table's rows made into
// `made`.
const Blocks& grammata_of(const ParaBlock& p, Blocks& made);
// Makes a plain table's rows its grammata, for a reader that changes them.
void expand_plain(ParaBlock& p);
using Stichos = Inlines;
using Strophe = std::vector<Stichos>;
struct StichoiBlock {
  bool episim_mirrored = true;
  std::optional<std::string> symbol;
  Inlines lemma;
  std::vector<Strophe> strophes;
  Inlines hypograph;
  Genoses genoses;
  std::optional<std::string> onym;
  Taxis taxis;
  bool operator==(const StichoiBlock&) const = default;
};
struct DiaphaneBlock {
  Blocks blocks;
  Genoses genoses;
  std::optional<std::string> onym;
  bool operator==(const DiaphaneBlock&) const;
};
struct VerbatimBlock {
  std::string text;
  Genoses genoses;  // the first names the text's language
  std::optional<std::string> onym;
  bool operator==(const VerbatimBlock&) const = default;
};
struct EnglossisBlock {
  std::string dialektos;
  Blocks blocks;
  Genoses genoses;
  std::optional<std::string> onym;
  bool operator==(const EnglossisBlock&) const;
};
struct EnmediaBlock {
  std::string param;
  bool operator==(const EnmediaBlock&) const = default;
};
struct EnmediaValueBlock {
  std::string value;
  bool operator==(const EnmediaValueBlock&) const = default;
};
struct AnaphorBlock {
  std::string path;
  bool operator==(const AnaphorBlock&) const = default;
};
struct AnaphorEnlexisBlock {
  std::string path;
  bool operator==(const AnaphorEnlexisBlock&) const = default;
};
struct AxiomaBlock {
  std::string onym;
  Blocks blocks;
  bool operator==(const AxiomaBlock&) const;
};
struct AxiomaRefBlock {
  bool enlexis = false;
  std::string onym;
  bool operator==(const AxiomaRefBlock&) const = default;
};

struct Block {
  using Variant = std::variant<ParagraphBlock, Box<ParaBlock>, Box<StichoiBlock>, Box<DiaphaneBlock>,
                               Box<VerbatimBlock>, Box<EnglossisBlock>, Box<EnmediaBlock>, Box<EnmediaValueBlock>,
                               Box<AnaphorBlock>, Box<AnaphorEnlexisBlock>, Box<AxiomaBlock>, Box<AxiomaRefBlock>>;
  Variant v;

  Block(ParagraphBlock x) : v(std::move(x)) {}  // NOLINT: a node is made from its variant
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Block> && !std::is_same_v<std::remove_cvref_t<T>, ParagraphBlock> &&
             !is_box_v<std::remove_cvref_t<T>>)
  Block(T&& x) : v(Box<std::remove_cvref_t<T>>(std::forward<T>(x))) {}  // NOLINT
  template <class T>
  Block(Box<T> x) : v(std::move(x)) {}  // NOLINT
  Block(const Block&) = default;
  Block(Block&&) noexcept = default;
  Block& operator=(const Block&) = default;
  Block& operator=(Block&&) noexcept = default;

  template <class T>
  const T* get() const {
    if constexpr (std::is_same_v<T, ParagraphBlock>) {
      return std::get_if<ParagraphBlock>(&v);
    } else {
      const auto* b = std::get_if<Box<T>>(&v);
      return b ? b->get() : nullptr;
    }
  }
  template <class T>
  T* get() {
    return const_cast<T*>(static_cast<const Block*>(this)->get<T>());
  }
  std::size_t index() const { return v.index(); }
  bool operator==(const Block& o) const { return v == o.v; }
};

// The node kind under which a document view shows a block or inline ("para",
// "stichoi", ...); empty for a text run.
std::string_view kind_word(const Block& b);
std::string_view kind_word(const Inline& i);

struct Document {
  std::string dialektos;
  Blocks blocks;
  std::optional<std::string> version;
  bool operator==(const Document&) const = default;
};

}  // namespace vesko::pelta
