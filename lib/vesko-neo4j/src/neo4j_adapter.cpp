// The Neo4j adapter: requests, the reads of labels, nodes and relationships,
// link properties read alone, and batched prefetch.

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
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

// A failed statement's error as the adapter shows it.
std::string shown(std::string error) { return Neo4jError::api(std::move(error)).display(); }

}  // namespace

struct Neo4jAdapter::State {
  Connection connection;
};

Neo4jAdapter::Neo4jAdapter(std::unique_ptr<State> state, std::vector<std::string> keys)
    : GraphAdapter("neo4j", std::move(keys)), state_(std::move(state)) {}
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
  std::vector<std::string> keys = connection->keys;
  state->connection = std::move(*connection);
  Neo4jAdapter adapter(std::move(state), std::move(keys));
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
  adapter.set_labels(std::move(lists[0]), cypher::LabelOrder::SortedKeepDuplicates);
  cypher::order_labels(lists[1], cypher::LabelOrder::SortedKeepDuplicates);
  adapter.set_rel_types(std::move(lists[1]));
  return adapter;
}

std::optional<NodeId> Neo4jAdapter::intern(simdjson::dom::array row, std::size_t at) const {
  std::string_view element_id;
  if (row.at(at).get(element_id) != simdjson::SUCCESS) return std::nullopt;
  if (auto found = known(element_id)) return found;
  simdjson::dom::array labels_cell;
  if (row.at(at + 1).get(labels_cell) != simdjson::SUCCESS) return std::nullopt;
  simdjson::dom::element properties_cell;
  if (row.at(at + 2).get(properties_cell) != simdjson::SUCCESS) return std::nullopt;
  cypher::Member m;
  m.id = std::string(element_id);
  for (auto label : labels_cell) {
    std::string_view text;
    if (label.get(text) == simdjson::SUCCESS) m.labels.emplace_back(text);
  }
  m.properties = properties_of(properties_cell);
  const auto colon = element_id.rfind(':');
  std::string fallback(colon == std::string_view::npos ? element_id : element_id.substr(colon + 1));
  return add_member(std::move(m), std::move(fallback));
}

void Neo4jAdapter::keep_cell(NodeId from, std::string_view type, NodeId to, simdjson::dom::element cell) const {
  if (!knows_link(from, type, to)) keep_link(from, type, to, properties_of(cell));
}

Neo4jAdapter::Read<std::vector<NodeId>> Neo4jAdapter::read_members(std::string_view label) const {
  std::string order = "id(m)";
  if (!keys().empty()) {
    order = "coalesce(";
    for (const auto& key : keys()) {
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
  if (!rows) return std::unexpected(shown(std::move(rows.error())));
  std::vector<NodeId> out;
  out.reserve(rows->size());
  for (auto row : *rows) {
    if (auto member = intern(row, 0)) out.push_back(*member);
  }
  return out;
}

std::optional<Value> Neo4jAdapter::metadata(NodeId id, std::string_view key) const {
  // A label container says whether it has been listed.
  if (key == "loaded") {
    if (auto listed = label_listed(id)) return Value::of_bool(*listed);
  }
  return GraphAdapter::metadata(id, key);
}

std::string Neo4jAdapter::count_context(std::string_view label) const {
  return "counting label " + std::string(label);
}

Neo4jAdapter::Read<std::optional<Value>> Neo4jAdapter::read_count(std::string_view label) const {
  simdjson::dom::parser holder;
  auto rows = run_cypher("MATCH (m:" + cypher::quote_name(label) + ") RETURN count(m)", "{}", holder);
  if (!rows) return std::unexpected(shown(std::move(rows.error())));
  if (rows->empty()) return std::nullopt;
  simdjson::dom::element cell;
  if (rows->front().at(0).get(cell) != simdjson::SUCCESS) return std::nullopt;
  return cypher::json_to_value(cell);
}

std::optional<Value> Neo4jAdapter::member_metadata(NodeId, const cypher::Member& m, std::string_view key) const {
  if (key == "label") {
    if (m.labels.empty()) return std::nullopt;
    return Value::of_text(m.labels.front());
  }
  if (key == "labels") return cypher::text_list(m.labels);
  if (key == "element-id") return Value::of_text(m.id);
  if ((key != "in-degree" && key != "out-degree") || value::run_refused()) return std::nullopt;
  const std::string statement = std::string("MATCH (n) WHERE elementId(n) = $eid RETURN COUNT { (n)") +
                                (key == "in-degree" ? "<--" : "-->") + "() }";
  simdjson::dom::parser holder;
  auto rows = run_cypher(statement, params1("eid", m.id), holder);
  if (!rows) {
    note("counting relationships", shown(std::move(rows.error())));
    return std::nullopt;
  }
  if (rows->empty()) return std::nullopt;
  simdjson::dom::element cell;
  if (rows->front().at(0).get(cell) != simdjson::SUCCESS) return std::nullopt;
  return cypher::json_to_value(cell);
}

Neo4jAdapter::Read<std::optional<NodeId>> Neo4jAdapter::read_keyed(std::string_view label, const Value& key) const {
  std::string condition;
  std::string parameters = "{\"v\":";
  if (!keys().empty()) {
    condition = "m." + cypher::quote_name(keys().front()) + " = $v";
    cypher::append_value_json(key, parameters);
  } else {
    condition = "id(m) = toInteger($v)";
    std::string text;
    value::write_text(key, text);
    value::append_json_quoted(text, parameters);
  }
  parameters += '}';
  const std::string statement = "MATCH (m:" + cypher::quote_name(label) + ") WHERE " + condition + " RETURN " +
                                std::string(kNodeCells) + " LIMIT 1";
  simdjson::dom::parser holder;
  auto rows = run_cypher(statement, parameters, holder);
  if (!rows) return std::unexpected(shown(std::move(rows.error())));
  if (rows->empty()) return std::nullopt;
  return intern(rows->front(), 0);
}

std::string Neo4jAdapter::links_context(const cypher::Member& m) const { return "reading the relationships of " + m.id; }

Neo4jAdapter::Read<std::vector<Link>> Neo4jAdapter::read_links(NodeId id, const cypher::Member& m,
                                                              bool incoming) const {
  const std::string statement = "MATCH (n) WHERE elementId(n) = $eid MATCH (n)" + std::string(pattern(incoming)) +
                                "(m) RETURN type(r), properties(r), " + std::string(kNodeCells) +
                                " ORDER BY type(r), id(m)";
  simdjson::dom::parser holder;
  auto rows = run_cypher(statement, params1("eid", m.id), holder);
  if (!rows) return std::unexpected(shown(std::move(rows.error())));
  std::vector<Link> out;
  out.reserve(rows->size());
  for (auto row : *rows) {
    std::string_view type;
    if (row.at(0).get(type) != simdjson::SUCCESS) continue;
    auto other = intern(row, 2);
    if (!other) continue;
    simdjson::dom::element props;
    if (row.at(1).get(props) != simdjson::SUCCESS) props = {};
    if (incoming) {
      keep_cell(*other, type, id, props);
    } else {
      keep_cell(id, type, *other, props);
    }
    out.push_back(Link{std::string(type), *other});
  }
  return out;
}

std::optional<Value> Neo4jAdapter::unknown_link_property(NodeId source, std::string_view type, NodeId target,
                                                         std::string_view name) const {
  const cypher::Member* a = member(source);
  const cypher::Member* b = member(target);
  if (a == nullptr || b == nullptr || value::run_refused()) return std::nullopt;
  std::string parameters = "{\"s\":";
  value::append_json_quoted(a->id, parameters);
  parameters += ",\"t\":";
  value::append_json_quoted(b->id, parameters);
  parameters += '}';
  const std::string statement = "MATCH (a)-[r:" + cypher::quote_name(type) +
                                "]->(b) WHERE elementId(a) = $s AND elementId(b) = $t RETURN properties(r) LIMIT 1";
  simdjson::dom::parser holder;
  auto rows = run_cypher(statement, parameters, holder);
  if (!rows) {
    note("reading the properties of a " + std::string(type) + " relationship", shown(std::move(rows.error())));
    return std::nullopt;
  }
  if (rows->empty()) return std::nullopt;
  simdjson::dom::element cell;
  if (rows->front().at(0).get(cell) != simdjson::SUCCESS || !cell.is_object()) return std::nullopt;
  Properties props = properties_of(cell);
  std::optional<Value> out;
  if (const Value* v = cypher::find_property(props, name)) out = *v;
  keep_link(source, type, target, std::move(props));
  return out;
}

void Neo4jAdapter::prefetch_links(std::span<const NodeId> nodes, bool incoming) const {
  std::vector<std::pair<NodeId, std::string>> pending;
  std::unordered_set<NodeId> seen;
  for (NodeId id : nodes) {
    if (has_links(id, incoming)) continue;
    const cypher::Member* m = member(id);
    if (m == nullptr || !seen.insert(id).second) continue;
    pending.emplace_back(id, m->id);
  }
  if (pending.size() < 2) return;
  const std::string statement = "MATCH (n) WHERE elementId(n) IN $eids MATCH (n)" + std::string(pattern(incoming)) +
                                "(m) RETURN elementId(n), type(r), properties(r), " + std::string(kNodeCells) +
                                " ORDER BY elementId(n), type(r), id(m)";
  for (std::size_t at = 0; at < pending.size(); at += kPrefetchBatch) {
    // A refused run gains nothing from another batch.
    if (value::run_refused()) return;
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
      note("reading the relationships of a hop", shown(std::move(rows.error())));
      return;
    }
    std::vector<std::vector<Link>> lists(end - at);
    for (auto row : *rows) {
      std::string_view from;
      std::string_view type;
      if (row.at(0).get(from) != simdjson::SUCCESS || row.at(1).get(type) != simdjson::SUCCESS) continue;
      auto it = slot.find(from);
      if (it == slot.end()) continue;
      auto other = intern(row, 3);
      if (!other) continue;
      const NodeId n = pending[at + it->second].first;
      simdjson::dom::element props;
      if (row.at(2).get(props) != simdjson::SUCCESS) props = {};
      if (incoming) {
        keep_cell(*other, type, n, props);
      } else {
        keep_cell(n, type, *other, props);
      }
      lists[it->second].push_back(Link{std::string(type), *other});
    }
    for (std::size_t i = at; i < end; ++i) put_links(pending[i].first, incoming, std::move(lists[i - at]));
  }
}

}  // namespace vesko::neo4j
