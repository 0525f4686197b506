// The node table over the decoded entities and the adapter's operations.
// Value nodes point at values their entity (or array, or map) node holds:
// nodes sit in a deque and never move, so nothing below an entity is copied.

#include <deque>
#include <unordered_map>

#include "adapter/remote_paths.hpp"
#include "value/value.hpp"
#include "vesko-datastore/src/datastore.hpp"
#include "vesko-http/src/gcp_token.hpp"

namespace vesko::datastore {

namespace {

enum class NodeKind : std::uint8_t { Root, Kind, Entity, Value };

struct DatastoreNode {
  std::optional<NodeId> parent;
  std::optional<std::string> name;
  NodeKind kind = NodeKind::Root;
  EntityKey key;                 // Entity
  PropertyList properties;       // Entity
  const DatastoreValue* value = nullptr;  // Value
  std::optional<std::vector<NodeId>> children;
  // Why a kind's kept listing holds only part of its entities: said again
  // whenever it answers.
  std::optional<std::string> short_read;
};

struct KeyHash {
  std::size_t operator()(const EntityKey& k) const {
    return std::hash<std::string>()(k.kind) * 31 + std::hash<std::string>()(k.ident);
  }
};

std::optional<Value> key_text(const EntityKey& key) { return Value::of_text(key.kind + "/" + key.ident); }

}  // namespace

struct DatastoreAdapter::State {
  explicit State(Client c) : client(std::move(c)) {}
  Client client;
  std::deque<DatastoreNode> nodes;
  std::unordered_map<EntityKey, NodeId, KeyHash> entities;
  std::unordered_map<std::string, NodeId> kinds;

  const DatastoreNode* node(NodeId id) const { return id < nodes.size() ? &nodes[id] : nullptr; }
  NodeId push_node(DatastoreNode n) {
    nodes.push_back(std::move(n));
    return nodes.size() - 1;
  }
};

DatastoreAdapter::DatastoreAdapter(std::unique_ptr<State> state) : state_(std::move(state)) {}
DatastoreAdapter::DatastoreAdapter(DatastoreAdapter&&) noexcept = default;
DatastoreAdapter& DatastoreAdapter::operator=(DatastoreAdapter&&) noexcept = default;
DatastoreAdapter::~DatastoreAdapter() = default;

std::expected<DatastoreAdapter, DatastoreError> DatastoreAdapter::open(std::string_view text) {
  auto target = parse_target(text);
  if (!target) return std::unexpected(std::move(target.error()));
  const std::optional<std::string_view> account =
      target->account ? std::optional<std::string_view>(*target->account) : std::nullopt;
  auto token = http::google_access_token(account, http::TokenFailure::Fails);
  if (!token) return std::unexpected(DatastoreError::api(std::move(token.error())));
  std::string bearer = token->value_or(std::string());
  if (!http::header_value_ok(bearer)) return std::unexpected(DatastoreError::api("the access token holds a control character"));
  return open_with(Client(std::move(*target), std::move(bearer)));
}

std::expected<DatastoreAdapter, DatastoreError> DatastoreAdapter::open_with(Client client) {
  auto state = std::make_unique<State>(std::move(client));
  state->nodes.emplace_back();
  // The connection check; the root asks again on first use.
  if (auto kinds = state->client.list_kinds(); !kinds) return std::unexpected(std::move(kinds.error()));
  return DatastoreAdapter(std::move(state));
}

std::vector<NodeId> DatastoreAdapter::children(NodeId id) const {
  const DatastoreNode* n = state_->node(id);
  if (n == nullptr) return {};
  if (n->children) {
    if (n->short_read) value::record_diagnostic(*n->short_read);
    return *n->children;
  }
  std::vector<NodeId> ids;
  std::optional<std::string> short_read;
  const auto value_child = [&](std::string name, const DatastoreValue& value) {
    DatastoreNode child;
    child.parent = id;
    child.name = std::move(name);
    child.kind = NodeKind::Value;
    child.value = &value;
    ids.push_back(state_->push_node(std::move(child)));
  };
  switch (n->kind) {
    case NodeKind::Root: {
      auto kinds = state_->client.list_kinds();
      if (!kinds) {
        // Nothing is kept: the next visit asks again.
        value::record_diagnostic("datastore: listing the kinds: " + kinds.error().display());
        return {};
      }
      for (std::string& kind : *kinds) {
        DatastoreNode child;
        child.parent = 0;
        child.kind = NodeKind::Kind;
        child.name = std::move(kind);
        const NodeId new_id = state_->push_node(std::move(child));
        state_->kinds[*state_->nodes[new_id].name] = new_id;
        ids.push_back(new_id);
      }
      break;
    }
    case NodeKind::Kind: {
      const std::string kind = *n->name;
      auto entities = state_->client.list_entities(kind);
      if (!entities) {
        const std::string how = entities.error().after_first_page ? " truncated mid-pagination: " : ": ";
        value::record_diagnostic("datastore: listing " + kind + how + entities.error().error.display());
        return {};
      }
      if (entities->stopped) {
        // A listing cut short names where it was read.
        short_read = "datastore: listing " + kind + " at " + state_->client.project_url() + ": " + *entities->stopped;
        value::record_diagnostic(*short_read);
      }
      ids.reserve(entities->entities.size());
      for (Client::Entity& entity : entities->entities) {
        DatastoreNode child;
        child.parent = id;
        child.kind = NodeKind::Entity;
        child.name = entity.key.ident;
        child.key = std::move(entity.key);
        child.properties = std::move(entity.properties);
        const NodeId new_id = state_->push_node(std::move(child));
        state_->entities[state_->nodes[new_id].key] = new_id;
        ids.push_back(new_id);
      }
      break;
    }
    case NodeKind::Entity:
      for (const auto& [name, value] : n->properties) value_child(name, value);
      break;
    case NodeKind::Value:
      if (n->value->kind == DatastoreValue::Kind::Array) {
        for (std::size_t i = 0; i < n->value->array.size(); ++i) value_child(std::to_string(i), n->value->array[i]);
      } else if (n->value->kind == DatastoreValue::Kind::Map) {
        for (const auto& [name, value] : n->value->map) value_child(name, value);
      }
      break;
  }
  state_->nodes[id].children = ids;
  state_->nodes[id].short_read = std::move(short_read);
  return ids;
}

AdapterText DatastoreAdapter::name(NodeId id) const {
  const DatastoreNode* n = state_->node(id);
  if (n == nullptr || !n->name) return {};
  return AdapterText::lend(*n->name);
}

bool DatastoreAdapter::has_name(NodeId id, std::string_view name) const {
  const DatastoreNode* n = state_->node(id);
  return n != nullptr && n->name && *n->name == name;
}

std::optional<NodeId> DatastoreAdapter::parent(NodeId id) const {
  const DatastoreNode* n = state_->node(id);
  return n == nullptr ? std::nullopt : n->parent;
}

std::vector<AdapterText> DatastoreAdapter::traits(NodeId id) const {
  const DatastoreNode* n = state_->node(id);
  if (n == nullptr || n->kind == NodeKind::Root) return {};
  if (n->kind == NodeKind::Kind) return {AdapterText::lend("kind")};
  if (n->kind == NodeKind::Entity) return {AdapterText::lend("entity")};
  return {AdapterText::lend(typed_trait(*n->value))};
}

std::optional<Value> DatastoreAdapter::property(NodeId id, std::string_view name) const {
  const DatastoreNode* n = state_->node(id);
  if (n == nullptr || n->kind != NodeKind::Entity) return std::nullopt;
  for (const auto& [key, value] : n->properties) {
    if (key != name) continue;
    if (value.kind == DatastoreValue::Kind::Key) return key_text(value.key);
    if (value.kind != DatastoreValue::Kind::Scalar || value.scalar.is_null()) return std::nullopt;
    return value.scalar;
  }
  return std::nullopt;
}

std::optional<Value> DatastoreAdapter::default_value(NodeId id) const {
  const DatastoreNode* n = state_->node(id);
  if (n == nullptr || n->kind != NodeKind::Value) return std::nullopt;
  if (n->value->kind == DatastoreValue::Kind::Key) return key_text(n->value->key);
  if (n->value->kind != DatastoreValue::Kind::Scalar) return std::nullopt;
  return n->value->scalar;
}

std::optional<Value> DatastoreAdapter::metadata(NodeId id, std::string_view key) const {
  const DatastoreNode* n = state_->node(id);
  if (n == nullptr) return std::nullopt;
  if (key == "path") return Value::of_text(locator(id));
  if (key == "n-entities" && n->kind == NodeKind::Kind) return Value::of_int(static_cast<std::int64_t>(children(id).size()));
  return std::nullopt;
}

namespace {

std::optional<NodeId> find_entity(const DatastoreAdapter& adapter, DatastoreAdapter::State& state, const EntityKey& key);

}  // namespace

std::vector<Link> DatastoreAdapter::links(NodeId id) const {
  const DatastoreNode* n = state_->node(id);
  if (n == nullptr || n->kind != NodeKind::Entity) return {};
  children(0);
  std::vector<Link> out;
  // The list is read by index: listing a kind appends nodes.
  for (std::size_t i = 0; i < state_->nodes[id].properties.size(); ++i) {
    const auto& [name, value] = state_->nodes[id].properties[i];
    if (value.kind != DatastoreValue::Kind::Key) continue;
    if (auto target = find_entity(*this, *state_, value.key)) out.push_back(Link{name, *target});
  }
  return out;
}

std::optional<NodeId> DatastoreAdapter::resolve(NodeId id, std::string_view property_name,
                                                std::optional<std::string_view>) const {
  const DatastoreNode* n = state_->node(id);
  if (n == nullptr || n->kind != NodeKind::Entity) return std::nullopt;
  for (const auto& [name, value] : n->properties) {
    if (name != property_name) continue;
    if (value.kind != DatastoreValue::Kind::Key) return std::nullopt;
    const EntityKey key = value.key;
    children(0);
    return find_entity(*this, *state_, key);
  }
  return std::nullopt;
}

namespace {

std::optional<NodeId> find_entity(const DatastoreAdapter& adapter, DatastoreAdapter::State& state, const EntityKey& key) {
  if (auto hit = state.entities.find(key); hit != state.entities.end()) return hit->second;
  auto kind = state.kinds.find(key.kind);
  if (kind == state.kinds.end()) return std::nullopt;
  adapter.children(kind->second);
  if (auto hit = state.entities.find(key); hit != state.entities.end()) return hit->second;
  return std::nullopt;
}

}  // namespace

bool DatastoreAdapter::contains_node(NodeId id) const { return id < state_->nodes.size(); }

std::string DatastoreAdapter::locator(NodeId id) const {
  return adapter::slash_locator(
      id, [&](NodeId n) { return n < state_->nodes.size() ? &state_->nodes[n].name : nullptr; },
      [&](NodeId n) { return state_->nodes[n].parent; });
}

}  // namespace vesko::datastore
