// The Neo4j adapter: requests, the node table that grows as database nodes
// are met, relationships as links, and batched prefetch.

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "encoding/utf8.hpp"
#include "value/value.hpp"
#include "vesko-cypher/src/cypher.hpp"
#include "vesko-cypher/src/json_value.hpp"
#include "vesko-http/src/agent.hpp"
#include "vesko-http/src/body.hpp"
#include "vesko-neo4j/src/neo4j.hpp"

namespace vesko::neo4j {

namespace {

using Properties = cypher::Properties;

struct Member {
  std::string element_id;
  std::vector<std::string> labels;
  Properties properties;
};

using Table = cypher::GraphTable<Member>;
using Kind = cypher::GraphNode<Member>::Kind;

constexpr std::string_view kNodeCells = "elementId(m), labels(m), properties(m)";

std::string_view pattern(bool incoming) { return incoming ? "<-[r]-" : "-[r]->"; }

Properties properties_of(simdjson::dom::element cell) {
  Properties out;
  simdjson::dom::object object;
  if (cell.get(object) != simdjson::SUCCESS) return out;
  out.reserve(object.size());
  for (auto field : object) out.emplace_back(std::string(field.key), cypher::json_to_value(field.value));
  return out;
}

std::string params1(std::string_view name, std::string_view text) {
  std::string out = "{";
  value::append_json_quoted(name, out);
  out += ':';
  value::append_json_quoted(text, out);
  out += '}';
  return out;
}

void note(std::string context, std::string_view error) {
  value::record_diagnostic(context + ": neo4j: " + std::string(error));
}

}  // namespace

struct Neo4jAdapter::State {
  Connection connection;
  Table table;
  std::vector<std::string> rel_types;
  cypher::LinkCache neighbours;
  std::map<std::tuple<NodeId, std::string, NodeId>, Properties, std::less<>> link_properties;

  // The member node of the node triple at `at`, met before or new.
  std::optional<NodeId> intern(simdjson::dom::array row, std::size_t at) {
    std::string_view element_id;
    if (row.at(at).get(element_id) != simdjson::SUCCESS) return std::nullopt;
    if (auto known = table.find(element_id)) return known;
    simdjson::dom::array labels_cell;
    if (row.at(at + 1).get(labels_cell) != simdjson::SUCCESS) return std::nullopt;
    simdjson::dom::element properties_cell;
    if (row.at(at + 2).get(properties_cell) != simdjson::SUCCESS) return std::nullopt;
    Member m;
    m.element_id = std::string(element_id);
    for (auto label : labels_cell) {
      std::string_view text;
      if (label.get(text) == simdjson::SUCCESS) m.labels.emplace_back(text);
    }
    m.properties = properties_of(properties_cell);
    std::string name;
    bool named = false;
    for (const auto& key : connection.keys) {
      if (const Value* v = cypher::find_property(m.properties, key)) {
        value::write_text(*v, name);
        named = true;
        break;
      }
    }
    if (!named) {
      const auto colon = element_id.rfind(':');
      name = std::string(colon == std::string_view::npos ? element_id : element_id.substr(colon + 1));
    }
    std::vector<std::string> labels = m.labels;
    std::string id(element_id);
    return table.add_member(std::move(id), std::move(name), labels, std::move(m));
  }

  void keep_link_properties(NodeId from, std::string_view type, NodeId to, simdjson::dom::element cell) {
    auto key = std::make_tuple(from, std::string(type), to);
    if (link_properties.contains(key)) return;
    link_properties.emplace(std::move(key), properties_of(cell));
  }
};

Neo4jAdapter::Neo4jAdapter(std::unique_ptr<State> state) : state_(std::move(state)) {}
Neo4jAdapter::Neo4jAdapter(Neo4jAdapter&&) noexcept = default;
Neo4jAdapter& Neo4jAdapter::operator=(Neo4jAdapter&&) noexcept = default;
Neo4jAdapter::~Neo4jAdapter() = default;

std::expected<Rows, std::string> Neo4jAdapter::run_cypher(std::string_view statement, std::string_view parameters,
                                                          simdjson::dom::parser& holder) const {
  const Connection& c = state_->connection;
  http::Request post;
  post.method = "POST";
  post.url = c.url;
  post.json = true;
  if (c.authorization) post.headers.emplace_back("authorization", *c.authorization);
  post.headers.emplace_back("accept", "application/json");
  std::string body = "{\"statements\":[{\"statement\":";
  value::append_json_quoted(statement, body);
  body += ",\"parameters\":";
  body += parameters;
  body += "}]}";
  post.body = std::move(body);
  auto outcome = http::agent()->send(post);
  if (!outcome) return std::unexpected(outcome.error().display());
  // The agent stops a body past its cap; the reader names the cap.
  auto text = http::read_body(std::move(outcome->body));
  if (!text) return std::unexpected(std::move(text.error()));
  simdjson::dom::element root;
  if (auto err = holder.parse(*text).get(root); err != simdjson::SUCCESS) {
    return std::unexpected(std::string("decoding response: ") + simdjson::error_message(err));
  }
  simdjson::dom::array errors;
  if (root.at_pointer("/errors").get(errors) == simdjson::SUCCESS && errors.size() > 0) {
    simdjson::dom::element first = errors.at(0).value_unsafe();
    std::string_view code;
    std::string_view message = "unknown error";
    if (first.at_pointer("/code").get(code) != simdjson::SUCCESS) code = {};
    if (first.at_pointer("/message").get(message) != simdjson::SUCCESS) message = "unknown error";
    return std::unexpected(outcome->quote(std::string(code) + ": " + std::string(message)));
  }
  Rows rows;
  simdjson::dom::array data;
  if (root.at_pointer("/results/0/data").get(data) == simdjson::SUCCESS) {
    rows.reserve(data.size());
    for (auto item : data) {
      simdjson::dom::array row;
      if (item.at_pointer("/row").get(row) == simdjson::SUCCESS) rows.push_back(row);
    }
  }
  return rows;
}

std::expected<Neo4jAdapter, Neo4jError> Neo4jAdapter::open(std::string_view target) {
  std::optional<std::string_view> env;
  if (const char* pass = std::getenv("VESKO_NEO4J_PASS"); pass != nullptr && utf8::valid(pass)) env = pass;
  auto connection = parse_target(target, env);
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto state = std::make_unique<State>();
  state->connection = std::move(*connection);
  Neo4jAdapter adapter(std::move(state));
  std::vector<std::string> lists[2];
  const std::string_view statements[2] = {"CALL db.labels()", "CALL db.relationshipTypes()"};
  for (int i = 0; i < 2; ++i) {
    simdjson::dom::parser holder;
    auto rows = adapter.run_cypher(statements[i], "{}", holder);
    if (!rows) return std::unexpected(Neo4jError::api(std::move(rows.error())));
    for (auto row : *rows) {
      std::string_view text;
      if (row.at(0).get(text) == simdjson::SUCCESS) lists[i].emplace_back(text);
    }
  }
  adapter.state_->table = Table(std::move(lists[0]), cypher::LabelOrder::SortedKeepDuplicates);
  cypher::order_labels(lists[1], cypher::LabelOrder::SortedKeepDuplicates);
  adapter.state_->rel_types = std::move(lists[1]);
  return adapter;
}

std::vector<NodeId> Neo4jAdapter::children(NodeId id) const {
  State& s = *state_;
  const auto* n = s.table.node(id);
  if (n == nullptr) return {};
  if (n->kind == Kind::Root) return s.table.containers();
  if (n->kind != Kind::Label) return {};
  if (n->children) return *n->children;
  const std::string label = s.table.labels()[n->label];
  std::string order = "id(m)";
  if (!s.connection.keys.empty()) {
    order = "coalesce(";
    for (const auto& key : s.connection.keys) {
      order += "m.";
      order += cypher::quote_name(key);
      order += ", ";
    }
    order += "toString(id(m)))";
  }
  const std::string statement =
      "MATCH (m:" + cypher::quote_name(label) + ") RETURN " + std::string(kNodeCells) + " ORDER BY " + order;
  simdjson::dom::parser holder;
  auto rows = run_cypher(statement, "{}", holder);
  if (!rows) {
    note("neo4j: listing label " + label, rows.error());
    return {};
  }
  std::vector<NodeId> out;
  out.reserve(rows->size());
  for (auto row : *rows) {
    if (auto member = s.intern(row, 0)) out.push_back(*member);
  }
  s.table.node(id)->children = out;
  return out;
}

AdapterText Neo4jAdapter::name(NodeId id) const { return state_->table.name_of(id); }

bool Neo4jAdapter::has_name(NodeId id, std::string_view name) const { return state_->table.has_name(id, name); }

std::optional<NodeId> Neo4jAdapter::parent(NodeId id) const { return state_->table.parent_of(id); }

std::vector<AdapterText> Neo4jAdapter::traits(NodeId id) const { return state_->table.traits_of(id); }

std::optional<Value> Neo4jAdapter::property(NodeId id, std::string_view name) const {
  const Member* m = state_->table.member(id);
  if (m == nullptr) return std::nullopt;
  const Value* v = cypher::find_property(m->properties, name);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return *v;
}

AdapterText Neo4jAdapter::container_label(NodeId id) const { return state_->table.container_label(id); }

bool Neo4jAdapter::contains_node(NodeId id) const { return state_->table.contains(id); }

std::string Neo4jAdapter::locator(NodeId id) const { return state_->table.locator(id); }

std::optional<Value> Neo4jAdapter::metadata(NodeId id, std::string_view key) const {
  State& s = *state_;
  const auto* n = s.table.node(id);
  if (n == nullptr) return std::nullopt;
  if (n->kind == Kind::Root) {
    if (key == "labels") return cypher::text_list(s.table.labels());
    if (key == "rel-types") return cypher::text_list(s.rel_types);
    return std::nullopt;
  }
  std::string statement;
  std::string parameters = "{}";
  std::string context;
  if (n->kind == Kind::Label) {
    if (key == "loaded") return Value::of_bool(n->children.has_value());
    if (key != "n-rows") return std::nullopt;
    const std::string& label = s.table.labels()[n->label];
    statement = "MATCH (m:" + cypher::quote_name(label) + ") RETURN count(m)";
    context = "neo4j: counting label " + label;
  } else {
    const Member& m = n->member;
    if (key == "label") {
      if (m.labels.empty()) return std::nullopt;
      return Value::of_text(m.labels.front());
    }
    if (key == "labels") return cypher::text_list(m.labels);
    if (key == "element-id") return Value::of_text(m.element_id);
    if (key != "in-degree" && key != "out-degree") return std::nullopt;
    statement = std::string("MATCH (n) WHERE elementId(n) = $eid RETURN COUNT { (n)") +
                (key == "in-degree" ? "<--" : "-->") + "() }";
    parameters = params1("eid", m.element_id);
    context = "neo4j: counting relationships";
  }
  simdjson::dom::parser holder;
  auto rows = run_cypher(statement, parameters, holder);
  if (!rows) {
    note(context, rows.error());
    return std::nullopt;
  }
  if (rows->empty()) return std::nullopt;
  simdjson::dom::element cell;
  if (rows->front().at(0).get(cell) != simdjson::SUCCESS) return std::nullopt;
  return cypher::json_to_value(cell);
}

std::optional<NodeId> Neo4jAdapter::resolve(NodeId id, std::string_view property_name,
                                            std::optional<std::string_view> label) const {
  if (!label) return std::nullopt;
  auto v = property(id, property_name);
  if (!v) return std::nullopt;
  State& s = *state_;
  std::string condition;
  std::string parameters = "{\"v\":";
  if (!s.connection.keys.empty()) {
    condition = "m." + cypher::quote_name(s.connection.keys.front()) + " = $v";
    cypher::append_value_json(*v, parameters);
  } else {
    condition = "id(m) = toInteger($v)";
    std::string text;
    value::write_text(*v, text);
    value::append_json_quoted(text, parameters);
  }
  parameters += '}';
  const std::string statement = "MATCH (m:" + cypher::quote_name(*label) + ") WHERE " + condition + " RETURN " +
                                std::string(kNodeCells) + " LIMIT 1";
  simdjson::dom::parser holder;
  auto rows = run_cypher(statement, parameters, holder);
  if (!rows) {
    note("neo4j: resolving into label " + std::string(*label), rows.error());
    return std::nullopt;
  }
  if (rows->empty()) return std::nullopt;
  return s.intern(rows->front(), 0);
}

std::vector<Link> Neo4jAdapter::links(NodeId id) const { return neighbours(id, false); }
std::vector<Link> Neo4jAdapter::backlinks(NodeId id) const { return neighbours(id, true); }

std::vector<Link> Neo4jAdapter::neighbours(NodeId id, bool incoming) const {
  State& s = *state_;
  if (auto cached = s.neighbours.get(id, incoming)) return std::move(*cached);
  const Member* m = s.table.member(id);
  if (m == nullptr) return {};
  const std::string element_id = m->element_id;
  const std::string statement = "MATCH (n) WHERE elementId(n) = $eid MATCH (n)" + std::string(pattern(incoming)) +
                                "(m) RETURN type(r), properties(r), " + std::string(kNodeCells) +
                                " ORDER BY type(r), id(m)";
  simdjson::dom::parser holder;
  auto rows = run_cypher(statement, params1("eid", element_id), holder);
  if (!rows) {
    note("neo4j: reading the relationships of " + element_id, rows.error());
    return {};
  }
  std::vector<Link> out;
  out.reserve(rows->size());
  for (auto row : *rows) {
    std::string_view type;
    if (row.at(0).get(type) != simdjson::SUCCESS) continue;
    auto other = s.intern(row, 2);
    if (!other) continue;
    simdjson::dom::element props;
    if (row.at(1).get(props) != simdjson::SUCCESS) props = {};
    if (incoming) {
      s.keep_link_properties(*other, type, id, props);
    } else {
      s.keep_link_properties(id, type, *other, props);
    }
    out.push_back(Link{std::string(type), *other});
  }
  s.neighbours.put(id, incoming, out);
  return out;
}

std::optional<Value> Neo4jAdapter::link_property(NodeId source, std::string_view type, NodeId target,
                                                 std::string_view name) const {
  State& s = *state_;
  auto key = std::make_tuple(source, std::string(type), target);
  if (auto it = s.link_properties.find(key); it != s.link_properties.end()) {
    const Value* v = cypher::find_property(it->second, name);
    if (v == nullptr) return std::nullopt;
    return *v;
  }
  const Member* a = s.table.member(source);
  const Member* b = s.table.member(target);
  if (a == nullptr || b == nullptr) return std::nullopt;
  std::string parameters = "{\"s\":";
  value::append_json_quoted(a->element_id, parameters);
  parameters += ",\"t\":";
  value::append_json_quoted(b->element_id, parameters);
  parameters += '}';
  const std::string statement = "MATCH (a)-[r:" + cypher::quote_name(type) +
                                "]->(b) WHERE elementId(a) = $s AND elementId(b) = $t RETURN properties(r) LIMIT 1";
  simdjson::dom::parser holder;
  auto rows = run_cypher(statement, parameters, holder);
  if (!rows) {
    note("neo4j: reading the properties of a " + std::string(type) + " relationship", rows.error());
    return std::nullopt;
  }
  if (rows->empty()) return std::nullopt;
  simdjson::dom::element cell;
  if (rows->front().at(0).get(cell) != simdjson::SUCCESS || !cell.is_object()) return std::nullopt;
  Properties props = properties_of(cell);
  std::optional<Value> out;
  if (const Value* v = cypher::find_property(props, name)) out = *v;
  s.link_properties.insert_or_assign(std::move(key), std::move(props));
  return out;
}

void Neo4jAdapter::prefetch_links(std::span<const NodeId> nodes, bool incoming) const {
  State& s = *state_;
  std::vector<std::pair<NodeId, std::string>> pending;
  std::unordered_set<NodeId> seen;
  for (NodeId id : nodes) {
    if (s.neighbours.contains(id, incoming)) continue;
    const Member* m = s.table.member(id);
    if (m == nullptr || !seen.insert(id).second) continue;
    pending.emplace_back(id, m->element_id);
  }
  if (pending.size() < 2) return;
  const std::string statement = "MATCH (n) WHERE elementId(n) IN $eids MATCH (n)" + std::string(pattern(incoming)) +
                                "(m) RETURN elementId(n), type(r), properties(r), " + std::string(kNodeCells) +
                                " ORDER BY elementId(n), type(r), id(m)";
  for (std::size_t at = 0; at < pending.size(); at += kPrefetchBatch) {
    const std::size_t end = std::min(pending.size(), at + kPrefetchBatch);
    std::unordered_map<std::string_view, std::size_t> slot;  // element id → batch index
    std::string parameters = "{\"eids\":[";
    for (std::size_t i = at; i < end; ++i) {
      if (i > at) parameters += ',';
      value::append_json_quoted(pending[i].second, parameters);
      slot.emplace(pending[i].second, i - at);
    }
    parameters += "]}";
    simdjson::dom::parser holder;
    auto rows = run_cypher(statement, parameters, holder);
    if (!rows) {
      note("neo4j: reading the relationships of a hop", rows.error());
      return;
    }
    std::vector<std::vector<Link>> lists(end - at);
    for (auto row : *rows) {
      std::string_view from;
      std::string_view type;
      if (row.at(0).get(from) != simdjson::SUCCESS || row.at(1).get(type) != simdjson::SUCCESS) continue;
      auto it = slot.find(from);
      if (it == slot.end()) continue;
      auto other = s.intern(row, 3);
      if (!other) continue;
      const NodeId n = pending[at + it->second].first;
      simdjson::dom::element props;
      if (row.at(2).get(props) != simdjson::SUCCESS) props = {};
      if (incoming) {
        s.keep_link_properties(*other, type, n, props);
      } else {
        s.keep_link_properties(n, type, *other, props);
      }
      lists[it->second].push_back(Link{std::string(type), *other});
    }
    for (std::size_t i = at; i < end; ++i) s.neighbours.put(pending[i].first, incoming, std::move(lists[i - at]));
  }
}

}  // namespace vesko::neo4j
