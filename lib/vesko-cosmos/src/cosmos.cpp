// The node arena over the answers and the adapter's operations. Nodes point
// into the parsed pages, which the adapter keeps, so a member costs a node,
// not a copy of its value.

#include <algorithm>
#include <deque>
#include <map>

#include "adapter/remote_paths.hpp"
#include "target/target.hpp"
#include "value/value.hpp"
#include "vesko-cosmos/src/cosmos.hpp"
#include "vesko-cypher/src/json_value.hpp"

namespace vesko::cosmos {

namespace {

// The kind decides what a node answers: property() serves Document and Field, metadata() only
// Document, default_value() only Field. System members are hidden at Document level alone.
enum class Kind : std::uint8_t { Root, Collection, Document, Field };

// For a Document or Field, value is a view into a parsed tape, so the page it came from has to be
// in State::pages for as long as the node exists. Root and Collection nodes leave value unset, and
// code must check kind before reading it.
struct CosmosNode {
  std::optional<NodeId> parent;
  std::optional<std::string> name;
  Kind kind = Kind::Root;
  simdjson::dom::element value;  // Document and Field
  // The children once listed: made one after another, so a range of ids.
  bool listed = false;
  // Why a collection's listing holds only part of its documents: said again
  // whenever the kept listing answers.
  std::optional<std::string> short_read;
  // Both numbers mean something only once listed is true. With first_child 3 and child_count 2 the
  // children are 3 and 4; a count of 0 is a listed node without children.
  std::size_t child_count = 0;
  NodeId first_child = 0;

  std::vector<NodeId> child_ids() const {
    std::vector<NodeId> out(child_count);
    for (std::size_t k = 0; k < child_count; ++k) out[k] = first_child + k;
    return out;
  }
};

bool is_scalar(simdjson::dom::element e) {
  const auto t = e.type();
  return t != simdjson::dom::element_type::ARRAY && t != simdjson::dom::element_type::OBJECT;
}

// An array or object gives nullopt, so callers treat it as having no value; its content is reached
// through children(). JSON null is a scalar and goes on to json_to_value.
std::optional<Value> scalar_value(simdjson::dom::element e) {
  if (!is_scalar(e)) return std::nullopt;
  return cypher::json_to_value(e);
}

// The empty check comes first because front() on an empty view is undefined.
bool system_member(std::string_view key) { return !key.empty() && key.front() == '_'; }

// A member by its exact name (a name holding "/" or "~" is one member, not
// a path), or an array element by its decimal index.
std::optional<simdjson::dom::element> member(simdjson::dom::element value, std::string_view name) {
  // Objects are scanned in order, so of two members with the same key the first is returned.
  simdjson::dom::object object;
  if (value.get(object) == simdjson::SUCCESS) {
    for (auto field : object) {
      if (field.key == name) return field.value;
    }
    return std::nullopt;
  }
  simdjson::dom::array array;
  // Eighteen digits at most keep the index below 10^18, which a 64-bit size_t holds, so the sum
  // below cannot wrap. Leading zeros pass: "01" is element 1.
  if (value.get(array) != simdjson::SUCCESS || name.empty() || name.size() > 18) return std::nullopt;
  std::size_t index = 0;
  for (const char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    index = index * 10 + static_cast<std::size_t>(c - '0');
  }
  simdjson::dom::element element;
  if (array.at(index).get(element) != simdjson::SUCCESS) return std::nullopt;
  return element;
}

// A missing id and one that is not a string both give the empty string, so such a document is
// still listed, under an empty name, and sorts first.
std::string id_of(simdjson::dom::element document) {
  std::string_view id;
  if (document.at_pointer("/id").get(id) == simdjson::SUCCESS) return std::string(id);
  return {};
}

}  // namespace

// The nodes sit in a deque because push_back there leaves references to existing elements valid:
// children() holds a node pointer while it appends. An id is an index into it, so nodes must not
// be removed or reordered. The pages are held by unique_ptr because a simdjson element refers to
// its document object by address, which has to stay put when the vector grows.
struct CosmosAdapter::State {
  explicit State(Client c) : client(std::move(c)) {}
  Client client;
  std::deque<CosmosNode> nodes;
  std::vector<std::unique_ptr<simdjson::dom::document>> pages;
  // Resolutions by collection and id text: a predicate over many documents
  // reaches the same document again without a request or a new node.
  std::map<std::pair<std::string, std::string>, NodeId> resolved;

  const CosmosNode* node(NodeId id) const { return id < nodes.size() ? &nodes[id] : nullptr; }
  NodeId append(CosmosNode n) {
    nodes.push_back(std::move(n));
    return nodes.size() - 1;
  }
};

// The special members are defined here, where State is complete; unique_ptr<State> could not
// destroy it from the header's forward declaration.
CosmosAdapter::CosmosAdapter(std::unique_ptr<State> state) : state_(std::move(state)) {}
CosmosAdapter::CosmosAdapter(CosmosAdapter&&) noexcept = default;
CosmosAdapter& CosmosAdapter::operator=(CosmosAdapter&&) noexcept = default;
CosmosAdapter::~CosmosAdapter() = default;

// The target is checked before the key is read, so with both wrong the caller hears about the
// target. Neither failure sends a request.
std::expected<CosmosAdapter, CosmosError> CosmosAdapter::open(std::string_view text) {
  auto target = parse_target(text);
  if (!target) return std::unexpected(std::move(target.error()));
  auto key = read_key();
  if (!key) return std::unexpected(std::move(key.error()));
  return open_with(Client(std::move(*key), std::move(*target)));
}

std::expected<CosmosAdapter, CosmosError> CosmosAdapter::open_with(Client client) {
  auto state = std::make_unique<State>(std::move(client));
  // The root has to be the first node: root() returns 0, and resolve() reads the collections from
  // nodes[0].
  state->nodes.emplace_back();
  auto ids = state->client.list_collections();
  if (!ids) return std::unexpected(std::move(ids.error()));
  std::stable_sort(ids->begin(), ids->end());
  const NodeId first = state->nodes.size();
  for (std::string& id : *ids) {
    CosmosNode n;
    n.parent = 0;
    n.kind = Kind::Collection;
    n.name = std::move(id);
    state->append(std::move(n));
  }
  // The root is listed from the start, so children(0) answers from the kept range and sends
  // nothing. A collection added on the service later does not appear in this adapter.
  state->nodes[0].listed = true;
  state->nodes[0].first_child = first;
  state->nodes[0].child_count = ids->size();
  return CosmosAdapter(std::move(state));
}

// Const covers only the pointer to the state: the first visit to a node may send requests, and it
// appends nodes and keeps pages. Later visits return the same ids. An unknown id gives an empty
// list.
std::vector<NodeId> CosmosAdapter::children(NodeId id) const {
  const CosmosNode* n = state_->node(id);
  if (n == nullptr) return {};
  if (n->listed) {
    if (n->short_read) value::record_diagnostic(*n->short_read);
    return n->child_ids();
  }
  // Every child is appended below, one after another, from here on.
  const NodeId first = state_->nodes.size();
  std::size_t made = 0;
  std::optional<std::string> short_read;
  switch (n->kind) {
    case Kind::Root:
      break;
    case Kind::Collection: {
      const std::string collection = *n->name;
      auto pages = state_->client.list_documents(collection);
      if (!pages) {
        // Nothing is stored: the next visit asks again, and the run says
        // why this one saw no documents.
        const std::string how = pages.error().after_first_page ? " truncated mid-pagination: " : ": ";
        value::record_diagnostic("cosmos: listing " + collection + how + pages.error().error.display());
        return {};
      }
      if (pages->stopped) {
        // A listing cut short names where it was read.
        short_read = "cosmos: listing " + collection + " at " +
                     target::redact_target(state_->client.target().endpoint) + ": " + *pages->stopped;
        value::record_diagnostic(*short_read);
      }
      // Documents of all pages are gathered before sorting, so the order runs over the whole
      // collection and not page by page.
      std::vector<std::pair<std::string, simdjson::dom::element>> documents;
      for (Answer& page : pages->pages) {
        simdjson::dom::array array;
        if (page.root.at_pointer("/Documents").get(array) == simdjson::SUCCESS) {
          for (simdjson::dom::element e : array) documents.emplace_back(id_of(e), e);
        }
        // Moving the unique_ptr leaves the parsed document where it is on the heap, so the
        // elements gathered above still point into it.
        state_->pages.push_back(std::move(page.document));
      }
      std::stable_sort(documents.begin(), documents.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      for (auto& [name, document] : documents) {
        CosmosNode child;
        child.parent = id;
        child.kind = Kind::Document;
        child.name = std::move(name);
        child.value = document;
        state_->append(std::move(child));
        ++made;
      }
      break;
    }
    case Kind::Document:
    case Kind::Field: {
      const bool document = n->kind == Kind::Document;
      const simdjson::dom::element value = n->value;
      simdjson::dom::object object;
      simdjson::dom::array array;
      if (value.get(object) == simdjson::SUCCESS) {
        for (auto field : object) {
          // Only the document's own members are filtered; a nested object keeps its keys that
          // begin with "_".
          if (document && system_member(field.key)) continue;
          CosmosNode child;
          child.parent = id;
          child.kind = Kind::Field;
          child.name = std::string(field.key);
          child.value = field.value;
          state_->append(std::move(child));
          ++made;
        }
      } else if (value.get(array) == simdjson::SUCCESS) {
        // Elements get no name, so name() is empty for them and they are told apart by their
        // position.
        for (simdjson::dom::element e : array) {
          CosmosNode child;
          child.parent = id;
          child.kind = Kind::Field;
          child.value = e;
          state_->append(std::move(child));
          ++made;
        }
      }
      break;
    }
  }
  // Reached only when the listing succeeded. A scalar field matched neither branch above and is
  // stored as listed with no children.
  CosmosNode& listed = state_->nodes[id];
  listed.listed = true;
  listed.short_read = std::move(short_read);
  listed.first_child = first;
  listed.child_count = made;
  return listed.child_ids();
}

AdapterText CosmosAdapter::name(NodeId id) const {
  const CosmosNode* n = state_->node(id);
  if (n == nullptr || !n->name) return {};
  return AdapterText::lend(*n->name);
}

bool CosmosAdapter::has_name(NodeId id, std::string_view name) const {
  const CosmosNode* n = state_->node(id);
  return n != nullptr && n->name && *n->name == name;
}

std::optional<NodeId> CosmosAdapter::parent(NodeId id) const {
  const CosmosNode* n = state_->node(id);
  return n == nullptr ? std::nullopt : n->parent;
}

std::vector<AdapterText> CosmosAdapter::traits(NodeId id) const {
  const CosmosNode* n = state_->node(id);
  if (n == nullptr) return {};
  if (n->kind == Kind::Collection) return {AdapterText::lend("container")};
  if (n->kind == Kind::Document) return {AdapterText::lend("document")};
  return {};
}

std::optional<Value> CosmosAdapter::property(NodeId id, std::string_view name) const {
  const CosmosNode* n = state_->node(id);
  if (n == nullptr || (n->kind != Kind::Document && n->kind != Kind::Field)) return std::nullopt;
  if (n->kind == Kind::Document && system_member(name)) return std::nullopt;
  // On an array the name is read as an index, so property(tags, "1") is its second element.
  auto found = member(n->value, name);
  if (!found) return std::nullopt;
  return scalar_value(*found);
}

std::optional<Value> CosmosAdapter::default_value(NodeId id) const {
  const CosmosNode* n = state_->node(id);
  if (n == nullptr || n->kind != Kind::Field) return std::nullopt;
  return scalar_value(n->value);
}

std::optional<Value> CosmosAdapter::metadata(NodeId id, std::string_view key) const {
  const CosmosNode* n = state_->node(id);
  if (n == nullptr || n->kind != Kind::Document) return std::nullopt;
  // The list of keys is closed: "ts" reads "_ts", while any other system member stays out of reach
  // here.
  if (key != "etag" && key != "rid" && key != "ts") return std::nullopt;
  auto found = member(n->value, "_" + std::string(key));
  if (!found) return std::nullopt;
  return scalar_value(*found);
}

AdapterText CosmosAdapter::container_label(NodeId id) const {
  const CosmosNode* n = state_->node(id);
  if (n == nullptr || !n->parent) return {};
  return name(*n->parent);
}

bool CosmosAdapter::contains_node(NodeId id) const { return id < state_->nodes.size(); }

std::string CosmosAdapter::locator(NodeId id) const {
  return adapter::slash_locator(
      id, [&](NodeId n) { return n < state_->nodes.size() ? &state_->nodes[n].name : nullptr; },
      [&](NodeId n) { return state_->nodes[n].parent; });
}

std::optional<NodeId> CosmosAdapter::resolve(NodeId id, std::string_view property_name,
                                             std::optional<std::string_view> label) const {
  // Going through property() means a system member, an array or an object cannot start a
  // reference.
  auto value = property(id, property_name);
  if (!value) return std::nullopt;
  const std::vector<std::string> candidates = adapter::reference_candidates(property_name, label);
  // Ids are text, so the number 7 looks for "7", and the string "7" shares its entry in resolved.
  // Null looks for the empty id.
  const std::string wanted = value->is_null() ? std::string() : value::display_text(*value);
  const std::vector<NodeId> collections = state_->nodes[0].child_ids();
  for (const std::string& candidate : candidates) {
    // A candidate that was not among the collections at open is skipped before any request is
    // sent.
    const bool known = std::any_of(collections.begin(), collections.end(),
                                   [&](NodeId c) { return state_->nodes[c].name == candidate; });
    if (!known) continue;
    if (auto hit = state_->resolved.find({candidate, wanted}); hit != state_->resolved.end()) return hit->second;
    auto found = state_->client.find_document(candidate, wanted);
    // A failed request and an empty result both move on to the next candidate. Neither is
    // remembered, so a later call asks again.
    if (!found || !*found) continue;
    Answer& answer = **found;
    CosmosNode document;
    document.kind = Kind::Document;
    // The node takes its name from the answer and gets no parent, so it has no container label. It
    // is separate from the node that a listing of its collection makes for the same document.
    document.name = id_of(answer.root);
    document.value = answer.root;
    state_->pages.push_back(std::move(answer.document));
    const NodeId new_id = state_->append(std::move(document));
    state_->resolved.emplace(std::make_pair(candidate, wanted), new_id);
    return new_id;
  }
  return std::nullopt;
}

}  // namespace vesko::cosmos
