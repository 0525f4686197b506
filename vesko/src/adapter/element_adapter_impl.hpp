/*
 * Each member passes the stored document to the free function of the same name, which holds the
 * logic, while estimate passes the adapter itself.
 */
#pragma once
// The operations of `ElementAdapter`, for the one file of each adapter that
// instantiates it (`template class element_adapter::ElementAdapter<...>;`).

#include "adapter/element_adapter.hpp"

namespace vesko::element_adapter {

template <class Self, class Doc>
std::string ElementAdapter<Self, Doc>::node_path(NodeId node) const {
  // The namespace must be spelled out, as in the members below: inside the class the bare name
  // finds the member, which takes no document.
  return element_adapter::node_path(doc_, node);
}

template <class Self, class Doc>
std::vector<NodeId> ElementAdapter<Self, Doc>::children(NodeId node) const {
  return element_adapter::children(doc_, node);
}

template <class Self, class Doc>
AdapterText ElementAdapter<Self, Doc>::name(NodeId node) const {
  return element_adapter::name(doc_, node);
}

template <class Self, class Doc>
std::optional<NodeId> ElementAdapter<Self, Doc>::parent(NodeId node) const {
  return element_adapter::parent(doc_, node);
}

template <class Self, class Doc>
std::optional<Value> ElementAdapter<Self, Doc>::property(NodeId node, std::string_view name) const {
  // The root has no attributes, so it gives nothing here, just like an unknown node.
  return element_adapter::property(doc_, node, name);
}

template <class Self, class Doc>
std::vector<Property> ElementAdapter<Self, Doc>::properties(NodeId node) const {
  return element_adapter::properties(doc_, node);
}

template <class Self, class Doc>
std::vector<std::string> ElementAdapter<Self, Doc>::field_names(NodeId node) const {
  return element_adapter::field_names(doc_, node);
}

template <class Self, class Doc>
std::vector<NodeId> ElementAdapter<Self, Doc>::children_named(NodeId node, std::string_view name) const {
  return element_adapter::children_named(doc_, node, name);
}

template <class Self, class Doc>
bool ElementAdapter<Self, Doc>::has_name(NodeId node, std::string_view name) const {
  return element_adapter::has_name(doc_, node, name);
}

template <class Self, class Doc>
std::optional<Value> ElementAdapter<Self, Doc>::default_value(NodeId node) const {
  // Unlike property, this also answers for the root, because it asks only that the document
  // contain the node.
  return element_adapter::default_value(doc_, node);
}

template <class Self, class Doc>
Estimate ElementAdapter<Self, Doc>::estimate(std::span<const std::string> path, const StepRequest& request) const {
  // The cast lets the walk use the children and has_name of Self, including its overrides. It
  // needs Self to be derived from this class and complete where the template is instantiated.
  return element_adapter::estimate(static_cast<const Self&>(*this), path, request);
}

}  // namespace vesko::element_adapter
