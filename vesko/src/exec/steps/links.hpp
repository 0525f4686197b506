#pragma once
// The link forms of the step evaluator: "->" (the targets of the context
// node's outgoing links), "<-" (the sources of the links that arrive at it)
// and "--" (both, outgoing first). The step's name test reads the link's
// label, never the far node's name; a label selection "->(a && !b)" instead
// screens each linked node by every label that leads to it and follows one
// link per node, its first. The far nodes pass the step's trait filter and
// leaf anchor; its conditions see the link itself as the hop, so "$-" is
// the label and "$-::prop" the adapter's `link_property` of the link.
//
// Links and backlinks are read through the run's one-entry slots
// (exec/memo/memo.hpp): the hop edges of the nodes a step reached from one
// node ask the adapter nothing more, and read one map from reached node to
// first admitted link, built once per (node, step).
//
// Sources that declare no links answer empty lists: there every link step
// selects nothing, and says nothing.
//
// Included at the end of steps.hpp, which declares eval_links and
// link_hop_edge.

#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "exec/memo/memo.hpp"
#include "exec/steps/steps.hpp"

namespace vesko::steps {

// The links of `pairs` a link step may follow, labels copied. Without a
// label selection: each link whose label passes the name test, in order, so
// a node reached by two passing links comes twice. With one: one link per
// linked node, its first, for each node whose labels satisfy the selection
// (a term holds when some label leading to the node is its name, a negated
// term when none is), in the order the nodes first appear.
std::vector<Link> select_links(const Step& step, std::span<const Link> pairs);

// Keeps, in place and in order, the links whose node passes the step's
// trait filter and leaf anchor.
template <class Doc>
void keep_passing_links(const Doc& doc, std::vector<Link>& links, const Step& step) {
  if (step.traits.empty() && !step.leaf) return;
  std::erase_if(links, [&](const Link& l) { return !passes_filters(doc, l.node, step); });
}

// The entries of a "--" step: the outgoing links whose node passes the
// step's filters, then the incoming ones, each marked with its direction.
// Both lists are consumed; their labels move into the entries.
template <class Doc>
std::vector<LinkEntry> collect_link_entries(const Doc& doc, std::vector<Link> outgoing, std::vector<Link> incoming,
                                            const Step& step) {
  std::vector<LinkEntry> entries;
  const auto take = [&](std::vector<Link>& links, bool out) {
    for (Link& l : links) {
      if (passes_filters(doc, l.node, step)) entries.push_back(LinkEntry{std::move(l.label), l.node, out});
    }
    links = {};
  };
  take(outgoing, true);
  take(incoming, false);
  return entries;
}

template <class Doc>
void eval_links(const Doc& doc, NodeId node, const Step& step, std::vector<NodeId>& out, const CondScope& scope) {
  if (step.axis.kind == AxisKind::EdgeBoth) {
    const memo::LinkList outgoing = memo::cached_links_call(doc, node);
    const memo::LinkList incoming = memo::cached_backlinks_call(doc, node);
    std::vector<LinkEntry> entries =
        collect_link_entries(doc, select_links(step, *outgoing), select_links(step, *incoming), step);
    apply_predicates(doc, entries, step.predicates, scope, [&](const LinkEntry& e) {
      return e.outgoing ? Edge{EdgeLabel::intern(e.label), node, e.node} : Edge{EdgeLabel::intern(e.label), e.node, node};
    });
    for (const LinkEntry& e : entries) out.push_back(e.node);
    return;
  }
  const bool incoming = step.axis.kind == AxisKind::EdgeIn;
  const memo::LinkList list = incoming ? memo::cached_backlinks_call(doc, node) : memo::cached_links_call(doc, node);
  std::vector<Link> links = select_links(step, *list);
  keep_passing_links(doc, links, step);
  // The edge runs as the link does: into the context node for "<-".
  apply_predicates(doc, links, step.predicates, scope, [&](const Link& l) {
    return incoming ? Edge{EdgeLabel::intern(l.label), l.node, node} : Edge{EdgeLabel::intern(l.label), node, l.node};
  });
  for (const Link& l : links) out.push_back(l.node);
}

// The edge of a link hop from `from` to `to`: the first link the step
// admits between them, outgoing before incoming for "--"; none when no
// admitted link joins them. The trait filter and the conditions play no
// part: they chose the node, not the link.
template <class Doc>
std::optional<Edge> link_hop_edge(const Doc& doc, NodeId from, const Step& step, NodeId to) {
  std::shared_ptr<const memo::LinkHops> hops = memo::link_hops_get(&doc, from, &step);
  if (!hops) {
    auto made = std::make_shared<memo::LinkHops>();
    const AxisKind kind = step.axis.kind;
    if (kind != AxisKind::EdgeIn) made->admitted = select_links(step, *memo::cached_links_call(doc, from));
    made->outgoing = made->admitted.size();
    if (kind != AxisKind::EdgeOut) {
      std::vector<Link> in = select_links(step, *memo::cached_backlinks_call(doc, from));
      if (made->admitted.empty()) {
        made->admitted = std::move(in);
      } else {
        made->admitted.insert(made->admitted.end(), std::make_move_iterator(in.begin()),
                              std::make_move_iterator(in.end()));
      }
    }
    made->first.reserve(made->admitted.size());
    for (std::size_t i = 0; i < made->admitted.size(); ++i) {
      made->first.try_emplace(made->admitted[i].node, static_cast<std::uint32_t>(i));
    }
    memo::link_hops_put(&doc, from, &step, made);
    hops = std::move(made);
  }
  const auto it = hops->first.find(to);
  if (it == hops->first.end()) return std::nullopt;
  const Link& l = hops->admitted[it->second];
  const EdgeLabel label = EdgeLabel::intern(l.label);
  if (it->second < hops->outgoing) return Edge{label, from, to};
  return Edge{label, to, from};
}

}  // namespace vesko::steps
