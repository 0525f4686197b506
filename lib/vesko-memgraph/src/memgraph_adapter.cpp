// The Memgraph adapter: the target, and the reads of labels, nodes and
// relationships over Bolt.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "target/target.hpp"
#include "value/value.hpp"
#include "vesko-cypher/src/cypher.hpp"
#include "vesko-memgraph/src/memgraph.hpp"

namespace vesko::memgraph {

namespace {

MemgraphError bad_target(std::string_view target) { return MemgraphError::target(target::redact_target(target)); }

std::optional<std::string_view> option(std::string_view options, std::string_view prefix) {
  while (true) {
    const auto amp = options.find('&');
    std::string_view piece = options.substr(0, amp);
    if (piece.starts_with(prefix)) return piece.substr(prefix.size());
    if (amp == std::string_view::npos) return std::nullopt;
    options.remove_prefix(amp + 1);
  }
}

}  // namespace

std::expected<Target, MemgraphError> parse_target(std::string_view target) {
  if (target.size() < 11 || !target.starts_with("memgraph://")) return std::unexpected(bad_target(target));
  std::string_view rest = target.substr(11);
  std::string_view options;
  bool has_options = false;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    options = rest.substr(q + 1);
    has_options = true;
    rest = rest.substr(0, q);
  }
  Target t;
  std::string_view host_part = rest;
  if (auto at = rest.rfind('@'); at != std::string_view::npos) {
    host_part = rest.substr(at + 1);
    std::string_view info = rest.substr(0, at);
    if (auto colon = info.find(':'); colon != std::string_view::npos) {
      t.settings.user = std::string(info.substr(0, colon));
      t.settings.password = std::string(info.substr(colon + 1));
    } else {
      t.settings.user = std::string(info);
    }
  }
  if (host_part.empty()) return std::unexpected(bad_target(target));
  t.address = host_part.find(':') != std::string_view::npos ? std::string(host_part) : std::string(host_part) + ":7687";
  // The client's reading of the address: "[v6]" or "[v6]:port", else the
  // last ":" before the port.
  std::string_view host = host_part;
  std::optional<std::string_view> port;
  if (host_part.starts_with('[')) {
    const auto close = host_part.find(']');
    if (close == std::string_view::npos) return std::unexpected(bad_target(target));
    host = host_part.substr(1, close - 1);
    std::string_view after = host_part.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) return std::unexpected(bad_target(target));
      port = after.substr(1);
    }
  } else if (auto colon = host_part.rfind(':'); colon != std::string_view::npos) {
    host = host_part.substr(0, colon);
    port = host_part.substr(colon + 1);
  }
  if (host.empty()) return std::unexpected(bad_target(target));
  t.settings.host = std::string(host);
  if (port) {
    unsigned value = 0;
    if (port->empty()) return std::unexpected(bad_target(target));
    for (char c : *port) {
      if (c < '0' || c > '9' || (value = value * 10 + static_cast<unsigned>(c - '0')) > 65535) {
        return std::unexpected(bad_target(target));
      }
    }
    t.settings.port = static_cast<std::uint16_t>(value);
  }
  t.settings.database = "memgraph";
  if (has_options) {
    t.keys = cypher::key_option(options);
    if (auto db = option(options, "db=")) t.settings.database = std::string(*db);
  }
  return t;
}

struct MemgraphAdapter::State {
  std::optional<bolt::Client> client;
};

MemgraphAdapter::MemgraphAdapter(std::unique_ptr<State> state, std::vector<std::string> keys)
    : GraphAdapter("memgraph", std::move(keys)), state_(std::move(state)) {}
MemgraphAdapter::MemgraphAdapter(MemgraphAdapter&&) noexcept = default;
MemgraphAdapter& MemgraphAdapter::operator=(MemgraphAdapter&&) noexcept = default;
MemgraphAdapter::~MemgraphAdapter() = default;

std::expected<bolt::Result, MemgraphError> MemgraphAdapter::run_query(std::string_view query) const {
  if (!state_->client) return std::unexpected(MemgraphError::api("the connection is closed"));
  auto result = state_->client->run(query);
  if (!result) return std::unexpected(MemgraphError::api(std::move(result.error())));
  return std::move(*result);
}

std::expected<MemgraphAdapter, MemgraphError> MemgraphAdapter::open(std::string_view text) {
  auto target = parse_target(text);
  if (!target) return std::unexpected(std::move(target.error()));
  auto client = bolt::Client::connect(target->settings);
  if (!client) return std::unexpected(MemgraphError::api(std::move(client.error())));
  auto state = std::make_unique<State>();
  state->client.emplace(std::move(*client));
  MemgraphAdapter adapter(std::move(state), std::move(target->keys));
  auto rows = adapter.run_query("MATCH (n) UNWIND labels(n) AS l RETURN DISTINCT l ORDER BY l");
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<std::string> labels;
  for (const auto& row : rows->rows) {
    const bolt::Cell* cell = rows->cell(row, "l");
    const Value* v = cell != nullptr ? std::get_if<Value>(cell) : nullptr;
    if (v != nullptr && v->is_text()) labels.emplace_back(v->text());
  }
  adapter.set_labels(std::move(labels), cypher::LabelOrder::ServerOrder);
  return adapter;
}

NodeId MemgraphAdapter::intern(const bolt::Node& node) const {
  const std::string key = std::to_string(node.id);
  if (auto found = known(key)) return *found;
  return add_member(cypher::Member{key, node.id, node.labels, node.properties}, key);
}

std::optional<NodeId> MemgraphAdapter::node_from_row(const bolt::Result& result,
                                                     const std::vector<bolt::Cell>& row) const {
  const bolt::Cell* cell = result.cell(row, "m");
  if (cell == nullptr) return std::nullopt;
  const auto* node = std::get_if<bolt::Node>(cell);
  if (node == nullptr) return std::nullopt;
  return intern(*node);
}

MemgraphAdapter::Read<std::vector<NodeId>> MemgraphAdapter::read_members(std::string_view label) const {
  std::string order = "id(m)";
  if (!keys().empty()) {
    order.clear();
    for (const auto& key : keys()) {
      if (!order.empty()) order += ", ";
      order += "m." + cypher::quote_name(key);
    }
  }
  auto rows = run_query("MATCH (m:" + cypher::quote_name(label) + ") RETURN m ORDER BY " + order);
  if (!rows) return std::unexpected(rows.error().display());
  std::vector<NodeId> out;
  out.reserve(rows->rows.size());
  for (const auto& row : rows->rows) {
    if (auto m = node_from_row(*rows, row)) out.push_back(*m);
  }
  return out;
}

MemgraphAdapter::Read<std::optional<Value>> MemgraphAdapter::read_count(std::string_view label) const {
  auto rows = run_query("MATCH (m:" + cypher::quote_name(label) + ") RETURN count(m) AS c");
  if (!rows) return std::unexpected(rows.error().display());
  if (rows->rows.empty()) return std::nullopt;
  const bolt::Cell* c = rows->cell(rows->rows.front(), "c");
  const Value* v = c != nullptr ? std::get_if<Value>(c) : nullptr;
  if (v == nullptr || !v->is_int()) return std::nullopt;
  return *v;
}

MemgraphAdapter::Read<std::optional<NodeId>> MemgraphAdapter::read_keyed(std::string_view label,
                                                                        const Value& key) const {
  auto rows = run_query(keyed_match(label, key));
  if (!rows) return std::unexpected(rows.error().display());
  if (rows->rows.empty()) return std::nullopt;
  return node_from_row(*rows, rows->rows.front());
}

std::string MemgraphAdapter::links_context(const cypher::Member& m) const {
  return "reading the relationships of node " + m.id;
}

MemgraphAdapter::Read<std::vector<Link>> MemgraphAdapter::read_links(NodeId id, const cypher::Member& m,
                                                                    bool incoming) const {
  auto rows = run_query(cypher::neighbour_query("id(n) = " + m.id, incoming));
  if (!rows) return std::unexpected(rows.error().display());
  std::vector<Link> out;
  for (const auto& row : rows->rows) {
    const bolt::Cell* r = rows->cell(row, "r");
    const auto* rel = r != nullptr ? std::get_if<bolt::Relationship>(r) : nullptr;
    if (rel == nullptr) continue;
    auto other = node_from_row(*rows, row);
    if (!other) continue;
    const NodeId from = incoming ? *other : id;
    const NodeId to = incoming ? id : *other;
    if (!knows_link(from, rel->type, to)) keep_link(from, rel->type, to, rel->properties);
    out.push_back(Link{rel->type, *other});
  }
  return out;
}

std::optional<Value> MemgraphAdapter::member_metadata(NodeId, const cypher::Member& m, std::string_view key) const {
  if (key == "id") return Value::of_int(m.number);
  if (key == "labels") return cypher::text_list(m.labels);
  return std::nullopt;
}

}  // namespace vesko::memgraph
