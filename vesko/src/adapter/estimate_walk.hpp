#pragma once
// The plan's estimate for one step over an in-memory tree: the JSON, XML, HTML
// and CSV documents all answer `estimate` through this one walk over their own
// children and names, bounded so an estimate never costs more than a fixed
// number of visits.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "adapter/adapter.hpp"

namespace vesko::json {

inline constexpr std::uint64_t kEstimateVisitLimit = 2'000'000;

// Byte size of a node, when the document knows it.
using ByteSize = std::function<std::optional<std::uint64_t>(NodeId)>;

// visit_children(node, f) calls f(child) for the children in order until f
// answers false, so a large child list is counted without being copied;
// name_is(node, text) tells whether the node has that name (an unnamed node
// has none); child_count(node), when it answers, counts a plain child step
// without a visit.
template <class VisitChildren, class NameIs, class ChildCount>
Estimate estimate_walk_visiting(NodeId root, std::span<const std::string> path, const StepRequest& request,
                                Estimate::Latency latency, const ByteSize* byte_size, VisitChildren&& visit_children,
                                NameIs&& name_is, ChildCount&& child_count) {
  NodeId current = root;
  for (const std::string& segment : path) {
    std::optional<NodeId> found;
    std::size_t matches = 0;
    visit_children(current, [&](NodeId c) {
      if (!name_is(c, std::string_view(segment))) return true;
      found = c;
      return ++matches < 2;
    });
    if (matches != 1) return Estimate::unknown();
    current = *found;
  }

  std::uint64_t count = 0, bytes = 0;
  bool truncated = false;
  // Examines one node; false once a cap is passed.
  auto examine = [&](NodeId n) {
    if (!request.name || name_is(n, *request.name)) {
      ++count;
      if (byte_size && *byte_size) {
        if (auto b = (*byte_size)(n)) bytes += *b;
      }
    }
    if ((request.node_cap && count > *request.node_cap) || (request.byte_cap && bytes > *request.byte_cap)) {
      truncated = true;
      return false;
    }
    return true;
  };

  const auto push_children = [&](std::vector<NodeId>& stack, NodeId n) {
    visit_children(n, [&](NodeId c) {
      stack.push_back(c);
      return true;
    });
  };
  const bool plain_children = !request.descendants && !request.name && request.filters.empty();
  std::optional<std::uint64_t> counted;
  if (plain_children && !(byte_size && *byte_size)) counted = child_count(current);
  if (counted) {
    // The count the visit would reach: past the cap it stops one over.
    truncated = request.node_cap && *counted > *request.node_cap;
    count = truncated ? *request.node_cap + 1 : *counted;
  } else if (request.descendants) {
    std::vector<NodeId> stack;
    push_children(stack, current);
    std::uint64_t taken = 0;
    while (!stack.empty()) {
      if (++taken > kEstimateVisitLimit) {
        truncated = true;
        break;
      }
      const NodeId n = stack.back();
      stack.pop_back();
      if (!examine(n)) break;
      push_children(stack, n);
    }
  } else {
    visit_children(current, examine);
  }

  const bool plain = request.filters.empty();
  Estimate e;
  e.known = true;
  e.nodes.low = truncated || plain ? count : 0;
  e.nodes.high = truncated ? Estimate::kUnbounded : count;
  if (byte_size && *byte_size) {
    e.bytes = Estimate::Range{truncated ? bytes : 0, truncated ? Estimate::kUnbounded : bytes};
  }
  e.requests = 0;
  e.latency = latency;
  e.confidence = !truncated && plain ? Estimate::Confidence::Exact : Estimate::Confidence::Bound;
  return e;
}

// A: any adapter type. children(node) gives the children in order.
template <class Children, class NameIs>
Estimate estimate_walk(NodeId root, std::span<const std::string> path, const StepRequest& request,
                       Estimate::Latency latency, const ByteSize* byte_size, Children&& children,
                       NameIs&& name_is) {
  return estimate_walk_visiting(
      root, path, request, latency, byte_size,
      [&](NodeId n, auto&& f) {
        for (NodeId c : children(n)) {
          if (!f(c)) break;
        }
      },
      name_is, [](NodeId) { return std::optional<std::uint64_t>(); });
}

// The same walk over an adapter's own `children` and `name`.
template <class A>
Estimate estimate_walk(const A& a, std::span<const std::string> path, const StepRequest& request,
                       Estimate::Latency latency, const ByteSize* byte_size = nullptr) {
  return estimate_walk(
      a.root(), path, request, latency, byte_size, [&](NodeId n) { return a.children(n); },
      [&](NodeId n, std::string_view name) { return a.name(n).is(name); });
}

}  // namespace vesko::json
