#pragma once
// Small operations the step evaluator shares with its neighbours: the key
// of a step list, trait groups over nodes without traits, the subtree of a
// node, and the children that carry a name.

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "adapter/adapter.hpp"
#include "ast/ast.hpp"
#include "exec/steps/steps.hpp"

namespace vesko::steps {

// The written query form of each step, concatenated; empty for no steps.
// Two scopes that print alike share a key.
std::string scope_key(const std::vector<PathElement>& steps);

// Appends the node and its descendants in document order, walked with an
// explicit stack. A child relation that loops back to an ancestor is not
// followed around the loop.
template <class Doc>
void subtree_preorder(const Doc& doc, NodeId node, std::vector<NodeId>& out) {
  std::vector<NodeId> kids;
  if constexpr (is_arena_tree<Doc>) {
    std::vector<NodeId> stack{node};
    while (!stack.empty()) {
      const NodeId top = stack.back();
      stack.pop_back();
      out.push_back(top);
      kids.clear();
      for_each_child(doc, top, [&](NodeId c) { kids.push_back(c); });
      stack.insert(stack.end(), kids.rbegin(), kids.rend());
    }
  } else {
    struct Entry {
      NodeId node;
      bool leave;
    };
    std::vector<Entry> stack{Entry{node, false}};
    std::unordered_set<NodeId> on_path;
    while (!stack.empty()) {
      const Entry top = stack.back();
      stack.pop_back();
      if (top.leave) {
        on_path.erase(top.node);
        continue;
      }
      if (!on_path.insert(top.node).second) continue;
      out.push_back(top.node);
      stack.push_back(Entry{top.node, true});
      kids.clear();
      for_each_child(doc, top.node, [&](NodeId c) { kids.push_back(c); });
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(Entry{*it, false});
    }
  }
}

}  // namespace vesko::steps

namespace vesko::adapter {

// Keeps, in place and in order, the ids whose name is exactly `name`; a
// node without a name never stays.
template <class Doc>
void retain_named_children(std::vector<NodeId>& ids, const Doc& doc, std::string_view name) {
  std::erase_if(ids, [&](NodeId id) {
    const AdapterText n = doc.name(id);
    return !n.has_value() || n.view() != name;
  });
}

}  // namespace vesko::adapter
