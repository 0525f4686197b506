#pragma once
// The whole-stream ordering commands '@| sort', '@| first', '@| last',
// '@| unique' and '@| reverse': they reorder, cut or thin out the capsae and
// give every node capsa its node's name as topic on the way through.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ast/ast.hpp"
#include "exec/context/capsa.hpp"
#include "exec/context/node_list.hpp"
#include "exec/run/run.hpp"
#include "quantity/quantity.hpp"
#include "value/value.hpp"

namespace vesko::commands {

// Whether the capsa at each position stood for its node on entry.
using NodeFlags = std::vector<std::uint8_t>;

// The five commands over capsae whose topics are already set; `was_node`
// marks those that had none. Records the run's diagnostic for a sort locale
// without a collation.
void order_prepared(const NamedCall& call, std::vector<CapsaItem>& capsae, const NodeFlags& was_node,
                    const UnitLookup& units);

template <class Doc>
void order_stream(const NamedCall& call, std::vector<CapsaItem>& capsae, const Doc& doc) {
  NodeFlags was_node(capsae.size(), 0);
  const std::uint32_t part = run::current_part();
  for (std::size_t i = 0; i < capsae.size(); ++i) {
    CapsaItem& c = capsae[i];
    if (c.topic) continue;
    was_node[i] = 1;
    const AdapterText name = doc.name(c.node);
    c.topic = name.has_value() ? Value::of_text(name.view()) : Value::null();
    c.nodes = NodeList::single(c.node, part);
  }
  const auto unit_of = [&doc](std::string_view name) { return doc.unit(name); };
  const UnitLookup units(unit_of);
  order_prepared(call, capsae, was_node, units);
}

}  // namespace vesko::commands
