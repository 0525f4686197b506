#pragma once
// A FalkorDB graph opened as a document over our RESP client: the root's
// children are the node labels (byte order), a label's children the graph
// nodes that carry it, named by the `key` properties (else the store id);
// relationships are links and backlinks by type. Every read is one Cypher
// text sent with the read-only graph command; what is read is kept for the
// document's life.
//
// The package: this header; reply.cpp (the query runner and the decoding of
// verbose result sets); falkordb_adapter.cpp (the target and the reads the
// graph-store adapter of vesko-cypher asks for).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapter/adapter.hpp"
#include "adapter/errors.hpp"
#include "vesko-cypher/src/graph_adapter.hpp"
#include "value/value.hpp"
#include "vesko-redis/src/resp.hpp"

namespace vesko::falkordb {

using redis::Reply;

// One decoded node or relationship of a verbose result set.
struct Entity {
  std::int64_t id = -1;
  std::vector<std::string> labels;
  std::optional<std::string> rel_type;
  std::vector<std::pair<std::string, Value>> properties;
};

// Integers, bulk (lossy UTF-8), simple and verbatim texts, doubles as text;
// none for the other kinds.
std::optional<std::string> reply_text(Reply reply);
// A reply as a value; bulk strings that read whole as an integer, a float or
// true/false become that.
Value reply_value(Reply reply);
// A node or relationship, or none when the reply is not one.
std::optional<Entity> reply_entity(Reply reply);
// The store id of an entity without decoding its properties; none when the
// reply would not decode as an entity.
std::optional<std::int64_t> reply_entity_id(Reply reply);

// The parts of a target: the Redis URL to connect to, the graph, the keys.
struct Target {
  std::string url;
  std::string graph;
  std::vector<std::string> keys;
};
std::expected<Target, FalkorError> parse_target(std::string_view target);

class FalkorAdapter final : public cypher::GraphAdapter {
 public:
  static constexpr std::string_view type_name = "vesko_falkordb::FalkorAdapter";

  static std::expected<FalkorAdapter, FalkorError> open(std::string_view target);

  FalkorAdapter(FalkorAdapter&&) noexcept;
  FalkorAdapter& operator=(FalkorAdapter&&) noexcept;
  ~FalkorAdapter() override;

  struct State;

 private:
  FalkorAdapter(std::unique_ptr<State> state, std::vector<std::string> keys);
  Read<std::vector<NodeId>> read_members(std::string_view label) const override;
  Read<std::optional<Value>> read_count(std::string_view label) const override;
  Read<std::optional<NodeId>> read_keyed(std::string_view label, const Value& key) const override;
  Read<std::vector<Link>> read_links(NodeId node, const cypher::Member& member, bool incoming) const override;
  std::string links_context(const cypher::Member& member) const override;
  std::optional<Value> member_metadata(NodeId node, const cypher::Member& member, std::string_view key) const override;
  // The node of a graph node met before, or a new one.
  std::optional<NodeId> intern(Reply reply) const;

  std::unique_ptr<State> state_;
};

}  // namespace vesko::falkordb
