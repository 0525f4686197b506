// The AGE adapter: the connection, the catalog, and the reads of vertices
// and edges in Cypher wrapped in SQL.

#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "value/value.hpp"
#include "vesko-age/src/age.hpp"
#include "vesko-cypher/src/cypher.hpp"
#include "vesko-cypher/src/json_value.hpp"
#include "vesko-http/src/agent.hpp"
#include "vesko-postgres/src/connection.hpp"

namespace vesko::age {

namespace {

using Properties = cypher::Properties;
using Rows = std::vector<std::vector<std::string>>;

Properties age_properties(simdjson::dom::element json) {
  Properties out;
  simdjson::dom::object object;
  if (json.at_pointer("/properties").get(object) != simdjson::SUCCESS) return out;
  out.reserve(object.size());
  for (auto field : object) out.emplace_back(std::string(field.key), cypher::json_to_value(field.value));
  return out;
}

void set_parameter(std::vector<std::pair<std::string, std::string>>& params, std::string key, std::string value) {
  for (auto& [k, v] : params) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  params.emplace_back(std::move(key), std::move(value));
}

std::string shown(std::string error) { return AgeError::api(std::move(error)).display(); }

}  // namespace

struct AgeAdapter::State {
  Settings settings;
  std::shared_ptr<postgres::Connection> connection;
  simdjson::dom::parser parser;

  std::expected<Rows, std::string> run_sql(const std::string& sql) {
    Rows rows;
    std::uint64_t read = 0;
    auto ok = connection->stream_simple(sql, [&](const PGresult* r) -> std::expected<void, std::string> {
      const int columns = PQnfields(r);
      std::vector<std::string> row;
      row.reserve(static_cast<std::size_t>(columns));
      for (int c = 0; c < columns; ++c) {
        const auto length = static_cast<std::size_t>(PQgetlength(r, 0, c));
        read += length;
        row.emplace_back(PQgetvalue(r, 0, c), length);
      }
      if (read > kAnswerCap) return std::unexpected("the answer exceeds " + std::to_string(kAnswerCap) + " bytes");
      rows.push_back(std::move(row));
      return {};
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return rows;
  }

  // A Cypher read; the error as the adapter shows it.
  std::expected<Rows, std::string> run_cypher(std::string_view cypher, std::size_t columns) {
    auto rows = run_sql(cypher_sql(settings.graph, cypher, columns));
    if (!rows) return std::unexpected(shown(std::move(rows.error())));
    return rows;
  }
};

AgeAdapter::AgeAdapter(std::unique_ptr<State> state, std::vector<std::string> keys)
    : GraphAdapter("age", std::move(keys)), state_(std::move(state)) {}
AgeAdapter::AgeAdapter(AgeAdapter&&) noexcept = default;
AgeAdapter& AgeAdapter::operator=(AgeAdapter&&) noexcept = default;
AgeAdapter::~AgeAdapter() = default;

std::expected<AgeAdapter, AgeError> AgeAdapter::open(std::string_view target) {
  auto settings = parse_target(target, [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  });
  if (!settings) return std::unexpected(std::move(settings.error()));
  auto params = postgres::connection_parameters("");
  if (!params) return std::unexpected(AgeError::api(std::move(params.error())));
  set_parameter(*params, "host", settings->host);
  set_parameter(*params, "port", std::to_string(settings->port));
  set_parameter(*params, "dbname", settings->database);
  set_parameter(*params, "user", settings->user);
  if (settings->password) set_parameter(*params, "password", *settings->password);
  // TLS when the server offers it; a password from the environment goes
  // only over TLS or to this machine.
  const bool loopback = http::check_url("http://" + settings->host + "/").has_value();
  set_parameter(*params, "sslmode", settings->password_from_environment && !loopback ? "require" : "prefer");
  auto connection = postgres::Connection::open_parameters(*params, postgres::limits_from_environment());
  if (!connection) return std::unexpected(AgeError::api(std::move(connection.error().message)));
  auto state = std::make_unique<State>();
  state->settings = std::move(*settings);
  state->connection = std::move(*connection);
  if (auto ok = state->run_sql("LOAD 'age'; SET search_path = ag_catalog, \"$user\", public;"); !ok) {
    return std::unexpected(AgeError::api(std::move(ok.error())));
  }
  const std::string graph = sql_literal(state->settings.graph);
  // AGE's own labels begin with "_"; the pattern is an E'' string so that
  // its backslash escapes the "_" whatever standard_conforming_strings says.
  auto rows = state->run_sql(
      "SELECT name, kind FROM ag_catalog.ag_label WHERE graph = (SELECT graphid FROM ag_catalog.ag_graph WHERE name = " +
      graph + ") AND name NOT LIKE E'\\\\_%' ORDER BY name");
  if (!rows) return std::unexpected(AgeError::api(std::move(rows.error())));
  std::vector<std::string> vertex_labels;
  std::vector<std::string> edge_labels;
  for (auto& row : *rows) {
    if (row.size() < 2 || row[1].size() != 1) continue;
    if (row[1] == "v") vertex_labels.push_back(std::move(row[0]));
    if (row[1] == "e") edge_labels.push_back(std::move(row[0]));
  }
  if (vertex_labels.empty()) {
    auto found = state->run_sql("SELECT 1 FROM ag_catalog.ag_graph WHERE name = " + graph);
    if (!found) return std::unexpected(AgeError::api(std::move(found.error())));
    if (found->empty()) return std::unexpected(AgeError::api("no graph named '" + state->settings.graph + "'"));
  }
  std::vector<std::string> keys = state->settings.keys;
  AgeAdapter adapter(std::move(state), std::move(keys));
  adapter.set_labels(std::move(vertex_labels), cypher::LabelOrder::ServerOrder);
  adapter.set_rel_types(std::move(edge_labels));
  return adapter;
}

// The id is looked up before the properties are decoded.
std::optional<NodeId> AgeAdapter::intern_vertex(std::string_view text) const {
  auto json = parse_agtype(text, state_->parser);
  if (!json) return std::nullopt;
  std::int64_t id = 0;
  if (json->at_pointer("/id").get(id) != simdjson::SUCCESS) return std::nullopt;
  const std::string key = std::to_string(id);
  if (auto found = known(key)) return found;
  std::string_view label;
  if (json->at_pointer("/label").get(label) != simdjson::SUCCESS) return std::nullopt;
  cypher::Member m;
  m.id = key;
  m.number = id;
  m.labels.emplace_back(label);
  m.properties = age_properties(*json);
  return add_member(std::move(m), key);
}

AgeAdapter::Read<std::vector<NodeId>> AgeAdapter::read_members(std::string_view label) const {
  std::string order = "id(m)";
  if (!keys().empty()) {
    order = "coalesce(";
    for (std::size_t i = 0; i < keys().size(); ++i) {
      if (i > 0) order += ", ";
      order += "m." + cypher::quote_name(keys()[i]);
    }
    order += ", id(m))";
  }
  auto rows = state_->run_cypher("MATCH (m:" + cypher::quote_name(label) + ") RETURN m ORDER BY " + order, 1);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<NodeId> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    if (row.empty()) continue;
    if (auto v = intern_vertex(row[0])) out.push_back(*v);
  }
  return out;
}

AgeAdapter::Read<std::optional<Value>> AgeAdapter::read_count(std::string_view label) const {
  auto rows = state_->run_cypher("MATCH (m:" + cypher::quote_name(label) + ") RETURN count(m)", 1);
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (rows->empty() || rows->front().empty()) return std::nullopt;
  auto json = parse_agtype(rows->front()[0], state_->parser);
  if (!json) return std::nullopt;
  return cypher::json_to_value(*json);
}

AgeAdapter::Read<std::optional<NodeId>> AgeAdapter::read_keyed(std::string_view label, const Value& key) const {
  // NaN and the infinities are no Cypher literals: nothing can equal them.
  if (key.kind() == ValueKind::Float && !std::isfinite(key.float_value())) return std::nullopt;
  auto rows = state_->run_cypher(keyed_match(label, key), 1);
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (rows->empty() || rows->front().empty()) return std::nullopt;
  return intern_vertex(rows->front()[0]);
}

std::string AgeAdapter::links_context(const cypher::Member& m) const { return "reading the edges of vertex " + m.id; }

AgeAdapter::Read<std::vector<Link>> AgeAdapter::read_links(NodeId id, const cypher::Member& m, bool incoming) const {
  std::string query = "MATCH (n)";
  query += incoming ? "<-[r]-" : "-[r]->";
  query += "(m) WHERE id(n) = ";
  query += m.id;
  query += " RETURN r, m ORDER BY id(r)";
  auto rows = state_->run_cypher(query, 2);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<Link> out;
  for (const auto& row : *rows) {
    if (row.size() < 2) continue;
    auto edge = parse_agtype(row[0], state_->parser);
    if (!edge) continue;
    std::string_view label_view;
    if (edge->at_pointer("/label").get(label_view) != simdjson::SUCCESS) continue;
    const std::string label(label_view);
    Properties properties = age_properties(*edge);
    auto other = intern_vertex(row[1]);
    if (!other) continue;
    if (incoming) {
      keep_link(*other, label, id, std::move(properties));
    } else {
      keep_link(id, label, *other, std::move(properties));
    }
    out.push_back(Link{label, *other});
  }
  return out;
}

std::optional<Value> AgeAdapter::member_metadata(NodeId, const cypher::Member& m, std::string_view key) const {
  if (key == "id") return Value::of_int(m.number);
  if (key == "label") return Value::of_text(m.labels.front());
  return std::nullopt;
}

}  // namespace vesko::age
