#pragma once
// XmlAdapter: the XML document answering the operations of the Adapter
// interface from its arena. Node ids are record indices (0 is the root).

#include <expected>
#include <string>
#include <string_view>

#include "adapter/adapter.hpp"
#include "adapter/element_adapter.hpp"
#include "vesko-xml/src/xml_document.hpp"

namespace vesko::xml {

class XmlAdapter final : public AdapterBase<XmlAdapter> {
 public:
  static constexpr std::string_view type_name = "vesko_xml::XmlAdapter";
  static constexpr std::string_view kTypeName = "vesko_xml::XmlAdapter";

  // The text is already decoded; a leading byte order mark is skipped.
  static std::expected<XmlAdapter, XmlError> parse(std::string_view text);

  const XmlDocument& document() const { return doc_; }
  std::string node_path(NodeId node) const;

  // Children are lent from the arena (see adapter.hpp, child iteration).
  static constexpr bool kChildrenFormTree = true;
  template <class F>
  void each_child(NodeId node, F&& f) const {
    element_adapter::each_child(doc_, node, f);
  }
  std::vector<NodeId> children(NodeId node) const override;
  AdapterText name(NodeId node) const override;
  std::optional<NodeId> parent(NodeId node) const override;
  std::vector<AdapterText> traits(NodeId node) const override;
  std::optional<Value> property(NodeId node, std::string_view name) const override;
  std::vector<Property> properties(NodeId node) const override;
  // The attributes as (name, text) pairs lent from the arena, for walks
  // that read every node's properties.
  template <class F>
  void each_property(NodeId node, F&& f) const {
    element_adapter::each_property(doc_, node, f);
  }
  bool walks_for_references() const override { return true; }
  std::optional<bool> may_refer_to(NodeId, NodeId) const override { return true; }
  std::vector<std::string> field_names(NodeId node) const override;
  bool defines_references() const override { return true; }
  std::vector<NodeId> children_named(NodeId node, std::string_view name) const override;
  // The k-th (from 1) of children_named's answer, found without the rest.
  std::optional<NodeId> child_named_at(NodeId node, std::string_view name, std::uint64_t k) const {
    return element_adapter::child_named_at(doc_, node, name, k);
  }
  bool has_name(NodeId node, std::string_view name) const override;
  std::optional<Value> default_value(NodeId node) const override;
  // The default value's text (the element's whole text), lent from the
  // arena for walks that read every node's text.
  std::optional<std::string_view> default_text(NodeId node) const {
    return element_adapter::default_text(doc_, node);
  }
  // An element's own text beside its children, for subtrees written whole.
  void own_texts(NodeId node, std::span<const NodeId> children, std::vector<std::string_view>& pieces) const {
    element_adapter::own_texts(doc_, node, children, pieces);
  }
  std::optional<Value> metadata(NodeId node, std::string_view key) const override;
  std::optional<NodeId> resolve(NodeId node, std::string_view property,
                                std::optional<std::string_view> hint) const override;
  AdapterText reference_property(NodeId node) const override;
  Estimate estimate(std::span<const std::string> path, const StepRequest& request) const override;

 private:
  explicit XmlAdapter(XmlDocument doc) : doc_(std::move(doc)) {}
  bool is_element(NodeId node) const { return element_adapter::is_element(doc_, node); }

  XmlDocument doc_;
};

}  // namespace vesko::xml
