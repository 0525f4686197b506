/*
 * Files what a capsa holds as registers and later brings one back as its nodes and topic. The
 * pushes append through edit_rare(), so registers keep the order of filing, and stamp each with
 * the capsa's own node and the run's current part. Recall goes the other way: register_selector
 * turns the written form into a selector, and recall_register looks it up in each capsa's
 * registers.
 */
#include "exec/commands/register_stages.hpp"

#include <type_traits>
#include <utility>
#include <variant>

#include "exec/run/run.hpp"

namespace vesko::commands {

void push_register(std::vector<CapsaItem>& capsae, const std::optional<std::string>& name) {
  const std::uint32_t part = run::current_part();
  for (CapsaItem& c : capsae) {
    // Without a topic there is no value to file, so the name is kept as a mark on the node.
    if (!c.topic) {
      c.edit_rare().marks.push_back(identity::Mark{name, c.node});
      continue;
    }
    c.edit_rare().registers.push_back(registers::Register{c.nodes, name, *c.topic, NodeRef{c.node, part}});
  }
}

std::string_view fields_push_phrase(const std::optional<Value>& topic) {
  // Absent and null come first, since every later test dereferences the topic.
  if (!topic || topic->is_null()) return "a node with no topic";
  if (topic->is_bool()) return "a boolean";
  if (topic->is_int() || topic->is_float()) return "a number";
  if (topic->is_text()) return "text";
  if (topic->is_list()) return "a list";
  return "a value";
}

void push_fields(std::vector<CapsaItem>& capsae) {
  const std::uint32_t part = run::current_part();
  for (CapsaItem& c : capsae) {
    if (!c.topic || !c.topic->is_record()) {
      run::note_diagnostic("the fields push '| .%' takes a record topic, not " + std::string(fields_push_phrase(c.topic)) +
                           "; a plain '| .' files any topic as one regula");
      continue;
    }
    const Record& fields = c.topic->record();
    if (fields.empty()) continue;
    std::vector<registers::Register>& regs = c.edit_rare().registers.edit();
    regs.reserve(regs.size() + fields.size());
    for (const Field& f : fields) {
      // Fields are appended in record order under their own names: {a: 1, b: 2} files a, then b.
      regs.push_back(registers::Register{c.nodes.part_named(f.name), f.name, f.value, NodeRef{c.node, part}});
    }
  }
}

void push_aggregate(std::vector<CapsaItem>& capsae, const NodeList& nodes, const std::optional<std::string>& name,
                    const Value& value) {
  const std::uint32_t part = run::current_part();
  // Unlike push_register, a capsa without topic gets a register too, as the value comes from
  // outside it.
  for (CapsaItem& c : capsae) c.edit_rare().registers.push_back(registers::Register{nodes, name, value, NodeRef{c.node, part}});
}

void recall_register(std::vector<CapsaItem>& capsae, const registers::RegisterRef& selector) {
  for (CapsaItem& c : capsae) {
    const std::vector<registers::Register>& regs = c.registers().view();
    // A register holding one node's reading gives the node back: what reads
    // the capsa next reads that node, and a writer writes it as read.
    if (const registers::Register* r = registers::select_register(regs, selector);
        r != nullptr && r->node_read && c.members().empty()) {
      const NodeId at = *r->node_read;
      // r points into the capsa's own registers, so node and origin are taken out before stand_on
      // changes the capsa.
      NodeList origin = r->origin;
      c.stand_on(at, std::move(origin));
      c.settle_member_topic();
      continue;
    }
    // Both lookups finish before the capsa is overwritten.
    NodeList nodes = registers::nodes_of(regs, selector);
    Value topic = registers::value_of(regs, selector);
    c.nodes = std::move(nodes);
    c.topic = std::move(topic);
    c.settle_member_topic();
  }
}

registers::RegisterRef register_selector(const RegisterRef& written) {
  using R = registers::RegisterRef;
  return std::visit(
      [](const auto& f) -> R {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, RegisterRef::Position>) return R{R::Position{f.position}};
        if constexpr (std::is_same_v<F, RegisterRef::Name>) return R{R::Name{f.name}};
        if constexpr (std::is_same_v<F, RegisterRef::At>) return R{R::AllValues{}};
        if constexpr (std::is_same_v<F, RegisterRef::View>) return R{R::NamedRecord{}};
        if constexpr (std::is_same_v<F, RegisterRef::DoubleView>) return R{R::FullRecord{}};
        // Any form without a branch above reads the last register, so a new written form needs its
        // own branch.
        return R{R::Last{}};
      },
      written.form);
}

}  // namespace vesko::commands
