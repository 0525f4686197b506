// A table source's operations, each its model's.

#include "adapter/model_adapter.hpp"

namespace vesko {

// Hands each call with its arguments unchanged to `model_` and returns the answer as it came, so
// an absent optional or an empty list reaches the caller just as the model gave it. Nothing is
// checked or cached on the way. This class gives the model no reference to itself, so a source's
// override changes what callers of the adapter get, not what the model's own methods see.
std::vector<NodeId> ModelAdapter::children(NodeId node) const { return model_.children(node); }
AdapterText ModelAdapter::name(NodeId node) const { return model_.name(node); }
std::optional<NodeId> ModelAdapter::parent(NodeId node) const { return model_.parent(node); }
std::optional<Value> ModelAdapter::property(NodeId node, std::string_view name) const {
  return model_.property(node, name);
}
std::optional<Value> ModelAdapter::default_value(NodeId node) const { return model_.default_value(node); }
std::optional<Value> ModelAdapter::metadata(NodeId node, std::string_view key) const {
  return model_.metadata(node, key);
}
std::vector<NodeId> ModelAdapter::children_named(NodeId node, std::string_view name) const {
  return model_.children_named(node, name);
}
// `LentAdapter` matches named steps through this call and not through `name`, so a source that
// overrides one must keep the other in agreement.
bool ModelAdapter::has_name(NodeId node, std::string_view name) const { return model_.has_name(node, name); }
AdapterText ModelAdapter::container_label(NodeId node) const { return model_.container_label(node); }
std::vector<std::string> ModelAdapter::field_names(NodeId node) const { return model_.field_names(node); }
bool ModelAdapter::contains_node(NodeId node) const { return model_.contains_node(node); }
// Absent and false are different answers: testing the optional itself would read a present false
// as a yes.
std::optional<bool> ModelAdapter::may_refer_to(NodeId referrer, NodeId target) const {
  return model_.may_refer_to(referrer, target);
}
std::vector<std::string> ModelAdapter::reference_properties_to(NodeId referrer, NodeId target) const {
  return model_.reference_properties_to(referrer, target);
}
bool ModelAdapter::reference_lacks_target(NodeId node, std::string_view property) const {
  return model_.reference_lacks_target(node, property);
}
std::vector<Link> ModelAdapter::links(NodeId node) const { return model_.links(node); }
std::vector<Link> ModelAdapter::backlinks(NodeId node) const { return model_.backlinks(node); }
std::optional<NodeId> ModelAdapter::resolve(NodeId node, std::string_view property,
                                            std::optional<std::string_view> hint) const {
  return model_.resolve(node, property, hint);
}
std::optional<std::vector<NodeId>> ModelAdapter::referrers(NodeId target, std::optional<std::string_view> property,
                                                           std::optional<std::string_view> label) const {
  return model_.referrers(target, property, label);
}
// `scope` and `property` have the same type, so swapping them would still compile; `target` comes
// last here but first in `referrers`.
std::optional<std::vector<NodeId>> ModelAdapter::referrers_in(std::string_view scope, std::string_view property,
                                                              std::optional<std::string_view> label,
                                                              NodeId target) const {
  return model_.referrers_in(scope, property, label, target);
}
void ModelAdapter::prefetch_links(std::span<const NodeId> nodes, bool incoming) const {
  model_.prefetch_links(nodes, incoming);
}
// An absent answer leaves the step to the caller; an empty selection is an answer, and
// `LentAdapter` returns it without walking.
std::optional<Selection> ModelAdapter::select_children(NodeId node, const StepRequest& request) const {
  return model_.select_children(node, request);
}
std::optional<std::vector<bool>> ModelAdapter::select_path(std::span<const std::string> path,
                                                           const StepRequest& request) const {
  return model_.select_path(path, request);
}
Estimate ModelAdapter::estimate(std::span<const std::string> path, const StepRequest& request) const {
  return model_.estimate(path, request);
}
// Asks the model directly, not `select_children`: a source that overrides only the selection still
// gets the model's count, which `LentAdapter` tries first.
std::optional<std::uint64_t> ModelAdapter::count_children(NodeId node, const StepRequest& request) const {
  return model_.count_children(node, request);
}

}  // namespace vesko
