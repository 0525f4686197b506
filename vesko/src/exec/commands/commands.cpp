#include "exec/commands/commands.hpp"

#include "stdlib/stdlib.hpp"

namespace vesko::commands {

namespace {

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

bool qualified(std::string_view name) {
  const auto colon = name.find(':');
  return colon != std::string_view::npos && colon > 0 && colon + 1 < name.size();
}

bool is_stream_function(std::string_view name) {
  const stdlib::FunctionSpec* f = stdlib::find_function(name);
  return f != nullptr && f->kind != stdlib::kind_scalar;
}

constexpr std::string_view kStageWords[] = {
    "cmd",    "push",   "subcontext",  "expr",   "expr-push", "agg",    "agg-push",
    "agg-record", "agg-recall", "select", "filter", "recall", "record-with", "record-push",
    "spread", "fields-push", "nav", "append", "append", "map", "repeat"};

}  // namespace

Route route_named(std::string_view name, bool untopped) {
  if (one_of(name, {"xml", "json", "jsonl", "link", "tesk", "html", "markdown", "conllu", "pelta"})) {
    return Route::Render;
  }
  if (qualified(name)) return Route::Qualified;
  if (one_of(name, {"sh", "rec", "record", "default"})) return Route::OwnStage;
  if (stdlib::is_keyed_function(name)) return Route::Keyed;
  if (stdlib::is_pairwise_measure(name)) return Route::Pairwise;
  if (name == "#" && untopped) return Route::ReadTables;
  if (is_stream_function(name) && !one_of(name, {"csv", "table", "number", "ngrams", "pretty"})) {
    return Route::StreamFunction;
  }
  return Route::PerCapsa;
}

Route route_aggregate(std::string_view name) {
  if (qualified(name)) return Route::Qualified;
  if (one_of(name, {"shift", "window", "zscore", "number", "outline", "timeline", "ungroup"})) return Route::Context;
  if (stdlib::is_pairwise_measure(name)) return Route::Pairwise;
  if (stdlib::is_keyed_function(name)) return Route::Keyed;
  if (one_of(name, {"sort", "first", "last", "unique", "reverse"})) return Route::Order;
  // "jaccard" with operand arguments has them replaced by their values
  // first; without them, and after that, it is an aggregate like the rest.
  return Route::Aggregate;
}

std::optional<std::string> unsupported_stage(const Command& stage) {
  if (const auto* named = std::get_if<Command::Named>(&stage.stage)) {
    // The '| #' rule depends on the input; either way it is not run yet.
    const Route route = route_named(named->call.name, true);
    if (route == Route::StreamFunction && stdlib::table_function_supported(named->call.name)) return std::nullopt;
    return "the stage '| " + named->call.name + "'";
  }
  if (const auto* agg = std::get_if<Command::Aggregate>(&stage.stage)) {
    if (route_aggregate(agg->call.name) == Route::Aggregate && stdlib::table_function_supported(agg->call.name)) {
      return std::nullopt;
    }
    return "the stage '@| " + agg->call.name + "'";
  }
  return "the pipeline stage '" + std::string(kStageWords[stage.stage.index()]) + "'";
}

}  // namespace vesko::commands
