#pragma once
// Capsae for stage tests: one node capsa for each child of a test tree's
// root, in document order, with no topic.

#include <vector>

#include "exec/context/capsa.hpp"
#include "support/tree_adapter.hpp"

namespace vesko::test {

inline std::vector<CapsaItem> capsae_on(const TreeAdapter& doc) {
  std::vector<CapsaItem> out;
  for (NodeId id : doc.children(doc.root())) {
    CapsaItem c;
    c.node = id;
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace vesko::test
