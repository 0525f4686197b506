/*
 * Answers trait, metadata and reference queries on one parsed XML document by forwarding them to
 * the `XmlDocument` it holds. `parse` builds that document first and passes its error on
 * unchanged. Each query then tests the node id before narrowing it to a `NodeIndex`, and a failed
 * test gives an empty result, not an error.
 */
#include "vesko-xml/src/xml_adapter.hpp"

#include "adapter/element_adapter_impl.hpp"

namespace vesko::element_adapter {
// The header declares this instantiation extern, so other units link against the member code
// generated here, from the definitions in `element_adapter_impl.hpp`.
template class ElementAdapter<xml::XmlAdapter, xml::XmlDocument>;
}  // namespace vesko::element_adapter

namespace vesko::xml {

std::expected<XmlAdapter, XmlError> XmlAdapter::parse(std::string_view text) {
  auto doc = XmlDocument::parse(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return XmlAdapter(std::move(*doc));
}

std::vector<AdapterText> XmlAdapter::traits(NodeId node) const {
  std::vector<AdapterText> out;
  if (!is_element(node)) return out;
  if (doc_.is_table(static_cast<NodeIndex>(node))) out.push_back(AdapterText::lend("tabula"));
  if (doc_.in_default_namespace(static_cast<NodeIndex>(node))) out.push_back(AdapterText::lend("default-ns"));
  return out;
}

bool XmlAdapter::has_trait(NodeId node, std::string_view trait) const {
  if (!is_element(node)) return false;
  if (trait == "default-ns") return doc_.in_default_namespace(static_cast<NodeIndex>(node));
  return trait == "tabula" && doc_.is_table(static_cast<NodeIndex>(node));
}

std::optional<Value> XmlAdapter::metadata(NodeId node, std::string_view key) const {
  // Tested at full width: an id of 2^32 would narrow to 0 and pass for the root.
  if (!doc_.contains(node)) return std::nullopt;
  const auto n = static_cast<NodeIndex>(node);
  if (key == "n-attrs") return Value::of_int(static_cast<std::int64_t>(doc_.attribute_count(n)));
  // The root can report its attribute count but has no name. The unchecked dereferences of `name`
  // and `local_name` below rely on this return.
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

}  // namespace vesko::xml
