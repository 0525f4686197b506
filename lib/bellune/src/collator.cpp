#include "bellune/src/collator.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

#include "bellune/src/normal.hpp"
#include "bellune/src/ordered.hpp"
#include "bellune/src/registry.hpp"
#include "bellune/src/weighted.hpp"

namespace vesko::bellune {

namespace {

std::uint32_t tertiary_key(CollationElement e, std::uint8_t mode) {
  std::uint32_t t = tertiary_of(e);
  if (mode != 1) return t;
  static constexpr std::uint8_t kCase[4] = {2, 1, 0, 3};
  return (std::uint32_t{kCase[t >> 6]} << 6) | (t & 0x3F);
}

template <int Level>
std::uint32_t level_key(CollationElement e, std::uint8_t mode) {
  if constexpr (Level == 0) return primary_of(e);
  else if constexpr (Level == 1) return secondary_of(e);
  else return tertiary_key(e, mode);
}

template <int Level>
std::uint32_t next_key(ElementIterator& it, std::uint8_t mode) {
  CollationElement e;
  while (it.next(e)) {
    std::uint32_t k = level_key<Level>(e, mode);
    if (k != 0) return k;
  }
  return 0;
}

template <int Level>
Ordering compare_level(const CollatorView& view, std::string_view a, std::string_view b, bool backward) {
  ElementIterator ia(view, a, backward), ib(view, b, backward);
  for (;;) {
    std::uint32_t ka = next_key<Level>(ia, view.tertiary_mode);
    std::uint32_t kb = next_key<Level>(ib, view.tertiary_mode);
    if (ka != kb) return ka < kb ? Ordering::Less : Ordering::Greater;
    if (ka == 0) return Ordering::Equal;
  }
}

// Whether the tailoring gives the code point elements other than the base's
// at the levels the collator compares (an anchor letter keeps its base
// element; a capital reached by case folding takes a tertiary of its own).
bool weighs_otherwise(const CollatorView& view, const BaseTable& /*base*/, char32_t c) {
  if (!view.weights->contains(c) && (view.fold == nullptr || !view.weights->contains(view.fold->fold(c))))
    return false;
  CollatorView plain = view;
  plain.fast = nullptr;
  plain.weights = nullptr;
  std::string text;
  append_utf8(text, c);
  std::vector<CollationElement> own, root;
  CollationElement e;
  for (ElementIterator it(view, text, false); it.next(e);) own.push_back(e);
  static const WeightMap no_weights;
  plain.weights = &no_weights;
  plain.fold = nullptr;
  for (ElementIterator it(plain, text, false); it.next(e);) root.push_back(e);
  // Only the levels the collator compares count: at two, a capital reached
  // through case folding weighs as the base's capital does.
  if (view.tertiary_mode == 0) {
    for (auto* v : {&own, &root}) {
      for (CollationElement& x : *v) x &= ~CollationElement{0xFFFF};
      std::erase(*v, CollationElement{0});
    }
  }
  return own != root;
}

struct Built {
  std::shared_ptr<const CollationTables> tables;
  Tier tier = Tier::Perfect;
  std::optional<CollatorError> error;
};

}  // namespace

Collator::Collator(std::string name, std::shared_ptr<const CollationTables> tables, const BaseTable& base,
                   const FoldTable* fold, std::uint8_t mode, Tier tier)
    : name_(std::move(name)), tables_(std::move(tables)), tier_(tier) {
  const CollationTables& t = *tables_;
  view_.weights = &t.weights;
  view_.base = &base;
  view_.reorder = t.reorder ? &*t.reorder : nullptr;
  if (t.weighted) {
    view_.fold = fold;
    view_.digraphs = t.digraphs;
    view_.first_letters = t.first_letters;
    view_.second_letters = t.second_letters;
    view_.decompositions = t.decompositions;
  }
  view_.tertiary_mode = mode;
  static const std::shared_ptr<const FormRules> no_rules = std::make_shared<const FormRules>();
  form_ = t.weights.size() == 0 ? no_rules
                                : std::make_shared<const FormRules>(FormRules::build([&](char32_t c) {
                                    return weighs_otherwise(view_, base, c);
                                  }));
  fast_ = std::make_shared<const std::array<CollationElement, kFastLimit>>(build_fast_table(view_));
  view_.fast = fast_->data();
}

Ordering Collator::compare_in(std::string_view a, std::string_view b, bool backward) const {
  if (a == b) return Ordering::Equal;
  // Canonically equivalent texts collate alike; a text already in the
  // collators' form (nearly all) is read as it is.
  std::string scratch_a, scratch_b;
  a = canonical_text(a, scratch_a, *form_);
  b = canonical_text(b, scratch_b, *form_);
  // Without digraphs every code point is its own unit, so a shared prefix
  // (a shared suffix, a tergo) adds the same elements to both sides at every
  // level and can be skipped, cut back to a code point boundary.
  if (view_.digraphs.empty()) {
    auto is_cont = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    std::size_t n = std::min(a.size(), b.size());
    std::size_t k = 0;
    if (!backward) {
      while (k < n && a[k] == b[k]) ++k;
      while (k > 0 && ((k < a.size() && is_cont(a[k])) || (k < b.size() && is_cont(b[k])))) --k;
      a.remove_prefix(k);
      b.remove_prefix(k);
    } else {
      while (k < n && a[a.size() - 1 - k] == b[b.size() - 1 - k]) ++k;
      while (k > 0 && is_cont(a[a.size() - k])) --k;
      a.remove_suffix(k);
      b.remove_suffix(k);
    }
  }
  if (Ordering o = compare_level<0>(view_, a, b, backward); o != Ordering::Equal) return o;
  if (Ordering o = compare_level<1>(view_, a, b, backward); o != Ordering::Equal) return o;
  if (view_.tertiary_mode == 0) return Ordering::Equal;
  return compare_level<2>(view_, a, b, backward);
}

Ordering Collator::compare(std::string_view a, std::string_view b) const { return compare_in(a, b, false); }
Ordering Collator::compare_atergo(std::string_view a, std::string_view b) const { return compare_in(a, b, true); }

void Collator::sort_key_in(std::string_view text, bool backward, std::string& out) const {
  std::string scratch;
  text = canonical_text(text, scratch, *form_);
  // The elements of a short text (nearly every one) stay on the stack.
  constexpr std::size_t kLocal = 64;
  CollationElement local[kLocal];
  std::vector<CollationElement> spilled;
  std::span<const CollationElement> elems;
  {
    ElementIterator it(view_, text, backward);
    std::size_t count = 0;
    CollationElement e;
    while (count < kLocal && it.next(e)) local[count++] = e;
    elems = std::span<const CollationElement>(local, count);
    if (count == kLocal && it.next(e)) {
      spilled.assign(local, local + kLocal);
      do {
        spilled.push_back(e);
      } while (it.next(e));
      elems = spilled;
    }
  }
  const std::size_t start = out.size();
  const std::size_t most = elems.size() * (4 + 2 + (view_.tertiary_mode ? 1 : 0)) + 6;
  // Every byte up to the returned size is written here, so the string is
  // never filled first only to be overwritten.
  out.resize_and_overwrite(start + most, [&](char* data, std::size_t) {
    char* p = data + start;
    for (CollationElement x : elems) {
      std::uint32_t v = primary_of(x);
      if (v == 0) continue;
      *p++ = static_cast<char>(v >> 24);
      *p++ = static_cast<char>(v >> 16);
      *p++ = static_cast<char>(v >> 8);
      *p++ = static_cast<char>(v);
    }
    for (int i = 0; i < 4; ++i) *p++ = 0;
    for (CollationElement x : elems) {
      std::uint32_t v = secondary_of(x);
      if (v == 0) continue;
      *p++ = static_cast<char>(v >> 8);
      *p++ = static_cast<char>(v);
    }
    if (view_.tertiary_mode != 0) {
      *p++ = 0;
      *p++ = 0;
      for (CollationElement x : elems) {
        std::uint32_t v = tertiary_key(x, view_.tertiary_mode);
        if (v != 0) *p++ = static_cast<char>(v);
      }
    }
    return static_cast<std::size_t>(p - data);
  });
}

void Collator::append_sort_key(std::string_view text, std::string& out) const { sort_key_in(text, false, out); }
void Collator::append_sort_key_atergo(std::string_view text, std::string& out) const { sort_key_in(text, true, out); }

std::vector<std::uint32_t> sort_order(const Collator& collator, std::span<const std::string_view> texts, bool atergo) {
  std::size_t bytes = 0;
  for (std::string_view t : texts) bytes += t.size();
  std::string arena;
  arena.reserve(bytes * 6 + texts.size() * 8);
  std::vector<std::size_t> offsets;
  offsets.reserve(texts.size() + 1);
  for (std::string_view t : texts) {
    offsets.push_back(arena.size());
    atergo ? collator.append_sort_key_atergo(t, arena) : collator.append_sort_key(t, arena);
  }
  offsets.push_back(arena.size());
  return order_by_keys(arena, offsets);
}

namespace {

// The first 32 bytes of a key, zero-padded, as four words whose integer
// order is the bytes' order on any host.
struct KeyWindow {
  std::array<std::uint64_t, 4> words;
};

KeyWindow key_window(const char* key, std::size_t size) {
  unsigned char bytes[32] = {};
  std::memcpy(bytes, key, std::min<std::size_t>(size, 32));
  KeyWindow w;
  for (std::size_t i = 0; i < 4; ++i) {
    std::uint64_t x = 0;
    for (std::size_t b = 0; b < 8; ++b) x = (x << 8) | bytes[8 * i + b];
    w.words[i] = x;
  }
  return w;
}

}  // namespace

std::vector<std::uint32_t> order_by_keys(std::string_view keys, std::span<const std::size_t> offsets) {
  const std::size_t n = offsets.empty() ? 0 : offsets.size() - 1;
  // Each entry carries its key's first 32 bytes: most comparisons decide
  // inside the array being sorted and never reach into the key buffer.
  struct Entry {
    KeyWindow window;
    std::uint32_t index;
    std::uint32_t size;  // capped; exact whenever it is 32 or less
  };
  std::vector<Entry> entries(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t size = offsets[i + 1] - offsets[i];
    entries[i] = Entry{key_window(keys.data() + offsets[i], size), static_cast<std::uint32_t>(i),
                       static_cast<std::uint32_t>(std::min<std::size_t>(size, 0xFFFFFFFFu))};
  }
  const auto tail = [&](std::uint32_t i) { return keys.substr(offsets[i] + 32, offsets[i + 1] - offsets[i] - 32); };
  // Indexes break ties, so the unstable sort gives the stable order.
  std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    for (std::size_t k = 0; k < 4; ++k)
      if (a.window.words[k] != b.window.words[k]) return a.window.words[k] < b.window.words[k];
    // Equal windows: a key that ends inside its window begins the other.
    if (a.size <= 32 || b.size <= 32) return a.size != b.size ? a.size < b.size : a.index < b.index;
    const int c = tail(a.index).compare(tail(b.index));
    return c != 0 ? c < 0 : a.index < b.index;
  });
  std::vector<std::uint32_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = entries[i].index;
  return order;
}

std::expected<std::pair<CollationTables, Tier>, CollatorError> build_tables(std::string_view contents, bool json) {
  auto base = base_table();
  if (!base) return std::unexpected(base.error());
  auto tailoring = [](TailoringError e) {
    CollatorError err;
    err.kind = CollatorError::Kind::Tailoring;
    err.tailoring = std::move(e);
    return std::unexpected(std::move(err));
  };
  CollationTables tables;
  Tier tier = Tier::Perfect;
  if (!json) {
    auto parsed = OrderedTailoring::parse(contents);
    if (!parsed) return tailoring(parsed.error());
    auto resolved = resolve_ordered(*parsed, **base);
    if (!resolved) return tailoring(resolved.error());
    tables.weights = std::move(resolved->weights);
    tables.reorder = resolved->reorder;
    tier = parsed->tier.value_or(Tier::Perfect);
  } else {
    auto fold = fold_table();
    if (!fold) return std::unexpected(fold.error());
    auto def = parse_definition(contents);
    if (!def) return tailoring(def.error());
    auto built = build_weighted(*def, **base, **fold);
    if (!built) return tailoring(built.error());
    tables.weighted = true;
    tables.digraphs = std::move(built->digraphs);
    tables.first_letters = std::move(built->first_letters);
    tables.second_letters = std::move(built->second_letters);
    tables.decompositions = std::move(built->decompositions);
    tables.weights = std::move(built->weights);
    tables.reorder = built->reorder;
    tier = def->tier;
  }
  return std::pair{std::move(tables), tier};
}

// A collator for the request, its tables from the per-file cache below.
std::expected<Collator, CollatorError> build_collator(LocaleRequest request) {
  auto source = find_locale(request.name);
  if (!source) return std::unexpected(source.error());
  if (!*source) {
    CollatorError e;
    e.kind = CollatorError::Kind::UnknownLocale;
    e.locale = request.name;
    return std::unexpected(std::move(e));
  }
  const LocaleSource& src = **source;
  auto unsupported = [&] {
    CollatorError e;
    e.kind = CollatorError::Kind::Unsupported;
    e.locale = request.name;
    return std::unexpected(std::move(e));
  };
  if (src.kind == LocaleSource::Kind::Unsupported) return unsupported();
  auto base = base_table();
  if (!base) return std::unexpected(base.error());
  if (src.kind == LocaleSource::Kind::Root) {
    auto root = root_collator();
    if (!root) return root;
    return Collator(std::move(request.name), root->tables_, **base, nullptr, request.tertiary_mode, Tier::Perfect);
  }

  // Built tables are immutable and depend only on the file: build each file
  // once per process and share it between collators.
  static std::mutex mutex;
  static std::map<const char*, Built> cache;
  Built built;
  {
    std::lock_guard lock(mutex);
    auto it = cache.find(src.contents.data());
    if (it == cache.end()) {
      Built fresh;
      auto tables = build_tables(src.contents, src.format == TailoringFormat::Json);
      if (tables) {
        fresh.tables = std::make_shared<const CollationTables>(std::move(tables->first));
        fresh.tier = tables->second;
      } else {
        fresh.error = tables.error();
      }
      it = cache.emplace(src.contents.data(), std::move(fresh)).first;
    }
    built = it->second;
  }
  if (built.error) return std::unexpected(*built.error);
  if (built.tier == Tier::Approximate && !request.allow_approximate) {
    CollatorError e;
    e.kind = CollatorError::Kind::ApproximateRequiresOptIn;
    e.locale = request.name;
    return std::unexpected(std::move(e));
  }
  if (built.tier == Tier::Unsupported) return unsupported();
  const FoldTable* fold = nullptr;
  if (built.tables->weighted) {
    auto f = fold_table();
    if (!f) return std::unexpected(f.error());
    fold = *f;
  }
  return Collator(std::move(request.name), built.tables, **base, fold, request.tertiary_mode, built.tier);
}

std::expected<Collator, CollatorError> collator_for(LocaleRequest request) {
  // Collators are immutable: one per (locale name, mode) serves the whole
  // process, so a stage asking per run rebuilds nothing. Names come from
  // queries, so the cache stops growing at a fixed size; failures are not
  // kept (they are cheap and their messages name the request).
  using Key = std::tuple<std::string, std::uint8_t, bool>;
  static std::mutex mutex;
  static std::map<Key, Collator> cache;
  constexpr std::size_t kMaxCached = 256;
  Key key{request.name, request.tertiary_mode, request.allow_approximate};
  {
    std::lock_guard lock(mutex);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
  }
  auto built = build_collator(std::move(request));
  if (built) {
    std::lock_guard lock(mutex);
    if (cache.size() < kMaxCached) cache.emplace(std::move(key), *built);
  }
  return built;
}

std::expected<Collator, CollatorError> make_collator(std::string name, CollationTables tables,
                                                     std::uint8_t tertiary_mode, Tier tier) {
  auto base = base_table();
  if (!base) return std::unexpected(base.error());
  const FoldTable* fold = nullptr;
  if (tables.weighted) {
    auto f = fold_table();
    if (!f) return std::unexpected(f.error());
    fold = *f;
  }
  return Collator(std::move(name), std::make_shared<const CollationTables>(std::move(tables)), **base, fold,
                  tertiary_mode, tier);
}

std::expected<Collator, CollatorError> root_collator() {
  auto base = base_table();
  if (!base) return std::unexpected(base.error());
  // The empty tailoring: no weights, no reorder table.
  static const std::shared_ptr<const CollationTables> empty = std::make_shared<const CollationTables>();
  return Collator("root", empty, **base, nullptr, 0, Tier::Perfect);
}

}  // namespace vesko::bellune
