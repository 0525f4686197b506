#pragma once
// A query over a composite of JSON documents (a mount) answered part by part:
// where the query's answer is, by its shape, the concatenation of what the
// same path below the first step answers on each part, each part runs it on
// its own JSON document, compiled for that kind, rather than through the box
// over the composite.

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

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

// Whether a walk of these steps from the document's root is, node for node,
// the walks of the steps after the first from each part's root in turn: a
// first step `/*` and then downward steps as above, over a document all of
// whose parts are JSON documents.
bool walks_by_parts(const BoxedAdapter& document, const std::vector<PathElement>& elements);

// A callable borrowed for the length of one call, with no allocation.
template <class Arg>
class PartVisit {
 public:
  template <class F>
  explicit PartVisit(F& f)
      : target_(&f), call_([](void* t, Arg a) { (*static_cast<F*>(t))(std::forward<Arg>(a)); }) {}
  void operator()(Arg a) const { call_(target_, std::forward<Arg>(a)); }

 private:
  void* target_;
  void (*call_)(void*, Arg);
};

#ifndef VESKO_BOXED_ENGINE_ONLY
// The plain walk of `path` from a JSON part's root in the JSON compilation:
// each node reached in turn, each coming batch's size to `reserve`.
bool walk_part(const json::JsonAdapter& part, const Branch& path, const PartVisit<NodeId>& each,
               const PartVisit<std::size_t>& reserve);
// The same walk handing over each node's value under a property
// projection, read by the part itself: no hop through the box per node.
bool walk_part_values(const json::JsonAdapter& part, const Branch& path, const Projection& projection,
                      const PartVisit<Value&&>& each, const PartVisit<std::size_t>& reserve);
#endif

}  // namespace vesko::run
