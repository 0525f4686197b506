#pragma once
// A query run end to end over a boxed test adapter, for engine tests: the
// result nodes, or the error text that stopped the parse or the run, and
// the references left unresolved. Header only: the support library links
// the core, this needs the engine.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/adapter.hpp"
#include "exec/run/entry.hpp"
#include "exec/run/run.hpp"

namespace vesko::test {

struct Outcome {
  std::vector<NodeId> nodes;
  std::optional<std::string> error;
  std::vector<std::string> unresolved;
};

inline Outcome run_nodes(const BoxedAdapter& doc, std::string_view query, const run::RunOptions& options = {}) {
  auto q = run::parse_query(query, {}, doc, options);
  if (!q) return Outcome{{}, q.error().to_string(), {}};
  auto r = run::run_query(*q, doc, options);
  if (!r) return Outcome{{}, r.error().to_string(), {}};
  return Outcome{*r->results.nodes(), std::nullopt, r->external_refs};
}

}  // namespace vesko::test
