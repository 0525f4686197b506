// The entry points for JSON values (also JSON Lines, YAML and TOML) documents.
#ifndef VESKO_BOXED_ENGINE_ONLY  // else the kind runs through the box
#include "exec/run/entry_impl.hpp"
#include "vesko-json/src/json_adapter.hpp"

namespace vesko {
VESKO_ENGINE_ROOTS(, json::JsonAdapter)
Value steps::json_node_property(const json::JsonAdapter& doc, NodeId node, const Projection& projection) {
  return node_property(doc, node, projection);
}

namespace run {
VESKO_INSTANTIATE_ENTRY_POINTS(json::JsonAdapter)

bool walk_part(const json::JsonAdapter& part, const Branch& path, const PartVisit<NodeId>& each,
               const PartVisit<std::size_t>& reserve) {
  return correlate::walk_plain_path(path, part, part.root(), each, reserve);
}

bool walk_part_values(const json::JsonAdapter& part, const Branch& path, const Projection& projection,
                      const PartVisit<Value&&>& each, const PartVisit<std::size_t>& reserve) {
  return correlate::walk_plain_path(
      path, part, part.root(), [&](NodeId n) { each(steps::node_property(part, n, projection)); }, reserve);
}
}
}  // namespace vesko
#endif
