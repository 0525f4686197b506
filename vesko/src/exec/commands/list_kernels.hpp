#pragma once
// Small loops over the evaluator's lists that the operand, step and stage
// code share: a fresh capsa for a node, the value, number and text a capsa
// stands for (a node capsa its node's content, never its name), expression
// arguments evaluated once into literals, step lists without their bracket
// predicates, the texts of a list's items, and the item-wise arithmetic of a
// list or an array row against a scalar.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ast/ast.hpp"
#include "exec/commands/args.hpp"
#include "exec/commands/fan_out.hpp"
#include "exec/context/capsa.hpp"
#include "exec/run/run.hpp"
#include "exec/serialize/serialize.hpp"
#include "value/value.hpp"

namespace vesko::capsa {

// A capsa on the node with the given topic; every list empty.
CapsaItem fresh_capsa(NodeId node, std::optional<Value> topic);

// The topic; without one the node's content, its subtree as a value (a
// leaf's own value), as `| json` writes it.
template <class Doc>
Value capsa_value(const CapsaItem& c, const Doc& doc) {
  if (c.topic) return *c.topic;
  return serialize::node_to_value(doc, c.node);
}

template <class Doc>
std::optional<double> capsa_number(const CapsaItem& c, const Doc& doc) {
  return value::as_f64(capsa_value(c, doc));
}

// Lists and records as JSON, every other value (Null included) as its
// display text.
std::string value_text(const Value& v);

template <class Doc>
std::string capsa_text(const CapsaItem& c, const Doc& doc) {
  return value_text(capsa_value(c, doc));
}

// One new capsa per node, in order: it stands on the node (its node list the
// node under the run's current part), its topic is the node's value under
// the key (Null when the node has none; no topic without a key), and it
// carries the parent's registers, captures, marks, joined parts and edges.
// Its members start empty: they belong to the parent's group alone.
template <class Doc>
std::vector<CapsaItem> capsae_for_nodes(const CapsaItem& parent, std::span<const NodeId> nodes,
                                        const std::optional<std::string>& key, const Doc& doc) {
  const std::uint32_t part = run::current_part();
  std::vector<CapsaItem> out;
  out.reserve(nodes.size());
  for (NodeId h : nodes) {
    CapsaItem c = commands::template_of(parent, false);
    c.node = h;
    c.nodes = NodeList::single(h, part);
    if (key) {
      std::optional<Value> v = doc.property(h, *key);
      c.topic = v ? std::move(*v) : Value::null();
    }
    out.push_back(std::move(c));
  }
  return out;
}

// Every expression argument evaluated once, at the given place, into a
// literal of its first value (Null when it gives none); the rest copied.
template <class Doc>
std::vector<Box<CommandArg>> pre_evaluate_arguments(const std::vector<Box<CommandArg>>& args,
                                                    const args::EvalAt<Doc>& at) {
  std::vector<Box<CommandArg>> out;
  out.reserve(args.size());
  for (const Box<CommandArg>& arg : args) {
    const auto* expr = arg->as<CommandArg::Expression>();
    if (expr == nullptr) {
      out.push_back(arg);
      continue;
    }
    out.push_back(Box<CommandArg>::make(CommandArg{CommandArg::Literal{args::detail::first(at, *expr->value)}}));
  }
  return out;
}

// Copies of the path elements, each ordinary step without its bracket
// predicates; marks, groups and pushes copied whole.
std::vector<PathElement> steps_without_predicates(std::span<const PathElement> elements);

}  // namespace vesko::capsa

namespace vesko::commands {

// A text item's text, any other item's display text.
std::vector<std::string> value_texts(std::span<const Value> items);

}  // namespace vesko::commands

namespace vesko::arith {

// The whole value arithmetic for an item that is a container; the caller's
// (list, record or table against a scalar).
using ContainerArith = std::expected<Value, std::string> (*)(value::ArithOp op, const Value& left,
                                                             const Value& right, const UnitLookup& units);

// Each item against the scalar, in written order (`scalar_left`: the scalar
// stood on the left): numbers, instants, durations and quantities by the
// scalar arithmetic, lists, records and tables by `containers`, the rest
// copied. The first failure's message ends the walk.
std::expected<std::vector<Value>, std::string> combine_list_items(std::span<const Value> items, const Value& scalar,
                                                                  value::ArithOp op, bool scalar_left,
                                                                  ContainerArith containers,
                                                                  const UnitLookup& units = {});

// Each numeric cell of an array row against the scalar; other cells copied.
std::vector<Value> combine_array_cells(std::span<const Value> row, const Value& scalar, value::ArithOp op,
                                       bool scalar_left, const UnitLookup& units = {});

}  // namespace vesko::arith
