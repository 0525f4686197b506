#pragma once
// The provenance chain of one node as the engine reads it: the adapter's
// chain completed with the node's name path and the run's clock, and the
// eight built-in attributes read from it (":::path", ":::provenance", ...).
// Pure over the chain; the node-specific part (asking the adapter, the name
// path) is `prov::node_chain` in exec/identity/identity.hpp.

#include <optional>
#include <string>
#include <string_view>

#include "adapter/adapter.hpp"
#include "value/temporal.hpp"
#include "value/value.hpp"

namespace vesko::prov {

// The run's provenance clock: whether only instants read from nodes are
// kept, and the instant the run was invoked at.
struct Clock {
  bool node_instants_only = false;
  std::optional<Temporal> access;
};
// The clock of the current run frame (the thread's default frame outside a run).
Clock run_clock();

// Completes the adapter's chain: an empty chain becomes one all-absent
// record; every record without a path takes `name_path`; the clock then
// drops or fills instants.
ProvenanceChain complete_chain(ProvenanceChain chain, std::string_view name_path, const Clock& clock);

// A copy of the first entry, or the all-absent record.
Provenance first_entry(const ProvenanceChain& chain);

// The entry holding the latest instant; on equal instants the later entry.
// None when no entry has an instant.
const Provenance* latest_instant_entry(const ProvenanceChain& chain);
std::optional<Temporal> latest_instant(const ProvenanceChain& chain);

// "?" then the entry texts joined by ";", then ";+N" for N elided; none
// when no entry gives a text.
std::optional<std::string> chain_text(const ProvenanceChain& chain);

// The five-field record of one entry: source, path, instant, instant-from, dpid.
Value provenance_record(const Provenance& entry);

// The eight provenance keys are exactly these.
bool is_chain_key(std::string_view key);

// The attribute under one of the eight keys read from a completed chain:
// "path", "source", "dpid" (first entry), "elided", "instant",
// "provenance", "%provenance", "@provenance". Absent for any other key.
std::optional<Value> chain_attribute(const ProvenanceChain& chain, std::string_view key);

}  // namespace vesko::prov
