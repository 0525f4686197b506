#pragma once
// The capsa: one result of a query, the unit that flows through a pipeline.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adapter/adapter.hpp"
#include "exec/identity/identity.hpp"
#include "exec/context/node_list.hpp"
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

struct CapsaItem {
  std::vector<registers::Register> registers;  // filing order
  NodeList nodes;                             // origins of the topic; empty without a read
  std::vector<CapsaItem> members;             // of a group capsa
  std::vector<std::string> captures;
  std::vector<std::pair<std::string, std::string>> named_captures;
  std::vector<identity::Mark> marks;
  std::vector<std::optional<NodeId>> joined;  // one per joined part
  std::vector<ArrivedEdge> edges;
  std::optional<Value> topic;  // absent: the capsa stands for its node only
  NodeId node = 0;
};

}  // namespace vesko
