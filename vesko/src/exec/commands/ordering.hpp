#pragma once
// The whole-stream ordering commands '@| sort', '@| first', '@| last',
// '@| unique' and '@| reverse': they reorder, cut or thin out the capsae and
// give every node capsa its node's name as topic on the way through.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ast/ast.hpp"
#include "exec/commands/capsa_values.hpp"
#include "exec/context/capsa.hpp"
#include "exec/context/node_list.hpp"
#include "exec/run/run.hpp"
#include "quantity/quantity.hpp"
#include "value/value.hpp"

namespace vesko::bellune {
class Collator;
}  // namespace vesko::bellune

namespace vesko::stdlib {

// The collator of the current run, boxed for the caller to keep: none when
// the run names no collation locale (texts then follow value::compare), and
// for a locale without a collation the message "no collation for locale
// <locale>", never another order in its place.
std::expected<std::unique_ptr<bellune::Collator>, std::string> run_collator();

}  // namespace vesko::stdlib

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
  for (std::size_t i = 0; i < capsae.size(); ++i) was_node[i] = capsae[i].topic ? 0 : 1;
  name_topics(doc, capsae);
  const auto unit_of = [&doc](std::string_view name) { return doc.unit(name); };
  const UnitLookup units(unit_of);
  order_prepared(call, capsae, was_node, units);
}

}  // namespace vesko::commands
