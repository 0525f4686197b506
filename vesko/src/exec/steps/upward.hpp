#pragma once
// The upward and sideways forms of the step evaluator: "\", "\\", ">", "<",
// ">>" and "<<". None is offered to the adapter; they read its `parent`
// and, for siblings, the parent's children through the run's cache, whose
// position index finds a node among its siblings without a scan.
//
// Included at the end of steps.hpp, which declares these functions.

#include "exec/steps/steps.hpp"

namespace vesko::steps {

template <class Doc>
void eval_parent(const Doc& doc, NodeId node, const Step& step, std::vector<NodeId>& out, const CondScope& scope) {
  std::vector<NodeId> found = filter_single_candidate(doc, doc.parent(node), step);
  if (found.empty()) return;
  apply_predicates(doc, found, step.predicates, scope, [&](NodeId c) { return Edge{"[parent]", node, c}; });
  out.insert(out.end(), found.begin(), found.end());
}

// Ancestors nearest first, the root last; distances count levels, matched
// or not. The node below each ancestor on the climb travels with it, so its
// edge needs no second climb.
template <class Doc>
void eval_ancestors(const Doc& doc, NodeId node, const Step& step, std::vector<NodeId>& out, const CondScope& scope,
                    std::vector<NodeId>* climbed_from) {
  std::vector<Climbed> found;
  // Without predicates the nearest passing ancestor is the answer: the
  // climb stops there.
  const bool first_only = step.predicates.empty() && step.axis.reach == Reach::Nearest;
  climb_parents(doc, node, [&](NodeId below, NodeId parent, std::uint64_t distance) {
    if (!node_matches_step(doc, parent, step)) return true;
    found.push_back(Climbed{parent, distance, below});
    return !first_only;
  });
  apply_predicates(doc, found, step.predicates, scope,
                   [](const Climbed& c) { return Edge{"[parent]", c.below, c.node}; });
  apply_reach(found, step.axis.reach);
  out.reserve(out.size() + found.size());
  for (const Climbed& c : found) {
    out.push_back(c.node);
    if (climbed_from) climbed_from->push_back(c.below);
  }
}

template <class Doc>
void eval_adjacent_sibling(const Doc& doc, NodeId node, const Step& step, std::int64_t offset,
                           std::vector<NodeId>& out, const CondScope& scope) {
  std::vector<NodeId> found = filter_single_candidate(doc, identity::sibling_at(doc, node, offset), step);
  if (found.empty()) return;
  const EdgeLabel label = offset > 0 ? EdgeLabel("[next]") : EdgeLabel("[prev]");
  apply_predicates(doc, found, step.predicates, scope, [&](NodeId c) { return Edge{label, node, c}; });
  out.insert(out.end(), found.begin(), found.end());
}

// Every sibling on one side, in the parent's children order, with its
// distance in places (siblings that fail the tests still occupy theirs).
// The parent's own children list is read, never its child host.
template <class Doc>
void eval_sibling_range(const Doc& doc, NodeId node, const Step& step, bool following, std::vector<NodeId>& out,
                        const CondScope& scope) {
  const auto parent = doc.parent(node);
  if (!parent) return;
  const auto kids = identity::cached_children(doc, *parent);
  const auto pos = kids->position_of(node);
  if (!pos) return;
  const std::vector<NodeId>& ids = kids->ids;
  const std::size_t at = static_cast<std::size_t>(*pos - 1);
  const Reach reach = step.axis.reach;
  if (step.predicates.empty() && reach != Reach::None) {
    // Without predicates the reach picks the first passing sibling seen
    // from the chosen end: no list is built.
    const bool from_node = (reach == Reach::Nearest);
    if (following) {
      if (from_node) {
        for (std::size_t i = at + 1; i < ids.size(); ++i) {
          if (node_matches_step(doc, ids[i], step)) return out.push_back(ids[i]);
        }
      } else {
        for (std::size_t i = ids.size(); i > at + 1; --i) {
          if (node_matches_step(doc, ids[i - 1], step)) return out.push_back(ids[i - 1]);
        }
      }
    } else {
      if (from_node) {
        for (std::size_t i = at; i > 0; --i) {
          if (node_matches_step(doc, ids[i - 1], step)) return out.push_back(ids[i - 1]);
        }
      } else {
        for (std::size_t i = 0; i < at; ++i) {
          if (node_matches_step(doc, ids[i], step)) return out.push_back(ids[i]);
        }
      }
    }
    return;
  }
  std::vector<Reached> found;
  if (following) {
    for (std::size_t i = at + 1; i < ids.size(); ++i) {
      if (node_matches_step(doc, ids[i], step)) found.push_back(Reached{ids[i], i - at});
    }
  } else {
    for (std::size_t i = 0; i < at; ++i) {
      if (node_matches_step(doc, ids[i], step)) found.push_back(Reached{ids[i], at - i});
    }
  }
  const EdgeLabel label = following ? EdgeLabel("[next]") : EdgeLabel("[prev]");
  apply_predicates(doc, found, step.predicates, scope,
                   [&](const Reached& r) { return Edge{label, node, r.node}; });
  apply_reach(found, reach);
  out.reserve(out.size() + found.size());
  for (const Reached& r : found) out.push_back(r.node);
}

}  // namespace vesko::steps
