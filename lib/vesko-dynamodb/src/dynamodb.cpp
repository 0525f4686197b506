// Requests, the node arena and the adapter's operations.

#include <algorithm>
#include <deque>
#include <map>
#include <unordered_map>

#include "target/target.hpp"
#include "adapter/remote_paths.hpp"
#include "value/value.hpp"
#include "vesko-aws/src/credentials.hpp"
#include "vesko-aws/src/sign.hpp"
#include "vesko-dynamodb/src/dynamodb.hpp"
#include "vesko-http/src/agent.hpp"
#include "vesko-http/src/paging.hpp"

namespace vesko::dynamodb {

namespace {

enum class NodeKind : std::uint8_t { Root, Table, Item, Attribute };

struct Node {
  std::optional<NodeId> parent;
  std::optional<std::string> name;
  NodeKind kind = NodeKind::Root;
  std::string table;  // Table and Item
  AttrMap attributes;  // Item
  AttrValue value;     // Attribute
  std::optional<std::vector<NodeId>> children;
};

}  // namespace

struct DynamodbAdapter::State {
  aws::AwsCredentials credentials;
  std::string region;
  std::string endpoint;
  std::deque<Node> nodes;
  std::unordered_map<std::string, KeySchema> key_schemas;
  // Resolutions by table and encoded key value: a predicate over many items reaches
  // the same item again without a request or a new node.
  std::map<std::pair<std::string, std::string>, NodeId> resolved;

  const Node* node(NodeId id) const { return id < nodes.size() ? &nodes[id] : nullptr; }
};

DynamodbAdapter::DynamodbAdapter(std::unique_ptr<State> state) : state_(std::move(state)) {}
DynamodbAdapter::DynamodbAdapter(DynamodbAdapter&&) noexcept = default;
DynamodbAdapter& DynamodbAdapter::operator=(DynamodbAdapter&&) noexcept = default;
DynamodbAdapter::~DynamodbAdapter() = default;

std::expected<simdjson::dom::element, DynamodbError> DynamodbAdapter::call(std::string_view op,
                                                                           const std::string& body,
                                                                           simdjson::dom::parser& holder) const {
  const std::string target = "DynamoDB_20120810." + std::string(op);
  aws::SignRequest request{"POST", state_->endpoint, state_->region, "dynamodb", body,
                           {{"content-type", "application/x-amz-json-1.0"}, {"x-amz-target", target}}};
  auto headers = aws::sign_request(state_->credentials, request);
  if (!headers) return std::unexpected(DynamodbError::api(std::string(op) + ": " + headers.error().message));
  http::Request post;
  post.method = "POST";
  post.url = state_->endpoint;
  post.body = body;
  for (auto& [name, value] : *headers) {
    if (name != "host") post.headers.emplace_back(name, value);
  }
  auto outcome = http::agent()->send(post);
  if (!outcome) {
    http::Failure& failure = outcome.error();
    if (failure.kind != http::FailureKind::Status) {
      return std::unexpected(DynamodbError::api(std::string(op) + ": " + failure.display()));
    }
    std::string text = failure.reply_text();
    std::string message = text;
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(text).get(root) == simdjson::SUCCESS) {
      std::string_view m;
      if (root["message"].get(m) == simdjson::SUCCESS || root["Message"].get(m) == simdjson::SUCCESS) {
        message = std::string(m);
      }
    }
    return std::unexpected(DynamodbError::api(std::string(op) + ": " + std::to_string(failure.response.status) +
                                              ": " + failure.quote(message)));
  }
  auto text = http::read_body(std::move(outcome->body));
  if (!text) return std::unexpected(DynamodbError::api(std::string(op) + ": reading response: " + text.error()));
  simdjson::dom::element root;
  if (auto err = holder.parse(*text).get(root); err != simdjson::SUCCESS) {
    return std::unexpected(
        DynamodbError::api(std::string(op) + ": parsing response: " + simdjson::error_message(err)));
  }
  return root;
}

std::expected<KeySchema, DynamodbError> DynamodbAdapter::key_schema(std::string_view table) const {
  if (auto it = state_->key_schemas.find(std::string(table)); it != state_->key_schemas.end()) return it->second;
  std::string body = R"({"TableName":)";
  append_json_string(table, body);
  body += "}";
  simdjson::dom::parser parser;
  auto response = call("DescribeTable", body, parser);
  if (!response) return std::unexpected(std::move(response.error()));
  KeySchema schema;
  simdjson::dom::array keys;
  if ((*response).at_pointer("/Table/KeySchema").get(keys) == simdjson::SUCCESS) {
    for (auto e : keys) {
      std::string_view name;
      std::string_view type;
      if (e["AttributeName"].get(name) != simdjson::SUCCESS) name = {};
      if (e["KeyType"].get(type) != simdjson::SUCCESS) continue;
      if (type == "HASH") schema.hash = std::string(name);
      else if (type == "RANGE") schema.range = std::string(name);
    }
  }
  state_->key_schemas.emplace(std::string(table), schema);
  return schema;
}

std::expected<DynamodbAdapter, DynamodbError> DynamodbAdapter::open(std::string_view target) {
  std::string_view rest;
  if (target.size() > 10 && target.starts_with("dynamodb://")) rest = target.substr(11);
  else if (target.starts_with("dynamodb://")) rest = {};
  else if (target.starts_with("dynamodb:")) rest = target.substr(9);
  else return std::unexpected(DynamodbError::target(target::redact_target(target)));
  std::string_view region_text = rest;
  std::optional<std::string_view> options;
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    region_text = rest.substr(0, q);
    options = rest.substr(q + 1);
  }
  auto state = std::make_unique<State>();
  state->region = aws::resolve_region(region_text.empty() ? std::nullopt : std::optional(region_text));
  bool default_endpoint = true;
  if (options) {
    std::string_view pieces = *options;
    while (true) {
      const std::size_t amp = pieces.find('&');
      std::string_view piece = pieces.substr(0, amp);
      if (piece.starts_with("endpoint=")) {
        piece.remove_prefix(9);
        while (!piece.empty() && piece.back() == '/') piece.remove_suffix(1);
        state->endpoint = std::string(piece);
        default_endpoint = false;
        break;
      }
      if (amp == std::string_view::npos) break;
      pieces = pieces.substr(amp + 1);
    }
  }
  if (default_endpoint) {
    // The region names the host: it may carry no path and no other host.
    if (!aws::region_name_ok(state->region)) {
      return std::unexpected(DynamodbError::api("region " + state->region + ": not a region name"));
    }
    state->endpoint = "https://dynamodb." + state->region + ".amazonaws.com";
  }
  // Credentials from the chain go over TLS or to a loopback host only.
  if (auto allowed = http::check_url(state->endpoint); !allowed) {
    return std::unexpected(DynamodbError::api("refusing the endpoint: " + allowed.error().display()));
  }
  auto credentials = aws::resolve_credentials();
  if (!credentials) return std::unexpected(DynamodbError::no_credentials());
  state->credentials = std::move(*credentials);
  DynamodbAdapter adapter(std::move(state));

  std::vector<std::string> names;
  std::optional<std::string> start;
  http::PageGuard guard;
  simdjson::dom::parser parser;
  for (;;) {
    std::string body = "{}";
    if (start) {
      body = R"({"ExclusiveStartTableName":)";
      append_json_string(*start, body);
      body += "}";
    }
    auto response = adapter.call("ListTables", body, parser);
    if (!response) return std::unexpected(std::move(response.error()));
    simdjson::dom::array array;
    if ((*response)["TableNames"].get(array) == simdjson::SUCCESS) {
      for (auto e : array) {
        std::string_view name;
        if (e.get(name) == simdjson::SUCCESS) names.emplace_back(name);
      }
    }
    std::string_view last;
    if ((*response)["LastEvaluatedTableName"].get(last) != simdjson::SUCCESS) break;
    if (!guard.next(last)) {
      // No run is there to refuse yet: a table list cut short fails the open
      // rather than showing fewer tables.
      // A listing cut short names where it was read.
      if (guard.stopped()) {
        return std::unexpected(DynamodbError::api("ListTables at " + target::redact_target(adapter.state_->endpoint) +
                                                  ": " + *guard.stopped()));
      }
      break;
    }
    start = std::string(last);
  }
  std::sort(names.begin(), names.end());
  auto& nodes = adapter.state_->nodes;
  nodes.push_back(Node{});
  std::vector<NodeId> tables;
  for (std::string& name : names) {
    Node table;
    table.parent = 0;
    table.kind = NodeKind::Table;
    table.table = name;
    table.name = std::move(name);
    tables.push_back(nodes.size());
    nodes.push_back(std::move(table));
  }
  nodes[0].children = std::move(tables);
  return adapter;
}

std::vector<NodeId> DynamodbAdapter::children(NodeId id) const {
  const Node* n = state_->node(id);
  if (n == nullptr) return {};
  if (n->children) return *n->children;
  auto& nodes = state_->nodes;
  std::vector<NodeId> ids;
  const auto append = [&](Node child) {
    child.parent = id;
    ids.push_back(nodes.size());
    nodes.push_back(std::move(child));
  };
  switch (n->kind) {
    case NodeKind::Root:
      break;
    case NodeKind::Item:
    case NodeKind::Attribute: {
      // Copied first: appending may not move nodes (a deque), but keep the
      // source unaliased all the same.
      const AttrMap* members = nullptr;
      const std::vector<AttrValue>* elements = nullptr;
      if (n->kind == NodeKind::Item) members = &n->attributes;
      else if (n->value.kind == AttrValue::Kind::Map) members = &n->value.map;
      else if (n->value.kind == AttrValue::Kind::List) elements = &n->value.list;
      if (members != nullptr) {
        const AttrMap copy = *members;
        for (const auto& [name, value] : copy) {
          Node child;
          child.kind = NodeKind::Attribute;
          child.name = name;
          child.value = value;
          append(std::move(child));
        }
      } else if (elements != nullptr) {
        const std::vector<AttrValue> copy = *elements;
        for (const auto& value : copy) {
          Node child;
          child.kind = NodeKind::Attribute;
          child.value = value;
          append(std::move(child));
        }
      }
      break;
    }
    case NodeKind::Table: {
      const std::string table = n->table;
      const auto fail = [&](const DynamodbError& error) {
        value::record_diagnostic("dynamodb: scanning table " + table + ": " + error.display());
        return std::vector<NodeId>{};
      };
      auto schema = key_schema(table);
      if (!schema) return fail(schema.error());
      struct Scanned {
        std::string hash;
        std::string range;
        AttrMap attributes;
      };
      std::vector<Scanned> items;
      std::optional<std::string> start_key;
      http::PageGuard guard;
      simdjson::dom::parser parser;
      for (;;) {
        std::string body = R"({"TableName":)";
        append_json_string(table, body);
        if (start_key) body += R"(,"ExclusiveStartKey":)" + *start_key;
        body += "}";
        auto response = call("Scan", body, parser);
        if (!response) return fail(response.error());
        simdjson::dom::array array;
        if ((*response)["Items"].get(array) == simdjson::SUCCESS) {
          for (auto e : array) {
            auto [hash, range] = item_key_texts(e, *schema);
            items.push_back({std::move(hash), std::move(range), map_from_json(e)});
          }
        }
        simdjson::dom::object last;
        if ((*response)["LastEvaluatedKey"].get(last) != simdjson::SUCCESS || last.size() == 0) break;
        std::string next = simdjson::minify(last);
        if (!guard.next(next)) {
          // A table cut short is not kept: the next visit scans again.
          if (guard.stopped()) {
            value::record_diagnostic("dynamodb: scanning table " + table + " at " +
                                     target::redact_target(state_->endpoint) + ": " + *guard.stopped());
            return {};
          }
          break;
        }
        start_key = std::move(next);
      }
      std::stable_sort(items.begin(), items.end(), [](const Scanned& a, const Scanned& b) {
        return a.hash != b.hash ? a.hash < b.hash : a.range < b.range;
      });
      ids.reserve(items.size());
      for (Scanned& item : items) {
        Node child;
        child.kind = NodeKind::Item;
        child.table = table;
        child.name = std::move(item.hash);
        child.attributes = std::move(item.attributes);
        append(std::move(child));
      }
      break;
    }
  }
  nodes[id].children = ids;
  return ids;
}

AdapterText DynamodbAdapter::name(NodeId id) const {
  const Node* n = state_->node(id);
  if (n == nullptr || !n->name) return {};
  return AdapterText(*n->name);
}

bool DynamodbAdapter::has_name(NodeId id, std::string_view name) const {
  const Node* n = state_->node(id);
  return n != nullptr && n->name && *n->name == name;
}

std::optional<NodeId> DynamodbAdapter::parent(NodeId id) const {
  const Node* n = state_->node(id);
  return n == nullptr ? std::nullopt : n->parent;
}

std::vector<AdapterText> DynamodbAdapter::traits(NodeId id) const {
  const Node* n = state_->node(id);
  if (n == nullptr) return {};
  if (n->kind == NodeKind::Table) return {AdapterText::lend("table")};
  if (n->kind == NodeKind::Item) return {AdapterText::lend("item")};
  return {};
}

std::optional<Value> DynamodbAdapter::property(NodeId id, std::string_view name) const {
  const Node* n = state_->node(id);
  if (n == nullptr) return std::nullopt;
  const AttrMap* members = nullptr;
  if (n->kind == NodeKind::Item) members = &n->attributes;
  else if (n->kind == NodeKind::Attribute && n->value.kind == AttrValue::Kind::Map) members = &n->value.map;
  if (members == nullptr) return std::nullopt;
  auto it = std::lower_bound(members->begin(), members->end(), name,
                             [](const auto& pair, std::string_view key) { return pair.first < key; });
  if (it == members->end() || it->first != name) return std::nullopt;
  return attr_to_value(it->second);
}

std::optional<Value> DynamodbAdapter::default_value(NodeId id) const {
  const Node* n = state_->node(id);
  if (n == nullptr || n->kind != NodeKind::Attribute) return std::nullopt;
  return attr_to_value(n->value);
}

std::optional<Value> DynamodbAdapter::metadata(NodeId id, std::string_view key) const {
  const Node* n = state_->node(id);
  if (n == nullptr) return std::nullopt;
  if (n->kind == NodeKind::Item && key == "table") return Value::of_text(n->table);
  if (n->kind == NodeKind::Table && (key == "hash-key" || key == "range-key")) {
    const std::string table = n->table;
    auto schema = key_schema(table);
    if (!schema) return std::nullopt;
    if (key == "hash-key") return Value::of_text(schema->hash);
    if (schema->range) return Value::of_text(*schema->range);
  }
  return std::nullopt;
}

AdapterText DynamodbAdapter::container_label(NodeId id) const {
  const Node* n = state_->node(id);
  if (n == nullptr || !n->parent) return {};
  return name(*n->parent);
}

bool DynamodbAdapter::contains_node(NodeId id) const {
  if (id == 0) return true;
  const Node* n = state_->node(id);
  return n != nullptr && (n->parent || n->name);
}

std::string DynamodbAdapter::locator(NodeId id) const {
  return adapter::slash_locator(
      id, [&](NodeId n) { return n < state_->nodes.size() ? &state_->nodes[n].name : nullptr; },
      [&](NodeId n) { return state_->nodes[n].parent; });
}

std::optional<NodeId> DynamodbAdapter::resolve(NodeId id, std::string_view property_name,
                                               std::optional<std::string_view> label) const {
  auto value = property(id, property_name);
  if (!value) return std::nullopt;
  const std::vector<std::string> candidates = adapter::reference_candidates(property_name, label);
  // The encoded key value: Int 7 and Text "7" are different keys.
  const std::string key = key_attr(*value);
  const std::vector<NodeId> tables = state_->nodes[0].children.value_or(std::vector<NodeId>{});
  for (const std::string& candidate : candidates) {
    const bool known = std::any_of(tables.begin(), tables.end(),
                                   [&](NodeId t) { return state_->nodes[t].table == candidate; });
    if (!known) continue;
    if (auto hit = state_->resolved.find({candidate, key}); hit != state_->resolved.end()) return hit->second;
    auto schema = key_schema(candidate);
    if (!schema) {
      value::record_diagnostic("dynamodb: describing table " + candidate + ": " + schema.error().display());
      continue;
    }
    if (schema->hash.empty()) continue;
    std::string body = R"({"TableName":)";
    append_json_string(candidate, body);
    simdjson::dom::parser parser;
    std::expected<simdjson::dom::element, DynamodbError> response;
    if (!schema->range) {
      body += R"(,"Key":{)";
      append_json_string(schema->hash, body);
      body += ":" + key + "}}";
      response = call("GetItem", body, parser);
    } else {
      body += R"(,"KeyConditionExpression":"#k = :v","ExpressionAttributeNames":{"#k":)";
      append_json_string(schema->hash, body);
      body += R"(},"ExpressionAttributeValues":{":v":)" + key + R"(},"Limit":1})";
      response = call("Query", body, parser);
    }
    if (!response) continue;
    simdjson::dom::element item;
    if (!schema->range) {
      if ((*response)["Item"].get(item) != simdjson::SUCCESS) continue;
    } else if ((*response).at_pointer("/Items/0").get(item) != simdjson::SUCCESS) {
      continue;
    }
    simdjson::dom::object object;
    if (item.get(object) != simdjson::SUCCESS || object.size() == 0) continue;
    Node found;
    found.kind = NodeKind::Item;
    found.table = candidate;
    found.name = item_key_texts(item, *schema).first;
    found.attributes = map_from_json(item);
    const NodeId new_id = state_->nodes.size();
    state_->nodes.push_back(std::move(found));
    state_->resolved.emplace(std::make_pair(candidate, key), new_id);
    return new_id;
  }
  return std::nullopt;
}

}  // namespace vesko::dynamodb
