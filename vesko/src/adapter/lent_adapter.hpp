#pragma once
// A borrowed adapter of a known type standing where only an `Adapter` is
// held (a macro's grove holds its input this way). Every operation forwards
// to the lent adapter statically, so its own answers win. A named step below
// a node, or the count of one, that the lent adapter leaves to the engine is
// answered here by walking the lent adapter in its own code: the holder pays
// one virtual call per step instead of several per node.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "adapter/adapter.hpp"
#include "error/interrupt.hpp"

namespace vesko {

namespace adapter {

// Calls f(node, depth) for every node below `start`, in pre-order with
// children at depth 1, whose name is `name` (every node when none is given).
// Only for adapters whose children form a tree, so no node is met twice.
// False when the walk stopped for a pending signal.
template <class A, class F>
  requires children_form_tree<A>
bool walk_below(const A& a, NodeId start, std::optional<std::string_view> name, F&& f) {
  if constexpr (requires { a.each_below(start, [](NodeId, std::uint64_t) { return true; }); }) {
    // The document's own walk over its records, without a stack of siblings.
    bool done = true;
    a.each_below(start, [&](NodeId n, std::uint64_t depth) {
      if (interrupt::poll()) return done = false;
      if (!name || a.has_name(n, *name)) f(n, depth);
      return true;
    });
    return done;
  }
  struct Entry {
    NodeId node;
    std::uint64_t depth;
  };
  std::vector<Entry> stack;
  std::vector<NodeId> kids;
  const auto push_children = [&](NodeId n, std::uint64_t depth) {
    kids.clear();
    for_each_child(a, n, [&](NodeId c) { kids.push_back(c); });
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(Entry{*it, depth});
  };
  push_children(start, 1);
  while (!stack.empty()) {
    if (interrupt::poll()) return false;
    const Entry top = stack.back();
    stack.pop_back();
    if (!name || a.has_name(top.node, *name)) f(top.node, top.depth);
    push_children(top.node, top.depth + 1);
  }
  return true;
}

}  // namespace adapter

// What a holder that has only the `Adapter` may ask of a lent document.
class LentDocument {
 public:
  virtual ~LentDocument() = default;
  // Whether the document's children form a tree: no walk meets a node twice.
  virtual bool forms_tree() const = 0;
};

// `kTree` says the lent adapter's children form a tree; a holder that knows
// it of an adapter which cannot declare it (a macro grove over such an
// input) says so here, and engine code over the view walks without guards.
template <class A, bool kTree = adapter::children_form_tree<A>>
class LentAdapter final : public Forwarding<LentAdapter<A, kTree>>, public LentDocument {
 public:
  static constexpr bool kChildrenFormTree = kTree;

  // `held` must outlive the view.
  explicit LentAdapter(const A& held) : held_(held) {}

  const A& held() const { return held_; }
  const A& forwarded() const { return held_; }
  bool forms_tree() const override { return kTree; }

  // The lent adapter's own selection; else, for a named step to all nodes
  // below, the walk over its tree. Filters are left to the engine.
  std::optional<Selection> select_children(NodeId node, const StepRequest& request) const override {
    if (auto answer = held_.select_children(node, request)) return answer;
    if constexpr (adapter::children_form_tree<A>) {
      if (!request.name || !request.descendants) return std::nullopt;
      Selection s;
      s.applied.assign(request.filters.size(), false);
      const bool done = adapter::walk_below(held_, node, request.name, [&](NodeId n, std::uint64_t depth) {
        s.nodes.push_back(DepthPair{n, depth});
      });
      if (!done) return std::nullopt;  // the engine's own walk reports the stop
      return s;
    } else {
      return std::nullopt;
    }
  }

  // The lent adapter's own count; else the size of its own selection; else,
  // without filters, the nodes the step selects counted on a walk.
  std::optional<std::uint64_t> count_children(NodeId node, const StepRequest& request) const override {
    if (auto counted = held_.count_children(node, request)) return counted;
    if (auto answer = held_.select_children(node, request)) {
      if (!request.filters.empty()) return std::nullopt;
      return answer->nodes.size();
    }
    if constexpr (adapter::children_form_tree<A>) {
      if (!request.filters.empty()) return std::nullopt;
      std::uint64_t n = 0;
      if (!request.descendants) {
        adapter::for_each_child(held_, node, [&](NodeId c) {
          if (!request.name || held_.has_name(c, *request.name)) ++n;
        });
        return n;
      }
      if (!adapter::walk_below(held_, node, request.name, [&](NodeId, std::uint64_t) { ++n; })) return std::nullopt;
      return n;
    } else {
      return std::nullopt;
    }
  }

 private:
  const A& held_;
};

}  // namespace vesko
