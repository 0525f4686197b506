#pragma once
// Macro bodies run at parse time: over the arbor of the call's arguments (a
// QueryGrove), or over that arbor with the input grafted under "data" (a
// MacroGrove) for a data-aware macro.

#include <cstdint>
#include <vector>

#include "exec/run/entry.hpp"
#include "parser/parser.hpp"
#include "reflect/grove.hpp"

namespace vesko::run {

// The body run from the grove's root in a frame that inherits the innermost
// frame's options. No plan and no budget check; the diagnostics of the run
// stay on its own frame.
template <class Grove>
RunResult run_plan_constant(const QueryRecord& query, const Grove& grove);

extern template RunResult run_plan_constant<reflect::QueryGrove>(const QueryRecord&, const reflect::QueryGrove&);
extern template RunResult run_plan_constant<reflect::MacroGrove>(const QueryRecord&, const reflect::MacroGrove&);

// How many macro bodies this thread has begun to run: a parse that leaves it
// unchanged read nothing but its text.
std::uint64_t macro_runs_begun();

// The parser's macro runner: the mount check, then the run over the grove
// the call calls for; the values come back in their text form.
Result<parser::MacroRun> run_macro(const Query& body, const std::vector<parser::MacroBinding>& arbor,
                                   const Adapter* dataset);

}  // namespace vesko::run
