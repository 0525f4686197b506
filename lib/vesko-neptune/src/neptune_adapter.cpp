// The Neptune adapter: the target, signed requests, and the reads of labels,
// nodes and relationships.

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "target/target.hpp"
#include "encoding/percent_encode.hpp"
#include "encoding/quote.hpp"
#include "value/value.hpp"
#include "vesko-aws/src/sign.hpp"
#include "vesko-cypher/src/cypher.hpp"
#include "vesko-cypher/src/json_value.hpp"
#include "vesko-http/src/agent.hpp"
#include "vesko-http/src/body.hpp"
#include "vesko-neptune/src/neptune.hpp"

namespace vesko::neptune {

namespace {

using Properties = cypher::Properties;

Properties properties_of(simdjson::dom::element owner) {
  Properties out;
  simdjson::dom::object object;
  if (owner["~properties"].get(object) != simdjson::SUCCESS) return out;
  for (auto field : object) out.emplace_back(std::string(field.key), cypher::json_to_value(field.value));
  return out;
}

std::string_view trim_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string_view> query_option(std::string_view name, std::string_view query) {
  while (true) {
    const auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    if (piece.size() > name.size() && piece.starts_with(name) && piece[name.size()] == '=') {
      return piece.substr(name.size() + 1);
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

std::expected<Target, NeptuneError> parse_target(std::string_view target) {
  if (!target.starts_with("neptune://")) return std::unexpected(NeptuneError::target(target::redact_target(target)));
  std::string_view rest = target.substr(10);
  std::string_view query;
  bool has_query = false;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    has_query = true;
    rest = rest.substr(0, q);
  }
  const std::string_view host = trim_slashes(rest);
  Target t;
  const auto option = [&](std::string_view name) {
    return has_query ? query_option(name, query) : std::nullopt;
  };
  if (auto endpoint = option("endpoint")) {
    t.endpoint = std::string(trim_slashes(*endpoint));
  } else {
    if (host.empty()) return std::unexpected(NeptuneError::target(target::redact_target(target)));
    t.endpoint = "https://" + std::string(host) + (host.find(':') != std::string_view::npos ? "" : ":8182");
  }
  if (auto region = option("region")) t.region = std::string(*region);
  if (auto keys = option("key")) {
    std::string_view k = *keys;
    while (true) {
      const auto comma = k.find(',');
      t.keys.emplace_back(k.substr(0, comma));
      if (comma == std::string_view::npos) break;
      k.remove_prefix(comma + 1);
    }
  }
  return t;
}

std::expected<void, NeptuneError> check_endpoint(std::string_view endpoint) {
  if (auto ok = http::check_url(endpoint); !ok) {
    return std::unexpected(NeptuneError::api(
        "credentials from the AWS chain are sent only over TLS or to a loopback host, not to " +
        std::string(endpoint) + ": use an https endpoint"));
  }
  return {};
}

struct NeptuneAdapter::State {
  aws::AwsCredentials credentials;
  std::string region;
  std::string endpoint;
};

NeptuneAdapter::NeptuneAdapter(std::unique_ptr<State> state, std::vector<std::string> keys)
    : GraphAdapter("neptune", std::move(keys)), state_(std::move(state)) {}
NeptuneAdapter::NeptuneAdapter(NeptuneAdapter&&) noexcept = default;
NeptuneAdapter& NeptuneAdapter::operator=(NeptuneAdapter&&) noexcept = default;
NeptuneAdapter::~NeptuneAdapter() = default;

std::expected<simdjson::dom::element, NeptuneError> NeptuneAdapter::request(std::string_view method,
                                                                             const std::string& url,
                                                                             std::optional<std::string_view> body,
                                                                             std::string_view content_type,
                                                                             simdjson::dom::parser& holder) const {
  const State& s = *state_;
  aws::SignRequest sign;
  sign.method = method;
  sign.url = url;
  sign.region = s.region;
  sign.service = "neptune-db";
  sign.body = body.value_or("");
  if (body) sign.extra_headers.emplace_back("content-type", std::string(content_type));
  auto headers = aws::sign_request(s.credentials, sign);
  if (!headers) return std::unexpected(NeptuneError::api(headers.error().message));
  http::Request r;
  r.method = std::string(method);
  r.url = url;
  for (auto& [name, value] : *headers) {
    if (name != "host") r.headers.emplace_back(name, value);
  }
  if (body) r.body = std::string(*body);
  auto outcome = http::agent()->send(r);
  if (!outcome) {
    http::Failure& f = outcome.error();
    if (f.kind != http::FailureKind::Status) return std::unexpected(NeptuneError::api(f.display()));
    const std::string raw = http::hide_secrets(f.reply_text(), f.sent_secrets);
    std::string message;
    simdjson::dom::parser errors;
    simdjson::dom::element doc;
    std::string_view found;
    if (errors.parse(raw).get(doc) == simdjson::SUCCESS &&
        (doc["detailedMessage"].get(found) == simdjson::SUCCESS || doc["message"].get(found) == simdjson::SUCCESS)) {
      message = server_text(found);
    } else {
      // A raw body is quoted only so far: a message is no place for megabytes.
      message = server_text(raw);
    }
    return std::unexpected(NeptuneError::api(std::to_string(f.response.status) + ": " + message));
  }
  auto text = http::read_body(std::move(outcome->body));
  if (!text) return std::unexpected(NeptuneError::api(std::move(text.error())));
  simdjson::dom::element root;
  if (auto err = holder.parse(*text).get(root); err != simdjson::SUCCESS) {
    return std::unexpected(NeptuneError::api(std::string("decoding response: ") + simdjson::error_message(err)));
  }
  return root;
}

std::expected<Rows, NeptuneError> NeptuneAdapter::run_cypher(std::string_view query,
                                                             simdjson::dom::parser& holder) const {
  const std::string body = "query=" + encoding::percent_encode_unreserved(query, true);
  auto doc = request("POST", state_->endpoint + "/openCypher", body, "application/x-www-form-urlencoded", holder);
  if (!doc) return std::unexpected(std::move(doc.error()));
  Rows rows;
  simdjson::dom::array results;
  if (doc->at_pointer("/results").get(results) == simdjson::SUCCESS) {
    rows.reserve(results.size());
    for (auto row : results) {
      simdjson::dom::object object;
      if (row.get(object) == simdjson::SUCCESS) rows.push_back(object);
    }
  }
  return rows;
}

std::expected<NeptuneAdapter, NeptuneError> NeptuneAdapter::open(std::string_view text) {
  auto target = parse_target(text);
  if (!target) return std::unexpected(std::move(target.error()));
  std::string region = aws::resolve_region(target->region);
  auto credentials = aws::resolve_credentials();
  if (!credentials) return std::unexpected(NeptuneError::no_credentials());
  return open_with(*target, std::move(*credentials), std::move(region));
}

std::expected<NeptuneAdapter, NeptuneError> NeptuneAdapter::open_with(const Target& target,
                                                                      aws::AwsCredentials credentials,
                                                                      std::string region) {
  if (auto ok = check_endpoint(target.endpoint); !ok) return std::unexpected(std::move(ok.error()));
  auto state = std::make_unique<State>();
  state->credentials = std::move(credentials);
  state->region = std::move(region);
  state->endpoint = target.endpoint;
  NeptuneAdapter adapter(std::move(state), target.keys);
  std::vector<std::string> labels;
  {
    simdjson::dom::parser holder;
    auto summary = adapter.request("GET", adapter.state_->endpoint + "/propertygraph/statistics/summary",
                                   std::nullopt, "", holder);
    simdjson::dom::array list;
    if (summary && summary->at_pointer("/payload/graphSummary/nodeLabels").get(list) == simdjson::SUCCESS) {
      for (auto l : list) {
        std::string_view t;
        if (l.get(t) == simdjson::SUCCESS) labels.emplace_back(t);
      }
    }
  }
  if (labels.empty()) {
    simdjson::dom::parser holder;
    auto rows = adapter.run_cypher("MATCH (n) UNWIND labels(n) AS l RETURN DISTINCT l ORDER BY l", holder);
    if (!rows) return std::unexpected(std::move(rows.error()));
    for (auto row : *rows) {
      std::string_view t;
      if (row["l"].get(t) == simdjson::SUCCESS) labels.emplace_back(t);
    }
  }
  adapter.set_labels(std::move(labels), cypher::LabelOrder::SortedUnique);
  return adapter;
}

std::optional<NodeId> NeptuneAdapter::intern(simdjson::dom::element node) const {
  std::string_view id;
  if (node["~id"].get(id) != simdjson::SUCCESS) return std::nullopt;
  if (auto found = known(id)) return found;
  cypher::Member m;
  m.id = std::string(id);
  simdjson::dom::array labels;
  if (node["~labels"].get(labels) == simdjson::SUCCESS) {
    for (auto l : labels) {
      std::string_view text;
      if (l.get(text) == simdjson::SUCCESS) m.labels.emplace_back(text);
    }
  }
  m.properties = properties_of(node);
  std::string fallback = m.id;
  return add_member(std::move(m), std::move(fallback));
}

NeptuneAdapter::Read<std::vector<NodeId>> NeptuneAdapter::read_members(std::string_view label) const {
  std::string order = "id(m)";
  if (!keys().empty()) {
    order = "coalesce(";
    for (const auto& key : keys()) order += "m." + cypher::quote_name(key) + ", ";
    order += "id(m))";
  }
  simdjson::dom::parser holder;
  auto rows = run_cypher("MATCH (m:" + cypher::quote_name(label) + ") RETURN m ORDER BY " + order, holder);
  if (!rows) return std::unexpected(rows.error().display());
  std::vector<NodeId> out;
  out.reserve(rows->size());
  for (auto row : *rows) {
    simdjson::dom::element m;
    if (row["m"].get(m) != simdjson::SUCCESS) continue;
    if (auto member = intern(m)) out.push_back(*member);
  }
  return out;
}

NeptuneAdapter::Read<std::optional<Value>> NeptuneAdapter::read_count(std::string_view label) const {
  simdjson::dom::parser holder;
  auto rows = run_cypher("MATCH (m:" + cypher::quote_name(label) + ") RETURN count(m) AS c", holder);
  if (!rows) return std::unexpected(rows.error().display());
  if (rows->empty()) return std::nullopt;
  simdjson::dom::element c;
  if (rows->front()["c"].get(c) != simdjson::SUCCESS) return std::nullopt;
  return cypher::json_to_value(c);
}

NeptuneAdapter::Read<std::optional<NodeId>> NeptuneAdapter::read_keyed(std::string_view label,
                                                                      const Value& key) const {
  simdjson::dom::parser holder;
  auto rows = run_cypher(keyed_match(label, key), holder);
  if (!rows) return std::unexpected(rows.error().display());
  if (rows->empty()) return std::nullopt;
  simdjson::dom::element m;
  if (rows->front()["m"].get(m) != simdjson::SUCCESS) return std::nullopt;
  return intern(m);
}

std::string NeptuneAdapter::links_context(const cypher::Member&) const {
  return "reading the relationships of a node";
}

NeptuneAdapter::Read<std::vector<Link>> NeptuneAdapter::read_links(NodeId id, const cypher::Member& m,
                                                                  bool incoming) const {
  simdjson::dom::parser holder;
  auto rows = run_cypher(cypher::neighbour_query("id(n) = " + cypher::literal(Value::of_text(m.id)), incoming), holder);
  if (!rows) return std::unexpected(rows.error().display());
  std::vector<Link> out;
  for (auto row : *rows) {
    simdjson::dom::element r;
    simdjson::dom::element other_cell;
    std::string_view type;
    if (row["r"].get(r) != simdjson::SUCCESS || row["m"].get(other_cell) != simdjson::SUCCESS) continue;
    if (r["~type"].get(type) != simdjson::SUCCESS) continue;
    auto other = intern(other_cell);
    if (!other) continue;
    const NodeId from = incoming ? *other : id;
    const NodeId to = incoming ? id : *other;
    if (!knows_link(from, type, to)) keep_link(from, type, to, properties_of(r));
    out.push_back(Link{std::string(type), *other});
  }
  return out;
}

std::optional<Value> NeptuneAdapter::member_metadata(NodeId, const cypher::Member& m, std::string_view key) const {
  if (key == "id") return Value::of_text(m.id);
  if (key == "labels") return cypher::text_list(m.labels);
  return std::nullopt;
}

}  // namespace vesko::neptune
