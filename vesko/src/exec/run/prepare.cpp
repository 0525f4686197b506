#include "exec/run/prepare.hpp"

#include "exec/commands/args.hpp"

namespace vesko::query {

run::QueryRecord take_closing_table(run::QueryRecord query) {
  std::vector<Command>& pipeline = query.query.pipeline;
  if (pipeline.empty()) return query;
  const auto* last = std::get_if<Command::Aggregate>(&pipeline.back().stage);
  if (last == nullptr || (last->call.name != "table" && last->call.name != "pretty")) return query;
  query.table_request = run::TableRequest{args::literal_texts(last->call.operands)};
  pipeline.pop_back();
  return query;
}

}  // namespace vesko::query
