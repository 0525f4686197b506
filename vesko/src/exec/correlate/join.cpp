/*
 * Separates the conditions that depend on a driver row from those a part can test by itself, and
 * files places under key texts for lookup by equality. Syntax probes decide which conditions
 * depend on the row; prepare_part moves these out of the part, and find_index_key picks from a
 * condition an equality that an index can serve. JoinIndex is an open-addressing table whose long
 * keys and multiple places sit in a side list. A per-thread stack of frames tells running code
 * which join is innermost.
 */
#include "exec/correlate/join.hpp"

#include <algorithm>
#include <cstring>

#include "ast/chain.hpp"
#include "reflect/analyses.hpp"
#include "value/key_hash.hpp"

namespace vesko::correlate {

namespace {

thread_local std::vector<JoinFrame> join_frames;

// What of the driver row a condition reads, anywhere in it.
class RowReadProbe : public reflect::SyntaxVisitor {
 public:
  bool found = false;

 protected:
  void visit_operand(const Operand& operand) override {
    if (found) return;
    // A context operand counts only when it carries an index; a bare one falls through to the
    // walk, as its nested operands may still read the row.
    switch (operand.kind()) {
      case OperandKind::Context: found = std::get<Operand::Context>(operand.form).index.has_value(); break;
      case OperandKind::Outer:
      case OperandKind::Recall:
      case OperandKind::PeerReg:
      case OperandKind::Topic:
      case OperandKind::Ordinal:
      case OperandKind::Capture:
      case OperandKind::Captures: found = true; break;
      case OperandKind::Path: found = reflect::starts_at_mark(std::get<Operand::Path>(operand.form).branch.start); break;
      default: break;
    }
    if (!found) walk_operand(operand);
  }
};

class ArrivedEdgesProbe : public reflect::SyntaxVisitor {
 public:
  bool found = false;

 protected:
  void visit_operand(const Operand& operand) override {
    if (found) return;
    if (operand.kind() == OperandKind::Edges) {
      found = true;
      return;
    }
    walk_operand(operand);
  }
};

class JoinRefProbe : public reflect::SyntaxVisitor {
 public:
  JoinRefs refs;

 protected:
  void visit_operand(const Operand& operand) override {
    if (const auto* c = std::get_if<Operand::Context>(&operand.form); c != nullptr && c->index) {
      refs.push_back(*c->index);
    }
    walk_operand(operand);
  }
};

// "::name" read at the candidate itself.
const std::string* plain_property(const Operand& operand) {
  const auto* path = std::get_if<Operand::Path>(&operand.form);
  if (path == nullptr) return nullptr;
  const Branch& b = path->branch;
  if (!std::holds_alternative<PathStart::Relative>(b.start.form) || !b.elements.empty() || b.expression_head ||
      !b.projection || b.projection->kind != ProjectionKind::Property || !b.projection->key) {
    return nullptr;
  }
  return &*b.projection->key;
}

// Both add and find hash through here, so a key meets the same seed on either side.
std::uint64_t key_hash(std::string_view key) {
  const value::SeededKeyHash& seed = value::process_key_hash();
  SipHasher<1, 3> h(seed.k0, seed.k1);
  h.update(key.data(), key.size());
  return h.finish();
}

}  // namespace

JoinIndex::JoinIndex(std::size_t expected) {
  // The slot count stays a power of two because probing wraps with a mask. An expected 10 keys
  // gives 32 slots, since 16 is below 20.
  std::size_t n = 16;
  while (n < expected * 2) n *= 2;
  slots_.resize(n);
}

bool JoinIndex::holds(const Slot& s, std::string_view key, std::uint64_t hash) const {
  if (s.hash != hash) return false;
  // Spill numbers are one-based, leaving 0 to mean that a slot has no spill. Only a long key is
  // stored in its spill; a short key stays in the slot even once its places have moved out.
  if (s.length == kLong) return spills_[s.spill - 1].key == key;
  return s.length == key.size() && std::memcmp(s.key, key.data(), key.size()) == 0;
}

// Linear probing that ends at the key's own slot or at the first unused one. It has no other exit,
// so the table must always keep an unused slot; add sees to that by growing before it is more than
// half full.
std::size_t JoinIndex::locate(std::string_view key, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.used == 0 || holds(s, key, hash)) return i;
  }
}

// An unknown key gives an empty result. Otherwise the span points into the slot or its spill, so a
// later add, which may move either, can leave it dangling.
JoinIndex::Filed JoinIndex::find(std::string_view key) const {
  const Slot& s = slots_[locate(key, key_hash(key))];
  if (s.used == 0) return {};
  if (s.spill == 0) return Filed{std::span<const std::uint32_t>(&s.first, 1), s.exact};
  return Filed{spills_[s.spill - 1].places, s.exact};
}

void JoinIndex::add(std::string_view key, std::uint32_t place, bool exact) {
  // Growing has to come before the slot is located, since it moves every slot. With 16 slots, the
  // ninth key doubles them to 32.
  if ((count_ + 1) * 2 > slots_.size()) grow();
  const std::uint64_t hash = key_hash(key);
  Slot& s = slots_[locate(key, hash)];
  if (s.used == 0) {
    s.used = 1;
    s.hash = hash;
    s.first = place;
    s.exact = exact;
    if (key.size() <= kInline) {
      s.length = static_cast<std::uint8_t>(key.size());
      std::memcpy(s.key, key.data(), key.size());
    } else {
      s.length = kLong;
      spills_.push_back(Spill{std::string(key), {place}});
      s.spill = static_cast<std::uint32_t>(spills_.size());
    }
    ++count_;
    return;
  }
  // One inexact filing marks the whole key inexact, and later exact ones do not restore it.
  s.exact = s.exact && exact;
  if (s.spill == 0) {
    if (s.first == place) return;
    // The second distinct place moves both into a spill with an empty key, as the slot still holds
    // the short key. From then on `first` is no longer read.
    spills_.push_back(Spill{{}, {s.first, place}});
    s.spill = static_cast<std::uint32_t>(spills_.size());
    return;
  }
  std::vector<std::uint32_t>& places = spills_[s.spill - 1].places;
  // Only the last place is compared, so a place is filed once when its repeats come in succession.
  if (places.back() != place) places.push_back(place);
}

void JoinIndex::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.size() * 2, Slot{});
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.used == 0) continue;
    // Keys in the old table are distinct, so the first free slot will do without comparing them.
    // The stored hash saves rehashing, and spill numbers stay valid because the spills do not
    // move.
    std::size_t i = s.hash & mask;
    while (slots_[i].used != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

std::size_t& join_nesting() {
  thread_local std::size_t depth = 0;
  return depth;
}

// The pointer is good only until the next ActiveJoin is made or ended, as the frames live in a
// vector.
const JoinFrame* active_join() { return join_frames.empty() ? nullptr : &join_frames.back(); }

ActiveJoin::ActiveJoin(const JoinState* state, const Binding* fixed, bool edgeless) {
  join_frames.push_back({state, fixed, edgeless});
}
// Pops whichever frame is last, so these objects must end in the reverse order of their making, on
// the same thread.
ActiveJoin::~ActiveJoin() { join_frames.pop_back(); }

const JoinRefs& JoinState::refs_of(const Predicate& condition) const {
  // The cache is keyed by the condition's address: a condition must not be moved or replaced while
  // this state is in use.
  auto it = refs.find(&condition);
  if (it == refs.end()) it = refs.emplace(&condition, joined_refs(condition)).first;
  return it->second;
}

bool is_join_condition(const Predicate& condition) {
  RowReadProbe probe;
  probe.walk_predicate(condition);
  return probe.found;
}

bool reads_arrived_edges(const Query& query) {
  ArrivedEdgesProbe probe;
  probe.walk_query(query);
  return probe.found;
}

JoinRefs joined_refs(const Predicate& condition) {
  JoinRefProbe probe;
  probe.walk_predicate(condition);
  // Sorted with duplicates dropped: reads of 2, 0 and 2 give 0, 2.
  std::sort(probe.refs.begin(), probe.refs.end());
  probe.refs.erase(std::unique(probe.refs.begin(), probe.refs.end()), probe.refs.end());
  return std::move(probe.refs);
}

// Works on a copy, leaving the caller's part as it was. Only the last element of each path is
// looked at, and only if it is a step; the conditions of all paths end up in one list, in path
// order.
PreparedPart prepare_part(const Query& part) {
  PreparedPart out{part, {}};
  for (Branch& path : out.query.branches) {
    if (path.elements.empty()) continue;
    auto* step = std::get_if<Step>(&path.elements.back().element);
    if (step == nullptr) continue;
    std::vector<BracketPredicate> kept;
    kept.reserve(step->predicates.size());
    for (BracketPredicate& p : step->predicates) {
      auto* where = std::get_if<BracketPredicate::Where>(&p.form);
      if (where != nullptr && is_join_condition(*where->condition)) {
        out.conditions.push_back(std::move(*where->condition));
      } else {
        kept.push_back(std::move(p));
      }
    }
    step->predicates = std::move(kept);
  }
  return out;
}

std::optional<IndexableEquality> find_index_key(const Predicate& condition) {
  if (std::holds_alternative<Predicate::And>(condition.form)) {
    // The terms of a "&&" chain in order, from a list: it nests as deep as it is long.
    std::optional<IndexableEquality> found;
    // Returning false ends the walk, so the first term that qualifies wins.
    chain::each_left_term<Predicate::And>(condition, [&found](const Predicate& term) {
      found = find_index_key(term);
      return !found;
    });
    return found;
  }
  const auto* c = std::get_if<Predicate::Compare>(&condition.form);
  if (c == nullptr || c->op != CompareOp::Eq) return std::nullopt;
  const auto is_row_side = [](const Operand& o) { return std::holds_alternative<Operand::Outer>(o.form); };
  // The property must be read at the candidate itself and the other side must be an outer operand
  // as a whole. The result keeps the candidate's side first, whichever way round the equality was
  // written, and its pointers borrow from the condition.
  if (const std::string* name = plain_property(*c->left); name != nullptr && is_row_side(*c->right)) {
    return IndexableEquality{*name, c->left.get(), c->right.get()};
  }
  if (const std::string* name = plain_property(*c->right); name != nullptr && is_row_side(*c->left)) {
    return IndexableEquality{*name, c->right.get(), c->left.get()};
  }
  return std::nullopt;
}

}  // namespace vesko::correlate
