#pragma once
// Quantified groups: a hop or a parenthesised choice of step lists repeated
// round by round ("(/a|/b){1;3}", "/*+", "(//x .v(::n))*"). Round r holds
// every walk that has passed through the group r times; a walk never
// re-enters a node it stood on, so a cycle ends it. Walks that agree merge
// within a round. The number of rounds is capped by the quantifier bound; a
// cap that would cut the answer short refuses the run instead.
//
// Included at the end of exec/steps/steps.hpp: the step-list driver hands a
// group to `group_rows`.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "exec/operand/subquery.hpp"
#include "exec/run/run.hpp"
#include "exec/steps/steps.hpp"

namespace vesko::operand {
// The operand evaluator (exec/operand/operand.hpp).
template <class Doc>
void eval_operand(const Doc& doc, NodeId node, const Operand& operand, const steps::CondScope& scope,
                  std::vector<Value>& out);
}  // namespace vesko::operand

namespace vesko::steps {

// ---- Visited sets ---------------------------------------------------------------

// The nodes a walk has stood on, as a chain of links shared by every walk
// that forked from the same prefix: one hop adds one link, never a copy.
// Each link carries the hash of the whole set (a sum, so the order of
// arrival does not matter), its size and a 128-bit membership filter, so
// most "not visited" answers need no walk along the chain.
class VisitedSet {
 public:
  VisitedSet() = default;
  static VisitedSet of(NodeId node) { return VisitedSet().with(node); }

  bool empty() const { return head_ == nullptr; }
  std::uint64_t hash() const { return head_ ? head_->hash : 0; }
  std::uint32_t size() const { return head_ ? head_->size : 0; }

  bool contains(NodeId node) const;
  // This set and the node (which must not be in it yet).
  VisitedSet with(NodeId node) const;
  // The members in increasing order.
  std::vector<NodeId> sorted() const;

  // Equal as sets: hash and size first, the members only when both agree.
  friend bool same_set(const VisitedSet& a, const VisitedSet& b);

 private:
  struct Link {
    NodeId node = 0;
    std::shared_ptr<const Link> up;
    std::uint64_t hash = 0;
    std::uint32_t size = 0;
    std::array<std::uint64_t, 2> filter{};
  };
  std::shared_ptr<const Link> head_;
};

// ---- Walks ----------------------------------------------------------------------

// A list shared between walks until one of them writes it.
template <class T>
class SharedList {
 public:
  SharedList() = default;
  explicit SharedList(std::vector<T> items)
      : p_(items.empty() ? nullptr : std::make_shared<std::vector<T>>(std::move(items))) {}

  const std::vector<T>& view() const { return p_ ? *p_ : empty_list(); }
  std::vector<T>& edit() {
    if (!p_) {
      p_ = std::make_shared<std::vector<T>>();
    } else if (p_.use_count() > 1) {
      p_ = std::make_shared<std::vector<T>>(*p_);
    }
    return *p_;
  }
  bool same_as(const SharedList& o) const { return p_ == o.p_; }
  const void* identity() const { return p_.get(); }
  // The items, moved out when nothing else shares them.
  std::vector<T> take() {
    if (!p_) return {};
    std::vector<T> out = p_.use_count() == 1 ? std::move(*p_) : *p_;
    p_.reset();
    return out;
  }

 private:
  static const std::vector<T>& empty_list() {
    static const std::vector<T> none;
    return none;
  }
  std::shared_ptr<std::vector<T>> p_;
};

struct GroupWalk {
  VisitedSet visited;  // left empty where walks provably cannot meet a node twice
  SharedList<Register> registers;
  SharedList<Mark> marks;
  std::optional<Edge> last_edge;
  NodeId node = 0;
};

// The walks a group admitted in one round, in frontier order.
struct RoundWalks {
  std::uint64_t round = 0;
  std::vector<GroupWalk> walks;
};

// ---- Limits and messages ----------------------------------------------------------

inline constexpr std::uint64_t kDefaultQuantifierBound = 32;
// Walks differ by their visited sets, so a dense graph has exponentially many
// simple paths within a few rounds: past this many walks in one round, counted
// after merging (FrontierCap), the run is refused rather than answered in part.
inline constexpr std::size_t kFrontierCap = 1'000'000;
// Groups nested in groups and push bodies run as nested calls.
inline constexpr std::uint32_t kGroupNestingMax = 64;

std::string ceiling_refusal(std::uint64_t ceiling, std::uint64_t bound);
std::string minimum_refusal(std::uint64_t minimum, std::uint64_t bound);
std::string probe_refusal(std::uint64_t bound);
std::string frontier_refusal();
std::string nesting_refusal();

// Counts the group and push-body levels entered on this thread; refuses
// (false from `entered`) past kGroupNestingMax.
class NestingGuard {
 public:
  NestingGuard();
  ~NestingGuard();
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
  bool entered() const { return entered_; }

 private:
  bool entered_ = false;
};

// ---- Merging walks -------------------------------------------------------------------

// The key texts of a register list (name, display text; a long list by
// length and digest), made once per list a walk holds.
std::uint64_t registers_hash(const std::vector<Register>& regs);
bool registers_agree(const std::vector<Register>& a, const std::vector<Register>& b);

// Collapses walks that agree in node, visited set, last edge and registers
// (name and value) into the first of them, in place and in first-occurrence
// order: the kept walk's registers take in the others' origins; the others'
// marks are dropped.
void merge_walks(std::vector<GroupWalk>& walks);

// The frontier cap over the list of walks a round (or one step of it) builds:
// it counts walks as merged, so walks that reach one state count once. The
// list is merged in place once it outgrows the cap, and again each time it
// has doubled since; only a merged list still over the cap is refused (the
// refusal recorded, false). Merging early keeps what the final merge gives:
// the first of equal walks stays where it was and takes in the others' origins
// in their order.
class FrontierCap {
 public:
  bool admits(std::vector<GroupWalk>& walks) {
    if (walks.size() <= limit_) return true;
    merge_walks(walks);
    if (walks.size() > kFrontierCap) {
      run::note_diagnostic(frontier_refusal());
      return false;
    }
    limit_ = std::max(kFrontierCap, 2 * walks.size());
    return true;
  }

 private:
  std::size_t limit_ = kFrontierCap;
};

// Whether every alternative is a list of child hops, marks and pushes over
// a tree: walks from distinct nodes then reach distinct nodes and never an
// ancestor, so no two walks of a round can merge and no hop can close a
// cycle; the visited sets are not kept.
bool child_hops_only(const Group& group);

// ---- Rounds -----------------------------------------------------------------------

template <class Doc>
std::vector<GroupWalk> eval_quantified(const Doc& doc, const Group& group, GroupWalk start);

// One hop of a walk: visited grows by the node (when kept), registers and
// marks are shared with the walk.
inline GroupWalk extend_walk(const GroupWalk& walk, NodeId node, std::optional<Edge> edge, bool track) {
  return GroupWalk{track ? walk.visited.with(node) : VisitedSet(), walk.registers, walk.marks, std::move(edge), node};
}

// The walk with one register appended: the push body's value at the walk's
// node, with the nodes it was read from.
template <class Doc>
GroupWalk push_register(const Doc& doc, const PatternPush& push, GroupWalk walk) {
  Register reg;
  reg.name = push.name;
  reg.at = NodeRef{walk.node, run::current_part()};
  if (const auto* query = std::get_if<Box<Query>>(&push.body)) {
    NestingGuard guard;
    if (!guard.entered()) return walk;
    operand::SubqueryResult r = operand::eval_subquery(**query, doc, walk.node, nullptr);
    reg.held = std::move(r.value);
    reg.origin = std::move(r.nodes);
  } else {
    const Operand& body = *std::get<Box<Operand>>(push.body);
    CondScope scope{&walk.marks.view(), &walk.registers.view()};
    if (walk.last_edge) scope.arrived = &*walk.last_edge;
    run::push_scratch();
    std::vector<Value> values;
    operand::eval_operand(doc, walk.node, body, scope, values);
    // None is Null, one is itself, several are one list in order.
    if (values.size() == 1) {
      reg.held = std::move(values.front());
    } else if (!values.empty()) {
      reg.held = value::share_list(std::move(values));
    }
    const std::optional<run::TouchedNodes> touched = run::take_scratch();
    reg.origin = touched ? NodeList::copy_bare(*touched) : NodeList{};
  }
  walk.registers.edit().push_back(std::move(reg));
  return walk;
}

// Runs one alternative's step list over the walks (consumed) and returns
// the walks that come out of its last step; empty as soon as a step leaves
// none. Walks are merged after every step but a mark.
template <class Doc>
std::vector<GroupWalk> eval_round(const Doc& doc, const std::vector<PathElement>& elements,
                                  std::vector<GroupWalk> walks, bool track) {
  std::vector<NodeId> reached;
  std::vector<NodeId> climbed_from;
  for (const PathElement& element : elements) {
    if (const auto* mark = std::get_if<vesko::Mark>(&element.element)) {
      for (GroupWalk& w : walks) w.marks.edit().push_back(Mark{mark->name, w.node});
      continue;
    }
    std::vector<GroupWalk> next;
    FrontierCap cap;
    if (const auto* step = std::get_if<Step>(&element.element)) {
      if (walks.size() >= 2) {
        std::vector<StepRow> probe;  // the link hint reads only the nodes
        probe.reserve(walks.size());
        for (const GroupWalk& w : walks) probe.push_back(StepRow{{}, {}, w.node, {}});
        hint_links(doc, *step, probe);
      }
      std::vector<NodeId>* below = step->axis.kind == AxisKind::Ancestor ? &climbed_from : nullptr;
      for (const GroupWalk& w : walks) {
        reached.clear();
        climbed_from.clear();
        eval_step(doc, w.node, *step, reached, CondScope{&w.marks.view(), &w.registers.view()}, below);
        if (stop_for_signal(reached.size() + 1)) return {};
        for (std::size_t k = 0; k < reached.size(); ++k) {
          const NodeId n = reached[k];
          if (track && w.visited.contains(n)) continue;
          std::optional<Edge> edge = k < climbed_from.size() ? std::optional<Edge>(Edge{"[parent]", climbed_from[k], n})
                                                              : edge_of(doc, w.node, *step, n);
          next.push_back(extend_walk(w, n, std::move(edge), track));
        }
        if (track && !cap.admits(next)) return {};
      }
    } else if (const auto* group = std::get_if<Box<Group>>(&element.element)) {
      for (GroupWalk& w : walks) {
        std::vector<GroupWalk> inner = eval_quantified(doc, **group, std::move(w));
        if (run::has_diagnostic()) return {};
        next.insert(next.end(), std::make_move_iterator(inner.begin()), std::make_move_iterator(inner.end()));
        if (track && !cap.admits(next)) return {};
      }
    } else {
      const auto& push = std::get<PatternPush>(element.element);
      next.reserve(walks.size());
      for (GroupWalk& w : walks) next.push_back(push_register(doc, push, std::move(w)));
      if (run::has_diagnostic()) return {};
    }
    if (track) merge_walks(next);
    walks = std::move(next);
    if (walks.empty()) return walks;
  }
  return walks;
}

// Whether the group's trait filter and conditions hold at the walk's node.
// Conditions see the walk's marks and its last hop, not its registers; they
// read the binding of the row the path started from, if any.
template <class Doc>
bool group_admits(const Doc& doc, const Group& group, const GroupWalk& walk) {
  if (!group.traits.empty()) {
    const bool has_any = adapter::tests_any_trait(group.traits) && !doc.traits(walk.node).empty();
    for (const std::vector<std::string>& clause : group.traits) {
      if (!adapter::trait_group_matches(std::span<const std::string>(clause), has_any, doc, walk.node)) return false;
    }
  }
  if (group.predicates.empty()) return true;
  CondScope scope{&walk.marks.view(), nullptr};
  if (walk.last_edge) scope.arrived = &*walk.last_edge;
  // Under a join still to bind, the node is admitted when some binding of
  // the joined nodes satisfies every condition, as a step's node is.
  if (const correlate::JoinState* join = correlate::searching_join()) {
    return correlate::bind_joined(doc, walk.node, std::span(group.predicates), scope, *join);
  }
  for (const BracketPredicate& p : group.predicates) {
    const auto* where = std::get_if<BracketPredicate::Where>(&p.form);
    if (where != nullptr && !condition_holds(doc, walk.node, *where->condition, scope)) return false;
  }
  return true;
}

// The bound: the run's, else the document's own.
template <class Doc>
std::uint64_t group_bound(const Doc& doc) {
  if (auto bound = run::quantifier_bound()) return *bound;
  return doc.quantifier_bound();
}

// Evaluates one group from one walk (consumed): the walks it selects, round
// 0 first, then round by round in frontier order. A start without a visited
// set stands on its node alone. A bound or cap refusal is
// recorded as the run's diagnostic and answers nothing.
template <class Doc>
std::vector<RoundWalks> eval_quantified_rounds(const Doc& doc, const Group& group, GroupWalk start) {
  NestingGuard guard;
  if (!guard.entered()) return {};
  const std::uint64_t bound = group_bound(doc);
  std::uint64_t last_round = bound;
  if (group.max) {
    if (*group.max > bound) {
      run::note_diagnostic(ceiling_refusal(*group.max, bound));
      return {};
    }
    last_round = *group.max;
  } else if (group.min > bound) {
    run::note_diagnostic(minimum_refusal(group.min, bound));
    return {};
  }
  // A walk that reaches a nested group carries its visited set on.
  const bool track = !start.visited.empty() || !(is_arena_tree<Doc> && child_hops_only(group));
  if (track && start.visited.empty()) start.visited = VisitedSet::of(start.node);

  std::vector<RoundWalks> results;
  std::size_t result_count = 0;
  if (group.min == 0 && group_admits(doc, group, start)) {
    results.push_back(RoundWalks{0, {}});
    results.back().walks.push_back(start);
    result_count = 1;
  }

  // The frontier's admitted walks move into the results once the next
  // round no longer needs them.
  std::vector<GroupWalk> frontier;
  frontier.push_back(std::move(start));
  std::vector<std::size_t> admitted;
  std::uint64_t frontier_round = 0;
  const auto flush = [&] {
    if (admitted.empty()) return;
    // The admitted walks, compacted in place; the whole round moves over.
    if (admitted.size() != frontier.size()) {
      for (std::size_t j = 0; j < admitted.size(); ++j) {
        if (admitted[j] != j) frontier[j] = std::move(frontier[admitted[j]]);
      }
      frontier.resize(admitted.size());
    }
    result_count += frontier.size();
    results.push_back(RoundWalks{frontier_round, std::move(frontier)});
    frontier.clear();
    admitted.clear();
  };
  const auto one = [](const GroupWalk& w) {
    std::vector<GroupWalk> list;
    list.reserve(1);
    list.push_back(w);
    return list;
  };
  bool cut_short = true;  // the rounds ran to the last one with walks left
  bool found = result_count != 0;
  for (std::uint64_t round = 1; round <= last_round; ++round) {
    std::vector<GroupWalk> next;
    FrontierCap cap;
    for (const GroupWalk& w : frontier) {
      for (const std::vector<PathElement>& alt : group.alts) {
        std::vector<GroupWalk> out = eval_round(doc, alt, one(w), track);
        if (run::has_diagnostic()) return {};
        if (next.empty()) {
          next = std::move(out);
        } else {
          next.insert(next.end(), std::make_move_iterator(out.begin()), std::make_move_iterator(out.end()));
        }
        if (track && !cap.admits(next)) return {};
      }
    }
    if (track) merge_walks(next);
    flush();
    frontier = std::move(next);
    frontier_round = round;
    if (frontier.empty()) {
      cut_short = false;
      break;
    }
    if (round >= group.min) {
      for (std::size_t k = 0; k < frontier.size(); ++k) {
        if (group_admits(doc, group, frontier[k])) admitted.push_back(k);
      }
      found = found || !admitted.empty();
      // Once a round has run, a nearest selection is decided by the
      // results so far; further rounds could only refuse.
      if (group.reach == Reach::Nearest && found) {
        cut_short = false;
        break;
      }
    }
  }

  if (cut_short && !group.max) {
    // Past the bound: refuse when any walk could still take a hop.
    for (const GroupWalk& w : frontier) {
      for (const std::vector<PathElement>& alt : group.alts) {
        const bool more = !eval_round(doc, alt, one(w), track).empty();
        if (run::has_diagnostic()) return {};
        if (more) {
          run::note_diagnostic(probe_refusal(bound));
          return {};
        }
      }
    }
  }
  flush();
  frontier.clear();

  // Selection: every round, or the first or last that admitted anything.
  if (results.size() > 1 && group.reach == Reach::Nearest) results.resize(1);
  if (results.size() > 1 && group.reach == Reach::Farthest) results.erase(results.begin(), results.end() - 1);
  return results;
}

template <class Doc>
std::vector<GroupWalk> eval_quantified(const Doc& doc, const Group& group, GroupWalk start) {
  std::vector<RoundWalks> rounds = eval_quantified_rounds(doc, group, std::move(start));
  if (rounds.size() == 1) return std::move(rounds.front().walks);
  std::size_t n = 0;
  for (const RoundWalks& r : rounds) n += r.walks.size();
  std::vector<GroupWalk> out;
  out.reserve(n);
  for (RoundWalks& r : rounds) {
    out.insert(out.end(), std::make_move_iterator(r.walks.begin()), std::make_move_iterator(r.walks.end()));
  }
  return out;
}

// ---- The hand-over to the driver --------------------------------------------------------

// Appends one row per walk (consumed), in order: its registers, marks and
// node, and its last hop as the row's edge (none for a walk that made no hop
// or when edges are not wanted).
inline void quantified_rows(std::vector<GroupWalk>&& walks, std::vector<StepRow>& rows, bool with_edges) {
  // Geometric growth: called once per row of the step, so an exact reserve
  // would copy the rows gathered so far every time.
  if (rows.capacity() - rows.size() < walks.size()) {
    rows.reserve(std::max(rows.size() + walks.size(), rows.capacity() * 2));
  }
  for (GroupWalk& w : walks) {
    StepRow row{w.registers.take(), w.marks.take(), w.node, {}};
    if (with_edges && w.last_edge) row.edges.push_back(std::move(*w.last_edge));
    rows.push_back(std::move(row));
  }
  walks.clear();
}

// The group as the last element of a path, from a single row of a tree,
// with child hops only: its walks end on distinct nodes, so they go to the
// sink as rows without being gathered or merged. False when that does not
// hold (nothing done then).
template <class Doc, class Sink, class Expect>
bool sink_group_rows(const Doc& doc, const Group& group, std::vector<StepRow>& rows, bool with_edges, Sink& sink,
                     Expect& expect) {
  if (!(is_arena_tree<Doc> && rows.size() == 1 && child_hops_only(group))) return false;
  StepRow& row = rows.front();
  GroupWalk start{VisitedSet(), SharedList<Register>(std::move(row.registers)), SharedList<Mark>(std::move(row.marks)),
                  std::nullopt, row.node};
  std::vector<RoundWalks> rounds = eval_quantified_rounds(doc, group, std::move(start));
  if (run::has_diagnostic()) return true;
  std::size_t n = 0;
  for (const RoundWalks& r : rounds) n += r.walks.size();
  expect(n);
  for (RoundWalks& r : rounds) {
    for (GroupWalk& w : r.walks) {
      StepRow out{w.registers.take(), w.marks.take(), w.node, {}};
      if (with_edges && w.last_edge) out.edges.push_back(std::move(*w.last_edge));
      sink(std::move(out));
    }
    r.walks = {};  // each round's walks are released once handed over
  }
  return true;
}

// The rows a group makes from the current rows, in order: each row starts
// one walk standing on its node.
template <class Doc>
std::vector<StepRow> group_rows(const Doc& doc, const Group& group, std::vector<StepRow>& rows, bool with_edges) {
  std::vector<StepRow> next;
  for (StepRow& row : rows) {
    GroupWalk start{VisitedSet(), SharedList<Register>(std::move(row.registers)),
                    SharedList<Mark>(std::move(row.marks)), std::nullopt, row.node};
    quantified_rows(eval_quantified(doc, group, std::move(start)), next, with_edges);
    if (run::has_diagnostic()) return {};
  }
  return next;
}

}  // namespace vesko::steps
