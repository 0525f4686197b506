#pragma once
// Path steps: the step evaluator for the downward forms ("/", "//", "*//"),
// the node tests it applies to candidates (name, traits, leaf anchor),
// positions and reach, the edges of a hop, node property reads, and the
// step-list driver that carries rows through a path and merges the rows
// that agree after every step.
//
// Everything is a template over the document type: for a built-in kind every
// adapter call resolves statically. Walks keep explicit stacks, so the depth
// of a document never grows the call stack.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "adapter/adapter.hpp"
#include "ast/ast.hpp"
#include "error/interrupt.hpp"
#include "exec/identity/identity.hpp"
#include "exec/context/node_index.hpp"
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
  std::string label;
  NodeId from = 0;
  NodeId to = 0;
  friend bool operator==(const Edge&, const Edge&) = default;
};

// One partial result of a path: the current node and what the path gathered.
struct StepRow {
  std::vector<Register> registers;
  std::vector<Mark> marks;
  NodeId node = 0;
  std::vector<Edge> edges;  // the hops of the last step; several only after merging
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

// The trait filter (every clause holds; a clause holds when one of its
// literals does) and then the leaf anchor. Traits are read only when the
// filter has clauses, children only when the anchor is set.
template <class Doc>
bool passes_filters(const Doc& doc, NodeId node, const Step& step) {
  if (!step.traits.empty()) {
    const bool has_any = !doc.traits(node).empty();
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

// What a step's conditions see of the row being walked: its marks (for
// mark anchors of path operands) and its registers.
struct CondScope {
  const std::vector<Mark>* marks = nullptr;
  const std::vector<Register>* registers = nullptr;
};

// Whether a condition holds for a candidate node (the operand evaluator,
// exec/operand.hpp, included at the end of this header).
template <class Doc>
bool condition_holds(const Doc& doc, NodeId node, const Predicate& condition, const CondScope& scope);

inline NodeId node_of(NodeId n) { return n; }
inline NodeId node_of(const Reached& r) { return r.node; }

// The predicates of a step in written order: a position or range selects
// from the current list; each maximal run of conditions keeps, in place,
// the candidates for which every condition of the run holds, tested in
// written order up to the first that fails.
template <class Doc, class T>
void apply_predicates(const Doc& doc, std::vector<T>& list, const std::vector<BracketPredicate>& predicates,
                      const CondScope& scope) {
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
    for (std::size_t c = 0; c < list.size(); ++c) {
      bool keep = true;
      for (std::size_t k = i; keep && k < end; ++k) {
        const Predicate& cond = *std::get<BracketPredicate::Where>(predicates[k].form).condition;
        keep = condition_holds(doc, node_of(list[c]), cond, scope);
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
inline void apply_reach(std::vector<Reached>& list, Reach reach) {
  if (reach == Reach::None || list.empty()) return;
  std::uint64_t best = list.front().distance;
  for (const Reached& r : list) best = reach == Reach::Nearest ? std::min(best, r.distance) : std::max(best, r.distance);
  std::size_t kept = 0;
  for (const Reached& r : list) {
    if (r.distance == best) list[kept++] = r;
  }
  list.resize(kept);
}

// ---- The descendant walk ------------------------------------------------------------

// Counts nodes of a walk or rows of a step; when the user asked to stop, the
// run is refused and the work ends.
inline bool stop_for_signal(std::uint64_t units = 1) {
  if (!interrupt::poll(units)) return false;
  run::note_diagnostic(interrupt::kInterruptedMessage);
  return true;
}

// Every node below `start` in pre-order with its depth (children 1) that
// passes the step's node test; the walk descends below failing nodes too.
template <class Doc>
void walk_descendants(const Doc& doc, NodeId start, const Step& step, std::vector<Reached>& out) {
  std::vector<NodeId> kids;
  if constexpr (is_arena_tree<Doc>) {
    std::vector<Reached> stack;
    const auto push_children = [&](NodeId n, std::uint64_t d) {
      kids.clear();
      for_each_child(doc, n, [&](NodeId c) { kids.push_back(c); });
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(Reached{*it, d});
    };
    push_children(start, 1);
    while (!stack.empty()) {
      if (stop_for_signal()) return;
      const Reached top = stack.back();
      stack.pop_back();
      if (node_matches_step(doc, top.node, step)) out.push_back(top);
      push_children(top.node, top.distance + 1);
    }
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
      if (node_matches_step(doc, top.node, step)) out.push_back(Reached{top.node, top.depth});
      stack.push_back(Entry{top.node, top.depth, true});
      push_children(top.node, top.depth + 1);
    }
  }
}

// ---- The step evaluator ----------------------------------------------------------------

// Appends the nodes that one downward step selects from `node`, in the
// order the form produces them; repeats across context nodes are the
// driver's to remove. The other axes are refused before a run starts.
template <class Doc>
void eval_step(const Doc& doc, NodeId node, const Step& step, std::vector<NodeId>& out, const CondScope& scope = {}) {
  const std::optional<std::string_view> exact = identity::exact_name(step.matcher);
  switch (step.axis.kind) {
    case AxisKind::Child: {
      const NodeId host = doc.child_host(node);
      StepRequest request;
      request.name = exact;
      request.descendants = false;
      std::vector<NodeId> found;
      if (auto answer = doc.select_children(host, request)) {
        found.reserve(answer->nodes.size());
        for (const DepthPair& p : answer->nodes) {
          if (exact ? passes_filters(doc, p.node, step) : node_matches_step(doc, p.node, step)) found.push_back(p.node);
        }
      } else if (exact) {
        found = doc.children_named(host, *exact);
        std::erase_if(found, [&](NodeId c) { return !passes_filters(doc, c, step); });
      } else {
        for_each_child(doc, host, [&](NodeId c) {
          if (node_matches_step(doc, c, step)) found.push_back(c);
        });
      }
      apply_predicates(doc, found, step.predicates, scope);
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
      apply_predicates(doc, found, step.predicates, scope);
      if (!search) apply_reach(found, step.axis.reach);
      for (const Reached& r : found) out.push_back(r.node);
      return;
    }
    default: return;
  }
}

// The edge of one hop of a downward step: from the reached node's parent
// (the start node when it has none) to the reached node.
template <class Doc>
std::optional<Edge> edge_of(const Doc& doc, NodeId from, const Step& step, NodeId to) {
  switch (step.axis.kind) {
    case AxisKind::Child:
    case AxisKind::Descendant:
    case AxisKind::Universal: {
      const auto p = doc.parent(to);
      return Edge{"[child]", p ? *p : from, to};
    }
    default: return std::nullopt;
  }
}

// ---- Node property access ---------------------------------------------------------------

// The value a projection reads from a node; every absent answer is Null.
template <class Doc>
Value node_property(const Doc& doc, NodeId node, const Projection& projection) {
  switch (projection.kind) {
    case ProjectionKind::CoreMeta:
      if (projection.key) {
        if (auto v = identity::builtin_attribute(doc, node, *projection.key)) return std::move(*v);
      }
      return Value::null();
    case ProjectionKind::AdapterMeta:
      if (projection.key) {
        if (auto v = doc.metadata(node, *projection.key)) return std::move(*v);
      }
      return Value::null();
    case ProjectionKind::Property:
      if (!projection.key) {
        if (auto v = doc.default_value(node)) return std::move(*v);
        return Value::null();
      }
      if (auto v = doc.property(node, *projection.key)) return std::move(*v);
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
// its node and its marks.
struct RowKey {
  std::vector<std::pair<std::optional<std::string>, std::string>> registers;
  NodeId node = 0;
  std::vector<std::pair<std::optional<std::string>, NodeId>> marks;
  friend bool operator==(const RowKey&, const RowKey&) = default;
};

struct RowKeyHash {
  std::size_t operator()(const RowKey& k) const;
};

// The key text of a register's value: its display text, a long list by
// its length and digest.
inline std::string register_key_text(const Value& v) { return registers::display_value(v); }

RowKey row_key(const std::vector<Register>& regs, NodeId node, const std::vector<Mark>& marks);

// Collapses rows with equal keys into the first of them, in place: register
// origins are united, edges added unless already present; first-occurrence
// order.
void merge_step_rows(std::vector<StepRow>& rows);


// ---- The step-list driver ---------------------------------------------------------------------

// Runs the path elements from one start node and hands each final row to
// `sink` (a StepRow&&), in order. Marks are recorded by the driver;
// navigation steps go to the step evaluator and their rows are merged.
// Groups and pushes are refused before a run starts. An empty list yields
// the start row alone. When the last element is a step taken from a single
// row of a tree, its rows are distinct by construction and go to the sink as
// they are made, never gathered. Without `with_edges` the rows carry no
// edges (for callers that read only nodes). Before the first final row,
// `expect(n)` is told how many final rows follow, so a caller can reserve.
inline void expect_nothing(std::size_t) {}

template <class Doc, class Sink, class Expect = void (*)(std::size_t)>
void eval_steps_each(const Doc& doc, const std::vector<PathElement>& elements, NodeId start,
                     const std::vector<Mark>& marks, const std::vector<Register>& regs, Sink&& sink,
                     bool with_edges = true, Expect&& expect = expect_nothing) {
  std::vector<StepRow> rows;
  rows.push_back(StepRow{regs, marks, start, {}});
  std::vector<NodeId> reached;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const PathElement& element = elements[i];
    if (const auto* mark = std::get_if<vesko::Mark>(&element.element)) {
      for (StepRow& row : rows) row.marks.push_back(Mark{mark->name, row.node});
      continue;
    }
    const auto* step = std::get_if<Step>(&element.element);
    if (step == nullptr) return;
    // From a single row of a tree the step reaches every node once.
    const bool distinct = is_arena_tree<Doc> && rows.size() == 1;
    if (distinct && i + 1 == elements.size()) {
      StepRow& row = rows.front();
      reached.clear();
      eval_step(doc, row.node, *step, reached, CondScope{&row.marks, &row.registers});
      expect(reached.size());
      for (NodeId n : reached) {
        StepRow out{row.registers, row.marks, n, {}};
        if (with_edges) {
          if (auto e = edge_of(doc, row.node, *step, n)) out.edges.push_back(std::move(*e));
        }
        sink(std::move(out));
      }
      return;
    }
    std::vector<StepRow> next;
    for (StepRow& row : rows) {
      reached.clear();
      eval_step(doc, row.node, *step, reached, CondScope{&row.marks, &row.registers});
      if (stop_for_signal(reached.size() + 1)) return;
      for (NodeId n : reached) {
        StepRow out{row.registers, row.marks, n, {}};
        if (with_edges) {
          if (auto e = edge_of(doc, row.node, *step, n)) out.edges.push_back(std::move(*e));
        }
        next.push_back(std::move(out));
      }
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

#include "exec/operand/operand.hpp"  // NOLINT: the conditions' evaluator needs the step machinery above
