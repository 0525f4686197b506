#pragma once
// Preparation of a parsed query for the module's table entry: the closing
// '@| table(...)' or '@| pretty(...)' leaves the pipeline, and its text
// arguments become the columns the caller renders.

#include "exec/run/entry.hpp"

namespace vesko::query {

// Moves a closing '@| table(...)' / '@| pretty(...)' into the record's table
// request (its literal text arguments, in order, as the columns); any other
// query comes back unchanged.
run::QueryRecord take_closing_table(run::QueryRecord query);

}  // namespace vesko::query
