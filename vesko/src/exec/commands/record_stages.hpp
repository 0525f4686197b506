#pragma once
// The record stages over the field builder: the record push '| .name%(…)'
// and its enriched form '| .name%%(…)', the record-with stage '| %%(…)',
// and the whole-stream stages that work through one capsa standing for the
// whole input: '@| %(…)', '@| %%(…)', '@| .name(body)' and the recalls
// '@| $.name', '@| %.' and the rest.

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ast/ast.hpp"
#include "exec/commands/keyed.hpp"
#include "exec/commands/record_fields.hpp"
#include "exec/commands/register_stages.hpp"
#include "exec/context/capsa.hpp"
#include "exec/run/run.hpp"

namespace vesko::commands {

std::vector<registers::Register> common_registers(const std::vector<CapsaItem>& capsae);

// The fields laid over the capsa's register view (named registers only, each
// at the place of its first filing with its latest value): a field whose
// name the view holds replaces that entry, any other is appended.
std::vector<BuiltField> enriched_fields(const std::vector<registers::Register>& regs, std::vector<BuiltField> fields);

// One capsa for the whole input: the list of the capsae's values as topic,
// their origins under their positions, the registers they all share, and
// the first capsa's node (the root for an empty input). With `unread` (no
// operand reads the topic) the list is not made: a Null stands for it, and
// no node's content is walked.
template <class Doc>
CapsaItem aggregate_capsa(const std::vector<CapsaItem>& capsae, const Doc& doc, bool unread = false) {
  std::vector<Value> values;
  std::vector<NodeList> parts;
  if (!unread) values.reserve(capsae.size());
  parts.reserve(capsae.size());
  for (const CapsaItem& c : capsae) {
    if (!unread) values.push_back(capsa::capsa_value(c, doc));
    parts.push_back(content_nodes(c));
  }
  CapsaItem out;
  out.node = capsae.empty() ? doc.root() : capsae.front().node;
  out.topic = unread ? Value::null() : value::share_list(std::move(values));
  out.nodes = NodeList::from_elements(std::move(parts));
  out.set_registers(common_registers(capsae));
  return out;
}

// The topic and origins a field list makes for a capsa, or the builder's
// refusal; `enriched` lays the fields over the register view.
template <class Doc>
std::optional<std::pair<Value, NodeList>> fields_record(const NamedCall& fields, const CapsaItem& c, const Doc& doc,
                                                        bool enriched, std::uint64_t ordinal, const StreamView* context,
                                                        std::span<const CapsaItem> stream = {}) {
  operand::CapsaScope in(c, ordinal, context);
  in.scope.stream = stream;
  auto built = pairwise_field(std::span<const Box<CommandArg>>(fields.operands), doc, c.node, in.scope);
  if (!built) {
    run::note_diagnostic(std::move(built.error()));
    return std::nullopt;
  }
  if (enriched) *built = enriched_fields(c.registers().view(), std::move(*built));
  return record_from_fields(std::move(*built));
}

// '| .name%(…)', '| .name%%(…)' (file the record too) and '| %%(…)' (only
// the topic). A capsa whose fields fail goes on with a Null topic, its
// origins and registers as they were.
template <class Doc>
void record_stage(const NamedCall& fields, bool enriched, bool push, const std::optional<std::string>& name,
                  std::vector<CapsaItem>& capsae, const Doc& doc, const StreamView* context) {
  for (std::size_t i = 0; i < capsae.size(); ++i) {
    CapsaItem& c = capsae[i];
    auto made = fields_record(fields, c, doc, enriched, i + 1, context);
    if (!made) {
      c.topic = Value::null();
      continue;
    }
    if (push) {
      c.edit_rare().registers.push_back(registers::Register{made->second, name, made->first, NodeRef{c.node, run::current_part()}});
    }
    c.topic = std::move(made->first);
    c.nodes = std::move(made->second);
  }
}

// '@| %(…)' and '@| %%(…)': one record over the whole input; `topic_unread`
// when no field reads the whole input's topic.
template <class Doc>
void aggregate_record(const Command::AggregateRecord& stage, std::vector<CapsaItem>& capsae, const Doc& doc,
                      const StreamView* context, bool topic_unread = false) {
  CapsaItem a = aggregate_capsa(capsae, doc, topic_unread);
  // A whole-stream evaluation has no ordinal.
  if (auto made = fields_record(stage.record, a, doc, stage.double_form, 0, context, capsae)) {
    a.topic = std::move(made->first);
    a.nodes = std::move(made->second);
  } else {
    a.topic = Value::null();
  }
  capsae.clear();
  capsae.push_back(std::move(a));
}

// '@| .name(body)': the body evaluated once over the whole input, its value
// filed on every capsa. Nothing is evaluated over an empty input.
// `topic_unread` when the body reads no topic.
template <class Doc>
void aggregate_push(const Command::AggregatePush& stage, std::vector<CapsaItem>& capsae, const Doc& doc,
                    const StreamView* context, bool topic_unread = false) {
  if (capsae.empty()) return;
  const CapsaItem a = aggregate_capsa(capsae, doc, topic_unread);
  operand::CapsaScope in(a, 0, context);
  in.scope.stream = capsae;
  auto [value, nodes] = collected_value(doc, a.node, *stage.value, in.scope);
  push_aggregate(capsae, nodes, stage.name, value);
}

// '@| $.name', '@| %.' and the other recalls, read from the registers the
// whole input shares.
template <class Doc>
void aggregate_recall(const Command::AggregateRecall& stage, std::vector<CapsaItem>& capsae, const Doc& doc) {
  std::vector<CapsaItem> one;
  one.push_back(aggregate_capsa(capsae, doc));
  recall_register(one, register_selector(stage.reg));
  capsae = std::move(one);
}

}  // namespace vesko::commands
