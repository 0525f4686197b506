#pragma once
// The pushes with a body: '| .name(expr)' files the expression's value,
// '| .name(query)' the value of a nested query run from the capsa's node:
// a query ending on nodes gives their count, one ending on values the value. Either way the value becomes the topic
// and the nodes behind it the capsa's origins; the body sees the registers
// as they were before the push.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ast/ast.hpp"
#include "error/interrupt.hpp"
#include "exec/commands/record_fields.hpp"
#include "exec/commands/register_stages.hpp"
#include "exec/context/capsa.hpp"
#include "exec/operand/capsa_scope.hpp"
#include "exec/operand/operand.hpp"
#include "exec/operand/subquery.hpp"
#include "exec/run/run.hpp"

namespace vesko::commands {

inline void file_pushed(CapsaItem& c, const std::optional<std::string>& name, Value value, NodeList nodes,
                        std::optional<NodeId> node_read = std::nullopt) {
  c.edit_rare().registers.push_back(
      registers::Register{nodes, name, value, NodeRef{c.node, run::current_part()}, node_read});
  c.topic = std::move(value);
  c.nodes = std::move(nodes);
  c.settle_member_topic();
}

template <class Doc>
Value node_content(const void* doc, NodeId node) {
  return steps::NodeReader<Doc>(*static_cast<const Doc*>(doc)).content(node);
}

// The reading of node `at` filed unmade: the register holds the node, and
// the topic, its content, is left for the pipeline to make when a stage
// reads it (MemberTopic::Read).
template <class Doc>
void file_unmade(CapsaItem& c, const std::optional<std::string>& name, NodeId at, NodeList nodes, const Doc& doc) {
  registers::Register r{nodes, name, Value::null(), NodeRef{c.node, run::current_part()}, at};
  r.make = &node_content<Doc>;
  r.doc = &doc;
  CapsaRare& rare = c.edit_rare();
  rare.registers.push_back(std::move(r));
  rare.member_topic = MemberTopic::Read;
  c.topic = Value::null();
  c.nodes = std::move(nodes);
}

template <class Doc>
void expr_push_stage(const Command::PushValue& push, std::vector<CapsaItem>& capsae, const Doc& doc,
                     const StreamView* context, bool defer = false) {
  // A condition or a value match files the branch it takes, as if that
  // stood there; a choice '??' the node it chooses.
  const bool chooses = operand::some_arm(*push.value, operand::arm_may_name_nodes);
  for (std::size_t i = 0; i < capsae.size(); ++i) {
    CapsaItem& c = capsae[i];
    const operand::CapsaScope in(c, i + 1, context);
    const Operand& value_form =
        chooses && c.members().empty() ? operand::taken_arm(doc, c.node, *push.value, in.scope) : *push.value;
    // One node's reading, filed with the node.
    const auto file_node = [&](NodeId at) {
      run::touch_node(at);
      if (defer && c.members().empty()) {
        file_unmade(c, push.name, at, NodeList::single(at, run::current_part()), doc);
        return;
      }
      file_pushed(c, push.name, steps::NodeReader<Doc>(doc).content(at), NodeList::single(at, run::current_part()), at);
    };
    // A value that is one node's reading ('$_' of a node, '$$1') remembers
    // that node, so that a recall stands on it and '| xml' writes it as read;
    // the node is found once and read once.
    if (operand::may_name_nodes(value_form)) {
      run::push_dropped_scratch();
      const std::optional<std::vector<NodeId>> named = operand::stage_nodes(doc, c.node, value_form, in.scope);
      (void)run::take_scratch();
      if (named && named->size() == 1) {
        file_node(named->front());
        continue;
      }
    }
    const auto* choice = std::get_if<Operand::Coalesce>(&value_form.form);
    if (choice != nullptr && c.members().empty() && operand::choice_may_name_nodes(*choice)) {
      // Its arms read once: the node chosen, or the values as the choice
      // gives them.
      run::push_scratch();
      operand::Chosen chosen = operand::choose(doc, c.node, *choice, in.scope);
      std::optional<run::TouchedNodes> touched = run::take_scratch();
      if (chosen.node) {
        file_node(*chosen.node);
        continue;
      }
      Value value = chosen.values.empty()       ? Value::null()
                    : chosen.values.size() == 1 ? std::move(chosen.values.front())
                                                : value::share_list(std::move(chosen.values));
      file_pushed(c, push.name, std::move(value), touched ? NodeList::from_bare(std::move(*touched)) : NodeList{});
      continue;
    }
    // A register copied from one holding a node's reading holds it too.
    std::optional<NodeId> node_read;
    if (const auto* recall = std::get_if<Operand::Recall>(&value_form.form)) {
      const registers::Register* r = registers::select_register(c.registers().view(), register_selector(recall->reg));
      if (r != nullptr) node_read = r->node_read;
    }
    auto [value, nodes] = collected_value(doc, c.node, value_form, in.scope);
    file_pushed(c, push.name, std::move(value), std::move(nodes), node_read);
  }
}

template <class Doc>
void subcontext_stage(const Command::PushBody& push, std::vector<CapsaItem>& capsae, const Doc& doc,
                      bool defer = false) {
  for (CapsaItem& c : capsae) {
    // Each body may walk the whole document: asked often enough to stop
    // within a moment whatever one body costs.
    if (interrupt::poll(interrupt::kInterruptInterval / 64)) {
      run::note_diagnostic(interrupt::kInterruptedMessage);
      return;
    }
    // Inside the body the capsa is the served one: "_x" reads x for it.
    const operand::CapsaScope in(c);
    const steps::ServedCapsa served(&in.scope);
    const bool unmade = defer && c.members().empty();
    operand::SubqueryResult r = operand::eval_subquery(*push.body, doc, c.node, &c, unmade);
    if (unmade && r.node_read) {
      file_unmade(c, push.name, *r.node_read, std::move(r.nodes), doc);
      continue;
    }
    file_pushed(c, push.name, std::move(r.value), std::move(r.nodes), r.node_read);
  }
}

}  // namespace vesko::commands
