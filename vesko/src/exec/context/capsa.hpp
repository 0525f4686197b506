#pragma once
// The capsa: one result of a query, the unit that flows through a pipeline.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adapter/adapter.hpp"
#include "exec/identity/identity.hpp"
#include "exec/context/node_list.hpp"
#include "exec/context/sparse_list.hpp"
#include "exec/register/register.hpp"
#include "value/value.hpp"

namespace vesko {

// A labelled hop by which a path reached a capsa's node, and the node at
// the hop's other end.
struct ArrivedEdge {
  std::string label;
  NodeRef at;
  friend bool operator==(const ArrivedEdge&, const ArrivedEdge&) = default;
};

// What a row uses is what it holds: its node, its topic and the topic's
// origins inline; every other part is a SparseList, one null pointer while
// the part is empty, so a row of a plain path costs a node reference and
// little more.
struct CapsaItem {
  NodeId node = 0;
  std::optional<Value> topic;  // absent: the capsa stands for its node only
  NodeList nodes;              // origins of the topic; empty without a read
  SparseList<registers::Register> registers;  // filing order
  SparseList<CapsaItem> members;              // of a group capsa
  SparseList<std::string> captures;
  SparseList<std::pair<std::string, std::string>> named_captures;
  SparseList<identity::Mark> marks;
  SparseList<std::optional<NodeId>> joined;  // one per joined part
  SparseList<ArrivedEdge> edges;
};

}  // namespace vesko
