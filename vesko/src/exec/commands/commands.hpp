#pragma once
// The pipeline runner and the stage dispatcher: the stages of a query run in
// order over the capsae, each routed by its variant and, for named
// commands, by the rule order of its name.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ast/ast.hpp"
#include "error/interrupt.hpp"
#include "exec/commands/aggregate.hpp"
#include "exec/context/capsa.hpp"
#include "exec/run/run.hpp"

namespace vesko::commands {

// Where a named command goes, by the first rule its name matches.
enum class Route : std::uint8_t {
  Render,          // '| xml', '| json', ...
  Qualified,       // 'lib:name'
  OwnStage,        // sh, rec, record, default
  Keyed,           // the keyed functions
  Pairwise,        // the two-expression measures
  ReadTables,      // '| #' over capsae without topics
  StreamFunction,  // '| name' of a stream function, per capsa
  PerCapsa,        // the per-capsa function stage
  Context,         // '@| shift', '@| window', ...
  Order,           // '@| sort', '@| first', ...
  Aggregate,       // everything else on the aggregate pipe
};

// `untopped`: the input is not empty and some capsa has no topic (read by
// the '| #' rule only).
Route route_named(std::string_view name, bool untopped);
Route route_aggregate(std::string_view name);

// What a stage asks that this build cannot run yet, as the text that follows
// "not yet supported: "; nothing when it runs.
std::optional<std::string> unsupported_stage(const Command& stage);

// Runs one stage over the capsae, which hold its output on return. A stage
// that cannot run records its diagnostic and leaves no capsae.
template <class Doc>
void run_stage(const Command& command, std::vector<CapsaItem>& capsae, const Doc& doc) {
  if (const auto* named = std::get_if<Command::Named>(&command.stage)) {
    bool untopped = false;
    for (const CapsaItem& c : capsae) untopped = untopped || !c.topic;
    if (route_named(named->call.name, untopped) == Route::StreamFunction &&
        stdlib::table_function_supported(named->call.name)) {
      apply_stream_function(named->call, capsae, doc);
      return;
    }
  } else if (const auto* agg = std::get_if<Command::Aggregate>(&command.stage)) {
    const Route route = route_aggregate(agg->call.name);
    if (route == Route::Aggregate && stdlib::table_function_supported(agg->call.name)) {
      apply_aggregate(agg->call, capsae, doc);
      return;
    }
  }
  // Refused before a run starts; met here anyway, it fails the run.
  run::note_diagnostic("not yet supported: " + unsupported_stage(command).value_or("this pipeline stage"));
  capsae.clear();
}

// Runs the stages in order. With `trace` (a top-level pipeline) the run's
// part number follows the stage position, base + index + 1.
template <class Doc>
void run_pipeline(std::span<const Command> stages, std::uint32_t base, bool trace, std::vector<CapsaItem>& capsae,
                  const Doc& doc) {
  for (std::size_t i = 0; i < stages.size(); ++i) {
    // Each stage's rows count as work; a stop asked for ends the pipeline.
    if (interrupt::poll(capsae.size() + 1)) {
      run::note_diagnostic(interrupt::kInterruptedMessage);
      capsae.clear();
      return;
    }
    if (trace) run::set_part(base, static_cast<std::uint32_t>(i));
    run_stage(stages[i], capsae, doc);
  }
}

}  // namespace vesko::commands
