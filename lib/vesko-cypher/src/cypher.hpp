#pragma once
// The pieces of Cypher text every Cypher-speaking graph adapter shares, the
// link cache behind their `links`/`backlinks`, and the node table of the
// graph-store shape: the root (node 0), one container per label (nodes 1 to
// L), then member nodes appended as first met, one per database node. The
// adapter they all are over that table is `graph_adapter.hpp`.
//
// Adapters write names and values into statement text only through
// `quote_name` and `literal`: their output forms are what every adapter
// sends, so they change for all of them at once.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "adapter/adapter.hpp"
#include "value/value.hpp"

namespace vesko::cypher {

// A node's or relationship's properties in the order the store gave them.
using Properties = std::vector<std::pair<std::string, Value>>;

// The first property of that name, or null.
const Value* find_property(const Properties& properties, std::string_view name);
// Texts as one list value (metadata such as "labels" and "rel-types").
Value text_list(const std::vector<std::string>& texts);

// A label, relationship type or property name as a backtick-quoted
// identifier; inner backticks are doubled.
std::string quote_name(std::string_view name);
// A value as a Cypher literal: booleans and numbers bare, everything else
// its text form as a single-quoted string (backslashes doubled first, then
// apostrophes escaped with a backslash).
std::string literal(const Value& value);
// The shortest text that reads back as the same double, positional (no
// exponent), no fraction when integral; NaN, inf and -inf as such.
std::string float_literal(double value);
// "MATCH (n)-[r]->(m) WHERE {condition} RETURN r, m ORDER BY type(r), id(m)",
// the arrow reversed for incoming relationships.
std::string neighbour_query(std::string_view condition, bool incoming);

// The property names of the first "key=" piece of a target's options
// ("&"-separated), split at commas, untrimmed, empty names kept; empty
// without such a piece.
std::vector<std::string> key_option(std::string_view options);

using LinkList = std::vector<Link>;

// The link lists an adapter has read, per node and direction; never evicted.
// A read that failed is not stored, so that a later call asks again.
class LinkCache {
 public:
  std::optional<LinkList> get(NodeId node, bool incoming) const {
    auto it = lists_.find(key(node, incoming));
    if (it == lists_.end()) return std::nullopt;
    return it->second;
  }
  bool contains(NodeId node, bool incoming) const { return lists_.contains(key(node, incoming)); }
  void put(NodeId node, bool incoming, LinkList list) { lists_[key(node, incoming)] = std::move(list); }

 private:
  struct Key {
    NodeId node;
    bool incoming;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct Hash {
    std::size_t operator()(const Key& k) const noexcept {
      return std::hash<std::uint64_t>{}(k.node * 2 + (k.incoming ? 1 : 0));
    }
  };
  static Key key(NodeId node, bool incoming) { return Key{node, incoming}; }
  std::unordered_map<Key, LinkList, Hash> lists_;
};

// How an adapter's label list is kept: as the server lists them, sorted with
// duplicates kept, or sorted without duplicates.
enum class LabelOrder : std::uint8_t { ServerOrder, SortedKeepDuplicates, SortedUnique };

void order_labels(std::vector<std::string>& labels, LabelOrder order);

// A node of the graph-store shape; `Member` is the adapter's own record of a
// database node (its id, labels, properties).
template <class Record>
struct GraphNode {
  enum class Kind : std::uint8_t { Root, Label, Member };
  std::optional<NodeId> parent;
  std::optional<std::string> name;
  Kind kind = Kind::Root;
  std::size_t label = 0;                        // labels: index into the label list
  std::optional<std::vector<NodeId>> children;  // labels: once listed
  Record member{};                              // members only
};

// The node table: ids are plain indexes; nodes are only appended (a deque
// keeps references to earlier ones valid while requests add nodes).
template <class Member>
class GraphTable {
 public:
  using Node = GraphNode<Member>;

  GraphTable() = default;
  GraphTable(std::vector<std::string> labels, LabelOrder order) : labels_(std::move(labels)) {
    order_labels(labels_, order);
    for (std::size_t i = 0; i < labels_.size(); ++i) {
      Node n;
      n.parent = 0;
      n.name = labels_[i];
      n.kind = Node::Kind::Label;
      n.label = i;
      nodes_.push_back(std::move(n));
    }
  }

  const std::vector<std::string>& labels() const { return labels_; }
  std::size_t size() const { return nodes_.size(); }
  const Node* node(NodeId id) const { return id < nodes_.size() ? &nodes_[id] : nullptr; }
  Node* node(NodeId id) { return id < nodes_.size() ? &nodes_[id] : nullptr; }
  const Member* member(NodeId id) const {
    const Node* n = node(id);
    return n != nullptr && n->kind == Node::Kind::Member ? &n->member : nullptr;
  }

  // The container of a label, by the label list's first equal entry.
  std::optional<NodeId> container_of(std::string_view label) const {
    auto it = std::find(labels_.begin(), labels_.end(), label);
    if (it == labels_.end()) return std::nullopt;
    return static_cast<NodeId>(it - labels_.begin()) + 1;
  }

  // The root's children: 1 to L.
  std::vector<NodeId> containers() const {
    std::vector<NodeId> out(labels_.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = i + 1;
    return out;
  }

  std::optional<NodeId> find(std::string_view database_id) const {
    auto it = ids_.find(std::string(database_id));
    if (it == ids_.end()) return std::nullopt;
    return it->second;
  }

  // The member node of a database node met for the first time: under the
  // container of its first label, when that label is listed.
  NodeId add_member(std::string database_id, std::string name, const std::vector<std::string>& labels,
                    Member member) {
    Node n;
    n.kind = Node::Kind::Member;
    n.name = std::move(name);
    if (!labels.empty()) n.parent = container_of(labels.front());
    n.member = std::move(member);
    const NodeId id = nodes_.size();
    nodes_.push_back(std::move(n));
    ids_.emplace(std::move(database_id), id);
    return id;
  }

  // "/", then the names from the top down, joined by "/". A member's chain is
  // at most member, container, root; the bound guards a bad table.
  std::string locator(NodeId id) const {
    std::vector<const std::string*> names;
    const Node* n = node(id);
    for (int depth = 0; n != nullptr && depth < 8; ++depth) {
      if (n->name) names.push_back(&*n->name);
      if (!n->parent) break;
      n = node(*n->parent);
    }
    std::string out;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      out += '/';
      out += **it;
    }
    return out.empty() ? std::string("/") : out;
  }

  bool contains(NodeId id) const {
    const Node* n = node(id);
    return n != nullptr && (id == 0 || n->parent || n->name);
  }

  // The tree operations every graph store answers alike from its table.
  AdapterText name_of(NodeId id) const {
    const Node* n = node(id);
    if (n == nullptr || !n->name) return {};
    return AdapterText(*n->name);
  }

  bool has_name(NodeId id, std::string_view name) const {
    const Node* n = node(id);
    return n != nullptr && n->name && *n->name == name;
  }

  std::optional<NodeId> parent_of(NodeId id) const {
    const Node* n = node(id);
    if (n == nullptr) return std::nullopt;
    return n->parent;
  }

  // A container is a "label"; a member has its labels as traits.
  std::vector<AdapterText> traits_of(NodeId id) const {
    const Node* n = node(id);
    if (n == nullptr || n->kind == Node::Kind::Root) return {};
    if (n->kind == Node::Kind::Label) return {AdapterText::lend("label")};
    std::vector<AdapterText> out;
    out.reserve(n->member.labels.size());
    for (const auto& label : n->member.labels) out.emplace_back(label);
    return out;
  }

  AdapterText container_label(NodeId id) const {
    const Node* n = node(id);
    if (n == nullptr || n->kind != Node::Kind::Member || !n->parent) return {};
    return name_of(*n->parent);
  }

 private:
  std::vector<std::string> labels_;
  std::deque<Node> nodes_{1};
  std::unordered_map<std::string, NodeId> ids_;
};

}  // namespace vesko::cypher
