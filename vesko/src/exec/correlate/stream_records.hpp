#pragma once
// A query that is one plain path, a record stage of plain fields
// ('| %(name = ::p; …)': each a property of the node itself or a literal)
// and, last, one reshaper over the whole stream (`@| pivot`, `@| melt`),
// run without rows: the step driver hands over its nodes, each node's
// record is read straight from it, and the reshaper runs over the records.
// Such a record stage cannot fail and nothing after the reshaper reads
// what a row would have carried (origins, registers), so the values
// answered are the whole result. Anything else takes the general road.

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "adapter/adapter.hpp"
#include "ast/ast.hpp"
#include "error/interrupt.hpp"
#include "exec/compare/compare.hpp"
#include "exec/commands/aggregate.hpp"
#include "exec/commands/commands.hpp"
#include "exec/correlate/plain_walk.hpp"
#include "exec/run/run.hpp"
#include "exec/steps/steps.hpp"
#include "value/value.hpp"

namespace vesko::correlate {

// One field of such a record stage: its name and either the projection it
// reads from the node, the literal it holds, or an expression over the
// node's own properties alone (a keyed stage's computed key).
struct PlainField {
  std::string name;
  const Projection* read = nullptr;
  const Value* literal = nullptr;
  const Operand* expr = nullptr;
  // When `expr` is `(::name op literal)`, either way round: the one property
  // and the comparison, decided as a condition decides it, without the
  // general evaluator's lists and bookkeeping.
  const Projection* compared = nullptr;
  const Predicate::Compare* compare = nullptr;
};

// The comparison `operand` is when it compares one property of the node
// itself with a literal, `(::name op literal)` or `(literal op ::name)`, and
// the property it reads; none for every other form.
std::optional<std::pair<const Predicate::Compare*, const Projection*>> own_comparison(const Operand& operand);

// The fields of the query's record stage when the query has that shape;
// none otherwise.
std::optional<std::vector<PlainField>> records_streamed(const Query& query);

// Whether such a query's reshaper is `@| melt`.
bool melts(const Query& query);

// The fields such a query's records need to give the same result: for
// `@| pivot`, the row, column and value fields (the first three, or those
// named) when all are there, since the result and its refusals read no
// other; for anything else every field.
std::vector<PlainField> needed_fields(const Query& query, std::vector<PlainField> fields);

namespace detail {

// The nodes of the query's path, their properties fetched for the record
// stage; none when the path has several starts. The record stage's number
// is set, as the pipeline runner sets it.
template <class Doc>
std::optional<std::vector<NodeId>> record_nodes(const Query& query, const Doc& doc, NodeId served) {
  std::vector<NodeId> nodes;
  if (!walk_plain_path(
          query.branches.front(), doc, served, [&](NodeId node) { nodes.push_back(node); },
          [&](std::size_t n) { nodes.reserve(nodes.size() + n); })) {
    return std::nullopt;
  }
  const std::vector<std::string> read = commands::stage_property_names(query.pipeline.front());
  if (!read.empty() && !nodes.empty()) {
    doc.prefetch_properties(std::span<const NodeId>(nodes), std::span<const std::string>(read));
  }
  return nodes;
}

// The value of a key `own_comparison` takes, `own` being the property it reads.
inline Value compared_value(const PlainField& f, const Value& own, const auto& doc) {
  const Predicate::Compare& c = *f.compare;
  const auto* right = std::get_if<Operand::Literal>(&c.right->form);
  // Two integers (a key's most common form: a count or a price against a
  // bound) are ordered here, as the operator orders them.
  if (own.is_int() && c.op <= CompareOp::Ge) {
    const Value& lit = right != nullptr ? right->value : std::get<Operand::Literal>(c.left->form).value;
    if (lit.is_int()) {
      const std::int64_t l = right != nullptr ? own.int_value() : lit.int_value();
      const std::int64_t r = right != nullptr ? lit.int_value() : own.int_value();
      switch (c.op) {
        case CompareOp::Eq: return Value::of_bool(l == r);
        case CompareOp::Ne: return Value::of_bool(l != r);
        case CompareOp::Lt: return Value::of_bool(l < r);
        case CompareOp::Le: return Value::of_bool(l <= r);
        case CompareOp::Gt: return Value::of_bool(l > r);
        default: return Value::of_bool(l >= r);
      }
    }
  }
  const auto unit_of = [&doc](std::string_view name) { return doc.unit(name); };
  const UnitLookup units(unit_of);
  return Value::of_bool(right != nullptr
                            ? compare::operator_holds(own, c.op, right->value, units)
                            : compare::operator_holds(std::get<Operand::Literal>(c.left->form).value, c.op, own, units));
}

inline Value field_value(const PlainField& f, const auto& doc, NodeId node) {
  if (f.read != nullptr) return steps::node_property(doc, node, *f.read);
  if (f.compare != nullptr) return compared_value(f, steps::node_property(doc, node, *f.compared), doc);
  if (f.expr != nullptr) return steps::eval_operand_values(doc, node, *f.expr);
  return *f.literal;
}

}  // namespace detail

// The results of such a query, or none when the path has several starts
// (the general road then runs it, as if this had not been tried).
template <class Doc>
std::optional<std::vector<Value>> stream_record_values(const Query& query, std::span<const PlainField> fields,
                                                       const Doc& doc, NodeId served) {
  std::optional<std::vector<NodeId>> nodes = detail::record_nodes(query, doc, served);
  if (!nodes) return std::nullopt;
  if (stopped(nodes->size())) return std::vector<Value>{};
  std::vector<Value> records;
  records.reserve(nodes->size());
  for (NodeId node : *nodes) {
    Record record;
    record.reserve(fields.size());
    for (const PlainField& f : fields) record.push_back(Field{f.name, detail::field_value(f, doc, node)});
    records.push_back(Value::of_record(std::move(record)));
  }
  run::set_part(0, 1);
  if (stopped(records.size())) return std::vector<Value>{};
  const auto& call = std::get<Command::Aggregate>(query.pipeline.back().stage).call;
  const auto unit_of = [&doc](std::string_view name) { return doc.unit(name); };
  return stdlib::apply_table_function(call, std::move(records), UnitLookup(unit_of));
}

// `@| melt` of such a query handed to `out` as result lines (`values_kind`:
// whether the query's kind is values), each written
// into one buffer from the node's properties as it is read: no record is
// made, neither per node nor per cell. False, with nothing handed over, when
// the path has several starts.
template <class Doc, class Out>
bool stream_melt_lines(const Query& query, std::span<const PlainField> fields, const Doc& doc, NodeId served,
                       bool values_kind, Out& out) {
  std::optional<std::vector<NodeId>> nodes = detail::record_nodes(query, doc, served);
  if (!nodes) return false;
  const auto& call = std::get<Command::Aggregate>(query.pipeline.back().stage).call;
  const stdlib::MeltNames names = stdlib::melt_names(call);
  if (auto clash = stdlib::melt_clash(names)) {
    run::note_diagnostic(std::move(*clash));
    return true;
  }
  // Each id is the first field of its name; every other field is a cell.
  std::vector<std::optional<std::size_t>> id_at(names.ids.size());
  std::vector<bool> is_id(fields.size(), false);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    for (std::size_t j = 0; j < names.ids.size(); ++j) {
      if (fields[i].name != names.ids[j]) continue;
      is_id[i] = true;
      if (!id_at[j]) id_at[j] = i;
    }
  }
  const std::size_t cells = static_cast<std::size_t>(std::count(is_id.begin(), is_id.end(), false));
  if (stopped(nodes->size())) return true;
  run::set_part(0, 1);
  if (stopped(nodes->size())) return true;
  // As from the values: without any, the query's kind decides.
  const bool none = nodes->empty() || cells == 0;
  if (!out.begin(none && !values_kind) || none) return true;
  std::vector<Value> values(fields.size());
  std::vector<const Value*> ids(names.ids.size());
  std::string line;
  for (NodeId node : *nodes) {
    for (std::size_t i = 0; i < fields.size(); ++i) values[i] = detail::field_value(fields[i], doc, node);
    for (std::size_t j = 0; j < ids.size(); ++j) ids[j] = id_at[j] ? &values[*id_at[j]] : nullptr;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (is_id[i]) continue;
      line.clear();
      stdlib::write_melt_line(names, ids, fields[i].name, values[i], line);
      if (!out.line(line)) return true;
    }
  }
  return true;
}

}  // namespace vesko::correlate
