#pragma once
// The whole-stream ordering commands '@| sort', '@| first', '@| last',
// '@| unique' and '@| reverse': they reorder, cut or thin out the capsae. A
// node capsa passes on as its node: `sort` orders it by the node's content,
// `unique` tells it apart by its node.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ast/ast.hpp"
#include "exec/commands/function_args.hpp"
#include "exec/context/capsa.hpp"
#include "exec/context/node_list.hpp"
#include "exec/run/run.hpp"
#include "exec/serialize/serialize.hpp"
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

// The content a node capsa stands for, made when `sort` or `unique` takes its key.
using NodeContent = std::function<Value(NodeId)>;

// The five commands. For `sort` and `unique`, `content` gives what a node
// capsa is compared by (its node's content); it may be null when every capsa
// has a topic.
// Records the run's diagnostic for a sort locale without a collation.
void order_prepared(const NamedCall& call, std::vector<CapsaItem>& capsae, const NodeContent* content,
                    const UnitLookup& units);

// Whether the command cuts or turns the stream without reading what it
// carries: '@| first', '@| last', '@| reverse'.
inline bool cuts_stream(std::string_view name) { return name == "first" || name == "last" || name == "reverse"; }

// What such a command keeps of a stream, in place: first and last by the
// window of their argument (a negative count takes from the other end),
// one item without an argument it can read; reverse all of it, turned.
template <class T>
void cut_stream(const NamedCall& call, std::vector<T>& items) {
  if (call.name == "reverse") {
    std::reverse(items.begin(), items.end());
    return;
  }
  const bool from_end = call.name == "last";
  const CommandArg* arg = call.operands.empty() ? nullptr : &*call.operands.front();
  std::optional<std::pair<std::size_t, std::size_t>> span = stdlib::position_window(arg, items.size(), from_end);
  if (!span) {
    if (items.empty()) return;
    span = from_end ? std::pair{items.size() - 1, items.size()} : std::pair<std::size_t, std::size_t>{0, 1};
  }
  // Drop the tail, then the head: the kept items never move twice.
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(span->second), items.end());
  items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(span->first));
}

template <class Doc>
void order_stream(const NamedCall& call, std::vector<CapsaItem>& capsae, const Doc& doc) {
  // A node's content is made only for its sort key, one node at a time.
  serialize::ValueBuilder<Doc> builder(doc);
  const NodeContent content = [&builder](NodeId node) { return builder.build(node); };
  const auto unit_of = [&doc](std::string_view name) { return doc.unit(name); };
  const UnitLookup units(unit_of);
  order_prepared(call, capsae, &content, units);
}

}  // namespace vesko::commands
