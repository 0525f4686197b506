#pragma once
// The operand evaluator and the conditions built from operands, for the
// forms the evaluator runs so far: literals, lists, parenthesised
// conditions, path operands, the computed forms of arith_operands.hpp
// (arithmetic, ranges, table literals, record arrays, indexes), the operands
// that read the capsa and its setting (exec/operand/context_operands.hpp),
// the choosing, interpolated and piped forms (choice.hpp, interp.hpp,
// piped.hpp) and, in pipeline stages, the capsa's captures ("$N", "%+").
// `unsupported_in_condition` names every
// other form, and such conditions are refused before a run starts.
//
// Everything is a template over the document type, like the step machinery
// that path operands run.
//
// An operand's scope (`steps::CondScope`) borrows everything it names: a step's
// condition sees the row's marks and registers and the hop under test; a
// stage's scope (`operand::capsa_scope`) adds the capsa's topic, node, edges
// and ordinal and, when the stage scan asks for it, the stage's kept input. A
// nested evaluation ("_x") copies the record, never what it points to. A path
// operand pushes the scope's topic on the run's value stack while its steps
// run, so "$_" in their conditions reads it.
//
// The module `operand/` holds this evaluator and: the computed forms
// (`arith_operands.hpp`: arithmetic and negation over first values with literal
// texts read as times, ranges as a bounded walk and their membership decided
// from the bounds, table literals, record arrays, indexes); the operands that
// read the capsa and its setting (`context_operands.hpp`: registers, topic,
// fields, value metadata, peer registers, ordinal, parameters, the served
// capsa, edges, the stage's input, `now()`, and `capsa_scope`;
// `capsa_scope.hpp` pairs it with the capsa's captures); the captures
// (`captures.hpp`: what `$N` and `%+` read through `CondScope::captures`, group
// texts, the side values a condition's evaluation keeps for the capture search)
// and the capture search of a condition (`capture_search.hpp`); a nested query
// reduced to one value (`subquery.hpp`, `subquery_impl.hpp`); the wall clock in
// whole seconds (`clock.hpp`); the choosing operands `?:`, `??` and `?=` with
// the arm test (`choice.hpp`); the interpolated text (`interp.hpp`);
// sub-evaluations in a gathering scope of their own, captured or dropped
// (`witness.hpp`); the piped operand `(x | stages)` (`piped.hpp`, its body in
// `piped_impl.hpp`, included at the end of `exec/correlate/correlate.hpp` where
// the stage dispatcher is complete, so a file that evaluates operands includes
// that header) over the capsa makers from nodes, a group's members, values and
// one list's elements (`makers.hpp`); the first field of a name taken from a
// record's fields (`take_field.hpp`).
//
// It may call `exec/commands/`, `exec/compare/`, `exec/context/`,
// `exec/correlate/` (a subquery's evaluation, the bound nodes),
// `exec/identity/`, `exec/prov/`, `exec/run/`, `exec/serialize/` (a node's
// content as "$_"), `exec/steps/`, `exec/text/` and the core.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ast/ast.hpp"
#include "ast/chain.hpp"
#include "exec/compare/compare.hpp"
#include "exec/correlate/bound_nodes.hpp"
#include "exec/operand/arith_operands.hpp"
#include "exec/identity/identity.hpp"
#include "exec/operand/captures.hpp"
#include "exec/operand/choice.hpp"
#include "exec/operand/constants.hpp"
#include "exec/operand/context_operands.hpp"
#include "exec/operand/interp.hpp"
#include "exec/operand/piped.hpp"
#include "exec/operand/postfix_reads.hpp"
#include "exec/run/run.hpp"
#include "exec/steps/steps.hpp"
#include "value/value.hpp"

namespace vesko::operand {

using Scope = steps::CondScope;

// What a condition asks that the evaluator cannot decide yet, as the text
// that follows "not yet supported: "; nothing when it can be evaluated.
std::optional<std::string> unsupported_in_condition(const Predicate& condition);
std::optional<std::string> unsupported_in_operand(const Operand& operand);

template <class Doc>
bool eval_predicate(const Doc& doc, NodeId node, const Predicate& predicate, const Scope& scope);

// The capsae the relative paths of a scope start at: a group's members,
// else the input of a whole-stream evaluation; none elsewhere.
inline std::span<const CapsaItem> member_capsae(const Scope& scope) {
  return scope.members.empty() ? scope.stream : scope.members;
}

// The forms that, over a group's members or a whole stream, are read on
// each member in turn when they read the members: their operators take one
// value a side, and read once they would see only the first member's. A
// path walks from every member at once and a pipe reads them itself.
inline bool read_per_member(const Operand& operand) {
  switch (operand.kind()) {
    case OperandKind::Arith:
    case OperandKind::Neg:
    case OperandKind::Parens:
    case OperandKind::Field:
    case OperandKind::ValueMeta:
    case OperandKind::Range:
    case OperandKind::Index:
    case OperandKind::Cond:
    case OperandKind::Coalesce:
    case OperandKind::Interp:
    case OperandKind::Match:
      return true;
    default:
      return false;
  }
}

inline const Projection* optional_ptr(const std::optional<Projection>& p) { return p ? &*p : nullptr; }

// The path's one step when it is a child step with no bracket to decide.
inline const Step* lone_child_step(const Branch& path) {
  if (path.elements.size() != 1) return nullptr;
  const auto* step = std::get_if<Step>(&path.elements.front().element);
  if (step == nullptr || step->axis.kind != AxisKind::Child || !step->predicates.empty()) return nullptr;
  return step;
}

// The distinct nodes a path operand reaches, in first-seen order over its
// start nodes; each is recorded in the innermost gathering list.
template <class Doc>
std::vector<NodeId> eval_path_nodes(const Doc& doc, NodeId node, const Branch& path, const Scope& scope) {
  static const std::vector<steps::Mark> no_marks;
  static const std::vector<registers::Register> no_registers;
  const auto& marks = scope.marks ? *scope.marks : no_marks;
  const auto& regs = scope.registers ? *scope.registers : no_registers;
  // A relative path of a group capsa starts at its members' nodes, and over
  // a whole stream at every input capsa's.
  const std::span<const CapsaItem> members = member_capsae(scope);
  const bool from_members = !members.empty() && std::holds_alternative<PathStart::Relative>(path.start.form);
  if (!from_members && std::holds_alternative<PathStart::Relative>(path.start.form) &&
      steps::stands_on_no_node(scope, node)) {
    return {};
  }
  if (const Step* step = lone_child_step(path);
      step != nullptr && !from_members && std::holds_alternative<PathStart::Relative>(path.start.form)) {
    // One child step without conditions ("/name::", a column of a row read
    // by a name test) selects what the step selects: no rows to carry marks
    // and registers through, and no "$_" to read.
    std::vector<NodeId> out;
    steps::select_child_step(doc, node, *step, out);
    if (!adapter::forms_tree(doc) && out.size() > 1) {
      std::unordered_set<NodeId> seen;
      std::erase_if(out, [&](NodeId n) { return !seen.insert(n).second; });
    }
    for (NodeId n : out) run::touch_node(n);
    return out;
  }
  std::vector<NodeId> starts;
  if (from_members) {
    starts.reserve(members.size());
    for (const CapsaItem& m : members) starts.push_back(m.node);
  } else {
    starts = steps::path_starts(doc, path.start, node, scope);
  }
  // "$_" in the steps' conditions reads the topic of the scope that runs them.
  if (scope.topic != nullptr) run::push_value(*scope.topic);
  std::vector<NodeId> out;
  if (starts.size() == 1) {
    out = steps::eval_steps_collect(doc, path.elements, starts.front(), marks, regs);
  } else {
    std::unordered_set<NodeId> seen;
    for (NodeId start : starts) {
      for (NodeId n : steps::eval_steps_collect(doc, path.elements, start, marks, regs)) {
        if (seen.insert(n).second) out.push_back(n);
      }
    }
  }
  if (scope.topic != nullptr) run::pop_value();
  for (NodeId n : out) run::touch_node(n);
  return out;
}

// Appends the values an operand yields for the node, a node it ends on
// standing as `yield` says.
template <class Doc>
void eval_operand_form(const Doc& doc, NodeId node, const Operand& operand, const Scope& scope,
                       steps::NodeYield yield, std::vector<Value>& out);

// A context-free operand of the running query (a literal list, table or
// record array, a range, arithmetic over literals) is evaluated once per run,
// at its first use, and its values are handed out again after that.
template <class Doc>
void eval_operand(const Doc& doc, NodeId node, const Operand& operand, const Scope& scope, std::vector<Value>& out) {
  if (const auto* lit = std::get_if<Operand::Literal>(&operand.form)) {
    out.push_back(lit->value);
    return;
  }
  if (may_be_context_free(operand)) {
    if (std::optional<std::vector<Value>>* memo = run::constant_slot(&operand)) {
      if (!*memo) {
        std::vector<Value> values;
        eval_operand_form(doc, node, operand, scope, steps::NodeYield::Content, values);
        *memo = std::move(values);
      }
      out.insert(out.end(), (*memo)->begin(), (*memo)->end());
      return;
    }
  }
  eval_operand_form(doc, node, operand, scope, steps::NodeYield::Content, out);
}

// The forms whose values may stand for the nodes they end on, and are read
// otherwise where a condition tests them: a bare path, a pipe, a join
// partner and the choices that may choose one.
inline bool may_yield_nodes(const Operand& operand) {
  switch (operand.kind()) {
    case OperandKind::Path:
      return !std::get<Operand::Path>(operand.form).branch.projection;
    case OperandKind::Piped:
    case OperandKind::Context:
    case OperandKind::Cond:
    case OperandKind::Coalesce:
    case OperandKind::Match:
      return true;
    default:
      return false;
  }
}

template <class Doc>
void eval_operand_as(const Doc& doc, NodeId node, const Operand& operand, const Scope& scope, steps::NodeYield yield,
                     std::vector<Value>& out) {
  if (yield == steps::NodeYield::Content || !may_yield_nodes(operand)) {
    eval_operand(doc, node, operand, scope, out);
    return;
  }
  eval_operand_form(doc, node, operand, scope, yield, out);
}

template <class Doc>
void eval_operand_form(const Doc& doc, NodeId node, const Operand& operand, const Scope& scope,
                       steps::NodeYield yield, std::vector<Value>& out) {
  if (const std::span<const CapsaItem> members = member_capsae(scope);
      !members.empty() && read_per_member(operand) && reads_members(operand)) {
    // "::q * 2" over a group: one value per member, as "($_ | ::q * 2)"
    // gives them.
    eval_per_member(doc, node, operand, members, scope, yield, out);
    return;
  }
  if (const auto* lit = std::get_if<Operand::Literal>(&operand.form)) {
    out.push_back(lit->value);
  } else if (is_postfix_chain(operand)) {
    eval_postfix_chain(doc, node, operand, scope, out);
  } else if (const auto* path = std::get_if<Operand::Path>(&operand.form)) {
    const Branch& branch = path->branch;
    // "::p" of the node itself (not of a group's members): no steps to run
    // and no node list to gather, as read once per capsa.
    if (branch.elements.empty() && !branch.expression_head && member_capsae(scope).empty() &&
        std::holds_alternative<PathStart::Relative>(branch.start.form)) {
      if (steps::stands_on_no_node(scope, node)) {
        out.push_back(Value::null());
        return;
      }
      run::touch_node(node);
      steps::read_nodes(doc, std::span<const NodeId>(&node, 1), optional_ptr(branch.projection), yield, out);
      return;
    }
    // A bare path stands for the content of the nodes it reaches, and is
    // true where a condition tests it.
    const std::vector<NodeId> nodes = eval_path_nodes(doc, node, path->branch, scope);
    steps::read_nodes(doc, std::span<const NodeId>(nodes), optional_ptr(branch.projection), yield, out);
  } else if (const auto* list = std::get_if<Operand::List>(&operand.form)) {
    std::vector<Value> items;
    for (const Box<Operand>& item : list->items) eval_operand(doc, node, *item, scope, items);
    out.push_back(value::share_list(std::move(items)));
  } else if (const auto* parens = std::get_if<Operand::Parens>(&operand.form)) {
    // The nodes read while deciding are not the value's origins.
    run::push_dropped_scratch();
    const bool holds = eval_predicate(doc, node, *parens->condition, scope);
    (void)run::take_scratch();
    out.push_back(Value::of_bool(holds));
  } else if (const auto* capture = std::get_if<Operand::Capture>(&operand.form)) {
    // A scope without captures (a step's condition, which sees no capture
    // scope) has none: "$N" reads Null there, as past the last group.
    out.push_back(scope.captures ? capture_value(*scope.captures, capture->group) : Value::null());
  } else if (std::holds_alternative<Operand::Captures>(operand.form)) {
    out.push_back(scope.captures ? captures_record(*scope.captures) : Value::of_record({}));
  } else if (eval_computed(doc, node, operand, scope, out)) {
    // arithmetic, ranges, table literals, record arrays, indexes, patterns
  } else if (const auto* cond = std::get_if<Operand::Cond>(&operand.form)) {
    eval_cond(doc, node, *cond, scope, yield, out);
  } else if (const auto* coalesce = std::get_if<Operand::Coalesce>(&operand.form)) {
    eval_coalesce(doc, node, *coalesce, scope, yield, out);
  } else if (const auto* match = std::get_if<Operand::Match>(&operand.form)) {
    eval_match(doc, node, *match, scope, yield, out);
  } else if (const auto* interp = std::get_if<Operand::Interp>(&operand.form)) {
    out.push_back(eval_interp(doc, node, *interp, scope));
  } else if (const auto* piped = std::get_if<Operand::Piped>(&operand.form)) {
    if (const steps::GroupValues::Read* over_group = scope.group != nullptr ? scope.group->find(&operand) : nullptr) {
      for (std::size_t i = 0; i < over_group->values.size(); ++i) {
        out.push_back(yield == steps::NodeYield::Truth && over_group->of_node[i] ? Value::of_bool(true)
                                                                                 : over_group->values[i]);
      }
    } else {
      eval_piped(doc, node, *piped, scope, yield, out);
    }
  } else if (const auto* bound = std::get_if<Operand::Context>(&operand.form)) {
    correlate::eval_bound_nodes(doc, node, *bound, scope, yield, out);
  } else {
    (void)eval_context_operand(doc, node, operand, scope, out);
  }
  // The other forms are refused before a run starts.
}

// The nodes an operand names when it stands as a stage of its own: "$_" of
// a capsa that is its node alone, "$$N" (a join partner) or "$*" and the
// steps from it, without a projection (may_name_nodes: the forms that can).
// None for any other operand, and for an outer part left without a partner
// (that one is a Null).
inline bool may_name_nodes(const Operand& operand) {
  if (std::holds_alternative<Operand::Topic>(operand.form) || std::holds_alternative<Operand::Seed>(operand.form)) {
    return true;
  }
  const auto* bound = std::get_if<Operand::Context>(&operand.form);
  return bound != nullptr && !bound->projection;
}

template <class Doc>
std::optional<std::vector<NodeId>> stage_nodes(const Doc& doc, NodeId node, const Operand& operand, const Scope& scope) {
  if (!may_name_nodes(operand)) return std::nullopt;
  const auto* bound = std::get_if<Operand::Context>(&operand.form);
  if (bound == nullptr) {
    if (const std::optional<NodeId> at = steps::topic_node(scope)) return std::vector<NodeId>{*at};
    return std::nullopt;
  }
  correlate::BoundReach reach = correlate::bound_reach(doc, node, *bound, scope);
  if (reach.unbound) return std::nullopt;
  return std::move(reach.nodes);
}

namespace detail {

// The nodes one arm of a choice names: those a bare path reaches, or those
// the arm names as a stage of its own; none where the arm is a value.
template <class Doc>
std::optional<std::vector<NodeId>> arm_nodes(const Doc& doc, NodeId node, const Operand& arm, const Scope& scope);

// Whether a node reads as something other than Null: one with children is
// a record or a list, so only a leaf, cheap to read, is read for it.
template <class Doc>
bool reads_non_null(const Doc& doc, NodeId node) {
  bool any = false;
  adapter::for_each_child(doc, node, [&](NodeId) { any = true; });
  return any || !steps::NodeReader<Doc>(doc).content(node).is_null();
}

}  // namespace detail

// The nodes whose reading "??" chooses, as `eval_coalesce` chooses: the
// first arm of one value that is not Null, else the last arm. None where an
// arm before the chosen one, or the chosen one, is a value rather than
// nodes, or a chosen arm other than the last names many (one list of
// their contents).
template <class Doc>
std::optional<std::vector<NodeId>> chosen_nodes(const Doc& doc, NodeId node, const Operand::Coalesce& choice,
                                                const Scope& scope) {
  const Operand::Coalesce* link = &choice;
  while (true) {
    std::optional<std::vector<NodeId>> nodes = detail::arm_nodes(doc, node, *link->left, scope);
    if (!nodes || nodes->size() > 1) return std::nullopt;
    if (nodes->size() == 1 && detail::reads_non_null(doc, nodes->front())) return nodes;
    const auto* next = std::get_if<Operand::Coalesce>(&link->right->form);
    if (next == nullptr) break;
    link = next;
  }
  return detail::arm_nodes(doc, node, *link->right, scope);
}

// The node whose reading the one register recalled holds, if it holds one
// (context_operands.cpp).
std::optional<NodeId> recalled_node(const RegisterRef& ref, const std::vector<registers::Register>& regs);

// What a choice "??" chose, its arms each read once: the one node of the
// arm chosen, where that arm names nodes and one of them; else its values
// (several arms' values before the last collapse into one list, as
// `eval_coalesce` makes them).
struct Chosen {
  std::optional<NodeId> node;
  std::vector<Value> values;
  // The nodes the arm chosen reached, several of them: their readings are
  // the values (one list of them where an arm before the last chose).
  std::vector<NodeId> several;
};

inline bool choice_may_name_nodes(const Operand::Coalesce& choice);

// Whether one arm of a choice may name nodes: a path without a projection,
// a form that names nodes as a stage, a recall, an inner choice that may,
// or a condition or a value match with such a branch.
inline bool arm_may_name_nodes(const Operand& arm) {
  if (const auto* path = std::get_if<Operand::Path>(&arm.form)) return !path->branch.projection;
  if (const auto* inner = std::get_if<Operand::Coalesce>(&arm.form)) return choice_may_name_nodes(*inner);
  if (some_arm(arm, arm_may_name_nodes)) return true;
  return may_name_nodes(arm) || std::holds_alternative<Operand::Recall>(arm.form);
}

// Whether any arm of a choice may name nodes: only then is it worth
// reading the arms as nodes.
inline bool choice_may_name_nodes(const Operand::Coalesce& choice) {
  const Operand::Coalesce* link = &choice;
  while (true) {
    if (arm_may_name_nodes(*link->left)) return true;
    const auto* next = std::get_if<Operand::Coalesce>(&link->right->form);
    if (next == nullptr) return arm_may_name_nodes(*link->right);
    link = next;
  }
}

template <class Doc>
Chosen choose(const Doc& doc, NodeId node, const Operand::Coalesce& choice, const Scope& scope) {
  Chosen out;
  const Operand::Coalesce* link = &choice;
  // One arm: true when it decides the choice. A condition's or a value
  // match's arm is the branch it takes.
  const auto arm = [&](const Operand& written, bool last) {
    const Operand& a = taken_arm(doc, node, written, scope);
    const auto* inner = std::get_if<Operand::Coalesce>(&a.form);
    std::optional<std::vector<NodeId>> nodes;
    std::optional<NodeId> held;
    if (inner != nullptr) {
      Chosen c = choose(doc, node, *inner, scope);
      if (c.node) {
        if (last || detail::reads_non_null(doc, *c.node)) {
          out.node = c.node;
          return true;
        }
        return false;
      }
      out.values = std::move(c.values);
      out.several = std::move(c.several);
    } else if (const auto* path = std::get_if<Operand::Path>(&a.form); path != nullptr && !path->branch.projection) {
      nodes = eval_path_nodes(doc, node, path->branch, scope);
    } else if (const auto* recall = std::get_if<Operand::Recall>(&a.form);
               recall != nullptr && scope.registers != nullptr && (held = recalled_node(recall->reg, *scope.registers))) {
      nodes = std::vector<NodeId>{*held};
    } else {
      nodes = stage_nodes(doc, node, a, scope);
      if (!nodes) eval_operand(doc, node, a, scope, out.values);
    }
    if (nodes) {
      if (nodes->size() == 1 && (last || detail::reads_non_null(doc, nodes->front()))) {
        out.node = nodes->front();
        return true;
      }
      steps::read_nodes(doc, std::span<const NodeId>(*nodes), nullptr, steps::NodeYield::Content, out.values);
      if (nodes->size() > 1) out.several = std::move(*nodes);
    }
    if (last) return true;
    if (out.values.size() == 1 && !out.values.front().is_null()) return true;
    if (out.values.size() > 1) {
      Value list = value::share_list(std::move(out.values));
      out.values.clear();
      out.values.push_back(std::move(list));
      return true;
    }
    out.values.clear();
    out.several.clear();
    return false;
  };
  while (true) {
    if (arm(*link->left, false)) return out;
    const auto* next = std::get_if<Operand::Coalesce>(&link->right->form);
    if (next == nullptr) break;
    link = next;
  }
  arm(*link->right, true);
  return out;
}

namespace detail {

template <class Doc>
std::optional<std::vector<NodeId>> arm_nodes(const Doc& doc, NodeId node, const Operand& arm, const Scope& scope) {
  if (const auto* path = std::get_if<Operand::Path>(&arm.form)) {
    if (path->branch.projection) return std::nullopt;
    return eval_path_nodes(doc, node, path->branch, scope);
  }
  if (const auto* choice = std::get_if<Operand::Coalesce>(&arm.form)) return chosen_nodes(doc, node, *choice, scope);
  return stage_nodes(doc, node, arm, scope);
}

}  // namespace detail

// The first value an operand yields; Null when it yields none.
template <class Doc>
Value eval_first_value(const Doc& doc, NodeId node, const Operand& operand, const Scope& scope) {
  std::vector<Value> values;
  eval_operand(doc, node, operand, scope, values);
  return values.empty() ? Value::null() : std::move(values.front());
}

// The first value of an argument that `function` reads once for a capsa;
// on a group's capsa (or a whole stream's), an argument that reads the
// members has no one value, and is refused by name: never the first
// member's value.
template <class Doc>
Value argument_first_value(const Doc& doc, NodeId node, const Operand& operand, const Scope& scope,
                           std::string_view function) {
  if (!member_capsae(scope).empty() && reads_members(operand)) {
    value::record_diagnostic(member_argument_refusal(function, operand));
    return Value::null();
  }
  return eval_first_value(doc, node, operand, scope);
}

// The same with an explicit list of bound join nodes: "$$N" in
// the operand reads the N-th of `bound` whatever binding encloses the call.
template <class Doc>
Value eval_first_value_in(const Doc& doc, NodeId node, const Operand& operand, const correlate::Binding& bound,
                          const Scope& scope) {
  const correlate::JoinFrame* frame = correlate::active_join();
  const correlate::ActiveJoin fixed(frame != nullptr ? frame->state : nullptr, &bound);
  return eval_first_value(doc, node, operand, scope);
}

// The projection a path operand reads from the node itself ('::name', no
// steps, a relative start); none for every other form.
inline const Projection* own_property(const Operand& operand) {
  const auto* path = std::get_if<Operand::Path>(&operand.form);
  if (path == nullptr) return nullptr;
  const Branch& b = path->branch;
  if (b.expression_head || !b.elements.empty() || !std::holds_alternative<PathStart::Relative>(b.start.form)) {
    return nullptr;
  }
  return b.projection ? &*b.projection : nullptr;
}

// The values of one side of a comparison. A literal is read where it stands
// and a property of the node itself into `single`, so the common condition
// `::name op literal` allocates no list; anything else fills `many`.
template <class Doc>
std::span<const Value> side_values(const Doc& doc, NodeId node, const Operand& operand, const Scope& scope,
                                   Value& single, std::vector<Value>& many, steps::NodeYield yield) {
  if (const auto* lit = std::get_if<Operand::Literal>(&operand.form)) return {&lit->value, 1};
  const bool over_members = !member_capsae(scope).empty();
  if (const auto* arith = std::get_if<Operand::Arith>(&operand.form); arith != nullptr && !over_members) {
    single = arith_value(doc, node, *arith, scope);
    return {&single, 1};
  }
  if (const auto* path = std::get_if<Operand::Path>(&operand.form)) {
    const Branch& b = path->branch;
    if (b.elements.empty() && std::holds_alternative<PathStart::Relative>(b.start.form) && !over_members) {
      if (steps::stands_on_no_node(scope, node)) {
        single = Value::null();
        return {&single, 1};
      }
      run::touch_node(node);
      single = b.projection ? steps::node_property(doc, node, *b.projection)
               : yield == steps::NodeYield::Truth ? Value::of_bool(true)
                                                  : serialize::node_to_value(doc, node);
      return {&single, 1};
    }
  }
  if (const auto* served = std::get_if<Operand::Outer>(&operand.form);
      served != nullptr && steps::served_scope(scope) != nullptr) {
    // "_::name" is the served node's property, read as "::name" is.
    const auto* path = std::get_if<Operand::Path>(&served->operand->form);
    const Scope& outer = *steps::served_scope(scope);
    if (path != nullptr && path->branch.elements.empty() && path->branch.projection &&
        std::holds_alternative<PathStart::Relative>(path->branch.start.form) &&
        outer.members.empty()) {
      const NodeId at = outer.node.value_or(node);
      run::touch_node(at);
      single = steps::node_property(doc, at, *path->branch.projection);
      return {&single, 1};
    }
  }
  eval_operand_as(doc, node, operand, scope, yield, many);
  return many;
}

// Decides a condition for a node: comparisons are existential over the two
// sides' values, "&&" and "||" stop at the left side when it decides.
template <class Doc>
bool eval_predicate(const Doc& doc, NodeId node, const Predicate& predicate, const Scope& scope) {
  const Predicate* p = &predicate;
  bool invert = false;
  while (const auto* n = std::get_if<Predicate::Not>(&p->form)) {
    invert = !invert;
    p = n->operand.get();
  }
  bool result = false;
  // A chain of "||" or "&&" is read term by term from a list, left first:
  // it nests as deep as it is long.
  if (std::holds_alternative<Predicate::Or>(p->form)) {
    result = !chain::each_left_term<Predicate::Or>(
        *p, [&](const Predicate& term) { return !eval_predicate(doc, node, term, scope); });
  } else if (std::holds_alternative<Predicate::And>(p->form)) {
    result = chain::each_left_term<Predicate::And>(
        *p, [&](const Predicate& term) { return eval_predicate(doc, node, term, scope); });
  } else if (const auto* t = std::get_if<Predicate::Truthy>(&p->form)) {
    Value single;
    std::vector<Value> many;
    // A node the operand ends on is true, whatever it holds.
    for (const Value& v : side_values(doc, node, *t->operand, scope, single, many, steps::NodeYield::Truth)) {
      if (value::is_truthy(v)) {
        result = true;
        break;
      }
    }
  } else if (const auto* c = std::get_if<Predicate::Compare>(&p->form);
             c != nullptr && std::holds_alternative<Operand::Pattern>(c->right->form)) {
    // A glob: only the left side is evaluated; "==" holds when some value
    // matches, "!==" when some value does not.
    const auto& segments = std::get<Operand::Pattern>(c->right->form).segments;
    const bool want = c->op == CompareOp::Eq;
    Value single;
    std::vector<Value> many;
    for (const Value& v : side_values(doc, node, *c->left, scope, single, many, steps::NodeYield::Content)) {
      if (compare::pattern_matches(segments, v) == want) {
        result = true;
        break;
      }
    }
  } else if (c != nullptr && against_range(*c)) {
    result = compare_with_range(doc, node, *c, scope, DocumentUnits<Doc>{doc});
  } else if (c != nullptr) {
    Value left_single;
    Value right_single;
    std::vector<Value> left_many;
    std::vector<Value> right_many;
    const auto left = side_values(doc, node, *c->left, scope, left_single, left_many, steps::NodeYield::Content);
    const auto right = side_values(doc, node, *c->right, scope, right_single, right_many, steps::NodeYield::Content);
    // Texts read as quantities and durations through the document's units.
    const auto unit_of = [&doc](std::string_view name) { return doc.unit(name); };
    const UnitLookup units(unit_of);
    // A filter searches its kept capsae for captures with these very values.
    if (c->op == CompareOp::Match && scope.captures && scope.captures->computed) {
      scope.captures->computed->keep(c, left, right);
    }
    for (std::size_t i = 0; !result && i < left.size(); ++i) {
      for (const Value& r : right) {
        if (compare::operator_holds(left[i], c->op, r, units)) {
          result = true;
          break;
        }
      }
    }
  }
  return result != invert;
}

}  // namespace vesko::operand

namespace vesko::steps {

template <class Doc>
bool condition_holds(const Doc& doc, NodeId node, const Predicate& condition, const CondScope& scope) {
  return operand::eval_predicate(doc, node, condition, scope);
}

}  // namespace vesko::steps

#include "exec/operand/row_condition_eval.hpp"  // NOLINT: decides laid-out conditions through the evaluator above
