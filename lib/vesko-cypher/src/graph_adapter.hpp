#pragma once
// The adapter that every Cypher-speaking graph store is (AGE, FalkorDB,
// Memgraph, Neo4j, Neptune): the root, one container per label, the database
// nodes met so far under the container of their first label, named by the
// `key` properties; relationships are links (outgoing) and backlinks
// (incoming). A store answers its reads over its own channel through the
// hooks below; the walk over the table, the naming, the caches, the
// diagnostics and what a failed or refused read leaves behind are here.
//
// - A failed read is a diagnostic "{store}: {context}: {error}" and an empty
//   answer, and nothing of it is kept: the next call asks again.
// - A run that already keeps a diagnostic is refused whatever follows, so no
//   read is sent for it: each would cost its own wait for nothing.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/adapter.hpp"
#include "value/value.hpp"
#include "vesko-cypher/src/cypher.hpp"

namespace vesko::cypher {

// A database node as the graph stores keep it.
struct Member {
  std::string id;           // the store's own id as text, the table's key
  std::int64_t number = 0;  // the store's integer id, where it has one
  std::vector<std::string> labels;
  Properties properties;
};

class GraphAdapter : public AdapterBase<GraphAdapter> {
 public:
  static constexpr bool kChildrenFormTree = false;

  GraphAdapter(GraphAdapter&&) noexcept;
  GraphAdapter& operator=(GraphAdapter&&) noexcept;
  ~GraphAdapter() override;

  std::string locator(NodeId node) const;

  NodeId root() const override { return 0; }
  std::vector<NodeId> children(NodeId node) const override;
  AdapterText name(NodeId node) const override;
  bool has_name(NodeId node, std::string_view name) const override;
  std::optional<NodeId> parent(NodeId node) const override;
  std::vector<AdapterText> traits(NodeId node) const override;
  std::optional<Value> property(NodeId node, std::string_view name) const override;
  std::optional<Value> metadata(NodeId node, std::string_view key) const override;
  bool walks_for_references() const override { return false; }
  bool defines_references() const override { return true; }
  bool reference_lacks_target(NodeId, std::string_view) const override { return true; }
  AdapterText container_label(NodeId node) const override;
  std::vector<Link> links(NodeId node) const override;
  std::vector<Link> backlinks(NodeId node) const override;
  std::optional<Value> link_property(NodeId source, std::string_view label, NodeId target,
                                     std::string_view name) const override;
  std::optional<NodeId> resolve(NodeId node, std::string_view property,
                                std::optional<std::string_view> label) const override;
  bool contains_node(NodeId node) const override;

 protected:
  // `store` begins each diagnostic ("memgraph"); `keys` name, order and
  // resolve the members.
  GraphAdapter(std::string store, std::vector<std::string> keys);

  // A read's answer, or the display text of the store's error.
  template <class T>
  using Read = std::expected<T, std::string>;

  // The members of a label, in the store's order, interned.
  virtual Read<std::vector<NodeId>> read_members(std::string_view label) const = 0;
  // The count of a label's nodes; none when the answer holds none.
  virtual Read<std::optional<Value>> read_count(std::string_view label) const = 0;
  // The first member of the label whose first key (else id) equals `key`.
  virtual Read<std::optional<NodeId>> read_keyed(std::string_view label, const Value& key) const = 0;
  // A member's relationships one way, each kept through `keep_link`.
  virtual Read<std::vector<Link>> read_links(NodeId node, const Member& member, bool incoming) const = 0;
  // What a failed `read_links` is reading ("reading the relationships of node 7").
  virtual std::string links_context(const Member& member) const = 0;
  virtual std::optional<Value> member_metadata(NodeId node, const Member& member, std::string_view key) const = 0;
  // What a failed `read_count` is doing.
  virtual std::string count_context(std::string_view label) const;
  // A link property that no read of links has kept: by default the source's
  // outgoing links are read and the property looked up again.
  virtual std::optional<Value> unknown_link_property(NodeId source, std::string_view type, NodeId target,
                                                     std::string_view name) const;

  // The label containers, kept in the given order; `types` become the
  // root's "rel-types" (a store that lists none has no such key).
  void set_labels(std::vector<std::string> labels, LabelOrder order);
  void set_rel_types(std::vector<std::string> types);

  const std::vector<std::string>& keys() const;
  const Member* member(NodeId node) const;
  // Whether a label container's members have been listed; none for any
  // other node.
  std::optional<bool> label_listed(NodeId node) const;
  // The node of a database node met before.
  std::optional<NodeId> known(std::string_view id) const;
  // A database node met for the first time, named by the first key it holds,
  // else `fallback`.
  NodeId add_member(Member member, std::string fallback) const;
  // The properties of a relationship, the first kept for each (from, type, to).
  bool knows_link(NodeId from, std::string_view type, NodeId to) const;
  void keep_link(NodeId from, std::string_view type, NodeId to, Properties properties) const;
  bool has_links(NodeId node, bool incoming) const;
  void put_links(NodeId node, bool incoming, std::vector<Link> links) const;
  // "MATCH (m:`{label}`) WHERE m.`{first key}` = {key} RETURN m LIMIT 1", or
  // `id(m) = {key}` without keys.
  std::string keyed_match(std::string_view label, const Value& key) const;
  // "{store}: {context}: {error}", recorded on the run.
  void note(std::string_view context, std::string_view error) const;

 private:
  std::vector<Link> neighbours(NodeId node, bool incoming) const;

  struct Graph;
  std::unique_ptr<Graph> graph_;
};

}  // namespace vesko::cypher
