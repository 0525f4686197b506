#pragma once
// Operator chains of the syntax tree. The parser nests "a && b && c", "a || b"
// and the arithmetic of one level to the left as deep as the chain is long, and
// "a ?? b ?? c" to the right. A walk that recursed along that side would take
// one stack frame per term, so 100,000 terms would exhaust the stack; these
// helpers hand the terms over in order from a list, and a walk recurses only
// into the terms themselves (whose nesting the parser bounds).

#include <array>
#include <cstddef>
#include <span>
#include <variant>
#include <vector>

namespace vesko::chain {

// How many links of kind Link run down the left side from `node` (0 when
// `node` is not one).
template <class Link, class Node>
std::size_t left_length(const Node& node) {
  std::size_t length = 0;
  for (const Node* n = &node; const auto* link = std::get_if<Link>(&n->form); n = link->left.get()) ++length;
  return length;
}

// Calls `visit(term)` on each term of the left-nested chain of Link links at
// `node`, left to right, and stops at the first call that answers false; true
// when every call answered true. A `node` that is not a Link is the one term.
template <class Link, class Node, class Visit>
bool each_left_term(const Node& node, Visit&& visit) {
  const auto* head = std::get_if<Link>(&node.form);
  if (head == nullptr) return visit(node);
  const std::size_t length = left_length<Link>(node);
  constexpr std::size_t kInline = 16;
  std::array<const Link*, kInline> inline_spine;
  std::vector<const Link*> long_spine;
  if (length > kInline) long_spine.resize(length);
  const std::span<const Link*> spine =
      length > kInline ? std::span<const Link*>(long_spine) : std::span(inline_spine).first(length);
  spine[0] = head;
  for (std::size_t i = 1; i < length; ++i) spine[i] = &std::get<Link>(spine[i - 1]->left->form);
  if (!visit(static_cast<const Node&>(*spine.back()->left))) return false;
  for (std::size_t i = length; i-- > 0;) {
    if (!visit(static_cast<const Node&>(*spine[i]->right))) return false;
  }
  return true;
}

// The same over a right-nested chain ("a ?? b ?? c"): no list is needed.
template <class Link, class Node, class Visit>
bool each_right_term(const Node& node, Visit&& visit) {
  const Node* n = &node;
  while (const auto* link = std::get_if<Link>(&n->form)) {
    if (!visit(static_cast<const Node&>(*link->left))) return false;
    n = link->right.get();
  }
  return visit(*n);
}

}  // namespace vesko::chain
