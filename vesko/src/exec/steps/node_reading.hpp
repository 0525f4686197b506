#pragma once
// What a node stands for where something reads it: its projection when one
// is written, else its content as `| json` writes it (a record, a list, a
// scalar), or true where a condition tests it. Every form that ends on nodes
// (a path, a join partner, a pipe's last capsae) reads them here, so a node
// means one thing to every operand, function and writer.
//
// Included at the end of exec/steps/steps.hpp (after `node_property`).

#include <optional>
#include <span>
#include <vector>

#include "exec/serialize/serialize.hpp"
#include "value/value.hpp"

namespace vesko::steps {

// The content of nodes, the builder made once for all of them.
template <class Doc>
class NodeReader {
 public:
  explicit NodeReader(const Doc& doc) : doc_(doc) {}

  Value content(NodeId node) {
    if (!builder_) builder_.emplace(doc_);
    return builder_->build(node);
  }

  // The value the node stands for as `yield` asks.
  Value read(NodeId node, const Projection* projection, NodeYield yield) {
    if (projection != nullptr) return node_property(doc_, node, *projection);
    if (yield == NodeYield::Truth) return Value::of_bool(true);
    return content(node);
  }

 private:
  const Doc& doc_;
  std::optional<serialize::ValueBuilder<Doc>> builder_;
};

template <class Doc>
std::optional<Value> held_member(const Doc& doc, NodeId node, const std::optional<std::string>& key) {
  if constexpr (std::is_same_v<Doc, json::JsonAdapter>) {
    const json::JsonDocument& d = doc.document();
    const auto n = static_cast<std::uint32_t>(node);
    if (node >= d.size() || d.compact()) return std::nullopt;
    std::optional<std::uint32_t> held;
    if (!key) {
      if (d.kind(n) == json::JsonKind::Array) held = n;
    } else if (d.kind(n) == json::JsonKind::Object) {
      d.for_each_child(n, [&](std::uint32_t c) {
        const json::JsonName nm = d.name(c);
        if (nm.tag == json::NameTag::Key && d.names().text(nm.payload) == *key) held = c;
        return !held;
      });
    }
    if (!held || json::is_scalar(d.kind(*held))) return std::nullopt;
    return serialize::ValueBuilder<Doc>(doc).build(static_cast<NodeId>(*held));
  } else {
    // The same document held in a box (a graft, a mount, an archive's
    // member) says what its nodes are by their traits.
    const auto kind = [&](NodeId n) -> std::string_view {
      if (doc.has_trait(n, "object")) return "object";
      if (doc.has_trait(n, "array")) return "array";
      return {};
    };
    if (!key) {
      if (kind(node) != "array") return std::nullopt;
      return serialize::node_to_value(doc, node);
    }
    // Only an object holds a named member: one question, not the two of kind().
    if (!doc.has_trait(node, "object")) return std::nullopt;
    const std::vector<NodeId> named = doc.children_named(node, *key);
    if (named.empty()) return std::nullopt;
    const std::string_view held = kind(named.front());
    if (held != "object" && held != "array") return std::nullopt;
    return serialize::node_to_value(doc, named.front());
  }
}

template <class Doc>
Value sql_reading(const Doc& doc, NodeId node) {
  std::optional<Value> held = doc.default_value(node);
  if (!held) {
    if constexpr (std::is_same_v<Doc, json::JsonAdapter>) {
      const json::JsonDocument& d = doc.document();
      const auto n = static_cast<std::uint32_t>(node);
      if (node < d.size() && !d.compact() && !json::is_scalar(d.kind(n)))
        held = serialize::ValueBuilder<Doc>(doc).build(node);
    } else if (doc.has_trait(node, "object") || doc.has_trait(node, "array")) {
      held = serialize::node_to_value(doc, node);
    }
  }
  if (!held) return Value::null();
  if (held->is_bool()) return Value::of_int(held->bool_value() ? 1 : 0);
  if (held->is_list() || held->is_record()) {
    std::string text;
    value::write_json_compact(*held, text);
    return Value::of_text(std::move(text));
  }
  return std::move(*held);
}

template <class Doc>
void read_nodes(const Doc& doc, std::span<const NodeId> nodes, const Projection* projection, NodeYield yield,
                std::vector<Value>& out) {
  out.reserve(out.size() + nodes.size());
  if (projection == nullptr && yield == NodeYield::Truth) {
    out.insert(out.end(), nodes.size(), Value::of_bool(true));
    return;
  }
  NodeReader<Doc> reader(doc);
  for (NodeId n : nodes) out.push_back(reader.read(n, projection, yield));
}

}  // namespace vesko::steps
