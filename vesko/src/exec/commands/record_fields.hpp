#pragma once
// The field builder shared by the record stage '| %(…)' and the keyed
// 'group': a written field list evaluated for one capsa into (name, value,
// origins) triples; and the record stage itself.

#include <expected>
#include <unordered_set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ast/ast.hpp"
#include "error/interrupt.hpp"
#include "ast/operand_name.hpp"
#include "exec/context/capsa.hpp"
#include "exec/operand/capsa_scope.hpp"
#include "exec/operand/operand.hpp"
#include "exec/operand/row_condition.hpp"
#include "exec/run/run.hpp"
#include "exec/steps/operand_values.hpp"
#include "value/value.hpp"

namespace vesko::commands {

struct BuiltField {
  std::string name;
  Value value;
  NodeList nodes;
};

// Checks the names a field list appends at run time: only names that a
// pairwise field computes, and every field after one, can clash, since the
// parser already refused the written ones that do.
class FieldNames {
 public:
  // False when the name is already a field of the record.
  bool admit(const std::vector<BuiltField>& built, const std::string& name);

 private:
  // Past this many fields a hash set answers instead of a scan.
  static constexpr std::size_t kScanLimit = 32;
  std::unordered_set<std::string> set_;
};

std::string duplicate_field_message(const std::string& name);
// The names of a pairwise field's left list, or the refusal of its sides.
std::expected<std::vector<std::string>, std::string> pairwise_names(const Value& names, const Value& values);

// The record the fields make, and its origins: each field's list kept as
// the part of its name.
std::pair<Value, NodeList> record_from_fields(std::vector<BuiltField> fields);

// The collapsed value of an expression, and the nodes it read.
template <class Doc>
std::pair<Value, NodeList> collected_value(const Doc& doc, NodeId node, const Operand& expr, const operand::Scope& scope) {
  // An expression may walk the whole document for each capsa (a sub-query):
  // asked often enough to stop within a moment whatever one costs.
  if (interrupt::poll(interrupt::kInterruptInterval / 64)) {
    run::note_diagnostic(interrupt::kInterruptedMessage);
    return {Value::null(), NodeList{}};
  }
  run::push_scratch();
  // '::name' of a capsa without members reads the node itself: no path to
  // walk, one value, the node its only origin.
  const Projection* own = operand::member_capsae(scope).empty() ? operand::own_property(expr) : nullptr;
  if (own != nullptr && steps::stands_on_no_node(scope, node)) {
    (void)run::take_scratch();
    return {Value::null(), NodeList{}};
  }
  if (own != nullptr) run::touch_node(node);
  Value v = own != nullptr ? steps::node_property(doc, node, *own) : steps::eval_operand_values(doc, node, expr, scope);
  std::optional<run::TouchedNodes> touched = run::take_scratch();
  return {std::move(v), touched ? NodeList::from_bare(std::move(*touched)) : NodeList{}};
}

// The same through the expression's layout (operand::row_values_noted).
template <class Doc>
std::pair<Value, NodeList> laid_out_value(const Doc& doc, NodeId node, const operand::RowCondition& layout,
                                          const Operand& expr, const operand::Scope& scope) {
  if (interrupt::poll(interrupt::kInterruptInterval / 64)) {
    run::note_diagnostic(interrupt::kInterruptedMessage);
    return {Value::null(), NodeList{}};
  }
  run::push_scratch();
  std::vector<Value> values;
  operand::row_values_noted(doc, node, layout, expr, scope, values);
  std::optional<run::TouchedNodes> touched = run::take_scratch();
  Value v = values.empty()       ? Value::null()
            : values.size() == 1 ? std::move(values.front())
                                 : value::share_list(std::move(values));
  return {std::move(v), touched ? NodeList::from_bare(std::move(*touched)) : NodeList{}};
}

template <class Doc>
std::expected<std::vector<BuiltField>, std::string> pairwise_field(std::span<const Box<CommandArg>> fields,
                                                                   const Doc& doc, NodeId node,
                                                                   const operand::Scope& scope) {
  std::vector<BuiltField> out;
  out.reserve(fields.size());
  FieldNames names;
  bool checking = false;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const CommandArg& arg = *fields[i];
    std::string name;
    if (const auto* lit = arg.as<CommandArg::Literal>(); lit != nullptr && lit->value.is_text() && i + 1 < fields.size()) {
      name = std::string(lit->value.text());
      const CommandArg& next = *fields[++i];
      if (const auto* v = next.as<CommandArg::Literal>()) {
        if (checking && !names.admit(out, name)) return std::unexpected(duplicate_field_message(name));
        out.push_back(BuiltField{std::move(name), v->value, NodeList{}});
        continue;
      }
      const auto* e = next.as<CommandArg::Expression>();
      if (e == nullptr) continue;
      auto [value, nodes] = collected_value(doc, node, *e->value, scope);
      if (checking && !names.admit(out, name)) return std::unexpected(duplicate_field_message(name));
      out.push_back(BuiltField{std::move(name), std::move(value), std::move(nodes)});
    } else if (const auto* e = arg.as<CommandArg::Expression>()) {
      const auto implied = operand::implicit_name(*e->value);
      name = implied ? std::string(*implied) : std::string();
      auto [value, nodes] = collected_value(doc, node, *e->value, scope);
      if (checking && !names.admit(out, name)) return std::unexpected(duplicate_field_message(name));
      out.push_back(BuiltField{std::move(name), std::move(value), std::move(nodes)});
    } else if (const auto* p = arg.as<CommandArg::PairwiseField>()) {
      const Value keys = steps::eval_operand_values(doc, node, *p->keys, scope);
      auto [values, nodes] = collected_value(doc, node, *p->values, scope);
      auto keyed = pairwise_names(keys, values);
      if (!keyed) return std::unexpected(std::move(keyed.error()));
      checking = true;
      const auto& items = values.list();
      for (std::size_t k = 0; k < keyed->size(); ++k) {
        std::string& key = (*keyed)[k];
        if (!names.admit(out, key)) return std::unexpected(duplicate_field_message(key));
        out.push_back(BuiltField{std::move(key), items[k], NodeList::from_bare(nodes.head())});
      }
    }
    // Ranges and options make no field.
  }
  return out;
}

// '| %(fields)': every capsa's topic becomes the record of its fields; a
// capsa whose fields fail goes on with a Null topic, its origins kept.
template <class Doc>
void make_record(const NamedCall& call, std::vector<CapsaItem>& capsae, const Doc& doc,
                 const StreamView* context = nullptr) {
  for (std::size_t i = 0; i < capsae.size(); ++i) {
    CapsaItem& c = capsae[i];
    const operand::CapsaScope in(c, i + 1, context);
    auto built = pairwise_field(std::span<const Box<CommandArg>>(call.operands), doc, c.node, in.scope);
    // The record replaces any topic a group or window left to be made.
    c.settle_member_topic();
    if (!built) {
      run::note_diagnostic(std::move(built.error()));
      c.topic = Value::null();
      continue;
    }
    auto [record, nodes] = record_from_fields(std::move(*built));
    c.topic = std::move(record);
    c.nodes = std::move(nodes);
  }
}

}  // namespace vesko::commands
