#pragma once
// The provenance chain of one node as the engine reads it: the adapter's
// chain completed with the node's name path and the run's clock, and the
// eight built-in attributes read from it (":::path", ":::provenance", ...).
// Pure over the chain; the node-specific part (asking the adapter, the name
// path) is `prov::node_chain` in exec/identity/identity.hpp.
//
// The module `prov/` holds this chain (`complete_chain`, `first_entry`,
// `latest_instant`, `chain_text`, `provenance_record`, `chain_attribute`; the
// texts `record_text` and `provenance_text`, the record merge `merge`, the
// merge of several origins' chains `ChainMerger`) and the core metadata after a
// value, `x:::key` (`core_metadata.hpp`: origin keys from the value's node
// references, chain keys from at most eight chains). It may call
// `exec/context/`, `exec/identity/`, `exec/run/`, `adapter/` and `value/`.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "adapter/adapter.hpp"
#include "exec/context/node_list.hpp"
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

// "?" then the source, "@" and the instant at whole seconds, "#" and the
// dpid, each when present; none for an empty record. The path is never written.
std::optional<std::string> record_text(const Provenance& record);
// "?" then the records' texts (leading "?" stripped, each text once) joined
// by ";", then ";+N" for N elided; none when no record gives a text.
std::optional<std::string> provenance_text(std::span<const Provenance> records, std::uint32_t elided);
std::optional<std::string> chain_text(const ProvenanceChain& chain);

// Field by field: each text from the first record when present there, else
// from the second; the instant with its origin likewise, as one.
Provenance merge(const Provenance& first, const Provenance& second);

// The origins' chains folded into one list: a record whose source and dpid
// (else path) match an earlier one is folded into it, which takes the new
// instant only when that is strictly later; elided counts add, saturating.
class ChainMerger {
 public:
  explicit ChainMerger(std::uint32_t elided) { merged_.elided = elided; }
  void add(ProvenanceChain chain);
  const ProvenanceChain& merged() const { return merged_; }

 private:
  ProvenanceChain merged_;
  std::unordered_map<std::string, std::size_t> index_;  // merge key -> entry
};

// What a core-metadata key after a value reads: the origins alone, the
// origins' chains, or nothing (not a core key).
enum class CoreKey : std::uint8_t { None, Origin, Chain };
CoreKey core_key(std::string_view key);

// One record {id, command} per reference, in order.
std::vector<Value> origin_records(std::span<const NodeRef> refs);
// "@origin", "%origin" and "origin" of the references; Null for other keys.
Value origin_value(const BareNodeList& read, std::string_view key);
// A chain key answered from the merged list of the origins' chains; absent
// for any other key.
std::optional<Value> merged_metadata(const ProvenanceChain& merged, std::string_view key);

// The five-field record of one entry: source, path, instant, instant-from, dpid.
Value provenance_record(const Provenance& entry);

// The eight provenance keys are exactly these.
bool is_chain_key(std::string_view key);

// The attribute under one of the eight keys read from a completed chain:
// "path", "source", "dpid" (first entry), "elided", "instant",
// "provenance", "%provenance", "@provenance". Absent for any other key.
std::optional<Value> chain_attribute(const ProvenanceChain& chain, std::string_view key);

}  // namespace vesko::prov
