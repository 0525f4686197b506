#pragma once
// The adapter made of parts (a mount's sources, a graft's base and its
// leaves' documents): each node lives in one part under an id of the part's
// own. The operations here go to the part that holds the node and put every
// id of the answer back into the adapter's own ids; where no part holds a
// node they answer nothing. `Self` answers `part(node)`, `outward(part,
// inner)` (none: the id has no place among the adapter's ids) and
// `outward_list(key, list)` (each id of a list of ids, links or depth pairs,
// in place), and overrides what it answers otherwise. The operations are
// defined in `parted_adapter_impl.hpp` and instantiated once, in `Self`'s
// own file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/adapter.hpp"

namespace vesko {

template <class Self>
class PartedAdapter : public AdapterBase<Self> {
 public:
  // A node's part: the box holding it (a call through the box itself skips
  // one virtual hop), the node's id there, and which part it is.
  struct Part {
    const BoxedAdapter* source;
    NodeId inner;
    std::uint64_t key;
  };

  std::vector<AdapterText> traits(NodeId node) const override;
  std::optional<Value> property(NodeId node, std::string_view name) const override;
  std::vector<Property> properties(NodeId node) const override;
  std::vector<std::string> field_names(NodeId node) const override;
  NodeId child_host(NodeId node) const override;
  bool has_trait(NodeId node, std::string_view trait) const override;
  std::optional<Value> default_value(NodeId node) const override;
  std::optional<Value> metadata(NodeId node, std::string_view key) const override;
  MetadataKeys metadata_keys(NodeId node) const override;
  bool reference_lacks_target(NodeId node, std::string_view property) const override;
  AdapterText container_label(NodeId node) const override;
  std::vector<Link> links(NodeId node) const override;
  std::vector<Link> backlinks(NodeId node) const override;
  std::optional<NodeId> resolve(NodeId node, std::string_view property,
                                std::optional<std::string_view> hint) const override;
  std::optional<ExternalTarget> external_target(NodeId node, std::string_view property,
                                                std::optional<std::string_view> hint) const override;
  AdapterText reference_property(NodeId node) const override;
  AdapterText reference_label(NodeId node, std::string_view property) const override;
  std::optional<std::vector<NodeId>> referrers(NodeId target, std::optional<std::string_view> property,
                                               std::optional<std::string_view> label) const override;
  std::optional<std::vector<DepthPair>> descendants_with_trait(NodeId scope, std::string_view name) const override;
  std::optional<std::vector<DepthPair>> descendants_where(NodeId scope, std::string_view name,
                                                          std::string_view property,
                                                          const Value& value) const override;

 private:
  const Self& self() const { return static_cast<const Self&>(*this); }
};

}  // namespace vesko
