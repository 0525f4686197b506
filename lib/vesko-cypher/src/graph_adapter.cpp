// The graph-store adapter's table walk, caches and failure rules.

#include <map>
#include <tuple>
#include <utility>

#include "vesko-cypher/src/graph_adapter.hpp"

namespace vesko::cypher {

using Kind = GraphNode<Member>::Kind;

struct GraphAdapter::Graph {
  std::string store;
  std::vector<std::string> keys;
  GraphTable<Member> table;
  std::optional<std::vector<std::string>> rel_types;
  LinkCache links;
  std::map<std::tuple<NodeId, std::string, NodeId>, Properties, std::less<>> link_properties;
};

GraphAdapter::GraphAdapter(std::string store, std::vector<std::string> keys) : graph_(std::make_unique<Graph>()) {
  graph_->store = std::move(store);
  graph_->keys = std::move(keys);
}
GraphAdapter::GraphAdapter(GraphAdapter&&) noexcept = default;
GraphAdapter& GraphAdapter::operator=(GraphAdapter&&) noexcept = default;
GraphAdapter::~GraphAdapter() = default;

void GraphAdapter::set_labels(std::vector<std::string> labels, LabelOrder order) {
  graph_->table = GraphTable<Member>(std::move(labels), order);
}

void GraphAdapter::set_rel_types(std::vector<std::string> types) { graph_->rel_types = std::move(types); }

const std::vector<std::string>& GraphAdapter::keys() const { return graph_->keys; }

const Member* GraphAdapter::member(NodeId node) const { return graph_->table.member(node); }

std::optional<bool> GraphAdapter::label_listed(NodeId node) const {
  const auto* n = graph_->table.node(node);
  if (n == nullptr || n->kind != Kind::Label) return std::nullopt;
  return n->children.has_value();
}

std::optional<NodeId> GraphAdapter::known(std::string_view id) const { return graph_->table.find(id); }

NodeId GraphAdapter::add_member(Member m, std::string fallback) const {
  std::string name;
  bool named = false;
  for (const auto& key : graph_->keys) {
    if (const Value* v = find_property(m.properties, key)) {
      value::write_text(*v, name);
      named = true;
      break;
    }
  }
  if (!named) name = std::move(fallback);
  std::string id = m.id;
  const std::vector<std::string> labels = m.labels;
  return graph_->table.add_member(std::move(id), std::move(name), labels, std::move(m));
}

bool GraphAdapter::knows_link(NodeId from, std::string_view type, NodeId to) const {
  return graph_->link_properties.contains(std::make_tuple(from, std::string(type), to));
}

void GraphAdapter::keep_link(NodeId from, std::string_view type, NodeId to, Properties properties) const {
  graph_->link_properties.try_emplace(std::make_tuple(from, std::string(type), to), std::move(properties));
}

bool GraphAdapter::has_links(NodeId node, bool incoming) const { return graph_->links.contains(node, incoming); }

void GraphAdapter::put_links(NodeId node, bool incoming, std::vector<Link> links) const {
  graph_->links.put(node, incoming, std::move(links));
}

std::string GraphAdapter::keyed_match(std::string_view label, const Value& key) const {
  const std::string condition = graph_->keys.empty()
                                    ? "id(m) = " + literal(key)
                                    : "m." + quote_name(graph_->keys.front()) + " = " + literal(key);
  return "MATCH (m:" + quote_name(label) + ") WHERE " + condition + " RETURN m LIMIT 1";
}

void GraphAdapter::note(std::string_view context, std::string_view error) const {
  std::string text = graph_->store;
  text += ": ";
  text += context;
  text += ": ";
  text += error;
  value::record_diagnostic(std::move(text));
}

std::string GraphAdapter::count_context(std::string_view) const { return "counting a label"; }

std::string GraphAdapter::locator(NodeId node) const { return graph_->table.locator(node); }
AdapterText GraphAdapter::name(NodeId node) const { return graph_->table.name_of(node); }
bool GraphAdapter::has_name(NodeId node, std::string_view name) const { return graph_->table.has_name(node, name); }
std::optional<NodeId> GraphAdapter::parent(NodeId node) const { return graph_->table.parent_of(node); }
std::vector<AdapterText> GraphAdapter::traits(NodeId node) const { return graph_->table.traits_of(node); }
AdapterText GraphAdapter::container_label(NodeId node) const { return graph_->table.container_label(node); }
bool GraphAdapter::contains_node(NodeId node) const { return graph_->table.contains(node); }

std::vector<NodeId> GraphAdapter::children(NodeId node) const {
  GraphTable<Member>& table = graph_->table;
  const auto* n = table.node(node);
  if (n == nullptr) return {};
  if (n->kind == Kind::Root) return table.containers();
  if (n->kind != Kind::Label) return {};
  if (n->children) return *n->children;
  if (value::run_refused()) return {};
  const std::string label = table.labels()[n->label];
  auto read = read_members(label);
  if (!read) {
    note("listing label " + label, read.error());
    return {};
  }
  table.node(node)->children = *read;
  return std::move(*read);
}

std::optional<Value> GraphAdapter::property(NodeId node, std::string_view name) const {
  const Member* m = member(node);
  if (m == nullptr) return std::nullopt;
  const Value* v = find_property(m->properties, name);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return *v;
}

std::optional<Value> GraphAdapter::metadata(NodeId node, std::string_view key) const {
  const GraphTable<Member>& table = graph_->table;
  const auto* n = table.node(node);
  if (n == nullptr) return std::nullopt;
  switch (n->kind) {
    case Kind::Root:
      if (key == "labels") return text_list(table.labels());
      if (key == "rel-types" && graph_->rel_types) return text_list(*graph_->rel_types);
      return std::nullopt;
    case Kind::Member: return member_metadata(node, n->member, key);
    case Kind::Label: break;
  }
  if (key != "n-rows" || value::run_refused()) return std::nullopt;
  const std::string label = table.labels()[n->label];
  auto read = read_count(label);
  if (!read) {
    note(count_context(label), read.error());
    return std::nullopt;
  }
  return std::move(*read);
}

std::optional<NodeId> GraphAdapter::resolve(NodeId node, std::string_view property_name,
                                            std::optional<std::string_view> label) const {
  if (!label) return std::nullopt;
  auto v = property(node, property_name);
  if (!v || value::run_refused()) return std::nullopt;
  auto read = read_keyed(*label, *v);
  if (!read) {
    note("resolving into label " + std::string(*label), read.error());
    return std::nullopt;
  }
  return *read;
}

std::vector<Link> GraphAdapter::links(NodeId node) const { return neighbours(node, false); }
std::vector<Link> GraphAdapter::backlinks(NodeId node) const { return neighbours(node, true); }

std::vector<Link> GraphAdapter::neighbours(NodeId node, bool incoming) const {
  if (auto cached = graph_->links.get(node, incoming)) return std::move(*cached);
  const Member* m = member(node);
  if (m == nullptr || value::run_refused()) return {};
  auto read = read_links(node, *m, incoming);
  if (!read) {
    // Not kept: a later call (a later run) asks again rather than taking
    // the failure for a node without relationships.
    note(links_context(*m), read.error());
    return {};
  }
  graph_->links.put(node, incoming, *read);
  return std::move(*read);
}

std::optional<Value> GraphAdapter::link_property(NodeId source, std::string_view type, NodeId target,
                                                 std::string_view name) const {
  auto it = graph_->link_properties.find(std::make_tuple(source, std::string(type), target));
  if (it == graph_->link_properties.end()) return unknown_link_property(source, type, target, name);
  const Value* v = find_property(it->second, name);
  if (v == nullptr) return std::nullopt;
  return *v;
}

std::optional<Value> GraphAdapter::unknown_link_property(NodeId source, std::string_view type, NodeId target,
                                                         std::string_view name) const {
  neighbours(source, false);
  auto it = graph_->link_properties.find(std::make_tuple(source, std::string(type), target));
  if (it == graph_->link_properties.end()) return std::nullopt;
  const Value* v = find_property(it->second, name);
  if (v == nullptr) return std::nullopt;
  return *v;
}

}  // namespace vesko::cypher
