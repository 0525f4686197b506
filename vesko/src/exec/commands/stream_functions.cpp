// The stream function evaluator: one library function over a whole stream
// of values (the table guard, selection, windows and combinations, the
// distinctness measures, the numeric aggregates and the whole-stream texts).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <bit>
#include <cstdlib>
#include <memory>
#include <new>
#include <tuple>
#include <utility>
#include <limits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "bellune/src/collator.hpp"
#include "exec/run/generated.hpp"
#include "exec/commands/aggregate.hpp"
#include "exec/commands/ordering.hpp"
#include "exec/commands/scalar_function.hpp"
#include "stdlib/render_grid.hpp"
#include "stdlib/reshape.hpp"
#include "stdlib/table_readings.hpp"
#include "stdlib/lists.hpp"
#include "stdlib/number/aggregates.hpp"
#include "stdlib/shared_utils.hpp"
#include "exec/commands/function_args.hpp"
#include "exec/commands/tesk_emitter.hpp"
#include "platform/memory.hpp"
#include "value/key_hash.hpp"
#include "value/text_words.hpp"

namespace vesko::stdlib {

namespace {

// The functions that take tables: the table guard lets their streams through.
constexpr std::string_view kTakeTables[] = {
    "#",     "%",     "@",      "[]",    "dim",     "csv",     "rows",   "cell",      "keys",
    "json",  "tesk",  "last",   "types", "jsonl",   "table",   "count",  "first",     "header",
    "values", "pretty", "columns", "flatten", "reverse", "transpose", "row-to-header", "header-to-row"};

// The names this evaluator runs.
constexpr std::string_view kStreamFunctionsBuilt[] = {
    "count",  "first",   "last",   "reverse",     "sort",    "unique",   "hapax",      "ngrams",
    "bigrams", "trigrams", "combinations", "pairs", "triples", "ttr",      "jaccard",    "frequencies",
    "min",    "max",     "product", "median",     "percentile", "var",   "variance",   "std",
    "stddev", "entropy", "yule_k", "json",        "jsonl",   "sum",      "mean",       "avg",
    "csv",    "table",   "pretty",  "pivot",     "melt",    "mtld",     "join",       "skipgrams", "tesk"};

// More combinations than this are refused rather than built.
constexpr std::uint64_t kCombinationBound = 10'000'000;
// Nor more values in all the combinations or windows together than this.
constexpr std::uint64_t kCombinedValueBound = 100'000'000;

bool one_of(std::string_view name, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}
bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

using value::process_key_hash;

// An open-addressing index from sort keys to entry numbers: the keys live
// once, in the entry vector, and the table holds only entry numbers, so a
// stream of a million distinct values costs no node per value.
class KeyIndex {
 public:
  explicit KeyIndex(std::size_t expected) { rebuild(std::bit_ceil(std::max<std::size_t>(16, expected + expected / 2))); }

  // The entry of the key, appended to `keys` when new.
  std::pair<std::uint32_t, bool> insert(value::SortKey key, std::vector<value::SortKey>& keys) {
    const std::uint64_t h = process_key_hash()(key);
    std::size_t slot = h & mask_;
    while (slots_[slot] != 0) {
      const std::uint32_t e = slots_[slot] - 1;
      if (hashes_[e] == h && value::compare_sort_keys(keys[e], key) == 0) return {e, false};
      slot = (slot + 1) & mask_;
    }
    const auto e = static_cast<std::uint32_t>(keys.size());
    keys.push_back(std::move(key));
    hashes_.push_back(h);
    slots_[slot] = e + 1;
    if (2 * keys.size() > slots_.size()) rebuild(slots_.size() * 2);
    return {e, true};
  }

  bool contains(const value::SortKey& key, const std::vector<value::SortKey>& keys) const {
    const std::uint64_t h = process_key_hash()(key);
    for (std::size_t slot = h & mask_; slots_[slot] != 0; slot = (slot + 1) & mask_) {
      const std::uint32_t e = slots_[slot] - 1;
      if (hashes_[e] == h && value::compare_sort_keys(keys[e], key) == 0) return true;
    }
    return false;
  }

 private:
  void rebuild(std::size_t capacity) {
    slots_.assign(capacity, 0);
    mask_ = capacity - 1;
    for (std::size_t e = 0; e < hashes_.size(); ++e) {
      std::size_t slot = hashes_[e] & mask_;
      while (slots_[slot] != 0) slot = (slot + 1) & mask_;
      slots_[slot] = static_cast<std::uint32_t>(e + 1);
    }
  }

  std::vector<std::uint32_t> slots_;  // entry + 1; 0 is free
  std::vector<std::uint64_t> hashes_;
  std::size_t mask_ = 0;
};

// The entries ordered by a leading number (ascending), then ascending by
// their sort keys. Each entry's rank is a compact record beside its number:
// keys that need no text compare from it alone, and texts compare their
// first eight bytes there before the sort reads the keys themselves.
struct EntryRank {
  std::uint64_t lead = 0;
  std::uint8_t kind = 0;
  std::uint64_t major = 0;
  std::int64_t minor = 0;
  std::uint32_t entry = 0;
};

std::uint64_t unsigned_order(std::int64_t x) { return static_cast<std::uint64_t>(x) ^ (std::uint64_t{1} << 63); }

EntryRank entry_rank(const value::SortKey& k, std::uint64_t lead, std::uint32_t entry) {
  EntryRank r{lead, static_cast<std::uint8_t>(k.kind), 0, 0, entry};
  switch (k.kind) {
    case value::SortKey::Null: break;
    case value::SortKey::Bool: r.major = k.flag ? 1 : 0; break;
    case value::SortKey::Number: {
      // Both zeros meet at 0, where the tie-break decides, as in the key order.
      const auto bits = std::bit_cast<std::int64_t>(k.number);
      r.major = unsigned_order(k.number == 0.0 ? 0 : (bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits));
      r.minor = k.exact;
      break;
    }
    case value::SortKey::Period:
      r.major = unsigned_order(k.exact);
      r.minor = k.precision;
      break;
    default:
      // Texts compare bytewise: a big-endian prefix orders as they do.
      for (std::size_t i = 0; i < 8; ++i) {
        r.major = (r.major << 8) | (i < k.text.size() ? static_cast<unsigned char>(k.text[i]) : 0);
      }
      break;
  }
  return r;
}

bool textual(std::uint8_t kind) { return kind >= value::SortKey::Text; }

// One entry per distinct sort key, in first-occurrence order.
struct Distinct {
  std::vector<std::size_t> first;   // stream position of the value first seen
  std::vector<std::uint64_t> count;
  std::vector<value::SortKey> keys;
};

bool light(const Value& v) {
  const ValueKind k = v.kind();
  return k == ValueKind::Null || k == ValueKind::Bool || k == ValueKind::Int || k == ValueKind::Float;
}

bool same_axis(const AxisItem& a, const AxisItem& b) { return a.tier == b.tier && a.axis == b.axis; }

using detail::number_axis;

// The passes of a stable LSD radix sort of n items by a 64-bit key, kBits a
// pass, whose digits are counted in `counts` (a table per pass); a pass whose
// digit is the same for every item is skipped. The sorted items end in
// `items` or in `scratch`: the one answered.
template <unsigned kBits, class Item, class Key, class Counts>
Item* radix_passes(Item* items, Item* scratch, std::size_t n, Counts& counts, const Key& key) {
  constexpr std::size_t kBuckets = std::size_t{1} << kBits;
  Item* from = items;
  Item* to = scratch;
  for (unsigned p = 0; p < counts.size(); ++p) {
    auto& c = counts[p];
    const unsigned shift = p * kBits;
    if (c[(key(from[0]) >> shift) & (kBuckets - 1)] == n) continue;
    std::uint32_t sum = 0;
    for (std::uint32_t& m : c) {
      const std::uint32_t here = m;
      m = sum;
      sum += here;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const Item& it = from[i];
      to[c[(key(it) >> shift) & (kBuckets - 1)]++] = it;
    }
    std::swap(from, to);
  }
  return from;
}

// Stable LSD radix sort of n items by a 64-bit key, eleven bits a pass.
// `scratch` holds n items; the sorted items end in `items`.
template <unsigned kBits = 11, class Item, class Key>
void radix_sort_by(Item* items, Item* scratch, std::size_t n, const Key& key) {
  constexpr unsigned kPasses = (64 + kBits - 1) / kBits;
  constexpr std::size_t kBuckets = std::size_t{1} << kBits;
  if (n < 2) return;
  std::vector<std::array<std::uint32_t, kBuckets>> counts(kPasses);
  for (auto& c : counts) c.fill(0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t k = key(items[i]);
    for (unsigned p = 0; p < kPasses; ++p) ++counts[p][(k >> (p * kBits)) & (kBuckets - 1)];
  }
  Item* const sorted = radix_passes<kBits>(items, scratch, n, counts, key);
  if (sorted != items) std::copy(sorted, sorted + n, items);
}

// As radix_sort_by on the axis; `scratch` is the other buffer.
void radix_sort_axis(std::span<AxisItem> items, std::vector<AxisItem>& scratch) {
  if (items.size() < 2) return;
  if (scratch.size() < items.size()) scratch.resize(items.size());
  radix_sort_by(items.data(), scratch.data(), items.size(), [](const AxisItem& it) { return it.axis; });
}

void radix_sort_axis(std::vector<AxisItem>& items) {
  std::vector<AxisItem> scratch;
  radix_sort_axis(std::span<AxisItem>(items), scratch);
}

double axis_number(std::uint64_t axis) {
  const auto ordered = static_cast<std::int64_t>(axis ^ (std::uint64_t{1} << 63));
  return std::bit_cast<double>(ordered < 0 ? ordered ^ std::numeric_limits<std::int64_t>::max() : ordered);
}

struct FreeMemory {
  void operator()(void* p) const { std::free(p); }
};

using platform::advise_huge_pages;
using platform::kHugePage;
using platform::refuse_allocation;

// Zeroed memory for a table of many slots. A large one comes straight from
// the system as fresh pages, starting on a huge page and asked to be huge: a
// table of millions of slots probed at random then seldom misses the TLB,
// and its first touch costs a fault per huge page rather than per small one.
class ZeroedMemory {
 public:
  explicit ZeroedMemory(std::size_t bytes) {
#if defined(__linux__)
    if (bytes >= kHugePage) {
      const std::size_t size = bytes + kHugePage;
      void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p != MAP_FAILED) {
        mapped_ = p;
        mapped_size_ = size;
        const auto start = reinterpret_cast<std::uintptr_t>(p);
        data_ = reinterpret_cast<void*>((start + kHugePage - 1) & ~(kHugePage - 1));
        advise_huge_pages(p, size);
        return;
      }
    }
#endif
    data_ = std::calloc(std::max<std::size_t>(bytes, 1), 1);
    // As any container here, memory that cannot be had fails the allocation.
    if (data_ == nullptr) refuse_allocation(bytes);
  }
  ZeroedMemory(const ZeroedMemory&) = delete;
  ZeroedMemory& operator=(const ZeroedMemory&) = delete;
  ZeroedMemory(ZeroedMemory&& other) noexcept { *this = std::move(other); }
  ZeroedMemory& operator=(ZeroedMemory&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      mapped_ = std::exchange(other.mapped_, nullptr);
      mapped_size_ = std::exchange(other.mapped_size_, 0);
    }
    return *this;
  }
  ~ZeroedMemory() { release(); }

  template <class T>
  T* as() const {
    return static_cast<T*>(data_);
  }

 private:
  void release() {
#if defined(__linux__)
    if (mapped_ != nullptr) {
      munmap(mapped_, mapped_size_);
      mapped_ = nullptr;
      data_ = nullptr;
      return;
    }
#endif
    std::free(data_);
    data_ = nullptr;
  }

  void* data_ = nullptr;
  void* mapped_ = nullptr;
  std::size_t mapped_size_ = 0;
};

// Memory of `bytes` not written yet: pages never touched cost nothing.
std::unique_ptr<void, FreeMemory> raw_memory(std::size_t bytes) {
  std::unique_ptr<void, FreeMemory> p(std::malloc(std::max<std::size_t>(bytes, 1)));
  // As any container here, memory that cannot be had fails the allocation.
  if (!p) refuse_allocation(bytes);
  return p;
}

// Whether x is a whole number, the infinities among them.
bool whole_number(double x) {
  return std::fabs(x) < 0x1p52 ? static_cast<double>(static_cast<std::int64_t>(x)) == x : x == x;
}

// Plain number items in key order, equal points in stream order. Only whole
// numbers can meet another form at one point (Int 2 and Float 2.0, 0.0 and
// -0.0), so only they are sorted with their forms and stream order; every
// other float is sorted as its bare point, half the bytes to move, and the
// two runs are merged where no point lies in both.
void sort_mixed_number_items(std::vector<AxisItem>& items) {
  const std::size_t n = items.size();
  if (n < 2) return;
  // The bare points, then the scratch of either sort.
  std::unique_ptr<void, FreeMemory> memory = raw_memory(sizeof(std::uint64_t) * (n + 1) + sizeof(AxisItem) * n);
  auto* bare = static_cast<std::uint64_t*>(memory.get());
  void* scratch = bare + n + 1;
  std::size_t whole = 0;
  std::size_t fractions = 0;
  // Both places are written and one is kept: the forms come mixed, and a
  // branch on each would be mispredicted half the time.
  for (std::size_t i = 0; i < n; ++i) {
    const AxisItem it = items[i];
    const double x = axis_number(it.axis);
    const bool fraction = it.form == AxisForm::Float && !whole_number(x);
    items[whole] = it;
    bare[fractions] = it.axis;
    whole += fraction ? 0 : 1;
    fractions += fraction ? 1 : 0;
  }
  radix_sort_by(items.data(), static_cast<AxisItem*>(scratch), whole, [](const AxisItem& it) { return it.axis; });
  radix_sort_by(bare, static_cast<std::uint64_t*>(scratch), fractions, [](std::uint64_t p) { return p; });
  // Merged from the back into the items: the whole numbers not yet placed
  // always lie below the place written.
  // The runs interleave at random: the item is chosen, not branched on.
  std::size_t w = n;
  std::size_t i = whole;
  for (std::size_t j = fractions; j > 0;) {
    const AxisItem fraction{bare[j - 1], 0, 3, AxisForm::Float};
    const AxisItem& number = items[i > 0 ? i - 1 : 0];
    const bool from_whole = i > 0 && number.axis > fraction.axis;
    items[--w] = from_whole ? number : fraction;
    i -= from_whole ? 1 : 0;
    j -= from_whole ? 0 : 1;
  }
}

// A number's point in a buffer that holds items too: it may alias them.
struct __attribute__((may_alias)) BarePoint {
  std::uint64_t axis;
};

// The digits of an LSD radix sort of points, kBits wide: a wide digit
// saves passes over a large stream, a narrow one the counting of a short one.
template <unsigned kBits>
struct PointDigits {
  static constexpr unsigned kPasses = (64 + kBits - 1) / kBits;
  static constexpr std::size_t kBuckets = std::size_t{1} << kBits;
  using Counts = std::array<std::array<std::uint32_t, kBuckets>, kPasses>;

  static void count(Counts& counts, std::uint64_t point) {
    for (unsigned p = 0; p < kPasses; ++p) ++counts[p][(point >> (p * kBits)) & (kBuckets - 1)];
  }

  // Stable sort of n points whose digits were counted as they were
  // gathered. The sorted points end in `points` or in `scratch`: the one
  // answered.
  static BarePoint* sort(BarePoint* points, BarePoint* scratch, std::size_t n, Counts& counts) {
    return radix_passes<kBits>(points, scratch, n, counts, [](const BarePoint& p) { return p.axis; });
  }
};

// The points at which a whole Float lies, with every occurrence of them in
// the stream: a filter of hashed points turns most other points away before
// the sorted list is searched.
class WholeFloatPoints {
 public:
  explicit WholeFloatPoints(std::vector<std::uint64_t> points) : points_(std::move(points)) {
    std::sort(points_.begin(), points_.end());
    points_.erase(std::unique(points_.begin(), points_.end()), points_.end());
    // About one bit in sixty-four set: few other points pass.
    const std::size_t bits = std::bit_ceil(std::max<std::size_t>(std::size_t{1} << 16, points_.size() * 64));
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(bits));
    filter_.assign(bits / 64, 0);
    for (const std::uint64_t p : points_) filter_[slot(p) >> 6] |= std::uint64_t{1} << (slot(p) & 63);
  }

  bool contains(std::uint64_t point) const {
    const std::size_t s = slot(point);
    if (!((filter_[s >> 6] >> (s & 63)) & 1)) [[likely]] {
      return false;
    }
    return std::binary_search(points_.begin(), points_.end(), point);
  }

 private:
  std::size_t slot(std::uint64_t point) const { return (point * 0x9E3779B97F4A7C15ull) >> shift_; }

  std::vector<std::uint64_t> points_;
  std::vector<std::uint64_t> filter_;
  unsigned shift_ = 0;
};

// Plain number items in key order, equal points in stream order. Where no
// whole Float shares a point with an Int, a point alone tells the form (a
// fraction is a Float, a whole number an Int), so all are sorted as bare
// points inside the items' own buffer, the points in its first half and the
// scratch in its second. The few points of whole Floats take their forms
// from a side list of their occurrences, sorted stably. A stream with many
// whole Floats goes the mixed road.
template <unsigned kBits>
void sort_number_points(std::vector<AxisItem>& items) {
  using Digits = PointDigits<kBits>;
  const std::size_t n = items.size();
  AxisItem* const begin = items.data();
  auto* const points = reinterpret_cast<BarePoint*>(begin);
  auto counts = std::make_unique<typename Digits::Counts>();  // zeroed
  // Which items are Ints, a bit each, and where the Floats -0.0 are: the
  // forms of the points of whole Floats, should there be any.
  std::vector<std::uint64_t> ints((n + 63) / 64);
  std::vector<std::uint32_t> negative_zeros;
  std::vector<std::uint64_t> whole_floats;
  std::uint64_t word = 0;
  // Point i is written over bytes of item i / 2, already read.
  for (std::size_t i = 0; i < n; ++i) {
    const AxisItem it = begin[i];
    Digits::count(*counts, it.axis);
    const bool is_int = it.form == AxisForm::Int;
    word |= static_cast<std::uint64_t>(is_int) << (i & 63);
    if ((i & 63) == 63) {
      ints[i >> 6] = word;
      word = 0;
    }
    // Ints and Floats come mixed: the test is made for both, and only its
    // rare outcome branched on. -0.0 lies at the point of 0.0.
    const auto whole_float = static_cast<unsigned>(whole_number(axis_number(it.axis))) & (is_int ? 0u : 1u);
    if (whole_float != 0) [[unlikely]] {
      whole_floats.push_back(it.axis);
      if (it.form == AxisForm::NegativeZero) negative_zeros.push_back(static_cast<std::uint32_t>(i));
    }
    points[i].axis = it.axis;
  }
  if (n % 64 != 0) ints[n >> 6] = word;
  const auto form_at = [&](std::size_t i, std::size_t& zero) {
    if ((ints[i >> 6] >> (i & 63)) & 1) return AxisForm::Int;
    if (zero < negative_zeros.size() && negative_zeros[zero] == i) {
      ++zero;
      return AxisForm::NegativeZero;
    }
    return AxisForm::Float;
  };
  if (whole_floats.size() > n / 64) {
    // The items again, from the back: item i covers points 2i and 2i + 1.
    std::size_t zero = negative_zeros.size();
    for (std::size_t i = n; i-- > 0;) {
      const std::uint64_t point = points[i].axis;
      AxisForm form = AxisForm::Float;
      if ((ints[i >> 6] >> (i & 63)) & 1) {
        form = AxisForm::Int;
      } else if (zero > 0 && negative_zeros[zero - 1] == i) {
        --zero;
        form = AxisForm::NegativeZero;
      }
      begin[i] = AxisItem{point, static_cast<std::uint32_t>(i), 3, form};
    }
    sort_mixed_number_items(items);
    return;
  }
  // Every occurrence of a point of a whole Float, in stream order, so that
  // the stable sort keeps their forms in it.
  std::vector<AxisItem> side;
  if (!whole_floats.empty()) {
    const WholeFloatPoints shared(std::move(whole_floats));
    std::size_t zero = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t point = points[i].axis;
      if (shared.contains(point)) [[unlikely]] {
        side.push_back(AxisItem{point, static_cast<std::uint32_t>(i), 3, form_at(i, zero)});
      }
    }
    radix_sort_axis(side);
  }
  BarePoint* const sorted = Digits::sort(points, points + n, n, *counts);
  // A run of a point of the side list is as long there as in the sort, so
  // the two are walked side by side.
  std::size_t k = 0;
  const auto item_at = [&](std::uint64_t point) {
    if (k < side.size() && side[k].axis == point) [[unlikely]] {
      return AxisItem{point, 0, 3, side[k++].form};
    }
    return AxisItem{point, 0, 3, whole_number(axis_number(point)) ? AxisForm::Int : AxisForm::Float};
  };
  if (sorted == points) {
    // Item i covers points 2i and 2i + 1, read already from the back.
    k = side.size();
    for (std::size_t i = n; i-- > 0;) {
      const std::uint64_t point = sorted[i].axis;
      if (k > 0 && side[k - 1].axis == point) [[unlikely]] {
        begin[i] = AxisItem{point, 0, 3, side[--k].form};
      } else {
        begin[i] = AxisItem{point, 0, 3, whole_number(axis_number(point)) ? AxisForm::Int : AxisForm::Float};
      }
    }
  } else {
    // Item i covers scratch points 2i - n and 2i - n + 1, at most i: read
    // already from the front.
    for (std::size_t i = 0; i < n; ++i) begin[i] = item_at(sorted[i].axis);
  }
}

void sort_number_items(std::vector<AxisItem>& items) {
  const std::size_t n = items.size();
  if (n < 2) return;
  // Four passes of 64K buckets beat six of 2K once the stream is large
  // enough to pay for counting into them.
  if (n >= (std::size_t{1} << 18)) {
    sort_number_points<16>(items);
  } else {
    sort_number_points<11>(items);
  }
}

// An open-addressing set of number axis points, for telling plain numbers
// apart in one pass in stream order. It is sized once for every point
// distinct and at most two thirds full, so it never grows; a slot holds the
// point itself, with 0 (a negative NaN's point) as the free mark and that
// point kept aside. The slots come zeroed (ZeroedMemory): pages never touched
// are never written. With `counted`, a count beside each slot, stopping at 2.
class AxisSet {
 public:
  AxisSet(std::size_t n, bool counted) {
    const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(16, n + n / 2 + 1));
    mask_ = capacity - 1;
    memory_ = ZeroedMemory(capacity * sizeof(std::uint64_t));
    slots_ = memory_.as<std::uint64_t>();
    if (counted) {
      count_memory_ = ZeroedMemory(capacity + 1);
      counts_ = count_memory_.as<std::uint8_t>();
    }
    const value::SeededKeyHash& keys = process_key_hash();
    k0_ = keys.k0;
    k1_ = keys.k1 | 1;
  }

  void prefetch(std::uint64_t point) const { __builtin_prefetch(&slots_[home(point)]); }

  // The slot of the point (mask + 1 for the free mark's point), and whether
  // the point is new.
  std::pair<std::size_t, bool> insert(std::uint64_t point) {
    std::size_t slot = mask_ + 1;
    bool fresh = false;
    if (point == 0) [[unlikely]] {
      fresh = !zero_;
      zero_ = true;
    } else {
      for (slot = home(point);; slot = (slot + 1) & mask_) {
        const std::uint64_t here = slots_[slot];
        if (here == point) break;
        if (here == 0) {
          slots_[slot] = point;
          fresh = true;
          break;
        }
      }
    }
    if (counts_ && counts_[slot] < 2) ++counts_[slot];
    return {slot, fresh};
  }

  std::uint8_t count(std::size_t slot) const { return counts_[slot]; }

 private:
  // A keyed multiply-fold: the points of whole numbers differ only in their
  // high bits, and no input can learn the keys to aim at one slot.
  std::size_t home(std::uint64_t point) const {
    return value::detail::mix_product(point ^ k0_, k1_) & mask_;
  }

  ZeroedMemory memory_{0};
  ZeroedMemory count_memory_{0};
  std::uint64_t* slots_ = nullptr;
  std::uint8_t* counts_ = nullptr;
  std::size_t mask_ = 0;
  std::uint64_t k0_ = 0;
  std::uint64_t k1_ = 0;
  bool zero_ = false;
};

// Keeps, in place and in stream order, the first item of each point (with
// `single`, only of a point met once).
void keep_first_points(std::vector<AxisItem>& items, bool single) {
  const std::size_t n = items.size();
  AxisSet set(n, single);
  // The slots of a few items ahead are asked for early: a set of a million
  // points misses the cache on nearly every probe.
  constexpr std::size_t kAhead = 16;
  for (std::size_t i = 0; i < std::min(kAhead, n); ++i) set.prefetch(items[i].axis);
  std::size_t kept = 0;
  if (!single) {
    for (std::size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) set.prefetch(items[i + kAhead].axis);
      if (set.insert(items[i].axis).second) items[kept++] = items[i];
    }
  } else {
    std::vector<std::uint32_t> slot_of(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) set.prefetch(items[i + kAhead].axis);
      slot_of[i] = static_cast<std::uint32_t>(set.insert(items[i].axis).first);
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (set.count(slot_of[i]) == 1) items[kept++] = items[i];
    }
  }
  items.resize(kept);
}

// The light values of a stream in key order, equal keys in stream order;
// none when an Int lies where its float reading cannot tell it apart (its
// tie-break then decides, which the axis does not carry).
std::optional<std::vector<AxisItem>> light_order(std::span<const Value> stream, bool with_nulls) {
  std::vector<AxisItem> numbers;
  numbers.reserve(stream.size());
  std::array<std::vector<std::uint32_t>, 3> lows;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    const Value& v = stream[i];
    const auto pos = static_cast<std::uint32_t>(i);
    switch (v.kind()) {
      case ValueKind::Null:
        if (with_nulls) lows[0].push_back(pos);
        break;
      case ValueKind::Bool: lows[v.bool_value() ? 2 : 1].push_back(pos); break;
      case ValueKind::Int: {
        const std::int64_t n = v.int_value();
        const auto x = static_cast<double>(n);
        if (!(std::fabs(x) < 9.2e18 && static_cast<std::int64_t>(x) == n)) return std::nullopt;
        numbers.push_back(AxisItem{number_axis(x), pos, 3, AxisForm::Int});
        break;
      }
      default: {
        const double x = v.float_value();
        const AxisForm form = x == 0.0 && std::signbit(x) ? AxisForm::NegativeZero : AxisForm::Float;
        numbers.push_back(AxisItem{number_axis(x), pos, 3, form});
        break;
      }
    }
  }
  radix_sort_axis(numbers);
  const std::size_t low = lows[0].size() + lows[1].size() + lows[2].size();
  if (low == 0) return numbers;
  std::vector<AxisItem> out;
  out.reserve(low + numbers.size());
  for (std::uint32_t tier = 0; tier < 3; ++tier) {
    for (std::uint32_t pos : lows[tier]) out.push_back(AxisItem{0, pos, static_cast<std::uint16_t>(tier)});
  }
  out.insert(out.end(), numbers.begin(), numbers.end());
  return out;
}

// A run of equal keys in key order: the index of its first item (whose
// position is the run's first in the stream) and its length.
struct KeyRun {
  std::uint32_t at = 0;
  std::uint32_t size = 0;
};

// The items of a light stream in key order and their runs of equal keys.
struct LightRuns {
  std::vector<AxisItem> items;
  std::vector<KeyRun> runs;
};

// A stream of light values alone told apart: the runs of equal keys, in key
// order; none for another stream, or as for light_order. The values are
// sorted rather than hashed: a sort reads memory in runs, where a table of
// a million entries misses the cache on every probe.
std::optional<LightRuns> light_runs(std::span<const Value> stream, bool with_nulls) {
  if (!std::all_of(stream.begin(), stream.end(), [](const Value& v) { return light(v); })) return std::nullopt;
  std::optional<std::vector<AxisItem>> order = light_order(stream, with_nulls);
  if (!order) return std::nullopt;
  const std::vector<AxisItem>& items = *order;
  std::vector<KeyRun> runs;
  runs.reserve(items.size());
  for (std::size_t k = 0; k < items.size();) {
    std::size_t end = k + 1;
    while (end < items.size() && same_axis(items[end], items[k])) ++end;
    runs.push_back(KeyRun{static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(end - k)});
    k = end;
  }
  return LightRuns{std::move(*order), std::move(runs)};
}

// The values that lead a run (of one value only, with `single`), moved out
// in stream order.
std::vector<Value> run_leaders(std::vector<Value>& stream, const LightRuns& light, bool single) {
  std::vector<std::uint8_t> leads(stream.size(), 0);
  std::size_t n = 0;
  for (const KeyRun& r : light.runs) {
    if (single && r.size != 1) continue;
    leads[light.items[r.at].pos] = 1;
    ++n;
  }
  std::vector<Value> out;
  out.reserve(n);
  for (std::size_t i = 0; i < stream.size(); ++i) {
    if (leads[i] != 0) out.push_back(std::move(stream[i]));
  }
  return out;
}

Distinct distinct_values(std::span<const Value> stream, bool with_nulls, const UnitLookup& units) {
  Distinct out;
  KeyIndex index(stream.size());
  out.keys.reserve(stream.size());
  for (std::size_t i = 0; i < stream.size(); ++i) {
    if (!with_nulls && stream[i].is_null()) continue;
    const auto [entry, fresh] = index.insert(value::sort_key(stream[i], units), out.keys);
    if (fresh) {
      out.first.push_back(i);
      out.count.push_back(1);
    } else {
      ++out.count[entry];
    }
  }
  return out;
}

template <class Lead>
std::vector<std::uint32_t> ascending_keys(const std::vector<value::SortKey>& keys, const Lead& lead) {
  std::vector<EntryRank> ranks;
  ranks.reserve(keys.size());
  for (std::size_t e = 0; e < keys.size(); ++e) {
    ranks.push_back(entry_rank(keys[e], lead(e), static_cast<std::uint32_t>(e)));
  }
  std::sort(ranks.begin(), ranks.end(), [&keys](const EntryRank& a, const EntryRank& b) {
    if (a.lead != b.lead) return a.lead < b.lead;
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.major != b.major) return a.major < b.major;
    if (textual(a.kind)) {
      const auto c = value::compare_sort_keys(keys[a.entry], keys[b.entry]);
      if (c != 0) return c < 0;
    } else if (a.minor != b.minor) {
      return a.minor < b.minor;
    }
    return a.entry < b.entry;
  });
  std::vector<std::uint32_t> order;
  order.reserve(ranks.size());
  for (const EntryRank& r : ranks) order.push_back(r.entry);
  return order;
}

// An open-addressing index of texts by their bytes. A slot holds a short
// text's bytes themselves, or a long text's hash, beside its entry number,
// so that most probes decide without leaving the table.
class TextIndex {
 public:
  // Sized for a stream of `expected` values at most one doubling short of
  // all distinct, so a stream of many distinct texts rebuilds once at most.
  explicit TextIndex(std::size_t expected) { rebuild(std::bit_ceil(std::max<std::size_t>(1024, expected))); }

  // The entry of the text whose hash is `h`, appended to `texts` when new.
  // A text of up to fifteen bytes (most keys) is told apart by the two words
  // its slot holds, whatever its length, with no hop to its bytes.
  std::pair<std::uint32_t, bool> insert(std::string_view text, std::uint64_t h, std::vector<std::string_view>& texts) {
    const Slot key = slot_key(text, h);
    std::size_t slot = h & mask_;
    while (slots_[slot].b != 0) {
      const Slot& here = slots_[slot];
      if (here.a == key.a && here.b == key.b &&
          (text.size() < kLong || std::memcmp(texts[entries_[slot]].data(), text.data(), text.size()) == 0)) {
        return {entries_[slot], false};
      }
      slot = (slot + 1) & mask_;
    }
    const auto e = static_cast<std::uint32_t>(texts.size());
    texts.push_back(text);
    slots_[slot] = key;
    entries_[slot] = e;
    if (2 * texts.size() > mask_ + 1) rebuild((mask_ + 1) * 2);
    return {e, true};
  }

  // Asks for the first slot of a text of hash `h` ahead of its insert, and
  // the entry a hit reads.
  void prefetch(std::uint64_t h) const {
    __builtin_prefetch(&slots_[h & mask_]);
    __builtin_prefetch(&entries_[h & mask_]);
  }

  // A short text's hash is two keyed products of its words, read with no
  // branch on its length; a longer one's the text hash's.
  static std::uint64_t hash(std::string_view text) {
    const value::SeededKeyHash& keys = process_key_hash();
    if (text.size() >= kLong) return value::seeded_text_hash(text, keys.k0, keys.k1);
    const Slot key = short_key(text);
    return short_hash(key.a, key.b, keys);
  }

 private:
  // From sixteen bytes on, a text is found by its hash and its bytes.
  static constexpr std::size_t kLong = 16;
  // A short text's bytes, zeros past them, its length plus one in the top
  // byte (never zero); a longer text's hash, and its length under a top
  // byte of ones. `b` zero: a free slot.
  struct Slot {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
  };
  static Slot short_key(std::string_view text) {
    const auto [a, b] = value::short_words(text);
    return Slot{a, b ^ (std::uint64_t{text.size() + 1} << 56)};
  }
  static Slot slot_key(std::string_view text, std::uint64_t h) {
    if (text.size() >= kLong) return Slot{h, (std::uint64_t{0xFF} << 56) | (text.size() & ((std::uint64_t{1} << 56) - 1))};
    return short_key(text);
  }
  static std::uint64_t short_hash(std::uint64_t a, std::uint64_t b, const value::SeededKeyHash& keys) {
    constexpr std::uint64_t kOdd = 0xe7037ed1a0b428dbULL;
    return value::detail::mix_product(value::detail::mix_product(a ^ keys.k0, b ^ keys.k1), keys.k1 ^ kOdd);
  }

  // The hash of a slot's text, from the slot alone.
  static std::uint64_t slot_hash(const Slot& s) {
    if ((s.b >> 56) == 0xFF) return s.a;
    return short_hash(s.a, s.b, process_key_hash());
  }

  void rebuild(std::size_t capacity) {
    const ZeroedMemory old = std::move(memory_);
    const Slot* old_slots = slots_;
    const std::uint32_t* old_entries = entries_;
    const std::size_t old_capacity = slots_ == nullptr ? 0 : mask_ + 1;
    memory_ = ZeroedMemory(capacity * (sizeof(Slot) + sizeof(std::uint32_t)));
    slots_ = memory_.as<Slot>();
    entries_ = reinterpret_cast<std::uint32_t*>(slots_ + capacity);
    mask_ = capacity - 1;
    for (std::size_t k = 0; k < old_capacity; ++k) {
      const Slot& s = old_slots[k];
      if (s.b == 0) continue;
      std::size_t slot = slot_hash(s) & mask_;
      while (slots_[slot].b != 0) slot = (slot + 1) & mask_;
      slots_[slot] = s;
      entries_[slot] = old_entries[k];
    }
  }

  // Zeroed slots, then each slot's entry.
  ZeroedMemory memory_{0};
  Slot* slots_ = nullptr;
  std::uint32_t* entries_ = nullptr;
  std::size_t mask_ = 0;
};

// One entry per distinct sort key, in first-occurrence order, for the
// functions that read no more of an entry than its first value, its count
// and its key's order. Texts that key as themselves, most texts, are told
// apart by their bytes; every other value by its sort key.
struct DistinctMixed {
  std::vector<std::size_t> first;
  std::vector<std::uint64_t> count;
  std::vector<std::string_view> texts;  // an entry's text when it keys as itself, into the stream
  std::vector<std::uint32_t> keyed;     // else its place in `keys` + 1; 0 for such a text
  std::vector<value::SortKey> keys;
};

// Without `counted` the counts are left empty: unique reads only the firsts.
DistinctMixed distinct_mixed(std::span<const Value> stream, bool with_nulls, const UnitLookup& units,
                             bool counted = true) {
  DistinctMixed out;
  TextIndex texts(stream.size());
  KeyIndex keys(16);
  std::vector<std::uint32_t> entry_of_key;
  std::vector<std::string_view> seen;   // the distinct texts, by their bytes
  std::vector<std::uint32_t> entry_of_text;  // a distinct text's entry
  // The slots of texts a few values ahead are asked for early: a table of
  // many texts misses the cache on nearly every probe. Each text's hash is
  // made once, when it is asked for, and kept in a ring until its insert.
  constexpr std::size_t kAhead = 8;
  std::array<std::uint64_t, kAhead> ahead{};
  // Room for every value distinct: pages never written cost nothing.
  out.first.reserve(stream.size());
  out.texts.reserve(stream.size());
  out.keyed.reserve(stream.size());
  seen.reserve(stream.size());
  entry_of_text.reserve(stream.size());
  if (counted) out.count.reserve(stream.size());
  for (std::size_t i = 0; i < std::min(kAhead, stream.size()); ++i) {
    if (stream[i].is_text()) ahead[i] = TextIndex::hash(stream[i].text());
  }
  for (std::size_t i = 0; i < stream.size(); ++i) {
    const std::uint64_t h = ahead[i % kAhead];
    if (i + kAhead < stream.size() && stream[i + kAhead].is_text()) {
      const std::uint64_t next = TextIndex::hash(stream[i + kAhead].text());
      ahead[i % kAhead] = next;
      texts.prefetch(next);
    }
    const Value& v = stream[i];
    if (!with_nulls && v.is_null()) continue;
    std::uint32_t entry = 0;
    bool fresh = false;
    const auto by_key = [&] {
      const auto [place, new_key] = keys.insert(value::sort_key(v, units), out.keys);
      if (new_key) {
        entry_of_key.push_back(static_cast<std::uint32_t>(out.texts.size()));
        out.texts.emplace_back();
        out.keyed.push_back(place + 1);
      }
      entry = entry_of_key[place];
      fresh = new_key;
    };
    if (v.is_text()) {
      // Equal bytes key alike: only a text met for the first time is asked
      // whether it keys as itself, which reads it as a number, a duration
      // and an instant.
      const auto [slot, new_text] = texts.insert(v.text(), h, seen);
      if (!new_text) {
        entry = entry_of_text[slot];
      } else {
        if (value::text_keys_as_itself(v.text(), units)) {
          entry = static_cast<std::uint32_t>(out.texts.size());
          out.texts.push_back(v.text());
          out.keyed.push_back(0);
          fresh = true;
        } else {
          by_key();
        }
        entry_of_text.push_back(entry);
      }
    } else {
      by_key();
    }
    if (fresh) {
      out.first.push_back(i);
      if (counted) out.count.push_back(1);
    } else if (counted) {
      ++out.count[entry];
    }
  }
  return out;
}

// ---- The behaviours --------------------------------------------------------

std::vector<Value> null_result() { return {Value::null()}; }

std::vector<Value> take_range(std::vector<Value>& stream, std::size_t from, std::size_t to) {
  return std::vector<Value>(std::make_move_iterator(stream.begin() + static_cast<std::ptrdiff_t>(from)),
                            std::make_move_iterator(stream.begin() + static_cast<std::ptrdiff_t>(to)));
}

std::vector<Value> first_or_last(const NamedCall& call, std::vector<Value>& stream) {
  const std::int64_t given = integer_argument(call, 0).value_or(1);
  const std::size_t n = given < 1 ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(given, stream.size()));
  if (call.name == "first") return take_range(stream, 0, n);
  return take_range(stream, stream.size() - n, stream.size());
}

std::vector<Value> sorted(const NamedCall& call, std::vector<Value>& stream, const UnitLookup& units) {
  if (call.operands.empty()) {
    // The value order of the sort keys, each made once; with a run collator
    // plain texts among themselves by their collation keys. Equal keys keep
    // stream order.
    auto collator = run_collator();
    if (!collator) {
      run::note_diagnostic(call.name + ": " + collator.error());
      return std::move(stream);
    }
    std::vector<std::uint32_t> order;
    const bool all_light = std::all_of(stream.begin(), stream.end(), [](const Value& v) { return light(v); });
    std::optional<std::vector<AxisItem>> axis;
    if (all_light) axis = light_order(stream, true);
    if (axis) {
      // Nulls, booleans and numbers on one axis: the sort moves no value.
      std::vector<Value> out;
      out.reserve(axis->size());
      for (const AxisItem& it : *axis) out.push_back(axis_value(it));
      return out;
    }
    if (all_light) {
      // With Ints beyond the float's reach, their compact ranks decide.
      // Each value rides along in the sort: read in stream order, written
      // out in key order, never fetched from a scattered place.
      struct Carried {
        EntryRank rank;
        Value value;
      };
      std::vector<Carried> carried;
      carried.reserve(stream.size());
      for (std::size_t i = 0; i < stream.size(); ++i) {
        const EntryRank r = entry_rank(value::sort_key(stream[i], units), 0, static_cast<std::uint32_t>(i));
        carried.push_back(Carried{r, std::move(stream[i])});
      }
      std::sort(carried.begin(), carried.end(), [](const Carried& x, const Carried& y) {
        const EntryRank& a = x.rank;
        const EntryRank& b = y.rank;
        if (a.kind != b.kind) return a.kind < b.kind;
        if (a.major != b.major) return a.major < b.major;
        if (a.minor != b.minor) return a.minor < b.minor;
        return a.entry < b.entry;
      });
      std::vector<Value> out;
      out.reserve(carried.size());
      for (Carried& c : carried) out.push_back(std::move(c.value));
      return out;
    } else {
      std::vector<value::SortKey> keys;
      keys.reserve(stream.size());
      for (const Value& v : stream) {
        keys.push_back(value::sort_key(v, units));
        value::SortKey& k = keys.back();
        if (*collator != nullptr && k.kind == value::SortKey::Text && v.is_text()) {
          std::string collated;
          (*collator)->append_sort_key(k.text, collated);
          k.text = std::move(collated);
        }
      }
      order = ascending_keys(keys, [](std::size_t) { return 0; });
    }
    std::vector<Value> out;
    out.reserve(order.size());
    for (std::uint32_t i : order) out.push_back(std::move(stream[i]));
    return out;
  }
  // The ordering stage sorts capsae; the values ride in capsae through it.
  std::vector<CapsaItem> capsae(stream.size());
  for (std::size_t i = 0; i < stream.size(); ++i) capsae[i].topic = std::move(stream[i]);
  commands::order_prepared(call, capsae, nullptr, units);
  std::vector<Value> out;
  out.reserve(capsae.size());
  for (CapsaItem& c : capsae) out.push_back(c.topic ? std::move(*c.topic) : Value::null());
  return out;
}

std::vector<Value> unique(std::vector<Value>& stream, const UnitLookup& units) {
  if (auto runs = light_runs(stream, true)) return run_leaders(stream, *runs, false);
  const DistinctMixed d = distinct_mixed(stream, true, units, false);
  std::vector<Value> out;
  out.reserve(d.first.size());
  for (std::size_t i : d.first) out.push_back(std::move(stream[i]));
  return out;
}

std::vector<Value> hapax(std::vector<Value>& stream, const UnitLookup& units) {
  if (auto runs = light_runs(stream, false)) return run_leaders(stream, *runs, true);
  const DistinctMixed d = distinct_mixed(stream, false, units);
  std::vector<Value> out;
  for (std::size_t e = 0; e < d.first.size(); ++e) {
    if (d.count[e] == 1) out.push_back(std::move(stream[d.first[e]]));
  }
  return out;
}

std::vector<Value> ngrams(const NamedCall& call, const std::vector<Value>& stream) {
  std::int64_t n = 2;
  if (call.name == "trigrams") {
    n = 3;
  } else if (call.name == "ngrams") {
    n = integer_argument(call, 0).value_or(2);
    if (n < 2) n = 1;
  }
  if (static_cast<std::uint64_t>(n) > stream.size()) return {};
  // Long windows over a long stream copy about length² / 4 values: bounded.
  const std::uint64_t windows = stream.size() - static_cast<std::uint64_t>(n) + 1;
  if (static_cast<unsigned __int128>(windows) * static_cast<std::uint64_t>(n) > kCombinedValueBound) {
    run::note_diagnostic(call.name + ": " + std::to_string(windows) + " windows of " + std::to_string(n) +
                         " values are more than " + std::to_string(kCombinedValueBound) +
                         " values; narrow the stream first");
    return null_result();
  }
  return window_lists(stream, static_cast<std::size_t>(n));
}

// C(n, k), saturating at the bound + 1.
std::uint64_t bounded_choose(std::uint64_t n, std::uint64_t k) {
  if (k > n) return 0;
  k = std::min(k, n - k);
  unsigned __int128 c = 1;
  for (std::uint64_t i = 1; i <= k; ++i) {
    c = c * (n - k + i) / i;  // exact: c is C(n - k + i, i)
    if (c > kCombinationBound) return kCombinationBound + 1;
  }
  return static_cast<std::uint64_t>(c);
}

std::vector<Value> combinations(const NamedCall& call, std::vector<Value>& stream, const UnitLookup& units) {
  std::int64_t given = 2;
  if (call.name == "triples") {
    given = 3;
  } else if (call.name == "combinations") {
    given = integer_argument(call, 0).value_or(2);
  }
  const std::uint64_t k = given < 1 ? 0 : static_cast<std::uint64_t>(given);
  Distinct d = distinct_values(stream, false, units);
  const std::size_t n = d.first.size();
  if (k == 0 || n < k) return {};
  const std::uint64_t count = bounded_choose(n, k);
  if (count > kCombinationBound) {
    run::note_diagnostic(call.name + ": " + std::to_string(n) + " values give more than " +
                         std::to_string(kCombinationBound) + " combinations; narrow the stream first");
    return null_result();
  }
  // Few but long combinations (k near n) can hold as many values as many
  // short ones: their total is bounded as well.
  if (static_cast<unsigned __int128>(count) * k > kCombinedValueBound) {
    run::note_diagnostic(call.name + ": " + std::to_string(count) + " combinations of " + std::to_string(k) +
                         " values are more than " + std::to_string(kCombinedValueBound) +
                         " values; narrow the stream first");
    return null_result();
  }
  const std::vector<std::uint32_t> order = ascending_keys(d.keys, [](std::size_t) { return std::uint64_t{0}; });
  std::vector<Value> values;
  values.reserve(n);
  for (std::uint32_t e : order) values.push_back(std::move(stream[d.first[e]]));
  std::vector<Value> out;
  out.reserve(count);
  std::vector<std::size_t> positions(k);
  for (std::size_t i = 0; i < k; ++i) positions[i] = i;
  while (true) {
    // The positions are generated below the length, so the pick never fails.
    out.push_back(value::share_list(pick_positions(values, positions).value_or(std::vector<Value>{})));
    // Advance the rightmost position that has room, restart the rest behind it.
    std::size_t j = k;
    while (j > 0 && positions[j - 1] == n - k + (j - 1)) --j;
    if (j == 0) break;
    ++positions[j - 1];
    for (std::size_t i = j; i < k; ++i) positions[i] = positions[i - 1] + 1;
  }
  return out;
}

std::vector<Value> ttr(const std::vector<Value>& stream, const UnitLookup& units) {
  // Only how many are distinct is read, as unique tells them apart; nulls
  // are no tokens.
  std::size_t types = 0;
  std::size_t tokens = 0;
  if (const std::optional<LightRuns> runs = light_runs(stream, false)) {
    types = runs->runs.size();
    tokens = runs->items.size();
  } else {
    types = distinct_mixed(stream, false, units, false).first.size();
    tokens = static_cast<std::size_t>(
        std::count_if(stream.begin(), stream.end(), [](const Value& v) { return !v.is_null(); }));
  }
  if (tokens == 0) return null_result();
  return {Value::of_float(static_cast<double>(types) / static_cast<double>(tokens))};
}

std::vector<Value> jaccard(const NamedCall& call, const std::vector<Value>& stream, const UnitLookup& units) {
  std::vector<Value> other;
  for (const Box<CommandArg>& arg : call.operands) {
    const auto* lit = arg->as<CommandArg::Literal>();
    if (lit == nullptr) {
      run::note_diagnostic("jaccard takes the other set as a list — jaccard(@(\"a\"; \"b\"))");
      return null_result();
    }
    if (lit->value.is_list()) {
      const auto items = lit->value.list();
      other.insert(other.end(), items.begin(), items.end());
    } else {
      other.push_back(lit->value);
    }
  }
  const Distinct mine = distinct_values(stream, false, units);
  std::vector<value::SortKey> their_keys;
  KeyIndex theirs(other.size());
  for (const Value& v : other) {
    if (!v.is_null()) theirs.insert(value::sort_key(v, units), their_keys);
  }
  std::size_t both = 0;
  for (const value::SortKey& k : mine.keys) both += theirs.contains(k, their_keys) ? 1 : 0;
  const std::size_t either = mine.keys.size() + their_keys.size() - both;
  if (either == 0) return null_result();
  return {Value::of_float(static_cast<double>(both) / static_cast<double>(either))};
}

// The runs of a light stream as `frequencies` ranks them, within the
// call's window. The runs are in key order: a stable counting sort puts
// higher counts first, equal counts in key order.
std::vector<KeyRun> ranked_runs(const NamedCall& call, const std::vector<KeyRun>& runs) {
  std::uint32_t most = 0;
  for (const KeyRun& r : runs) most = std::max(most, r.size);
  std::vector<std::uint32_t> start(std::size_t{most} + 2, 0);
  for (const KeyRun& r : runs) ++start[most - r.size + 1];
  for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
  std::vector<KeyRun> ranked(runs.size());
  for (const KeyRun& r : runs) ranked[start[most - r.size]++] = r;
  if (auto window = position_window(argument_at(call, 0), ranked.size(), false)) {
    const auto [from, to] = *window;
    ranked.erase(ranked.begin() + static_cast<std::ptrdiff_t>(to), ranked.end());
    ranked.erase(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(from));
  }
  return ranked;
}

std::uint64_t text_prefix(std::string_view t) {
  std::uint64_t major = 0;
  for (std::size_t i = 0; i < 8; ++i) major = (major << 8) | (i < t.size() ? static_cast<unsigned char>(t[i]) : 0);
  return major;
}

// The entries of `frequencies`, higher counts first, equal counts in key
// order: grouped by count with a counting sort; in a group the texts that
// key as themselves (most entries) radix-sorted on their first eight bytes,
// compared whole only where those are shared, and the few other keys
// sorted by their ranks and merged in.
// `value_at(i)` gives the stream's i-th value, taken once for each entry kept.
template <class ValueAt>
FrequencyTable ranked_frequencies(const NamedCall& call, const DistinctMixed& d, ValueAt&& value_at) {
  const std::size_t n = d.first.size();
  std::uint64_t most = 0;
  for (std::uint64_t c : d.count) most = std::max(most, c);
  std::vector<std::uint32_t> bounds(most + 2, 0);
  for (std::uint64_t c : d.count) ++bounds[most - c + 1];
  for (std::size_t i = 1; i < bounds.size(); ++i) bounds[i] += bounds[i - 1];
  std::vector<std::uint32_t> order(n);
  {
    std::vector<std::uint32_t> next(bounds.begin(), bounds.end() - 1);
    for (std::size_t e = 0; e < n; ++e) order[next[most - d.count[e]]++] = static_cast<std::uint32_t>(e);
  }
  const auto key_text = [&d](std::uint32_t e) -> std::string_view {
    return d.keyed[e] == 0 ? d.texts[e] : std::string_view(d.keys[d.keyed[e] - 1].text);
  };
  const auto rank_less = [&key_text](const EntryRank& a, const EntryRank& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.major != b.major) return a.major < b.major;
    if (textual(a.kind)) {
      const int c = key_text(a.entry).compare(key_text(b.entry));
      if (c != 0) return c < 0;
    } else if (a.minor != b.minor) {
      return a.minor < b.minor;
    }
    return a.entry < b.entry;
  };
  // An item's axis is its text's prefix, its pos the entry; texts are
  // distinct, so whole texts never tie.
  const auto by_text = [&d](const AxisItem& a, const AxisItem& b) {
    if (a.axis != b.axis) return a.axis < b.axis;
    return d.texts[a.pos] < d.texts[b.pos];
  };
  std::vector<std::uint32_t> ranked(n);
  std::vector<AxisItem> plain;
  std::vector<AxisItem> scratch;
  std::vector<EntryRank> keyed;
  std::vector<EntryRank> texts;
  std::vector<EntryRank> merged;
  for (std::size_t g = 0; g + 1 < bounds.size(); ++g) {
    const std::uint32_t lo = bounds[g];
    const std::uint32_t hi = bounds[g + 1];
    if (lo == hi) continue;
    plain.clear();
    keyed.clear();
    for (std::uint32_t k = lo; k < hi; ++k) {
      const std::uint32_t e = order[k];
      if (d.keyed[e] == 0) {
        plain.push_back(AxisItem{text_prefix(d.texts[e]), e, 0, AxisForm::Float});
      } else {
        keyed.push_back(entry_rank(d.keys[d.keyed[e] - 1], 0, e));
      }
    }
    if (plain.size() < 64) {
      std::sort(plain.begin(), plain.end(), by_text);
    } else {
      radix_sort_axis(std::span<AxisItem>(plain), scratch);
      for (std::size_t k = 0; k < plain.size();) {
        std::size_t same = k + 1;
        while (same < plain.size() && plain[same].axis == plain[k].axis) ++same;
        if (same - k > 1) {
          std::sort(plain.begin() + static_cast<std::ptrdiff_t>(k), plain.begin() + static_cast<std::ptrdiff_t>(same),
                    by_text);
        }
        k = same;
      }
    }
    std::uint32_t* out = ranked.data() + lo;
    if (keyed.empty()) {
      for (const AxisItem& it : plain) *out++ = it.pos;
      continue;
    }
    std::sort(keyed.begin(), keyed.end(), rank_less);
    texts.clear();
    for (const AxisItem& it : plain) texts.push_back(EntryRank{0, value::SortKey::Text, it.axis, 0, it.pos});
    merged.resize(texts.size() + keyed.size());
    std::merge(texts.begin(), texts.end(), keyed.begin(), keyed.end(), merged.begin(), rank_less);
    for (const EntryRank& r : merged) *out++ = r.entry;
  }
  std::size_t from = 0;
  std::size_t to = n;
  if (auto window = position_window(argument_at(call, 0), n, false)) std::tie(from, to) = *window;
  FrequencyTable out;
  out.values.reserve(to - from);
  out.counts.reserve(to - from);
  for (std::size_t i = from; i < to; ++i) {
    if (i + 8 < to) value_at.ahead(d.first[ranked[i + 8]]);
    out.values.push_back(value_at(d.first[ranked[i]]));
    out.counts.push_back(d.count[ranked[i]]);
  }
  return out;
}

// The stream's values taken for `ranked_frequencies`; they lie scattered in
// the stream, so each is asked for a few ahead.
struct StreamValueAt {
  std::vector<Value>& stream;
  void ahead(std::size_t i) const { __builtin_prefetch(&stream[i]); }
  Value operator()(std::size_t i) const { return std::move(stream[i]); }
};


FrequencyTable frequencies(const NamedCall& call, std::vector<Value>& stream, const UnitLookup& units) {
  if (auto light = light_runs(stream, false); light && !light->runs.empty()) {
    const std::vector<KeyRun> ranked = ranked_runs(call, light->runs);
    FrequencyTable out;
    out.values.reserve(ranked.size());
    out.counts.reserve(ranked.size());
    for (const KeyRun& r : ranked) {
      out.values.push_back(axis_value(light->items[r.at]));
      out.counts.push_back(r.size);
    }
    return out;
  }
  const DistinctMixed d = distinct_mixed(stream, false, units);
  return ranked_frequencies(call, d, StreamValueAt{stream});
}

std::vector<Value> entropy(const std::vector<Value>& stream, const UnitLookup& units) {
  bool any = false;
  bool counts = true;
  for (const Value& v : stream) {
    if (v.is_null()) continue;
    any = true;
    if (!value::as_f64(v)) {
      counts = false;
      break;
    }
  }
  if (any && counts) return {entropy_of_counts(positive_numbers(stream))};
  // The tallies in first-occurrence order, as the sum over them runs.
  const DistinctMixed d = distinct_mixed(stream, false, units);
  std::vector<double> tallies(d.count.begin(), d.count.end());
  return {entropy_of_counts(tallies)};
}

std::vector<Value> percentile_of(const NamedCall& call, const std::vector<Value>& stream, const UnitLookup& units) {
  const CommandArg* arg = argument_at(call, 0);
  const auto* lit = arg != nullptr ? arg->as<CommandArg::Literal>() : nullptr;
  std::optional<double> p;
  if (lit != nullptr && (lit->value.is_int() || lit->value.is_float())) p = value::as_f64(lit->value);
  if (!p || !(*p >= 0.0 && *p <= 100.0)) {
    run::note_diagnostic("percentile takes a number from 0 to 100 — percentile(90)");
    return null_result();
  }
  return {percentile(stream, *p / 100.0, units)};
}

std::vector<Value> json_text(std::string_view name, const std::vector<Value>& stream) {
  const bool lines = name == "jsonl";
  std::string out;
  if (!lines) out.push_back('[');
  for (std::size_t i = 0; i < stream.size(); ++i) {
    if (i > 0) out.append(lines ? "\n" : ", ");
    value::write_json(stream[i], out);
  }
  if (!lines) out.push_back(']');
  return {Value::of_owned_text(std::move(out))};
}

std::vector<Value> reshaped(Reshaped done) {
  if (done) return std::move(*done);
  // The message already names its function.
  run::note_diagnostic(std::move(done.error()));
  return null_result();
}

std::vector<Value> melt_of(const NamedCall& call, std::vector<Value> stream) {
  return reshaped(melt(melt_names(call), std::move(stream)));
}

std::vector<Value> mtld_of(const NamedCall& call, const std::vector<Value>& stream) {
  double threshold = 0.72;
  if (const CommandArg* arg = argument_at(call, 0)) {
    const auto* lit = arg->as<CommandArg::Literal>();
    // An integer is refused, even 0 or 1: the ratio is written as a float.
    const bool ratio = lit != nullptr && lit->value.is_float() && lit->value.float_value() > 0.0 &&
                       lit->value.float_value() < 1.0;
    if (!ratio) {
      run::note_diagnostic("mtld takes a type-token ratio between 0 and 1 — mtld(0.72)");
      return null_result();
    }
    threshold = lit->value.float_value();
  }
  return {mtld(stream, threshold)};
}

std::vector<Value> skipgrams_of(const NamedCall& call, const std::vector<Value>& stream) {
  const std::int64_t given_n = integer_argument(call, 0).value_or(2);
  const std::int64_t given_k = integer_argument(call, 1).value_or(0);
  // Beyond the stream's length neither number changes the result.
  constexpr std::int64_t kWide = std::numeric_limits<std::int32_t>::max();
  const std::size_t n = given_n < 2 ? 1 : static_cast<std::size_t>(std::min(given_n, kWide));
  const std::size_t k = given_k > 0 ? static_cast<std::size_t>(std::min(given_k, kWide)) : 0;
  // Wide skips over a long stream multiply: the count is bounded before any is built.
  const std::uint64_t count = skipgram_count(stream.size(), n, k, kCombinationBound);
  if (count > kCombinationBound) {
    run::note_diagnostic(call.name + ": " + std::to_string(stream.size()) + " values give more than " +
                         std::to_string(kCombinationBound) + " sequences; narrow the stream first");
    return null_result();
  }
  if (static_cast<unsigned __int128>(count) * n > kCombinedValueBound) {
    run::note_diagnostic(call.name + ": " + std::to_string(count) + " sequences of " + std::to_string(n) +
                         " values are more than " + std::to_string(kCombinedValueBound) +
                         " values; narrow the stream first");
    return null_result();
  }
  return skipgrams(stream, n, k);
}

}  // namespace

MeltNames melt_names(const NamedCall& call) {
  MeltNames names;
  names.ids = field_names(call.operands);
  if (std::optional<std::string> name = option_text(call.operands, "--name")) names.name = std::move(*name);
  if (std::optional<std::string> value = option_text(call.operands, "--value")) names.value = std::move(*value);
  return names;
}

Value frequency_record(Value value, std::uint64_t n) {
  Record fields;
  fields.reserve(2);
  fields.push_back(Field{"value", std::move(value)});
  fields.push_back(Field{"n", Value::of_int(static_cast<std::int64_t>(n))});
  return Value::of_record(std::move(fields));
}

FrequencyTable frequency_table(const NamedCall& call, std::vector<Value> stream, const UnitLookup& units) {
  return frequencies(call, stream, units);
}

bool table_function_supported(std::string_view name) { return one_of(name, kStreamFunctionsBuilt) || is_table_reading(name); }

std::vector<Value> spread_rows(std::vector<Value> stream) {
  if (std::none_of(stream.begin(), stream.end(), [](const Value& v) { return v.is_table() || v.is_library(); })) {
    return stream;
  }
  std::vector<Value> out;
  out.reserve(stream.size());
  for (Value& v : stream) {
    if (v.is_table()) {
      const Table& t = v.table();
      for (std::size_t r = 0; r < t.rows.size(); ++r) out.push_back(value::row_value(t, r));
    } else if (v.is_library()) {
      auto rows = v.library()->row_export();
      if (!rows) {
        out.push_back(Value::of_text(v.library()->text()));
      } else if (rows->is_list()) {
        const auto items = rows->list();
        out.insert(out.end(), items.begin(), items.end());
      } else {
        out.push_back(std::move(*rows));
      }
    } else {
      out.push_back(std::move(v));
    }
  }
  return out;
}

Value table_reading_subject(std::string_view name, std::vector<Value> stream) {
  if (stream.size() == 1) {
    const Value& only = stream.front();
    if (only.is_record() || only.is_table() || only.is_library() || name == "[]") return std::move(stream.front());
  }
  return value::share_list(std::move(stream));
}

std::optional<bool> number_function_keeps(std::string_view name) {
  if (one_of(name, {"sum", "mean", "avg"})) return false;
  if (one_of(name, {"median", "var", "variance", "std", "stddev"})) return true;
  return std::nullopt;
}

std::vector<Value> apply_number_function(const NamedCall& call, const NumberStream& numbers) {
  const std::string_view name = call.name;
  if (name == "sum") return {number_sum(numbers)};
  if (name == "mean" || name == "avg") return {number_mean(numbers)};
  if (name == "median") return {number_median(numbers)};
  if (name == "var" || name == "variance") return {number_variance(numbers, has_sample_word(call))};
  return {number_std_dev(numbers, has_sample_word(call))};
}

Value axis_value(const AxisItem& it) {
  switch (it.tier) {
    case 0: return Value::null();
    case 1: return Value::of_bool(false);
    case 2: return Value::of_bool(true);
    default: break;
  }
  const double x = axis_float(it);
  // An Int's float reading is exact: the axis takes no other.
  if (it.form == AxisForm::Int) return Value::of_int(static_cast<std::int64_t>(x));
  return Value::of_float(x);
}

double axis_float(const AxisItem& it) {
  return it.form == AxisForm::NegativeZero ? -0.0 : axis_number(it.axis);
}

bool NumberKeys::add(const Value& v) {
  if (v.is_int()) return add_bits(static_cast<std::uint64_t>(v.int_value()), true);
  if (!v.is_float()) return false;
  return add_bits(std::bit_cast<std::uint64_t>(v.float_value()), false);
}

void NumberKeys::reserve(std::size_t n) {
  if (n <= items.capacity()) return;
  items.reserve(n);
  advise_huge_pages(items.data(), items.capacity() * sizeof(AxisItem));
}

std::vector<Value> NumberKeys::take_values() {
  std::vector<Value> out;
  out.reserve(items.size());
  for (const AxisItem& it : items) out.push_back(axis_value(it));
  std::vector<AxisItem>().swap(items);
  return out;
}

bool number_keys_serve(const NamedCall& call) {
  if (call.name == "sort") return call.operands.empty();
  return call.name == "unique" || call.name == "hapax" || call.name == "frequencies";
}

NumberKeyResults apply_number_keys(const NamedCall& call, NumberKeys keys) {
  NumberKeyResults out;
  std::vector<AxisItem>& items = keys.items;
  if (call.name == "sort") {
    // The run's collator orders no number, but a locale it cannot open is
    // still reported, with the stream left as it came.
    if (auto collator = run_collator(); !collator) {
      run::note_diagnostic(call.name + ": " + collator.error());
    } else {
      sort_number_items(items);
    }
    out.items = std::move(items);
    return out;
  }
  if (call.name == "frequencies") {
    // Stable: a run's first item is its value's first form in the stream.
    sort_number_items(items);
    std::vector<KeyRun> runs;
    runs.reserve(items.size());
    for (std::size_t k = 0; k < items.size();) {
      std::size_t end = k + 1;
      while (end < items.size() && items[end].axis == items[k].axis) ++end;
      runs.push_back(KeyRun{static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(end - k)});
      k = end;
    }
    const std::vector<KeyRun> ranked = ranked_runs(call, runs);
    out.frequencies = true;
    out.items.reserve(ranked.size());
    out.counts.reserve(ranked.size());
    for (const KeyRun& r : ranked) {
      out.items.push_back(items[r.at]);
      out.counts.push_back(r.size);
    }
    return out;
  }
  keep_first_points(items, call.name == "hapax");
  out.items = std::move(items);
  return out;
}

bool text_keys_serve(const NamedCall& call) {
  return call.name == "unique" || call.name == "hapax" || call.name == "frequencies";
}

// The distinct index of a LentTextKeys: the entries as distinct_mixed makes
// them, each entry's `first` its own number and its first text kept.
struct LentTextKeys::Index {
  explicit Index(const UnitLookup& u) : units(u) {}
  UnitLookup units;
  TextIndex index{0};
  std::vector<std::string_view> seen;   // the distinct texts
  std::vector<std::uint32_t> entry_of;  // a distinct text's entry
  KeyIndex keys{16};
  std::vector<std::uint32_t> entry_of_key;
  DistinctMixed entries;
  std::vector<std::string_view> firsts;  // each entry's first text
};

LentTextKeys::LentTextKeys(const UnitLookup& units) : index_(std::make_unique<Index>(units)) {}
LentTextKeys::~LentTextKeys() = default;

void LentTextKeys::flush() {
  Index& x = *index_;
  DistinctMixed& d = x.entries;
  const std::size_t n = held_;
  std::array<std::uint64_t, kBatch> hashes;
  for (std::size_t i = 0; i < n; ++i) hashes[i] = TextIndex::hash(batch_[i]);
  // A table of many texts misses the cache on nearly every probe: each
  // slot is asked for a few texts ahead.
  constexpr std::size_t kAhead = 8;
  for (std::size_t i = 0; i < std::min(kAhead, n); ++i) x.index.prefetch(hashes[i]);
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) x.index.prefetch(hashes[i + kAhead]);
    const std::string_view text = batch_[i];
    const auto [slot, fresh] = x.index.insert(text, hashes[i], x.seen);
    if (!fresh) {
      ++d.count[x.entry_of[slot]];
      continue;
    }
    const auto entry = static_cast<std::uint32_t>(d.first.size());
    if (value::text_keys_as_itself(text, x.units)) {
      x.entry_of.push_back(entry);
      d.texts.push_back(text);
      d.keyed.push_back(0);
    } else {
      const auto [place, new_key] = x.keys.insert(value::sort_key(Value::of_text(text), x.units), d.keys);
      if (!new_key) {
        x.entry_of.push_back(x.entry_of_key[place]);
        ++d.count[x.entry_of_key[place]];
        continue;
      }
      x.entry_of_key.push_back(entry);
      x.entry_of.push_back(entry);
      d.texts.emplace_back();
      d.keyed.push_back(place + 1);
    }
    d.first.push_back(entry);
    d.count.push_back(1);
    x.firsts.push_back(text);
  }
  read_ += n;
  held_ = 0;
}

std::vector<std::string_view> LentTextKeys::kept(const NamedCall& call) {
  flush();
  std::vector<std::string_view> firsts = std::move(index_->firsts);
  if (call.name != "hapax") return firsts;
  const std::vector<std::uint64_t>& counts = index_->entries.count;
  std::size_t kept = 0;
  for (std::size_t e = 0; e < firsts.size(); ++e) {
    if (counts[e] == 1) firsts[kept++] = firsts[e];
  }
  firsts.resize(kept);
  return firsts;
}

namespace {
// An entry's value, made from its first text.
struct FirstTextAt {
  std::span<const std::string_view> firsts;
  void ahead(std::size_t) const {}
  Value operator()(std::size_t e) const { return Value::of_text(firsts[e]); }
};
}  // namespace

FrequencyTable LentTextKeys::frequencies(const NamedCall& call) {
  flush();
  if (index_->firsts.empty()) return {};
  return ranked_frequencies(call, index_->entries, FirstTextAt{index_->firsts});
}

std::vector<Value> csv_result(const NamedCall& call, std::string text) {
  if (!run::charge_generated(text.size(), call.name)) return null_result();
  return {Value::of_owned_text(std::move(text))};
}

std::vector<Value> csv_of_cells(const NamedCall& call, const std::vector<std::string>& columns, std::size_t rows,
                                const std::function<Value(std::size_t, std::size_t)>& cell) {
  return csv_result(call, render_csv_cells(columns, rows, render_options(call).delimiter, cell));
}

bool keeps_a_list(std::string_view name) {
  return one_of(name, {"sort", "unique", "reverse", "hapax", "ngrams", "bigrams", "trigrams", "combinations", "pairs",
                       "triples", "frequencies"});
}

std::vector<Value> apply_table_function(const NamedCall& call, std::vector<Value> stream, const UnitLookup& units) {
  const std::string_view name = call.name;
  for (const Value& v : stream) {
    if (!v.is_table() && !v.is_library()) continue;
    if (one_of(name, kTakeTables)) break;
    if (v.is_table()) {
      run::note_diagnostic(call.name + ": " + value::kind_phrase(v) + " is a table; '| @' reads its rows, '| %' its columns");
    } else {
      run::note_diagnostic(call.name + ": " + v.library()->kind_phrase() +
                           " is a library value; '| @' exports its rows, '| %' its columns");
    }
    return null_result();
  }
  if (is_table_reading(name)) {
    // A list read is spread, one value per item; any other result is one.
    Value read = apply_table_reading(call, table_reading_subject(name, std::move(stream)));
    if (!read.is_list()) return {std::move(read)};
    if (std::optional<std::vector<Value>> items = value::into_list_items(std::move(read))) return std::move(*items);
    return null_result();
  }
  if (one_of(name, {"csv", "json", "tesk", "jsonl", "table", "pretty"})) stream = spread_rows(std::move(stream));
  if (name == "count") return {Value::of_int(static_cast<std::int64_t>(stream.size()))};
  if (name == "first" || name == "last") return first_or_last(call, stream);
  if (name == "reverse") {
    std::reverse(stream.begin(), stream.end());
    return stream;
  }
  if (name == "sort") return sorted(call, stream, units);
  if (name == "unique") return unique(stream, units);
  if (name == "hapax") return hapax(stream, units);
  if (one_of(name, {"ngrams", "bigrams", "trigrams"})) return ngrams(call, stream);
  if (one_of(name, {"combinations", "pairs", "triples"})) return combinations(call, stream, units);
  if (name == "ttr") return ttr(stream, units);
  if (name == "jaccard") return jaccard(call, stream, units);
  if (name == "frequencies") {
    FrequencyTable table = frequencies(call, stream, units);
    std::vector<Value> out;
    out.reserve(table.values.size());
    for (std::size_t i = 0; i < table.values.size(); ++i) {
      out.push_back(frequency_record(std::move(table.values[i]), table.counts[i]));
    }
    return out;
  }
  if (name == "min" || name == "max") return min_max(stream, name == "max", units);
  if (name == "product") {
    auto p = product(stream);
    if (p) return {std::move(*p)};
    run::note_diagnostic(std::move(p.error()));
    return null_result();
  }
  if (name == "sum") return {sum(stream, units)};
  if (name == "mean" || name == "avg") return {mean(stream, units)};
  if (name == "median") return {median(stream, units)};
  if (name == "percentile") return percentile_of(call, stream, units);
  if (name == "var" || name == "variance") return {variance(stream, has_sample_word(call), units)};
  if (name == "std" || name == "stddev") return {std_dev(stream, has_sample_word(call), units)};
  if (name == "entropy") return entropy(stream, units);
  if (name == "yule_k") return {yule_k(positive_numbers(stream))};
  if (name == "json" || name == "jsonl") return json_text(name, stream);
  if (name == "tesk") {
    if (commands::tesk_emitter() == nullptr) {
      run::note_diagnostic("not yet supported: the stage '@| tesk'");
      return null_result();
    }
    return {commands::tesk_text(stream)};
  }
  if (name == "pivot") return reshaped(pivot(field_names(call.operands), std::move(stream)));
  if (name == "melt") return melt_of(call, std::move(stream));
  if (name == "mtld") return mtld_of(call, stream);
  if (name == "join") return {Value::of_text(join_texts(stream, text_argument(call, 0, "")))};
  if (name == "skipgrams") return skipgrams_of(call, stream);
  if (name == "csv" || name == "table" || name == "pretty") {
    const RenderOptions options = render_options(call);
    std::vector<std::string> columns = render_columns(options.rest);
    std::optional<std::vector<std::string>> shown;
    if (!columns.empty()) shown = std::move(columns);
    const std::optional<unsigned char> delimiter =
        name == "csv" ? std::optional<unsigned char>(options.delimiter) : std::nullopt;
    std::string text = render_grid(stream, shown, delimiter);
    // A rendered grid is larger than its input: chained renderers would grow
    // the text at every stage without the run's bound.
    if (!run::charge_generated(text.size(), name)) return null_result();
    return {Value::of_owned_text(std::move(text))};
  }
  run::note_diagnostic("not yet supported: the function '" + call.name + "'");
  return null_result();
}

}  // namespace vesko::stdlib
