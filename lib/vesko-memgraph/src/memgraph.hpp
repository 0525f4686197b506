#pragma once
// A Memgraph database opened as a document over Bolt: the root's children
// are the labels (in the server's order), a label's children the nodes whose
// first label it is, named by the `key` properties else their Bolt id;
// relationships are links (outgoing) and backlinks (incoming). Values reach
// query text only as Cypher literals.
//
// The package, file by file: this header; bolt.hpp/bolt.cpp (our Bolt
// client); memgraph_adapter.cpp (the target and the reads the graph-store
// adapter of vesko-cypher asks for).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/adapter.hpp"
#include "adapter/errors.hpp"
#include "vesko-cypher/src/graph_adapter.hpp"
#include "vesko-memgraph/src/bolt.hpp"

namespace vesko::memgraph {

struct Target {
  bolt::Settings settings;
  std::string address;  // as the target writes it, ":7687" added when it has no ":"
  std::vector<std::string> keys;
};

std::expected<Target, MemgraphError> parse_target(std::string_view target);

class MemgraphAdapter final : public cypher::GraphAdapter {
 public:
  static constexpr std::string_view type_name = "vesko_memgraph::MemgraphAdapter";

  static std::expected<MemgraphAdapter, MemgraphError> open(std::string_view target);

  MemgraphAdapter(MemgraphAdapter&&) noexcept;
  MemgraphAdapter& operator=(MemgraphAdapter&&) noexcept;
  ~MemgraphAdapter() override;

  std::expected<bolt::Result, MemgraphError> run_query(std::string_view query) const;

  struct State;

 private:
  MemgraphAdapter(std::unique_ptr<State> state, std::vector<std::string> keys);
  Read<std::vector<NodeId>> read_members(std::string_view label) const override;
  Read<std::optional<Value>> read_count(std::string_view label) const override;
  Read<std::optional<NodeId>> read_keyed(std::string_view label, const Value& key) const override;
  Read<std::vector<Link>> read_links(NodeId node, const cypher::Member& member, bool incoming) const override;
  std::string links_context(const cypher::Member& member) const override;
  std::optional<Value> member_metadata(NodeId node, const cypher::Member& member, std::string_view key) const override;
  NodeId intern(const bolt::Node& node) const;
  // The node of column "m", when it holds one.
  std::optional<NodeId> node_from_row(const bolt::Result& result, const std::vector<bolt::Cell>& row) const;

  std::unique_ptr<State> state_;
};

}  // namespace vesko::memgraph
