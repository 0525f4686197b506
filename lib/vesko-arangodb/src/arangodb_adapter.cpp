// The ArangoDB adapter: collections, documents interned by "_id", their
// attribute trees, and edges as links.

#include <cmath>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "encoding/utf8.hpp"
#include "value/value.hpp"
#include "vesko-arangodb/src/arangodb.hpp"
#include "vesko-cypher/src/cypher.hpp"
#include "vesko-cypher/src/json_value.hpp"
#include "vesko-http/src/agent.hpp"

namespace vesko::arangodb {

namespace {

using Attributes = std::vector<std::pair<std::string, Value>>;

enum class NodeKind : std::uint8_t { Root, Collection, Document, Field };

struct ArangoNode {
  std::optional<NodeId> parent;
  std::optional<std::string> name;
  NodeKind kind = NodeKind::Root;
  std::size_t collection = 0;  // collections: index into the list
  std::string id;              // documents: "_id", "_rev", the collection
  std::string rev;
  std::string collection_name;
  simdjson::dom::element value;  // documents and fields; points into a kept page
  std::optional<std::vector<NodeId>> children;
};

void arango_note(const std::string& context, const std::string& error) {
  value::record_diagnostic(context + ": " + ArangoError::api(error).display());
}

std::string bind1(std::string_view name, std::string_view text) {
  std::string out = "{";
  value::append_json_quoted(name, out);
  out += ':';
  value::append_json_quoted(text, out);
  out += '}';
  return out;
}

std::optional<Value> converted(simdjson::dom::element e) {
  if (e.is_null()) return std::nullopt;
  return cypher::json_to_value(e);
}

}  // namespace

struct ArangoAdapter::State {
  Connection connection;
  std::vector<std::string> document_collections;
  std::vector<std::string> edge_collections;
  std::deque<ArangoNode> nodes;
  std::unordered_map<std::string, NodeId> by_id;
  std::map<std::tuple<std::string, NodeId, NodeId>, Attributes, std::less<>> edge_properties;
  cypher::LinkCache link_cache;
  std::vector<std::unique_ptr<simdjson::dom::document>> pages;

  void keep(Answer& answer) {
    for (auto& p : answer.pages) pages.push_back(std::move(p));
    answer.pages.clear();
  }

  std::optional<NodeId> intern_document(simdjson::dom::element doc) {
    std::string_view id;
    if (doc.at_key("_id").get(id) != simdjson::SUCCESS) return std::nullopt;
    std::string id_text(id);
    if (auto it = by_id.find(id_text); it != by_id.end()) return it->second;
    std::string_view key;
    if (doc.at_key("_key").get(key) != simdjson::SUCCESS) return std::nullopt;
    std::string_view rev;
    if (doc.at_key("_rev").get(rev) != simdjson::SUCCESS) rev = {};
    const auto slash = id.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    ArangoNode n;
    n.kind = NodeKind::Document;
    n.name = std::string(key);
    n.id = id_text;
    n.rev = std::string(rev);
    n.collection_name = std::string(id.substr(0, slash));
    for (std::size_t i = 0; i < document_collections.size(); ++i) {
      if (document_collections[i] == n.collection_name) {
        n.parent = i + 1;
        break;
      }
    }
    n.value = doc;
    const NodeId out = nodes.size();
    by_id.emplace(std::move(id_text), out);
    nodes.push_back(std::move(n));
    return out;
  }

  NodeId add_field(NodeId parent, std::optional<std::string> name, simdjson::dom::element value) {
    ArangoNode n;
    n.kind = NodeKind::Field;
    n.parent = parent;
    n.name = std::move(name);
    n.value = value;
    nodes.push_back(std::move(n));
    return nodes.size() - 1;
  }

  const ArangoNode* node(NodeId id) const { return id < nodes.size() ? &nodes[id] : nullptr; }
};

ArangoAdapter::ArangoAdapter(std::unique_ptr<State> state) : state_(std::move(state)) {}
ArangoAdapter::ArangoAdapter(ArangoAdapter&&) noexcept = default;
ArangoAdapter& ArangoAdapter::operator=(ArangoAdapter&&) noexcept = default;
ArangoAdapter::~ArangoAdapter() = default;

std::expected<ArangoAdapter, ArangoError> ArangoAdapter::open(std::string_view target) {
  std::optional<std::string_view> env;
  if (const char* pass = std::getenv("VESKO_ARANGO_PASS"); pass != nullptr && utf8::valid(pass)) env = pass;
  auto connection = parse_target(target, env);
  if (!connection) return std::unexpected(std::move(connection.error()));
  if (!connection->plain_as_written && connection->base.starts_with("http://") && !http::check_url(connection->base)) {
    return std::unexpected(ArangoError::api(
        "VESKO_ARANGO_PASS is sent only over TLS or to a loopback host: use arango+s:// for TLS"));
  }
  auto state = std::make_unique<State>();
  state->connection = std::move(*connection);
  auto answer = list_collections(state->connection);
  if (!answer) return std::unexpected(ArangoError::api(std::move(answer.error())));
  simdjson::dom::array result;
  if (answer->results.front().at_pointer("/result").get(result) == simdjson::SUCCESS) {
    for (auto entry : result) {
      std::string_view name;
      if (entry.at_pointer("/name").get(name) != simdjson::SUCCESS) name = {};
      std::int64_t type = 0;
      if (entry.at_pointer("/type").get(type) != simdjson::SUCCESS) continue;
      if (type == 2) state->document_collections.emplace_back(name);
      if (type == 3) state->edge_collections.emplace_back(name);
    }
  }
  cypher::order_labels(state->document_collections, cypher::LabelOrder::SortedKeepDuplicates);
  cypher::order_labels(state->edge_collections, cypher::LabelOrder::SortedKeepDuplicates);
  state->nodes.emplace_back();
  for (std::size_t i = 0; i < state->document_collections.size(); ++i) {
    ArangoNode n;
    n.parent = 0;
    n.name = state->document_collections[i];
    n.kind = NodeKind::Collection;
    n.collection = i;
    state->nodes.push_back(std::move(n));
  }
  return ArangoAdapter(std::move(state));
}

std::vector<NodeId> ArangoAdapter::children(NodeId id) const {
  State& s = *state_;
  const ArangoNode* n = s.node(id);
  if (n == nullptr) return {};
  if (n->children) return *n->children;
  std::vector<NodeId> out;
  switch (n->kind) {
    case NodeKind::Root:
      for (std::size_t i = 0; i < s.document_collections.size(); ++i) out.push_back(i + 1);
      return out;
    case NodeKind::Collection: {
      // A refused run gains nothing from another request.
      if (value::run_refused()) return {};
      const std::string collection = s.document_collections[n->collection];
      auto answer = cursor_query(s.connection, "FOR d IN @@c SORT d._key RETURN d", bind1("@c", collection));
      if (!answer) {
        arango_note("arangodb: listing collection " + collection, answer.error());
        return {};
      }
      out.reserve(answer->results.size());
      s.by_id.reserve(s.by_id.size() + answer->results.size());
      for (auto doc : answer->results) {
        if (auto d = s.intern_document(doc)) out.push_back(*d);
      }
      s.keep(*answer);
      break;
    }
    case NodeKind::Document: {
      simdjson::dom::object object;
      if (n->value.get(object) == simdjson::SUCCESS) {
        for (auto field : object) {
          if (!field.key.empty() && field.key.front() == '_') continue;
          out.push_back(s.add_field(id, std::string(field.key), field.value));
        }
      }
      break;
    }
    case NodeKind::Field: {
      const simdjson::dom::element value = n->value;
      simdjson::dom::object object;
      simdjson::dom::array array;
      if (value.get(object) == simdjson::SUCCESS) {
        for (auto field : object) out.push_back(s.add_field(id, std::string(field.key), field.value));
      } else if (value.get(array) == simdjson::SUCCESS) {
        for (auto item : array) out.push_back(s.add_field(id, std::nullopt, item));
      }
      break;
    }
  }
  s.nodes[id].children = out;
  return out;
}

AdapterText ArangoAdapter::name(NodeId id) const {
  const ArangoNode* n = state_->node(id);
  if (n == nullptr || !n->name) return {};
  return AdapterText(*n->name);
}

std::optional<NodeId> ArangoAdapter::parent(NodeId id) const {
  const ArangoNode* n = state_->node(id);
  if (n == nullptr) return std::nullopt;
  return n->parent;
}

std::vector<AdapterText> ArangoAdapter::traits(NodeId id) const {
  const ArangoNode* n = state_->node(id);
  if (n == nullptr) return {};
  if (n->kind == NodeKind::Collection) return {AdapterText::lend("collection")};
  if (n->kind == NodeKind::Document) return {AdapterText(n->collection_name)};
  return {};
}

std::optional<Value> ArangoAdapter::property(NodeId id, std::string_view name) const {
  const ArangoNode* n = state_->node(id);
  if (n == nullptr) return std::nullopt;
  if (n->kind == NodeKind::Document) {
    if (!name.empty() && name.front() == '_') return std::nullopt;
    simdjson::dom::element e;
    if (n->value.at_pointer("/" + std::string(name)).get(e) != simdjson::SUCCESS) return std::nullopt;
    return converted(e);
  }
  if (n->kind == NodeKind::Field) {
    simdjson::dom::object object;
    if (n->value.get(object) != simdjson::SUCCESS) return std::nullopt;
    for (auto field : object) {
      if (field.key == name) return converted(field.value);
    }
  }
  return std::nullopt;
}

std::optional<Value> ArangoAdapter::default_value(NodeId id) const {
  const ArangoNode* n = state_->node(id);
  if (n == nullptr || n->kind != NodeKind::Field) return std::nullopt;
  if (n->value.is_object() || n->value.is_array()) return std::nullopt;
  return cypher::json_to_value(n->value);
}

std::optional<Value> ArangoAdapter::metadata(NodeId id, std::string_view key) const {
  State& s = *state_;
  const ArangoNode* n = s.node(id);
  if (n == nullptr) return std::nullopt;
  switch (n->kind) {
    case NodeKind::Root:
      if (key == "collections") return cypher::text_list(s.document_collections);
      if (key == "edge-collections") return cypher::text_list(s.edge_collections);
      return std::nullopt;
    case NodeKind::Document:
      if (key == "id") return Value::of_text(n->id);
      if (key == "rev") return Value::of_text(n->rev);
      return std::nullopt;
    case NodeKind::Field: return std::nullopt;
    case NodeKind::Collection: break;
  }
  if (key != "n-rows" || value::run_refused()) return std::nullopt;
  auto answer = cursor_query(s.connection, "RETURN LENGTH(@@c)", bind1("@c", s.document_collections[n->collection]));
  if (!answer) {
    arango_note("arangodb: counting a collection", answer.error());
    return std::nullopt;
  }
  if (answer->results.empty()) return std::nullopt;
  return cypher::json_to_value(answer->results.front());
}

AdapterText ArangoAdapter::container_label(NodeId id) const {
  const ArangoNode* n = state_->node(id);
  if (n == nullptr || !n->parent) return {};
  return name(*n->parent);
}

bool ArangoAdapter::contains_node(NodeId id) const { return id < state_->nodes.size(); }

std::string ArangoAdapter::locator(NodeId id) const {
  std::vector<const std::string*> names;
  const ArangoNode* n = state_->node(id);
  // Parent chains are finite (each parent was made first); the bound keeps
  // a walk finite whatever the arena holds.
  for (std::size_t depth = 0; n != nullptr && depth <= state_->nodes.size(); ++depth) {
    if (n->name) names.push_back(&*n->name);
    if (!n->parent) break;
    n = state_->node(*n->parent);
  }
  std::string out;
  for (auto it = names.rbegin(); it != names.rend(); ++it) out += "/" + **it;
  return out.empty() ? std::string("/") : out;
}

std::vector<Link> ArangoAdapter::links(NodeId id) const { return edges(id, false); }
std::vector<Link> ArangoAdapter::backlinks(NodeId id) const { return edges(id, true); }

std::vector<Link> ArangoAdapter::edges(NodeId id, bool incoming) const {
  State& s = *state_;
  const ArangoNode* n = s.node(id);
  if (n == nullptr || n->kind != NodeKind::Document) return {};
  if (auto cached = s.link_cache.get(id, incoming)) return std::move(*cached);
  const std::string doc_id = n->id;
  const std::string near = incoming ? "_to" : "_from";
  const std::string far = incoming ? "_from" : "_to";
  const std::string aql =
      "FOR e IN @@ec FILTER e." + near + " == @id SORT e._key RETURN { e: e, t: DOCUMENT(e." + far + ") }";
  std::vector<Link> out;
  bool failed = false;
  for (const std::string& collection : s.edge_collections) {
    // Once the run is refused no collection is asked: the list stays unkept.
    if (value::run_refused()) {
      failed = true;
      break;
    }
    std::string bind = "{\"@ec\":";
    value::append_json_quoted(collection, bind);
    bind += ",\"id\":";
    value::append_json_quoted(doc_id, bind);
    bind += '}';
    auto answer = cursor_query(s.connection, aql, bind);
    if (!answer) {
      arango_note("arangodb: reading the edges of " + doc_id + " in " + collection, answer.error());
      failed = true;
      continue;
    }
    for (auto row : answer->results) {
      simdjson::dom::element t;
      if (row.at_pointer("/t").get(t) != simdjson::SUCCESS || t.is_null()) continue;
      auto other = s.intern_document(t);
      if (!other) continue;
      auto key = incoming ? std::make_tuple(collection, *other, id) : std::make_tuple(collection, id, *other);
      if (!s.edge_properties.contains(key)) {
        Attributes attributes;
        simdjson::dom::object e;
        if (row.at_pointer("/e").get(e) == simdjson::SUCCESS) {
          for (auto field : e) {
            if (!field.key.empty() && field.key.front() == '_') continue;
            attributes.emplace_back(std::string(field.key), cypher::json_to_value(field.value));
          }
        }
        s.edge_properties.emplace(std::move(key), std::move(attributes));
      }
      out.push_back(Link{collection, *other});
    }
    s.keep(*answer);
  }
  // A list some of whose reads failed is not kept: the next call asks again.
  if (!failed) s.link_cache.put(id, incoming, out);
  return out;
}

std::optional<Value> ArangoAdapter::link_property(NodeId source, std::string_view label, NodeId target,
                                                  std::string_view name) const {
  State& s = *state_;
  const auto look = [&]() -> std::optional<std::optional<Value>> {
    auto it = s.edge_properties.find(std::make_tuple(std::string(label), source, target));
    if (it == s.edge_properties.end()) return std::nullopt;
    for (const auto& [k, v] : it->second) {
      if (k == name) return std::optional<Value>(v);
    }
    return std::optional<Value>();
  };
  if (auto found = look()) return *found;
  edges(source, false);
  if (auto found = look()) return *found;
  return std::nullopt;
}

std::optional<NodeId> ArangoAdapter::resolve(NodeId id, std::string_view property_name,
                                             std::optional<std::string_view> label) const {
  auto v = property(id, property_name);
  if (!v) return std::nullopt;
  if (v->kind() == ValueKind::Float && !std::isfinite(v->float_value())) return std::nullopt;
  std::string text;
  value::write_text(*v, text);
  const std::string candidate = label ? std::string(*label) + "/" + text : text;
  if (candidate.find('/') == std::string::npos) return std::nullopt;
  State& s = *state_;
  if (auto it = s.by_id.find(candidate); it != s.by_id.end()) return it->second;
  if (value::run_refused()) return std::nullopt;
  auto answer = cursor_query(s.connection, "RETURN DOCUMENT(@id)", bind1("id", candidate));
  if (!answer) {
    arango_note("arangodb: reading document " + candidate, answer.error());
    return std::nullopt;
  }
  if (answer->results.empty() || answer->results.front().is_null()) return std::nullopt;
  auto out = s.intern_document(answer->results.front());
  s.keep(*answer);
  return out;
}

}  // namespace vesko::arangodb
