// Requests, the node list and the adapter's operations. Field lists are kept
// once per read in a deque that never moves them, so value nodes point at
// the values they stand for; the cache by path names the latest list.

#include "target/target.hpp"
#include "vesko-firestore/src/firestore.hpp"

#include <deque>
#include <unordered_map>

#include "encoding/percent_encode.hpp"
#include "adapter/remote_paths.hpp"
#include "value/value.hpp"
#include "vesko-datastore/src/datastore.hpp"
#include "vesko-http/src/gcp_token.hpp"
#include "vesko-http/src/paging.hpp"

namespace vesko::firestore {

namespace {

using datastore::DatastoreValue;
using datastore::PropertyList;

constexpr std::string_view kFirestoreHost = "https://firestore.googleapis.com";
constexpr std::size_t kMaxCollectionBytes = std::size_t{1} << 30;

enum class FsKind : std::uint8_t { Root, Collection, Document, Value };

struct FirestoreNode {
  std::optional<NodeId> parent;
  std::optional<std::string> name;
  FsKind kind = FsKind::Root;
  std::string path;                        // Collection and Document
  const DatastoreValue* value = nullptr;   // Value
  const PropertyList* fields = nullptr;    // Document: its own fields, as read with it
  std::optional<std::vector<NodeId>> children;
  // Why a collection's kept listing holds only part of its documents: said
  // again whenever it answers.
  std::optional<std::string> short_read;
};

std::string encoded_path(std::string_view path) {
  std::string out;
  while (true) {
    const std::size_t slash = path.find('/');
    out += encoding::percent_encode_unreserved(path.substr(0, slash), false);
    if (slash == std::string_view::npos) break;
    out += '/';
    path.remove_prefix(slash + 1);
  }
  return out;
}

std::string_view last_segment(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

PropertyList fields_of(simdjson::dom::element document) {
  PropertyList out;
  simdjson::dom::object fields;
  if (document["fields"].get(fields) != simdjson::SUCCESS) return out;
  for (auto field : fields) {
    out.emplace_back(std::string(field.key), datastore::decode_value(field.value, datastore::TypedDialect::Firestore));
  }
  return out;
}

std::optional<Value> field_value(const DatastoreValue& v, bool null_counts) {
  if (v.kind == DatastoreValue::Kind::Reference) return Value::of_text(v.reference);
  if (v.kind != DatastoreValue::Kind::Scalar) return std::nullopt;
  if (v.scalar.is_null() && !null_counts) return std::nullopt;
  return v.scalar;
}

}  // namespace

std::expected<Target, FirestoreError> parse_target(std::string_view text) {
  const auto malformed = [&] { return std::unexpected(FirestoreError::target(target::redact_target(text))); };
  if (!text.starts_with("firestore://")) return malformed();
  std::string_view location = text.substr(12);
  std::optional<std::string_view> query;
  if (const std::size_t q = location.find('?'); q != std::string_view::npos) {
    query = location.substr(q + 1);
    location = location.substr(0, q);
  }
  const std::size_t slash = location.find('/');
  if (slash == std::string_view::npos) return malformed();
  Target target;
  target.project = std::string(location.substr(0, slash));
  target.database = std::string(location.substr(slash + 1));
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return malformed();
  }
  if (query) {
    std::string_view pieces = *query;
    while (true) {
      const std::size_t amp = pieces.find('&');
      const std::string_view piece = pieces.substr(0, amp);
      if (piece.starts_with("account=")) {
        target.account = std::string(piece.substr(8));
        break;
      }
      if (amp == std::string_view::npos) break;
      pieces = pieces.substr(amp + 1);
    }
  }
  return target;
}

struct FirestoreAdapter::State {
  Target target;
  std::string token;
  Send send;
  std::string base;
  std::deque<FirestoreNode> nodes;
  std::deque<PropertyList> field_lists;
  // Documents by path, the latest node of a path winning; made on the first
  // lookup and caught up on each, so a listing does no hashing per document.
  std::unordered_map<std::string, NodeId> by_path;
  NodeId indexed = 0;  // the nodes below this id are in `by_path`

  std::optional<NodeId> document_at(const std::string& path) {
    for (; indexed < nodes.size(); ++indexed) {
      const FirestoreNode& n = nodes[indexed];
      if (n.kind == FsKind::Document) by_path.insert_or_assign(n.path, indexed);
    }
    if (auto hit = by_path.find(path); hit != by_path.end()) return hit->second;
    return std::nullopt;
  }

  const FirestoreNode* node(NodeId id) const { return id < nodes.size() ? &nodes[id] : nullptr; }
  NodeId push_node(FirestoreNode n) {
    nodes.push_back(std::move(n));
    return nodes.size() - 1;
  }
  const PropertyList* keep_fields(PropertyList list) {
    field_lists.push_back(std::move(list));
    return &field_lists.back();
  }

  // One request; the answer's document is kept in `holder`.
  std::expected<simdjson::dom::element, FirestoreError> request(const std::string& method, const std::string& url,
                                                                std::optional<std::string> body,
                                                                simdjson::dom::parser& holder,
                                                                std::size_t* size = nullptr) const {
    http::Request r;
    r.method = method;
    r.url = url;
    r.headers.emplace_back("Authorization", "Bearer " + token);
    r.headers.emplace_back("x-goog-request-params",
                           "project_id=" + encoding::percent_encode_unreserved(target.project, false) +
                               "&database_id=" + encoding::percent_encode_unreserved(target.database, false));
    if (body) {
      r.body = std::move(body);
      r.json = true;
    }
    http::Outcome outcome = send ? send(r) : http::agent()->send(r);
    if (!outcome) return std::unexpected(FirestoreError::api(outcome.error().display()));
    auto text = http::read_body(std::move(outcome->body));
    if (!text) return std::unexpected(FirestoreError::api("decoding response: " + text.error()));
    if (size != nullptr) *size = text->size();
    auto root = datastore::parse_answer(holder, *text);
    if (!root) return std::unexpected(FirestoreError::api("decoding response: " + root.error()));
    return *root;
  }

  std::expected<std::vector<std::string>, FirestoreError> collection_ids(const std::string& document) const {
    const std::string url = document.empty() ? base + ":listCollectionIds"
                                             : base + "/" + encoded_path(document) + ":listCollectionIds";
    simdjson::dom::parser parser;
    auto answer = request("POST", url, std::string("{}"), parser);
    if (!answer) return std::unexpected(std::move(answer.error()));
    std::vector<std::string> ids;
    simdjson::dom::array array;
    if ((*answer)["collectionIds"].get(array) == simdjson::SUCCESS) {
      for (simdjson::dom::element e : array) {
        std::string_view id;
        if (e.get(id) == simdjson::SUCCESS) ids.emplace_back(id);
      }
    }
    return ids;
  }
};

FirestoreAdapter::FirestoreAdapter(std::unique_ptr<State> state) : state_(std::move(state)) {}
FirestoreAdapter::FirestoreAdapter(FirestoreAdapter&&) noexcept = default;
FirestoreAdapter& FirestoreAdapter::operator=(FirestoreAdapter&&) noexcept = default;
FirestoreAdapter::~FirestoreAdapter() = default;

std::expected<FirestoreAdapter, FirestoreError> FirestoreAdapter::open(std::string_view text) {
  auto target = parse_target(text);
  if (!target) return std::unexpected(std::move(target.error()));
  const std::optional<std::string_view> account =
      target->account ? std::optional<std::string_view>(*target->account) : std::nullopt;
  auto token = http::google_access_token(account, http::TokenFailure::Fails);
  if (!token) return std::unexpected(FirestoreError::api(std::move(token.error())));
  std::string bearer = token->value_or(std::string());
  if (!http::header_value_ok(bearer)) return std::unexpected(FirestoreError::api("the access token holds a control character"));
  return open_with(std::move(*target), std::move(bearer));
}

std::expected<FirestoreAdapter, FirestoreError> FirestoreAdapter::open_with(Target target, std::string token, Send send) {
  auto state = std::make_unique<State>();
  state->base = http::service_endpoint("firestore").value_or(std::string(kFirestoreHost)) + "/v1/projects/" +
                encoding::percent_encode_unreserved(target.project, false) + "/databases/" +
                encoding::percent_encode_unreserved(target.database, false) + "/documents";
  state->target = std::move(target);
  state->token = std::move(token);
  state->send = std::move(send);
  state->nodes.emplace_back();
  // The probe; the root lists again on first use.
  if (auto ids = state->collection_ids(""); !ids) return std::unexpected(std::move(ids.error()));
  return FirestoreAdapter(std::move(state));
}

std::vector<NodeId> FirestoreAdapter::children(NodeId id) const {
  const FirestoreNode* n = state_->node(id);
  if (n == nullptr) return {};
  if (n->children) {
    if (n->short_read) value::record_diagnostic(*n->short_read);
    return *n->children;
  }
  std::vector<NodeId> ids;
  std::optional<std::string> short_read;
  const auto value_child = [&](std::string name, const DatastoreValue& value) {
    FirestoreNode child;
    child.parent = id;
    child.name = std::move(name);
    child.kind = FsKind::Value;
    child.value = &value;
    ids.push_back(state_->push_node(std::move(child)));
  };
  const auto collection_child = [&](std::string path, std::string name) {
    FirestoreNode child;
    child.parent = id;
    child.name = std::move(name);
    child.kind = FsKind::Collection;
    child.path = std::move(path);
    ids.push_back(state_->push_node(std::move(child)));
  };
  switch (n->kind) {
    case FsKind::Root: {
      auto collections = state_->collection_ids("");
      if (!collections) {
        value::record_diagnostic("firestore: listing collections: " + collections.error().display());
        return {};
      }
      for (std::string& c : *collections) collection_child(c, c);
      break;
    }
    case FsKind::Collection: {
      const std::string path = n->path;
      const std::string first = state_->base + "/" + encoded_path(path) + "?pageSize=300";
      std::optional<std::string> token;
      http::PageGuard guard;
      std::size_t bytes = 0;
      simdjson::dom::parser parser;
      for (std::size_t page = 0;; ++page) {
        std::string url = first;
        if (token) url += "&pageToken=" + encoding::percent_encode_unreserved(*token, false);
        std::size_t size = 0;
        auto answer = state_->request("GET", url, std::nullopt, parser, &size);
        if (!answer) {
          // Nothing is kept: the next visit asks again, and the run says why
          // this one saw no documents.
          const std::string how = page > 0 ? " truncated mid-pagination: " : ": ";
          value::record_diagnostic("firestore: listing " + path + how + answer.error().display());
          return {};
        }
        bytes += size;
        simdjson::dom::array documents;
        if ((*answer)["documents"].get(documents) == simdjson::SUCCESS) {
          for (simdjson::dom::element d : documents) {
            std::string_view name;
            if (d["name"].get(name) != simdjson::SUCCESS) continue;
            const std::size_t at = name.find("/documents/");
            std::string doc_path = at == std::string_view::npos ? std::string() : std::string(name.substr(at + 11));
            FirestoreNode child;
            child.fields = state_->keep_fields(fields_of(d));
            child.parent = id;
            child.name = std::string(last_segment(doc_path));
            child.kind = FsKind::Document;
            child.path = std::move(doc_path);
            ids.push_back(state_->push_node(std::move(child)));
          }
        }
        std::string_view next;
        if ((*answer)["nextPageToken"].get(next) != simdjson::SUCCESS) break;
        if (!guard.next(next)) {
          // A listing cut short names where it was read.
          if (guard.stopped()) short_read = "firestore: listing " + path + " at " + state_->base + ": " + *guard.stopped();
          break;
        }
        if (bytes > kMaxCollectionBytes) {
          short_read =
              "firestore: listing " + path + " at " + state_->base + ": paging stopped past " +
              std::to_string(kMaxCollectionBytes) + " bytes";
          break;
        }
        token = std::string(next);
      }
      break;
    }
    case FsKind::Document: {
      const std::string path = n->path;
      if (const PropertyList* fields = n->fields) {
        for (const auto& [name, value] : *fields) value_child(name, value);
      }
      auto collections = state_->collection_ids(path);
      if (!collections) {
        value::record_diagnostic("firestore: listing the collections under " + path + ": " +
                                 collections.error().display());
        return {};
      }
      for (std::string& c : *collections) collection_child(path + "/" + c, c);
      break;
    }
    case FsKind::Value:
      if (n->value->kind == DatastoreValue::Kind::Map) {
        for (const auto& [name, value] : n->value->map) value_child(name, value);
      } else if (n->value->kind == DatastoreValue::Kind::Array) {
        for (std::size_t i = 0; i < n->value->array.size(); ++i) value_child(std::to_string(i), n->value->array[i]);
      }
      break;
  }
  if (short_read) value::record_diagnostic(*short_read);
  state_->nodes[id].children = ids;
  state_->nodes[id].short_read = std::move(short_read);
  return ids;
}

AdapterText FirestoreAdapter::name(NodeId id) const {
  const FirestoreNode* n = state_->node(id);
  if (n == nullptr || !n->name) return {};
  return AdapterText::lend(*n->name);
}

bool FirestoreAdapter::has_name(NodeId id, std::string_view name) const {
  const FirestoreNode* n = state_->node(id);
  return n != nullptr && n->name && *n->name == name;
}

std::optional<NodeId> FirestoreAdapter::parent(NodeId id) const {
  const FirestoreNode* n = state_->node(id);
  return n == nullptr ? std::nullopt : n->parent;
}

std::vector<AdapterText> FirestoreAdapter::traits(NodeId id) const {
  const FirestoreNode* n = state_->node(id);
  if (n == nullptr || n->kind == FsKind::Root) return {};
  if (n->kind == FsKind::Collection) return {AdapterText::lend("collection")};
  if (n->kind == FsKind::Document) return {AdapterText::lend("document")};
  return {AdapterText::lend(datastore::typed_trait(*n->value))};
}

std::optional<Value> FirestoreAdapter::property(NodeId id, std::string_view name) const {
  const FirestoreNode* n = state_->node(id);
  if (n == nullptr || n->kind != FsKind::Document) return std::nullopt;
  const PropertyList* fields = n->fields;
  if (fields == nullptr) return std::nullopt;
  for (const auto& [key, value] : *fields) {
    if (key == name) return field_value(value, false);
  }
  return std::nullopt;
}

std::optional<Value> FirestoreAdapter::default_value(NodeId id) const {
  const FirestoreNode* n = state_->node(id);
  if (n == nullptr || n->kind != FsKind::Value) return std::nullopt;
  return field_value(*n->value, true);
}

std::optional<Value> FirestoreAdapter::metadata(NodeId id, std::string_view key) const {
  const FirestoreNode* n = state_->node(id);
  if (n == nullptr) return std::nullopt;
  if (key == "path") return Value::of_text(locator(id));
  if (key == "n-fields" && n->kind == FsKind::Document) {
    if (const PropertyList* fields = n->fields) return Value::of_int(static_cast<std::int64_t>(fields->size()));
  }
  return std::nullopt;
}

namespace {

// The node of a document by its path: known already, or read now.
std::optional<NodeId> document_node(FirestoreAdapter::State& state, const std::string& path) {
  if (auto hit = state.document_at(path)) return hit;
  simdjson::dom::parser parser;
  auto answer = state.request("GET", state.base + "/" + encoded_path(path), std::nullopt, parser);
  if (!answer) {
    value::record_diagnostic("firestore: reading document " + path + ": " + answer.error().display());
    return std::nullopt;
  }
  std::string_view name;
  if ((*answer)["name"].get(name) != simdjson::SUCCESS) return std::nullopt;
  FirestoreNode node;
  node.fields = state.keep_fields(fields_of(*answer));
  node.name = std::string(last_segment(path));
  node.kind = FsKind::Document;
  node.path = path;
  return state.push_node(std::move(node));
}

}  // namespace

std::vector<Link> FirestoreAdapter::links(NodeId id) const {
  const FirestoreNode* n = state_->node(id);
  if (n == nullptr || n->kind != FsKind::Document) return {};
  const PropertyList* fields = n->fields;
  if (fields == nullptr) return {};
  std::vector<Link> out;
  for (const auto& [name, value] : *fields) {
    if (value.kind != DatastoreValue::Kind::Reference) continue;
    if (auto target = document_node(*state_, value.reference)) out.push_back(Link{name, *target});
  }
  return out;
}

std::optional<NodeId> FirestoreAdapter::resolve(NodeId id, std::string_view property_name,
                                                std::optional<std::string_view>) const {
  const FirestoreNode* n = state_->node(id);
  if (n == nullptr || n->kind != FsKind::Document) return std::nullopt;
  const PropertyList* fields = n->fields;
  if (fields == nullptr) return std::nullopt;
  for (const auto& [name, value] : *fields) {
    if (name != property_name) continue;
    if (value.kind != DatastoreValue::Kind::Reference) return std::nullopt;
    return document_node(*state_, value.reference);
  }
  return std::nullopt;
}

bool FirestoreAdapter::contains_node(NodeId id) const { return id < state_->nodes.size(); }

std::string FirestoreAdapter::locator(NodeId id) const {
  return adapter::slash_locator(
      id, [&](NodeId n) { return n < state_->nodes.size() ? &state_->nodes[n].name : nullptr; },
      [&](NodeId n) { return state_->nodes[n].parent; });
}

}  // namespace vesko::firestore
