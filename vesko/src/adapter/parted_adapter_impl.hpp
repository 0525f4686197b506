/*
 * Forwards adapter calls to the part that owns a node. Each operation looks the node up once
 * through part(), returns its neutral answer if there is no part, and otherwise calls the part
 * with the inner id. Texts, values and flags come back unchanged, while ids pass through outward
 * or outward_list first, because an inner id means nothing, or a different node, outside its part.
 */
#pragma once
// The operations of `PartedAdapter`, for the one file of each adapter that
// instantiates it (`template class PartedAdapter<...>;`).

#include "adapter/parted_adapter.hpp"

namespace vesko {

// The pattern for answers without ids: the part's result is returned as it is, and a node without
// a part has no traits.
template <class Self>
std::vector<AdapterText> PartedAdapter<Self>::traits(NodeId node) const {
  const auto p = self().part(node);
  if (!p) return {};
  return p->source->traits(p->inner);
}

template <class Self>
std::optional<Value> PartedAdapter<Self>::property(NodeId node, std::string_view name) const {
  const auto p = self().part(node);
  if (!p) return std::nullopt;
  return p->source->property(p->inner, name);
}

template <class Self>
std::vector<Property> PartedAdapter<Self>::properties(NodeId node) const {
  const auto p = self().part(node);
  if (!p) return {};
  return p->source->properties(p->inner);
}

template <class Self>
std::vector<std::string> PartedAdapter<Self>::field_names(NodeId node) const {
  const auto p = self().part(node);
  if (!p) return {};
  return p->source->field_names(p->inner);
}

// Falls back to the node itself in two cases: no part holds it, or the host the part names has no
// id in this adapter. Callers therefore get a usable id either way.
template <class Self>
NodeId PartedAdapter<Self>::child_host(NodeId node) const {
  const auto p = self().part(node);
  if (!p) return node;
  return self().outward(*p, p->source->child_host(p->inner)).value_or(node);
}

template <class Self>
bool PartedAdapter<Self>::has_trait(NodeId node, std::string_view trait) const {
  const auto p = self().part(node);
  if (!p) return false;
  return p->source->has_trait(p->inner, trait);
}

template <class Self>
std::optional<Value> PartedAdapter<Self>::default_value(NodeId node) const {
  const auto p = self().part(node);
  if (!p) return std::nullopt;
  return p->source->default_value(p->inner);
}

template <class Self>
std::optional<Value> PartedAdapter<Self>::metadata(NodeId node, std::string_view key) const {
  const auto p = self().part(node);
  if (!p) return std::nullopt;
  return p->source->metadata(p->inner, key);
}

template <class Self>
MetadataKeys PartedAdapter<Self>::metadata_keys(NodeId node) const {
  const auto p = self().part(node);
  if (!p) return {};
  return p->source->metadata_keys(p->inner);
}

// False also covers a node that no part holds, so such a node is not reported as having a dangling
// reference.
template <class Self>
bool PartedAdapter<Self>::reference_lacks_target(NodeId node, std::string_view property) const {
  const auto p = self().part(node);
  if (!p) return false;
  return p->source->reference_lacks_target(p->inner, property);
}

template <class Self>
AdapterText PartedAdapter<Self>::container_label(NodeId node) const {
  const auto p = self().part(node);
  if (!p) return {};
  return p->source->container_label(p->inner);
}

// The part's links carry inner ids, so the list is rewritten in place under the part's key before
// it leaves.
template <class Self>
std::vector<Link> PartedAdapter<Self>::links(NodeId node) const {
  const auto p = self().part(node);
  if (!p) return {};
  std::vector<Link> out = p->source->links(p->inner);
  self().outward_list(p->key, out);
  return out;
}

template <class Self>
std::vector<Link> PartedAdapter<Self>::backlinks(NodeId node) const {
  const auto p = self().part(node);
  if (!p) return {};
  std::vector<Link> out = p->source->backlinks(p->inner);
  self().outward_list(p->key, out);
  return out;
}

// None has three sources here: no part, a reference the part cannot resolve, and a target that the
// part knows but that has no place among the outer ids.
template <class Self>
std::optional<NodeId> PartedAdapter<Self>::resolve(NodeId node, std::string_view property,
                                                   std::optional<std::string_view> hint) const {
  const auto p = self().part(node);
  if (!p) return std::nullopt;
  const auto r = p->source->resolve(p->inner, property, hint);
  if (!r) return std::nullopt;
  return self().outward(*p, *r);
}

// The target is passed on without translation, unlike the node id that resolve returns.
template <class Self>
std::optional<ExternalTarget> PartedAdapter<Self>::external_target(NodeId node, std::string_view property,
                                                                   std::optional<std::string_view> hint) const {
  const auto p = self().part(node);
  if (!p) return std::nullopt;
  return p->source->external_target(p->inner, property, hint);
}

template <class Self>
AdapterText PartedAdapter<Self>::reference_property(NodeId node) const {
  const auto p = self().part(node);
  if (!p) return {};
  return p->source->reference_property(p->inner);
}

template <class Self>
AdapterText PartedAdapter<Self>::reference_label(NodeId node, std::string_view property) const {
  const auto p = self().part(node);
  if (!p) return {};
  return p->source->reference_label(p->inner, property);
}

// None and an empty list differ: none means there is no part or the part gives no answer, an empty
// list means it found no referrers. Only a list is translated, and none passes through untouched.
// Just the target's own part is asked, so referrers come from what that part reports.
template <class Self>
std::optional<std::vector<NodeId>> PartedAdapter<Self>::referrers(NodeId target,
                                                                  std::optional<std::string_view> property,
                                                                  std::optional<std::string_view> label) const {
  const auto p = self().part(target);
  if (!p) return std::nullopt;
  auto found = p->source->referrers(p->inner, property, label);
  if (found) self().outward_list(p->key, *found);
  return found;
}

// The scope's part alone is searched. Its none is kept, so a caller can still tell a missing
// answer from a search without hits.
template <class Self>
std::optional<std::vector<DepthPair>> PartedAdapter<Self>::descendants_with_trait(NodeId scope,
                                                                                  std::string_view name) const {
  const auto p = self().part(scope);
  if (!p) return std::nullopt;
  auto found = p->source->descendants_with_trait(p->inner, name);
  if (found) self().outward_list(p->key, *found);
  return found;
}

template <class Self>
std::optional<std::vector<DepthPair>> PartedAdapter<Self>::descendants_where(NodeId scope, std::string_view name,
                                                                             std::string_view property,
                                                                             const Value& value) const {
  const auto p = self().part(scope);
  if (!p) return std::nullopt;
  // The name, property and value go in unchanged, as only the scope is an id that needs its inner
  // form.
  auto found = p->source->descendants_where(p->inner, name, property, value);
  if (found) self().outward_list(p->key, *found);
  return found;
}

}  // namespace vesko
