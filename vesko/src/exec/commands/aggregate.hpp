#pragma once
// The aggregate stage ('@| name(args)' that no earlier rule takes) and the
// per-capsa stream-function stage ('| name' of a stream function): both turn
// capsae into a stream of values, hand it to the stream function evaluator
// and make one capsa of every value it answers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapter/adapter.hpp"
#include "ast/ast.hpp"
#include "exec/context/capsa.hpp"
#include "exec/context/node_list.hpp"
#include "exec/correlate/topic_fields.hpp"
#include "exec/commands/scalar_function.hpp"
#include "exec/run/run.hpp"
#include "stdlib/number/aggregates.hpp"
#include "stdlib/reshape.hpp"
#include "stdlib/table_readings.hpp"
#include "value/value.hpp"

namespace vesko::stdlib {

// Whether the stream function evaluator runs the named function yet.
bool table_function_supported(std::string_view name);

// Evaluates a stream function over the whole stream: the table guard, then
// the function. A function this build does not run records a diagnostic and
// answers one Null. The unit lookup reads texts as quantities.
std::vector<Value> apply_table_function(const NamedCall& call, std::vector<Value> stream,
                                        const UnitLookup& units = {});

// Whether the named function answers a stream of plain numbers from a
// NumberStream alone (apply_number_function): none when it does not, else
// whether it needs the numbers kept.
std::optional<bool> number_function_keeps(std::string_view name);

// What apply_table_function answers for a stream whose every value is an
// Int or a Float, read into `numbers` (kept if number_function_keeps says so).
std::vector<Value> apply_number_function(const NamedCall& call, const NumberStream& numbers);

// The id fields and the two field names `@| melt(id; …)` is called with.
MeltNames melt_names(const NamedCall& call);

// The entries of `frequencies`, higher counts first: each distinct value
// with its count, in place of the records %(value; n).
struct FrequencyTable {
  std::vector<Value> values;
  std::vector<std::uint64_t> counts;
};

// `frequencies` over a stream that holds no Table or Library value (the
// table guard has nothing to refuse), for a caller that makes the records'
// final form itself.
FrequencyTable frequency_table(const NamedCall& call, std::vector<Value> stream, const UnitLookup& units = {});

// The record %(value; n) of one frequency entry.
Value frequency_record(Value value, std::uint64_t n);

// The stream with every Table and Library value replaced by its rows.
std::vector<Value> spread_rows(std::vector<Value> stream);

// What a table reading (`#`, `%`, `rows`, `[]`, ...) reads: the stream's one
// value when it is a Record, a Table or a Library value (for `[]` a one-value
// stream of any kind), else one List of all the stream's values.
Value table_reading_subject(std::string_view name, std::vector<Value> stream);

}  // namespace vesko::stdlib

namespace vesko::commands {

// The registers of the first capsa that every other capsa carries with the
// same name (or both unnamed) and a structurally equal value, in the first
// capsa's order.
std::vector<registers::Register> common_registers(const std::vector<CapsaItem>& capsae);

// The text columns of csv, table and pretty; none for other names.
std::vector<std::string> column_names(const NamedCall& call);

// The value a node capsa stands for: a record of the named columns, else the
// node's name (Null without one).
template <class Doc>
Value node_stream_value(const Doc& doc, NodeId node, const std::vector<std::string>& columns) {
  if (!columns.empty()) {
    Record fields;
    fields.reserve(columns.size());
    for (const std::string& c : columns) {
      std::optional<Value> v = doc.property(node, c);
      fields.push_back(Field{c, v ? std::move(*v) : Value::null()});
    }
    return Value::of_record(std::move(fields));
  }
  if (AdapterText n = doc.name(node)) return Value::of_text(n.view());
  return Value::null();
}

// The stage's refusals before the library runs: the encoding stage and
// combinations over nodes that cannot be told apart. True when refused.
bool aggregate_refused(std::string_view name, const std::vector<CapsaItem>& capsae, const std::vector<Value>& values);

// Every capsa's value becomes a stream value; the stream function's answer
// becomes the new context, each capsa carrying the common registers and
// the origins of the value it picked or of the whole context.
template <class Doc>
void apply_aggregate(const NamedCall& call, std::vector<CapsaItem>& capsae, const Doc& doc) {
  const std::uint32_t part = run::current_part();
  const std::vector<std::string> columns = column_names(call);
  std::vector<Value> values;
  values.reserve(capsae.size());
  // The capsae are replaced below: their topics move into the stream (each
  // keeps its presence, which the origins below still read).
  for (CapsaItem& c : capsae) values.push_back(c.topic ? std::move(*c.topic) : node_stream_value(doc, c.node, columns));
  if (aggregate_refused(call.name, capsae, values)) {
    capsae.clear();
    return;
  }
  BareNodeList merged;
  for (const CapsaItem& c : capsae) {
    if (c.topic) {
      merged.extend_unique(c.nodes);
    } else {
      merged.push_unique(c.node, part);
    }
  }
  const NodeId anchor = capsae.empty() ? doc.root() : capsae.front().node;
  const bool picks = call.name == "min" || call.name == "max";
  std::vector<Value> keys;
  std::vector<BareNodeList> key_origins;
  if (picks) {
    keys = values;
    key_origins.reserve(capsae.size());
    for (const CapsaItem& c : capsae) key_origins.push_back(c.topic ? BareNodeList(c.nodes) : BareNodeList::single(c.node, part));
  }
  std::vector<registers::Register> shared = common_registers(capsae);
  const auto unit_of = [&doc](std::string_view name) { return doc.unit(name); };
  std::vector<Value> results = stdlib::apply_table_function(call, std::move(values), UnitLookup(unit_of));
  capsae.clear();
  capsae.reserve(results.size());
  for (Value& v : results) {
    CapsaItem out;
    out.set_registers(shared);
    out.node = anchor;
    const BareNodeList* origin = &merged;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (value::equals(keys[i], v)) {
        origin = &key_origins[i];
        break;
      }
    }
    out.nodes = NodeList::copy_bare(*origin);
    out.topic = std::move(v);
    capsae.push_back(std::move(out));
  }
}

// '| name' of a stream function: the function runs on each capsa alone, over
// the items of a list topic, a single topic, or the node's name.
template <class Doc>
void apply_stream_function(const NamedCall& call, std::vector<CapsaItem>& capsae, const Doc& doc) {
  const auto unit_of = [&doc](std::string_view name) { return doc.unit(name); };
  const UnitLookup units(unit_of);
  // A first argument that reads a field chain of the topic projects each
  // item of the stream, and the function sees the rest of the arguments.
  std::vector<std::string> path;
  std::optional<NamedCall> rest;
  if (!call.operands.empty()) {
    if (const auto* expr = call.operands.front()->as<CommandArg::Expression>()) {
      if (auto chain = correlate::topic_field_path(*expr->value)) {
        path = std::move(*chain);
        rest.emplace(NamedCall{call.name, {call.operands.begin() + 1, call.operands.end()}});
      }
    }
  }
  const NamedCall& applied = rest ? *rest : call;
  if (stdlib::is_table_reading(call.name)) {
    // A table reading reads each capsa's topic whole, its result the new topic.
    for (CapsaItem& c : capsae) {
      Value subject;
      if (c.topic) {
        subject = std::move(*c.topic);
      } else if (AdapterText n = doc.name(c.node)) {
        subject = Value::of_text(n.view());
      }
      c.topic = stdlib::apply_table_reading(call, subject);
      c.nodes.parts.reset();
    }
    return;
  }
  // Counting needs no copy of a shared list: windows hand every capsa the
  // same list, and copying it per capsa would be quadratic.
  const bool plain_count = call.name == "count" && call.operands.empty();
  for (CapsaItem& c : capsae) {
    if (plain_count && c.topic && c.topic->is_list()) {
      c.topic = Value::of_int(static_cast<std::int64_t>(c.topic->list().size()));
      c.nodes.parts.reset();
      continue;
    }
    std::vector<Value> stream;
    if (!c.topic) {
      AdapterText n = doc.name(c.node);
      stream.push_back(n ? Value::of_text(n.view()) : Value::null());
    } else if (c.topic->is_list()) {
      stream = *value::into_list_items(std::move(*c.topic));
    } else {
      stream.push_back(std::move(*c.topic));
    }
    c.topic.reset();
    if (!path.empty()) {
      for (Value& v : stream) v = correlate::project_path(v, path);
    }
    std::vector<Value> results = stdlib::apply_table_function(applied, std::move(stream), units);
    // One result is the topic itself; none or several are a list. The
    // reshapers always answer a list of records, even of one.
    const bool reshaper = call.name == "pivot" || call.name == "melt";
    c.topic = results.size() == 1 && !reshaper ? std::move(results.front()) : value::share_list(std::move(results));
    c.nodes.parts.reset();
  }
}

}  // namespace vesko::commands
