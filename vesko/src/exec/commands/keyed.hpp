#pragma once
// The keyed stage: 'sort_by', 'unique_by', 'min_by', 'max_by', 'top',
// 'bottom' and 'group' order, thin out or gather capsae by the values of
// their key expressions. Keys are evaluated once per capsa, before anything
// is compared; equal keys are found by hashing their sort keys.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ast/ast.hpp"
#include "error/interrupt.hpp"
#include "exec/commands/capsa_makers.hpp"
#include "exec/commands/list_kernels.hpp"
#include "exec/commands/record_fields.hpp"
#include "exec/context/capsa.hpp"
#include "exec/operand/operand.hpp"
#include "exec/operand/row_condition.hpp"
#include "exec/run/run.hpp"
#include "value/value.hpp"

namespace vesko::commands {

// An operand with the parentheses that only test it taken off ('((x))' as x),
// as the translation's keys are matched.
const Operand& bare_operand(const Operand& o);

// The key that orders every text after every number, as the translation's
// `(($_ | json) == "\""* ? "~${$_}" : $_)` makes it: a value whose JSON text
// opens with a quote as "~" and its text, anything else as itself.
Value extreme_key(const Value& v);

// What a capsa's value came from: its node list, or its node alone when it
// stands for the node.
NodeList content_nodes(const CapsaItem& c);

// The count argument of 'top' and 'bottom' (an Int literal or a rank
// range), when the call has one.
const CommandArg* keyed_count(const NamedCall& call);

// `first(n)` or `[..n]` as a whole-stream stage: the rows it keeps at most.
std::optional<std::uint64_t> stream_limit(const Command& command);
// A cut that reads no row past the first n of its stream (`first(n)`,
// `[..n]`, `[a..n]` from a >= 0): that n, where the cut itself still runs
// over those rows.
std::optional<std::uint64_t> kept_prefix(const Command& command);
// Whether the stage is `sort_by(-$ord)`, which turns the stream around,
// equal keys too.
bool reverses_stream(const Command& command);

// What the stages after a 'sort_by' keep of its stream: at most `limit`
// capsae from its start, after turning it around when `reversed`. Only those
// need an order, which a partial sort finds.
struct SortedRunKept {
  std::uint64_t limit = 0;
  bool reversed = false;
};

// The six functions other than 'group', over capsae paired with their key
// lists: `keys` holds `width` values per capsa, in capsa order.
std::vector<CapsaItem> order_keyed(const NamedCall& call, std::vector<CapsaItem> capsae, std::vector<Value> keys,
                                   std::size_t width, const UnitLookup& units,
                                   std::optional<SortedRunKept> kept = std::nullopt);

// One capsa with its key fields (none when they failed or hold a Null).
struct GroupEntry {
  std::vector<KeyField> keys;
  CapsaItem capsa;
};

// The value of a member capsa that stands for its node (the node's
// content), for the group's topic.
using NameOf = std::function<Value(NodeId)>;

// Gathers the entries into group capsae in order of first key; counting
// mode keeps no members and counts them into the topic instead. Without
// `name_of` a group over nodes leaves its topic to be made.
std::vector<CapsaItem> group_entries(std::vector<GroupEntry> entries, bool counting, const UnitLookup& units,
                                     const NameOf& name_of);

// The parts of `((x | json) == "\""* ? "~${y}" : z)`, the test the
// translation writes to order every text after every number: x, y and z as
// written, or none for any other operand.
struct TextAfterNumbers {
  const Operand* tested = nullptr;
  const Operand* held = nullptr;
  const Operand* otherwise = nullptr;
};
std::optional<TextAfterNumbers> text_after_numbers(const Operand& key);

// The key `((x | json) == "\""* ? "~${x}" : (x ?? false))`, which orders
// every text after every number, reads x three times a row: its x (as the
// third read writes it), or none for any other key.
const Operand* text_keyed_subject(const Operand& key);
// That key of x's one value (false for a Null), as the key makes it.
Value text_keyed(const Value& v);

// With `defer_member_topics`, groups over nodes leave their topics to be
// made (MemberTopic::Group).
template <class Doc>
std::vector<CapsaItem> apply_keyed(const NamedCall& call, std::vector<CapsaItem> capsae, const Doc& doc, bool counting,
                                   const StreamView* context = nullptr, bool defer_member_topics = false,
                                   std::optional<SortedRunKept> kept = std::nullopt) {
  const auto unit_of = [&doc](std::string_view name) { return doc.unit(name); };
  const UnitLookup units(unit_of);
  if (call.name == "group") {
    std::vector<GroupEntry> entries;
    entries.reserve(capsae.size());
    const std::span<const Box<CommandArg>> fields(call.operands);
    // `group("name", key)` with the key above reads x once; x with no value
    // or one scalar, as its origins, makes the key itself.
    const Operand* subject = nullptr;
    if (fields.size() == 2) {
      const auto* name = fields[0]->as<CommandArg::Literal>();
      const auto* key = fields[1]->as<CommandArg::Expression>();
      if (name != nullptr && name->value.is_text() && key != nullptr) subject = text_keyed_subject(*key->value);
    }
    // Over many rows the key's subject is laid out once (its origins noted
    // as the evaluator notes them).
    std::shared_ptr<const operand::RowCondition> subject_layout;
    if (subject != nullptr && capsae.size() >= 64 && operand::row_conditions_used()) {
      subject_layout = operand::RowCondition::lay_out_value(*subject);
    }
    // So is each key of `group("a", x; "b", y …)`, named keys alone, which
    // then make their fields as the field builder makes them.
    std::vector<std::shared_ptr<const operand::RowCondition>> field_layouts;
    if (subject == nullptr && fields.size() >= 2 && fields.size() % 2 == 0 && capsae.size() >= 64 &&
        operand::row_conditions_used()) {
      bool named = true;
      for (std::size_t k = 0; k < fields.size() && named; k += 2) {
        const auto* name = fields[k]->as<CommandArg::Literal>();
        named = name != nullptr && name->value.is_text() && fields[k + 1]->as<CommandArg::Expression>() != nullptr;
      }
      bool any = false;
      if (named) {
        for (std::size_t k = 0; k < fields.size(); k += 2) {
          field_layouts.push_back(
              operand::RowCondition::lay_out_value(*fields[k + 1]->as<CommandArg::Expression>()->value));
          any = any || field_layouts.back() != nullptr;
        }
      }
      if (!any) field_layouts.clear();
    }
    for (std::size_t i = 0; i < capsae.size(); ++i) {
      // A stop asked for leaves no groups; the pipeline ends after the stage.
      if (interrupt::poll()) {
        run::note_diagnostic(interrupt::kInterruptedMessage);
        return {};
      }
      CapsaItem& c = capsae[i];
      const operand::CapsaScope in(c, i + 1, context);
      std::expected<std::vector<BuiltField>, std::string> built;
      if (subject != nullptr) {
        auto [value, nodes] = subject_layout ? laid_out_value(doc, c.node, *subject_layout, *subject, in.scope)
                                             : collected_value(doc, c.node, *subject, in.scope);
        if (!value.is_list() && !value.is_record()) {
          built.emplace();
          built->push_back(BuiltField{std::string(fields[0]->as<CommandArg::Literal>()->value.text()),
                                      text_keyed(value), std::move(nodes)});
        } else {
          built = pairwise_field(fields, doc, c.node, in.scope);
        }
      } else if (!field_layouts.empty()) {
        built.emplace();
        built->reserve(field_layouts.size());
        for (std::size_t k = 0; k < field_layouts.size(); ++k) {
          const Operand& key = *fields[2 * k + 1]->as<CommandArg::Expression>()->value;
          auto [value, nodes] = field_layouts[k] ? laid_out_value(doc, c.node, *field_layouts[k], key, in.scope)
                                                 : collected_value(doc, c.node, key, in.scope);
          built->push_back(BuiltField{std::string(fields[2 * k]->as<CommandArg::Literal>()->value.text()),
                                      std::move(value), std::move(nodes)});
        }
      } else {
        built = pairwise_field(fields, doc, c.node, in.scope);
      }
      if (!built) {
        run::note_diagnostic(std::move(built.error()));
        continue;
      }
      bool null_key = false;
      for (const BuiltField& f : *built) null_key = null_key || f.value.is_null();
      if (null_key) continue;
      std::vector<KeyField> keys;
      keys.reserve(built->size());
      for (BuiltField& f : *built) keys.push_back(KeyField{std::move(f.name), std::move(f.value), std::move(f.nodes)});
      entries.push_back(GroupEntry{std::move(keys), std::move(c)});
    }
    serialize::ValueBuilder<Doc> content(doc);
    NameOf name_of;
    if (!defer_member_topics) name_of = [&content](NodeId node) { return content.build(node); };
    return group_entries(std::move(entries), counting, units, name_of);
  }
  const CommandArg* count = keyed_count(call);
  std::vector<const Operand*> exprs;
  for (const Box<CommandArg>& arg : call.operands) {
    if (&*arg == count) continue;
    if (const auto* e = arg->as<CommandArg::Expression>()) exprs.push_back(&*e->value);
  }
  std::vector<const Operand*> subjects;
  subjects.reserve(exprs.size());
  for (const Operand* e : exprs) subjects.push_back(text_keyed_subject(*e));
  // Over many rows each key is laid out once, and a row's cells are read
  // without the evaluator's lists (the values are the evaluator's).
  std::vector<std::shared_ptr<const operand::RowCondition>> layouts(exprs.size());
  if (capsae.size() >= 64 && operand::row_conditions_used()) {
    for (std::size_t k = 0; k < exprs.size(); ++k) {
      layouts[k] = operand::RowCondition::lay_out_value(subjects[k] != nullptr ? *subjects[k] : *exprs[k]);
    }
  }
  std::vector<Value> keys;
  keys.reserve(capsae.size() * exprs.size());
  std::vector<Value> values;
  for (std::size_t i = 0; i < capsae.size(); ++i) {
    if (interrupt::poll()) {
      run::note_diagnostic(interrupt::kInterruptedMessage);
      return {};
    }
    const CapsaItem& c = capsae[i];
    const operand::CapsaScope in(c, i + 1, context);
    const operand::Scope& scope = in.scope;
    for (std::size_t k = 0; k < exprs.size(); ++k) {
      values.clear();
      if (layouts[k] && subjects[k] == nullptr) {
        operand::row_values(doc, c.node, *layouts[k], *exprs[k], scope, values);
        keys.push_back(values.empty() ? Value::null() : std::move(values.front()));
        continue;
      }
      if (subjects[k] != nullptr) {
        if (layouts[k]) {
          operand::row_values(doc, c.node, *layouts[k], *subjects[k], scope, values);
        } else {
          operand::eval_operand(doc, c.node, *subjects[k], scope, values);
        }
        if (values.empty() || (values.size() == 1 && !values.front().is_list() && !values.front().is_record())) {
          keys.push_back(text_keyed(values.empty() ? Value::null() : values.front()));
          continue;
        }
        values.clear();
      }
      operand::eval_operand(doc, c.node, *exprs[k], scope, values);
      keys.push_back(values.empty() ? Value::null() : std::move(values.front()));
    }
  }
  return order_keyed(call, std::move(capsae), std::move(keys), exprs.size(), units, kept);
}

// '| name(…)' of a keyed function: applied to each group's members; a
// capsa without members passes unchanged.
template <class Doc>
void keyed_per_group(const NamedCall& call, std::vector<CapsaItem>& capsae, const Doc& doc,
                     const StreamView* context = nullptr) {
  for (CapsaItem& c : capsae) {
    if (c.members().empty()) continue;
    std::vector<CapsaItem> members = std::move(c.edit_rare().members.edit());
    c.clear_members();
    members = apply_keyed(call, std::move(members), doc, false, context);
    std::vector<Value> values;
    std::vector<NodeList> lists;
    values.reserve(members.size());
    lists.reserve(members.size());
    for (const CapsaItem& m : members) {
      values.push_back(capsa::capsa_value(m, doc));
      lists.push_back(content_nodes(m));
    }
    c.topic = value::share_list(std::move(values));
    c.nodes = NodeList::from_elements(std::move(lists));
    c.set_members(std::move(members));
  }
}

}  // namespace vesko::commands
