#pragma once
// The expression stage '| expr': each capsa takes the expression's values
// as its topic. One value (or none: Null) updates the capsa in place; two
// or more spread it into one capsa per value. A group capsa gathers all
// values into one list and is never spread. The expression is evaluated
// once per capsa, so what it does besides giving values happens once. An
// expression that names nodes ('| $_' of a node, '| $$1') passes the capsa
// on standing for each of them, as a path stage would.

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ast/ast.hpp"
#include "exec/commands/register_stages.hpp"
#include "exec/context/capsa.hpp"
#include "exec/operand/capsa_scope.hpp"
#include "exec/operand/operand.hpp"
#include "exec/operand/row_condition.hpp"
#include "exec/run/generated.hpp"
#include "exec/run/run.hpp"

namespace vesko::commands {

// The node list of what an evaluation read: its references and count, no parts.
inline NodeList gathered_nodes(std::optional<run::TouchedNodes> touched) {
  return touched ? NodeList::from_bare(std::move(*touched)) : NodeList{};
}

// One capsa per value, copies of `source` (which is consumed) but for the
// topic and their own copy of `nodes`; the last takes the source's storage.
void expression_capsae(CapsaItem&& source, std::vector<Value> values, const NodeList& nodes,
                       std::vector<CapsaItem>& out);

// One capsa per node, copies of `source` (which is consumed) standing for
// that node, without a topic; the last takes the source's storage.
void node_capsae(CapsaItem&& source, std::span<const NodeId> nodes, std::vector<CapsaItem>& out);

// The list '@(…)' makes, each item read once; where an item names nodes,
// each node's reading is an item and the node is noted beside it. Null
// when no item names nodes.
// A list of nodes' readings held with the nodes they were read from.
inline std::shared_ptr<const HeldList> held_readings(const Value& list, std::span<const NodeId> nodes) {
  auto held = std::make_shared<HeldList>();
  held->list = list;
  held->nodes.assign(nodes.begin(), nodes.end());
  return held;
}

// With `unmade`, a list whose every item is a node's reading is left to be
// made: its list is Null, its nodes noted.
template <class Doc>
std::shared_ptr<const HeldList> listed_nodes(const Doc& doc, NodeId node, const Operand::List& list,
                                             const operand::Scope& scope, bool unmade = false) {
  const auto names = [](const Operand& item) {
    if (const auto* path = std::get_if<Operand::Path>(&item.form)) return !path->branch.projection;
    if (const auto* choice = std::get_if<Operand::Coalesce>(&item.form)) return operand::choice_may_name_nodes(*choice);
    return operand::may_name_nodes(item) || operand::some_arm(item, operand::arm_may_name_nodes);
  };
  if (std::none_of(list.items.begin(), list.items.end(), [&](const Box<Operand>& i) { return names(*i); })) {
    return nullptr;
  }
  auto held = std::make_shared<HeldList>();
  std::vector<Value> items;
  for (const Box<Operand>& written : list.items) {
    // A condition's item is the branch it takes.
    const Operand* item = &operand::taken_arm(doc, node, *written, scope);
    std::optional<std::vector<NodeId>> nodes;
    if (const auto* choice = std::get_if<Operand::Coalesce>(&item->form); choice != nullptr && names(*item)) {
      // A choice among the items: the node it chose, or each of several.
      operand::Chosen chosen = operand::choose(doc, node, *choice, scope);
      if (chosen.node) {
        nodes = std::vector<NodeId>{*chosen.node};
      } else if (!chosen.several.empty() && chosen.values.size() == chosen.several.size()) {
        nodes = std::move(chosen.several);
      } else {
        items.insert(items.end(), std::make_move_iterator(chosen.values.begin()),
                     std::make_move_iterator(chosen.values.end()));
        held->nodes.resize(items.size());
        continue;
      }
    } else if (const auto* path = std::get_if<Operand::Path>(&item->form); path != nullptr && !path->branch.projection) {
      nodes = operand::eval_path_nodes(doc, node, path->branch, scope);
    } else if (names(*item)) {
      nodes = operand::stage_nodes(doc, node, *item, scope);
    }
    if (nodes) {
      for (NodeId n : *nodes) {
        run::touch_node(n);
        items.emplace_back();  // the content, made below
        held->nodes.emplace_back(n);
      }
      continue;
    }
    const std::size_t before = items.size();
    operand::eval_operand(doc, node, *item, scope, items);
    held->nodes.resize(held->nodes.size() + (items.size() - before));
  }
  if (unmade && !held->nodes.empty() &&
      std::all_of(held->nodes.begin(), held->nodes.end(), [](const std::optional<NodeId>& n) { return n.has_value(); })) {
    return held;
  }
  steps::NodeReader<Doc> reader(doc);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (held->nodes[i]) items[i] = reader.content(*held->nodes[i]);
  }
  held->list = value::share_list(std::move(items));
  return held;
}

// With `defer`, a list of nodes' readings ('@($_)') is left to be made
// (MemberTopic::Listed): the pipeline makes it where a stage reads it.
template <class Doc>
void expression_stage(const Operand& expr, std::vector<CapsaItem>& capsae, const Doc& doc,
                      const StreamView* context = nullptr, bool defer = false) {
  // Capsae stay in place until the first spread; from there on the stage
  // writes a new list, sized once for what is known at that point.
  std::vector<CapsaItem> out;
  bool spilled = false;
  // A spread makes a capsa of every value or node: counted against the run's
  // bound, so that a long range spread over many capsae refuses instead of
  // exhausting memory. False, with the stream emptied, when it refuses.
  const auto spread = [&](std::size_t i, std::size_t made) {
    if (!run::charge_generated(made * sizeof(CapsaItem), "a spread of values")) {
      capsae.clear();
      return false;
    }
    if (!spilled) {
      spilled = true;
      out.reserve(capsae.size() - 1 + made);
      for (std::size_t k = 0; k < i; ++k) out.push_back(std::move(capsae[k]));
    }
    return true;
  };
  std::vector<Value> values;
  bool names_nodes = operand::may_name_nodes(expr);
  std::optional<registers::RegisterRef> recall_ref;
  if (const auto* r = std::get_if<Operand::Recall>(&expr.form)) recall_ref = register_selector(r->reg);
  const registers::RegisterRef* recall = recall_ref ? &*recall_ref : nullptr;
  const auto* listed = std::get_if<Operand::List>(&expr.form);
  const auto* choice = std::get_if<Operand::Coalesce>(&expr.form);
  if (choice != nullptr && !operand::choice_may_name_nodes(*choice)) choice = nullptr;
  // A condition or a value match one of whose branches may name nodes: the
  // stage takes the branch each capsa's test picks as if it stood there.
  const bool chooses = operand::some_arm(expr, operand::arm_may_name_nodes);
  const Operand* path_arm = nullptr;
  std::optional<registers::RegisterRef> arm_recall;
  // An expression of a row's cells (the translation's casts) over many rows
  // is laid out once and read per row without the evaluator's lists, the
  // cells it reads noted as the evaluator notes them.
  std::shared_ptr<const operand::RowCondition> layout;
  if (!chooses && !names_nodes && recall == nullptr && listed == nullptr && choice == nullptr && capsae.size() >= 64 &&
      operand::row_conditions_used()) {
    layout = operand::RowCondition::lay_out_value(expr);
  }
  for (std::size_t i = 0; i < capsae.size(); ++i) {
    CapsaItem& c = capsae[i];
    values.clear();
    // The ordinal counts input capsae, whatever earlier ones spread into.
    const operand::CapsaScope in(c, i + 1, context);
    const operand::Scope& scope = in.scope;
    const Operand* form = &expr;
    if (chooses) {
      // A group capsa reads the choice over its members, as a value.
      if (c.members().empty()) form = &operand::taken_arm(doc, c.node, expr, scope);
      names_nodes = operand::may_name_nodes(*form);
      arm_recall.reset();
      if (const auto* r = std::get_if<Operand::Recall>(&form->form)) arm_recall = register_selector(r->reg);
      recall = arm_recall ? &*arm_recall : nullptr;
      listed = std::get_if<Operand::List>(&form->form);
      choice = std::get_if<Operand::Coalesce>(&form->form);
      if (choice != nullptr && !operand::choice_may_name_nodes(*choice)) choice = nullptr;
      const auto* path = std::get_if<Operand::Path>(&form->form);
      path_arm = path != nullptr && !path->branch.projection ? form : nullptr;
    }
    if (recall != nullptr && c.members().empty()) {
      // A register holding one node's reading gives the node back.
      const registers::Register* r = registers::select_register(c.registers().view(), *recall);
      if (r != nullptr && r->node_read) {
        const NodeId at = *r->node_read;
        NodeList origin = r->origin;
        c.stand_on(at, std::move(origin));
        if (spilled) out.push_back(std::move(c));
        continue;
      }
    }
    if (names_nodes && c.members().empty()) {
      run::push_dropped_scratch();
      const std::optional<std::vector<NodeId>> named = operand::stage_nodes(doc, c.node, *form, scope);
      (void)run::take_scratch();
      if (named && named->size() == 1) {
        c.stand_on(named->front(), NodeList::single(named->front(), run::current_part()));
        if (spilled) out.push_back(std::move(c));
        continue;
      }
      if (named && named->size() > 1) {
        if (!spread(i, named->size())) return;
        node_capsae(std::move(c), *named, out);
        continue;
      }
    }
    run::push_scratch();
    if (path_arm != nullptr) {
      // A branch that is a bare path stands on the node it reaches, or
      // hands on each of several, as a choice's last arm does.
      const std::vector<NodeId> reached =
          operand::eval_path_nodes(doc, c.node, std::get<Operand::Path>(path_arm->form).branch, scope);
      if (reached.size() == 1) {
        (void)run::take_scratch();
        c.stand_on(reached.front(), NodeList::single(reached.front(), run::current_part()));
        if (spilled) out.push_back(std::move(c));
        continue;
      }
      if (reached.size() > 1) {
        (void)run::take_scratch();
        if (!spread(i, reached.size())) return;
        node_capsae(std::move(c), reached, out);
        continue;
      }
    } else if (choice != nullptr && c.members().empty()) {
      // A choice that chooses one node stands on it, its content unmade, so
      // a writer writes it as the node it is; its arms are read once.
      operand::Chosen chosen = operand::choose(doc, c.node, *choice, scope);
      if (chosen.node) {
        (void)run::take_scratch();
        c.stand_on(*chosen.node, NodeList::single(*chosen.node, run::current_part()));
        if (spilled) out.push_back(std::move(c));
        continue;
      }
      values = std::move(chosen.values);
      if (!chosen.several.empty() && values.size() == chosen.several.size()) {
        // The last arm chose several nodes: each goes on as a node, as a
        // path stage hands them on.
        (void)run::take_scratch();
        if (!spread(i, values.size())) return;
        node_capsae(std::move(c), chosen.several, out);
        values.clear();
        continue;
      }
      if (!chosen.several.empty() && values.size() == 1) {
        // An arm before the last chose several nodes: the list of their
        // readings, each written as its node was read.
        c.edit_rare().held = held_readings(values.front(), chosen.several);
      }
    } else if (listed != nullptr && c.members().empty()) {
      std::shared_ptr<const HeldList> held = listed_nodes(doc, c.node, *listed, scope, defer);
      if (held && held->list.is_null()) {
        c.topic = Value::null();
        c.nodes = gathered_nodes(run::take_scratch());
        CapsaRare& rare = c.edit_rare();
        rare.held = std::move(held);
        rare.member_topic = MemberTopic::Listed;
        if (spilled) out.push_back(std::move(c));
        continue;
      }
      if (held) {
        values.push_back(held->list);
        c.edit_rare().held = std::move(held);
      } else {
        operand::eval_operand(doc, c.node, *form, scope, values);
      }
    } else if (layout && c.members().empty()) {
      operand::row_values_noted(doc, c.node, *layout, *form, scope, values);
    } else {
      operand::eval_operand(doc, c.node, *form, scope, values);
    }
    NodeList nodes = gathered_nodes(run::take_scratch());
    if (!c.members().empty() || values.size() <= 1) {
      Value topic = values.empty()             ? Value::null()
                    : values.size() == 1       ? std::move(values.front())
                                               : value::share_list(std::move(values));
      values.clear();
      c.topic = std::move(topic);
      c.nodes = std::move(nodes);
      if (spilled) out.push_back(std::move(c));
      continue;
    }
    if (!spread(i, values.size())) return;
    expression_capsae(std::move(c), std::move(values), nodes, out);
    values = {};
  }
  if (spilled) capsae = std::move(out);
}

}  // namespace vesko::commands
