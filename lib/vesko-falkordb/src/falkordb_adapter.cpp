// The FalkorDB adapter: the target, the query runner, and the reads of
// labels, graph nodes and relationships.

#include <cmath>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "target/target.hpp"
#include "value/value.hpp"
#include "vesko-cypher/src/cypher.hpp"
#include "vesko-falkordb/src/falkordb.hpp"
#include "vesko-redis/src/connection.hpp"

namespace vesko::falkordb {

namespace {

using redis::ReplyKind;
using Properties = cypher::Properties;

// The server lacks the read-only command (an older FalkorDB): only then is
// the ordinary command tried.
bool unknown_command(std::string_view error) {
  std::string lower(error);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return lower.find("unknown command") != std::string::npos;
}

}  // namespace

std::expected<Target, FalkorError> parse_target(std::string_view target) {
  const auto bad = [&] { return std::unexpected(FalkorError::target(target::redact_target(target))); };
  std::string_view rest;
  std::string_view scheme;
  if (target.starts_with("falkor://")) {
    rest = target.substr(9);
    scheme = "redis";
  } else if (target.starts_with("falkors://")) {
    rest = target.substr(10);
    scheme = "rediss";
  } else {
    return bad();
  }
  std::string_view options;
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    options = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  const auto slash = rest.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == rest.size()) return bad();
  Target t;
  t.url = std::string(scheme) + "://" + std::string(rest.substr(0, slash));
  t.graph = std::string(rest.substr(slash + 1));
  t.keys = cypher::key_option(options);
  return t;
}

struct FalkorAdapter::State {
  Target target;
  std::unique_ptr<redis::Connection> connection;

  // Runs one query; each row (an array) goes to `row` while the reply lives.
  std::expected<void, std::string> query(std::string_view text, const std::function<void(Reply)>& row) {
    auto reply = connection->command({"GRAPH.RO_QUERY", target.graph, text});
    if (reply && reply->holds_error()) reply = std::unexpected(std::string("the reply holds an error"));
    if (!reply) {
      if (!unknown_command(reply.error())) return std::unexpected(std::move(reply.error()));
      reply = connection->command({"GRAPH.QUERY", target.graph, text});
      if (reply && reply->holds_error()) reply = std::unexpected(std::string("the reply holds an error"));
      if (!reply) return std::unexpected(std::move(reply.error()));
    }
    if (!reply->is(ReplyKind::Array) || reply->size() < 3) return {};
    const Reply rows = reply->at(1);
    if (!rows.is(ReplyKind::Array)) return {};
    rows.each([&](Reply r) {
      if (r.is(ReplyKind::Array)) row(r);
    });
    return {};
  }

  // A read; the error as the adapter shows it.
  std::expected<void, std::string> read(std::string_view text, const std::function<void(Reply)>& row) {
    auto ok = query(text, row);
    if (!ok) return std::unexpected(FalkorError::api(std::move(ok.error())).display());
    return {};
  }

  std::vector<std::string> catalogue(std::string_view text, std::string& error) {
    std::vector<std::string> out;
    auto ok = query(text, [&](Reply row) {
      if (row.size() == 0) return;
      if (auto t = reply_text(row.at(0))) out.push_back(std::move(*t));
    });
    if (!ok) error = std::move(ok.error());
    return out;
  }
};

FalkorAdapter::FalkorAdapter(std::unique_ptr<State> state, std::vector<std::string> keys)
    : GraphAdapter("falkordb", std::move(keys)), state_(std::move(state)) {}
FalkorAdapter::FalkorAdapter(FalkorAdapter&&) noexcept = default;
FalkorAdapter& FalkorAdapter::operator=(FalkorAdapter&&) noexcept = default;
FalkorAdapter::~FalkorAdapter() = default;

std::expected<FalkorAdapter, FalkorError> FalkorAdapter::open(std::string_view text) {
  auto target = parse_target(text);
  if (!target) return std::unexpected(std::move(target.error()));
  auto url = redis::parse_url(target->url);
  if (!url) return std::unexpected(FalkorError::api(std::move(url.error())));
  auto state = std::make_unique<State>();
  state->target = std::move(*target);
  state->connection = std::make_unique<redis::Connection>(std::move(*url), redis::limits_from_environment());
  if (auto ok = state->connection->open(); !ok) return std::unexpected(FalkorError::api(std::move(ok.error())));
  std::string error;
  auto labels = state->catalogue("CALL db.labels()", error);
  if (!error.empty()) return std::unexpected(FalkorError::api(std::move(error)));
  auto types = state->catalogue("CALL db.relationshipTypes()", error);
  if (!error.empty()) return std::unexpected(FalkorError::api(std::move(error)));
  std::vector<std::string> keys = state->target.keys;
  FalkorAdapter adapter(std::move(state), std::move(keys));
  adapter.set_labels(std::move(labels), cypher::LabelOrder::SortedKeepDuplicates);
  cypher::order_labels(types, cypher::LabelOrder::SortedKeepDuplicates);
  adapter.set_rel_types(std::move(types));
  return adapter;
}

// The id is read first so that a known node's properties are never decoded
// again.
std::optional<NodeId> FalkorAdapter::intern(Reply reply) const {
  auto id = reply_entity_id(reply);
  if (!id) return std::nullopt;
  const std::string key = std::to_string(*id);
  if (auto found = known(key)) return found;
  auto entity = reply_entity(reply);
  if (!entity) return std::nullopt;
  cypher::Member m;
  m.id = key;
  m.number = entity->id;
  m.labels = std::move(entity->labels);
  m.properties = std::move(entity->properties);
  return add_member(std::move(m), key);
}

FalkorAdapter::Read<std::vector<NodeId>> FalkorAdapter::read_members(std::string_view label) const {
  std::string order;
  for (const auto& key : keys()) {
    if (!order.empty()) order += ", ";
    order += "m." + cypher::quote_name(key);
  }
  if (order.empty()) order = "id(m)";
  std::vector<NodeId> out;
  auto ok = state_->read("MATCH (m:" + cypher::quote_name(label) + ") RETURN m ORDER BY " + order, [&](Reply row) {
    if (row.size() == 0) return;
    if (auto member = intern(row.at(0))) out.push_back(*member);
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return out;
}

FalkorAdapter::Read<std::optional<Value>> FalkorAdapter::read_count(std::string_view label) const {
  std::optional<Value> out;
  bool first = true;
  auto ok = state_->read("MATCH (m:" + cypher::quote_name(label) + ") RETURN count(m)", [&](Reply row) {
    if (first && row.size() > 0) out = reply_value(row.at(0));
    first = false;
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return out;
}

FalkorAdapter::Read<std::optional<NodeId>> FalkorAdapter::read_keyed(std::string_view label, const Value& key) const {
  // NaN and the infinities are no Cypher literals: nothing can equal them.
  if (key.kind() == ValueKind::Float && !std::isfinite(key.float_value())) return std::nullopt;
  std::optional<NodeId> out;
  bool first = true;
  auto ok = state_->read(keyed_match(label, key), [&](Reply row) {
    if (first && row.size() > 0) out = intern(row.at(0));
    first = false;
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return out;
}

std::string FalkorAdapter::links_context(const cypher::Member& m) const {
  return "reading the relationships of node " + m.id;
}

FalkorAdapter::Read<std::vector<Link>> FalkorAdapter::read_links(NodeId id, const cypher::Member& m,
                                                                bool incoming) const {
  std::vector<Link> out;
  auto ok = state_->read(cypher::neighbour_query("id(n) = " + m.id, incoming), [&](Reply row) {
    if (row.size() < 2) return;
    auto rel = reply_entity(row.at(0));
    if (!rel || !rel->rel_type) return;
    auto other = intern(row.at(1));
    if (!other) return;
    if (incoming) {
      keep_link(*other, *rel->rel_type, id, std::move(rel->properties));
    } else {
      keep_link(id, *rel->rel_type, *other, std::move(rel->properties));
    }
    out.push_back(Link{*rel->rel_type, *other});
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return out;
}

std::optional<Value> FalkorAdapter::member_metadata(NodeId, const cypher::Member& m, std::string_view key) const {
  if (key == "id") return Value::of_int(m.number);
  if (key == "labels") return cypher::text_list(m.labels);
  return std::nullopt;
}

}  // namespace vesko::falkordb
