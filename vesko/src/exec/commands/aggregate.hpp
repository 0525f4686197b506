#pragma once
// The aggregate stage ('@| name(args)' that no earlier rule takes) and the
// per-capsa stream-function stage ('| name' of a stream function): both turn
// capsae into a stream of values, hand it to the stream function evaluator
// and make one capsa of every value it answers.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapter/adapter.hpp"
#include "ast/ast.hpp"
#include "exec/commands/capsa_makers.hpp"
#include "exec/context/capsa.hpp"
#include "exec/context/node_list.hpp"
#include "exec/correlate/topic_fields.hpp"
#include "exec/commands/scalar_function.hpp"
#include "exec/run/run.hpp"
#include "exec/serialize/serialize.hpp"
#include "stdlib/number/aggregates.hpp"
#include "stdlib/reshape.hpp"
#include "stdlib/table_readings.hpp"
#include "value/value.hpp"

namespace vesko::stdlib {

// Whether the stream function evaluator runs the named function yet.
bool table_function_supported(std::string_view name);

// Whether the function answers a list's items in another order or number
// (sort, unique, reverse, ...): over a list, its answer is a list however
// many items it holds.
bool keeps_a_list(std::string_view name);

// Evaluates a stream function over the whole stream: the table guard, then
// the function. A function this build does not run records a diagnostic and
// answers one Null. The unit lookup reads texts as quantities.
std::vector<Value> apply_table_function(const NamedCall& call, std::vector<Value> stream,
                                        const UnitLookup& units = {});

// What apply_table_function answers for `csv` with text columns over
// records whose fields are those columns in order, each row's cells read by
// `cell(r, c)` as they are written rather than held as records.
std::vector<Value> csv_of_cells(const NamedCall& call, const std::vector<std::string>& columns, std::size_t rows,
                                const std::function<Value(std::size_t, std::size_t)>& cell);
// The same answer for CSV lines written already (`CsvRowWriter`).
std::vector<Value> csv_result(const NamedCall& call, std::string text);

// Whether the named function answers a stream of plain numbers from a
// NumberStream alone (apply_number_function): none when it does not, else
// whether it needs the numbers kept.
std::optional<bool> number_function_keeps(std::string_view name);

// What apply_table_function answers for a stream whose every value is an
// Int or a Float, read into `numbers` (kept if number_function_keeps says so).
std::vector<Value> apply_number_function(const NamedCall& call, const NumberStream& numbers);

// A light value (null, boolean or number) on one unsigned axis in key
// order: the tier says null (0), false (1), true (2) or number (3), and a
// number's axis is its float reading with both zeros at one point, so equal
// sort keys meet exactly (Int 1 and Float 1.0 among them). The form says how
// the value is made again from the item alone, so an ordered stream is
// written out without fetching its values from scattered places.
enum class AxisForm : std::uint16_t { Float, Int, NegativeZero };

struct AxisItem {
  std::uint64_t axis = 0;
  std::uint32_t pos = 0;  // place in the stream
  std::uint16_t tier = 0;
  AxisForm form = AxisForm::Float;
};

// The value an item stands for.
Value axis_value(const AxisItem& it);

// The number an item of a number stands for, as a float (an Int's reading
// is exact).
double axis_float(const AxisItem& it);

namespace detail {

// A number's point on the key axis: both zeros at one point, a negative
// number's bits turned over, by masks rather than branches (signs come
// mixed).
inline std::uint64_t number_axis(double x) {
  const auto bits = std::bit_cast<std::int64_t>(x) & -static_cast<std::int64_t>(x != 0.0);
  const std::int64_t negative = bits >> 63;
  return static_cast<std::uint64_t>(bits ^ (negative & std::numeric_limits<std::int64_t>::max())) ^
         (std::uint64_t{1} << 63);
}

}  // namespace detail

// A stream whose every value is an Int or a Float, read as it comes onto
// the key axis, for the functions that tell values apart or order them
// (number_keys_serve): the stream's values are never kept.
struct NumberKeys {
  // False, with nothing read, for any other value, and for an Int whose
  // float reading cannot tell it apart (its tie-break then decides, which
  // the axis does not carry).
  bool add(const Value& v);
  // As add, for a number given by its bits: an Int's when `whole`, else a
  // Float's. Here in the header: a walk calls it once per number.
  bool add_bits(std::uint64_t bits, bool whole) {
    const auto pos = static_cast<std::uint32_t>(items.size());
    const auto n = static_cast<std::int64_t>(bits);
    // Ints and Floats come mixed: both readings are made and one is chosen by
    // a mask, and the form likewise, so that the only branch taken on the
    // values is the rare one of an Int that a double cannot hold.
    const double as_int = static_cast<double>(n);
    const bool in_range = std::fabs(as_int) < 9.2e18;
    const double safe = in_range ? as_int : 0.0;
    const auto exact = static_cast<std::uint64_t>(in_range & (static_cast<std::int64_t>(safe) == n));
    const auto int_mask = std::uint64_t{0} - static_cast<std::uint64_t>(whole);
    if ((int_mask & (exact ^ 1)) != 0) [[unlikely]] {
      return false;
    }
    const std::uint64_t chosen = (std::bit_cast<std::uint64_t>(as_int) & int_mask) | (bits & ~int_mask);
    // A Float of these bits is -0.0.
    constexpr std::uint64_t kNegativeZero = std::uint64_t{1} << 63;
    const auto negative_zero = static_cast<std::uint64_t>(bits == kNegativeZero);
    const auto form = static_cast<AxisForm>(
        (static_cast<std::uint64_t>(AxisForm::Int) & int_mask) |
        ((negative_zero * static_cast<std::uint64_t>(AxisForm::NegativeZero)) & ~int_mask));
    items.push_back(AxisItem{detail::number_axis(std::bit_cast<double>(chosen)), pos, 3, form});
    return true;
  }
  // Room for n numbers in all, in pages that fault in large steps.
  void reserve(std::size_t n);
  // The numbers read so far, as values in stream order, the items let go.
  std::vector<Value> take_values();

  std::vector<AxisItem> items;  // in stream order
};

// Whether apply_number_keys answers the call: `unique`, `hapax`,
// `frequencies` and `sort` without arguments.
bool number_keys_serve(const NamedCall& call);

// What such a call answers over a stream of plain numbers: its values as
// items, in result order, and for `frequencies` each entry's count.
struct NumberKeyResults {
  std::vector<AxisItem> items;
  std::vector<std::uint32_t> counts;
  bool frequencies = false;
};
NumberKeyResults apply_number_keys(const NamedCall& call, NumberKeys keys);

// Whether a stream of texts the document lends may answer the call:
// `unique`, `hapax` and `frequencies` (LentTextKeys).
bool text_keys_serve(const NamedCall& call);

// The id fields and the two field names `@| melt(id; …)` is called with.
MeltNames melt_names(const NamedCall& call);

// The entries of `frequencies`, higher counts first: each distinct value
// with its count, in place of the records %(value; n).
struct FrequencyTable {
  std::vector<Value> values;
  std::vector<std::uint64_t> counts;
};

// Such a call over a stream whose every value is a text the document
// lends, given one text at a time as the walk reads it: the texts go into
// the distinct index a batch at a time, so no list of every text is kept,
// and a value is made only for each entry answered. Texts are told apart
// by their bytes first; a distinct text is asked once whether it keys as
// itself, and one that keys as another kind (a text that reads as a
// number) joins the entry of its sort key, as over values.
class LentTextKeys {
 public:
  // `units` must outlive this.
  explicit LentTextKeys(const UnitLookup& units);
  ~LentTextKeys();
  LentTextKeys(const LentTextKeys&) = delete;
  LentTextKeys& operator=(const LentTextKeys&) = delete;

  void add(std::string_view text) {
    batch_[held_++] = text;
    if (held_ == kBatch) flush();
  }
  // How many texts were given.
  std::size_t size() const { return read_ + held_; }

  // What `unique` or `hapax` keeps: the texts, in stream order.
  std::vector<std::string_view> kept(const NamedCall& call);
  // The entries of `frequencies`.
  FrequencyTable frequencies(const NamedCall& call);

 private:
  // A batch is hashed whole, so that each text's slot is asked for a few
  // texts ahead of its insert.
  static constexpr std::size_t kBatch = 256;
  void flush();

  struct Index;
  std::unique_ptr<Index> index_;
  std::array<std::string_view, kBatch> batch_;
  std::size_t held_ = 0;
  std::size_t read_ = 0;
};

// `frequencies` over a stream that holds no Table or Library value (the
// table guard has nothing to refuse), for a caller that makes the records'
// final form itself.
FrequencyTable frequency_table(const NamedCall& call, std::vector<Value> stream, const UnitLookup& units = {});

// The record %(value; n) of one frequency entry.
Value frequency_record(Value value, std::uint64_t n);

// The stream with every Table and Library value replaced by its rows.
std::vector<Value> spread_rows(std::vector<Value> stream);

// What a table reading (`#`, `%`, `rows`, `[]`, ...) reads: the stream's one
// value when it is a Record, a Table or a Library value (for `[]` a one-value
// stream of any kind), else one List of all the stream's values.
Value table_reading_subject(std::string_view name, std::vector<Value> stream);

}  // namespace vesko::stdlib

namespace vesko::commands {

// The registers of the first capsa that every other capsa carries with the
// same name (or both unnamed) and a structurally equal value, in the first
// capsa's order.
std::vector<registers::Register> common_registers(const std::vector<CapsaItem>& capsae);

// The text columns of csv, table and pretty; none for other names.
std::vector<std::string> column_names(const NamedCall& call);

// The value a node capsa stands for in the stream: a record of the named
// columns, else the node's content, as `| json` writes it (never its name).
template <class Doc>
Value node_stream_value(const Doc& doc, NodeId node, const std::vector<std::string>& columns,
                        serialize::ValueBuilder<Doc>& content) {
  if (!columns.empty()) {
    Record fields;
    fields.reserve(columns.size());
    for (const std::string& c : columns) {
      std::optional<Value> v = doc.property(node, c);
      fields.push_back(Field{c, v ? std::move(*v) : Value::null()});
    }
    return Value::of_record(std::move(fields));
  }
  return content.build(node);
}

// The result of `@| csv(columns)` over capsae that are their nodes alone (no
// topic, no registers), given as the nodes: each cell read from its node as
// it is written, no record made or held per node.
template <class Doc>
std::vector<CapsaItem> csv_of_nodes(const NamedCall& call, const std::vector<std::string>& columns,
                                    std::span<const NodeId> nodes, const Doc& doc,
                                    const SparseList<registers::Register>& shared) {
  const std::uint32_t part = run::current_part();
  BareNodeList merged;
  for (NodeId n : nodes) merged.push_unique(n, part);
  const NodeId anchor = nodes.empty() ? doc.root() : nodes.front();
  std::vector<Value> results = stdlib::csv_of_cells(call, columns, nodes.size(), [&](std::size_t r, std::size_t c) {
    std::optional<Value> v = doc.property(nodes[r], columns[c]);
    return v ? std::move(*v) : Value::null();
  });
  return capsae_from_aggregate(std::move(results), {}, {}, merged, anchor, shared);
}

// The stage's refusal before the library runs: the encoding stage, which the
// tool printing the output applies. True when refused.
bool aggregate_refused(std::string_view name);

// Every capsa's value becomes a stream value; the stream function's answer
// becomes the new context, each capsa carrying the common registers and
// the origins of the value it picked or of the whole context.
template <class Doc>
void apply_aggregate(const NamedCall& call, std::vector<CapsaItem>& capsae, const Doc& doc) {
  const std::uint32_t part = run::current_part();
  const std::vector<std::string> columns = column_names(call);
  // CSV of plain nodes under named columns reads each cell from its node as
  // it writes it: no record is made and held per node.
  if (call.name == "csv" && !columns.empty() &&
      std::none_of(capsae.begin(), capsae.end(), [](const CapsaItem& c) { return c.topic.has_value(); })) {
    std::vector<NodeId> nodes;
    nodes.reserve(capsae.size());
    for (const CapsaItem& c : capsae) nodes.push_back(c.node);
    const SparseList<registers::Register> shared(common_registers(capsae));
    capsae = csv_of_nodes(call, columns, nodes, doc, shared);
    return;
  }
  std::vector<Value> values;
  values.reserve(capsae.size());
  // The capsae are replaced below: their topics move into the stream (each
  // keeps its presence, which the origins below still read).
  // A count reads no value: a node's content is not walked for it.
  const bool counts = call.name == "count";
  // The grids write a header's repeated name as that many columns.
  const bool grid = call.name == "csv" || call.name == "table" || call.name == "pretty";
  serialize::ValueBuilder<Doc> content(doc, grid);
  for (CapsaItem& c : capsae) {
    if (c.topic) values.push_back(std::move(*c.topic));
    else values.push_back(counts ? Value::null() : node_stream_value(doc, c.node, columns, content));
  }
  if (aggregate_refused(call.name)) {
    capsae.clear();
    return;
  }
  BareNodeList merged;
  for (const CapsaItem& c : capsae) {
    if (c.topic) {
      merged.extend_unique(c.nodes);
    } else {
      merged.push_unique(c.node, part);
    }
  }
  const NodeId anchor = capsae.empty() ? doc.root() : capsae.front().node;
  const bool picks = call.name == "min" || call.name == "max";
  // A picked value keeps the origins of the first input equal to it; any
  // other result stands on the whole context.
  std::vector<Value> keys;
  std::vector<NodeList> key_origins;
  if (picks) {
    keys = values;
    key_origins.reserve(capsae.size());
    for (const CapsaItem& c : capsae) {
      key_origins.push_back(c.topic ? NodeList::copy_bare(c.nodes) : NodeList::single(c.node, part));
    }
  }
  const SparseList<registers::Register> shared(common_registers(capsae));
  const auto unit_of = [&doc](std::string_view name) { return doc.unit(name); };
  std::vector<Value> results = stdlib::apply_table_function(call, std::move(values), UnitLookup(unit_of));
  capsae = capsae_from_aggregate(std::move(results), keys, key_origins, merged, anchor, shared);
}

// '| name' of a stream function: the function runs on each capsa alone, over
// the items of a list topic, a single topic, or the node's content.
template <class Doc>
void apply_stream_function(const NamedCall& call, std::vector<CapsaItem>& capsae, const Doc& doc) {
  const auto unit_of = [&doc](std::string_view name) { return doc.unit(name); };
  const UnitLookup units(unit_of);
  // A first argument that reads a field chain of the topic projects each
  // item of the stream, and the function sees the rest of the arguments.
  std::vector<std::string> path;
  std::optional<NamedCall> rest;
  if (!call.operands.empty()) {
    if (const auto* expr = call.operands.front()->as<CommandArg::Expression>()) {
      if (auto chain = correlate::topic_field_path(*expr->value)) {
        path = std::move(*chain);
        rest.emplace(NamedCall{call.name, {call.operands.begin() + 1, call.operands.end()}});
      }
    }
  }
  const NamedCall& applied = rest ? *rest : call;
  if (stdlib::is_table_reading(call.name)) {
    // A table reading reads each capsa's topic whole, its result the new topic.
    for (CapsaItem& c : capsae) {
      Value subject = c.topic ? std::move(*c.topic) : serialize::node_to_value(doc, c.node);
      c.topic = stdlib::apply_table_reading(call, subject);
      c.nodes.parts.reset();
    }
    return;
  }
  const bool reshaper = call.name == "pivot" || call.name == "melt";
  const bool counted_out = (call.name == "first" || call.name == "last") && !applied.operands.empty();
  const bool one_item = (call.name == "first" || call.name == "last") && applied.operands.empty();
  const bool keeps_list = counted_out || stdlib::keeps_a_list(call.name);
  std::vector<std::size_t> emptied;  // capsae left with no item, in order
  // Counting needs no copy of a shared list: windows hand every capsa the
  // same list, and copying it per capsa would be quadratic. A topic still to
  // be made has an item per member.
  const bool plain_count = call.name == "count" && call.operands.empty();
  for (CapsaItem& c : capsae) {
    if (plain_count && c.member_topic_pending()) {
      c.topic = Value::of_int(static_cast<std::int64_t>(c.members().size()));
      c.settle_member_topic();
      c.nodes.parts.reset();
      continue;
    }
    // A node stands for its content, and a list node is its list, as the
    // same list held in a register or written as a literal is.
    if (!c.topic) c.topic = serialize::node_to_value(doc, c.node);
    if (plain_count && c.topic->is_list()) {
      c.topic = Value::of_int(static_cast<std::int64_t>(c.topic->list().size()));
      c.nodes.parts.reset();
      continue;
    }
    std::vector<Value> stream;
    const bool over_list = c.topic->is_list();
    if (over_list) {
      stream = *value::into_list_items(std::move(*c.topic));
    } else {
      stream.push_back(std::move(*c.topic));
    }
    c.topic.reset();
    if (!path.empty()) {
      for (Value& v : stream) v = correlate::project_path(v, path);
    }
    std::vector<Value> results = stdlib::apply_table_function(applied, std::move(stream), units);
    c.nodes.parts.reset();
    // A list's first or last item is that item, and an empty list has none.
    if (over_list && one_item) {
      if (results.empty()) {
        emptied.push_back(static_cast<std::size_t>(&c - capsae.data()));
      } else {
        c.topic = std::move(results.front());
      }
      continue;
    }
    // One result is the topic itself; none or several are a list. A list
    // put in order, cut or counted out stays a list of one item or none, and
    // the reshapers always answer a list of records, even of one.
    c.topic = results.size() == 1 && !(over_list && keeps_list) && !reshaper ? std::move(results.front())
                                                                             : value::share_list(std::move(results));
  }
  if (!emptied.empty()) {
    std::size_t kept = 0, next = 0;
    for (std::size_t i = 0; i < capsae.size(); ++i) {
      if (next < emptied.size() && emptied[next] == i) {
        ++next;
        continue;
      }
      if (kept != i) capsae[kept] = std::move(capsae[i]);
      ++kept;
    }
    capsae.erase(capsae.begin() + static_cast<std::ptrdiff_t>(kept), capsae.end());
  }
}

}  // namespace vesko::commands
