/*
 * Folds, completes and renders provenance records, and answers metadata keys from them. A chain is
 * first completed with a name path and the run's clock; attributes and texts are then read from
 * the result. For values with several origins, ChainMerger folds the chains by a key of source and
 * dpid or path, and merged_metadata reads the folded list. Key lookups return an absent optional
 * for a key that is not theirs, and a Null value for a known key with nothing to show.
 */
#include "exec/prov/chain.hpp"

#include <unordered_set>
#include <utility>
#include <vector>

#include "exec/run/run.hpp"

namespace vesko::prov {

namespace {

// Strict order: equal instants are not later than each other. Both tie rules below, in
// ChainMerger::add and latest_instant_entry, rest on this.
bool later(const Temporal& a, const Temporal& b) {
  return a.seconds != b.seconds ? a.seconds > b.seconds : a.nanos > b.nanos;
}

Value text_or_null(const std::optional<std::string>& t) { return t ? Value::of_text(*t) : Value::null(); }

// Appends one optional text with its presence, so that no two keys collide.
void key_part(std::string& key, const std::optional<std::string>& part) {
  if (!part) {
    key += '0';
    return;
  }
  // The length prefix marks where the text ends, so a text may itself contain digits or colons.
  // "ab" is written as 12:ab, an absent part as 0.
  key += '1';
  key += std::to_string(part->size());
  key += ':';
  key += *part;
}

std::string merge_key(const Provenance& e) {
  std::string key;
  key_part(key, e.source);
  // The path counts only when there is no dpid, so records with the same source and dpid fold
  // together even if their paths differ.
  key_part(key, e.dpid ? e.dpid : e.path);
  return key;
}

}  // namespace

std::optional<std::string> record_text(const Provenance& e) {
  if (e.is_empty()) return std::nullopt;
  std::string out = "?";
  if (e.source) out += *e.source;
  if (e.instant) {
    // Works on a copy, so the entry keeps its nanoseconds for comparisons and records.
    Temporal whole = *e.instant;
    whole.nanos = 0;
    out += '@';
    out += temporal::format_instant(whole);
  }
  if (e.dpid) {
    out += '#';
    out += *e.dpid;
  }
  return out;
}

std::optional<std::string> provenance_text(std::span<const Provenance> records, std::uint32_t elided) {
  std::vector<std::string> texts;
  std::unordered_set<std::string> seen;
  for (const Provenance& e : records) {
    auto t = record_text(e);
    if (!t) continue;
    // Strips the whole run of leading question marks, as the joined text carries a single one in
    // front. Duplicates are detected on the stripped form.
    const std::size_t lead = t->find_first_not_of('?');
    t->erase(0, lead == std::string::npos ? t->size() : lead);
    if (seen.insert(*t).second) texts.push_back(std::move(*t));
  }
  if (texts.empty()) return std::nullopt;
  std::string out = "?";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ';';
    out += texts[i];
  }
  // With texts "a#1" and "b" and three elided, the result is "?a#1;b;+3". The count alone never
  // makes a text, since an empty list has already returned.
  if (elided > 0) out += ";+" + std::to_string(elided);
  return out;
}

Provenance merge(const Provenance& first, const Provenance& second) {
  Provenance out;
  out.source = first.source ? first.source : second.source;
  out.path = first.path ? first.path : second.path;
  out.dpid = first.dpid ? first.dpid : second.dpid;
  // The instant and its origin come from the same record, so the origin always describes the time
  // it stands beside.
  const Provenance& timed = first.instant ? first : second;
  out.instant = timed.instant;
  out.instant_from = timed.instant_from;
  return out;
}

void ChainMerger::add(ProvenanceChain chain) {
  merged_.elided = saturating_add(merged_.elided, chain.elided);
  for (Provenance& e : chain.entries) {
    // The size before the push is the position the new entry will take. Positions are stored
    // rather than pointers because the vector may reallocate as it grows.
    auto [at, fresh] = index_.try_emplace(merge_key(e), merged_.entries.size());
    if (fresh) {
      merged_.entries.push_back(std::move(e));
      continue;
    }
    // Only the time of a matching record can change; on equal instants the
    // earlier record keeps its own.
    Provenance& kept = merged_.entries[at->second];
    if (e.instant && (!kept.instant || later(*e.instant, *kept.instant))) {
      kept.instant = e.instant;
      kept.instant_from = e.instant_from;
    }
  }
}

CoreKey core_key(std::string_view key) {
  if (key == "origin" || key == "%origin" || key == "@origin") return CoreKey::Origin;
  return is_chain_key(key) ? CoreKey::Chain : CoreKey::None;
}

std::vector<Value> origin_records(std::span<const NodeRef> refs) {
  std::vector<Value> out;
  out.reserve(refs.size());
  for (const NodeRef& r : refs) {
    out.push_back(Value::of_record(Record{Field{"id", Value::of_int(static_cast<std::int64_t>(r.id))},
                                          Field{"command", Value::of_int(static_cast<std::int64_t>(r.command))}}));
  }
  return out;
}

Value origin_value(const BareNodeList& read, std::string_view key) {
  // Answered before the empty check, so a value without references gives an empty list here but
  // Null for the other two keys.
  if (key == "@origin") return value::share_list(origin_records(read.refs));
  if (read.refs.empty()) return Value::null();
  // Builds a record for the first reference only; the check above guarantees there is one.
  if (key == "%origin") return std::move(origin_records(std::span(read.refs).first(1)).front());
  if (key == "origin") return Value::of_int(static_cast<std::int64_t>(read.refs.front().id));
  return Value::null();
}

std::optional<Value> merged_metadata(const ProvenanceChain& merged, std::string_view key) {
  // Must come before chain_attribute, which knows this key too but takes every field from the
  // first entry, the instant included.
  if (key == "%provenance") {
    // Where the record came from is the first entry's; when, the latest entry's.
    Provenance shown = first_entry(merged);
    const Provenance* latest = latest_instant_entry(merged);
    shown.instant = latest ? latest->instant : std::nullopt;
    shown.instant_from = latest ? latest->instant_from : std::nullopt;
    return provenance_record(shown);
  }
  return chain_attribute(merged, key);
}

Clock run_clock() {
  const auto [elide, now] = run::provenance_clock();
  Clock clock;
  clock.node_instants_only = elide;
  if (now) clock.access = Temporal{now->seconds, now->nanos, 1, 0};
  return clock;
}

ProvenanceChain complete_chain(ProvenanceChain chain, std::string_view name_path, const Clock& clock) {
  // Gives the loop a record to put the path and access time on, so a completed chain has at least
  // one entry.
  if (chain.entries.empty()) chain.entries.emplace_back();
  for (Provenance& e : chain.entries) {
    if (!e.path) e.path = std::string(name_path);
    // The two modes exclude each other: when only node instants are kept, the access time is never
    // filled in, and a record may end without an instant.
    if (clock.node_instants_only) {
      if (e.instant_from && *e.instant_from != InstantFrom::Node) {
        e.instant.reset();
        e.instant_from.reset();
      }
    } else if (!e.instant && clock.access) {
      e.instant = clock.access;
      e.instant_from = InstantFrom::Access;
    }
  }
  return chain;
}

Provenance first_entry(const ProvenanceChain& chain) {
  return chain.entries.empty() ? Provenance{} : chain.entries.front();
}

// The result points into the caller's chain and is valid only while those entries stay in place.
const Provenance* latest_instant_entry(const ProvenanceChain& chain) {
  const Provenance* best = nullptr;
  for (const Provenance& e : chain.entries) {
    if (!e.instant) continue;
    // "Not earlier than the best so far" lets a tie move forward: for instants 5, 9, 9 the third
    // entry is chosen.
    if (best == nullptr || !later(*best->instant, *e.instant)) best = &e;
  }
  return best;
}

std::optional<Temporal> latest_instant(const ProvenanceChain& chain) {
  const Provenance* e = latest_instant_entry(chain);
  return e ? e->instant : std::nullopt;
}

std::optional<std::string> chain_text(const ProvenanceChain& chain) {
  return provenance_text(chain.entries, chain.elided);
}

Value provenance_record(const Provenance& entry) {
  Record rec;
  rec.reserve(5);
  rec.push_back(Field{"source", text_or_null(entry.source)});
  rec.push_back(Field{"path", text_or_null(entry.path)});
  rec.push_back(Field{"instant", entry.instant ? Value::of_instant(*entry.instant) : Value::null()});
  // The origin is shown only beside an instant; without one it is Null even if the entry carries
  // it.
  rec.push_back(Field{"instant-from", entry.instant && entry.instant_from
                                          ? Value::of_text(instant_from_text(*entry.instant_from))
                                          : Value::null()});
  rec.push_back(Field{"dpid", text_or_null(entry.dpid)});
  return Value::of_record(std::move(rec));
}

bool is_chain_key(std::string_view key) {
  // core_key relies on this list to recognise chain keys, so it must name the same keys as the
  // switch in chain_attribute.
  static constexpr std::string_view kKeys[] = {"path",    "source",     "dpid",        "elided",
                                               "instant", "provenance", "%provenance", "@provenance"};
  for (std::string_view k : kKeys) {
    if (k == key) return true;
  }
  return false;
}

std::optional<Value> chain_attribute(const ProvenanceChain& chain, std::string_view key) {
  const Provenance* first = chain.entries.empty() ? nullptr : &chain.entries.front();
  const auto first_text = [&](std::optional<std::string> Provenance::*field) {
    return first ? text_or_null(first->*field) : Value::null();
  };
  // The length picks the few keys worth comparing. A key must stand under the case of its own
  // length, "%provenance" under 11 for example, or it is never matched.
  switch (key.size()) {
    case 4:
      if (key == "path") return first_text(&Provenance::path);
      if (key == "dpid") return first_text(&Provenance::dpid);
      break;
    case 6:
      if (key == "source") return first_text(&Provenance::source);
      if (key == "elided") return Value::of_int(static_cast<std::int64_t>(chain.elided));
      break;
    case 7:
      if (key == "instant") {
        // The time is the latest across the chain, while path, source and dpid come from the first
        // entry, so they may describe different records.
        const auto at = latest_instant(chain);
        return at ? Value::of_instant(*at) : Value::null();
      }
      break;
    case 10:
      if (key == "provenance") {
        auto text = chain_text(chain);
        return text ? Value::of_text(*text) : Value::null();
      }
      break;
    case 11:
      if (key == "%provenance") return provenance_record(first_entry(chain));
      if (key == "@provenance") {
        std::vector<Value> items;
        items.reserve(chain.entries.size());
        for (const Provenance& e : chain.entries) items.push_back(provenance_record(e));
        return value::share_list(std::move(items));
      }
      break;
    default: break;
  }
  return std::nullopt;
}

}  // namespace vesko::prov
