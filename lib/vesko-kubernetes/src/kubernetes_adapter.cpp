#include "target/target.hpp"
#include "vesko-kubernetes/src/kubernetes_adapter.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <thread>
#include <unordered_map>
#include <utility>

#include <simdjson.h>

#include "encoding/utf8.hpp"
#include "platform/child.hpp"
#include "platform/wait.hpp"
#include "value/temporal.hpp"
#include "vesko-http/src/agent.hpp"
#include "vesko-redis/src/payload.hpp"

namespace vesko::kubernetes {

using redis::Payload;

namespace {

// Group documents read at once during discovery.
constexpr std::size_t kDiscoveryWorkers = 8;

std::string kube_lossy(std::string_view bytes) {
  if (utf8::valid(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) utf8::append(out, utf8::next(bytes, i));
  return out;
}

std::string_view kube_trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

struct Runner {
  std::string program;
  std::optional<std::string> context;
  std::chrono::milliseconds wall{std::chrono::seconds(120)};
};

// One kubectl run; its standard output, or the failure's message.
std::expected<std::string, std::string> run_kubectl(const Runner& runner, std::string_view path) {
  platform::ChildSpec spec;
  spec.program = runner.program;
  if (runner.context) spec.args = {"--context", *runner.context};
  spec.args.insert(spec.args.end(), {"get", "--raw", std::string(path)});
  spec.limits.wall = runner.wall;
  spec.limits.output_cap = kOutputCap;
  spec.keep_error = true;
  auto exit = platform::run_child(spec);
  if (!exit) {
    const auto& e = exit.error();
    const std::string what = "get --raw " + std::string(path);
    switch (e.kind) {
      case platform::ChildFailure::NotFound: return std::unexpected("running " + runner.program + ": no such program");
      case platform::ChildFailure::CannotStart: return std::unexpected("running " + runner.program + ": " + e.detail);
      case platform::ChildFailure::TimedOut:
        return std::unexpected(what + ": " + platform::no_within(runner.wall) + "; stopped");
      case platform::ChildFailure::TooMuchOutput:
        return std::unexpected(what + ": answer longer than " + std::to_string(kOutputCap) + " bytes; stopped");
      case platform::ChildFailure::Interrupted: return std::unexpected(what + ": interrupted");
      case platform::ChildFailure::WaitFailed:
        return std::unexpected("running " + runner.program + ": " + e.detail);
    }
  }
  if (!exit->success()) {
    return std::unexpected("get --raw " + std::string(path) + ": " + std::string(kube_trim(kube_lossy(exit->error))));
  }
  return std::move(exit->output);
}

simdjson::dom::parser& kube_parser() {
  thread_local simdjson::dom::parser parser = [] {
    simdjson::dom::parser p;
    // A failed allocation here is retried, and reported, by the first parse.
    if (p.allocate(simdjson::SIMDJSON_PADDING, redis::kMaxJsonDepth) != simdjson::SUCCESS) return p;
    return p;
  }();
  return parser;
}

// The document of one answer; valid until the next parse on this thread.
std::expected<simdjson::dom::element, std::string> parse_answer(std::string_view path, std::string_view text) {
  thread_local simdjson::padded_string padded;
  padded = simdjson::padded_string(text);
  simdjson::dom::element root;
  if (auto err = kube_parser().parse(padded).get(root); err != simdjson::SUCCESS) {
    return std::unexpected("decoding " + std::string(path) + ": " + simdjson::error_message(err));
  }
  return root;
}

std::optional<std::string_view> string_at(simdjson::dom::element e, std::string_view pointer) {
  std::string_view out;
  if (e.at_pointer(pointer).get_string().get(out) != simdjson::SUCCESS) return std::nullopt;
  return out;
}

std::optional<std::string> owned_at(simdjson::dom::element e, std::string_view pointer) {
  auto s = string_at(e, pointer);
  if (!s) return std::nullopt;
  return std::string(*s);
}

// Whether a name from a document may stand as one segment of a request path.
bool plain_segment(std::string_view name) {
  return !name.empty() && name.find_first_of("/?#") == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

struct KubeObject {
  Payload fields;  // Fields of every top-level member; empty when the item is no object
  std::string name;
  std::string kind;
  std::vector<std::pair<std::string, std::string>> owner_refs;  // (kind, name)
  std::vector<std::pair<std::string, std::string>> labels;
  std::optional<std::string> ns, uid, phase, node_name;
  std::optional<Value> created;
};

std::shared_ptr<const KubeObject> object_from_item(simdjson::dom::element item, const KubeResource& resource) {
  auto name = string_at(item, "/metadata/name");
  if (!name) return nullptr;
  auto out = std::make_shared<KubeObject>();
  out->fields.kind = Payload::Kind::Fields;
  if (item.is_object()) out->fields = redis::payload_from_json(item, {.instants = true});
  out->name = std::string(*name);
  out->kind = std::string(string_at(item, "/kind").value_or(resource.kind));
  simdjson::dom::array owners;
  if (item.at_pointer("/metadata/ownerReferences").get_array().get(owners) == simdjson::SUCCESS) {
    for (auto o : owners) {
      auto k = string_at(o, "/kind");
      auto n = string_at(o, "/name");
      if (k && n) out->owner_refs.emplace_back(*k, *n);
    }
  }
  simdjson::dom::object labels;
  if (item.at_pointer("/metadata/labels").get_object().get(labels) == simdjson::SUCCESS) {
    for (auto field : labels) {
      std::string_view v;
      if (field.value.get_string().get(v) == simdjson::SUCCESS) out->labels.emplace_back(field.key, v);
    }
  }
  out->ns = owned_at(item, "/metadata/namespace");
  out->uid = owned_at(item, "/metadata/uid");
  out->phase = owned_at(item, "/status/phase");
  out->node_name = owned_at(item, "/spec/nodeName");
  if (auto c = string_at(item, "/metadata/creationTimestamp"); c && c->find('T') != std::string_view::npos) {
    if (auto t = temporal::parse_instant(*c)) out->created = Value::of_instant(*t);
  }
  return out;
}

enum class Kind : std::uint8_t { Root, Resource, Object, Member };

struct KubeNode {
  std::optional<NodeId> parent;
  std::optional<std::string> name;
  Kind kind = Kind::Root;
  std::size_t resource = 0;        // Resource
  std::optional<std::string> ns;   // Resource
  std::string key;                 // Object
  std::shared_ptr<const KubeObject> holder;  // Member: the record its value lives in
  const Payload* value = nullptr;            // Member
  std::optional<std::vector<NodeId>> children;
};

}  // namespace

struct KubernetesAdapter::State {
  Runner runner;
  std::vector<KubeResource> resources;
  std::unordered_map<std::string, std::size_t> kinds;
  std::vector<KubeNode> nodes;
  std::unordered_map<std::string, std::shared_ptr<const KubeObject>> objects;
  std::unordered_map<std::string, NodeId> object_nodes;
  std::map<std::pair<std::size_t, std::optional<std::string>>, NodeId> containers;

  std::expected<std::string, KubernetesError> get_raw_text(std::string_view path) const {
    auto out = run_kubectl(runner, path);
    if (!out) return std::unexpected(KubernetesError::kubectl(std::move(out.error())));
    return std::move(*out);
  }

  void report(std::string_view path, const KubernetesError& e) const {
    value::record_diagnostic("kubernetes: reading " + std::string(path) + ": " + e.display());
  }

  std::string list_path(std::size_t index, const std::optional<std::string>& ns) const {
    const KubeResource& r = resources[index];
    std::string prefix = r.api_group.empty() ? "/api/" + r.version : "/apis/" + r.api_group + "/" + r.version;
    if (ns) return prefix + "/namespaces/" + *ns + "/" + r.name;
    return prefix + "/" + r.name;
  }

  static std::string object_key(const KubeResource& r, const std::optional<std::string>& ns, std::string_view name) {
    return r.name + "." + r.api_group + "|" + (ns ? *ns : std::string("-")) + "|" + std::string(name);
  }

  NodeId add_node(KubeNode node) {
    nodes.push_back(std::move(node));
    return nodes.size() - 1;
  }

  NodeId register_object(std::shared_ptr<const KubeObject> object, std::size_t index, std::optional<NodeId> parent) {
    std::string key = object_key(resources[index], object->ns, object->name);
    KubeNode node;
    node.parent = parent;
    node.name = object->name;
    node.kind = Kind::Object;
    node.key = key;
    objects[key] = std::move(object);
    const NodeId id = add_node(std::move(node));
    object_nodes[std::move(key)] = id;
    return id;
  }

  std::shared_ptr<const KubeObject> cached(const std::string& key) const {
    auto it = objects.find(key);
    return it == objects.end() ? nullptr : it->second;
  }

  std::optional<NodeId> find_object(std::size_t index, const std::optional<std::string>& ns, std::string_view name) {
    const std::string key = object_key(resources[index], ns, name);
    if (auto it = object_nodes.find(key); it != object_nodes.end()) return it->second;
    const std::string path = list_path(index, ns) + "/" + std::string(name);
    if (!plain_segment(name) || (ns && !plain_segment(*ns))) {
      report(path, KubernetesError::kubectl("the name is not one path segment; not read"));
      return std::nullopt;
    }
    auto text = get_raw_text(path);
    if (!text) {
      report(path, text.error());
      return std::nullopt;
    }
    auto doc = parse_answer(path, *text);
    if (!doc) {
      report(path, KubernetesError::kubectl(std::move(doc.error())));
      return std::nullopt;
    }
    auto object = object_from_item(*doc, resources[index]);
    if (!object) return std::nullopt;
    std::optional<NodeId> parent;
    if (ns) {
      if (auto it = containers.find({index, ns}); it != containers.end()) parent = it->second;
    }
    if (!parent) {
      if (auto it = containers.find({index, std::nullopt}); it != containers.end()) parent = it->second;
    }
    return register_object(std::move(object), index, parent);
  }

  std::optional<NodeId> find_by_kind(const KubeObject& referrer, const std::string& kind, std::string_view name) {
    auto it = kinds.find(kind);
    if (it == kinds.end()) return std::nullopt;
    std::optional<std::string> ns;
    if (resources[it->second].namespaced) ns = referrer.ns;
    return find_object(it->second, ns, name);
  }

  std::vector<NodeId> member_nodes(NodeId parent, const std::shared_ptr<const KubeObject>& holder, const Payload& p) {
    std::vector<NodeId> out;
    if (p.kind == Payload::Kind::Plain) return out;
    out.reserve(p.items.size());
    for (std::size_t i = 0; i < p.items.size(); ++i) {
      KubeNode node;
      node.parent = parent;
      node.name = p.kind == Payload::Kind::Fields ? p.names[i] : std::to_string(i);
      node.kind = Kind::Member;
      node.holder = holder;
      node.value = &p.items[i];
      out.push_back(add_node(std::move(node)));
    }
    return out;
  }

  // The children, or none when they could not be read (nothing stored then).
  std::optional<std::vector<NodeId>> compute_children(NodeId id) {
    const Kind kind = nodes[id].kind;
    std::vector<NodeId> out;
    switch (kind) {
      case Kind::Root:
        for (std::size_t i = 0; i < resources.size(); ++i) {
          KubeNode node;
          node.parent = id;
          node.name = resources[i].key;
          node.kind = Kind::Resource;
          node.resource = i;
          const NodeId child = add_node(std::move(node));
          containers[{i, std::nullopt}] = child;
          out.push_back(child);
        }
        break;
      case Kind::Resource: {
        const std::size_t index = nodes[id].resource;
        const std::optional<std::string> ns = nodes[id].ns;
        const std::string path = list_path(index, ns);
        if (ns && !plain_segment(*ns)) {
          report(path, KubernetesError::kubectl("the namespace is not one path segment; not read"));
          return std::nullopt;
        }
        auto text = get_raw_text(path);
        if (!text) {
          report(path, text.error());
          return std::nullopt;
        }
        auto doc = parse_answer(path, *text);
        if (!doc) {
          report(path, KubernetesError::kubectl(std::move(doc.error())));
          return std::nullopt;
        }
        simdjson::dom::array items;
        if (doc->at_pointer("/items").get_array().get(items) == simdjson::SUCCESS) {
          std::vector<std::shared_ptr<const KubeObject>> read;
          read.reserve(items.size());
          for (auto item : items) {
            if (auto o = object_from_item(item, resources[index])) read.push_back(std::move(o));
          }
          out.reserve(read.size());
          for (auto& o : read) out.push_back(register_object(std::move(o), index, id));
        }
        break;
      }
      case Kind::Object: {
        auto record = cached(nodes[id].key);
        if (!record) break;
        out = member_nodes(id, record, record->fields);
        if (record->kind == "Namespace") {
          for (std::size_t i = 0; i < resources.size(); ++i) {
            if (!resources[i].namespaced) continue;
            KubeNode node;
            node.parent = id;
            node.name = resources[i].key;
            node.kind = Kind::Resource;
            node.resource = i;
            node.ns = record->name;
            const NodeId child = add_node(std::move(node));
            containers[{i, record->name}] = child;
            out.push_back(child);
          }
        }
        break;
      }
      case Kind::Member: {
        auto holder = nodes[id].holder;
        out = member_nodes(id, holder, *nodes[id].value);
        break;
      }
    }
    return out;
  }
};

namespace {

// The resources of one discovery document, appended in its order.
void take_resources(simdjson::dom::element doc, std::vector<KubeResource>& out,
                    std::unordered_map<std::string, bool>& seen) {
  const std::string group_version(string_at(doc, "/groupVersion").value_or("v1"));
  std::string group, version = group_version;
  if (auto slash = group_version.find('/'); slash != std::string::npos) {
    group = group_version.substr(0, slash);
    version = group_version.substr(slash + 1);
  }
  simdjson::dom::array entries;
  if (doc.at_pointer("/resources").get_array().get(entries) != simdjson::SUCCESS) return;
  for (auto entry : entries) {
    auto name = string_at(entry, "/name");
    if (!name || name->find('/') != std::string_view::npos) continue;
    simdjson::dom::array verbs;
    if (entry.at_pointer("/verbs").get_array().get(verbs) != simdjson::SUCCESS) continue;
    bool lists = false;
    for (auto v : verbs) {
      std::string_view s;
      if (v.get_string().get(s) == simdjson::SUCCESS && s == "list") lists = true;
    }
    if (!lists) continue;
    KubeResource r;
    r.name = std::string(*name);
    r.kind = std::string(string_at(entry, "/kind").value_or(""));
    bool namespaced = false;
    if (entry.at_pointer("/namespaced").get_bool().get(namespaced) != simdjson::SUCCESS) namespaced = false;
    r.namespaced = namespaced;
    r.api_group = group;
    r.version = version;
    const std::string trimmed(kube_trim(r.name));
    r.key = seen.contains(trimmed) ? r.name + "." + group : r.name;
    seen[trimmed] = true;
    out.push_back(std::move(r));
  }
}

// Runs the group documents a few at a time; each answer (or failure) in
// request order. The host's lock is released while the workers run; each
// run keeps its own wall limit.
std::vector<std::expected<std::string, std::string>> run_all(const Runner& runner,
                                                              const std::vector<std::string>& paths) {
  std::vector<std::expected<std::string, std::string>> out(paths.size(), std::unexpected(std::string()));
  if (paths.empty()) return out;
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < paths.size(); i = next++) out[i] = run_kubectl(runner, paths[i]);
  };
  const std::size_t n = std::min(kDiscoveryWorkers, paths.size());
  platform::LockReleased unlocked;
  std::vector<std::thread> workers;
  workers.reserve(n);
  for (std::size_t i = 0; i < n; ++i) workers.emplace_back(work);
  for (auto& t : workers) t.join();
  return out;
}

}  // namespace

KubernetesAdapter::KubernetesAdapter(std::unique_ptr<State> state) : state_(std::move(state)) {}
KubernetesAdapter::KubernetesAdapter(KubernetesAdapter&&) noexcept = default;
KubernetesAdapter& KubernetesAdapter::operator=(KubernetesAdapter&&) noexcept = default;
KubernetesAdapter::~KubernetesAdapter() = default;

std::expected<KubernetesAdapter, KubernetesError> KubernetesAdapter::open(std::string_view target) {
  if (target.size() < 4) return std::unexpected(KubernetesError::target(target::redact_target(target)));
  std::string_view rest;
  if (target.starts_with("k8s:")) {
    rest = target.substr(4);
  } else if (target.size() >= 11 && target.starts_with("kubernetes:")) {
    rest = target.substr(11);
  } else {
    return std::unexpected(KubernetesError::target(target::redact_target(target)));
  }
  auto state = std::make_unique<State>();
  if (!rest.empty()) {
    // A context that looks like an option is never handed to kubectl.
    if (rest.starts_with('-')) return std::unexpected(KubernetesError::target(target::redact_target(target)));
    state->runner.context = std::string(rest);
  }
  const char* env = std::getenv("VESKO_KUBECTL");
  state->runner.program = env != nullptr && utf8::valid(env) ? std::string(env) : std::string("kubectl");
  state->runner.wall = http::timeout_from_environment();
  state->nodes.emplace_back();

  std::vector<KubeResource> found;
  std::unordered_map<std::string, bool> seen;
  {
    auto core = state->get_raw_text("/api/v1");
    if (!core) return std::unexpected(std::move(core.error()));
    auto doc = parse_answer("/api/v1", *core);
    if (!doc) return std::unexpected(KubernetesError::kubectl(std::move(doc.error())));
    take_resources(*doc, found, seen);
  }
  std::vector<std::string> group_paths;
  if (auto apis = state->get_raw_text("/apis")) {
    if (auto doc = parse_answer("/apis", *apis)) {
      simdjson::dom::array groups;
      if (doc->at_pointer("/groups").get_array().get(groups) == simdjson::SUCCESS) {
        for (auto g : groups) {
          if (auto gv = string_at(g, "/preferredVersion/groupVersion")) group_paths.push_back("/apis/" + std::string(*gv));
        }
      }
    }
  }
  auto answers = run_all(state->runner, group_paths);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (!answers[i]) continue;
    if (auto doc = parse_answer(group_paths[i], *answers[i])) take_resources(*doc, found, seen);
  }
  std::stable_sort(found.begin(), found.end(), [](const KubeResource& a, const KubeResource& b) { return a.key < b.key; });
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (!found[i].kind.empty()) state->kinds.try_emplace(found[i].kind, i);
  }
  if (found.empty()) return std::unexpected(KubernetesError::kubectl("discovery returned no listable resources"));
  state->resources = std::move(found);
  return KubernetesAdapter(std::move(state));
}

const std::vector<KubeResource>& KubernetesAdapter::resources() const { return state_->resources; }

std::vector<NodeId> KubernetesAdapter::children(NodeId node) const {
  if (node >= state_->nodes.size()) return {};
  if (state_->nodes[node].children) return *state_->nodes[node].children;
  auto computed = state_->compute_children(node);
  if (!computed) return {};
  state_->nodes[node].children = *computed;
  return std::move(*computed);
}

AdapterText KubernetesAdapter::name(NodeId node) const {
  if (node >= state_->nodes.size() || !state_->nodes[node].name) return std::nullopt;
  return AdapterText(*state_->nodes[node].name);
}

std::optional<NodeId> KubernetesAdapter::parent(NodeId node) const {
  if (node >= state_->nodes.size()) return std::nullopt;
  return state_->nodes[node].parent;
}

std::vector<AdapterText> KubernetesAdapter::traits(NodeId node) const {
  if (node >= state_->nodes.size()) return {};
  const KubeNode& n = state_->nodes[node];
  switch (n.kind) {
    case Kind::Root: return {};
    case Kind::Resource: return {AdapterText(std::string("resource"))};
    case Kind::Object: {
      auto record = state_->cached(n.key);
      if (!record) return {};
      return {AdapterText(record->kind)};
    }
    case Kind::Member: {
      const Payload& p = *n.value;
      if (p.kind == Payload::Kind::Fields) return {AdapterText(std::string("map"))};
      if (p.kind == Payload::Kind::Items) return {AdapterText(std::string("array"))};
      switch (p.value.kind()) {
        case ValueKind::Null: return {AdapterText(std::string("null"))};
        case ValueKind::Bool: return {AdapterText(std::string("boolean"))};
        case ValueKind::Int:
        case ValueKind::Float: return {AdapterText(std::string("number"))};
        case ValueKind::Instant: return {AdapterText(std::string("instant"))};
        default: return {AdapterText(std::string("string"))};
      }
    }
  }
  return {};
}

std::optional<Value> KubernetesAdapter::property(NodeId node, std::string_view name) const {
  if (node >= state_->nodes.size() || state_->nodes[node].kind != Kind::Object) return std::nullopt;
  auto record = state_->cached(state_->nodes[node].key);
  if (!record) return std::nullopt;
  const auto text = [](const std::optional<std::string>& s) -> std::optional<Value> {
    if (!s) return std::nullopt;
    return Value::of_text(*s);
  };
  if (name == "uid") return text(record->uid);
  if (name == "name") return Value::of_text(record->name);
  if (name == "kind") return Value::of_text(record->kind);
  if (name == "node") return text(record->node_name);
  if (name == "phase") return text(record->phase);
  if (name == "owner") {
    if (record->owner_refs.empty()) return std::nullopt;
    return Value::of_text(record->owner_refs[0].first + "/" + record->owner_refs[0].second);
  }
  if (name == "created") return record->created;
  if (name == "namespace") return text(record->ns);
  for (const auto& [k, v] : record->labels) {
    if (k == name) return Value::of_text(v);
  }
  return std::nullopt;
}

std::optional<Value> KubernetesAdapter::default_value(NodeId node) const {
  if (node >= state_->nodes.size()) return std::nullopt;
  const KubeNode& n = state_->nodes[node];
  if (n.kind != Kind::Member) return std::nullopt;
  return n.value->plain_value();
}

std::optional<Value> KubernetesAdapter::metadata(NodeId node, std::string_view key) const {
  if (node >= state_->nodes.size()) return std::nullopt;
  const KubeNode& n = state_->nodes[node];
  if (key == "path") return Value::of_text(locator(node));
  if (key == "n-fields") {
    if (n.kind != Kind::Object) return std::nullopt;
    auto record = state_->cached(n.key);
    if (!record) return std::nullopt;
    return Value::of_int(static_cast<std::int64_t>(record->fields.items.size()));
  }
  if (key == "length") {
    if (n.kind != Kind::Member) return std::nullopt;
    const Payload& p = *n.value;
    if (p.kind != Payload::Kind::Plain) return Value::of_int(static_cast<std::int64_t>(p.items.size()));
    if (p.value.is_text()) return Value::of_int(static_cast<std::int64_t>(utf8::count(p.value.text())));
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<Link> KubernetesAdapter::links(NodeId node) const {
  if (node >= state_->nodes.size() || state_->nodes[node].kind != Kind::Object) return {};
  auto record = state_->cached(state_->nodes[node].key);
  if (!record) return {};
  std::vector<Link> out;
  for (const auto& [kind, name] : record->owner_refs) {
    if (auto target = state_->find_by_kind(*record, kind, name)) out.push_back(Link{"owner", *target});
  }
  if (record->node_name) {
    if (auto it = state_->kinds.find("Node"); it != state_->kinds.end()) {
      if (auto target = state_->find_object(it->second, std::nullopt, *record->node_name)) {
        out.push_back(Link{"node", *target});
      }
    }
  }
  return out;
}

std::optional<NodeId> KubernetesAdapter::resolve(NodeId node, std::string_view property,
                                                 std::optional<std::string_view>) const {
  if (node >= state_->nodes.size() || state_->nodes[node].kind != Kind::Object) return std::nullopt;
  auto record = state_->cached(state_->nodes[node].key);
  if (!record) return std::nullopt;
  if (property == "node") {
    auto it = state_->kinds.find("Node");
    if (!record->node_name || it == state_->kinds.end()) return std::nullopt;
    return state_->find_object(it->second, std::nullopt, *record->node_name);
  }
  if (property == "owner") {
    if (record->owner_refs.empty()) return std::nullopt;
    return state_->find_by_kind(*record, record->owner_refs[0].first, record->owner_refs[0].second);
  }
  if (property == "namespace") {
    auto it = state_->kinds.find("Namespace");
    if (!record->ns || it == state_->kinds.end()) return std::nullopt;
    return state_->find_object(it->second, std::nullopt, *record->ns);
  }
  return std::nullopt;
}

std::string KubernetesAdapter::locator(NodeId node) const {
  std::vector<std::string_view> names;
  std::optional<NodeId> at = node;
  // The parent chain is a tree by construction; the bound guards ids handed in.
  for (std::size_t guard = 0; at && *at < state_->nodes.size() && guard <= state_->nodes.size(); ++guard) {
    const KubeNode& n = state_->nodes[*at];
    if (n.name) names.push_back(*n.name);
    at = n.parent;
  }
  std::string out;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    out += '/';
    out += *it;
  }
  return out.empty() ? "/" : out;
}

}  // namespace vesko::kubernetes
