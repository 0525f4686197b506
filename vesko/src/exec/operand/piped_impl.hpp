#pragma once
// The body of eval_piped (declared in exec/operand/piped.hpp).

#include <optional>
#include <utility>
#include <vector>

#include "exec/commands/commands.hpp"
#include "exec/operand/capsa_scope.hpp"
#include "exec/operand/makers.hpp"
#include "exec/operand/operand.hpp"
#include "exec/operand/piped.hpp"
#include "exec/operand/witness.hpp"
#include "exec/serialize/serialize.hpp"

namespace vesko::operand {

template <class Doc>
bool piped_json_values(const Doc& doc, NodeId node, const Operand::Piped& piped, const Scope& scope,
                       std::vector<Value>& out);
template <class Doc>
std::vector<CapsaItem> piped_capsae(const Doc& doc, NodeId node, const Operand::Piped& piped, const Scope& scope);
template <class Doc>
void piped_values(const Doc& doc, std::vector<CapsaItem>& capsae, steps::NodeYield yield, std::vector<Value>& out,
                  std::vector<bool>* of_node);

// A whole-stream pipe read once over the group for the reads of its
// members: its values as content, those that stand for a node marked, so
// that a member's condition reads them as true.
template <class Doc>
void read_over_group(const Doc& doc, NodeId node, const Operand& pipe, const Scope& scope, steps::GroupValues& into) {
  const auto& piped = std::get<Operand::Piped>(pipe.form);
  steps::GroupValues::Read read{&pipe, {}, {}};
  if (!piped_json_values(doc, node, piped, scope, read.values)) {
    std::vector<CapsaItem> capsae = piped_capsae(doc, node, piped, scope);
    piped_values(doc, capsae, steps::NodeYield::Content, read.values, &read.of_node);
  }
  read.of_node.resize(read.values.size(), false);
  into.read.push_back(std::move(read));
}

// The values of the operand's whole-stream pipes over the group, read once.
template <class Doc>
steps::GroupValues group_values(const Doc& doc, NodeId node, const Operand& operand, const Scope& scope) {
  steps::GroupValues out;
  for (const Operand* pipe : closed_pipes(operand)) read_over_group(doc, node, *pipe, scope, out);
  return out;
}

// Reads an operand on each member in turn (`each(member, scope)`), its
// whole-stream pipes standing for their values over the group.
template <class Doc, class Each>
void each_member(const Doc& doc, NodeId node, const Operand& operand, std::span<const CapsaItem> members,
                 const Scope& scope, Each&& each) {
  const steps::GroupValues over_group = group_values(doc, node, operand, scope);
  for (const CapsaItem& member : capsae_from_group(doc, members, scope_parts(scope))) {
    CapsaScope at(member);
    if (!over_group.read.empty()) at.scope.group = &over_group;
    each(member, at.scope);
  }
}

template <class Doc>
void eval_per_member(const Doc& doc, NodeId node, const Operand& operand, std::span<const CapsaItem> members,
                     const Scope& scope, steps::NodeYield yield, std::vector<Value>& out) {
  each_member(doc, node, operand, members, scope, [&](const CapsaItem& member, const Scope& at) {
    eval_operand_as(doc, member.node, operand, at, yield, out);
  });
}

// The capsae the source of a pipe starts from.
template <class Doc>
std::vector<CapsaItem> piped_seed(const Doc& doc, NodeId node, const Operand& source, const Scope& scope,
                                  const CapsaParts& parts) {
  if (const auto* path = std::get_if<Operand::Path>(&source.form)) {
    // The nodes reached are origins of what the stages make of them, not
    // of the walk itself.
    run::push_dropped_scratch();
    const std::vector<NodeId> nodes = eval_path_nodes(doc, node, path->branch, scope);
    (void)close_witnesses();
    return capsae_from_nodes(doc, nodes, path->branch.projection, parts);
  }
  if (const auto* bound = std::get_if<Operand::Context>(&source.form)) {
    // "($$1 | json)": the join partner stands as the node it is, as a path
    // source's nodes do, and is written with its content.
    run::push_dropped_scratch();
    correlate::BoundReach reach = correlate::bound_reach(doc, node, *bound, scope);
    (void)close_witnesses();
    if (!reach.unbound) return capsae_from_nodes(doc, reach.nodes, bound->projection, parts);
  }
  const bool seed = std::holds_alternative<Operand::Seed>(source.form);
  if ((seed || std::holds_alternative<Operand::Topic>(source.form)) && !scope.members.empty()) {
    return capsae_from_group(doc, scope.members, parts);
  }
  if (seed) {
    // Not evaluated as an operand: without any topic the capsa has none.
    std::optional<Value> topic;
    if (scope.topic != nullptr) {
      topic = *scope.topic;
    } else {
      topic = run::top_value();
    }
    NodeList nodes = scope.topic_nodes != nullptr ? *scope.topic_nodes : NodeList::single(node, run::current_part());
    std::vector<CapsaItem> out;
    out.push_back(derive_capsa(parts, node, std::move(topic), std::move(nodes)));
    return out;
  }
  if (const std::span<const CapsaItem> members = member_capsae(scope);
      !members.empty() && reads_members(source)) {
    // "(::q * 2 @| sum)" in a group or over the whole stream: the expression
    // is read on each member, as "($_ | ::q * 2 @| sum)" reads it, not once
    // on the group (where a path or arithmetic would take the first member's
    // value alone).
    std::vector<CapsaItem> out;
    out.reserve(members.size());
    each_member(doc, node, source, members, scope, [&](const CapsaItem& member, const Scope& at) {
      Witnessed w = eval_witnessed(doc, member.node, source, at);
      NodeList nodes = NodeList::from_bare(std::move(w.nodes));
      for (Value& v : w.values) out.push_back(derive_capsa(parts, member.node, std::move(v), nodes));
    });
    return out;
  }
  Witnessed w = eval_witnessed(doc, node, source, scope);
  const NodeList nodes = NodeList::from_bare(std::move(w.nodes));
  return capsae_from_values(std::move(w.values), node, nodes, parts);
}

// "(x | json)": each value x yields written as JSON, as the render stage
// writes a capsa's topic, without making the capsae (a value's kind is told
// apart this way once per row). A path without a projection and a join
// partner, whose capsae are nodes, and the forms that read a group's
// members take the stages.
template <class Doc>
bool piped_json_values(const Doc& doc, NodeId node, const Operand::Piped& piped, const Scope& scope,
                       std::vector<Value>& out) {
  if (piped.commands.size() != 1) return false;
  const auto* named = std::get_if<Command::Named>(&piped.commands.front().stage);
  if (named == nullptr || named->call.name != "json" || !named->call.operands.empty()) return false;
  const Operand& base = *piped.base;
  std::string text;
  if (const auto* path = std::get_if<Operand::Path>(&base.form)) {
    if (!path->branch.projection) return false;
    run::push_dropped_scratch();
    const std::vector<NodeId> nodes = eval_path_nodes(doc, node, path->branch, scope);
    (void)close_witnesses();
    for (NodeId n : nodes) {
      text.clear();
      value::write_json(steps::node_property(doc, n, *path->branch.projection), text);
      run::touch_node(n);
      out.push_back(Value::of_text(text));
    }
    return true;
  }
  if (std::holds_alternative<Operand::Seed>(base.form) || std::holds_alternative<Operand::Context>(base.form) ||
      (!scope.members.empty() && std::holds_alternative<Operand::Topic>(base.form)) ||
      (!member_capsae(scope).empty() && reads_members(base))) {
    return false;
  }
  Witnessed w = eval_witnessed(doc, node, base, scope);
  for (const Value& v : w.values) {
    text.clear();
    value::write_json(v, text);
    out.push_back(Value::of_text(text));
  }
  if (!w.values.empty()) run::touch_nodes(w.nodes);
  return true;
}

// Runs stages [first, last) of the pipe over the capsae; the operand
// arguments of per-capsa calls are read once, against `scope`.
template <class Doc>
void run_piped_stages(const Doc& doc, NodeId node, const Operand::Piped& piped, std::size_t first, std::size_t last,
                      const Scope& scope, const CapsaParts& parts, std::vector<CapsaItem>& capsae) {
  for (std::size_t i = first; i < last; ++i) {
    const Command& stage = piped.commands[i];
    if (capsae.empty()) {
      if (const auto* named = std::get_if<Command::Named>(&stage.stage); named && named->call.name == "default") {
        capsae.push_back(derive_capsa(parts, node, Value::null(), NodeList{}));
      }
    }
    if (capsae.size() == 1 && capsae.front().topic && capsae.front().topic->is_list() && spreads_list(stage)) {
      CapsaItem list = std::move(capsae.front());
      capsae = spread_list(std::move(list), parts);
    }
    bool all_topped = true;
    for (const CapsaItem& c : capsae) {
      if (!c.topic) {
        all_topped = false;
        break;
      }
    }
    const auto* grouped = std::get_if<Command::Aggregate>(&stage.stage);
    const Command::Named* next = i + 1 < last ? std::get_if<Command::Named>(&piped.commands[i + 1].stage) : nullptr;
    if (grouped != nullptr && grouped->call.name == "group" && next != nullptr && next->call.name == "count" &&
        next->call.operands.empty()) {
      // '@| group(k) | count' keeps counts, never the groups' members, as
      // in a query's own pipeline.
      capsae = commands::apply_keyed(grouped->call, std::move(capsae), doc, true);
      ++i;
      continue;
    }
    if (const NamedCall* call = outer_bound_call(stage)) {
      // Read once against the pipe's own scope, not per capsa of the stream.
      std::vector<Value> bound;
      for (const Box<CommandArg>& arg : call->operands) {
        // Over members only past a whole-stream stage, where they have no
        // value each.
        if (const auto* expr = arg->as<CommandArg::Expression>()) {
          bound.push_back(argument_first_value(doc, node, *expr->value, scope, call->name));
        }
      }
      const Command rewritten{Command::Named{bind_arguments(*call, std::move(bound))}};
      commands::run_stage(rewritten, capsae, doc);
    } else {
      commands::run_stage(stage, capsae, doc);
    }
    if (all_topped) {
      for (CapsaItem& c : capsae) {
        if (!c.topic) c.topic = Value::null();
      }
    }
  }
}

template <class Doc>
std::vector<CapsaItem> piped_capsae(const Doc& doc, NodeId node, const Operand::Piped& piped, const Scope& scope) {
  const CapsaParts parts = scope_parts(scope);
  std::vector<CapsaItem> capsae;
  std::size_t first = 0;
  if (const std::span<const CapsaItem> members = member_capsae(scope); !members.empty()) {
    const std::size_t open = open_stages(piped);
    if (binds_members(piped, open)) {
      // "round(::t; ::d)" over a group: the stages before any whole-stream
      // stage run on each member, their arguments read on that member, as
      // the pipe reads them on one node; the group's own pipes among them
      // stand for their values over the group.
      steps::GroupValues over_group;
      for (const Operand* pipe : closed_pipes_of(piped, open)) read_over_group(doc, node, *pipe, scope, over_group);
      const Operand& source = *piped.base;
      const bool topic_source = (std::holds_alternative<Operand::Seed>(source.form) ||
                                 std::holds_alternative<Operand::Topic>(source.form)) &&
                                !scope.members.empty();
      for (CapsaItem& member : capsae_from_group(doc, members, parts)) {
        CapsaScope at(member);
        if (!over_group.read.empty()) at.scope.group = &over_group;
        std::vector<CapsaItem> one;
        if (topic_source) {
          // The member itself, as a pipe over the group's topic starts.
          one.push_back(member);
        } else {
          one = piped_seed(doc, member.node, source, at.scope, parts);
        }
        run_piped_stages(doc, member.node, piped, 0, open, at.scope, parts, one);
        for (CapsaItem& c : one) capsae.push_back(std::move(c));
      }
      first = open;
    }
  }
  if (first == 0) capsae = piped_seed(doc, node, *piped.base, scope, parts);
  run_piped_stages(doc, node, piped, first, piped.commands.size(), scope, parts, capsae);
  return capsae;
}

template <class Doc>
void piped_values(const Doc& doc, std::vector<CapsaItem>& capsae, steps::NodeYield yield, std::vector<Value>& out,
                  std::vector<bool>* of_node) {
  out.reserve(out.size() + capsae.size());
  // A capsa that stands for its node gives the node's content, as the same
  // node gives it written or read anywhere else ("($_ @| first)" over a
  // group's members, "($$1 | $_)"); a condition reads the node as true.
  steps::NodeReader<Doc> reader(doc);
  for (CapsaItem& c : capsae) {
    run::touch_nodes(c.nodes);
    if (of_node != nullptr) of_node->push_back(!c.topic);
    out.push_back(c.topic ? std::move(*c.topic) : reader.read(c.node, nullptr, yield));
  }
}

// The fields of a record written as an operand ("%(…)", a pipe from the
// topic to one record stage); null for any other pipe.
inline const NamedCall* record_of_topic(const Operand::Piped& piped) {
  if (piped.commands.size() != 1 || !std::holds_alternative<Operand::Topic>(piped.base->form)) return nullptr;
  const auto* named = std::get_if<Command::Named>(&piped.commands.front().stage);
  if (named == nullptr || (named->call.name != "rec" && named->call.name != "record")) return nullptr;
  return &named->call;
}

template <class Doc>
void eval_piped(const Doc& doc, NodeId node, const Operand::Piped& piped, const Scope& scope,
                steps::NodeYield yield, std::vector<Value>& out) {
  if (const NamedCall* fields = record_of_topic(piped); fields != nullptr && !member_capsae(scope).empty()) {
    // A record inside a group's record, or a whole stream's, stands for the
    // same group: its fields are read as the enclosing record's are, so an
    // aggregate reads every member at any depth.
    auto built = commands::pairwise_field(std::span<const Box<CommandArg>>(fields->operands), doc, node, scope);
    if (!built) {
      run::note_diagnostic(std::move(built.error()));
      out.push_back(Value::null());
      return;
    }
    auto [record, nodes] = commands::record_from_fields(std::move(*built));
    run::touch_nodes(nodes);
    out.push_back(std::move(record));
    return;
  }
  if (piped_json_values(doc, node, piped, scope, out)) return;
  std::vector<CapsaItem> capsae = piped_capsae(doc, node, piped, scope);
  piped_values(doc, capsae, yield, out, nullptr);
}

}  // namespace vesko::operand
