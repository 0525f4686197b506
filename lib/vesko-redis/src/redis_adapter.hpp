#pragma once
// A Redis database opened as a document. Opening lists every key name once
// (SCAN … COUNT 1000, with MATCH when the target says ?scan=), sorts and
// deduplicates them, and splits them at every ":" into a tree of key-name
// nodes (empty segments kept). Nothing else is read at open: a key's type and
// content are read live when a query first reaches it, once; its expiry and a
// string key's value are asked of the server on every call.
//
// The package, file by file: this header (the adapter) with its node
// operations and the key-space build in redis_adapter.cpp; the connection
// (URL, TCP or TLS, AUTH and SELECT, time limits) in connection.hpp; the
// protocol codec in resp.hpp; texts that may hold JSON in payload.hpp. It
// calls the core (adapter/, target/, value/) and vesko-http's trust store.
//
// The record: one arena of compact nodes (the root, then the key-name nodes
// made at open, then content nodes appended as keys are read); the key names
// in one buffer, sorted views over it for lookups by name; each node's
// children as the key-name children fixed at open followed by a range of
// consecutive content nodes. A failed read stores nothing: the next call asks
// the server again.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/adapter.hpp"
#include "adapter/errors.hpp"
#include "vesko-redis/src/connection.hpp"

namespace vesko::redis {

// The most bytes of key names one open takes in (each name counted with
// one byte more than its length).
inline constexpr std::uint64_t kKeySpaceCap = std::uint64_t{256} << 20;

class RedisAdapter final : public AdapterBase<RedisAdapter> {
 public:
  static constexpr std::string_view type_name = "vesko_redis::RedisAdapter";
  static constexpr bool kChildrenFormTree = true;

  // Opens a redis:// or rediss:// target (options after the first "?").
  static std::expected<RedisAdapter, RedisError> open(std::string_view target);
  static std::expected<RedisAdapter, RedisError> open(std::string_view target, Limits limits);

  RedisAdapter(RedisAdapter&&) noexcept;
  RedisAdapter& operator=(RedisAdapter&&) noexcept;
  ~RedisAdapter() override;

  // "/" for the root, else the names from the root joined by "/".
  std::string locator(NodeId node) const;
  std::string node_path(NodeId node) const { return locator(node); }

  NodeId root() const override { return 0; }
  std::vector<NodeId> children(NodeId node) const override;
  AdapterText name(NodeId node) const override;
  std::optional<NodeId> parent(NodeId node) const override;
  std::vector<AdapterText> traits(NodeId node) const override;
  std::optional<Value> property(NodeId node, std::string_view name) const override;
  AdapterText container_label(NodeId node) const override;
  std::optional<Value> default_value(NodeId node) const override;
  std::optional<Value> metadata(NodeId node, std::string_view key) const override;
  std::optional<NodeId> resolve(NodeId node, std::string_view property,
                                std::optional<std::string_view> label) const override;

  struct State;

 private:
  explicit RedisAdapter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vesko::redis
