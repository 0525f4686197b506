#pragma once
// XmlAdapter: the XML document answering the operations of the Adapter
// interface from its arena (those every element arena answers alike in
// `adapter/element_adapter.hpp`). Node ids are record indices (0 is the
// root).

#include <expected>
#include <string>
#include <string_view>

#include "adapter/adapter.hpp"
#include "adapter/element_adapter.hpp"
#include "vesko-xml/src/xml_document.hpp"

namespace vesko::xml {

class XmlAdapter final : public element_adapter::ElementAdapter<XmlAdapter, XmlDocument> {
 public:
  static constexpr std::string_view type_name = "vesko_xml::XmlAdapter";
  static constexpr std::string_view kTypeName = "vesko_xml::XmlAdapter";

  // The text is already decoded; a leading byte order mark is skipped.
  static std::expected<XmlAdapter, XmlError> parse(std::string_view text);

  std::vector<AdapterText> traits(NodeId node) const override;
  // One trait tested without listing them: a name test under a default
  // namespace reads one bit.
  bool has_trait(NodeId node, std::string_view trait) const override;
  std::optional<Value> metadata(NodeId node, std::string_view key) const override;
  std::optional<NodeId> resolve(NodeId node, std::string_view property,
                                std::optional<std::string_view> hint) const override;
  AdapterText reference_property(NodeId node) const override;

 private:
  explicit XmlAdapter(XmlDocument doc) : ElementAdapter(std::move(doc)) {}
};

}  // namespace vesko::xml

// Instantiated in xml_adapter.cpp alone.
namespace vesko::element_adapter {
extern template class ElementAdapter<xml::XmlAdapter, xml::XmlDocument>;
}  // namespace vesko::element_adapter
