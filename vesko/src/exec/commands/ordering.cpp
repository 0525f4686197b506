#include "exec/commands/ordering.hpp"

#include <algorithm>
#include <unordered_map>

#include "bellune/src/collator.hpp"
#include "exec/commands/function_args.hpp"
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

// What the capsa at input position i is sorted by: its topic, else its
// node's content; none for a node capsa without one given.
const Value* sort_subject(const CapsaItem& c, std::size_t i, std::span<const Value> node_values) {
  if (c.topic) return &*c.topic;
  return i < node_values.size() ? &node_values[i] : nullptr;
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
void sort_by_text_forms(std::vector<CapsaItem>& capsae, std::span<const Value> node_values, const SortChoice& choice) {
  const std::size_t n = capsae.size();
  std::string keys;
  // Room for the keys of short words; longer ones grow the buffer.
  keys.reserve(n * (choice.collator ? 64 : 16));
  std::vector<std::size_t> offsets;
  offsets.reserve(n + 1);
  offsets.push_back(0);
  std::string scratch;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view text = subject_text(sort_subject(capsae[i], i, node_values), scratch);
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

// The value order of sort keys; with a run collator, plain texts among
// themselves by their collation keys.
void sort_by_values(std::vector<CapsaItem>& capsae, std::span<const Value> node_values,
                    const bellune::Collator* run_collator, const UnitLookup& units) {
  const std::size_t n = capsae.size();
  std::vector<value::SortKey> keys;
  keys.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Value* subject = sort_subject(capsae[i], i, node_values);
    keys.push_back(subject != nullptr ? value::sort_key(*subject, units) : value::SortKey{});
    value::SortKey& k = keys.back();
    if (run_collator != nullptr && k.kind == value::SortKey::Text && subject != nullptr && subject->is_text()) {
      std::string collated;
      run_collator->append_sort_key(k.text, collated);
      k.text = std::move(collated);
    }
  }
  std::vector<std::uint32_t> order = identity_order(n);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return value::compare_sort_keys(keys[a], keys[b]) < 0; });
  apply_order(capsae, std::move(order));
}

void sort_stage(const NamedCall& call, std::vector<CapsaItem>& capsae, std::span<const Value> node_values,
                const UnitLookup& units) {
  // Built even for fewer than two capsae, so a locale without collation is
  // reported whatever the input.
  const SortChoice choice = sort_choice(call);
  if (choice.refused) return;
  if (choice.collator || choice.atergo) {
    if (capsae.size() > 1) sort_by_text_forms(capsae, node_values, choice);
    return;
  }
  auto collator = stdlib::run_collator();
  if (!collator) {
    run::note_diagnostic(call.name + ": " + collator.error());
    return;
  }
  if (capsae.size() > 1) sort_by_values(capsae, node_values, collator->get(), units);
}

// A node capsa is told apart by its node, a value capsa by its topic's key:
// the two never match each other.
void unique_stage(std::vector<CapsaItem>& capsae, const UnitLookup& units) {
  std::unordered_map<NodeId, std::size_t> by_node;
  std::unordered_map<value::SortKey, std::size_t, value::SeededKeyHash, value::SortKeyEqual> by_value(
      0, value::process_key_hash(), value::SortKeyEqual{});
  std::vector<CapsaItem> out;
  out.reserve(capsae.size());
  for (std::size_t i = 0; i < capsae.size(); ++i) {
    CapsaItem& c = capsae[i];
    std::size_t* kept = nullptr;
    bool fresh = false;
    if (!c.topic) {
      auto [it, inserted] = by_node.try_emplace(c.node, out.size());
      kept = &it->second;
      fresh = inserted;
    } else {
      auto [it, inserted] = by_value.try_emplace(value::sort_key(*c.topic, units), out.size());
      kept = &it->second;
      fresh = inserted;
    }
    if (fresh) {
      out.push_back(std::move(c));
    } else {
      out[*kept].nodes.extend_unique(c.nodes);
    }
  }
  capsae = std::move(out);
}

}  // namespace

void order_prepared(const NamedCall& call, std::vector<CapsaItem>& capsae, std::span<const Value> node_values,
                    const UnitLookup& units) {
  const std::string_view name = call.name;
  if (name == "sort") {
    sort_stage(call, capsae, node_values, units);
  } else if (cuts_stream(name)) {
    cut_stream(call, capsae);
  } else if (name == "unique") {
    unique_stage(capsae, units);
  }
}

}  // namespace vesko::commands
