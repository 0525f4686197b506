// The bucket adapter: targets, the node arena, lazy levels and contents.

#include <cstdlib>
#include <deque>

#include "encoding/binary_text.hpp"
#include "target/target.hpp"
#include "value/value.hpp"
#include "vesko-http/src/agent.hpp"
#include "vesko-http/src/gcp_token.hpp"
#include "vesko-objstore/src/objstore.hpp"

namespace vesko::objstore {

namespace {

std::string_view trim_space(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

std::optional<std::string> env_text(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return std::nullopt;
  std::string_view text = trim_space(raw);
  if (text.empty() || http::first_invalid_utf8(text)) return std::nullopt;
  return std::string(text);
}

std::string without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

std::optional<std::string> target_option(std::optional<std::string_view> options, std::string_view key,
                                         bool sas_last) {
  if (!options) return std::nullopt;
  std::string_view rest = *options;
  while (true) {
    const std::size_t amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    if (piece.size() > key.size() && piece.starts_with(key) && piece[key.size()] == '=') {
      // A shared-access signature has several "&"-joined parameters: it runs
      // to the end of the target.
      if (sas_last && key == "sas") return std::string(rest.substr(key.size() + 1));
      return std::string(piece.substr(key.size() + 1));
    }
    // What follows "sas=" is the signature's, not options.
    if (sas_last && piece.starts_with("sas=")) return std::nullopt;
    if (amp == std::string_view::npos) return std::nullopt;
    rest = rest.substr(amp + 1);
  }
}

std::expected<Target, ObjstoreError> parse_target(std::string_view target) {
  // A signature or password in the target is not repeated in the message.
  const auto malformed = [&] {
    std::string shown = target::redact_target(target);
    if (const std::size_t sas = shown.find("sas="); sas != std::string::npos) shown = shown.substr(0, sas + 4) + "…";
    return std::unexpected(ObjstoreError::target(std::move(shown)));
  };
  Target out;
  if (target.size() <= 4) return malformed();
  if (target.starts_with("gs://")) out.service = Service::Gcs;
  else if (target.starts_with("s3://")) out.service = Service::S3;
  else if (target.starts_with("az://")) out.service = Service::Azure;
  else return malformed();
  std::string_view location = target.substr(5);
  if (const std::size_t q = location.find('?'); q != std::string_view::npos) {
    out.options = location.substr(q + 1);
    location = location.substr(0, q);
  }
  if (out.service == Service::Azure) {
    const std::size_t slash = location.find('/');
    if (slash == std::string_view::npos || slash == 0) return malformed();
    out.account = std::string(location.substr(0, slash));
    location = location.substr(slash + 1);
  }
  const std::size_t slash = location.find('/');
  out.bucket = std::string(location.substr(0, slash));
  if (out.bucket.empty()) return malformed();
  // A bucket or container name is letters, digits, ".", "-" and "_" in every
  // service: anything else (user information, a port) would change the host
  // or the path of the requests.
  for (const char c : out.bucket + out.account) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
    if (!ok) return malformed();
  }
  if (slash != std::string_view::npos) out.prefix = without_trailing_slashes(location.substr(slash + 1));
  return out;
}

struct Node {
  std::optional<NodeId> parent;
  std::optional<std::int64_t> size;
  std::string key;
  std::optional<std::string> name;
  std::optional<std::string> updated;
  std::optional<std::vector<NodeId>> children;
  std::optional<std::string> content;
  bool is_object = false;
};

struct ObjstoreAdapter::State {
  Bucket bucket;
  std::string prefix;
  // A deque: nodes keep their place while later levels are appended.
  std::deque<Node> nodes;

  const Node* node(NodeId id) const { return id < nodes.size() ? &nodes[id] : nullptr; }
};

ObjstoreAdapter::ObjstoreAdapter(std::unique_ptr<State> state) : state_(std::move(state)) {}
ObjstoreAdapter::ObjstoreAdapter(ObjstoreAdapter&&) noexcept = default;
ObjstoreAdapter& ObjstoreAdapter::operator=(ObjstoreAdapter&&) noexcept = default;
ObjstoreAdapter::~ObjstoreAdapter() = default;

std::expected<ObjstoreAdapter, ObjstoreError> ObjstoreAdapter::open(std::string_view text) {
  auto target = parse_target(text);
  if (!target) return std::unexpected(std::move(target.error()));
  auto state = std::make_unique<State>();
  state->prefix = target->prefix;
  Bucket& bucket = state->bucket;
  bucket.bucket = target->bucket;
  bucket.backend.service = target->service;
  const auto& options = target->options;
  switch (target->service) {
    case Service::Gcs: {
      auto account = target_option(options, "account", false);
      // A public bucket answers without a token: a failing gcloud leaves
      // the requests anonymous rather than failing the open.
      if (account || target_option(options, "auth", false)) {
        auto token = http::google_access_token(account, http::TokenFailure::Anonymous);
        if (token) bucket.backend.gcs.token = std::move(*token);
      }
      break;
    }
    case Service::S3: {
      S3Backend& s3 = bucket.backend.s3;
      auto region = target_option(options, "region", false);
      s3.region = aws::resolve_region(region ? std::optional<std::string_view>(*region) : std::nullopt);
      if (!target_option(options, "anon", false)) s3.credentials = aws::resolve_credentials();
      if (auto endpoint = target_option(options, "endpoint", false)) s3.endpoint = without_trailing_slashes(*endpoint);
      // Without an endpoint the region names the host.
      if (!s3.endpoint && !aws::region_name_ok(s3.region)) {
        return std::unexpected(ObjstoreError::http("region " + s3.region + ": not a region name"));
      }
      break;
    }
    case Service::Azure: {
      AzureBackend& az = bucket.backend.azure;
      az.account = target->account;
      if (auto sas = target_option(options, "sas")) {
        std::string_view s = *sas;
        while (!s.empty() && s.front() == '?') s.remove_prefix(1);
        az.sas = std::string(s);
      }
      if (auto key = env_text("AZURE_STORAGE_KEY")) az.key = encoding::base64_decode(*key);
      if (auto endpoint = target_option(options, "endpoint")) az.endpoint = without_trailing_slashes(*endpoint);
      break;
    }
  }
  // A plain endpoint toward another host is refused here, before any request
  // (the agent would refuse it too, but only after credentials were looked up
  // and a signature made).
  if (auto allowed = http::check_url(bucket.listing_url("", std::nullopt)); !allowed) {
    return std::unexpected(ObjstoreError::http("refusing the endpoint: " + allowed.error().display()));
  }
  Node root;
  root.key = state->prefix;
  state->nodes.push_back(std::move(root));
  // The probe proves the bucket answers; one page is proof enough.
  auto probe = bucket.list_prefix(state->prefix, true);
  if (!probe) return std::unexpected(ObjstoreError::http("probing the bucket: " + probe.error()));
  return ObjstoreAdapter(std::move(state));
}

std::string ObjstoreAdapter::locator(NodeId id) const {
  const Node* n = state_->node(id);
  if (n == nullptr) return "/";
  std::string_view key = n->key;
  if (key.starts_with(state_->prefix)) key.remove_prefix(state_->prefix.size());
  while (!key.empty() && key.front() == '/') key.remove_prefix(1);
  return "/" + std::string(key);
}

std::vector<NodeId> ObjstoreAdapter::children(NodeId id) const {
  const Node* n = state_->node(id);
  if (n == nullptr || n->is_object) return {};
  if (n->children) return *n->children;
  // A run already refused (a listing that failed or ran out of time) gains
  // nothing from another listing but the time it costs.
  if (value::run_refused()) return {};
  const std::string key = n->key;  // the arena may grow below
  auto listing = state_->bucket.list_prefix(key);
  if (!listing) {
    value::record_diagnostic("objstore: " + listing.error());
    return {};
  }
  std::vector<NodeId> ids;
  ids.reserve(listing->prefixes.size() + listing->objects.size());
  const auto last_segment = [](std::string_view k) {
    const std::size_t slash = k.rfind('/');
    return std::string(slash == std::string_view::npos ? k : k.substr(slash + 1));
  };
  for (std::string& prefix : listing->prefixes) {
    Node child;
    child.parent = id;
    child.name = last_segment(prefix);
    child.key = std::move(prefix);
    ids.push_back(state_->nodes.size());
    state_->nodes.push_back(std::move(child));
  }
  for (ListedObject& object : listing->objects) {
    Node child;
    child.parent = id;
    child.name = last_segment(object.key);
    child.key = std::move(object.key);
    child.size = object.size;
    child.updated = std::move(object.updated);
    child.is_object = true;
    ids.push_back(state_->nodes.size());
    state_->nodes.push_back(std::move(child));
  }
  state_->nodes[id].children = ids;
  return ids;
}

AdapterText ObjstoreAdapter::name(NodeId id) const {
  const Node* n = state_->node(id);
  if (n == nullptr || !n->name) return {};
  return AdapterText(*n->name);
}

std::optional<NodeId> ObjstoreAdapter::parent(NodeId id) const {
  const Node* n = state_->node(id);
  return n == nullptr ? std::nullopt : n->parent;
}

std::vector<AdapterText> ObjstoreAdapter::traits(NodeId id) const {
  const Node* n = state_->node(id);
  if (n == nullptr || id == 0) return {};
  return {AdapterText::lend(n->is_object ? "object" : "prefix")};
}

std::expected<std::string, std::string> ObjstoreAdapter::content(NodeId id) const {
  const Node* n = state_->node(id);
  if (n == nullptr || !n->is_object) return std::unexpected(std::string("not an object"));
  if (n->content) return *n->content;
  const std::string key = n->key;
  auto body = state_->bucket.send_request(state_->bucket.object_url(key));
  if (!body) return std::unexpected(std::move(body.error()));
  state_->nodes[id].content = *body;
  return std::move(*body);
}

std::optional<Value> ObjstoreAdapter::default_value(NodeId id) const {
  const Node* n = state_->node(id);
  if (n == nullptr || !n->is_object) return std::nullopt;
  if (n->content) return Value::of_text(*n->content);
  auto text = content(id);
  if (!text) {
    value::record_diagnostic("objstore: reading " + n->key + ": " + text.error());
    return std::nullopt;
  }
  return Value::of_text(std::move(*text));
}

std::optional<Value> ObjstoreAdapter::metadata(NodeId id, std::string_view key) const {
  const Node* n = state_->node(id);
  if (n == nullptr) return std::nullopt;
  if (key == "key") return Value::of_text(n->key);
  if (key == "size" && n->is_object && n->size) return quantity::from_bytes(*n->size);
  if (key == "updated" && n->is_object && n->updated) return Value::of_text(*n->updated);
  return std::nullopt;
}

}  // namespace vesko::objstore
