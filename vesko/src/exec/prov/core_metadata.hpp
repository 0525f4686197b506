#pragma once
// The core metadata of a value ("x:::source", "$_:::provenance", ...): the
// nodes the value was read from, and the provenance chains the document gives
// for them, merged.

#include <optional>
#include <string_view>

#include "exec/context/node_list.hpp"
#include "exec/identity/identity.hpp"
#include "exec/prov/chain.hpp"
#include "value/value.hpp"

namespace vesko::prov {

// The answer under one core key for the origins of a value; absent when the
// key is not a core key. Only the chain keys ask the document for chains, at
// most one per origin (eight at most).
template <class Doc>
std::optional<Value> core_metadata(const Doc& doc, const BareNodeList& origins, std::string_view key) {
  switch (core_key(key)) {
    case CoreKey::None: return std::nullopt;
    case CoreKey::Origin: return origin_value(origins, key);
    case CoreKey::Chain: break;
  }
  ChainMerger merger(origins.elided);
  for (const NodeRef& ref : origins.refs) merger.add(node_chain(doc, ref.id));
  return merged_metadata(merger.merged(), key);
}

}  // namespace vesko::prov
