#include "exec/commands/ordering.hpp"

#include <algorithm>
#include <bit>
#include <string_view>
#include <unordered_map>

#include "bellune/src/collator.hpp"
#include "error/interrupt.hpp"
#include "exec/commands/function_args.hpp"
#include "exec/commands/stopping_sort.hpp"
#include "exec/run/run.hpp"
#include "platform/mapped_array.hpp"
#include "value/key_hash.hpp"

namespace vesko {

namespace {

std::string no_collation(const std::string& locale) { return "no collation for locale " + locale; }

}  // namespace

namespace stdlib {

std::expected<std::unique_ptr<bellune::Collator>, std::string> run_collator() {
  const std::optional<std::string> locale = run::collation_locale();
  if (!locale) return nullptr;
  auto found = bellune::collator_for(bellune::LocaleRequest{*locale, true, 0});
  if (!found) return std::unexpected(no_collation(*locale));
  return std::make_unique<bellune::Collator>(std::move(*found));
}

}  // namespace stdlib

}  // namespace vesko

namespace vesko::commands {

namespace {

// The comparator of one sort stage, chosen from its literal arguments.
struct SortChoice {
  std::optional<bellune::Collator> collator;
  bool atergo = false;
  bool refused = false;  // a locale without collation: the run is refused
};

std::optional<bellune::Collator> collator_or_refusal(std::string_view command, const std::string& locale) {
  auto found = bellune::collator_for(bellune::LocaleRequest{locale, true, 0});
  if (found) return std::move(*found);
  // Never a silent fall back to another order: the run is refused.
  run::note_diagnostic(std::string(command) + ": " + no_collation(locale));
  return std::nullopt;
}

SortChoice sort_choice(const NamedCall& call) {
  SortChoice choice;
  bool locale_seen = false;
  for (const Box<CommandArg>& arg : call.operands) {
    const auto* lit = arg->as<CommandArg::Literal>();
    if (lit == nullptr) continue;
    if (lit->value.is_text() && lit->value.text() == "atergo") {
      choice.atergo = true;
      continue;
    }
    if (locale_seen) continue;
    locale_seen = true;
    std::string locale;
    value::write_text(lit->value, locale);
    choice.collator = collator_or_refusal(call.name, locale);
    choice.refused = !choice.collator;
  }
  return choice;
}

// What a capsa is sorted by: its topic, else its node's content, made into
// `made` only while its key is taken, so that no node's content outlives its
// key; none for a node capsa when no content is given.
const Value* sort_subject(const CapsaItem& c, const NodeContent* content, Value& made) {
  if (c.topic) return &*c.topic;
  if (content == nullptr) return nullptr;
  made = (*content)(c.node);
  return &made;
}

// A text is read where it lies; any other value is written out into
// `scratch`, which the view then borrows.
std::string_view subject_text(const Value* v, std::string& scratch) {
  if (v != nullptr && v->is_text()) return v->text();
  scratch.clear();
  if (v != nullptr && !v->is_null()) value::write_text(*v, scratch);
  return scratch;
}

// The text with its characters in reverse order, each character's bytes
// kept: byte order of these equals code point order read from the end.
void append_reversed_chars(std::string_view s, std::string& out) {
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    out.append(s.substr(start, end - start));
    end = start;
  }
}

// Puts the capsa at order[k] in place k, moving each capsa once along the
// cycles of the permutation: no second array of rows is made, faulted in and
// torn down. A cursor runs a few moves ahead on the cycle and reads its rows
// in before their turn. `order` is used up.
void permute_in_place(std::vector<CapsaItem>& capsae, std::vector<std::uint32_t>& order) {
  constexpr std::size_t kAhead = 6;
  const auto read_ahead = [&](std::size_t i) {
    const char* row = reinterpret_cast<const char*>(&capsae[i]);
    for (std::size_t line = 0; line < sizeof(CapsaItem); line += 64) __builtin_prefetch(row + line);
  };
  const std::size_t n = order.size();
  for (std::size_t start = 0; start < n; ++start) {
    if (order[start] == start) continue;  // in place, or placed by an earlier cycle
    CapsaItem held = std::move(capsae[start]);
    std::size_t ahead = order[start];
    for (std::size_t a = 0; a < kAhead && ahead != start; ++a) {
      read_ahead(ahead);
      ahead = order[ahead];
    }
    for (std::size_t k = start;;) {
      const std::size_t from = order[k];
      order[k] = static_cast<std::uint32_t>(k);
      if (from == start) {
        capsae[k] = std::move(held);
        break;
      }
      if (ahead != start) {
        read_ahead(ahead);
        ahead = order[ahead];
      }
      capsae[k] = std::move(capsae[from]);
      k = from;
    }
  }
}

// After a reorder, rows would free the storage of their parts in the new
// order, scattered over the heap the parts were allocated into in input
// order; the allocator pays for that far more than the sort costs. So the
// block of parts a row holds alone, and each part in it that it holds alone,
// are copied afresh in the new order, and the old storage is let go in input
// order. Shared storage stays shared; a group's members are a shared run of
// capsae and stay as they are.
class BlockRenewal {
 public:
  void read_ahead(const CapsaItem& far, const CapsaItem&, std::uint32_t) const {
    __builtin_prefetch(&far.rare());
  }
  void renew(CapsaItem& row, std::uint32_t input, std::size_t rows) {
    if (!row.holds_rare_alone()) return;
    if (old_.empty()) old_.resize(rows);
    row.renew_rare(old_[input]);
  }

 private:
  std::vector<CapsaItem> old_;  // the emptied blocks by input position; released in that order
};

template <class T>
class PartRenewal {
 public:
  explicit PartRenewal(SparseList<T> CapsaRare::*part) : part_(part) {}

  // The storage sits at scattered addresses: a row's block is read in two
  // steps ahead of its turn, the block first, then the items it points to.
  void read_ahead(const CapsaItem& far, const CapsaItem& near, std::uint32_t near_input) const {
    __builtin_prefetch(&(far.rare().*part_).view());
    __builtin_prefetch((near.rare().*part_).view().data());
    if (!old_.empty()) __builtin_prefetch(&old_[near_input]);
  }
  void renew(CapsaItem& row, std::uint32_t input, std::size_t rows) {
    if (!row.holds_rare_alone() || !(row.rare().*part_).holds_alone()) return;
    SparseList<T>& list = row.edit_rare().*part_;
    if (old_.empty()) old_.resize(rows);
    old_[input] = std::move(list);
    list = old_[input].view();
  }

 private:
  SparseList<T> CapsaRare::*part_;
  std::vector<SparseList<T>> old_;  // by input position; released in that order
};

template <class... Renewals>
void renew_parts(std::vector<CapsaItem>& sorted, const std::vector<std::uint32_t>& from, Renewals... renewals) {
  constexpr std::size_t kAhead = 16;
  const std::size_t n = sorted.size();
  for (std::size_t k = 0; k < n; ++k) {
    if (k + 2 * kAhead < n) (renewals.read_ahead(sorted[k + 2 * kAhead], sorted[k + kAhead], from[k + kAhead]), ...);
    (renewals.renew(sorted[k], from[k], n), ...);
  }
}

void apply_order(std::vector<CapsaItem>& capsae, std::vector<std::uint32_t> order) {
  const std::vector<std::uint32_t> from = order;
  permute_in_place(capsae, order);
  renew_parts(capsae, from, BlockRenewal(), PartRenewal(&CapsaRare::registers), PartRenewal(&CapsaRare::captures),
              PartRenewal(&CapsaRare::named_captures), PartRenewal(&CapsaRare::marks),
              PartRenewal(&CapsaRare::joined));
}

std::vector<std::uint32_t> identity_order(std::size_t n) {
  std::vector<std::uint32_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  return order;
}

// Under a chosen comparator topics compare as their text forms: one key per
// capsa in one buffer, then one stable sort on the key bytes.
void sort_by_text_forms(std::vector<CapsaItem>& capsae, const NodeContent* content, const SortChoice& choice) {
  const std::size_t n = capsae.size();
  std::string keys;
  // Room for the keys of short words; longer ones grow the buffer.
  keys.reserve(n * (choice.collator ? 64 : 16));
  std::vector<std::size_t> offsets;
  offsets.reserve(n + 1);
  offsets.push_back(0);
  std::string scratch;
  Value made;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view text = subject_text(sort_subject(capsae[i], content, made), scratch);
    if (choice.collator) {
      if (choice.atergo) {
        choice.collator->append_sort_key_atergo(text, keys);
      } else {
        choice.collator->append_sort_key(text, keys);
      }
    } else {
      append_reversed_chars(text, keys);
    }
    offsets.push_back(keys.size());
  }
  apply_order(capsae, bellune::order_by_keys(keys, offsets));
}

// A sort key in 16 bytes, its kind kept apart: a Number's position on the
// axis and tie-break, a Period's grain and start, a Bool's flag, or for a
// key with a text (Text, List, Other) its text's length and place among the
// keys' texts.
struct PackedKey {
  std::uint64_t bits = 0;
  std::int64_t exact = 0;

  static PackedKey of(const value::SortKeyHead& h) {
    PackedKey p;
    p.exact = h.exact;
    if (h.kind == value::SortKey::Number) p.bits = std::bit_cast<std::uint64_t>(h.number);
    else if (h.kind == value::SortKey::Period) p.bits = h.precision;
    else if (h.kind == value::SortKey::Bool) p.bits = h.flag ? 1 : 0;
    return p;
  }
  value::SortKeyHead head(value::SortKey::Kind kind) const {
    switch (kind) {
      case value::SortKey::Bool: return value::SortKeyHead{kind, bits != 0, 0, 0.0, 0};
      case value::SortKey::Number: return value::SortKeyHead{kind, false, 0, number(), exact};
      case value::SortKey::Period: return value::SortKeyHead{kind, false, static_cast<std::uint8_t>(bits), 0.0, exact};
      default: return value::SortKeyHead{kind};
    }
  }
  double number() const { return std::bit_cast<double>(bits); }
  std::size_t text_at() const { return static_cast<std::size_t>(exact); }
  std::size_t length() const { return static_cast<std::size_t>(bits); }
};
static_assert(sizeof(PackedKey) == 16);

// A growing array on the heap while it is small, in a mapping of its own
// once it is large: the pages of a large one go back to the system when it
// goes, so the heap keeps none of them for later stages to sit on, and a
// small one costs no call to the system.
template <class T>
class SpillArray {
 public:
  std::size_t size() const { return mapped_ ? large_.size() : small_.size(); }
  const T* data() const { return mapped_ ? large_.data() : small_.data(); }
  const T& operator[](std::size_t i) const { return data()[i]; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size(); }
  void append(const T* from, std::size_t n) {
    if (!mapped_ && (small_.size() + n) * sizeof(T) > kSmallBytes) {
      large_.append(small_.data(), small_.size());
      small_ = {};
      mapped_ = true;
    }
    if (mapped_) large_.append(from, n);
    else small_.insert(small_.end(), from, from + n);
  }
  void push_back(const T& v) { append(&v, 1); }

 private:
  static constexpr std::size_t kSmallBytes = std::size_t{256} << 10;
  std::vector<T> small_;
  platform::MappedArray<T> large_;
  bool mapped_ = false;
};

// The keys of one sort and their texts.
struct PackedKeys {
  SpillArray<PackedKey> keys;
  SpillArray<value::SortKey::Kind> kinds;
  SpillArray<char> texts;

  std::string_view text(const PackedKey& k) const { return std::string_view(texts.data() + k.text_at(), k.length()); }
};

std::strong_ordering compare_packed(std::uint32_t i, std::uint32_t j, const PackedKeys& all) {
  const value::SortKey::Kind a = all.kinds[i], b = all.kinds[j];
  if (a != b) return a <=> b;
  if (!value::key_has_text(a)) return value::compare_key_heads(all.keys[i].head(a), all.keys[j].head(b));
  const int t = all.text(all.keys[i]).compare(all.text(all.keys[j]));
  return t < 0 ? std::strong_ordering::less : t > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

// The stable order of keys that are all numbers: each as two integers and
// its place, sorted where they lie rather than through their places.
std::vector<std::uint32_t> number_order(const SpillArray<PackedKey>& keys) {
  struct Entry {
    std::int64_t rank;
    std::int64_t exact;
    std::uint32_t at;
  };
  std::vector<Entry> entries;
  entries.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    entries.push_back(Entry{value::number_rank(keys[i].number()), keys[i].exact, static_cast<std::uint32_t>(i)});
  }
  // The place breaks ties: the order is the stable one.
  std::sort(entries.begin(), entries.end(), stopping_less([](const Entry& a, const Entry& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.exact != b.exact) return a.exact < b.exact;
    return a.at < b.at;
  }));
  std::vector<std::uint32_t> order;
  order.reserve(entries.size());
  for (const Entry& e : entries) order.push_back(e.at);
  return order;
}

// The value order of sort keys; with a run collator, plain texts among
// themselves by their collation keys. A node capsa's content is made, keyed
// and let go in turn.
void sort_by_values(std::vector<CapsaItem>& capsae, const NodeContent* content, const bellune::Collator* run_collator,
                    const UnitLookup& units) {
  const std::size_t n = capsae.size();
  PackedKeys all;
  std::string text, collated;
  Value made;
  for (std::size_t i = 0; i < n; ++i) {
    const Value* subject = sort_subject(capsae[i], content, made);
    PackedKey p;
    value::SortKey::Kind kind = value::SortKey::Null;
    if (subject != nullptr) {
      text.clear();
      const value::SortKeyHead head = value::sort_key_head(*subject, text, units);
      kind = head.kind;
      p = PackedKey::of(head);
      const bool plain_text = subject->is_text();
      made = Value();
      if (value::key_has_text(kind)) {
        std::string_view stored = text;
        if (run_collator != nullptr && kind == value::SortKey::Text && plain_text) {
          collated.clear();
          run_collator->append_sort_key(text, collated);
          stored = collated;
        }
        p.exact = static_cast<std::int64_t>(all.texts.size());
        p.bits = stored.size();
        all.texts.append(stored.data(), stored.size());
      }
    }
    all.keys.push_back(p);
    all.kinds.push_back(kind);
  }
  if (std::all_of(all.kinds.begin(), all.kinds.end(), [](value::SortKey::Kind k) { return k == value::SortKey::Number; })) {
    apply_order(capsae, number_order(all.keys));
    return;
  }
  // The place breaks ties: the order is the stable one, with no buffer of
  // a stable sort's own beside the keys.
  std::vector<std::uint32_t> order = identity_order(n);
  std::sort(order.begin(), order.end(), stopping_less([&](std::uint32_t a, std::uint32_t b) {
    const std::strong_ordering c = compare_packed(a, b, all);
    return c != 0 ? c < 0 : a < b;
  }));
  apply_order(capsae, std::move(order));
}

void sort_stage(const NamedCall& call, std::vector<CapsaItem>& capsae, const NodeContent* content,
                const UnitLookup& units) {
  // Built even for fewer than two capsae, so a locale without collation is
  // reported whatever the input.
  const SortChoice choice = sort_choice(call);
  if (choice.refused) return;
  if (choice.collator || choice.atergo) {
    if (capsae.size() > 1) sort_by_text_forms(capsae, content, choice);
    return;
  }
  auto collator = stdlib::run_collator();
  if (!collator) {
    run::note_diagnostic(call.name + ": " + collator.error());
    return;
  }
  if (capsae.size() > 1) sort_by_values(capsae, content, collator->get(), units);
  // A signal ended the sort early: its order is not the answer.
  if (interrupt::stopped()) run::note_diagnostic(interrupt::kInterruptedMessage);
}

// A value capsa is told apart by its topic's key, a node capsa by what its
// node holds (the same node, or two holding equal content, are one); the two
// kinds never match each other. A node's content is made only for its key.
void unique_stage(std::vector<CapsaItem>& capsae, const NodeContent* content, const UnitLookup& units) {
  using KeyTable = std::unordered_map<value::SortKey, std::size_t, value::SeededKeyHash, value::SortKeyEqual>;
  std::unordered_map<NodeId, std::size_t> by_node;
  KeyTable by_value(0, value::process_key_hash(), value::SortKeyEqual{});
  KeyTable by_content(0, value::process_key_hash(), value::SortKeyEqual{});
  // Sized once for the input: growing a table rehashes every key it holds.
  std::size_t nodes = 0;
  for (const CapsaItem& c : capsae) nodes += c.topic ? 0 : 1;
  by_node.reserve(nodes);
  if (content != nullptr) by_content.reserve(nodes);
  by_value.reserve(capsae.size() - nodes);
  std::vector<CapsaItem> out;
  out.reserve(capsae.size());
  for (std::size_t i = 0; i < capsae.size(); ++i) {
    CapsaItem& c = capsae[i];
    std::size_t kept = out.size();
    bool fresh = false;
    if (!c.topic) {
      auto [it, inserted] = by_node.try_emplace(c.node, out.size());
      if (inserted && content != nullptr) {
        auto [at, first] = by_content.try_emplace(value::sort_key((*content)(c.node), units), out.size());
        it->second = at->second;
        inserted = first;
      }
      kept = it->second;
      fresh = inserted;
    } else {
      auto [it, inserted] = by_value.try_emplace(value::sort_key(*c.topic, units), out.size());
      kept = it->second;
      fresh = inserted;
    }
    if (fresh) {
      out.push_back(std::move(c));
    } else {
      out[kept].nodes.extend_unique(c.nodes);
    }
  }
  capsae = std::move(out);
}

}  // namespace

void order_prepared(const NamedCall& call, std::vector<CapsaItem>& capsae, const NodeContent* content,
                    const UnitLookup& units) {
  const std::string_view name = call.name;
  if (name == "sort") {
    sort_stage(call, capsae, content, units);
  } else if (cuts_stream(name)) {
    cut_stream(call, capsae);
  } else if (name == "unique") {
    unique_stage(capsae, content, units);
  }
}

}  // namespace vesko::commands
