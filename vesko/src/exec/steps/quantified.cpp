/*
 * Supplies the untemplated half of group evaluation: sets of visited nodes, refusal texts, the
 * nesting counter and the merging of equal walks. Hashes come first throughout: a set, a register
 * list and an edge each reduce to 64 bits, merge_walks looks a walk up by their combination, and
 * same_walk then compares the contents, so a collision costs time but never joins two different
 * walks. The nesting counter is the one piece of state kept between calls, one per thread.
 */
#include "exec/steps/quantified.hpp"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

namespace vesko::steps {

namespace {

std::uint64_t mix64(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// Depends on the order of the calls, unlike the plain sum that VisitedSet uses for its hash.
void combine(std::uint64_t& h, std::uint64_t v) { h = mix64(h ^ (v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2))); }

// The top bit of the mixed value picks one of the two filter words and the low six bits a position
// in it: top bit 1 and low bits 5 give word 1, mask 32.
std::uint64_t filter_bit(NodeId node, std::size_t& word) {
  const std::uint64_t m = mix64(node ^ 0x5851f42d4c957f2dull);
  word = static_cast<std::size_t>(m >> 63);
  return std::uint64_t{1} << (m & 63);
}

thread_local std::uint32_t group_nesting = 0;

}  // namespace

// ---- Visited sets ---------------------------------------------------------------

bool VisitedSet::contains(NodeId node) const {
  if (!head_) return false;
  std::size_t word = 0;
  const std::uint64_t bit = filter_bit(node, word);
  // The head's filter covers the whole chain, so a clear bit proves absence; a set bit may come
  // from another node, hence the walk along the links.
  if ((head_->filter[word] & bit) == 0) return false;
  for (const Link* l = head_.get(); l != nullptr; l = l->up.get()) {
    if (l->node == node) return true;
  }
  return false;
}

VisitedSet VisitedSet::with(NodeId node) const {
  auto link = std::make_shared<Link>();
  link->node = node;
  link->up = head_;
  // A sum makes {3, 7} and {7, 3} hash alike. Adding a node already present would count it twice
  // in both hash and size.
  link->hash = hash() + mix64(node);
  link->size = size() + 1;
  if (head_) link->filter = head_->filter;
  std::size_t word = 0;
  const std::uint64_t bit = filter_bit(node, word);
  link->filter[word] |= bit;
  VisitedSet out;
  out.head_ = std::move(link);
  return out;
}

std::vector<NodeId> VisitedSet::sorted() const {
  std::vector<NodeId> out;
  out.reserve(size());
  for (const Link* l = head_.get(); l != nullptr; l = l->up.get()) out.push_back(l->node);
  std::sort(out.begin(), out.end());
  return out;
}

bool same_set(const VisitedSet& a, const VisitedSet& b) {
  if (a.head_ == b.head_) return true;
  if (a.hash() != b.hash() || a.size() != b.size()) return false;
  // Both heads exist here: sizes agree, and two empty sets have already returned above.
  if (a.head_->filter != b.head_->filter) return false;
  return a.sorted() == b.sorted();
}

// ---- Limits and messages ----------------------------------------------------------

std::string ceiling_refusal(std::uint64_t ceiling, std::uint64_t bound) {
  return fmt::format("the pattern's explicit ceiling ({}) exceeds the quantifier bound ({}); raise --quantifier-bound",
                     ceiling, bound);
}

std::string minimum_refusal(std::uint64_t minimum, std::uint64_t bound) {
  return fmt::format("the pattern's minimum ({}) exceeds the quantifier bound ({}); raise --quantifier-bound", minimum,
                     bound);
}

std::string probe_refusal(std::uint64_t bound) {
  return fmt::format(
      "quantifier bound reached at round {} with edges still to take \u2014 the closure would be silently "
      "incomplete; raise --quantifier-bound",
      bound);
}

std::string frontier_refusal() {
  return fmt::format("the pattern's walks exceed the frontier cap ({}) in one round; narrow the pattern or its start",
                     kFrontierCap);
}

std::string nesting_refusal() {
  return fmt::format("quantified groups and pattern pushes nest deeper than {} levels", kGroupNestingMax);
}

NestingGuard::NestingGuard() {
  // A refused guard leaves the counter alone and entered_ false, so its destructor takes nothing
  // off: with 64 levels open, the 65th is refused and the count stays 64.
  if (group_nesting >= kGroupNestingMax) {
    run::note_diagnostic(nesting_refusal());
    return;
  }
  ++group_nesting;
  entered_ = true;
}

NestingGuard::~NestingGuard() {
  if (entered_) --group_nesting;
}

// ---- Merging walks -------------------------------------------------------------------

std::uint64_t registers_hash(const std::vector<Register>& regs) {
  std::uint64_t h = regs.size();
  const std::hash<std::string> text;
  for (const Register& r : regs) {
    // The added 1 keeps an unnamed register, keyed 0, apart from a name whose text hashes to 0.
    combine(h, r.name ? text(*r.name) + 1 : 0);
    combine(h, text(register_key_text(r.value())));
  }
  return h;
}

bool registers_agree(const std::vector<Register>& a, const std::vector<Register>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name) return false;
    // Registers that share a reading or a value skip the building of their key texts.
    if (a[i].same_reading(b[i]) || a[i].value().same_shared(b[i].value())) continue;
    if (register_key_text(a[i].value()) != register_key_text(b[i].value())) return false;
  }
  return long_lists_agree(a, b);
}

namespace {

std::uint64_t edge_hash(const std::optional<Edge>& e) {
  if (!e) return 0;
  std::uint64_t h = std::hash<EdgeLabel>{}(e->label);
  combine(h, e->from);
  combine(h, e->to);
  return h;
}

// Marks are not compared, so walks differing only in marks count as equal.
bool same_walk(const GroupWalk& a, const GroupWalk& b) {
  return a.node == b.node && a.last_edge == b.last_edge && same_set(a.visited, b.visited) &&
         (a.registers.same_as(b.registers) || registers_agree(a.registers.view(), b.registers.view()));
}

// Only origins are taken over, since names and values already agree. The edit copies a list that
// other walks still share, leaving theirs unchanged.
void fold_walk(GroupWalk& kept, const GroupWalk& dropped) {
  if (kept.registers.same_as(dropped.registers)) return;
  const std::vector<Register>& from = dropped.registers.view();
  const std::size_t n = std::min(kept.registers.view().size(), from.size());
  if (n == 0) return;
  std::vector<Register>& into = kept.registers.edit();
  for (std::size_t i = 0; i < n; ++i) into[i].origin.extend_unique(from[i].origin);
}

}  // namespace

void merge_walks(std::vector<GroupWalk>& walks) {
  if (walks.size() < 2) return;
  // Register lists are shared between walks that forked from one another:
  // each shared list is keyed once.
  std::unordered_map<const void*, std::uint64_t> register_keys;
  std::unordered_map<std::uint64_t, std::size_t> first;  // hash -> first kept walk with it
  first.reserve(walks.size());
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> also;  // kept walks whose hashes collide, chained
  std::size_t kept = 0;
  for (std::size_t i = 0; i < walks.size(); ++i) {
    GroupWalk& w = walks[i];
    std::uint64_t h = mix64(w.node);
    combine(h, w.visited.hash());
    combine(h, edge_hash(w.last_edge));
    // An empty list adds nothing to the hash, whether or not storage stands behind it.
    if (const void* id = w.registers.identity(); id != nullptr && !w.registers.view().empty()) {
      auto [it, fresh] = register_keys.try_emplace(id, 0);
      if (fresh) it->second = registers_hash(w.registers.view());
      combine(h, it->second);
    }
    auto [it, fresh] = first.try_emplace(h, kept);
    if (!fresh) {
      std::size_t at = it->second;
      std::size_t last = at;
      // Follows the kept walks with this hash; if none is equal, `last` ends on the chain's tail,
      // where the new one is linked.
      while (at != kNone && !same_walk(walks[at], w)) {
        last = at;
        at = also[at];
      }
      if (at != kNone) {
        fold_walk(walks[at], w);
        continue;
      }
      also[last] = kept;
    }
    // Kept walks close the gaps left by dropped ones: for A, B, A, C the second A folds into slot
    // 0 and C moves from 3 to 2.
    if (i != kept) walks[kept] = std::move(w);
    also.push_back(kNone);
    ++kept;
  }
  walks.resize(kept);
}

// Marks and pushes pass because they leave the walk on its node. A nested group fails, as does a
// second alternative, which could reach the same node as the first.
bool child_hops_only(const Group& group) {
  if (group.alts.size() != 1) return false;
  for (const PathElement& e : group.alts.front()) {
    if (std::holds_alternative<vesko::Mark>(e.element) || std::holds_alternative<PatternPush>(e.element)) continue;
    const auto* step = std::get_if<Step>(&e.element);
    if (step == nullptr || step->axis.kind != AxisKind::Child) return false;
  }
  return true;
}

}  // namespace vesko::steps
