#pragma once
// Path steps: the step evaluator for the downward forms ("/", "//", "*//"),
// the upward and sideways ones (exec/steps/upward.hpp) and the link forms
// "->", "<-", "--" (exec/steps/links.hpp),
// the node tests it applies to candidates (name, traits, leaf anchor),
// positions and reach, the edges of a hop, node property reads, and the
// step-list driver that carries rows through a path and merges the rows
// that agree after every step.
//
// Everything is a template over the document type: for a built-in kind every
// adapter call resolves statically. Walks keep explicit stacks, so the depth
// of a document never grows the call stack.
//
// The module `steps/` holds this evaluator and driver (here also: the link
// hint; a last downward step without conditions handing its nodes to the
// driver's sink as it meets them, `stream_last_step`, and a path of one such
// step over a tree handing them over with no row made,
// `for_each_one_step_node`; a path of child and descendant steps that cannot
// meet a node twice walked depth first, each reached node carried down the next
// steps at once so no intermediate row is made, in the driver's order,
// `stream_depth_first`, with the tests of one step that may note a diagnostic
// where the sink notes nothing, as `correlate::stream_plain`'s; the JSON
// document's descendants walked in its record order,
// `JsonDocument::for_each_below`); the upward and sideways forms
// (`upward.hpp`); the reference forms `-->` and `<--` with the referability
// check, the referring-property search and their refusal texts (`resolve.hpp`);
// the value match `::a=>(scope::b)` with its exact test of every candidate
// (`value_match.hpp`); the link steps `->`, `<-`, `--` with label selections
// grouped by node in one hash map and their hop edges read from the run's map
// of first admitted links (`links.hpp`, `select_links` in `links.cpp`); what
// a node stands for where it is read, its projection, its content or true
// in a condition, for every form that ends on nodes (`node_reading.hpp`); an
// operand's values as one value (`operand_values.hpp`); path starts
// (`starts.hpp`) and the helpers compiled once (`shared.hpp`); quantified
// groups (`quantified.hpp`: `eval_quantified` round by round with the bound and
// frontier-cap refusals, `eval_round` with pushes into registers,
// `group_admits`, `merge_walks` over persistent visited sets with an
// incremental hash, `quantified_rows` handing walks back to the driver). A
// further step form gets a file of its own.
//
// It may call `exec/compare/`, `exec/context/`, `exec/correlate/` (the join
// frame a condition is decided under), `exec/identity/`, `exec/memo/`,
// `exec/operand/`, `exec/register/`, `exec/run/`, `exec/serialize/` (a
// node's content), `lib/vesko-json` (its descendant walk) and the core.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "adapter/adapter.hpp"
#include "adapter/element_arena.hpp"
#include "ast/ast.hpp"
#include "error/interrupt.hpp"
#include "exec/identity/identity.hpp"
#include "exec/context/edge_label.hpp"
#include "exec/context/node_list.hpp"
#include "exec/context/node_index.hpp"
#include "exec/correlate/equality_filter.hpp"
#include "exec/correlate/join.hpp"
#include "exec/operand/row_condition.hpp"
#include "exec/register/register.hpp"
#include "exec/run/run.hpp"
#include "value/value.hpp"
#include "vesko-json/src/json_adapter.hpp"

namespace vesko::steps {

using Mark = identity::Mark;
using registers::Register;

// A node reached with its distance from the context node (depth below it for
// the downward forms).
struct Reached {
  NodeId node = 0;
  std::uint64_t distance = 0;
};

// One hop: what kind it was and the two nodes it joins.
struct Edge {
  EdgeLabel label;
  NodeId from = 0;
  NodeId to = 0;
  friend bool operator==(const Edge&, const Edge&) = default;
};

// One partial result of a path: the current node and what the path gathered.
struct StepRow {
  std::vector<Register> registers;
  std::vector<Mark> marks;
  NodeId node = 0;
  SmallList<Edge> edges;  // the hops of the last step; several only after merging
};

// ---- Child enumeration ---------------------------------------------------------

// Whether the document's child relation is a tree by construction (the
// adapter declares it: records of one arena), so that no walk can meet a
// node twice.
template <class Doc>
inline constexpr bool is_arena_tree = adapter::children_form_tree<Doc>;

// Calls f(child) for each child in order: lent from the document's storage
// when the adapter lends, else from its owned list (adapter.hpp).
template <class Doc, class F>
void for_each_child(const Doc& doc, NodeId node, F&& f) {
  if constexpr (std::is_same_v<Doc, json::JsonAdapter>) {
    // An id past the arena has no children here rather than a fault.
    const json::JsonDocument& d = doc.document();
    if (node >= d.size()) return;
    d.for_each_child(static_cast<std::uint32_t>(node), [&](std::uint32_t c) {
      f(NodeId{c});
      return true;
    });
  } else {
    adapter::for_each_child(doc, node, [&](NodeId c) { f(c); });
  }
}

// Whether children come from the document's storage rather than an owned
// list: a box says so of what it holds.
template <class Doc>
bool lends_children(const Doc& doc) {
  if constexpr (adapter::LendsChildren<Doc> || std::is_same_v<Doc, json::JsonAdapter>) {
    return true;
  } else if constexpr (requires { { doc.lends_child_runs() } -> std::same_as<bool>; }) {
    return doc.lends_child_runs();
  } else {
    return false;
  }
}

template <class Doc>
bool has_children(const Doc& doc, NodeId node) {
  if constexpr (std::is_same_v<Doc, json::JsonAdapter>) {
    const json::JsonDocument& d = doc.document();
    return node < d.size() && d.child_count(static_cast<std::uint32_t>(node)) != 0;
  } else {
    return adapter::has_children(doc, node);
  }
}

// ---- Node tests ------------------------------------------------------------------

// Trait groups over a node without traits: each group must hold a negated
// atom ("!x"); an empty group never holds; no groups always hold.
bool traitless_groups_hold(const TraitClauses& groups);

// The trait filter (every clause holds; a clause holds when one of its
// literals does) and then the leaf anchor. Traits are read only when the
// filter has clauses, children only when the anchor is set; over a document
// whose nodes carry no traits, the clauses alone decide.
template <class Doc>
bool passes_filters(const Doc& doc, NodeId node, const Step& step) {
  if constexpr (adapter::nodes_carry_no_traits<Doc>) {
    if (!traitless_groups_hold(step.traits)) return false;
  } else if (!step.traits.empty()) {
    const bool has_any = adapter::tests_any_trait(step.traits) && !doc.traits(node).empty();
    for (const std::vector<std::string>& clause : step.traits) {
      if (!adapter::trait_group_matches(std::span<const std::string>(clause), has_any, doc, node)) return false;
    }
  }
  if (step.leaf) return !has_children(doc, node);
  return true;
}

// The name test, then the filters; the filters are not read when the name fails.
template <class Doc>
bool node_matches_step(const Doc& doc, NodeId node, const Step& step) {
  return identity::name_matches(doc, node, step.matcher) && passes_filters(doc, node, step);
}

// Whether every node passes the step's test (`*` or `.` without filters).
inline bool passes_every_node(const Step& step) {
  return (std::holds_alternative<NameTest::Any>(step.matcher.form) ||
          std::holds_alternative<NameTest::Dot>(step.matcher.form)) &&
         step.traits.empty() && !step.leaf;
}

// The count of children of `host`, where every one passes the step's test
// and the source counts them: `*` or `.`, or a plain name the source counts
// every child under (a table's rows are all "row"), without filters.
template <class Doc>
std::optional<std::uint64_t> every_child_counted(const Doc& doc, NodeId host, const Step& step) {
  const std::optional<std::uint64_t> all = doc.count_children(host, StepRequest{});
  if (!all || passes_every_node(step)) return all;
  const std::optional<std::string_view> exact = identity::exact_name(step.matcher);
  if (!exact || !step.traits.empty() || step.leaf) return std::nullopt;
  StepRequest named;
  named.name = *exact;
  const std::optional<std::uint64_t> n = doc.count_children(host, named);
  if (!n || *n != *all) return std::nullopt;
  return all;
}

// ---- Positions and reach ----------------------------------------------------------

// Keeps the elements a position or range selects, in order, in the list's
// own storage. A condition entry leaves the list unchanged.
template <class T>
void select_position(std::vector<T>& list, const BracketPredicate& entry) {
  const std::int64_t len = static_cast<std::int64_t>(list.size());
  std::int64_t s = 0;
  std::int64_t e = 0;
  if (const auto* ix = std::get_if<BracketPredicate::Index>(&entry.form)) {
    const std::int64_t n = ix->value;
    if (n >= 1 && n <= len) {
      s = n - 1;
    } else if (n < 0 && len + n >= 0) {
      s = len + n;
    } else {
      list.clear();
      return;
    }
    e = s + 1;
  } else if (const auto* r = std::get_if<BracketPredicate::Range>(&entry.form)) {
    if (!r->from || *r->from == 0) {
      s = 0;
    } else if (*r->from >= 1) {
      s = *r->from - 1;
    } else {
      s = std::max<std::int64_t>(len + *r->from, 0);
    }
    if (!r->to) {
      e = len;
    } else if (*r->to == 0) {
      list.clear();
      return;
    } else if (*r->to >= 1) {
      e = std::min(len, *r->to);
    } else {
      e = std::max<std::int64_t>(len + *r->to + 1, 0);
    }
  } else {
    return;
  }
  if (s >= e) {
    list.clear();
    return;
  }
  if (s > 0) std::move(list.begin() + s, list.begin() + e, list.begin());
  list.resize(static_cast<std::size_t>(e - s));
}

}  // namespace vesko::steps

namespace vesko {
struct ArrivedEdge;
struct CapsaItem;
class StreamView;
}  // namespace vesko

namespace vesko::steps {

// The values of the whole-stream pipes of an expression that is read on each
// member of a group (or of a whole stream) in turn, each read once over all
// of them: "::q * 100 div (::q @| sum)" divides by the group's sum.
// `of_node` marks the values that stand for a node the pipe ends on (its
// content), which a test for truth reads as true.
struct GroupValues {
  struct Read {
    const Operand* pipe = nullptr;
    std::vector<Value> values;
    std::vector<bool> of_node;
  };
  std::vector<Read> read;

  const Read* find(const Operand* pipe) const {
    for (const Read& r : read) {
      if (r.pipe == pipe) return &r;
    }
    return nullptr;
  }
};

// How an operand's value stands for a node it ends on (a pipe's last capsa
// that is its node, a join partner): by the node's content where the value
// is written or computed, by true where a condition tests it, as a path's
// nodes are ("[(/b | $_)]" holds where a b exists, whatever it holds).
enum class NodeYield : std::uint8_t { Content, Truth };

// What a step's conditions see of the row being walked: its marks (for
// mark anchors of path operands) and its registers.
struct CondScope {
  const std::vector<Mark>* marks = nullptr;
  const std::vector<Register>* registers = nullptr;
  // The hop by which the candidate under test was reached; set per candidate
  // while a step's conditions run.
  const Edge* arrived = nullptr;
  // The captures "$N" and "%+" read (exec/operand/captures.hpp); none
  // outside the stages that hand a capsa's captures in.
  const struct CaptureScope* captures = nullptr;
  // What a pipeline stage's scope adds for the capsa it evaluates for: its
  // topic (null: none) with the topic's origins, its 1-based place in the
  // stage's input (0: none), its node, the edges it arrived by, the stage's
  // input, and the scope of the served capsa. All borrowed: a nested
  // evaluation copies this record, never what it points to.
  const Value* topic = nullptr;
  const NodeList* topic_nodes = nullptr;
  std::uint64_t ordinal = 0;
  std::optional<NodeId> node{};
  const SmallList<ArrivedEdge>* edges = nullptr;
  const StreamView* context = nullptr;
  const CondScope* outer = nullptr;
  // The member capsae of a group capsa (none otherwise): its relative paths
  // start at them, and a pipe over its topic runs over them.
  std::span<const CapsaItem> members{};
  // The input capsae that a whole-stream evaluation ('@| %(…)', '@| .t(…)')
  // stands for (none otherwise): a pipe whose source reads relative paths
  // runs over them, as it runs over a group's members.
  std::span<const CapsaItem> stream{};
  // The capsa the scope was built for, if any.
  const CapsaItem* capsa = nullptr;
  // While an expression is read on one member of a group: the values its
  // whole-stream pipes have over the whole group (none otherwise).
  const GroupValues* group = nullptr;
};

// The node a stage's scope stands for when its capsa is that node alone (no
// topic, no members): "$_" there is the node itself.
std::optional<NodeId> topic_node(const CondScope& scope);

// Whether `node` is the node of a scope's capsa that stands on none (a
// shift moved nothing into its place): a relative path from it reaches
// nothing and a projection of it reads Null.
bool stands_on_no_node(const CondScope& scope, NodeId node);

// The scope of the capsa a nested query runs for ('| .name(query)'): inside
// that query's paths, conditions and stages, "_x" reads x for it wherever no
// nearer scope names a served capsa (Parts 9.107 and 9.222). Set for the
// run of one body by ServedCapsa; bodies nest, each restoring the one outside.
inline thread_local const CondScope* served_capsa = nullptr;

class ServedCapsa {
 public:
  explicit ServedCapsa(const CondScope* scope) : outside_(std::exchange(served_capsa, scope)) {}
  ~ServedCapsa() { served_capsa = outside_; }
  ServedCapsa(const ServedCapsa&) = delete;
  ServedCapsa& operator=(const ServedCapsa&) = delete;

 private:
  const CondScope* outside_;
};

// The scope "_x" reads x in: the scope's own served capsa, else the one a
// nested query runs for; none outside both.
inline const CondScope* served_scope(const CondScope& scope) {
  return scope.outer != nullptr ? scope.outer : served_capsa;
}

// Whether a condition holds for a candidate node (the operand evaluator,
// exec/operand.hpp, included at the end of this header).
template <class Doc>
bool condition_holds(const Doc& doc, NodeId node, const Predicate& condition, const CondScope& scope);
// The same through the condition's layout (exec/operand/row_condition.hpp,
// decided in row_condition_eval.hpp).
template <class Doc>
bool laid_out_condition_holds(const Doc& doc, NodeId node, const operand::RowCondition& layout,
                              const Predicate& condition, const CondScope& scope);

// The nodes a path starts from: the served node, the root or marks
// (identity::start_nodes), or the nodes a node-id start's expression names
// (exec/steps/starts.hpp, included at the end of this header).
template <class Doc>
std::vector<NodeId> path_starts(const Doc& doc, const PathStart& start, NodeId served, const CondScope& scope);

// An ancestor with the node just below it on the climb from the context
// node (the context node for the parent): the edge it arrived by.
struct Climbed {
  NodeId node = 0;
  std::uint64_t distance = 0;
  NodeId below = 0;
};

// One link a "--" step may follow: its label, the node at its other end,
// and whether it leaves the context node (else it arrives there).
struct LinkEntry {
  std::string label;
  NodeId node = 0;
  bool outgoing = true;
};

inline NodeId node_of(NodeId n) { return n; }
inline NodeId node_of(const Reached& r) { return r.node; }
inline NodeId node_of(const Climbed& c) { return c.node; }
inline NodeId node_of(const Link& l) { return l.node; }
inline NodeId node_of(const LinkEntry& e) { return e.node; }

// The predicates of a step in written order: a position or range selects
// from the current list; each maximal run of conditions keeps, in place,
// the candidates for which every condition of the run holds, tested in
// written order up to the first that fails. Each candidate is tested with
// the edge `edge_for(candidate)` gives, made only when a condition runs.
template <class Doc, class T, class EdgeFor>
void apply_predicates(const Doc& doc, std::vector<T>& list, std::span<const BracketPredicate> predicates,
                      const CondScope& scope, const EdgeFor& edge_for) {
  std::size_t i = 0;
  while (i < predicates.size()) {
    if (!std::holds_alternative<BracketPredicate::Where>(predicates[i].form)) {
      select_position(list, predicates[i]);
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < predicates.size() && std::holds_alternative<BracketPredicate::Where>(predicates[end].form)) ++end;
    std::size_t kept = 0;
    CondScope candidate_scope = scope;
    // Under a join, a node passes when some binding of the joined nodes does.
    const correlate::JoinState* join = correlate::searching_join();
    // The conditions the run laid out for many candidates.
    std::array<const operand::RowCondition*, 4> layouts{};
    if (join == nullptr && !list.empty()) {
      for (std::size_t k = i; k < end && k - i < layouts.size(); ++k) {
        layouts[k - i] = operand::row_condition(*std::get<BracketPredicate::Where>(predicates[k].form).condition);
      }
    }
    for (std::size_t c = 0; c < list.size(); ++c) {
      const Edge edge = edge_for(list[c]);
      candidate_scope.arrived = &edge;
      bool keep = true;
      if (join != nullptr) {
        keep = correlate::bind_joined(doc, node_of(list[c]), predicates.subspan(i, end - i), candidate_scope, *join);
      }
      for (std::size_t k = i; join == nullptr && keep && k < end; ++k) {
        const Predicate& cond = *std::get<BracketPredicate::Where>(predicates[k].form).condition;
        const operand::RowCondition* layout = k - i < layouts.size() ? layouts[k - i] : nullptr;
        keep = layout != nullptr ? laid_out_condition_holds(doc, node_of(list[c]), *layout, cond, candidate_scope)
                                 : condition_holds(doc, node_of(list[c]), cond, candidate_scope);
      }
      if (!keep) continue;
      if (c != kept) list[kept] = std::move(list[c]);
      ++kept;
    }
    list.resize(kept);
    i = end;
  }
}

// Keeps all, the nearest or the farthest candidates (ties all kept), in order.
template <class T>
void apply_reach(std::vector<T>& list, Reach reach) {
  if (reach == Reach::None || list.empty()) return;
  std::uint64_t best = list.front().distance;
  for (const T& r : list) best = reach == Reach::Nearest ? std::min(best, r.distance) : std::max(best, r.distance);
  std::size_t kept = 0;
  for (const T& r : list) {
    if (r.distance == best) list[kept++] = r;
  }
  list.resize(kept);
}

// The parent, or the sibling one place over, as a list of none or one node
// that passed the name test and then the filters.
template <class Doc>
std::vector<NodeId> filter_single_candidate(const Doc& doc, std::optional<NodeId> candidate, const Step& step) {
  if (!candidate || !node_matches_step(doc, *candidate, step)) return {};
  return {*candidate};
}

// The conditions among a step's predicates, in written order.
inline std::vector<const Predicate*> condition_qualifiers(const std::vector<BracketPredicate>& predicates) {
  std::vector<const Predicate*> out;
  for (const BracketPredicate& p : predicates) {
    if (const auto* where = std::get_if<BracketPredicate::Where>(&p.form)) out.push_back(where->condition.get());
  }
  return out;
}

// ---- The descendant walk ------------------------------------------------------------

// Counts nodes of a walk or rows of a step; when the user asked to stop, the
// run is refused and the work ends.
inline bool stop_for_signal(std::uint64_t units = 1) {
  if (!interrupt::poll(units)) return false;
  run::note_diagnostic(interrupt::kInterruptedMessage);
  return true;
}

// A caller's callback lent to one walk and called through a pointer: the
// walks the box runs take their callbacks so, and are compiled once for it
// instead of once for every caller's callback (each of which instantiated
// the walk's every road, half of the box's engine). The box pays a virtual
// call for each child already; the kinds compiled as themselves keep their
// callbacks inline. A void callback answers true, as for_each_child reads it.
template <class Arg, class R = bool>
class LentVisit {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, LentVisit>)
  explicit LentVisit(F& f)
      : target_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))), call_([](void* t, Arg a) -> R {
          F& g = *static_cast<F*>(t);
          if constexpr (std::is_void_v<R>) {
            g(a);
          } else if constexpr (std::is_void_v<decltype(g(a))>) {
            g(a);
            return true;
          } else {
            return static_cast<R>(g(a));
          }
        }) {}
  R operator()(Arg a) const { return call_(target_, a); }

 private:
  void* target_;
  R (*call_)(void*, Arg);
};

template <class Doc, class F>
void descendant_walk(const Doc& doc, NodeId start, const Step& step, F&& f);

// A document whose records link each one's first child and next sibling
// (the element arenas of XML and HTML).
template <class Doc>
concept LinksSiblings = requires(const Doc& d, ElementIndex n) {
  { d.document().first_child(n) } -> std::same_as<ElementIndex>;
  { d.document().next_sibling(n) } -> std::same_as<ElementIndex>;
};

// Hands `f` every node below `start` in pre-order with its depth (children
// 1) that passes the step's node test; the walk descends below failing
// nodes too.
template <class Doc, class F>
void for_each_descendant(const Doc& doc, NodeId start, const Step& step, F&& f) {
  if constexpr (std::is_same_v<Doc, BoxedAdapter>) {
    descendant_walk(doc, start, step, LentVisit<const Reached&, void>(f));
  } else {
    descendant_walk(doc, start, step, f);
  }
}

template <class Doc, class F>
void descendant_walk(const Doc& doc, NodeId start, const Step& step, F&& f) {
  std::vector<NodeId> kids;
  if constexpr (std::is_same_v<Doc, json::JsonAdapter>) {
    // The document walks its own records in order: no stack of every
    // waiting sibling (a wide array would put all of them on it).
    const json::JsonDocument& d = doc.document();
    if (start >= d.size()) return;
    d.for_each_below(static_cast<std::uint32_t>(start), [&](std::uint32_t n, std::uint32_t depth) {
      if (stop_for_signal()) return false;
      if (node_matches_step(doc, NodeId{n}, step)) f(Reached{NodeId{n}, depth});
      return true;
    });
  } else if (adapter::forms_tree(doc)) {
    // One list of children a level, walked by a cursor: the walk holds the
    // children of the nodes on its way down, not every waiting sibling
    // copied onto a stack. Below `from` (itself at depth `base`); false when
    // the user asked to stop.
    struct Level {
      std::vector<NodeId> kids;
      std::size_t next = 0;
    };
    std::vector<Level> levels;
    const auto walk_levels = [&](NodeId from, std::size_t base) {
      std::size_t depth = 0;
      const auto enter = [&](NodeId n) {
        if (levels.size() == depth) levels.emplace_back();
        Level& l = levels[depth++];
        l.kids.clear();
        l.next = 0;
        for_each_child(doc, n, [&](NodeId c) { l.kids.push_back(c); });
      };
      enter(from);
      while (depth > 0) {
        Level& l = levels[depth - 1];
        if (l.next == l.kids.size()) {
          --depth;
          continue;
        }
        if (stop_for_signal()) return false;
        const Reached top{l.kids[l.next++], base + depth};
        if (node_matches_step(doc, top.node, step)) f(top);
        enter(top.node);
      }
      return true;
    };
    if (!lends_children(doc)) {
      walk_levels(start, 0);
      return;
    }
    // Children the document lends are walked where it keeps them, the walk
    // going down inside each visit: no level's children are listed (a root
    // of many paragraphs had every one copied for the walk's whole length).
    // A branch deeper than this goes on with lists, so that the native
    // stack does not grow with the document's depth.
    constexpr std::size_t kLentDepth = 64;
    bool going = true;
    // Past that depth, a document whose records link their first child and
    // next sibling keeps only the sibling each open level goes on with: four
    // bytes a level, where a list a level costs some sixty (formatting left
    // open makes a chain as deep as the page is long). Below `from`, itself
    // at depth `base`.
    const auto walk_linked = [&](NodeId from, std::size_t base) {
      if constexpr (LinksSiblings<Doc>) {
        const auto& d = doc.document();
        std::vector<ElementIndex> after;
        ElementIndex c = d.first_child(static_cast<ElementIndex>(from));
        std::size_t depth = base + 1;
        while (c != kNoElement) {
          if (stop_for_signal()) return false;
          if (node_matches_step(doc, NodeId{c}, step)) f(Reached{NodeId{c}, depth});
          if (const ElementIndex k = d.first_child(c); k != kNoElement) {
            after.push_back(d.next_sibling(c));
            c = k;
            ++depth;
            continue;
          }
          c = d.next_sibling(c);
          while (c == kNoElement && !after.empty()) {
            c = after.back();
            after.pop_back();
            --depth;
          }
        }
        return true;
      } else {
        return walk_levels(from, base);
      }
    };
    const auto down = [&](const auto& self, NodeId n, std::size_t depth) -> void {
      if constexpr (std::is_same_v<Doc, BoxedAdapter>) {
        // A subtree the held adapter walks in one document's code (a
        // grafted member) comes in runs: one call through the box a run
        // rather than one for each node's children.
        const auto each = [&](std::span<const DepthPair> run) {
          for (const DepthPair& p : run) {
            if (stop_for_signal()) {
              going = false;
              return false;
            }
            if (node_matches_step(doc, p.node, step)) f(Reached{p.node, depth - 1 + p.depth});
          }
          return true;
        };
        if (doc.below_runs(n, BelowRuns(each))) return;
      }
      adapter::for_each_child(doc, n, [&](NodeId c) {
        if (stop_for_signal()) {
          going = false;
          return false;
        }
        if (node_matches_step(doc, c, step)) f(Reached{c, depth});
        if (depth < kLentDepth) {
          self(self, c, depth + 1);
        } else {
          going = walk_linked(c, depth);
        }
        return going;
      });
    };
    down(down, start, 1);
  } else {
    // An adapter's child relation may loop back to an ancestor: the nodes on
    // the way down are kept in a set, and a child already on it is not
    // entered again. A node reached along two branches is still visited twice.
    struct Entry {
      NodeId node;
      std::uint64_t depth;
      bool leave;
    };
    std::vector<Entry> stack;
    std::unordered_set<NodeId> on_path{start};
    const auto push_children = [&](NodeId n, std::uint64_t d) {
      kids.clear();
      for_each_child(doc, n, [&](NodeId c) { kids.push_back(c); });
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(Entry{*it, d, false});
    };
    push_children(start, 1);
    while (!stack.empty()) {
      if (stop_for_signal()) return;
      const Entry top = stack.back();
      stack.pop_back();
      if (top.leave) {
        on_path.erase(top.node);
        continue;
      }
      if (!on_path.insert(top.node).second) continue;
      if (node_matches_step(doc, top.node, step)) f(Reached{top.node, top.depth});
      stack.push_back(Entry{top.node, top.depth, true});
      push_children(top.node, top.depth + 1);
    }
  }
}

// The nodes for_each_descendant hands over, appended to `out`.
template <class Doc>
void walk_descendants(const Doc& doc, NodeId start, const Step& step, std::vector<Reached>& out) {
  for_each_descendant(doc, start, step, [&](const Reached& r) { out.push_back(r); });
}

// ---- The step evaluator ----------------------------------------------------------------

// The upward and sideways forms (exec/steps/upward.hpp). `climbed_from`,
// when given, receives for every ancestor appended the node below it on
// the climb, in step with `out`.
template <class Doc>
void eval_parent(const Doc& doc, NodeId node, const Step& step, std::vector<NodeId>& out, const CondScope& scope);
template <class Doc>
void eval_ancestors(const Doc& doc, NodeId node, const Step& step, std::vector<NodeId>& out, const CondScope& scope,
                    std::vector<NodeId>* climbed_from);
template <class Doc>
void eval_adjacent_sibling(const Doc& doc, NodeId node, const Step& step, std::int64_t offset,
                           std::vector<NodeId>& out, const CondScope& scope);
template <class Doc>
void eval_sibling_range(const Doc& doc, NodeId node, const Step& step, bool following, std::vector<NodeId>& out,
                        const CondScope& scope);
// The reference forms "-->" and "<--" (exec/steps/resolve.hpp).
template <class Doc>
void eval_resolve(const Doc& doc, NodeId node, const Step& step, std::vector<NodeId>& out, const CondScope& scope);
template <class Doc>
void eval_reverse(const Doc& doc, NodeId target, const Step& step, std::vector<NodeId>& out, const CondScope& scope);
template <class Doc>
Edge reference_hop_edge(const Doc& doc, NodeId from, const Step& step, NodeId to);
// The value match "=>" (exec/steps/value_match.hpp).
template <class Doc>
void eval_value_match(const Doc& doc, NodeId node, const Step& step, std::vector<NodeId>& out, const CondScope& scope);
inline Edge value_match_hop_edge(NodeId from, const Step& step, NodeId to);
// The link forms "->", "<-", "--" (exec/steps/links.hpp).
template <class Doc>
void eval_links(const Doc& doc, NodeId node, const Step& step, std::vector<NodeId>& out, const CondScope& scope);
template <class Doc>
std::optional<Edge> link_hop_edge(const Doc& doc, NodeId from, const Step& step, NodeId to);

// The edge of a candidate of a downward step: from its parent (the context
// node when it has none).
template <class Doc>
Edge child_edge(const Doc& doc, NodeId context, NodeId candidate) {
  const auto p = doc.parent(candidate);
  return Edge{"[child]", p ? *p : context, candidate};
}

// The request of a child step to its host: the step's plain name, and for an
// unnamed step the leading equality of its first predicate (`[::name =
// "text"]`, an integer, either way round, or the first such term of an "&&"
// chain) as the one filter, so that the source may fetch only the matching
// children (a table read by key). Callers still apply every predicate to the
// answer, so an answer that the source widened is narrowed again. `slot`
// holds the filter the request lends.
// A source that answers a step from its own index (a database table) is
// also offered every condition of the step, when each is of a form it may
// apply, and the order a stage after the step keeps the first rows of.
struct FilterSlot {
  std::optional<correlate::OfferedFilter> held;
  StepFilter lent;
  std::vector<correlate::OfferedFilter> conjunction;
  std::vector<StepFilter> conditions;
};

// The order with a limit that the stages after a path keep the first rows
// of, offered with the path's last step (`step`), set while the path runs.
using PendingOrder = correlate::OfferedOrder;
inline thread_local const PendingOrder* pending_order = nullptr;
class OrderOffered {
 public:
  explicit OrderOffered(const PendingOrder* order) : saved_(pending_order) { pending_order = order; }
  OrderOffered(const OrderOffered&) = delete;
  OrderOffered& operator=(const OrderOffered&) = delete;
  ~OrderOffered() { pending_order = saved_; }

 private:
  const PendingOrder* saved_;
};

// What the query reads of the rows its one path's last step keeps, set
// while the query runs.
inline thread_local const correlate::OfferedReads* pending_reads = nullptr;
class ReadsOffered {
 public:
  explicit ReadsOffered(const correlate::OfferedReads* reads) : saved_(pending_reads) { pending_reads = reads; }
  ReadsOffered(const ReadsOffered&) = delete;
  ReadsOffered& operator=(const ReadsOffered&) = delete;
  ~ReadsOffered() { pending_reads = saved_; }

 private:
  const correlate::OfferedReads* saved_;
};

template <class Doc = void>
StepRequest child_request(const Step& step, std::optional<std::string_view> exact, FilterSlot& slot) {
  StepRequest request;
  request.name = exact;
  request.descendants = false;
  if (const auto* rx = std::get_if<NameTest::RegexTest>(&step.matcher.form)) request.name_test = &rx->regex;
  slot.held.reset();
  if (!exact) {
    slot.held = correlate::leading_equality(step);
    if (slot.held) {
      slot.lent = slot.held->filter();
      request.filters = std::span<const StepFilter>(&slot.lent, 1);
    }
    if constexpr (!std::is_same_v<Doc, json::JsonAdapter> && !std::is_void_v<Doc>) {
      const PendingOrder* order = pending_order != nullptr && pending_order->step == &step ? pending_order : nullptr;
      if (!step.predicates.empty() || order != nullptr) {
        slot.conjunction.clear();
        if (correlate::offered_conjunction(step, slot.conjunction)) {
          slot.conditions.clear();
          slot.conditions.reserve(slot.conjunction.size());
          for (const correlate::OfferedFilter& f : slot.conjunction) slot.conditions.push_back(f.filter());
          request.conditions = slot.conditions;
          if (order != nullptr) request.order = &order->order;
          if (pending_reads != nullptr && pending_reads->step == &step) {
            request.reads_of = pending_reads->reads_of;
            request.reads = pending_reads->names;
          }
        }
      }
    }
  }
  return request;
}

// An order's key read from a JSON element: the one member the key names
// (its property, or the members its regex names), where it is an integer.
class JsonKeyReader {
 public:
  // Verdicts are kept for the first symbols only: a document of very many
  // names tests the rest each time.
  JsonKeyReader(const json::JsonDocument& d, const StepOrder& order)
      : d_(d), order_(order), verdicts_(std::min<std::size_t>(d.names().size(), std::size_t{1} << 16), 0) {}
  std::optional<std::int64_t> read(std::uint32_t element) {
    if (d_.kind(element) != json::JsonKind::Object) return std::nullopt;
    std::size_t found = 0;
    std::int64_t v = 0;
    d_.for_each_child(element, [&](std::uint32_t c) {
      const json::JsonName nm = d_.name(c);
      if (nm.tag != json::NameTag::Key || !names(nm.payload)) return true;
      const json::Slot s = d_.value(c);
      if (++found > 1 || s.tag != json::SlotTag::Int) {
        found = 2;
        return false;
      }
      v = json::JsonDocument::as_int(s);
      return true;
    });
    if (found != 1) return std::nullopt;
    return v;
  }

 private:
  // By key symbol: 0 not asked yet, 1 the key names it, 2 it does not.
  bool names(std::uint32_t symbol) {
    if (symbol < verdicts_.size() && verdicts_[symbol] != 0) return verdicts_[symbol] == 1;
    const std::string_view text = d_.names().text(symbol);
    const bool named = order_.name_test != nullptr ? identity::regex_names(*order_.name_test, text) : text == order_.property;
    if (symbol < verdicts_.size()) verdicts_[symbol] = named ? 1 : 2;
    return named;
  }
  const json::JsonDocument& d_;
  const StepOrder& order_;
  std::vector<std::uint8_t> verdicts_;
};

// Whether every element of a full-layout JSON array is an object holding
// one member the order's key names, an integer, rising strictly in
// document order: the order then is document order, without ties. Found
// once an array and key, and kept by the document.
inline bool json_key_rises(const json::JsonAdapter& doc, std::uint32_t array, const StepOrder& order) {
  const json::JsonDocument& d = doc.document();
  std::string key(order.property);
  key.push_back('\0');
  if (order.name_test != nullptr) key += order.name_test->pattern();
  if (const std::optional<bool> known = doc.noted_of_array(array, key)) return *known;
  JsonKeyReader reader(d, order);
  bool rising = true;
  bool first = true;
  std::int64_t last = 0;
  d.for_each_child(array, [&](std::uint32_t e) {
    const std::optional<std::int64_t> v = reader.read(e);
    rising = v && (first || *v > last);
    first = false;
    last = v.value_or(0);
    return rising;
  });
  // A name test a diagnostic stopped answers nothing: not kept.
  if (!run::has_diagnostic()) doc.note_of_array(array, key, rising);
  return rising;
}

// Whether each of the step's predicates is a condition laid out whole
// (operand::RowCondition::quiet): rows a road leaves untested could not
// have refused the run.
inline bool quiet_conditions(const Step& step) {
  for (const BracketPredicate& p : step.predicates) {
    const auto* where = std::get_if<BracketPredicate::Where>(&p.form);
    if (where == nullptr) return false;
    const operand::RowCondition* layout = operand::row_condition(*where->condition);
    if (layout == nullptr || !layout->quiet()) return false;
  }
  return true;
}

// Arrays shorter than this are walked whole: what is kept of one for the
// roads below (its element table, whether a key rises) would cost more.
inline constexpr std::size_t kKeyedArrayMin = 1024;

// The positions [from, to) of a JSON array's elements that a `*` step's
// conditions can keep, where a term of them orders a key that rises
// through the elements against a number (`id >= 5000`, as the SQL
// translation writes it, or `::id < 7`): the positions outside fail that
// term, whatever the rest; `whole` where every term is such a bound, so
// that every position inside holds them all. None where no such term
// bounds the step or the road does not apply.
struct KeyRange {
  std::size_t from = 0;
  std::size_t to = 0;
  bool whole = false;
};
inline std::optional<KeyRange> rising_key_range(const json::JsonAdapter& doc, NodeId host, const Step& step) {
  const json::JsonDocument& d = doc.document();
  if (host >= d.size() || d.compact() || d.kind(static_cast<std::uint32_t>(host)) != json::JsonKind::Array ||
      step.predicates.empty() || !passes_every_node(step) || !operand::row_conditions_used() ||
      d.child_count(static_cast<std::uint32_t>(host)) < kKeyedArrayMin) {
    return std::nullopt;
  }
  std::vector<correlate::OfferedFilter> terms;
  if (!correlate::offered_conjunction(step, terms) || !quiet_conditions(step)) return std::nullopt;
  const auto array = static_cast<std::uint32_t>(host);
  const std::span<const std::uint32_t> elements = doc.element_table(array);
  std::size_t from = 0;
  std::size_t to = elements.size();
  bool bounded = false;
  bool whole = true;
  for (std::size_t at = 0; at < terms.size(); ++at) {
    const correlate::OfferedFilter& t = terms[at];
    if (t.kind == 14) {
      // One of a group holds, which bounds nothing: the group's members
      // (a member of kind 16 with its own) are passed over.
      std::size_t members = t.arity;
      while (members > 0 && at + 1 < terms.size()) {
        ++at;
        --members;
        if (terms[at].kind == 16) members += terms[at].arity;
      }
      whole = false;
      continue;
    }
    // A cell ordered against a number (kinds 7 to 11 with one), or a
    // property against a number literal (kinds 0, 2 to 5).
    const Value* number = nullptr;
    if (t.kind >= 7 && t.kind <= 11) number = t.number;
    if ((t.kind == 0 || (t.kind >= 2 && t.kind <= 5)) && t.literal != nullptr &&
        (t.literal->is_int() || t.literal->is_float()) && t.name_test == nullptr) {
      number = t.literal;
    }
    // A cell's text form against a text (kind 6, as the translation writes
    // `id = 777`): an integer's is its decimal digits, so a text written so
    // holds for that integer alone.
    Value written;
    if (const Value* text = t.text ? &*t.text : t.literal; t.kind == 6 && text != nullptr && text->is_text()) {
      const std::string_view digits = text->text();
      std::int64_t v = 0;
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      if (error == std::errc() && end == digits.data() + digits.size() && std::to_string(v) == digits) {
        written = Value::of_int(v);
        number = &written;
      }
    }
    StepOrder key;
    key.property = t.property;
    key.name_test = t.name_test;
    if (number == nullptr || (number->is_float() && std::isnan(number->float_value())) ||
        !json_key_rises(doc, array, key)) {
      whole = false;
      continue;
    }
    JsonKeyReader reader(d, key);
    // The first position whose key stands at or above (`strict`: above) the number.
    const auto first_from = [&](bool strict) {
      return static_cast<std::size_t>(
          std::partition_point(elements.begin(), elements.end(), [&](std::uint32_t e) {
            const std::partial_ordering c = value::compare_numbers(Value::of_int(*reader.read(e)), *number);
            return strict ? c <= 0 : c < 0;
          }) - elements.begin());
    };
    const std::uint8_t op = t.kind >= 6 ? static_cast<std::uint8_t>(std::max(1, t.kind - 6)) : t.kind;  // 1 "=", 2 "<", 3 "<=", 4 ">", 5 ">="
    if (op == 0 || op == 1) {
      from = std::max(from, first_from(false));
      to = std::min(to, first_from(true));
    } else if (op == 2) {
      to = std::min(to, first_from(false));
    } else if (op == 3) {
      to = std::min(to, first_from(true));
    } else if (op == 4) {
      from = std::max(from, first_from(true));
    } else {
      from = std::max(from, first_from(false));
    }
    bounded = true;
  }
  if (!bounded) return std::nullopt;
  return KeyRange{from, std::max(from, to), whole};
}

// The children a `*` step keeps from a JSON array under an order with a
// limit offered for it, where the order's key rises through the elements:
// the first `limit` kept in that order are the first (or, descending, the
// last) kept in document order, so the elements are tested from that end, a
// slice at a time, until `limit` are kept. They are handed on in document
// order, the stage after the step ordering them. False where the road does
// not apply, `found` untouched.
template <class Doc>
bool ordered_json_children(const Doc& doc, NodeId node, NodeId host, const Step& step, const StepOrder& order,
                           std::vector<NodeId>& found, const CondScope& scope) {
  const json::JsonDocument& d = doc.document();
  if (host >= d.size() || d.compact() || d.kind(static_cast<std::uint32_t>(host)) != json::JsonKind::Array) return false;
  if (!passes_every_node(step)) return false;
  if (!quiet_conditions(step)) return false;
  const auto array = static_cast<std::uint32_t>(host);
  const std::size_t n = d.child_count(array);
  // A limit near the whole array saves no test.
  if (n < kKeyedArrayMin || order.limit == 0 || order.limit > n / 4 || !json_key_rises(doc, array, order)) return false;
  const std::span<const std::uint32_t> elements = doc.element_table(array);
  std::vector<NodeId> slice;
  std::size_t done = 0;
  std::size_t width = 64;
  while (found.size() < order.limit && done < n) {
    const std::size_t take = std::min(width, n - done);
    const std::size_t from = order.descending ? n - done - take : done;
    slice.assign(elements.begin() + static_cast<std::ptrdiff_t>(from),
                 elements.begin() + static_cast<std::ptrdiff_t>(from + take));
    apply_predicates(doc, slice, step.predicates, scope, [&](NodeId c) { return Edge{"[child]", node, c}; });
    // Descending, the slices are gathered last first, each turned, and the
    // whole turned once at the end.
    if (order.descending) {
      found.insert(found.end(), slice.rbegin(), slice.rend());
    } else {
      found.insert(found.end(), slice.begin(), slice.end());
    }
    done += take;
    width = std::min<std::size_t>(width * 2, 4096);
  }
  if (order.descending) std::reverse(found.begin(), found.end());
  return true;
}

// The nodes a child step selects from `node`, in order, into `found`
// (emptied first), so that a caller walking many nodes reuses one buffer.
template <class Doc>
void select_child_step(const Doc& doc, NodeId node, const Step& step, std::vector<NodeId>& found,
                       const CondScope& scope = {}) {
  const std::optional<std::string_view> exact = identity::exact_name(step.matcher);
  const NodeId host = doc.child_host(node);
  found.clear();
  if constexpr (std::is_same_v<Doc, json::JsonAdapter>) {
    // A regex name test over an object's members (a column of a row read by
    // its name in any case): each key is tested where it lies, no name text
    // made for it.
    if (std::holds_alternative<NameTest::RegexTest>(step.matcher.form) && step.traits.empty() && !step.leaf &&
        step.predicates.empty()) {
      const json::JsonDocument& d = doc.document();
      if (host < d.size() && d.kind(static_cast<std::uint32_t>(host)) == json::JsonKind::Object) {
        d.for_each_child(static_cast<std::uint32_t>(host), [&](std::uint32_t c) {
          const json::JsonName nm = d.name(c);
          if (nm.tag == json::NameTag::Key && identity::text_matches(step.matcher, d.names().text(nm.payload))) {
            found.push_back(c);
          }
          return true;
        });
        return;
      }
    }
    // `*[k]`: the one child at that position, found in the arena without
    // listing its siblings; the step's later predicates then test it alone.
    if (!exact && passes_every_node(step) && !step.predicates.empty()) {
      if (const auto* at = std::get_if<BracketPredicate::Index>(&step.predicates.front().form)) {
        if (const auto c = doc.child_at(host, at->value)) found.push_back(*c);
        const std::span<const BracketPredicate> rest = std::span(step.predicates).subspan(1);
        if (!rest.empty()) {
          apply_predicates(doc, found, rest, scope, [&](NodeId c) { return Edge{"[child]", node, c}; });
        }
        return;
      }
    }
    // Its conditions are decided through their layouts: a test that turns
    // those off turns this road off too.
    if (const PendingOrder* order = pending_order;
        order != nullptr && order->step == &step && !exact && operand::row_conditions_used()) {
      if (ordered_json_children(doc, node, host, step, order->order, found, scope)) return;
    }
    // Only the elements a bound on a rising key leaves are tested.
    if (!exact) {
      if (const auto range = rising_key_range(doc, host, step)) {
        const std::span<const std::uint32_t> elements = doc.element_table(static_cast<std::uint32_t>(host));
        found.assign(elements.begin() + static_cast<std::ptrdiff_t>(range->from),
                     elements.begin() + static_cast<std::ptrdiff_t>(range->to));
        if (!range->whole) {
          apply_predicates(doc, found, step.predicates, scope, [&](NodeId c) { return Edge{"[child]", node, c}; });
        }
        return;
      }
    }
  } else if constexpr (adapter::LendsChildren<Doc> && adapter::children_form_tree<Doc>) {
    // `[k]` counted from the first: the walk ends at the k-th child that
    // passes the step's test, the later predicates then test it alone.
    const auto* at = step.predicates.empty() ? nullptr : std::get_if<BracketPredicate::Index>(&step.predicates.front().form);
    if (at != nullptr && at->value >= 1) {
      const auto k = static_cast<std::uint64_t>(at->value);
      bool answered = false;
      if constexpr (requires { doc.child_named_at(host, std::string_view{}, k); }) {
        // Positions count the children that pass the filters too: a step
        // with filters lists them all.
        if (exact && step.traits.empty() && !step.leaf) {
          if (const auto c = doc.child_named_at(host, *exact, k)) found.push_back(*c);
          answered = true;
        }
      }
      if (!exact && passes_every_node(step)) {
        std::uint64_t seen = 0;
        adapter::for_each_child(doc, host, [&](NodeId c) {
          if (++seen < k) return true;
          found.push_back(c);
          return false;
        });
        answered = true;
      }
      if (answered) {
        const std::span<const BracketPredicate> rest = std::span(step.predicates).subspan(1);
        if (!rest.empty()) {
          apply_predicates(doc, found, rest, scope, [&](NodeId c) { return Edge{"[child]", node, c}; });
        }
        return;
      }
    }
  }
  FilterSlot offered;
  const StepRequest request = child_request<Doc>(step, exact, offered);
  if (auto answer = doc.select_children(host, request)) {
    found.reserve(answer->nodes.size());
    for (const DepthPair& p : answer->nodes) {
      if (exact ? passes_filters(doc, p.node, step) : node_matches_step(doc, p.node, step)) found.push_back(p.node);
    }
  } else if (exact) {
    found = doc.children_named(host, *exact);
    std::erase_if(found, [&](NodeId c) { return !passes_filters(doc, c, step); });
  } else if (lends_children(doc)) {
    if constexpr (!adapter::LendsChildren<Doc> && !std::is_same_v<Doc, json::JsonAdapter>) {
      // Children handed over in runs through a box: the list is sized once
      // where the source counts them.
      if (passes_every_node(step)) {
        if (const auto n = doc.count_children(host, StepRequest{})) found.reserve(static_cast<std::size_t>(*n));
      }
    }
    for_each_child(doc, host, [&](NodeId c) {
      if (node_matches_step(doc, c, step)) found.push_back(c);
    });
  } else {
    // The owned list is filtered where it lies: no second list grown a
    // child at a time beside it (a table's rows are millions of ids).
    found = doc.children(host);
    if (!passes_every_node(step)) std::erase_if(found, [&](NodeId c) { return !node_matches_step(doc, c, step); });
  }
  if (!step.predicates.empty()) {
    apply_predicates(doc, found, step.predicates, scope, [&](NodeId c) { return Edge{"[child]", node, c}; });
  }
}

// Appends the nodes that one navigation step selects from `node`, in the
// order the form produces them; repeats across context nodes are the
// driver's to remove.
template <class Doc>
void eval_step(const Doc& doc, NodeId node, const Step& step, std::vector<NodeId>& out, const CondScope& scope = {},
               std::vector<NodeId>* climbed_from = nullptr) {
  const std::optional<std::string_view> exact = identity::exact_name(step.matcher);
  switch (step.axis.kind) {
    case AxisKind::Child: {
      std::vector<NodeId> found;
      select_child_step(doc, node, step, found, scope);
      out.insert(out.end(), found.begin(), found.end());
      return;
    }
    case AxisKind::Descendant:
    case AxisKind::Universal: {
      std::vector<Reached> found;
      const bool search = step.axis.kind == AxisKind::Universal;
      bool walked = false;
      if (search) {
        if (node_matches_step(doc, node, step)) found.push_back(Reached{node, 0});
      } else if (exact) {
        StepRequest request;
        request.name = exact;
        request.descendants = true;
        if (auto answer = doc.select_children(node, request)) {
          found.reserve(answer->nodes.size());
          for (const DepthPair& p : answer->nodes) {
            if (passes_filters(doc, p.node, step)) found.push_back(Reached{p.node, p.depth});
          }
          walked = true;
        }
      }
      if (!walked) walk_descendants(doc, node, step, found);
      apply_predicates(doc, found, step.predicates, scope,
                       [&](const Reached& r) { return child_edge(doc, node, r.node); });
      if (!search) apply_reach(found, step.axis.reach);
      for (const Reached& r : found) out.push_back(r.node);
      return;
    }
    case AxisKind::Parent: eval_parent(doc, node, step, out, scope); return;
    case AxisKind::Ancestor: eval_ancestors(doc, node, step, out, scope, climbed_from); return;
    case AxisKind::NextSibling: eval_adjacent_sibling(doc, node, step, 1, out, scope); return;
    case AxisKind::PrevSibling: eval_adjacent_sibling(doc, node, step, -1, out, scope); return;
    case AxisKind::FollowingSiblings: eval_sibling_range(doc, node, step, true, out, scope); return;
    case AxisKind::PrecedingSiblings: eval_sibling_range(doc, node, step, false, out, scope); return;
    case AxisKind::Resolve: eval_resolve(doc, node, step, out, scope); return;
    case AxisKind::ReverseResolve: eval_reverse(doc, node, step, out, scope); return;
    case AxisKind::ValueMatch: eval_value_match(doc, node, step, out, scope); return;
    case AxisKind::EdgeOut:
    case AxisKind::EdgeIn:
    case AxisKind::EdgeBoth: eval_links(doc, node, step, out, scope); return;
    default: return;
  }
}

// Calls f(below, parent, distance) for each level up from the node until
// f answers false or a node has no parent. A parent chain that loops ends
// the climb where it comes back: past the first thousand levels the nodes
// passed are remembered.
template <class Doc, class F>
void climb_parents(const Doc& doc, NodeId node, F&& f) {
  constexpr std::uint64_t kRemember = 1024;
  std::unordered_set<NodeId> seen;
  NodeId at = node;
  for (std::uint64_t distance = 1;; ++distance) {
    const auto p = doc.parent(at);
    if (!p) return;
    if (distance > kRemember && !seen.insert(at).second) return;
    if (!f(at, *p, distance)) return;
    at = *p;
  }
}

// The edge of one hop of a navigation step from `from` to `to`; none for a
// link hop that no admitted link joins. An ancestor's edge comes from the
// node below it on the climb; the driver takes it from the step instead of
// climbing again.
template <class Doc>
std::optional<Edge> edge_of(const Doc& doc, NodeId from, const Step& step, NodeId to) {
  switch (step.axis.kind) {
    case AxisKind::Child:
    case AxisKind::Descendant:
    case AxisKind::Universal: return child_edge(doc, from, to);
    case AxisKind::Parent: return Edge{"[parent]", from, to};
    case AxisKind::Ancestor: {
      NodeId below = from;
      climb_parents(doc, from, [&](NodeId, NodeId parent, std::uint64_t) {
        if (parent == to) return false;
        below = parent;
        return true;
      });
      return Edge{"[parent]", below, to};
    }
    case AxisKind::NextSibling:
    case AxisKind::FollowingSiblings: return Edge{"[next]", from, to};
    case AxisKind::PrevSibling:
    case AxisKind::PrecedingSiblings: return Edge{"[prev]", from, to};
    case AxisKind::Resolve:
    case AxisKind::ReverseResolve: return reference_hop_edge(doc, from, step, to);
    case AxisKind::ValueMatch: return value_match_hop_edge(from, step, to);
    case AxisKind::EdgeOut:
    case AxisKind::EdgeIn:
    case AxisKind::EdgeBoth: return link_hop_edge(doc, from, step, to);
    default: return std::nullopt;
  }
}

// ---- Node property access ---------------------------------------------------------------

// A member holding an object or an array (`key`), or a list node itself
// (no key), read as `| json` writes it; none where the adapter's scalar
// property answers. Defined in node_reading.hpp.
template <class Doc>
std::optional<Value> held_member(const Doc& doc, NodeId node, const std::optional<std::string>& key);

// A node's content as SQLite reads a JSON value: a boolean as 1 or 0, an
// object or an array as its compact JSON text, any other value as it is.
// Defined in node_reading.hpp.
template <class Doc>
Value sql_reading(const Doc& doc, NodeId node);

// `:::sql`, the reading of a row's cell by the SQL translation.
inline bool is_sql_reading(const Projection& projection) {
  return projection.kind == ProjectionKind::CoreMeta && projection.key && *projection.key == "sql";
}

#ifndef VESKO_BOXED_ENGINE_ONLY
// node_property over a JSON document, compiled with the JSON kind
// (entry_json.cpp): a box hands it the nodes its held adapter reads there.
Value json_node_property(const json::JsonAdapter& doc, NodeId node, const Projection& projection);
#endif

// The value a projection reads from a node; every absent answer is Null.
template <class Doc>
Value node_property(const Doc& doc, NodeId node, const Projection& projection) {
#ifndef VESKO_BOXED_ENGINE_ONLY
  if constexpr (std::is_same_v<Doc, BoxedAdapter>) {
    // A node the box's adapter reads from a JSON document unchanged (a
    // grafted member's) is read there: one call through the box rather
    // than one for the property, one for its kind and one for metadata.
    if (projection.kind == ProjectionKind::Property) {
      NodeId inner = 0;
      if (const json::JsonAdapter* part = doc.json_part(node, inner)) {
        return json_node_property(*part, inner, projection);
      }
    }
  }
#endif
  switch (projection.kind) {
    case ProjectionKind::CoreMeta:
      if (is_sql_reading(projection)) return sql_reading(doc, node);
      if (projection.key) {
        if (auto v = identity::builtin_attribute(doc, node, *projection.key)) return std::move(*v);
      }
      return Value::null();
    case ProjectionKind::AdapterMeta:
      if (projection.key) {
        // A source decoded from bytes answers how on its root, before the document.
        if (node == doc.root()) {
          if (auto v = run::source_decoding_metadata(*projection.key)) return std::move(*v);
        }
        if (auto v = doc.metadata(node, *projection.key)) return std::move(*v);
      }
      return Value::null();
    case ProjectionKind::PropertyMatch:
      // The first property, in the source's order, whose name matches.
      if (projection.pattern) {
        if constexpr (std::is_same_v<Doc, json::JsonAdapter>) {
          // An object's names as field_names lists them (its reference
          // property, then its members' keys), tested where they lie: a
          // key met again answers as it did the first time.
          const json::JsonDocument& d = doc.document();
          const auto n = static_cast<std::uint32_t>(node);
          if (node < d.size() && !d.compact() && d.kind(n) == json::JsonKind::Object) {
            if (const AdapterText ref = doc.reference_property(node);
                ref && identity::regex_names(*projection.pattern, ref.view())) {
              if (auto v = doc.property(node, ref.view())) return std::move(*v);
            }
            std::optional<Value> found;
            d.for_each_child(n, [&](std::uint32_t c) {
              const json::JsonName nm = d.name(c);
              if (nm.tag != json::NameTag::Key) return true;
              const std::string_view key = d.names().text(nm.payload);
              if (identity::regex_names(*projection.pattern, key)) found = doc.property(node, key);
              return !found;
            });
            return found ? std::move(*found) : Value::null();
          }
        }
        for (const std::string& name : doc.field_names(node)) {
          if (!identity::regex_names(*projection.pattern, name)) continue;
          if (auto v = doc.property(node, name)) return std::move(*v);
        }
      }
      return Value::null();
    case ProjectionKind::Property:
      if (!projection.key) {
        if (auto v = doc.default_value(node)) return std::move(*v);
        if (auto v = held_member(doc, node, projection.key)) return std::move(*v);
        return Value::null();
      }
      if (auto v = doc.property(node, *projection.key)) return std::move(*v);
      if (auto v = held_member(doc, node, projection.key)) return std::move(*v);
      for (std::string_view k : doc.metadata_keys(node)) {
        if (k.size() == projection.key->size() && k == *projection.key) {
          if (auto v = doc.metadata(node, *projection.key)) return std::move(*v);
          return Value::null();
        }
      }
      return Value::null();
  }
  return Value::null();
}

// ---- Row merging ----------------------------------------------------------------------------

// The merge key of a row: its registers (name and key text of the value),
// its node and its marks. Borrowed from the row: hashing and comparing read
// the parts in place, so no key is built per row.
struct RowKeyParts {
  const std::vector<Register>* registers = nullptr;
  NodeId node = 0;
  const std::vector<Mark>* marks = nullptr;
};

// The key text of a register's value: its display text, a long list by
// its length and digest.
inline std::string register_key_text(const Value& v) { return registers::display_value(v); }
// Lists longer than this are keyed by length and digest (display_value).
inline constexpr std::size_t kRegisterListKeyMax = 15;

std::uint64_t row_key_hash(const RowKeyParts& k);
// Equal keys; a long list keyed by its digest must also agree in full, so a
// digest collision never joins two different rows.
bool row_keys_equal(const RowKeyParts& a, const RowKeyParts& b);

// Whether the registers' long lists, keyed alike by length and digest, are
// the same in full (the check before rows with equal keys merge).
bool long_lists_agree(const std::vector<Register>& a, const std::vector<Register>& b);

// Collapses rows with equal keys (`key_of(row)`, a RowKeyParts) into the
// first of them by `merge(into, from)`, moving the kept rows to the front in
// first-occurrence order; returns how many are kept. Kept rows are indexed
// by their key hash; rows with one hash are chained and compared in full.
template <class Row, class KeyOf, class Merge>
std::size_t merge_keyed_rows(std::vector<Row>& rows, KeyOf key_of, Merge merge) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::unordered_map<std::uint64_t, std::size_t> first;
  first.reserve(rows.size());
  std::vector<std::size_t> next;  // kept position -> next kept one with its hash
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const RowKeyParts key = key_of(rows[i]);
    auto [it, fresh] = first.try_emplace(row_key_hash(key), kept);
    if (!fresh) {
      std::size_t at = it->second;
      std::size_t last = at;
      while (at != kNone && !row_keys_equal(key_of(rows[at]), key)) {
        last = at;
        at = next.empty() ? kNone : next[at];
      }
      if (at != kNone) {
        merge(rows[at], rows[i]);
        continue;
      }
      if (next.empty()) next.assign(rows.size(), kNone);
      next[last] = kept;
    }
    if (i != kept) rows[kept] = std::move(rows[i]);
    ++kept;
  }
  return kept;
}

// Collapses rows with equal keys into the first of them, in place: register
// origins are united, edges added unless already present; first-occurrence
// order.
void merge_step_rows(std::vector<StepRow>& rows);


// ---- The step-list driver ---------------------------------------------------------------------

inline bool is_link_step(const Step& step) {
  return step.axis.kind == AxisKind::EdgeOut || step.axis.kind == AxisKind::EdgeIn ||
         step.axis.kind == AxisKind::EdgeBoth;
}

// Before a link hop or an unlabelled resolution from several rows, the
// adapter is told every row's node (repeats kept), so a remote source can
// fetch their links in one batch: outgoing for "->" and "-->", incoming for
// "<-", both for "--" (outgoing first).
template <class Doc>
void hint_links(const Doc& doc, const Step& step, const std::vector<StepRow>& rows) {
  if (rows.size() < 2) return;
  bool out = false;
  bool in = false;
  switch (step.axis.kind) {
    case AxisKind::EdgeOut: out = true; break;
    case AxisKind::EdgeIn: in = true; break;
    case AxisKind::EdgeBoth: out = in = true; break;
    case AxisKind::Resolve: {
      const auto* form = step.axis.resolution ? std::get_if<ResolutionForm::Resolve>(&step.axis.resolution->form) : nullptr;
      out = form != nullptr && !form->label;
      break;
    }
    default: break;
  }
  if (!out && !in) return;
  std::vector<NodeId> nodes;
  nodes.reserve(rows.size());
  for (const StepRow& row : rows) nodes.push_back(row.node);
  if (out) doc.prefetch_links(nodes, false);
  if (in) doc.prefetch_links(nodes, true);
}

// The row for the k-th node a navigation step reached from `row`, with the
// edge of its hop: an ancestor's from the node the step climbed from.
template <class Doc>
StepRow successor_row(const Doc& doc, const Step& step, const StepRow& row, const std::vector<NodeId>& reached,
                      const std::vector<NodeId>& climbed_from, std::size_t k, bool with_edges) {
  StepRow out;
  out.node = reached[k];
  // Most rows carry neither; an empty list is left as made rather than copied.
  if (!row.registers.empty()) out.registers = row.registers;
  if (!row.marks.empty()) out.marks = row.marks;
  if (!with_edges) return out;
  if (k < climbed_from.size()) {
    out.edges.push_back(Edge{"[parent]", climbed_from[k], reached[k]});
  } else if (auto e = edge_of(doc, row.node, step, reached[k])) {
    out.edges.push_back(std::move(*e));
  }
  return out;
}


inline void expect_nothing(std::size_t) {}

// A final row of the node. Registers and marks are copied only when there
// are some: most rows carry neither, and an empty vector copied per node is
// pure overhead.
template <class Sink>
void sink_bare_row(Sink& sink, const std::vector<Register>& regs, const std::vector<Mark>& marks, NodeId n) {
  if (regs.empty() && marks.empty()) {
    StepRow out;
    out.node = n;
    sink(std::move(out));
  } else {
    sink(StepRow{regs, marks, n, {}});
  }
}

// Calls f(n) for each node below `node` a descendant step's tests select, in
// the step evaluator's order, with no list of them made; the step's
// conditions are left to the caller.
template <class Doc, class F>
void for_each_descendant_selected(const Doc& doc, NodeId node, const Step& step, F&& f) {
  if (const std::optional<std::string_view> exact = identity::exact_name(step.matcher)) {
    StepRequest request;
    request.name = exact;
    request.descendants = true;
    if (auto answer = doc.select_children(node, request)) {
      for (const DepthPair& p : answer->nodes) {
        if (passes_filters(doc, p.node, step)) f(p.node);
      }
      return;
    }
  }
  for_each_descendant(doc, node, step, [&](const Reached& r) { f(r.node); });
}

template <class Doc, class F, class Expect>
bool selected_walk(const Doc& doc, NodeId node, const Step& step, F&& f, bool universal, Expect&& expect);

// Calls f(n) for each node a child or descendant step without predicates
// selects from `node`, in the step evaluator's order, with no list of them
// made (and "*//", the node itself first, when `universal`). When the count
// is known before the first (children that all pass), `expect` is told it.
// False, with nothing called, for a step whose answer is a list anyway (a
// named child step, children_named, unless every child lent bears the name)
// or needs one (predicates, a reach).
template <class Doc, class F, class Expect = void (*)(std::size_t)>
bool for_each_selected(const Doc& doc, NodeId node, const Step& step, F&& f, bool universal,
                       Expect&& expect = expect_nothing) {
  if constexpr (std::is_same_v<Doc, BoxedAdapter>) {
    // One compilation for the box, as for_each_descendant's.
    return selected_walk(doc, node, step, LentVisit<NodeId>(f), universal, LentVisit<std::size_t, void>(expect));
  } else {
    return selected_walk(doc, node, step, f, universal, expect);
  }
}

template <class Doc, class F, class Expect>
bool selected_walk(const Doc& doc, NodeId node, const Step& step, F&& f, bool universal, Expect&& expect) {
  if (!step.predicates.empty()) return false;
  const std::optional<std::string_view> exact = identity::exact_name(step.matcher);
  switch (step.axis.kind) {
    case AxisKind::Child: {
      const NodeId host = doc.child_host(node);
      if (exact) {
        if constexpr (!adapter::LendsChildren<Doc> && !std::is_same_v<Doc, json::JsonAdapter>) {
          // Children lent in runs that all bear the name are walked there:
          // the named list would hold every one of them.
          if (lends_children(doc)) {
            if (const auto n = every_child_counted(doc, host, step)) {
              expect(static_cast<std::size_t>(*n));
              for_each_child(doc, host, f);
              return true;
            }
          }
        }
        // Otherwise a named child step asks children_named, whose list is the answer.
        return false;
      }
      const bool every = passes_every_node(step);
      // The order with a limit the stages after the path keep, offered as
      // child_request offers it.
      StepRequest request;
      if constexpr (!std::is_same_v<Doc, json::JsonAdapter>) {
        if (pending_order != nullptr && pending_order->step == &step) {
          request.order = &pending_order->order;
          if (pending_reads != nullptr && pending_reads->step == &step) {
            request.reads_of = pending_reads->reads_of;
            request.reads = pending_reads->names;
          }
        }
      }
      if (auto answer = doc.select_children(host, request)) {
        if (every) expect(answer->nodes.size());
        for (const DepthPair& p : answer->nodes) {
          if (node_matches_step(doc, p.node, step)) f(p.node);
        }
        return true;
      }
      if constexpr (std::is_same_v<Doc, json::JsonAdapter>) {
        const json::JsonDocument& d = doc.document();
        if (every && host < d.size()) expect(d.child_count(static_cast<std::uint32_t>(host)));
      } else if constexpr (!adapter::LendsChildren<Doc>) {
        // A box whose held adapter hands its children over in runs walks
        // them without a list; their count is told where the source knows it.
        if (every && lends_children(doc)) {
          if (const auto n = doc.count_children(host, StepRequest{})) expect(static_cast<std::size_t>(*n));
          for_each_child(doc, host, f);
          return true;
        }
        // The child list is made anyway: its length is the count of rows.
        if (every) {
          const std::vector<NodeId> kids = doc.children(host);
          expect(kids.size());
          for (NodeId c : kids) f(c);
          return true;
        }
      }
      for_each_child(doc, host, [&](NodeId c) {
        if (every || node_matches_step(doc, c, step)) f(c);
      });
      return true;
    }
    case AxisKind::Descendant:
      if (step.axis.reach != Reach::None) return false;
      for_each_descendant_selected(doc, node, step, f);
      return true;
    case AxisKind::Universal:
      if (!universal) return false;
      if (node_matches_step(doc, node, step)) f(node);
      for_each_descendant(doc, node, step, [&](const Reached& r) { f(r.node); });
      return true;
    default: return false;
  }
}

// The nodes of a path that is one child or descendant step without
// conditions, taken from one node of a tree, handed to `f` as the step
// selects them: each is reached once, so no row is made (`expect` as for
// for_each_selected). False, with nothing handed over, for any other path.
template <class Doc, class F, class Expect = void (*)(std::size_t)>
bool for_each_one_step_node(const Doc& doc, const std::vector<PathElement>& elements, NodeId start, F&& f,
                            Expect&& expect = expect_nothing) {
  if (!adapter::forms_tree(doc) || elements.size() != 1) return false;
  const auto* step = std::get_if<Step>(&elements.front().element);
  return step != nullptr && for_each_selected(doc, start, *step, f, false, expect);
}

// The rows of a last child or descendant step without conditions, handed to
// `sink` as the step meets its nodes, in the step evaluator's order and
// without edges: no list of every reached node is made. `expect` is told
// the count of rows when it is known before the first. False, with nothing
// handed over, for any other step.
template <class Doc, class Sink, class Expect>
bool stream_last_step(const Doc& doc, const StepRow& row, const Step& step, Sink& sink, Expect& expect) {
  return for_each_selected(
      doc, row.node, step, [&](NodeId n) { sink_bare_row(sink, row.registers, row.marks, n); }, false, expect);
}

// Whether a step's tests may note a diagnostic: its conditions, or a regex
// name test that reaches its limit.
inline bool step_may_note(const Step& step) {
  return std::holds_alternative<NameTest::RegexTest>(step.matcher.form) ||
         std::any_of(step.predicates.begin(), step.predicates.end(), [](const BracketPredicate& p) {
           return std::holds_alternative<BracketPredicate::Where>(p.form);
         });
}

// Whether the elements are downward steps (child, descendant, "*//") that
// a tree can walk depth first, reaching every node at most once: children
// of distinct nodes are distinct, and so are the descendants of nodes none
// of which lies below another; only a second descendant step (`//a//b`)
// could meet a node twice, and the driver's merge would then matter.
// Depth first, the tests of the steps and the sink take turns where the
// driver ran each step's tests over all its rows before the next: so that
// the first diagnostic stays the first, only one of them may note any, one
// step when `quiet_sink` says the sink notes nothing, else none.
template <class Doc>
bool walks_depth_first(const Doc& doc, const std::vector<PathElement>& elements, bool quiet_sink) {
  if (!adapter::forms_tree(doc) || elements.size() < 2) return false;
  bool below = false;
  std::size_t noting = 0;
  for (const PathElement& e : elements) {
    const auto* step = std::get_if<Step>(&e.element);
    if (step == nullptr) return false;
    const AxisKind kind = step->axis.kind;
    if (kind == AxisKind::Descendant || kind == AxisKind::Universal) {
      if (below) return false;
      below = true;
    } else if (kind != AxisKind::Child) {
      return false;
    }
    if (step_may_note(*step)) ++noting;
  }
  return noting == 0 || (quiet_sink && noting == 1);
}

// The final rows of such steps from `start`, handed to `sink` without edges
// as they are met: each node reached is carried down the next steps at
// once, so no row of an intermediate step is made, and only a step that
// answers with a list keeps one, of one context node's nodes. The order is
// the driver's, step after step: each context node's successors in turn,
// in its order. Positions and conditions apply to each context node's list
// as the step evaluator applies them. Interrupts are polled per context node
// as the driver polls per row. False, with nothing walked, when
// walks_depth_first refuses the elements (`quiet_sink` as there).
template <class Doc, class Sink, class Expect = void (*)(std::size_t)>
bool stream_depth_first(const Doc& doc, const std::vector<PathElement>& elements, NodeId start,
                        const std::vector<Mark>& marks, const std::vector<Register>& regs, Sink& sink,
                        bool quiet_sink, Expect&& expect = expect_nothing) {
  if (!walks_depth_first(doc, elements, quiet_sink)) return false;
  struct Walk {
    const Doc& doc;
    const std::vector<PathElement>& elements;
    const std::vector<Mark>& marks;
    const std::vector<Register>& regs;
    Sink& sink;
    Expect& expect;
    std::vector<std::vector<NodeId>> lists;  // per step, one context node's list
    bool stopped = false;

    void visit(std::size_t level, NodeId node) {
      if (stopped) return;
      if (level == elements.size()) {
        sink_bare_row(sink, regs, marks, node);
        return;
      }
      const Step& step = std::get<Step>(elements[level].element);
      if (stop_for_signal()) {
        stopped = true;
        return;
      }
      // The last step's count, when known, is the count of the rows it hands on.
      const auto next = [&](NodeId n) { visit(level + 1, n); };
      if (level + 1 == elements.size() ? for_each_selected(doc, node, step, next, true, expect)
                                       : for_each_selected(doc, node, step, next, true)) {
        return;
      }
      std::vector<NodeId>& list = lists[level];
      list.clear();
      const CondScope scope{&marks, &regs};
      if (step.axis.kind == AxisKind::Child) {
        select_child_step(doc, node, step, list, scope);
      } else {
        eval_step(doc, node, step, list, scope);
      }
      if (stop_for_signal(list.size())) {
        stopped = true;
        return;
      }
      // Each step keeps its own buffer: the deeper steps never touch this one.
      for (NodeId n : list) visit(level + 1, n);
    }
  };
  Walk walk{doc, elements, marks, regs, sink, expect, std::vector<std::vector<NodeId>>(elements.size())};
  walk.visit(0, start);
  return true;
}

// The rows one navigation step makes from one row, appended to `next`:
// one per reached node, each with the edge of its hop.
template <class Doc>
void extend_successor_rows(const Doc& doc, const Step& step, const StepRow& row, const std::vector<NodeId>& reached,
                           const std::vector<NodeId>& climbed_from, bool with_edges, std::vector<StepRow>& next) {
  for (std::size_t k = 0; k < reached.size(); ++k) {
    next.push_back(successor_row(doc, step, row, reached, climbed_from, k, with_edges));
  }
}

// Runs the path elements from one start node and hands each final row to
// `sink` (a StepRow&&), in order. Marks are recorded by the driver;
// navigation steps go to the step evaluator and their rows are merged.
// Quantified groups go to exec/steps/quantified.hpp; the parser puts pushes
// only inside groups, so a push met here is a fault, reported as one rather
// than answered with nothing. An empty list yields the start row alone.
// When the last element is a step taken from a single row of a tree, its
// rows are distinct by construction and go to the sink as they are made,
// never gathered. Without edges, a last downward step without conditions hands
// its nodes over as it meets them (stream_last_step), and so do plain
// downward steps without conditions or regex names, walked depth first
// (stream_depth_first).
// Without `with_edges` the rows carry no edges (for callers that read only
// nodes). Before the first final row, `expect(n)` is told how many final
// rows follow, so a caller can reserve; the depth-first walk tells it the
// count of each context node's last step where that is known before the first.

inline constexpr std::string_view kPushInPathMessage =
    "internal error: a register push stands in a path's own step list";

// The rows a quantified group makes from the current rows (consumed), in
// order (exec/steps/quantified.hpp).
template <class Doc>
std::vector<StepRow> group_rows(const Doc& doc, const Group& group, std::vector<StepRow>& rows, bool with_edges);
template <class Doc, class Sink, class Expect>
bool sink_group_rows(const Doc& doc, const Group& group, std::vector<StepRow>& rows, bool with_edges, Sink& sink,
                     Expect& expect);

template <class Doc, class Sink, class Expect = void (*)(std::size_t)>
void eval_steps_each(const Doc& doc, const std::vector<PathElement>& elements, NodeId start,
                     const std::vector<Mark>& marks, const std::vector<Register>& regs, Sink&& sink,
                     bool with_edges = true, Expect&& expect = expect_nothing) {
  if (!with_edges && stream_depth_first(doc, elements, start, marks, regs, sink, false, expect)) return;
  std::vector<StepRow> rows;
  rows.push_back(StepRow{regs, marks, start, {}});
  std::vector<NodeId> reached;
  std::vector<NodeId> climbed_from;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const PathElement& element = elements[i];
    if (const auto* mark = std::get_if<vesko::Mark>(&element.element)) {
      for (StepRow& row : rows) row.marks.push_back(Mark{mark->name, row.node});
      continue;
    }
    if (const auto* group = std::get_if<Box<Group>>(&element.element)) {
      if (i + 1 == elements.size() && sink_group_rows(doc, **group, rows, with_edges, sink, expect)) return;
      rows = group_rows(doc, **group, rows, with_edges);
      merge_step_rows(rows);
      if (rows.empty()) return;
      continue;
    }
    const auto* step = std::get_if<Step>(&element.element);
    if (step == nullptr) {
      run::note_diagnostic(std::string(kPushInPathMessage));
      return;
    }
    hint_links(doc, *step, rows);
    // Ancestors hand over the node below each of them, so their edges need
    // no second climb.
    std::vector<NodeId>* below = with_edges && step->axis.kind == AxisKind::Ancestor ? &climbed_from : nullptr;
    // From a single row of a tree the step reaches every node once; links
    // may lead to one node several times.
    const bool distinct = adapter::forms_tree(doc) && rows.size() == 1 && !is_link_step(*step);
    if (distinct && i + 1 == elements.size()) {
      StepRow& row = rows.front();
      if (!with_edges && stream_last_step(doc, row, *step, sink, expect)) return;
      reached.clear();
      climbed_from.clear();
      eval_step(doc, row.node, *step, reached, CondScope{&row.marks, &row.registers}, below);
      expect(reached.size());
      for (std::size_t k = 0; k < reached.size(); ++k) {
        sink(successor_row(doc, *step, row, reached, climbed_from, k, with_edges));
      }
      return;
    }
    std::vector<StepRow> next;
    for (StepRow& row : rows) {
      reached.clear();
      climbed_from.clear();
      eval_step(doc, row.node, *step, reached, CondScope{&row.marks, &row.registers}, below);
      if (stop_for_signal(reached.size() + 1)) return;
      if (next.capacity() - next.size() < reached.size()) {
        next.reserve(std::max(next.size() + reached.size(), next.capacity() * 2));
      }
      extend_successor_rows(doc, *step, row, reached, climbed_from, with_edges, next);
    }
    rows = std::move(next);
    if (!distinct) merge_step_rows(rows);
    if (rows.empty()) return;
  }
  expect(rows.size());
  for (StepRow& row : rows) sink(std::move(row));
}

// The rows of eval_steps_each, gathered.
template <class Doc>
std::vector<StepRow> eval_steps(const Doc& doc, const std::vector<PathElement>& elements, NodeId start,
                                const std::vector<Mark>& marks, const std::vector<Register>& regs) {
  std::vector<StepRow> rows;
  eval_steps_each(doc, elements, start, marks, regs, [&](StepRow&& row) { rows.push_back(std::move(row)); });
  return rows;
}

// The distinct nodes the rows end on, in order of first occurrence.
template <class Doc>
std::vector<NodeId> eval_steps_collect(const Doc& doc, const std::vector<PathElement>& elements, NodeId start,
                                       const std::vector<Mark>& marks, const std::vector<Register>& regs);

// eval_steps_collect from the document's root.
template <class Doc>
std::vector<NodeId> eval_steps_from_root(const Doc& doc, const std::vector<PathElement>& elements,
                                         const std::vector<Mark>& marks, const std::vector<Register>& regs) {
  return eval_steps_collect(doc, elements, doc.root(), marks, regs);
}

template <class Doc>
std::vector<NodeId> eval_steps_collect(const Doc& doc, const std::vector<PathElement>& elements, NodeId start,
                                       const std::vector<Mark>& marks, const std::vector<Register>& regs) {
  std::vector<StepRow> rows = eval_steps(doc, elements, start, marks, regs);
  std::vector<NodeId> out;
  out.reserve(rows.size());
  std::unordered_set<NodeId> seen;
  seen.reserve(rows.size());
  for (const StepRow& row : rows) {
    if (seen.insert(row.node).second) out.push_back(row.node);
  }
  return out;
}

}  // namespace vesko::steps

#include "exec/steps/upward.hpp"      // NOLINT: the upward and sideways forms declared above
#include "exec/steps/resolve.hpp"     // NOLINT: the reference forms declared above
#include "exec/steps/value_match.hpp"  // NOLINT: the value match declared above
#include "exec/steps/links.hpp"       // NOLINT: the link forms declared above
#include "exec/steps/node_reading.hpp"  // NOLINT: reads nodes through node_property above
#include "exec/operand/operand.hpp"  // NOLINT: the conditions' evaluator needs the step machinery above
#include "exec/steps/starts.hpp"      // NOLINT: node-id starts evaluate an operand
#include "exec/correlate/join_search.hpp"  // NOLINT: the join search decides conditions
#include "exec/steps/quantified.hpp"  // NOLINT: groups run rounds of the steps above
