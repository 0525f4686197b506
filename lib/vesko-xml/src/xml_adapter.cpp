#include "vesko-xml/src/xml_adapter.hpp"

// The one estimate walk of the in-memory documents (header only).
#include "estimate_walk.hpp"

namespace vesko::xml {

std::expected<XmlAdapter, XmlError> XmlAdapter::parse(std::string_view text) {
  auto doc = XmlDocument::parse(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return XmlAdapter(std::move(*doc));
}

std::string XmlAdapter::node_path(NodeId node) const {
  if (!doc_.contains(node)) return "/";
  return doc_.node_path(static_cast<NodeIndex>(node));
}

std::vector<NodeId> XmlAdapter::children(NodeId node) const {
  std::vector<NodeId> out;
  if (!doc_.contains(node)) return out;
  for (NodeIndex c : doc_.children(static_cast<NodeIndex>(node))) out.push_back(c);
  return out;
}

AdapterText XmlAdapter::name(NodeId node) const {
  if (!is_element(node)) return {};
  // Names live in the document's table, which never moves them.
  return AdapterText::lend(*doc_.name(static_cast<NodeIndex>(node)));
}

std::optional<NodeId> XmlAdapter::parent(NodeId node) const {
  if (!doc_.contains(node)) return std::nullopt;
  if (auto p = doc_.parent(static_cast<NodeIndex>(node))) return NodeId{*p};
  return std::nullopt;
}

std::vector<AdapterText> XmlAdapter::traits(NodeId node) const {
  std::vector<AdapterText> out;
  if (is_element(node) && doc_.is_table(static_cast<NodeIndex>(node))) out.push_back(AdapterText::lend("tabula"));
  return out;
}

std::optional<Value> XmlAdapter::property(NodeId node, std::string_view name) const {
  if (!is_element(node)) return std::nullopt;
  if (auto v = doc_.attribute(static_cast<NodeIndex>(node), name)) return Value::of_text(*v);
  return std::nullopt;
}

std::vector<std::string> XmlAdapter::field_names(NodeId node) const {
  std::vector<std::string> out;
  if (!is_element(node)) return out;
  for (std::string_view n : doc_.attribute_names(static_cast<NodeIndex>(node))) out.emplace_back(n);
  return out;
}

std::vector<NodeId> XmlAdapter::children_named(NodeId node, std::string_view name) const {
  std::vector<NodeId> out;
  if (!doc_.contains(node)) return out;
  // A name that occurs nowhere ends at the table; otherwise symbols compare.
  const auto sym = doc_.names().lookup(name);
  if (!sym) return out;
  for (NodeIndex c = doc_.record(static_cast<NodeIndex>(node)).first_child; c != kNoNode;
       c = doc_.record(c).next_sibling) {
    if (doc_.record(c).name == *sym) out.push_back(c);
  }
  return out;
}

bool XmlAdapter::has_name(NodeId node, std::string_view name) const {
  if (!is_element(node)) return false;
  return *doc_.name(static_cast<NodeIndex>(node)) == name;
}

std::optional<Value> XmlAdapter::default_value(NodeId node) const {
  if (!doc_.contains(node)) return std::nullopt;
  return Value::of_text(doc_.text(static_cast<NodeIndex>(node)));
}

std::optional<Value> XmlAdapter::metadata(NodeId node, std::string_view key) const {
  if (!doc_.contains(node)) return std::nullopt;
  const auto n = static_cast<NodeIndex>(node);
  if (key == "n-attrs") return Value::of_int(static_cast<std::int64_t>(doc_.attribute_count(n)));
  if (n == 0) return std::nullopt;
  if (key == "tag") return Value::of_text(*doc_.name(n));
  if (key == "ns-prefix") {
    if (auto p = doc_.ns_prefix(n)) return Value::of_text(*p);
    return std::nullopt;
  }
  if (key == "local-name") return Value::of_text(*doc_.local_name(n));
  return std::nullopt;
}

std::optional<NodeId> XmlAdapter::resolve(NodeId node, std::string_view property,
                                          std::optional<std::string_view>) const {
  if (!is_element(node)) return std::nullopt;
  if (auto r = doc_.resolve(static_cast<NodeIndex>(node), property)) return NodeId{*r};
  return std::nullopt;
}

AdapterText XmlAdapter::reference_property(NodeId node) const {
  if (!is_element(node)) return {};
  if (auto p = doc_.reference_property(static_cast<NodeIndex>(node))) return AdapterText::lend(*p);
  return {};
}

Estimate XmlAdapter::estimate(std::span<const std::string> path, const StepRequest& request) const {
  return json::estimate_walk(
      root(), path, request, Estimate::Latency::Memory, nullptr, [&](NodeId n) { return children(n); },
      [&](NodeId n, std::string_view name) { return has_name(n, name); });
}

}  // namespace vesko::xml
