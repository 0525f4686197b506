#pragma once
// The stages that run another stage per capsa and put its results back:
// the append pipe '+| stage' ('+|!' may overwrite record fields) and its
// field form '+| %(…)', which append to the topic by the topic's shape; and
// the map pipe '$| stage', which runs the stage over the items of a list
// topic (any other topic as one item) and puts the results back in place.
// A capsa that stands for its node appends to and maps over its content.
// Each gives one capsa per capsa, in order. Included by the dispatcher
// (dispatch_impl.hpp), whose run_stage and stage scans it uses.

#include <utility>
#include <vector>

#include "ast/ast.hpp"
#include "exec/commands/fan_out.hpp"
#include "exec/commands/record_fields.hpp"
#include "exec/context/capsa.hpp"
#include "exec/run/run.hpp"
#include "exec/serialize/serialize.hpp"
#include "stdlib/append.hpp"

namespace vesko::commands {

// A copy of the capsa for a nested stage: its own topic and origins, no members.
CapsaItem sub_capsa(const CapsaItem& c, Value topic, NodeList nodes);
// The topic a refused append leaves, after recording "+|: {}".
void refuse_append(CapsaItem& c, std::string message);
// Puts a map's results back: a list (origins per item) when the topic was a
// list or the results are not exactly one, else the one result itself.
void put_back_mapped(CapsaItem& c, std::vector<CapsaItem> results, bool was_list);

// The capsa's topic, given up; a capsa that stands for its node gives the
// node's content, as its node is written anywhere else.
template <class Doc>
Value take_topic(CapsaItem& c, const Doc& doc) {
  if (!c.topic) return serialize::node_to_value(doc, c.node);
  Value topic = std::move(*c.topic);
  c.topic.reset();
  return topic;
}

template <class Doc>
void append_pipe(const Command::Append& append, std::vector<CapsaItem>& capsae, const Doc& doc) {
  // The nested stage is scanned once for all capsae.
  const StageScan scan = scan_stage(*append.stage);
  for (CapsaItem& c : capsae) {
    std::vector<CapsaItem> one;
    // A node capsa's stage starts on the node itself.
    one.push_back(c.topic ? sub_capsa(c, *c.topic, c.nodes) : template_of(c, false));
    if (!c.topic) one.back().nodes = c.nodes;
    run_stage(*append.stage, one, doc, &scan);
    std::vector<Value> right;
    right.reserve(one.size());
    for (CapsaItem& r : one) right.push_back(take_topic(r, doc));
    one.clear();
    // The topic is given up, so a list nothing else holds grows in place.
    Value left = take_topic(c, doc);
    auto appended = stdlib::append_to_table(std::move(left), right, append.overwrite);
    if (!appended) {
      refuse_append(c, std::move(appended.error()));
      continue;
    }
    c.topic = std::move(*appended);
  }
}

template <class Doc>
void append_fields_stage(const Command::AppendFields& append, std::vector<CapsaItem>& capsae, const Doc& doc,
                         const StreamView* context) {
  std::vector<stdlib::AppendField> fields;
  for (std::size_t i = 0; i < capsae.size(); ++i) {
    CapsaItem& c = capsae[i];
    fields.clear();
    fields.reserve(append.items.size());
    const operand::CapsaScope in(c, i + 1, context);
    const operand::Scope& scope = in.scope;
    for (const RowItem& item : append.items) {
      fields.emplace_back(item.name, steps::eval_operand_values(doc, c.node, *item.value, scope));
    }
    Value left = take_topic(c, doc);
    auto appended = stdlib::append_row(std::move(left), fields, append.overwrite);
    if (!appended) {
      refuse_append(c, std::move(appended.error()));
      continue;
    }
    c.topic = std::move(*appended);
  }
}

template <class Doc>
void map_pipe(const Command::Map& map, std::vector<CapsaItem>& capsae, const Doc& doc) {
  const StageScan scan = scan_stage(*map.stage);
  for (CapsaItem& c : capsae) {
    if (c.topic && c.topic->is_null()) continue;
    if (!c.topic && c.nodes.refs.empty()) c.nodes = NodeList::single(c.node, run::current_part());
    Value topic = take_topic(c, doc);
    if (topic.is_null()) {
      c.topic = std::move(topic);
      continue;
    }
    const bool was_list = topic.is_list();
    std::vector<CapsaItem> items;
    if (was_list) {
      std::vector<Value> values = *value::into_list_items(std::move(topic));
      items.reserve(values.size());
      for (std::size_t i = 0; i < values.size(); ++i) {
        items.push_back(sub_capsa(c, std::move(values[i]), c.nodes.part_at(i)));
      }
    } else {
      items.push_back(sub_capsa(c, std::move(topic), c.nodes));
    }
    run_stage(*map.stage, items, doc, &scan);
    put_back_mapped(c, std::move(items), was_list);
  }
}

}  // namespace vesko::commands
