#pragma once
// The context stages of the aggregate pipe: each capsa rewritten from its
// neighbours in the stream. '@| shift' (lag and lead), '@| window' (the
// neighbourhood as a list and as members), '@| zscore' (standard scores),
// '@| number' and '@| outline' (hierarchical running numbers), '@| timeline'
// (every capsa placed on a time line, relative times resolved against a
// running reference), and the pairwise measures '@| corr(a; b)' and kin over the whole context (or, on
// the plain pipe, over each capsa's members). Shift, window and zscore work
// inside partitions of equal keys; every stage evaluates its expressions
// once per capsa and rewrites the input list in place.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ast/ast.hpp"
#include "exec/commands/function_args.hpp"
#include "exec/commands/list_kernels.hpp"
#include "exec/commands/keyed.hpp"
#include "exec/context/capsa.hpp"
#include "exec/context/run_list.hpp"
#include "exec/steps/steps.hpp"
#include "stdlib/number/aggregates.hpp"
#include "exec/context/stream_view.hpp"
#include "exec/operand/capsa_scope.hpp"
#include "exec/operand/operand.hpp"
#include "exec/run/run.hpp"
#include "stdlib/measures.hpp"
#include "stdlib/number/quantity_functions.hpp"
#include "value/value.hpp"

namespace vesko::context {

// ---- Partitions ------------------------------------------------------------

struct PartitionSlot {
  std::uint64_t partition = 0;
  std::uint64_t rank = 0;  // position inside the partition, from 0
};

// Partitions in order of their first capsa, laid out flat: partition p is
// members[starts[p], starts[p + 1]), the ascending input indexes of its
// capsae; one slot per input capsa.
struct Partition {
  std::vector<std::uint64_t> members;
  std::vector<std::uint64_t> starts{0};
  std::vector<PartitionSlot> slots;

  std::size_t count() const { return starts.size() - 1; }
  std::span<const std::uint64_t> at(std::uint64_t p) const {
    return {members.data() + starts[p], static_cast<std::size_t>(starts[p + 1] - starts[p])};
  }
  // The input index at that rank of that partition.
  std::uint64_t member(std::uint64_t p, std::uint64_t rank) const { return members[starts[p] + rank]; }
};

// Files keys one capsa at a time, in input order: equal sort keys (1 and
// 1.0) share a partition, a Null key opens one of its own. A text key is
// found by its bytes first, so a repeated text costs one lookup and no
// sort key.
class PartitionBuilder {
 public:
  PartitionBuilder(std::size_t capsae, const UnitLookup& units);
  ~PartitionBuilder();
  PartitionBuilder(const PartitionBuilder&) = delete;
  PartitionBuilder& operator=(const PartitionBuilder&) = delete;
  void add(const Value& key);
  Partition finish();

 private:
  struct Index;
  std::uint64_t file(const Value& key);
  std::vector<PartitionSlot> slots_;
  std::vector<std::uint64_t> sizes_;  // per partition
  const UnitLookup& units_;
  std::unique_ptr<Index> index_;
};

// The one partition of all n capsae (one empty partition for none).
Partition whole_partition(std::size_t n);

template <class Doc>
Partition partition(const std::vector<CapsaItem>& capsae, const Operand* key, const Doc& doc,
                    const StreamView* context) {
  if (key == nullptr) return whole_partition(capsae.size());
  const auto unit_of = [&doc](std::string_view name) { return doc.unit(name); };
  const UnitLookup units(unit_of);
  PartitionBuilder builder(capsae.size(), units);
  // '::g' of the capsa's own node is read straight from the node, as the
  // operand evaluator reads it for a capsa without members.
  const Projection* own = operand::own_property(*key);
  std::vector<Value> values;  // reused: one key evaluation allocates nothing more
  for (std::size_t i = 0; i < capsae.size(); ++i) {
    const CapsaItem& c = capsae[i];
    if (own != nullptr && c.members().empty()) {
      run::touch_node(c.node);
      builder.add(steps::node_property(doc, c.node, *own));
      continue;
    }
    const operand::CapsaScope in(c, i + 1, context);
    values.clear();
    operand::eval_operand(doc, c.node, *key, in.scope, values);
    builder.add(values.empty() ? Value::null() : values.front());
  }
  return builder.finish();
}

// ---- Kernels -----------------------------------------------------------------

// The rank n places back from `rank` in a partition of `length` (n < 0
// looks ahead); none outside it. The subtraction saturates, never wraps.
std::optional<std::uint64_t> shift_source(std::uint64_t rank, std::int64_t n, std::uint64_t length);

// The window's ranks [first, last] for a capsa at `rank` of a partition of
// `length`, offsets relative to the rank (absent: to the partition's edge);
// none for an empty window. Additions saturate.
std::optional<std::pair<std::uint64_t, std::uint64_t>> window_ranks(std::uint64_t rank, std::uint64_t length,
                                                                   std::optional<std::int64_t> lower,
                                                                   std::optional<std::int64_t> upper);

// The offsets a window's first argument gives: a range's written ends, or
// a count n as 1-n..0; neither for anything else.
std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> window_offsets(const NamedCall& call);

// A value's numeric reading: Int, Float, a Quantity's magnitude, or text
// that reads as a number ("inf", "nan" too); none for anything else.
std::optional<double> numeric_reading(const Value& v);

// A depth from its reading: truncated toward zero, saturating, NaN as 0.
std::int64_t depth_of(double reading);

// The refusal of a depth range over 64 levels, or none.
std::optional<std::string> outline_range_refusal(std::string_view stage, std::span<const std::optional<std::int64_t>> depths);

// The field of that name in a record topic value; Null otherwise.
Value record_field(const Value& topic, std::string_view name);

// Expression arguments of a call, in written order.
std::vector<const Operand*> operand_arguments(const NamedCall& call);

// The first literal argument 'shift' takes as its distance, and whether
// the call has one; and its key (the second argument, an expression).
struct ShiftArgs {
  std::int64_t distance = 1;
  const Operand* key = nullptr;
};
ShiftArgs shift_arguments(const NamedCall& call);

// The key of a window: its second argument when that is an expression.
const Operand* window_key(const NamedCall& call);

// Whether the measure named compares labels (else numbers).
bool label_measure(std::string_view name);

// The largest total of items the lists of distinct windows hold; past it
// the stage is refused rather than exhausting memory.
inline constexpr std::uint64_t kWindowCapsaBound = 100'000'000;

// Each capsa's window as a run [first, first + count) of its partition's
// capsae laid out flat (Partition::members), computed in one pass; a
// window equal to the one of the partition's capsa before it names that
// capsa, which already holds what is built for it. `items` totals the
// distinct windows' sizes.
struct WindowSpan {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  std::size_t shared_with = SIZE_MAX;  // an earlier capsa with the same window
};
struct WindowSpans {
  std::vector<WindowSpan> spans;
  std::uint64_t items = 0;  // saturates
};
WindowSpans window_spans(const Partition& parts, std::optional<std::int64_t> lower, std::optional<std::int64_t> upper);

// The refusal of windows holding that many items in all.
std::string window_bound_refusal(std::uint64_t items);

// What a reduction window_reduction admits makes of one window's values.
Value window_reduce(const NamedCall& reduce, std::span<const Value> values, const UnitLookup& units);

// The z-scores of the readings, each partition's on its own (one partition
// of all without `parts`), in input order.
std::vector<Value> zscore_results(std::span<const std::optional<double>> readings, const Partition* parts, bool sample);

// ---- The stages --------------------------------------------------------------

template <class Doc>
void shift(const NamedCall& call, std::vector<CapsaItem>& capsae, const Doc& doc, const StreamView* context) {
  const ShiftArgs args = shift_arguments(call);
  const std::size_t n = capsae.size();
  std::optional<Partition> parts;
  if (args.key != nullptr) parts.emplace(partition(capsae, args.key, doc, context));
  const auto source_of = [&](std::size_t i) -> std::optional<std::size_t> {
    if (!parts) return shift_source(i, args.distance, n);
    const PartitionSlot slot = parts->slots[i];
    const auto s = shift_source(slot.rank, args.distance, parts->at(slot.partition).size());
    if (!s) return std::nullopt;
    return static_cast<std::size_t>(parts->member(slot.partition, *s));
  };
  // In place: a forward distance rewrites from the back, a backward one from
  // the front, so every source is read before it is rewritten; each capsa is
  // the source of at most one other, so its topic is moved, not copied.
  const auto rewrite = [&](std::size_t i) {
    CapsaItem& c = capsae[i];
    const std::optional<std::size_t> s = source_of(i);
    if (!s) {
      // A node stream's capsa with nothing moved in stands on no node; a
      // value stream's keeps its own node, as its moved values do.
      if (!c.topic) c.set_vacant(true);
      c.topic = Value::null();
      c.nodes = NodeList{};
    } else if (*s != i) {
      // A node moves as the node, its content unmade: whatever reads the
      // capsa after the stage reads the node the stage put there. A value
      // moves as the value, the capsa keeping its own node.
      CapsaItem& source = capsae[*s];
      if (source.vacant()) {
        c.set_vacant(true);
        c.topic = Value::null();
        c.nodes = NodeList{};
      } else if (source.topic) {
        c.topic = std::move(source.topic);
        c.nodes = std::move(source.nodes);
        c.set_vacant(false);
      } else {
        c.stand_on(source.node, std::move(source.nodes));
      }
    }
    c.clear_members();
  };
  if (args.distance >= 0) {
    for (std::size_t i = n; i-- > 0;) rewrite(i);
  } else {
    for (std::size_t i = 0; i < n; ++i) rewrite(i);
  }
}

// Whether a stage reduces each window to one value over the window's values
// alone: '| mean', '| avg' and '| sum' without arguments. Right after a
// window such a stage reads each window's run of values where they stand.
bool window_reduction(const NamedCall& call);

// '@| window(...)', and with `reduce` (a stage window_reduction admits) the
// stage that follows it too; false when the caller must still run that
// stage (a table or library value among the topics keeps its refusal). With
// `defer`, windows over nodes leave their topics to be made
// (MemberTopic::Window), so that a stage that reads none makes no node's
// content.
template <class Doc>
bool window(const NamedCall& call, std::vector<CapsaItem>& capsae, const Doc& doc, const StreamView* context,
            const NamedCall* reduce = nullptr, bool defer = false) {
  const auto [lower, upper] = window_offsets(call);
  const Partition parts = partition(capsae, window_key(call), doc, context);
  const std::size_t n = capsae.size();
  const WindowSpans spans = window_spans(parts, lower, upper);
  if (spans.items > kWindowCapsaBound) {
    run::note_diagnostic(window_bound_refusal(spans.items));
    capsae.clear();
    return true;
  }
  // Every capsa as it came in, once, in partition order: the windows'
  // members are runs of this one list. A reduction reads the windows'
  // values as runs of one list of values too.
  const std::uint32_t part = run::current_part();
  std::vector<CapsaItem> laid;
  laid.reserve(n);
  for (const std::uint64_t k : parts.members) laid.push_back(std::move(capsae[k]));
  const RunList<CapsaItem> all(std::move(laid));
  const std::span<const CapsaItem> each = all.view();
  const auto origins_of = [&](const CapsaItem& c) { return c.topic ? c.nodes : NodeList::single(c.node, part); };
  // A node's content is a walk of its subtree: made once, however many
  // windows hold it.
  const bool nodes = std::any_of(each.begin(), each.end(), [](const CapsaItem& c) { return !c.topic; });
  // Equal windows share one list, made or still to be made.
  const bool deferred = defer && reduce == nullptr && nodes;
  std::vector<Value> values;
  if (reduce != nullptr || (nodes && !deferred)) {
    values.reserve(n);
    for (const CapsaItem& c : each) values.push_back(capsa::capsa_value(c, doc));
  }
  const bool reduced = reduce != nullptr && std::none_of(values.begin(), values.end(), [](const Value& v) {
    return v.is_table() || v.is_library();
  });
  const auto unit_of = [&doc](std::string_view name) { return doc.unit(name); };
  const UnitLookup units(unit_of);
  for (std::size_t i = 0; i < n; ++i) {
    const WindowSpan& sp = spans.spans[i];
    const CapsaItem& was = each[parts.starts[parts.slots[i].partition] + parts.slots[i].rank];
    CapsaItem out = CapsaItem::derive(was.parts(), was.node, std::nullopt, NodeList{});
    bool later = false;  // the topic left to be made
    if (sp.shared_with != SIZE_MAX) {
      const CapsaItem& same = capsae[sp.shared_with];
      out.topic = same.topic;  // a list's payload is shared
      out.nodes = same.nodes;
      later = same.member_topic_pending();
    } else {
      const std::span<const CapsaItem> run = each.subspan(sp.first, sp.count);
      if (reduced) {
        const std::span<const Value> read(values.data() + sp.first, sp.count);
        out.topic = window_reduce(*reduce, read, units);
        // What the reduction leaves of the window's origins: their union.
        BareNodeList head;
        for (const CapsaItem& c : run) {
          if (c.topic) {
            head.extend_unique(c.nodes);
          } else {
            head.push_unique(c.node, part);
          }
        }
        out.nodes = NodeList::from_bare(std::move(head));
      } else {
        later = deferred && !run.empty();
        std::vector<Value> listed;
        NodeListParts labelled;  // "0", "1", ... as NodeList::from_elements labels them
        if (!later) listed.reserve(run.size());
        labelled.reserve(run.size());
        for (std::size_t j = 0; j < run.size(); ++j) {
          if (!later) listed.push_back(values.empty() ? *run[j].topic : values[sp.first + j]);
          labelled.emplace_back(std::to_string(j), origins_of(run[j]));
        }
        out.topic = later ? Value::null() : value::share_list(std::move(listed));
        out.nodes = labelled.empty() ? NodeList{} : NodeList::from_parts(std::move(labelled));
      }
    }
    out.set_members(RunList<CapsaItem>::run_of(all, sp.first, sp.count));
    if (later) out.edit_rare().member_topic = MemberTopic::Window;
    capsae[i] = std::move(out);
  }
  return reduced || reduce == nullptr;
}

template <class Doc>
void zscore(const NamedCall& call, std::vector<CapsaItem>& capsae, const Doc& doc, const StreamView* context) {
  const bool sample = stdlib::has_sample_word(call);
  const std::vector<const Operand*> exprs = operand_arguments(call);
  // Without a key the input is one partition in input order: nothing to file.
  std::optional<Partition> parts;
  if (!exprs.empty()) parts.emplace(partition(capsae, exprs.front(), doc, context));
  const std::size_t n = capsae.size();
  std::vector<std::optional<double>> readings;
  readings.reserve(n);
  for (const CapsaItem& c : capsae) {
    readings.push_back(c.topic ? numeric_reading(*c.topic) : numeric_reading(capsa::capsa_value(c, doc)));
  }
  std::vector<Value> results = zscore_results(readings, parts ? &*parts : nullptr, sample);
  const std::uint32_t part = run::current_part();
  for (std::size_t i = 0; i < n; ++i) {
    CapsaItem& c = capsae[i];
    if (!c.topic) c.nodes = NodeList::single(c.node, part);
    c.topic = std::move(results[i]);
    c.clear_members();
  }
}

// '@| number' and '@| outline'.
template <class Doc>
void outline(const NamedCall& call, std::vector<CapsaItem>& capsae, const Doc& doc, const StreamView* context) {
  const bool outline_form = call.name == "outline";
  bool numbered = false;
  for (const Box<CommandArg>& arg : call.operands) numbered = numbered || arg->as<CommandArg::Literal>() != nullptr;
  const std::vector<const Operand*> exprs = operand_arguments(call);
  const std::size_t n = capsae.size();
  std::vector<std::optional<std::int64_t>> depths;
  std::vector<std::string> titles;
  depths.reserve(n);
  titles.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const CapsaItem& c = capsae[i];
    std::optional<operand::CapsaScope> in;
    if (!exprs.empty()) in.emplace(c, i + 1, context);
    Value level;
    if (!exprs.empty()) {
      level = operand::argument_first_value(doc, c.node, *exprs[0], in->scope, call.name);
    } else if (outline_form) {
      level = record_field(capsa::capsa_value(c, doc), "depth");
    } else if (c.topic) {
      // A value is its own level; a node's name ("0", "2" for an array
      // member or a sheet row) is where it stands, not how deep.
      level = *c.topic;
    }
    const std::optional<double> reading = numeric_reading(level);
    depths.push_back(reading ? std::optional<std::int64_t>(depth_of(*reading)) : std::nullopt);
    Value title;
    if (exprs.size() >= 2) {
      title = operand::argument_first_value(doc, c.node, *exprs[1], in->scope, call.name);
    } else if (outline_form) {
      title = record_field(capsa::capsa_value(c, doc), "title");
    }
    std::string text;
    if (!title.is_null()) value::write_text(title, text);
    titles.push_back(std::move(text));
  }
  if (auto refusal = outline_range_refusal(call.name, depths)) {
    run::note_diagnostic(std::move(*refusal));
    capsae.clear();
    return;
  }
  const std::vector<stdlib::OutlineNumber> numbers = stdlib::outline_numbers(depths);
  const std::uint32_t part = run::current_part();
  std::string line;
  for (std::size_t i = 0; i < n; ++i) {
    CapsaItem& c = capsae[i];
    if (!c.topic) c.nodes = NodeList::single(c.node, part);
    const stdlib::OutlineNumber& num = numbers[i];
    line.clear();
    if (!outline_form) {
      line = num.label;
    } else {
      line.assign(2 * std::size_t{num.depth}, ' ');
      if (numbered) {
        line += num.label;
        line.push_back(' ');
      }
      line += titles[i];
    }
    c.topic = Value::of_text(line);
    c.clear_members();
  }
}

// The measure named by the call over the capsae (the whole input, or one
// capsa's members): the first values of its two expressions per capsa.
template <class Doc>
Value pairwise_measure(const NamedCall& call, std::span<const CapsaItem> capsae, const Doc& doc,
                       const StreamView* context) {
  const std::vector<const Operand*> exprs = operand_arguments(call);
  const bool labels = label_measure(call.name);
  if (exprs.size() != 2) {
    return labels ? stdlib::stream_measure(call.name, {}) : stdlib::named_stream_measure(call.name, {});
  }
  if (labels) {
    std::vector<std::pair<Value, Value>> pairs;
    pairs.reserve(capsae.size());
    for (std::size_t i = 0; i < capsae.size(); ++i) {
      const CapsaItem& c = capsae[i];
      const operand::CapsaScope in(c, i + 1, context);
      Value first = operand::argument_first_value(doc, c.node, *exprs[0], in.scope, call.name);
      if (first.is_null()) continue;
      Value second = operand::argument_first_value(doc, c.node, *exprs[1], in.scope, call.name);
      if (second.is_null()) continue;
      pairs.emplace_back(std::move(first), std::move(second));
    }
    return stdlib::stream_measure(call.name, pairs);
  }
  std::vector<std::pair<double, double>> pairs;
  pairs.reserve(capsae.size());
  for (std::size_t i = 0; i < capsae.size(); ++i) {
    const CapsaItem& c = capsae[i];
    const operand::CapsaScope in(c, i + 1, context);
    const std::optional<double> x =
        numeric_reading(operand::argument_first_value(doc, c.node, *exprs[0], in.scope, call.name));
    if (!x) continue;
    const std::optional<double> y =
        numeric_reading(operand::argument_first_value(doc, c.node, *exprs[1], in.scope, call.name));
    if (!y) continue;
    pairs.emplace_back(*x, *y);
  }
  return stdlib::named_stream_measure(call.name, pairs);
}

// Where the capsae came from: their nodes (bare capsae) or their node
// lists' references, at most eight kept and the rest counted.
NodeList union_of_origins(std::span<const CapsaItem> capsae);

// '@| corr(a; b)' and kin: the whole context becomes one capsa holding the
// measure, on the first capsa's node (the root for none), without registers.
template <class Doc>
void pairwise_stage(const NamedCall& call, std::vector<CapsaItem>& capsae, const Doc& doc, const StreamView* context) {
  CapsaItem out;
  out.topic = pairwise_measure(call, capsae, doc, context);
  out.nodes = union_of_origins(capsae);
  out.node = capsae.empty() ? doc.root() : capsae.front().node;
  capsae.clear();
  capsae.push_back(std::move(out));
}

// '| corr(a; b)' and kin: each capsa's members measured, Null without any;
// the members give way to the measure.
template <class Doc>
void pairwise_per_capsa(const NamedCall& call, std::vector<CapsaItem>& capsae, const Doc& doc,
                        const StreamView* context) {
  for (CapsaItem& c : capsae) {
    if (c.members().empty()) {
      c.topic = Value::null();
      c.nodes = NodeList{};
      continue;
    }
    const std::span<const CapsaItem> members = c.members().view();
    c.topic = pairwise_measure(call, members, doc, context);
    c.nodes = union_of_origins(members);
    c.clear_members();
  }
}

// ---- Timeline --------------------------------------------------------------------

// Where one capsa stands on the time line: its point, and the 1-based
// position of the capsa whose point served as the reference (0 for an
// anchor), when it was resolved against one.
struct TimelineEntry {
  std::optional<Period> point;
  std::optional<std::uint64_t> from;
};

// The walk over the capsae's keys in input order, with their anchors when
// the stage has an anchor argument (`anchors` then as long as `keys`).
std::vector<TimelineEntry> timeline_walk(std::span<const Value> keys, const std::vector<Value>* anchors,
                                         bool forward);

// The topic a capsa leaves with: the key's own fields (a record) or the key
// as "value", without any "when" or "from", then "when" and "from".
Value timeline_record(const Value& key, const TimelineEntry& entry);

// Whether the last argument is the word forward.
bool timeline_forward(const NamedCall& call);

// An argument's value for one capsa: a literal's copy, an expression's
// first value (Null for none; refused over a group's members), Null for any
// other kind.
template <class Doc>
Value argument_value(const CommandArg& arg, const CapsaItem& c, std::uint64_t position, const Doc& doc,
                     const StreamView* context, std::string_view function) {
  if (const auto* lit = arg.as<CommandArg::Literal>()) return lit->value;
  if (const auto* expr = arg.as<CommandArg::Expression>()) {
    const operand::CapsaScope in(c, position, context);
    return operand::argument_first_value(doc, c.node, *expr->value, in.scope, function);
  }
  return Value::null();
}

// '@| timeline', '@| timeline(key)', '@| timeline(key; anchor)', each with
// an optional last word forward.
template <class Doc>
void timeline(const NamedCall& call, std::vector<CapsaItem>& capsae, const Doc& doc, const StreamView* context) {
  const bool forward = timeline_forward(call);
  const std::size_t args = call.operands.size() - (forward ? 1 : 0);
  const CommandArg* key = args >= 1 ? call.operands[0].get() : nullptr;
  const CommandArg* anchor = args >= 2 ? call.operands[1].get() : nullptr;
  const std::size_t n = capsae.size();
  std::vector<Value> keys;
  keys.reserve(n);
  std::optional<std::vector<Value>> anchors;
  if (anchor != nullptr) anchors.emplace().reserve(n);
  const std::uint32_t part = run::current_part();
  for (std::size_t i = 0; i < n; ++i) {
    CapsaItem& c = capsae[i];
    if (key == nullptr) {
      // Nothing else reads the capsa: its topic is moved, not copied.
      keys.push_back(c.topic ? std::move(*c.topic) : capsa::capsa_value(c, doc));
    } else {
      keys.push_back(argument_value(*key, c, i + 1, doc, context, call.name));
    }
    if (anchor != nullptr) anchors->push_back(argument_value(*anchor, c, i + 1, doc, context, call.name));
    // A capsa that stood on its node keeps the node as its origin.
    if (!c.topic) c.nodes = NodeList::single(c.node, part);
    c.clear_members();
  }
  const std::vector<TimelineEntry> entries = timeline_walk(keys, anchors ? &*anchors : nullptr, forward);
  for (std::size_t i = 0; i < n; ++i) capsae[i].topic = timeline_record(keys[i], entries[i]);
}

// Runs a context stage by name; false for a name not built here.
template <class Doc>
bool run_context_stage(const NamedCall& call, std::vector<CapsaItem>& capsae, const Doc& doc,
                       const StreamView* context, bool defer_member_topics = false) {
  if (call.name == "shift") {
    shift(call, capsae, doc, context);
  } else if (call.name == "window") {
    (void)window(call, capsae, doc, context, nullptr, defer_member_topics);
  } else if (call.name == "zscore") {
    zscore(call, capsae, doc, context);
  } else if (call.name == "number" || call.name == "outline") {
    outline(call, capsae, doc, context);
  } else if (call.name == "timeline") {
    timeline(call, capsae, doc, context);
  } else {
    return false;
  }
  return true;
}

}  // namespace vesko::context
