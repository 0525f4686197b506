// The Neptune adapter: the target, signed requests, the node table grown
// from answered nodes, relationships as links.

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "target/target.hpp"
#include "encoding/percent_encode.hpp"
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

struct Member {
  std::string id;
  std::vector<std::string> labels;
  Properties properties;
};

using Table = cypher::GraphTable<Member>;
using Kind = cypher::GraphNode<Member>::Kind;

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
  std::vector<std::string> keys;
  Table table;
  cypher::LinkCache neighbours;
  std::map<std::tuple<NodeId, std::string, NodeId>, Properties, std::less<>> link_properties;

  std::optional<NodeId> intern(simdjson::dom::element node) {
    std::string_view id;
    if (node["~id"].get(id) != simdjson::SUCCESS) return std::nullopt;
    if (auto known = table.find(id)) return known;
    Member m;
    m.id = std::string(id);
    simdjson::dom::array labels;
    if (node["~labels"].get(labels) == simdjson::SUCCESS) {
      for (auto l : labels) {
        std::string_view text;
        if (l.get(text) == simdjson::SUCCESS) m.labels.emplace_back(text);
      }
    }
    m.properties = properties_of(node);
    std::string name;
    bool named = false;
    for (const auto& key : keys) {
      if (const Value* v = cypher::find_property(m.properties, key)) {
        value::write_text(*v, name);
        named = true;
        break;
      }
    }
    if (!named) name = m.id;
    std::vector<std::string> node_labels = m.labels;
    return table.add_member(m.id, std::move(name), node_labels, std::move(m));
  }
};

namespace {

// The first kQuotedBody bytes of an answer's text, cut where a character
// starts (so the message stays UTF-8), "…" marking the cut.
std::string clipped(std::string_view text) {
  if (text.size() <= kQuotedBody) return std::string(text);
  std::size_t cut = kQuotedBody;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "…";
}

}  // namespace

NeptuneAdapter::NeptuneAdapter(std::unique_ptr<State> state) : state_(std::move(state)) {}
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
      message = clipped(found);
    } else {
      // A raw body is quoted only so far: a message is no place for megabytes.
      message = clipped(raw);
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
  state->keys = target.keys;
  NeptuneAdapter adapter(std::move(state));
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
  adapter.state_->table = Table(std::move(labels), cypher::LabelOrder::SortedUnique);
  return adapter;
}

std::vector<NodeId> NeptuneAdapter::children(NodeId id) const {
  State& s = *state_;
  const auto* n = s.table.node(id);
  if (n == nullptr) return {};
  if (n->kind == Kind::Root) return s.table.containers();
  if (n->kind != Kind::Label) return {};
  if (n->children) return *n->children;
  const std::string label = s.table.labels()[n->label];
  std::string order = "id(m)";
  if (!s.keys.empty()) {
    order = "coalesce(";
    for (const auto& key : s.keys) order += "m." + cypher::quote_name(key) + ", ";
    order += "id(m))";
  }
  simdjson::dom::parser holder;
  auto rows = run_cypher("MATCH (m:" + cypher::quote_name(label) + ") RETURN m ORDER BY " + order, holder);
  if (!rows) {
    value::record_diagnostic("neptune: listing label " + label + ": " + rows.error().display());
    return {};
  }
  std::vector<NodeId> out;
  out.reserve(rows->size());
  for (auto row : *rows) {
    simdjson::dom::element m;
    if (row["m"].get(m) != simdjson::SUCCESS) continue;
    if (auto member = s.intern(m)) out.push_back(*member);
  }
  s.table.node(id)->children = out;
  return out;
}

AdapterText NeptuneAdapter::name(NodeId id) const { return state_->table.name_of(id); }

bool NeptuneAdapter::has_name(NodeId id, std::string_view name) const { return state_->table.has_name(id, name); }

std::optional<NodeId> NeptuneAdapter::parent(NodeId id) const { return state_->table.parent_of(id); }

std::vector<AdapterText> NeptuneAdapter::traits(NodeId id) const { return state_->table.traits_of(id); }

std::optional<Value> NeptuneAdapter::property(NodeId id, std::string_view name) const {
  const Member* m = state_->table.member(id);
  if (m == nullptr) return std::nullopt;
  const Value* v = cypher::find_property(m->properties, name);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return *v;
}

AdapterText NeptuneAdapter::container_label(NodeId id) const { return state_->table.container_label(id); }

bool NeptuneAdapter::contains_node(NodeId id) const { return state_->table.contains(id); }

std::string NeptuneAdapter::locator(NodeId id) const { return state_->table.locator(id); }

std::optional<Value> NeptuneAdapter::metadata(NodeId id, std::string_view key) const {
  State& s = *state_;
  const auto* n = s.table.node(id);
  if (n == nullptr) return std::nullopt;
  const auto texts = [](const std::vector<std::string>& list) {
    std::vector<Value> items;
    for (const auto& t : list) items.push_back(Value::of_text(t));
    return value::share_list(std::move(items));
  };
  if (n->kind == Kind::Root) return key == "labels" ? std::optional<Value>(texts(s.table.labels())) : std::nullopt;
  if (n->kind == Kind::Member) {
    if (key == "id") return Value::of_text(n->member.id);
    if (key == "labels") return texts(n->member.labels);
    return std::nullopt;
  }
  if (key != "n-rows") return std::nullopt;
  simdjson::dom::parser holder;
  auto rows =
      run_cypher("MATCH (m:" + cypher::quote_name(s.table.labels()[n->label]) + ") RETURN count(m) AS c", holder);
  if (!rows) {
    value::record_diagnostic("neptune: counting a label: " + rows.error().display());
    return std::nullopt;
  }
  if (rows->empty()) return std::nullopt;
  simdjson::dom::element c;
  if (rows->front()["c"].get(c) != simdjson::SUCCESS) return std::nullopt;
  return cypher::json_to_value(c);
}

std::vector<Link> NeptuneAdapter::links(NodeId id) const { return neighbours(id, false); }
std::vector<Link> NeptuneAdapter::backlinks(NodeId id) const { return neighbours(id, true); }

std::vector<Link> NeptuneAdapter::neighbours(NodeId id, bool incoming) const {
  State& s = *state_;
  if (auto cached = s.neighbours.get(id, incoming)) return std::move(*cached);
  const Member* m = s.table.member(id);
  if (m == nullptr) return {};
  const std::string query = std::string("MATCH (n)") + (incoming ? "<-[r]-" : "-[r]->") + "(m) WHERE id(n) = " +
                            cypher::literal(Value::of_text(m->id)) + " RETURN r, m ORDER BY type(r), id(m)";
  simdjson::dom::parser holder;
  auto rows = run_cypher(query, holder);
  std::vector<Link> out;
  if (!rows) {
    value::record_diagnostic("neptune: reading the relationships of a node: " + rows.error().display());
  } else {
    for (auto row : *rows) {
      simdjson::dom::element r;
      simdjson::dom::element other_cell;
      std::string_view type;
      if (row["r"].get(r) != simdjson::SUCCESS || row["m"].get(other_cell) != simdjson::SUCCESS) continue;
      if (r["~type"].get(type) != simdjson::SUCCESS) continue;
      auto other = s.intern(other_cell);
      if (!other) continue;
      auto key = incoming ? std::make_tuple(*other, std::string(type), id) : std::make_tuple(id, std::string(type), *other);
      if (!s.link_properties.contains(key)) s.link_properties.emplace(std::move(key), properties_of(r));
      out.push_back(Link{std::string(type), *other});
    }
  }
  // A failed read is stored empty too: the node is not asked about again.
  s.neighbours.put(id, incoming, out);
  return out;
}

std::optional<Value> NeptuneAdapter::link_property(NodeId source, std::string_view type, NodeId target,
                                                   std::string_view name) const {
  State& s = *state_;
  auto key = std::make_tuple(source, std::string(type), target);
  auto it = s.link_properties.find(key);
  if (it == s.link_properties.end()) {
    neighbours(source, false);
    it = s.link_properties.find(key);
    if (it == s.link_properties.end()) return std::nullopt;
  }
  const Value* v = cypher::find_property(it->second, name);
  if (v == nullptr) return std::nullopt;
  return *v;
}

std::optional<NodeId> NeptuneAdapter::resolve(NodeId id, std::string_view property_name,
                                              std::optional<std::string_view> label) const {
  if (!label) return std::nullopt;
  auto v = property(id, property_name);
  if (!v) return std::nullopt;
  State& s = *state_;
  const std::string condition = s.keys.empty() ? "id(m) = " + cypher::literal(*v)
                                               : "m." + cypher::quote_name(s.keys.front()) + " = " + cypher::literal(*v);
  simdjson::dom::parser holder;
  auto rows = run_cypher("MATCH (m:" + cypher::quote_name(*label) + ") WHERE " + condition + " RETURN m LIMIT 1", holder);
  if (!rows) {
    value::record_diagnostic("neptune: resolving into label " + std::string(*label) + ": " + rows.error().display());
    return std::nullopt;
  }
  if (rows->empty()) return std::nullopt;
  simdjson::dom::element m;
  if (rows->front()["m"].get(m) != simdjson::SUCCESS) return std::nullopt;
  return s.intern(m);
}

}  // namespace vesko::neptune
