#pragma once
// The operands that read the capsa and its setting rather than the
// document: registers ("$.", "@.", "%."), the topic ("$_"), fields of values
// ("x:name"), metadata of what a value was read from ("x:::key"), the
// registers of the stage's other capsae ("x:.name"), the ordinal ("$ord"),
// parameters, the served capsa ("_x"), the arrived edges ("$-", "@-"), the
// stage's input ("@*") and the invocation instant ("now()").
//
// A missing scope member gives Null; none of these fails or records a
// diagnostic. Reads note the nodes behind what they yield in the innermost
// gathering list, so provenance follows values through registers and topics.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ast/ast.hpp"
#include "exec/context/capsa.hpp"
#include "exec/context/stream_view.hpp"
#include "exec/operand/postfix_reads.hpp"
#include "exec/prov/core_metadata.hpp"
#include "exec/run/run.hpp"
#include "exec/serialize/serialize.hpp"
#include "exec/steps/steps.hpp"
#include "stdlib/index_value.hpp"
#include "value/value.hpp"

namespace vesko::operand {

using Scope = steps::CondScope;

template <class Doc>
void eval_operand(const Doc& doc, NodeId node, const Operand& operand, const Scope& scope, std::vector<Value>& out);
template <class Doc>
std::vector<NodeId> eval_path_nodes(const Doc& doc, NodeId node, const Branch& path, const Scope& scope);

// The scope of a capsa in a pipeline stage: its registers, marks, topic,
// node and edges, its place among the stage's input (0: none) and the
// stage's input where the stage kept it.
inline Scope capsa_scope(const CapsaItem& c, std::uint64_t ordinal = 0, const StreamView* context = nullptr) {
  Scope s;
  s.marks = &c.marks().view();
  s.registers = &c.registers().view();
  s.topic = c.topic ? &*c.topic : nullptr;
  s.topic_nodes = &c.nodes;
  s.ordinal = ordinal;
  s.node = c.node;
  s.edges = &c.edges();
  s.context = context;
  s.members = c.members().view();
  s.capsa = &c;
  return s;
}

using steps::topic_node;

// "$_" of a scope that stands for its node: the node's content, as `| json`
// writes it.
template <class Doc>
Value node_topic_value(const Doc& doc, NodeId node) {
  run::touch_node(node);
  return serialize::node_to_value(doc, node);
}

// ---- Services compiled once (context_operands.cpp) ---------------------------

// "$.", "$.N", "$.name", "@.", "%.", "%%.": one value, its nodes gathered.
Value recall(const RegisterRef& ref, const std::vector<registers::Register>& regs);
// "$_": the scope's topic, else the topic a path operand pushed, else Null.
Value topic_value(const Scope& scope);
// The field of a value: element by element through lists, the first field
// of that name of a record, a table's column as a list; Null otherwise.
Value value_field(const Value& v, std::string_view name);
// "$_:name": the field of the topic, its origins those of that field where
// the topic recorded them per field (a record assembled from fields).
Value topic_field(const Scope& scope, std::string_view name);
// "$.r:name": the register read in place, only the field copied; its nodes
// (of that field where the register recorded them) gathered.
Value recall_field(const RegisterRef& ref, std::string_view name, const std::vector<registers::Register>& regs);
// [rows, columns] of one table; none for any other value.
std::optional<Value> table_shape(const Value& v);
// "@origin", "%origin", "origin" from the nodes read for the value.
using prov::origin_records;
using prov::origin_value;
// "now()": the run's invocation instant at offset zero, Null without one.
Value now_value();

// ---- Edges -------------------------------------------------------------------

// An edge's value under a projection: the label without one (or with "::"),
// the link's property through the adapter with "::name", Null for a
// metadata projection or a link without that property.
template <class Doc>
Value edge_value(const Doc& doc, std::string_view label, NodeId from, NodeId to,
                 const std::optional<Projection>& projection) {
  if (!projection || (projection->kind == ProjectionKind::Property && !projection->key)) return Value::of_text(label);
  if (projection->kind != ProjectionKind::Property) return Value::null();
  if (auto v = doc.link_property(from, label, to, *projection->key)) return std::move(*v);
  return Value::null();
}

// "@-": one list, an entry per edge the capsa arrived by; empty without any.
template <class Doc>
Value edge_values(const Doc& doc, const Scope& scope, const std::optional<Projection>& projection) {
  std::vector<Value> items;
  if (scope.edges != nullptr) {
    items.reserve(scope.edges->size());
    for (const ArrivedEdge& e : *scope.edges) items.push_back(edge_value(doc, e.label, e.at.id, e.to, projection));
  }
  return value::share_list(std::move(items));
}

// ---- The stage's input -------------------------------------------------------

// One entry of "@*" for a capsa: the projection of its node; else its topic;
// else its node's content. Notes the entry's origins.
template <class Doc>
Value context_entry(const Doc& doc, const CapsaItem& c, const std::optional<Projection>& projection) {
  if (projection) {
    run::touch_node(c.node);
    return steps::node_property(doc, c.node, *projection);
  }
  if (c.topic) {
    run::touch_nodes(c.nodes);
    return *c.topic;
  }
  return node_topic_value(doc, c.node);
}

// The key under which a stage keeps its list for one projection.
std::string listing_key(const std::optional<Projection>& projection);

// "@*": built once per stage and projection, then shared by every capsa.
template <class Doc>
Value context_list(const Doc& doc, const StreamView& view, const std::optional<Projection>& projection) {
  const std::string key = listing_key(projection);
  const StreamView::Listing* listing = view.find_listing(key);
  if (listing == nullptr) {
    run::push_scratch();
    std::vector<Value> items;
    items.reserve(view.capsae().size());
    for (const CapsaItem& c : view.capsae()) items.push_back(context_entry(doc, c, projection));
    std::optional<run::TouchedNodes> read = run::take_scratch();
    listing = &view.keep_listing(
        StreamView::Listing{key, value::share_list(std::move(items)), read ? std::move(*read) : BareNodeList{}});
  }
  run::touch_nodes(listing->nodes);
  return listing->list;
}

// The nodes an operand stands for, read apart from the enclosing gathering:
// a path's nodes, those of "_x" at the served node; no node for any other
// form.
template <class Doc>
std::vector<NodeId> peer_nodes(const Doc& doc, NodeId node, const Operand& operand, const Scope& scope) {
  std::vector<NodeId> out;
  run::push_scratch();
  if (const auto* path = std::get_if<Operand::Path>(&operand.form)) {
    out = eval_path_nodes(doc, node, path->branch, scope);
  } else if (const auto* outer = std::get_if<Operand::Outer>(&operand.form);
             outer != nullptr && steps::served_scope(scope) != nullptr) {
    const Scope served = *steps::served_scope(scope);
    out = peer_nodes(doc, served.node.value_or(node), *outer->operand, served);
  }
  (void)run::take_scratch();
  return out;
}

// ---- The dispatch ---------------------------------------------------------------

// Evaluates the operand when it is one of this family's forms, appending its
// values; false for any other form.
template <class Doc>
bool eval_context_operand(const Doc& doc, NodeId node, const Operand& operand, const Scope& scope,
                          std::vector<Value>& out) {
  static const std::vector<registers::Register> no_registers;
  const auto& regs = scope.registers ? *scope.registers : no_registers;
  switch (operand.kind()) {
    case OperandKind::Recall: out.push_back(recall(std::get<Operand::Recall>(operand.form).reg, regs)); return true;
    case OperandKind::Topic:
    case OperandKind::Seed: {
      const std::optional<NodeId> at = topic_node(scope);
      out.push_back(at ? node_topic_value(doc, *at) : topic_value(scope));
      return true;
    }
    case OperandKind::Field: {
      const auto& f = std::get<Operand::Field>(operand.form);
      if (const auto* r = std::get_if<Operand::Recall>(&f.base->form)) {
        out.push_back(recall_field(r->reg, f.name, regs));
        return true;
      }
      if (f.base->kind() == OperandKind::Topic) {
        const std::optional<NodeId> at = topic_node(scope);
        out.push_back(at ? value_field(node_topic_value(doc, *at), f.name) : topic_field(scope, f.name));
        return true;
      }
      const std::size_t first = out.size();
      eval_operand(doc, node, *f.base, scope, out);
      for (std::size_t i = first; i < out.size(); ++i) out[i] = value_field(out[i], f.name);
      return true;
    }
    case OperandKind::ValueMeta: {
      const auto& m = std::get<Operand::ValueMeta>(operand.form);
      std::vector<Value> values;
      run::push_scratch();
      eval_operand(doc, node, *m.base, scope, values);
      std::optional<run::TouchedNodes> read = run::take_scratch();
      const BareNodeList nodes = read ? std::move(*read) : BareNodeList{};
      // The nodes still count for whatever encloses the operand.
      run::touch_nodes(nodes);
      if (m.key == "shape" && values.size() == 1) {
        if (auto shape = table_shape(values.front())) {
          out.push_back(std::move(*shape));
          return true;
        }
      }
      auto answer = prov::core_metadata(doc, nodes, m.key);
      out.push_back(answer ? std::move(*answer) : Value::null());
      return true;
    }
    case OperandKind::PeerReg: {
      const auto& p = std::get<Operand::PeerReg>(operand.form);
      if (scope.context == nullptr) {
        out.push_back(Value::null());
        return true;
      }
      const auto& capsae = scope.context->capsae();
      for (NodeId n : peer_nodes(doc, node, *p.base, scope)) {
        for (std::size_t pos : scope.context->positions_of(n)) {
          out.push_back(recall(p.reg, capsae[pos].registers().view()));
        }
      }
      return true;
    }
    case OperandKind::Ordinal:
      out.push_back(scope.ordinal != 0 ? Value::of_int(static_cast<std::int64_t>(scope.ordinal)) : Value::null());
      return true;
    case OperandKind::Param: out.push_back(Value::null()); return true;
    case OperandKind::Outer: {
      if (steps::served_scope(scope) == nullptr) {
        out.push_back(Value::null());
        return true;
      }
      const Scope served = *steps::served_scope(scope);
      eval_operand(doc, served.node.value_or(node), *std::get<Operand::Outer>(operand.form).operand, served, out);
      return true;
    }
    case OperandKind::Edge: {
      const auto& e = std::get<Operand::Edge>(operand.form);
      out.push_back(scope.arrived ? edge_value(doc, scope.arrived->label, scope.arrived->from, scope.arrived->to,
                                               e.projection)
                                  : Value::null());
      return true;
    }
    case OperandKind::Edges:
      out.push_back(edge_values(doc, scope, std::get<Operand::Edges>(operand.form).projection));
      return true;
    case OperandKind::Capsae: {
      const auto& c = std::get<Operand::Capsae>(operand.form);
      out.push_back(scope.context ? context_list(doc, *scope.context, c.projection) : Value::null());
      return true;
    }
    case OperandKind::Now: out.push_back(now_value()); return true;
    default: return false;
  }
}

// Whether the operand is one of this family's forms, and what of it cannot
// run yet (the text after "not yet supported: "); the inner operands of
// "x:name", "x:::key", "x:.name" and "_x" are asked of `inner`.
template <class Inner>
std::optional<std::optional<std::string>> context_operand_support(const Operand& operand, const Inner& inner) {
  switch (operand.kind()) {
    case OperandKind::Recall:
    case OperandKind::Topic:
    case OperandKind::Seed:
    case OperandKind::Ordinal:
    case OperandKind::Param:
    case OperandKind::Edge:
    case OperandKind::Edges:
    case OperandKind::Capsae:
    case OperandKind::Now: return std::optional<std::string>{};
    case OperandKind::Field: return inner(*std::get<Operand::Field>(operand.form).base);
    case OperandKind::ValueMeta: return inner(*std::get<Operand::ValueMeta>(operand.form).base);
    case OperandKind::PeerReg: return inner(*std::get<Operand::PeerReg>(operand.form).base);
    case OperandKind::Outer: return inner(*std::get<Operand::Outer>(operand.form).operand);
    default: return std::nullopt;
  }
}

// Chains of postfix reads ("$_:a:b[1]:::source"): each read nests the value
// read so far one level deeper, so a long chain nests as deep as it is long.
// A chain of two reads or more is read in a loop from its innermost read out,
// each read as its own evaluator reads it: a field of every value, an index
// of the values as one, the core metadata of the nodes the innermost read's
// base read (the reads between touch none).
template <class Doc>
void eval_postfix_chain(const Doc& doc, NodeId node, const Operand& operand, const Scope& scope,
                        std::vector<Value>& out) {
  std::vector<const Operand*> reads;  // outermost first
  bool reads_metadata = false;
  const Operand* base = &operand;
  for (; is_postfix_read(*base); base = &postfix_base(*base)) {
    reads.push_back(base);
    reads_metadata = reads_metadata || base->kind() == OperandKind::ValueMeta;
  }
  // The innermost read evaluates its base as it always does; the nodes that
  // base read are what a ":::key" further out describes (the reads between
  // touch none).
  std::vector<Value> values;
  if (reads_metadata) run::push_scratch();
  eval_operand(doc, node, *reads.back(), scope, values);
  BareNodeList nodes;
  if (reads_metadata) {
    std::optional<run::TouchedNodes> read = run::take_scratch();
    if (read) nodes = std::move(*read);
    run::touch_nodes(nodes);
  }
  for (std::size_t i = reads.size() - 1; i-- > 0;) {
    const Operand& read = *reads[i];
    if (const auto* f = std::get_if<Operand::Field>(&read.form)) {
      for (Value& v : values) v = value_field(v, f->name);
    } else if (const auto* index = std::get_if<Operand::Index>(&read.form)) {
      // None is Null, one is itself, several are one list.
      Value whole = values.empty() ? Value::null()
                    : values.size() == 1 ? std::move(values.front())
                                         : value::share_list(std::move(values));
      auto picked = stdlib::index_value(whole, index->first, index->second);
      values.clear();
      if (!picked) {
        run::note_diagnostic(std::move(picked.error()));
        values.push_back(Value::null());
      } else {
        values.push_back(std::move(*picked));
      }
    } else {
      const auto& m = std::get<Operand::ValueMeta>(read.form);
      if (m.key == "shape" && values.size() == 1) {
        if (auto shape = table_shape(values.front())) {
          values.front() = std::move(*shape);
          continue;
        }
      }
      auto answer = prov::core_metadata(doc, nodes, m.key);
      values.clear();
      values.push_back(answer ? std::move(*answer) : Value::null());
    }
  }
  out.insert(out.end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
}

}  // namespace vesko::operand
