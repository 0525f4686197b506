#pragma once
// A query that only counts its path ("//a/b[::x > 1] @| count") when the
// source does not count it itself: the engine walks the path over lists of
// node ids, each step's list without repeats, and counts the last step's
// nodes as it meets them. No row is made per node, yet the count is the one
// the rows would give: every step selects exactly as the step evaluator
// does, and a node reached twice is counted once.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "adapter/adapter.hpp"
#include "ast/ast.hpp"
#include "exec/context/capsa.hpp"
#include "exec/context/node_index.hpp"
#include "exec/context/node_list.hpp"
#include "exec/correlate/count_pushdown.hpp"
#include "exec/correlate/join.hpp"
#include "exec/run/run.hpp"
#include "exec/steps/steps.hpp"

namespace vesko::correlate {

// The steps of a path when every element is a navigation step; none when a
// mark or a quantified group stands in it. An empty path gives no steps.
inline std::optional<std::vector<const Step*>> plain_steps(const std::vector<PathElement>& elements) {
  std::vector<const Step*> out;
  out.reserve(elements.size());
  for (const PathElement& element : elements) {
    const auto* step = std::get_if<Step>(&element.element);
    if (step == nullptr) return std::nullopt;
    out.push_back(step);
  }
  return out;
}

// A child or descendant step (no reach) whose conditions are expressions:
// the shape the walk over node ids selects exactly as the rows would.
inline bool walkable_step(const Step& step) {
  const bool child = step.axis.kind == AxisKind::Child;
  const bool descendants = step.axis.kind == AxisKind::Descendant && step.axis.reach == Reach::None;
  if (!child && !descendants) return false;
  for (const BracketPredicate& p : step.predicates) {
    if (!std::holds_alternative<BracketPredicate::Where>(p.form)) return false;
  }
  return true;
}

// What one count shares across its visits: the nodes met so far (only
// where a node can be met twice), whether counted nodes are kept as the
// count's origins, and the part they are kept under.
template <class Doc>
struct CountWalk {
  const Doc& doc;
  std::optional<NodeIndex> seen;
  bool collect = false;
  std::uint32_t part = 0;
  std::uint64_t count = 0;
  BareNodeList nodes;
  std::vector<NodeId> one;  // the one-node list a step's conditions filter
  // The layouts of the last step's conditions, fetched once for the walk
  // rather than once a candidate (the step is the same for every visit).
  const Step* laid_for = nullptr;
  bool laid_usable = false;
  std::array<const operand::RowCondition*, 4> layouts{};

  CountWalk(const Doc& d, bool with_seen, bool keep, std::uint32_t at)
      : doc(d), collect(keep), part(at) {
    if (with_seen) seen.emplace(64);
  }

  // One candidate of the last step, reached from the context node `from`:
  // counted once, when the step's conditions hold for it. They see the hop
  // the step evaluator gives it (a descendant's from its parent), so a node
  // that failed from one context node is tested again from the next, as
  // its rows would be; a node counted already is not tested again.
  void visit(NodeId node, const Step& step, NodeId from) {
    if (seen && seen->contains(node)) return;
    if (!step.predicates.empty()) {
      static const std::vector<steps::Mark> no_marks;
      static const std::vector<registers::Register> no_registers;
      const steps::Edge hop = step.axis.kind == AxisKind::Child ? steps::Edge{"[child]", from, node}
                                                                : steps::child_edge(doc, from, node);
      if (laid_for != &step) fetch_layouts(step);
      if (laid_usable) {
        steps::CondScope scope{&no_marks, &no_registers};
        scope.arrived = &hop;
        for (std::size_t k = 0; k < step.predicates.size(); ++k) {
          const Predicate& cond = *std::get<BracketPredicate::Where>(step.predicates[k].form).condition;
          const bool keep = layouts[k] != nullptr ? steps::laid_out_condition_holds(doc, node, *layouts[k], cond, scope)
                                                  : steps::condition_holds(doc, node, cond, scope);
          if (!keep) return;
        }
      } else {
        one.assign(1, node);
        steps::apply_predicates(doc, one, step.predicates, steps::CondScope{&no_marks, &no_registers},
                                [&](NodeId) { return hop; });
        if (one.empty()) return;
      }
    }
    if (seen) seen->find_or_insert(node, 0);
    ++count;
    if (collect) nodes.push_unique(node, part);
  }

  // Decides the step's conditions in place of apply_predicates (which
  // fetches them for each list) where it would read them all one by one:
  // every predicate a condition, at most four, and no join searched.
  void fetch_layouts(const Step& step) {
    laid_for = &step;
    laid_usable = step.predicates.size() <= layouts.size() && correlate::searching_join() == nullptr;
    layouts.fill(nullptr);
    for (std::size_t k = 0; laid_usable && k < step.predicates.size(); ++k) {
      const auto* where = std::get_if<BracketPredicate::Where>(&step.predicates[k].form);
      if (where == nullptr) {
        laid_usable = false;
        break;
      }
      layouts[k] = operand::row_condition(*where->condition);
    }
  }
};

// The nodes one step selects from each node of `from`, without repeats,
// in order of first arrival.
template <class Doc>
std::vector<NodeId> walk_step(const Doc& doc, const std::vector<NodeId>& from, const Step& step) {
  static const std::vector<steps::Mark> no_marks;
  static const std::vector<registers::Register> no_registers;
  const steps::CondScope scope{&no_marks, &no_registers};
  std::vector<NodeId> reached;
  for (NodeId node : from) {
    steps::eval_step(doc, node, step, reached, scope);
    if (steps::stop_for_signal(1)) return {};
  }
  // From one node of a tree the step meets every node once.
  if (adapter::forms_tree(doc) && from.size() == 1) return reached;
  NodeIndex index(reached.size());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < reached.size(); ++i) {
    if (index.find_or_insert(reached[i], kept)) continue;
    reached[kept++] = reached[i];
  }
  reached.resize(kept);
  return reached;
}

// The last step from each node of `from`, every candidate handed to `walk`
// as the step evaluator would select it.
template <class Doc>
void count_last_step(CountWalk<Doc>& walk, const std::vector<NodeId>& from, const Step& step) {
  const Doc& doc = walk.doc;
  const std::optional<std::string_view> exact = identity::exact_name(step.matcher);
  std::vector<NodeId> kids;
  steps::FilterSlot offered;
  for (NodeId node : from) {
    if (steps::stop_for_signal(1)) return;
    if (step.axis.kind == AxisKind::Child) {
      const NodeId host = doc.child_host(node);
      // The step's filter is offered as the rows' own road offers it; the
      // visit applies every condition to what comes back.
      const StepRequest request = steps::child_request(step, exact, offered);
      kids.clear();
      if (auto answer = doc.select_children(host, request)) {
        for (const DepthPair& p : answer->nodes) {
          if (exact ? steps::passes_filters(doc, p.node, step) : steps::node_matches_step(doc, p.node, step)) {
            kids.push_back(p.node);
          }
        }
      } else if (exact) {
        for (NodeId c : doc.children_named(host, *exact)) {
          if (steps::passes_filters(doc, c, step)) kids.push_back(c);
        }
      } else {
        if constexpr (std::is_same_v<Doc, json::JsonAdapter>) {
          // Only the elements a bound on a rising key leaves are tested.
          if (const auto range = steps::rising_key_range(doc, host, step)) {
            const std::span<const std::uint32_t> elements = doc.element_table(static_cast<std::uint32_t>(host));
            if (range->whole && !walk.seen && !walk.collect) {
              // Every element inside holds every condition: counted unread.
              walk.count += range->to - range->from;
            } else {
              for (std::size_t i = range->from; i < range->to; ++i) walk.visit(elements[i], step, node);
            }
            continue;
          }
        }
        // Each child is visited as it is met: a wide parent's children are
        // never listed.
        steps::for_each_child(doc, host, [&](NodeId c) {
          if (steps::node_matches_step(doc, c, step)) walk.visit(c, step, node);
        });
        continue;
      }
      for (NodeId c : kids) walk.visit(c, step, node);
      continue;
    }
    // Descendants, of the node itself as the step evaluator walks them.
    steps::for_each_descendant_selected(doc, node, step, [&](NodeId c) { walk.visit(c, step, node); });
  }
}

// The count row of the last step's candidates from the nodes of `set`
// (without repeats), the counted nodes kept as origins when `collect`.
template <class Doc>
CapsaItem count_last_from(const Doc& doc, const std::vector<NodeId>& set, const Step& last, bool collect) {
  // Where one node can be met twice: descendants of two nodes, children of
  // two nodes that lend one host's children, any walk of a source that does
  // not promise a tree.
  bool seen = !adapter::forms_tree(doc) || (set.size() > 1 && last.axis.kind == AxisKind::Descendant);
  if (!seen && set.size() > 1) {
    NodeIndex hosts(set.size());
    for (NodeId node : set) {
      if (hosts.find_or_insert(doc.child_host(node), 0)) {
        seen = true;
        break;
      }
    }
  }
  CountWalk<Doc> walk(doc, seen, collect, run::current_part());
  if (!set.empty()) count_last_step(walk, set, last);
  CapsaItem row = count_row(doc, walk.count);
  if (!walk.nodes.refs.empty() || walk.nodes.elided != 0) row.nodes = NodeList::copy_bare(walk.nodes);
  return row;
}

// The count row of a plain "@| count" walked by the engine, or none when the
// query is not of that shape: one path of child and descendant steps (all
// of them, no reach) whose conditions are expressions, from the served node
// or the root, outside any capsa and any join.
template <class Doc>
std::optional<CapsaItem> counted_by_walk(const Query& query, const Doc& doc, NodeId served,
                                         const CapsaItem* enclosing) {
  if (enclosing != nullptr || !counts_only(query)) return std::nullopt;
  if (const JoinFrame* f = active_join(); f != nullptr && f->state != nullptr && f->state->positions() > 0) {
    return std::nullopt;
  }
  const Branch& path = query.branches.front();
  const std::optional<std::vector<const Step*>> plain = plain_steps(path.elements);
  if (!plain || plain->empty()) return std::nullopt;
  for (const Step* step : *plain) {
    if (!walkable_step(*step)) return std::nullopt;
  }
  std::vector<NodeId> set{std::holds_alternative<PathStart::Root>(path.start.form) ? doc.root() : served};
  for (std::size_t i = 0; i + 1 < plain->size() && !set.empty(); ++i) set = walk_step(doc, set, *(*plain)[i]);
  return count_last_from(doc, set, *plain->back(), path.projection.has_value());
}

}  // namespace vesko::correlate
