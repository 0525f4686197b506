// The SPARQL endpoint adapter: the target, one request per query, and the
// node table that grows as classes, instances and link targets are met.

#include <algorithm>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "target/target.hpp"
#include "encoding/binary_text.hpp"
#include "encoding/percent_encode.hpp"
#include "value/value.hpp"
#include "vesko-http/src/agent.hpp"
#include "vesko-http/src/body.hpp"
#include "vesko-sparql/src/sparql.hpp"

namespace vesko::sparql {

namespace {

constexpr std::string_view kUserAgent = "vesko-sparql (https://vesko.dev)";

enum class Kind : std::uint8_t { Root, Class, Resource };

struct Statements {
  std::vector<std::pair<std::string, std::vector<Value>>> properties;
  std::vector<std::pair<std::string, std::string>> links;  // label, object IRI
};

struct Node {
  std::optional<NodeId> parent;
  std::optional<std::string> name;
  Kind kind = Kind::Root;
  std::string iri;                         // classes and resources
  std::optional<bool> complete;            // classes: unknown until listed
  std::optional<std::vector<NodeId>> children;  // classes, once listed
  std::optional<Statements> statements;    // resources, once read
};

std::string_view text_at(simdjson::dom::element row, std::string_view pointer) {
  std::string_view out;
  if (row.at_pointer(pointer).get(out) != simdjson::SUCCESS) return {};
  return out;
}

bool has_text_at(simdjson::dom::element row, std::string_view pointer) {
  std::string_view out;
  return row.at_pointer(pointer).get(out) == simdjson::SUCCESS;
}

}  // namespace

struct SparqlAdapter::State {
  std::string endpoint;
  std::string lang;
  std::vector<std::string> classes;
  std::optional<std::string> key;
  std::uint64_t limit = 1000;
  // Nodes are only appended; a deque keeps earlier ones in place.
  std::deque<Node> nodes;
  std::unordered_map<std::string, NodeId> index;
  std::uint64_t requests = 0;

  const Node* node(NodeId id) const { return id < nodes.size() ? &nodes[id] : nullptr; }
  Node* node(NodeId id) { return id < nodes.size() ? &nodes[id] : nullptr; }
};

SparqlAdapter::SparqlAdapter(std::unique_ptr<State> state) : state_(std::move(state)) {}
SparqlAdapter::SparqlAdapter(SparqlAdapter&&) noexcept = default;
SparqlAdapter& SparqlAdapter::operator=(SparqlAdapter&&) noexcept = default;
SparqlAdapter::~SparqlAdapter() = default;

std::uint64_t SparqlAdapter::requests() const { return state_->requests; }

std::expected<std::vector<simdjson::dom::element>, SparqlError> SparqlAdapter::select(
    std::string_view query, simdjson::dom::parser& holder) const {
  ++state_->requests;
  http::Request post;
  post.method = "POST";
  post.url = state_->endpoint;
  post.headers = {{"content-type", "application/x-www-form-urlencoded"},
                  {"accept", "application/sparql-results+json"},
                  {"user-agent", std::string(kUserAgent)}};
  post.body = "query=" + encoding::percent_encode_unreserved(query, true);
  auto outcome = http::agent()->send(post);
  if (!outcome) return std::unexpected(SparqlError::api(outcome.error().display()));
  // The agent stops a body past its cap; the reader names the cap.
  auto text = http::read_body(std::move(outcome->body));
  if (!text) return std::unexpected(SparqlError::api(text.error()));
  simdjson::dom::element root;
  if (auto err = holder.parse(*text).get(root); err != simdjson::SUCCESS) {
    return std::unexpected(SparqlError::api(std::string("decoding response: ") + simdjson::error_message(err)));
  }
  std::vector<simdjson::dom::element> rows;
  simdjson::dom::array bindings;
  if (root.at_pointer("/results/bindings").get(bindings) == simdjson::SUCCESS) {
    rows.reserve(bindings.size());
    for (auto row : bindings) rows.push_back(row);
  }
  return rows;
}

std::expected<SparqlAdapter, SparqlError> SparqlAdapter::open(std::string_view target) {
  if (target.size() < 7 || !target.starts_with("sparql:")) return std::unexpected(SparqlError::target(target::redact_target(target)));
  std::string_view rest = target.substr(7);
  std::optional<std::string_view> options;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    options = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (rest.empty()) return std::unexpected(SparqlError::target(target::redact_target(target)));
  auto state = std::make_unique<State>();
  state->endpoint = std::string(rest);
  state->limit = parse_limit(options ? find_option("limit", *options) : std::nullopt);
  if (auto key = options ? find_option("key", *options) : std::nullopt) {
    // "#" ends the URL, so a key IRI may write its own "#" as "%23".
    state->key = expand_key(encoding::percent_decode(*key));
    // The key goes between "<" and ">" in every name query.
    if (!iri_ok(*state->key)) {
      return std::unexpected(SparqlError::api("the key option is not an IRI: " + *state->key));
    }
  }
  auto lang = options ? find_option("lang", *options) : std::nullopt;
  state->lang = lang ? std::string(*lang) : std::string("en");
  state->nodes.push_back(Node{});
  SparqlAdapter adapter(std::move(state));
  simdjson::dom::parser holder;
  auto rows = adapter.select(
      "SELECT DISTINCT ?t WHERE { ?s a ?t } ORDER BY ?t LIMIT " + std::to_string(adapter.state_->limit), holder);
  if (!rows) return std::unexpected(std::move(rows.error()));
  for (auto row : *rows) {
    if (!has_text_at(row, "/t/value")) continue;
    const std::string_view iri = text_at(row, "/t/value");
    if (!iri_ok(iri)) continue;
    adapter.state_->classes.emplace_back(iri);
    Node n;
    n.parent = 0;
    n.name = local_name(iri);
    n.kind = Kind::Class;
    n.iri = std::string(iri);
    adapter.state_->nodes.push_back(std::move(n));
  }
  return adapter;
}

namespace {

// The node ids of `iris`, making nodes for those not met before. With a key
// option the new ones are named by batched queries of kNameBatch each.
std::vector<NodeId> intern_all(const SparqlAdapter& adapter, SparqlAdapter::State& s,
                               const std::vector<std::string>& iris, std::optional<NodeId> parent) {
  std::vector<std::string> fresh;
  std::unordered_map<std::string, std::string> names;
  if (s.key) {
    std::unordered_map<std::string_view, bool> seen;
    for (const auto& iri : iris) {
      if (!s.index.contains(iri) && seen.emplace(iri, true).second) fresh.push_back(iri);
    }
    const std::string filter =
        " . FILTER (lang(?n) = '' || langMatches(lang(?n), " + string_literal(s.lang) + ")) }";
    for (std::size_t at = 0; at < fresh.size(); at += kNameBatch) {
      std::string query = "SELECT ?s ?n WHERE { VALUES ?s {";
      const std::size_t end = std::min(fresh.size(), at + kNameBatch);
      for (std::size_t i = at; i < end; ++i) {
        query += " <";
        query += fresh[i];
        query += '>';
      }
      query += " } ?s <" + *s.key + "> ?n" + filter;
      simdjson::dom::parser holder;
      auto rows = adapter.select(query, holder);
      if (!rows) continue;  // unnamed ones keep their local names
      for (auto row : *rows) {
        if (!has_text_at(row, "/s/value") || !has_text_at(row, "/n/value")) continue;
        names.emplace(std::string(text_at(row, "/s/value")), std::string(text_at(row, "/n/value")));
      }
    }
  }
  std::vector<NodeId> ids;
  ids.reserve(iris.size());
  for (const auto& iri : iris) {
    if (auto it = s.index.find(iri); it != s.index.end()) {
      ids.push_back(it->second);
      continue;
    }
    Node n;
    n.parent = parent;
    if (auto name = names.find(iri); name != names.end()) {
      n.name = name->second;
    } else {
      n.name = local_name(iri);
    }
    n.kind = Kind::Resource;
    n.iri = iri;
    const NodeId id = s.nodes.size();
    s.nodes.push_back(std::move(n));
    s.index.emplace(iri, id);
    ids.push_back(id);
  }
  return ids;
}

const Statements& statements_of(const SparqlAdapter& adapter, SparqlAdapter::State& s, NodeId id) {
  static const Statements kNone;
  Node* n = s.node(id);
  if (n == nullptr || n->kind != Kind::Resource) return kNone;
  if (n->statements) return *n->statements;
  Statements out;
  std::unordered_map<std::string, std::size_t> entry_of;  // label → its properties entry
  simdjson::dom::parser holder;
  auto rows = adapter.select("SELECT ?p ?o WHERE { <" + n->iri + "> ?p ?o } ORDER BY ?p LIMIT " +
                                 std::to_string(s.limit),
                             holder);
  if (rows) {
    for (auto row : *rows) {
      if (!has_text_at(row, "/p/value")) continue;
      std::string label = local_name(text_at(row, "/p/value"));
      simdjson::dom::element object;
      if (row.at_pointer("/o").get(object) != simdjson::SUCCESS) continue;
      std::string_view type;
      if (object["type"].get(type) != simdjson::SUCCESS) continue;
      if (type == "literal" || type == "typed-literal") {
        std::optional<std::string_view> tag;
        std::string_view t;
        if (object["xml:lang"].get(t) == simdjson::SUCCESS) tag = t;
        if (!language_accepts(tag, s.lang)) continue;
        Value v = term_value(object);
        auto [at, fresh] = entry_of.emplace(label, out.properties.size());
        if (fresh) {
          out.properties.emplace_back(std::move(label), std::vector<Value>{std::move(v)});
        } else {
          out.properties[at->second].second.push_back(std::move(v));
        }
      } else if (type == "uri") {
        std::string_view iri;
        if (object["value"].get(iri) != simdjson::SUCCESS || !iri_ok(iri)) continue;
        out.links.emplace_back(std::move(label), std::string(iri));
      }
    }
  }
  // The node table may have grown during the request: look the node up anew.
  n = s.node(id);
  n->statements = std::move(out);
  return *n->statements;
}

}  // namespace

std::vector<NodeId> SparqlAdapter::children(NodeId id) const {
  State& s = *state_;
  const Node* n = s.node(id);
  if (n == nullptr) return {};
  if (n->children) return *n->children;
  if (n->kind == Kind::Root) {
    std::vector<NodeId> out(s.classes.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = i + 1;
    return out;
  }
  if (n->kind != Kind::Class) return {};
  const std::string class_iri = n->iri;
  std::vector<std::string> iris;
  std::size_t count = 0;
  {
    simdjson::dom::parser holder;
    auto rows = select("SELECT ?s WHERE { ?s a <" + class_iri + "> } ORDER BY ?s LIMIT " + std::to_string(s.limit),
                       holder);
    if (rows) {
      count = rows->size();
      iris.reserve(count);
      for (auto row : *rows) {
        if (!has_text_at(row, "/s/value")) continue;
        std::string_view iri = text_at(row, "/s/value");
        if (!iri_ok(iri)) continue;  // unreadable: it could not be asked about
        iris.emplace_back(iri);
      }
    }
  }
  std::vector<NodeId> ids = intern_all(*this, s, iris, id);
  Node* cls = s.node(id);
  cls->complete = count < s.limit;
  cls->children = ids;
  return ids;
}

AdapterText SparqlAdapter::name(NodeId id) const {
  const Node* n = state_->node(id);
  if (n == nullptr || !n->name) return {};
  return AdapterText(*n->name);
}

bool SparqlAdapter::has_name(NodeId id, std::string_view name) const {
  const Node* n = state_->node(id);
  return n != nullptr && n->name && *n->name == name;
}

std::optional<NodeId> SparqlAdapter::parent(NodeId id) const {
  const Node* n = state_->node(id);
  if (n == nullptr) return std::nullopt;
  return n->parent;
}

std::vector<AdapterText> SparqlAdapter::traits(NodeId id) const {
  const Node* n = state_->node(id);
  if (n != nullptr && n->kind == Kind::Class) return {AdapterText::lend("class")};
  return {};
}

std::optional<Value> SparqlAdapter::property(NodeId id, std::string_view name) const {
  const Statements& st = statements_of(*this, *state_, id);
  for (const auto& [label, values] : st.properties) {
    if (label != name) continue;
    if (values.size() == 1) return values.front();
    return value::share_list(values);
  }
  return std::nullopt;
}

std::optional<Value> SparqlAdapter::metadata(NodeId id, std::string_view key) const {
  State& s = *state_;
  const Node* n = s.node(id);
  if (n == nullptr || n->kind == Kind::Root) return std::nullopt;
  if (key == "iri") return Value::of_text(n->iri);
  if (n->kind != Kind::Class) return std::nullopt;
  if (key == "complete") {
    if (!n->complete) children(id);
    return Value::of_bool(s.node(id)->complete.value_or(false));
  }
  if (key == "n-rows") {
    simdjson::dom::parser holder;
    auto rows = select("SELECT (COUNT(?s) AS ?c) WHERE { ?s a <" + n->iri + "> }", holder);
    if (!rows || rows->empty()) return std::nullopt;
    simdjson::dom::element c;
    if (rows->front().at_pointer("/c").get(c) != simdjson::SUCCESS) return std::nullopt;
    return term_value(c);
  }
  return std::nullopt;
}

std::vector<Link> SparqlAdapter::links(NodeId id) const {
  State& s = *state_;
  const Statements& st = statements_of(*this, s, id);
  std::vector<std::string> iris;
  iris.reserve(st.links.size());
  std::vector<std::string> labels;
  labels.reserve(st.links.size());
  for (const auto& [label, iri] : st.links) {
    labels.push_back(label);
    iris.push_back(iri);
  }
  std::vector<NodeId> ids = intern_all(*this, s, iris, std::nullopt);
  std::vector<Link> out;
  out.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) out.push_back(Link{std::move(labels[i]), ids[i]});
  return out;
}

std::vector<Link> SparqlAdapter::backlinks(NodeId id) const {
  State& s = *state_;
  const Node* n = s.node(id);
  if (n == nullptr || n->kind != Kind::Resource) return {};
  std::vector<std::string> labels;
  std::vector<std::string> iris;
  {
    simdjson::dom::parser holder;
    auto rows = select("SELECT ?p ?s WHERE { ?s ?p <" + n->iri + "> } ORDER BY ?p ?s LIMIT " + std::to_string(s.limit),
                       holder);
    if (!rows) return {};
    for (auto row : *rows) {
      if (!has_text_at(row, "/p/value") || !has_text_at(row, "/s/value")) continue;
      std::string_view subject = text_at(row, "/s/value");
      if (!iri_ok(subject)) continue;
      labels.push_back(local_name(text_at(row, "/p/value")));
      iris.emplace_back(subject);
    }
  }
  std::vector<NodeId> ids = intern_all(*this, s, iris, std::nullopt);
  std::vector<Link> out;
  out.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) out.push_back(Link{std::move(labels[i]), ids[i]});
  return out;
}

std::string SparqlAdapter::locator(NodeId id) const {
  std::vector<const std::string*> names;
  const Node* n = state_->node(id);
  // A parent chain is at most resource → class → root; the bound guards it.
  for (int depth = 0; n != nullptr && depth < 8; ++depth) {
    if (n->name) names.push_back(&*n->name);
    if (!n->parent) break;
    n = state_->node(*n->parent);
  }
  std::string out;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    out += '/';
    out += **it;
  }
  return out.empty() ? std::string("/") : out;
}

}  // namespace vesko::sparql
