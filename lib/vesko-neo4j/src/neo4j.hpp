#pragma once
// A Neo4j database opened as a document through its HTTP transactional
// endpoint: the root's children are the labels, a label's children the
// database nodes whose first label it is, named by the `key` properties;
// relationships are links (outgoing) and backlinks (incoming). Every read is
// one Cypher statement in one POST, values travelling as parameters; what is
// read is kept for the document's life.
//
// The package, file by file: this header; target.cpp (the target, the
// request and its answer); neo4j_adapter.cpp (the reads the graph-store
// adapter of vesko-cypher asks for, link properties and prefetch). It calls
// the core, vesko-http and vesko-cypher.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "adapter/adapter.hpp"
#include "adapter/errors.hpp"
#include "vesko-cypher/src/graph_adapter.hpp"

namespace vesko::neo4j {

using Neo4jError = Neo4jAdapterError;

struct Connection {
  std::string url;                           // the statement endpoint
  std::optional<std::string> authorization;  // "Basic …", when a user is named
  std::vector<std::string> keys;             // the key option's property names
  std::string scheme;                        // "http" or "https"
  std::string host;
  std::uint16_t port = 0;
  std::string database;
  std::optional<std::string> user;
  bool password_from_environment = false;
};

// The target as a connection. `environment_password` is VESKO_NEO4J_PASS's
// value (none when unset), used only when the target names a user without a
// password of its own. A password taken from there goes only over TLS or to
// a loopback host: anything else is refused before a byte is sent.
std::expected<Connection, Neo4jError> parse_target(std::string_view target,
                                                   std::optional<std::string_view> environment_password);

// A statement's rows, the cells of each in RETURN order; valid while the
// parser that read them lives.
using Rows = std::vector<simdjson::dom::array>;

// Nodes of one statement are asked for in batches of this many.
inline constexpr std::size_t kPrefetchBatch = 500;

class Neo4jAdapter final : public cypher::GraphAdapter {
 public:
  static constexpr std::string_view type_name = "vesko_neo4j::Neo4jAdapter";

  static std::expected<Neo4jAdapter, Neo4jError> open(std::string_view target);

  Neo4jAdapter(Neo4jAdapter&&) noexcept;
  Neo4jAdapter& operator=(Neo4jAdapter&&) noexcept;
  ~Neo4jAdapter() override;

  // One statement with its parameters (a JSON object's text); the error is
  // the bare text that "neo4j: " precedes when shown.
  std::expected<Rows, std::string> run_cypher(std::string_view statement, std::string_view parameters,
                                              simdjson::dom::parser& holder) const;

  std::optional<Value> metadata(NodeId node, std::string_view key) const override;
  void prefetch_links(std::span<const NodeId> nodes, bool incoming) const override;

  struct State;

 private:
  Neo4jAdapter(std::unique_ptr<State> state, std::vector<std::string> keys);
  Read<std::vector<NodeId>> read_members(std::string_view label) const override;
  Read<std::optional<Value>> read_count(std::string_view label) const override;
  Read<std::optional<NodeId>> read_keyed(std::string_view label, const Value& key) const override;
  Read<std::vector<Link>> read_links(NodeId node, const cypher::Member& member, bool incoming) const override;
  std::string links_context(const cypher::Member& member) const override;
  std::optional<Value> member_metadata(NodeId node, const cypher::Member& member, std::string_view key) const override;
  std::string count_context(std::string_view label) const override;
  // Read by its own statement: no read of links has kept it.
  std::optional<Value> unknown_link_property(NodeId source, std::string_view type, NodeId target,
                                             std::string_view name) const override;
  // The member node of the node triple at `at`, met before or new.
  std::optional<NodeId> intern(simdjson::dom::array row, std::size_t at) const;
  void keep_cell(NodeId from, std::string_view type, NodeId to, simdjson::dom::element cell) const;

  std::unique_ptr<State> state_;
};

}  // namespace vesko::neo4j
