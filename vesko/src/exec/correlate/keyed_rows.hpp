#pragma once
// A query that is one plain path and, first in its pipeline, a keyed stage
// over plain keys (each a property of the node itself or a literal), run
// without a row per node: `@| group(keys) | count` as the whole pipeline,
// counted in one hash pass over the keys as read; `@| group(keys) | %(…)`
// of a flat record of the keys' registers, literals, the members' count and
// sums of their properties, folded per group in that pass with no member
// kept, then any stages that read nothing but each record (its fields,
// literals, renderings, orders and cuts of the records: what a group's
// members and registers would not change); `@| top(n; keys)` and
// `@| bottom(n; keys)`, the n best kept in a bounded heap as the keys are
// read, and rows made only for the nodes that leave the stage, which then
// run through the rest of the pipeline; `@| sort_by(key)` before a cut to
// its first n rows the same way. The groups and the ranks are those
// of the keyed stage over rows: equal keys by their sort keys, groups in
// order of first key, ties in input order, a key list holding a Null left
// out. Anything else takes the general road.
//
// The loop over the nodes is the only part compiled per document kind; the
// counting and the ranking are compiled once (keyed_rows.cpp).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "adapter/adapter.hpp"
#include "ast/ast.hpp"
#include "exec/commands/commands.hpp"
#include "exec/commands/keyed.hpp"
#include "exec/context/capsa.hpp"
#include "exec/context/node_index.hpp"
#include "exec/correlate/plain_walk.hpp"
#include "exec/correlate/stream_records.hpp"
#include "exec/run/run.hpp"
#include "exec/steps/steps.hpp"
#include "number/number.hpp"
#include "value/value.hpp"

namespace vesko::correlate {

// A field of the record after a group that the road folds itself.
struct GroupField {
  enum class Kind : std::uint8_t { Literal, Key, Count, Sum };
  Kind kind = Kind::Literal;
  std::string name;
  const Value* literal = nullptr;
  // The key a register recall reads, or the sum's place among the sums.
  std::size_t at = 0;
};

// The keyed stage such a query opens with.
struct KeyedRoad {
  const NamedCall* call = nullptr;
  // '@| group(…) | count': two stages taken, counts out.
  bool counting = false;
  std::vector<PlainField> keys;
  // '@| group(…) | %(…)': two stages taken, one record a group out; the
  // properties summed, one per Sum field.
  std::vector<GroupField> record;
  std::vector<const Projection*> sums;
  // The stages the road runs (the rest run over the rows it makes).
  std::size_t stages = 1;
  // '@| sort_by(k)' before a cut to its first rows (`@| [..n]`, perhaps
  // after '@| sort_by(-$ord)'): what the cut keeps at most.
  std::optional<commands::SortedRunKept> sorted;
};

// The road of the query when it has that shape; none otherwise.
std::optional<KeyedRoad> keyed_streamed(const Query& query);

// The sort keys of texts met before: a text's key reads it as a number, a
// quantity or a duration first, which costs more than finding it again.
// Past a bound the texts not yet met are keyed each time. A plain number
// (digits, perhaps a minus and a fraction) is keyed where it is read, never filed.
class TextKeys {
 public:
  void key_of(const Value& v, const UnitLookup& units, value::SortKey& out);
  // The same for a text value, given as its bytes.
  void key_of_text(std::string_view text, const UnitLookup& units, value::SortKey& out);

 private:
  static constexpr std::size_t kMaxTexts = std::size_t{1} << 16;
  std::vector<std::uint32_t> slots_ = std::vector<std::uint32_t>(256, 0);  // entry + 1
  std::vector<std::uint64_t> hashes_;
  std::vector<std::string> texts_;
  std::vector<value::SortKey> keys_;
};

// The groups of one hash pass. Rows whose keys are all texts are gathered
// first by the texts' bytes, so a text is read for its sort key once per
// distinct text, not once per row; `finish` then merges what the sort keys
// tell apart no further, in order of first row.
class GroupCounts {
 public:
  explicit GroupCounts(std::size_t width);
  ~GroupCounts();
  GroupCounts(const GroupCounts&) = delete;
  GroupCounts& operator=(const GroupCounts&) = delete;

  // Counts the keys of `row` (none of them Null); the number of the
  // gathered entry counted, entries numbered from 0 as first met.
  std::size_t add(std::size_t row, std::span<const Value> keys, const UnitLookup& units);
  // The same for keys that are all texts, given as their bytes: the entry
  // `add` finds for those texts.
  std::size_t add_texts(std::size_t row, std::span<const std::string_view> texts);
  // Whether the keys met so far outgrow the processor's nearer caches, so
  // that add_text_batch pays: over fewer a row's slot is at hand, and the
  // rows are best added one by one.
  bool many_keys() const;
  // The same as add_texts for up to kBatch rows whose one key is a text,
  // rows rising: each row's entry in `entries`. Over many keys nearly every
  // row misses the cache on its slot, so each slot is fetched a few rows ahead.
  static constexpr std::size_t kBatch = 64;
  void add_text_batch(std::span<const std::size_t> rows, std::span<const std::string_view> texts,
                      std::span<std::size_t> entries);
  // The same for one key that is a truth.
  std::size_t add_truth(std::size_t row, bool flag);
  void finish(const UnitLookup& units);
  // After `finish`: the counts and each group's first row, in order of first key.
  const std::vector<std::uint64_t>& counts() const { return counts_; }
  const std::vector<std::size_t>& first_rows() const { return first_; }
  // After `finish`: the group of each gathered entry.
  const std::vector<std::size_t>& entry_groups() const { return entry_group_; }

 private:
  struct Table;
  // Counts the scratch key list `n` times for a group first met at `row`;
  // the group's number.
  std::size_t merge(std::size_t row, std::uint64_t n);
  // add_texts of a short text of one, read as its words, its slot's hash `h`.
  std::size_t add_short(std::size_t row, std::string_view text, std::uint64_t a, std::uint64_t b, std::uint64_t h);
  // add_texts through the gathering itself.
  std::size_t gather_texts(std::size_t row, std::span<const std::string_view> texts);
  std::size_t width_;
  // The entries of the one-truth keys false and true, once met.
  std::array<std::size_t, 2> truth_entries_{SIZE_MAX, SIZE_MAX};
  std::vector<value::SortKey> scratch_;
  std::vector<std::uint64_t> counts_;
  std::vector<std::size_t> first_;
  std::vector<std::size_t> entry_group_;
  Table* table_ = nullptr;
};

// The sums of a group record's Sum fields, per gathered entry of
// GroupCounts, added in row order as `sum` adds a stream. Values `sum`
// reads otherwise than as numbers one by one (quantities, durations, a
// list it would spread) are not taken, nor a group whose rows came under
// several entries (their interleaving would change a float total): the
// general road then runs.
class GroupSums {
 public:
  explicit GroupSums(std::size_t width) : width_(width) {}
  // Adds sum field `f`'s value of a row of `entry`; false when not taken.
  bool add(std::size_t entry, std::size_t f, const Value& v);
  // The same for a text value, given as its bytes (never empty).
  bool add_text(std::size_t entry, std::size_t f, std::string_view text);
  // The same for an integer.
  bool add_int(std::size_t entry, std::size_t f, std::int64_t i);
  // After GroupCounts::finish: the sums of each group (`width` a group),
  // or none when one is not taken.
  std::optional<std::vector<Value>> per_group(const GroupCounts& groups) const;

 private:
  struct Fold {
    bool any_number = false;
    bool all_ints = true;
    bool int_overflow = false;
    std::int64_t int_total = 0;
    double total = -0.0;
  };
  std::size_t width_;
  std::vector<Fold> folds_;  // `width` an entry
};

// The ranks of 'top' or 'bottom' as the rows come, in input order: the best
// up to the count's last rank kept, or every row when the count names ranks
// from the end. With `sorted`, the first rows of 'sort_by' over one key
// (turned around when it says so): a row whose key is Null ranks after
// every other, and equal keys keep their input order.
class RankedRows {
 public:
  explicit RankedRows(const NamedCall& call, std::size_t width,
                      std::optional<commands::SortedRunKept> sorted = std::nullopt);
  std::span<value::SortKey> scratch() { return {scratch_.data(), scratch_.size()}; }
  // Offers the scratch key list for `row` (rows come in increasing order).
  void add(std::size_t row);
  // Offers `row` with a Null key; only a sort keeps it.
  void add_null(std::size_t row);
  // Offers a row whose one key is the integer `v` when the kept rows show
  // it would be left out, as add would leave it; false when they do not
  // (add then decides).
  bool passes_over(std::int64_t v) {
    if (!worst_int_ || (descending_ ? v > *worst_int_ : v < *worst_int_) || v >= kExactInts || v <= -kExactInts) {
      return false;
    }
    ++offered_;
    return true;
  }
  // The rows the stage keeps, in its order.
  std::vector<std::size_t> finish();

 private:
  struct Entry {
    std::size_t row = 0;
    std::size_t at = 0;  // its key list in keys_
    bool null = false;
  };
  // A sort's order of two rows, before it is turned around.
  bool sorted_before(const Entry& a, const Entry& b) const;
  // Keeps `e` (its key in the scratch list) where it ranks before the worst kept.
  void offer(Entry e);
  // Whether `a` ranks before `b`.
  bool before(const Entry& a, const Entry& b) const;
  int compare_keys(std::size_t a_at, std::span<const value::SortKey> b) const;
  // Notes the worst kept key when the kept rows are as many as the bound
  // and that key is an integer's that floats hold exactly.
  void note_worst();
  static constexpr std::int64_t kExactInts = std::int64_t{1} << 53;
  std::optional<std::int64_t> worst_int_;

  const NamedCall& call_;
  std::size_t width_;
  bool descending_;
  bool sorting_ = false;
  std::optional<std::size_t> bound_;
  std::size_t offered_ = 0;  // rows without a Null key
  std::vector<value::SortKey> scratch_;
  std::vector<value::SortKey> keys_;
  std::vector<Entry> heap_;        // worst first while bounded
};

namespace detail {

// The slot among `slots` (a power of two) of a text of at most 15 bytes in
// the table that finds short group keys again.
std::size_t short_key_slot(std::string_view text, std::size_t slots);

// The properties the road's stages read, fetched ahead for the nodes.
inline std::vector<std::string> road_property_names(const Query& query, const KeyedRoad& road) {
  std::vector<std::string> read = commands::stage_property_names(query.pipeline.front());
  for (std::size_t s = 1; s < road.stages && s < query.pipeline.size(); ++s) {
    for (std::string& name : commands::stage_property_names(query.pipeline[s])) {
      if (std::find(read.begin(), read.end(), name) == read.end()) read.push_back(std::move(name));
    }
  }
  return read;
}

// For each summed property, where a key's read of the same property lands
// each row (`values` for a key that is the property, `owns` for a key that
// compares it); null where none reads it.
std::vector<const Value*> shared_reads(const KeyedRoad& road, std::span<const Value> values,
                                       std::span<const Value> owns);

// Whether a key compares its property with a literal number: a text that
// reads as a plain number then compares as that number does.
inline bool compares_with_number(const PlainField& key) {
  if (key.compare == nullptr) return false;
  const Predicate::Compare& c = *key.compare;
  const auto* lit = std::get_if<Operand::Literal>(&c.right->form);
  if (lit == nullptr) lit = std::get_if<Operand::Literal>(&c.left->form);
  return lit != nullptr && (lit->value.is_int() || lit->value.is_float());
}

// A key comparing its property with an integer, `(::p op n)` either way
// round, under an order or (in)equality: two integers are ordered as
// compared_value orders them. None for any other key.
struct IntComparison {
  CompareOp op = CompareOp::Eq;
  std::int64_t literal = 0;
  bool literal_right = true;
  bool holds(std::int64_t own) const {
    const std::int64_t l = literal_right ? own : literal;
    const std::int64_t r = literal_right ? literal : own;
    switch (op) {
      case CompareOp::Eq: return l == r;
      case CompareOp::Ne: return l != r;
      case CompareOp::Lt: return l < r;
      case CompareOp::Le: return l <= r;
      case CompareOp::Gt: return l > r;
      default: return l >= r;
    }
  }
};
inline std::optional<IntComparison> int_comparison(const PlainField& key) {
  if (key.compare == nullptr || key.compare->op > CompareOp::Ge) return std::nullopt;
  const Predicate::Compare& c = *key.compare;
  const auto* right = std::get_if<Operand::Literal>(&c.right->form);
  const auto* lit = right != nullptr ? right : std::get_if<Operand::Literal>(&c.left->form);
  if (lit == nullptr || !lit->value.is_int()) return std::nullopt;
  return IntComparison{c.op, lit->value.int_value(), right != nullptr};
}

// For each key, the column lent for the property it reads or compares.
template <class Doc>
std::vector<std::optional<std::size_t>> lent_key_columns(const KeyedRoad& road, const Doc& doc) {
  std::vector<std::optional<std::size_t>> out;
  for (const PlainField& key : road.keys) out.push_back(lent_column(doc, key.read != nullptr ? key.read : key.compared));
  return out;
}
// Whether every key is a plain read of a lent column: the keys are then texts.
inline bool all_lent_reads(const KeyedRoad& road, std::span<const std::optional<std::size_t>> columns) {
  for (std::size_t k = 0; k < road.keys.size(); ++k) {
    if (road.keys[k].read == nullptr || !columns[k]) return false;
  }
  return !road.keys.empty();
}

// Rows whose one key is a lent text, held until GroupCounts::add_text_batch
// takes kBatch of them; their entries then come in row order.
struct TextBatch {
  std::array<std::size_t, GroupCounts::kBatch> rows;
  std::array<std::string_view, GroupCounts::kBatch> texts;
  std::array<NodeId, GroupCounts::kBatch> nodes;
  std::array<std::size_t, GroupCounts::kBatch> entries;
  std::size_t held = 0;
  // Holds a row; true when the batch is full.
  bool hold(std::size_t row, std::string_view text, NodeId node) {
    rows[held] = row;
    texts[held] = text;
    nodes[held] = node;
    return ++held == GroupCounts::kBatch;
  }
  // Adds the rows held to `groups`; `each(entry, node)` for every one.
  template <class Each>
  void flush(GroupCounts& groups, Each&& each) {
    if (held == 0) return;
    groups.add_text_batch(std::span<const std::size_t>(rows.data(), held),
                          std::span<const std::string_view>(texts.data(), held),
                          std::span<std::size_t>(entries.data(), held));
    for (std::size_t j = 0; j < held; ++j) each(entries[j], nodes[j]);
    held = 0;
  }
};

// Reads the keys of `node` into `out`; false when one is Null.
template <class Doc>
bool read_keys(const KeyedRoad& road, const Doc& doc, NodeId node, std::span<value::SortKey> out,
               const UnitLookup& units, TextKeys& texts, std::span<const std::optional<std::size_t>> lent) {
  for (std::size_t k = 0; k < road.keys.size(); ++k) {
    if (road.keys[k].read != nullptr && lent[k]) {
      if (const std::string_view field = lent_field(doc, node, *lent[k]); !field.empty()) {
        texts.key_of_text(field, units, out[k]);
        continue;
      }
    }
    const Value v = field_value(road.keys[k], doc, node);
    if (v.is_null()) return false;
    texts.key_of(v, units, out[k]);
  }
  return true;
}

// The nodes of a path of one child or descendant step over a document
// that declares no tree, as the step evaluator selects them from the single
// start, a repeat dropped after its first place as the rows would merge
// (`repeated` tells whether one was), with no row made per node; none for
// another path or several starts. The first stage's number is then set.
template <class Doc>
std::optional<std::vector<NodeId>> one_step_nodes(const Query& query, const KeyedRoad& road, const Doc& doc,
                                                  NodeId served, bool& repeated) {
  const Branch& path = query.branches.front();
  const Step* step = path.elements.size() == 1 ? std::get_if<Step>(&path.elements.front().element) : nullptr;
  if (step == nullptr || (step->axis.kind != AxisKind::Child && step->axis.kind != AxisKind::Descendant)) {
    return std::nullopt;
  }
  static const std::vector<steps::Mark> no_marks;
  static const std::vector<registers::Register> no_registers;
  const steps::CondScope scope{&no_marks, &no_registers};
  const std::vector<NodeId> starts = steps::path_starts(doc, path.start, served, scope);
  if (starts.size() > 1) return std::nullopt;
  std::vector<NodeId> nodes;
  // A child step selects straight into the list, rather than into one of
  // its own that is then copied (a table's rows are millions of ids).
  if (!starts.empty()) {
    if (step->axis.kind == AxisKind::Child) {
      steps::select_child_step(doc, starts.front(), *step, nodes, scope);
    } else {
      steps::eval_step(doc, starts.front(), *step, nodes, scope);
    }
  }
  // Ids that rise are distinct, as a source's rows commonly are.
  repeated = false;
  for (std::size_t i = 1; i < nodes.size() && !repeated; ++i) repeated = nodes[i] <= nodes[i - 1];
  if (repeated) {
    NodeIndex seen(nodes.size());
    std::size_t kept = 0;
    for (NodeId node : nodes) {
      if (!seen.find_or_insert(node, kept)) nodes[kept++] = node;
    }
    nodes.resize(kept);
  }
  const std::vector<std::string> read = road_property_names(query, road);
  if (!read.empty() && !nodes.empty()) {
    doc.prefetch_properties(std::span<const NodeId>(nodes), std::span<const std::string>(read));
  }
  run::set_part(0, 0);
  return nodes;
}

// The node whose children a path of one child step passing every child takes
// from its single start, where the document is a box whose held adapter
// hands its children over in runs: the rows are then walked in those runs,
// with no list of them made. None for any other path or document.
template <class Doc>
concept BoxOfRuns = !adapter::LendsChildren<Doc> && adapter::LendsChildRuns<Doc> &&
                    requires(const Doc& d) { { d.lends_child_runs() } -> std::same_as<bool>; };

template <class Doc>
  requires BoxOfRuns<Doc>
std::optional<NodeId> runs_host(const Query& query, const Doc& doc, NodeId served) {
  if (!doc.lends_child_runs()) return std::nullopt;
  const Branch& path = query.branches.front();
  const Step* step = path.elements.size() == 1 ? std::get_if<Step>(&path.elements.front().element) : nullptr;
  if (step == nullptr || step->axis.kind != AxisKind::Child || !step->predicates.empty()) return std::nullopt;
  static const std::vector<steps::Mark> no_marks;
  static const std::vector<registers::Register> no_registers;
  const std::vector<NodeId> starts =
      steps::path_starts(doc, path.start, served, steps::CondScope{&no_marks, &no_registers});
  if (starts.size() != 1) return std::nullopt;
  const NodeId host = doc.child_host(starts.front());
  // Every child passes: `*`, or a name the source says each child bears.
  if (!steps::passes_every_node(*step) && !steps::every_child_counted(doc, host, *step)) return std::nullopt;
  return host;
}

}  // namespace detail

// The rows the road's stages leave, or none when the path has several
// starts (the general road then runs the query, as if this had not been
// tried). A stop asked for answers no rows, its diagnostic noted.
template <class Doc>
std::optional<std::vector<CapsaItem>> stream_keyed(const KeyedRoad& road, const Query& query, const Doc& doc,
                                                   NodeId served) {
  const Branch& path = query.branches.front();
  const Step* last = path.elements.empty() ? nullptr : std::get_if<Step>(&path.elements.back().element);
  // Stages after this one may read the edge a row arrived by: the road
  // takes such a pipeline only when the last step is a child step taken
  // from the path's start, or over a tree, where each row arrived by the
  // one hop from its node's parent.
  const bool stages_follow = query.pipeline.size() > road.stages;
  const bool one_step = path.elements.size() == 1;
  // The stages after a group record read the records alone, never an edge.
  if (stages_follow && road.record.empty() &&
      (last == nullptr || last->axis.kind != AxisKind::Child || (!steps::is_arena_tree<Doc> && !one_step))) {
    return std::nullopt;
  }
  // Rows are made at the path's part, as the general road makes them.
  const std::uint32_t path_part = run::current_part();
  const auto unit_of = [&doc](std::string_view name) { return doc.unit(name); };
  const UnitLookup units(unit_of);
  // Set where the rows held what the road does not fold: the general road
  // then runs the query, from its path's part.
  bool declined = false;
  const auto decline = [&]() -> std::optional<std::vector<CapsaItem>> {
    run::set_part(path_part - 1, 0);
    return std::nullopt;
  };
  // The stages over the rows `for_rows` hands over as (row, node), rows
  // rising; `node_at` names a row's node. Nothing when the rows could not be
  // walked so (ids that do not rise), and the list road is taken.
  const auto over_rows = [&](auto&& for_rows, auto&& node_at) -> std::optional<std::vector<CapsaItem>> {
    std::vector<CapsaItem> out;
    TextKeys texts;
    // Keys and sums read as the fields the document lends, where it does.
    const std::vector<std::optional<std::size_t>> lent = detail::lent_key_columns(road, doc);
    const bool lent_texts = detail::all_lent_reads(road, lent);
    std::vector<std::string_view> fields(road.keys.size());
    // Every key a lent field that holds a text: no value made for the row.
    const auto read_fields = [&](NodeId node) {
      if (!lent_texts) return false;
      for (std::size_t k = 0; k < fields.size(); ++k) {
        fields[k] = detail::lent_field(doc, node, *lent[k]);
        if (fields[k].empty()) return false;
      }
      return true;
    };
    // One lent text key: the rows go to the groups a batch at a time.
    const bool batched = lent_texts && road.keys.size() == 1;
    detail::TextBatch batch;
    if (road.counting) {
      GroupCounts groups(road.keys.size());
      std::vector<Value> values(road.keys.size());
      const auto counted = [](std::size_t, NodeId) {};
      const int walked = for_rows([&](std::size_t i, NodeId node) {
        if (read_fields(node)) {
          if (!batched || !groups.many_keys()) {
            groups.add_texts(i, fields);
          } else if (batch.hold(i, fields[0], node)) {
            batch.flush(groups, counted);
          }
          return;
        }
        if (batched) batch.flush(groups, counted);
        bool null_key = false;
        for (std::size_t k = 0; k < values.size() && !null_key; ++k) {
          values[k] = detail::field_value(road.keys[k], doc, node);
          null_key = values[k].is_null();
        }
        if (!null_key) groups.add(i, values, units);
      });
      batch.flush(groups, counted);
      if (walked != 0) return walked == 1 ? std::optional(std::vector<CapsaItem>{}) : std::nullopt;
      groups.finish(units);
      // Nothing after the stage reads the groups' registers or origins: the
      // counts and the nodes that stand for them are the whole result.
      out.reserve(groups.counts().size());
      for (std::size_t g = 0; g < groups.counts().size(); ++g) {
        CapsaItem c;
        c.node = node_at(groups.first_rows()[g]);
        c.topic = Value::of_int(static_cast<std::int64_t>(groups.counts()[g]));
        out.push_back(std::move(c));
      }
      return out;
    }
    if (!road.record.empty()) {
      GroupCounts groups(road.keys.size());
      GroupSums sums(road.sums.size());
      std::vector<Value> values(road.keys.size());
      // A property a key reads is read once a row, also for the sums over it.
      std::vector<Value> owns(road.keys.size());
      const std::vector<const Value*> shared = detail::shared_reads(road, values, owns);
      std::vector<bool> compares_numbers(road.keys.size(), false);
      for (std::size_t k = 0; k < road.keys.size(); ++k) {
        compares_numbers[k] = detail::compares_with_number(road.keys[k]);
      }
      std::vector<std::optional<std::size_t>> lent_sums;
      for (const Projection* sum : road.sums) lent_sums.push_back(detail::lent_column(doc, sum));
      // A summed field as lent, else as the property reads.
      const auto add_sum = [&](std::size_t entry, std::size_t s, NodeId node) {
        if (lent_sums[s]) {
          if (const std::string_view field = detail::lent_field(doc, node, *lent_sums[s]); !field.empty()) {
            return sums.add_text(entry, s, field);
          }
        }
        return sums.add(entry, s, steps::node_property(doc, node, *road.sums[s]));
      };
      // One key comparing a lent field with an integer (the usual computed
      // key): a field of plain integer digits is ordered as read, with no
      // value made, and a sum over that field adds the integer read.
      std::optional<detail::IntComparison> truth;
      if (road.keys.size() == 1 && lent[0]) truth = detail::int_comparison(road.keys[0]);
      for (const Value* s : shared) {
        if (s != nullptr && s != &owns[0]) truth.reset();
      }
      bool taken = true;
      const auto summed_rows = [&](std::size_t entry, NodeId node) {
        for (std::size_t s = 0; s < road.sums.size() && taken; ++s) taken = add_sum(entry, s, node);
      };
      const int walked = for_rows([&](std::size_t i, NodeId node) {
        if (!taken) return;
        if (truth) {
          std::int64_t n = 0;
          if (const std::string_view field = detail::lent_field(doc, node, *lent[0]);
              !field.empty() && detail::plain_int(field, n)) {
            const std::size_t entry = groups.add_truth(i, truth->holds(n));
            for (std::size_t s = 0; s < road.sums.size() && taken; ++s) {
              taken = shared[s] != nullptr ? sums.add_int(entry, s, n) : add_sum(entry, s, node);
            }
            return;
          }
        }
        if (batched) {
          if (groups.many_keys() && read_fields(node)) {
            if (batch.hold(i, fields[0], node)) batch.flush(groups, summed_rows);
            return;
          }
          batch.flush(groups, summed_rows);
        }
        if (read_fields(node)) {
          const std::size_t entry = groups.add_texts(i, fields);
          for (std::size_t s = 0; s < road.sums.size() && taken; ++s) taken = add_sum(entry, s, node);
          return;
        }
        bool null_key = false;
        for (std::size_t k = 0; k < values.size() && !null_key; ++k) {
          const PlainField& key = road.keys[k];
          if (key.compare != nullptr) {
            // A plain number against a number is read once, for the
            // comparison and for a sum over the same property alike.
            const std::string_view field = lent[k] ? detail::lent_field(doc, node, *lent[k]) : std::string_view();
            number::PlainNumber n;
            if (!field.empty()) {
              if (compares_numbers[k]) n = number::read_plain_number(field);
              if (n.read) {
                owns[k] = n.integer ? Value::of_int(n.int_value) : Value::of_float(n.float_value);
              } else {
                owns[k] = Value::of_text(field);
              }
            } else {
              Value own = steps::node_property(doc, node, *key.compared);
              if (compares_numbers[k] && own.is_text()) n = number::read_plain_number(own.text());
              if (n.read) {
                owns[k] = n.integer ? Value::of_int(n.int_value) : Value::of_float(n.float_value);
              } else {
                owns[k] = std::move(own);
              }
            }
            values[k] = detail::compared_value(key, owns[k], doc);
          } else {
            values[k] = detail::field_value(key, doc, node);
          }
          null_key = values[k].is_null();
        }
        if (null_key) return;
        const std::size_t entry = groups.add(i, values, units);
        for (std::size_t s = 0; s < road.sums.size() && taken; ++s) {
          taken = shared[s] != nullptr ? sums.add(entry, s, *shared[s]) : add_sum(entry, s, node);
        }
      });
      batch.flush(groups, summed_rows);
      if (walked != 0) return walked == 1 ? std::optional(std::vector<CapsaItem>{}) : std::nullopt;
      if (!taken) {
        declined = true;
        return std::nullopt;
      }
      groups.finish(units);
      const std::optional<std::vector<Value>> summed = sums.per_group(groups);
      if (!summed) {
        declined = true;
        return std::nullopt;
      }
      out.reserve(groups.counts().size());
      for (std::size_t g = 0; g < groups.counts().size(); ++g) {
        const NodeId first = node_at(groups.first_rows()[g]);
        Record record;
        record.reserve(road.record.size());
        for (const GroupField& f : road.record) {
          switch (f.kind) {
            case GroupField::Kind::Literal: record.push_back(Field{f.name, *f.literal}); break;
            // A key's register holds the value of its group's first row.
            case GroupField::Kind::Key: record.push_back(Field{f.name, detail::field_value(road.keys[f.at], doc, first)}); break;
            case GroupField::Kind::Count:
              record.push_back(Field{f.name, Value::of_int(static_cast<std::int64_t>(groups.counts()[g]))});
              break;
            case GroupField::Kind::Sum: record.push_back(Field{f.name, (*summed)[g * road.sums.size() + f.at]}); break;
          }
        }
        CapsaItem c;
        c.node = first;
        c.topic = Value::of_record(std::move(record));
        out.push_back(std::move(c));
      }
      return out;
    }
    RankedRows ranked(*road.call, road.keys.size(), road.sorted);
    // One key read from a lent field: a field of plain integer digits that
    // the rows kept already beat is left out as read.
    const bool lent_int = road.keys.size() == 1 && road.keys[0].read != nullptr && lent[0];
    const int walked = for_rows([&](std::size_t i, NodeId node) {
      if (lent_int) {
        std::int64_t n = 0;
        if (const std::string_view field = detail::lent_field(doc, node, *lent[0]);
            !field.empty() && detail::plain_int(field, n)) {
          if (ranked.passes_over(n)) return;
          value::set_int_key(n, ranked.scratch()[0]);
          ranked.add(i);
          return;
        }
      }
      if (detail::read_keys(road, doc, node, ranked.scratch(), units, texts, lent)) {
        ranked.add(i);
      } else {
        ranked.add_null(i);
      }
    });
    if (walked != 0) return walked == 1 ? std::optional(std::vector<CapsaItem>{}) : std::nullopt;
    const std::vector<std::size_t> kept = ranked.finish();
    std::optional<NodeId> start;
    if (stages_follow && one_step) {
      static const std::vector<steps::Mark> no_marks;
      static const std::vector<registers::Register> no_registers;
      const std::vector<NodeId> starts =
          steps::path_starts(doc, path.start, served, steps::CondScope{&no_marks, &no_registers});
      if (!starts.empty()) start = starts.front();
    }
    out.reserve(kept.size());
    for (std::size_t i : kept) {
      steps::StepRow row;
      row.node = node_at(i);
      if (stages_follow) {
        const std::optional<NodeId> from = one_step ? start : doc.parent(row.node);
        if (from) {
          if (std::optional<steps::Edge> edge = steps::edge_of(doc, *from, *last, row.node)) row.edges.push_back(*edge);
        }
      }
      out.push_back(commands::path_row(path, doc, nullptr, std::move(row), path_part));
    }
    return out;
  };
  // Children a box takes in runs: each id, which must rise, is its own row
  // number, so no list of them is made (a table's rows are millions of ids).
  if constexpr (detail::BoxOfRuns<Doc>) {
    if (const std::optional<NodeId> host = detail::runs_host(query, doc, served)) {
      // The first rows of the order the stages keep, where the source can
      // tell which rows may lead it: only those are ranked.
      if (steps::pending_order != nullptr && steps::pending_order->step == last && !road.counting &&
          road.record.empty()) {
        StepRequest request;
        request.order = &steps::pending_order->order;
        if (steps::pending_reads != nullptr && steps::pending_reads->step == last) {
          request.reads_of = steps::pending_reads->reads_of;
          request.reads = steps::pending_reads->names;
        }
        if (std::optional<Selection> leading = doc.select_children(*host, request)) {
          std::vector<NodeId> nodes;
          nodes.reserve(leading->nodes.size());
          for (const DepthPair& p : leading->nodes) nodes.push_back(p.node);
          run::set_part(0, 0);
          const auto for_leading = [&](auto&& f) -> int {
            for (std::size_t i = 0; i < nodes.size(); ++i) f(i, nodes[i]);
            return 0;
          };
          if (auto rows = over_rows(for_leading, [&](std::size_t i) { return nodes[i]; })) return rows;
          if (declined) return decline();
          run::set_part(path_part - 1, 0);
        }
      }
      const std::vector<std::string> read = detail::road_property_names(query, road);
      run::set_part(0, 0);
      const auto for_runs = [&](auto&& f) -> int {
        int walked = 0;
        bool any = false;
        NodeId previous = 0;
        const auto each = [&](std::span<NodeId> run) {
          if (stopped(run.size())) {
            walked = 1;
            return false;
          }
          if (!read.empty()) doc.prefetch_properties(std::span<const NodeId>(run), std::span<const std::string>(read));
          for (NodeId node : run) {
            if (any && node <= previous) {
              walked = 2;
              return false;
            }
            any = true;
            previous = node;
            f(static_cast<std::size_t>(node), node);
          }
          return true;
        };
        if (!doc.child_runs(*host, ChildRuns(each))) return 2;
        return walked;
      };
      if (auto rows = over_rows(for_runs, [](std::size_t row) { return NodeId{row}; })) return rows;
      if (declined) return decline();
      // Back at the path's part (set_part adds one) for the list road.
      run::set_part(path_part - 1, 0);
    }
  }
  // Where the document declares no tree, a one-step path's nodes come from
  // its step, without the walk's row per node; their repeats are dropped as
  // the rows would merge them (the rows' edges would merge too: then stages
  // after it take the general road).
  std::optional<std::vector<NodeId>> nodes;
  if constexpr (!steps::is_arena_tree<Doc>) {
    bool repeated = false;
    nodes = detail::one_step_nodes(query, road, doc, served, repeated);
    if (nodes && repeated && stages_follow) return std::nullopt;
  }
  if (!nodes) nodes = detail::record_nodes(query, doc, served);
  if (!nodes) return std::nullopt;
  if (stopped(nodes->size())) return std::vector<CapsaItem>{};
  const auto for_list = [&](auto&& f) -> int {
    for (std::size_t i = 0; i < nodes->size(); ++i) f(i, (*nodes)[i]);
    return 0;
  };
  std::optional<std::vector<CapsaItem>> rows = over_rows(for_list, [&](std::size_t i) { return (*nodes)[i]; });
  if (declined) return decline();
  return rows;
}

}  // namespace vesko::correlate
