#pragma once
// The element arena behind the markup documents (XML and HTML): element
// records in document pre-order, record 0 the nameless root. A record is four
// words: its name, its next sibling (and a flag saying whether the record
// after it is its first child, so no record allocates), and the slice of the
// shared text its subtree fills; its parent is derived for the whole arena
// on the first request, since most queries only walk down. Each record's
// attributes are a range of one list, kept apart (`AttrRanges`) in about a
// byte an element that has any, since a reader lays them out in the order
// of their elements. Attribute values are slices of a second buffer, and
// every name is a symbol of one table. Each document's reader fills the
// arena; the lookups below are common to all of them.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "names/names.hpp"

namespace vesko {

using ElementIndex = std::uint32_t;
inline constexpr ElementIndex kNoElement = 0xFFFFFFFFu;

namespace detail {
// The bytes from `p` on, `n` of them, added eight at a time: pairs into
// four 16-bit lanes, then the lanes.
inline std::uint32_t byte_sum(const std::uint8_t* p, std::size_t n) {
  constexpr std::uint64_t kLow = 0x00FF00FF00FF00FFull, kLanes = 0x0001000100010001ull;
  std::uint32_t total = 0;
  for (; n >= 8; n -= 8, p += 8) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    w = (w & kLow) + ((w >> 8) & kLow);
    total += static_cast<std::uint32_t>((w * kLanes) >> 48);
  }
  for (; n > 0; --n) total += *p++;
  return total;
}
}  // namespace detail

// An attribute as the list hands it out: its name. Where its value lies is
// the arena's to say (`ElementArena::attr_value`).
struct ElementAttr {
  Symbol name;
};

// The attributes of an arena in the order they were laid: a name each, and
// where each value starts in the arena's attribute text. Values are laid
// there one after another, so a value's place is kept as its size, a byte
// (the rare one of 255 bytes or more in a table of its own), with the start
// of every 64th. A name is kept in two bytes: a document names fewer than
// 65,535 things but a rare one, whose attributes keep their names in a
// list of their own. Three bytes an attribute where a name and a start took
// eight. A shared value lays nothing, so its size is 0. The last
// attribute's value may still be growing: it ends where the text ends.
class AttrList {
 public:
  std::size_t size() const { return names_.size(); }
  bool empty() const { return names_.empty(); }
  std::size_t capacity() const { return names_.capacity(); }
  ElementAttr operator[](std::size_t a) const {
    if (names_[a] != kWide) [[likely]] return ElementAttr{names_[a]};
    const auto it = std::lower_bound(wide_.begin(), wide_.end(), static_cast<std::uint32_t>(a),
                                     [](const Wide& w, std::uint32_t at) { return w.at < at; });
    return ElementAttr{it->name};
  }
  void reserve(std::size_t n) {
    names_.reserve(n);
    sizes_.reserve(n);
  }
  // Appends an attribute whose value starts at `begin` of the text, where
  // the one before ended.
  void push(Symbol name, std::uint32_t begin) {
    const std::size_t a = names_.size();
    if (a > 0) {
      const std::uint32_t n = begin - last_begin_;
      sizes_.back() = static_cast<std::uint8_t>(n < kLong ? n : kLong);
      if (n >= kLong) long_.emplace(static_cast<std::uint32_t>(a - 1), n);
    }
    if ((a & 63) == 0) samples_.push_back(begin);
    if (name >= kWide) [[unlikely]] {
      wide_.push_back(Wide{static_cast<std::uint32_t>(a), name});
      names_.push_back(kWide);
    } else {
      names_.push_back(static_cast<std::uint16_t>(name));
    }
    sizes_.push_back(0);
    last_begin_ = begin;
  }
  // Where attribute `a`'s value lies in a text of `text_size` bytes.
  std::pair<std::uint32_t, std::uint32_t> place(std::size_t a, std::size_t text_size) const {
    if (a + 1 == names_.size()) return {last_begin_, static_cast<std::uint32_t>(text_size)};
    const std::uint32_t begin = samples_[a >> 6] + sum(a & ~std::size_t{63}, a);
    return {begin, begin + size_of(a)};
  }

 private:
  static constexpr std::uint8_t kLong = 255;
  std::uint32_t size_of(std::size_t a) const {
    return sizes_[a] < kLong ? sizes_[a] : long_.at(static_cast<std::uint32_t>(a));
  }
  // The sizes from `from` to `to` (fewer than 64), eight at a time.
  std::uint32_t sum(std::size_t from, std::size_t to) const {
    if (!long_.empty()) [[unlikely]] {
      std::uint32_t total = 0;
      for (std::size_t i = from; i < to; ++i) total += size_of(i);
      return total;
    }
    return detail::byte_sum(sizes_.data() + from, to - from);
  }
  static constexpr std::uint16_t kWide = 0xFFFF;
  // An attribute whose name does not fit in two bytes, by its place.
  struct Wide {
    std::uint32_t at;
    Symbol name;
  };
  std::vector<std::uint16_t> names_;
  std::vector<Wide> wide_;  // in the order of their places
  std::vector<std::uint8_t> sizes_;
  std::vector<std::uint32_t> samples_;  // the start of every 64th attribute's value
  std::unordered_map<std::uint32_t, std::uint32_t> long_;
  std::uint32_t last_begin_ = 0;
};

struct ElementNode {
  Symbol name = 0;  // meaningless for the root
  // The next sibling's record (kNoSibling for the last child), and in the
  // top bit whether the record after this one is its first child.
  std::uint32_t next = kNoSibling;
  std::uint32_t text_begin = 0;
  std::uint32_t text_end = 0;

  static constexpr std::uint32_t kHasChildren = 0x80000000u;
  static constexpr std::uint32_t kNoSibling = 0x7FFFFFFFu;
  bool has_children() const { return (next & kHasChildren) != 0; }
  void set_next(ElementIndex sibling) { next = (next & kHasChildren) | sibling; }
};
// Elements are many: a record stays within four words.
static_assert(sizeof(ElementNode) == 16);

// Each record's range of the arena's attribute list. A reader gives the
// records' ranges in record order, and they mostly follow one another (a
// reader appends an element's attributes as it makes the element), so a
// range is kept as its count: a byte for each record that has attributes
// (the rare count of 255 or more in a table of its own), with the first
// attribute of every 64th such record and of each whose range does not
// follow the one before it (a clone sharing its original's, attributes
// laid out again). Which records have attributes is a bit each, with the
// count before every 64. A range may be changed after later ones were
// given: it is then kept whole apart. Reading a range sums at most 63
// counts.
class AttrRanges {
 public:
  using Range = std::pair<std::uint32_t, std::uint32_t>;

  // Record `r`'s range, `r` past every record given so far; a record not
  // given has none.
  void add(ElementIndex r, std::uint32_t begin, std::uint32_t end) {
    if (end <= begin) return;
    while (has_.size() <= (r >> 6)) has_.push_back(Word{0, static_cast<std::uint32_t>(counts_.size())});
    has_[r >> 6].bits |= std::uint64_t{1} << (r & 63);
    const std::size_t k = counts_.size();
    if ((k & 63) == 0) {
      blocks_.push_back(Block{0, begin, static_cast<std::uint32_t>(break_begins_.size())});
    } else if (begin != follows_) {
      blocks_.back().breaks |= std::uint64_t{1} << (k & 63);
      break_begins_.push_back(begin);
    }
    const std::uint32_t n = end - begin;
    counts_.push_back(static_cast<std::uint8_t>(n < kMany ? n : kMany));
    if (n >= kMany) many_.emplace(static_cast<std::uint32_t>(k), n);
    follows_ = end;
  }
  // Record `r`'s range made `[begin, end)`, after later ranges were given.
  void change(ElementIndex r, std::uint32_t begin, std::uint32_t end) { changed_[r] = Range{begin, end}; }
  Range of(ElementIndex r) const {
    if (!changed_.empty()) [[unlikely]] {
      if (const auto it = changed_.find(r); it != changed_.end()) return it->second;
    }
    const std::size_t w = r >> 6;
    const std::uint64_t bit = std::uint64_t{1} << (r & 63);
    if (w >= has_.size() || !(has_[w].bits & bit)) return Range{0, 0};
    const std::size_t k = has_[w].rank + static_cast<std::size_t>(std::popcount(has_[w].bits & (bit - 1)));
    const std::uint32_t begin = begin_of(k);
    return Range{begin, begin + count_of(k)};
  }
  // Room for this many records with attributes (and as many records in
  // all, when given), so that no list grows by copying.
  void reserve(std::size_t attributed, std::size_t records = 0) {
    counts_.reserve(attributed);
    blocks_.reserve(attributed / 64 + 1);
    has_.reserve(records / 64 + 1);
  }
  void clear() { *this = AttrRanges(); }

 private:
  static constexpr std::uint8_t kMany = 255;
  // Which records of 64 have attributes, and how many records before them do.
  struct Word {
    std::uint64_t bits;
    std::uint32_t rank;
  };
  // Of 64 records with attributes: which do not follow the one before, the
  // first one's first attribute, and the breaks before them.
  struct Block {
    std::uint64_t breaks;
    std::uint32_t sample;
    std::uint32_t break_rank;
  };
  std::uint32_t count_of(std::size_t k) const {
    return counts_[k] < kMany ? counts_[k] : many_.at(static_cast<std::uint32_t>(k));
  }
  std::uint32_t begin_of(std::size_t k) const {
    const Block& b = blocks_[k >> 6];
    // The last break at or before k in its block, else the block's start.
    const std::uint64_t before = b.breaks & ((std::uint64_t{2} << (k & 63)) - 1);
    std::size_t from = k & ~std::size_t{63};
    std::uint32_t begin = b.sample;
    if (before) {
      begin = break_begins_[b.break_rank + static_cast<std::size_t>(std::popcount(before)) - 1];
      from += static_cast<std::size_t>(63 - std::countl_zero(before));
    }
    if (many_.empty()) return begin + sum(from, k);
    for (std::size_t i = from; i < k; ++i) begin += count_of(i);
    return begin;
  }
  // The counts from `from` to `to` (fewer than 64), eight at a time.
  std::uint32_t sum(std::size_t from, std::size_t to) const {
    return detail::byte_sum(counts_.data() + from, to - from);
  }
  std::vector<Word> has_;
  std::vector<std::uint8_t> counts_;  // a count a record with attributes, in record order
  std::vector<Block> blocks_;
  std::vector<std::uint32_t> break_begins_;
  std::unordered_map<std::uint32_t, std::uint32_t> many_;
  std::unordered_map<ElementIndex, Range> changed_;
  std::uint32_t follows_ = 0;  // where a range that follows the last one begins
};

// Records are numbered below the sibling mark; a text of 4 GiB holds fewer
// elements than that.
inline constexpr std::size_t kMaxElements = ElementNode::kNoSibling;

// How often byte `c` occurs in `input`: the readers bound the arena's arrays
// by it ('<' for elements, '=' for attributes) before they fill them.
inline std::size_t count_byte(std::string_view input, char c) {
  std::size_t n = 0;
  const char* end = input.data() + input.size();
  for (const char* p = input.data(); (p = static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(end - p))));
       ++p) {
    ++n;
  }
  return n;
}

struct ElementArena {
  std::vector<ElementNode> nodes;
  AttrList attrs;
  // Each record's range of `attrs`.
  AttrRanges attr_ranges;
  std::string attr_text;
  // The shared values, one after another, and where each ends; which
  // attributes hold one is a bit each (none past the end of `shared`), with
  // the count of them before each word of bits, and the value each holds.
  std::string shared_text;
  std::vector<std::uint32_t> shared_ends;
  std::vector<std::uint64_t> shared;
  std::vector<std::uint32_t> shared_rank;
  std::vector<std::uint32_t> shared_of;
  std::string text;
  NameTable names;
  // Set by the reader: the attributes whose values name their element, and
  // whether an element is found by its first such attribute only.
  std::vector<Symbol> id_names;
  bool first_id_only = false;
  // Filled on the first path request: for each record, its 1-based position
  // among same-name siblings, or 0 when its name is unique there.
  mutable std::vector<std::uint32_t> same_name_pos;

  ElementIndex first_child(ElementIndex n) const { return nodes[n].has_children() ? n + 1 : kNoElement; }
  ElementIndex next_sibling(ElementIndex n) const {
    const std::uint32_t s = nodes[n].next & ~ElementNode::kHasChildren;
    return s == ElementNode::kNoSibling ? kNoElement : s;
  }
  // Links `child`, the newest record, under `parent`, after `last` (its
  // last child so far, or kNoElement).
  void link_child(ElementIndex parent, ElementIndex last, ElementIndex child) {
    if (last == kNoElement) {
      nodes[parent].next |= ElementNode::kHasChildren;
    } else {
      nodes[last].set_next(child);
    }
  }

  std::optional<ElementIndex> parent(ElementIndex n) const {
    if (n == 0) return std::nullopt;
    return parents()[n];
  }
  std::vector<ElementIndex> children(ElementIndex n) const {
    std::vector<ElementIndex> out;
    for (ElementIndex c = first_child(n); c != kNoElement; c = next_sibling(c)) out.push_back(c);
    return out;
  }
  std::optional<std::string_view> name(ElementIndex n) const {
    if (n == 0) return std::nullopt;
    return names.text(nodes[n].name);
  }
  bool value_shared(std::uint32_t a) const {
    return (a >> 6) < shared.size() && (shared[a >> 6] >> (a & 63) & 1) != 0;
  }
  std::string_view shared_value(std::uint32_t i) const {
    const std::uint32_t begin = i == 0 ? 0 : shared_ends[i - 1];
    return std::string_view(shared_text).substr(begin, shared_ends[i] - begin);
  }
  std::string_view attr_value(std::uint32_t a) const {
    if (value_shared(a)) {
      const std::uint64_t below = shared[a >> 6] & ((std::uint64_t{1} << (a & 63)) - 1);
      return shared_value(shared_of[shared_rank[a >> 6] + static_cast<std::uint32_t>(std::popcount(below))]);
    }
    const auto [begin, end] = attrs.place(a, attr_text.size());
    return std::string_view(attr_text).substr(begin, end - begin);
  }
  // Appends an attribute with its value.
  void add_attr(Symbol name, std::string_view value) {
    lay_attr(name);
    attr_text.append(value);
  }
  // Appends an attribute whose value the reader appends to `attr_text`
  // next, before any other attribute.
  void lay_attr(Symbol name) { attrs.push(name, static_cast<std::uint32_t>(attr_text.size())); }
  // Keeps `value` once, for attributes to share; its index.
  std::uint32_t share_value(std::string_view value) {
    shared_text.append(value);
    shared_ends.push_back(static_cast<std::uint32_t>(shared_text.size()));
    return static_cast<std::uint32_t>(shared_ends.size() - 1);
  }
  // Appends an attribute whose value is shared value `i`.
  void add_shared_attr(Symbol name, std::uint32_t i) {
    const std::size_t a = attrs.size();
    lay_attr(name);
    while (shared.size() <= (a >> 6)) {
      shared.push_back(0);
      shared_rank.push_back(static_cast<std::uint32_t>(shared_of.size()));
    }
    shared[a >> 6] |= std::uint64_t{1} << (a & 63);
    // Room for as many as the reader made for attributes, so that the list
    // never grows by copying; room never written costs nothing.
    if (shared_of.capacity() == 0) shared_of.reserve(attrs.capacity());
    shared_of.push_back(i);
  }
  // The first attribute with that name; none when the name occurs nowhere.
  std::optional<std::string_view> attribute(ElementIndex n, std::string_view name) const {
    if (n == 0) return std::nullopt;
    const auto sym = names.lookup(name);
    if (!sym) return std::nullopt;
    const auto [begin, end] = attr_ranges.of(n);
    for (std::uint32_t a = begin; a < end; ++a) {
      if (attrs[a].name == *sym) return attr_value(a);
    }
    return std::nullopt;
  }
  std::vector<std::string_view> attribute_names(ElementIndex n) const {
    std::vector<std::string_view> out;
    const auto [begin, end] = attr_ranges.of(n);
    out.reserve(end - begin);
    for (std::uint32_t a = begin; a < end; ++a) out.push_back(names.text(attrs[a].name));
    return out;
  }
  std::size_t attribute_count(ElementIndex n) const {
    const auto [begin, end] = attr_ranges.of(n);
    return end - begin;
  }
  // f(name, value) for each attribute in document order.
  template <class F>
  void each_attribute(ElementIndex n, F&& f) const {
    const auto [begin, end] = attr_ranges.of(n);
    for (std::uint32_t a = begin; a < end; ++a) f(names.text(attrs[a].name), attr_value(a));
  }
  std::string_view element_text(ElementIndex n) const {
    const ElementNode& node = nodes[n];
    return std::string_view(text).substr(node.text_begin, node.text_end - node.text_begin);
  }
  // The element's own text between two of its children (none: its start,
  // its end): a child's text is a slice of its parent's, so what lies
  // between two children's slices is the parent's own.
  std::string_view own_text(ElementIndex n, std::optional<ElementIndex> after,
                            std::optional<ElementIndex> before) const {
    const std::uint32_t from = after ? nodes[*after].text_end : nodes[n].text_begin;
    const std::uint32_t to = before ? nodes[*before].text_begin : nodes[n].text_end;
    if (to <= from) return {};
    return std::string_view(text).substr(from, to - from);
  }
  // The first element, in document order, with an id attribute of that value.
  std::optional<ElementIndex> find_id(std::string_view id) const;
  // "/a/b[2]/c": names from the document element down, with a 1-based
  // position where siblings share the name; "/" for the root. A name that
  // reads back as no plain name step is quoted: "/feed/entry[1]/\"dc:creator\"".
  std::string node_path(ElementIndex n) const;

 private:
  std::string quoted_node_path(ElementIndex n) const;
  void fill_same_name_positions() const;
  void fill_id_index() const;
  const std::vector<ElementIndex>& parents() const {
    std::call_once(parents_once, [this] { fill_parents(); });
    return parent_of;
  }
  void fill_parents() const;

  mutable std::once_flag parents_once;
  mutable std::vector<ElementIndex> parent_of;

  // Built on the first lookup: most queries never resolve a reference, and
  // a large document's index costs more than reading it.
  mutable std::once_flag id_index_once;
  mutable std::unordered_map<std::string_view, ElementIndex> id_index;
};

}  // namespace vesko
