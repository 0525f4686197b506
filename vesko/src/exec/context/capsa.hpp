#pragma once
// The capsa: one result of a query, the unit that flows through a pipeline.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "adapter/adapter.hpp"
#include "exec/identity/identity.hpp"
#include "exec/context/node_list.hpp"
#include "exec/context/run_list.hpp"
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

struct CapsaItem;

// The parts of a capsa that a capsa derived from it carries over, borrowed:
// registers, captures, named captures, marks, bound nodes and edges. A
// missing part is an empty one.
struct CapsaParts {
  const std::vector<registers::Register>* registers = nullptr;
  const std::vector<std::string>* captures = nullptr;
  const std::vector<std::pair<std::string, std::string>>* named_captures = nullptr;
  const std::vector<identity::Mark>* marks = nullptr;
  const std::vector<std::optional<NodeId>>* joined = nullptr;
  const std::vector<ArrivedEdge>* edges = nullptr;
  // The capsa these parts are, when they are one capsa's: a derived capsa
  // then shares its storage instead of copying it.
  const CapsaItem* whole = nullptr;
};

// What a row uses is what it holds: its node, its topic and the topic's
// origins inline; every other part is a SparseList (the members a RunList),
// holding no storage while empty, so a row of a plain path costs a node
// reference and little more.
struct CapsaItem {
  NodeId node = 0;
  std::optional<Value> topic;  // absent: the capsa stands for its node only
  NodeList nodes;              // origins of the topic; empty without a read
  SparseList<registers::Register> registers;  // filing order
  RunList<CapsaItem> members;                 // of a group or window capsa
  SparseList<std::string> captures;
  SparseList<std::pair<std::string, std::string>> named_captures;
  SparseList<identity::Mark> marks;
  SparseList<std::optional<NodeId>> joined;  // one per joined part
  SparseList<ArrivedEdge> edges;

  // A capsa standing on `node` with that topic and origins and the parent's
  // carried-over parts; no members.
  static CapsaItem derive(const CapsaParts& parent, NodeId node, std::optional<Value> topic, NodeList nodes) {
    CapsaItem c;
    c.node = node;
    c.topic = std::move(topic);
    c.nodes = std::move(nodes);
    if (parent.whole != nullptr) {
      c.registers = parent.whole->registers;
      c.captures = parent.whole->captures;
      c.named_captures = parent.whole->named_captures;
      c.marks = parent.whole->marks;
      c.joined = parent.whole->joined;
      c.edges = parent.whole->edges;
      return c;
    }
    if (parent.registers != nullptr) c.registers = *parent.registers;
    if (parent.captures != nullptr) c.captures = *parent.captures;
    if (parent.named_captures != nullptr) c.named_captures = *parent.named_captures;
    if (parent.marks != nullptr) c.marks = *parent.marks;
    if (parent.joined != nullptr) c.joined = *parent.joined;
    if (parent.edges != nullptr) c.edges = *parent.edges;
    return c;
  }
  CapsaParts parts() const {
    return CapsaParts{&registers.view(), &captures.view(), &named_captures.view(),
                      &marks.view(),     &joined.view(),   &edges.view(), this};
  }
  // The topic (Null without one) and its origins; the rest is released.
  static std::pair<Value, NodeList> into_topic_and_sources(CapsaItem&& c) {
    return {c.topic ? std::move(*c.topic) : Value::null(), std::move(c.nodes)};
  }
};

// Rows move, never copy, when a vector of them grows.
static_assert(std::is_nothrow_move_constructible_v<CapsaItem>);

}  // namespace vesko
