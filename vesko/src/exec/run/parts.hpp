#pragma once
// A query over a composite of JSON documents (a mount) answered part by part:
// where the query's answer is, by its shape, the concatenation of what the
// same path below the first step answers on each part, each part runs it on
// its own JSON document, compiled for that kind, rather than through the box
// over the composite.

#include <optional>

#include "adapter/adapter.hpp"
#include "error/error.hpp"
#include "exec/run/entry.hpp"

namespace vesko::run {

// The outcome of running the query part by part into the sink, or none when
// its shape, the options or the document leave it to the whole run.
// Split only: one branch from the root, no joins or pipeline, a property
// projection, a first step `/*` to every part's root and then downward named
// or wildcard steps with no brackets, traits or marks; no budget, plan or
// table asked for. Every part must be a JSON document.
std::optional<Result<RunOutcome>> run_by_parts(const QueryRecord& query, const BoxedAdapter& document,
                                               const RunOptions& options, ResultSink& sink);

}  // namespace vesko::run
