#pragma once
// A query that is one plain path with a projection and, as its whole
// pipeline, one whole-stream function over the values (`@| sum`,
// `@| median`, `@| unique`, `@| sort`, ...), run without rows: the step
// driver hands over its nodes, the projection reads each node's value, and
// the function runs over the values as read. At the top of a run nothing
// after the stage reads what a row would have carried (origins, registers,
// edges), so the values answered are the whole result. Anything else takes
// the general road.

#include <algorithm>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "adapter/adapter.hpp"
#include "ast/ast.hpp"
#include "error/interrupt.hpp"
#include "exec/commands/aggregate.hpp"
#include "exec/commands/ordering.hpp"
#include "exec/correlate/plain_walk.hpp"
#include "exec/run/run.hpp"
#include "exec/steps/steps.hpp"
#include "value/value.hpp"

namespace vesko::correlate {

// Whether the query is one path with a property projection and no marks,
// groups or joined parts, whose pipeline is exactly one whole-stream
// function of the value road with literal arguments only, or such a
// function that keeps some of the values followed by a bare '@| count'.
bool values_streamed(const Query& query);
// Whether such a query ends on that count.
bool counts_streamed_values(const Query& query);

// The values such a query's function runs over.
struct StreamedValues {
  std::vector<Value> values;
  // The walk was interrupted: the diagnostic is noted, and the result is empty.
  bool interrupted = false;
  // The function's results, when they were reached without the values.
  std::optional<std::vector<Value>> results;
  // Or the results of a function that tells numbers apart or orders them,
  // reached from the numbers' sort keys alone.
  std::optional<stdlib::NumberKeyResults> keyed;
  // Or the texts kept by a function that tells texts apart by their bytes,
  // lent by the document.
  std::optional<std::vector<std::string_view>> texts;
  // Or the entries of `frequencies` over such texts.
  std::optional<stdlib::FrequencyTable> frequencies = std::nullopt;
};

inline const NamedCall& streamed_call(const Query& query) {
  return std::get<Command::Aggregate>(query.pipeline.front().stage).call;
}

// Those values, or none when the path has several starts (the general road
// then runs the query, as if this had not been tried).
template <class Doc>
std::optional<StreamedValues> streamed_values(const Query& query, const Doc& doc, NodeId served) {
  const Branch& path = query.branches.front();
  // The least or greatest value keeps the best so far; a value whose answer
  // needs the others (a quantity) sends the function to the values, read by
  // a second walk.
  if (const NamedCall& call = streamed_call(query); (call.name == "min" || call.name == "max") && call.operands.empty()) {
    const auto unit_of = [&doc](std::string_view name) { return doc.unit(name); };
    const UnitLookup units(unit_of);
    stdlib::ExtremeStream best(call.name == "max");
    bool taken = true;
    std::size_t read = 0;
    const bool walked = walk_plain_values(
        path, doc, served, *path.projection,
        [&](Value&& v) {
          ++read;
          taken = taken && best.offer(std::move(v), units);
        },
        [](std::size_t) {});
    if (!walked) return std::nullopt;
    if (stopped(read)) return StreamedValues{{}, true, std::nullopt, std::nullopt, std::nullopt};
    if (taken) return StreamedValues{{}, false, std::vector<Value>{best.result()}, std::nullopt, std::nullopt};
  }
  // A numeric reduction reads the values as plain numbers (a text as the
  // number it reads as) and keeps no value; the first value of another kind
  // sends the function to the values themselves, read by a second walk.
  if (const std::optional<bool> keeps = stdlib::number_function_keeps(streamed_call(query).name)) {
    stdlib::NumberStream numbers(*keeps);
    bool plain = true;
    const bool walked = walk_plain_values(
        path, doc, served, *path.projection, [&](Value&& v) { plain = plain && numbers.add(v); },
        [&](std::size_t n) {
          if (numbers.keep) numbers.numbers.reserve(numbers.numbers.size() + n);
        });
    if (!walked) return std::nullopt;
    // A stop asked during the walk ends the road here, so no second walk runs.
    if (stopped(numbers.count)) return StreamedValues{{}, true, std::nullopt, std::nullopt, std::nullopt};
    if (plain) {
      return StreamedValues{{}, false, stdlib::apply_number_function(streamed_call(query), numbers), std::nullopt,
                            std::nullopt};
    }
  }
  std::vector<Value> values;
  if (stdlib::number_keys_serve(streamed_call(query))) {
    // Plain numbers go onto the key axis as they are read; the first other
    // value turns those read so far back into values, and the rest are
    // kept as they come.
    stdlib::NumberKeys keys;
    bool plain = true;
    std::size_t expected = 0;
    // Texts the document lends go as its views into the distinct index when
    // the first value is one, for a function that tells texts apart by their
    // bytes; the first value of another kind sends the function to the
    // values, read by a second walk that makes the texts before it values.
    const auto unit_of = [&doc](std::string_view name) { return doc.unit(name); };
    const UnitLookup units(unit_of);
    std::optional<stdlib::LentTextKeys> text_keys;
    // The projection reads each node's own value (`::` alone).
    const bool bare_default = path.projection->kind == ProjectionKind::Property && !path.projection->key;
    bool lending = false;
    if constexpr (requires(NodeId n) { doc.default_text(n); }) {
      lending = stdlib::text_keys_serve(streamed_call(query)) && bare_default;
    }
    // Or a named property whose fields the document lends (a table's column).
    std::optional<std::size_t> lent_column;
    if (stdlib::text_keys_serve(streamed_call(query)) && !bare_default) {
      lent_column = detail::lent_column(doc, &*path.projection);
      lending = lent_column.has_value();
    }
    // The node's text as lent, where it is.
    const auto lent_text = [&](NodeId node) -> std::optional<std::string_view> {
      if (lent_column) {
        if (const std::string_view field = detail::lent_field(doc, node, *lent_column); !field.empty()) return field;
        return std::nullopt;
      }
      if constexpr (requires(NodeId n) { doc.default_text(n); }) {
        return doc.default_text(node);
      } else {
        return std::nullopt;
      }
    };
    bool lent = false;
    // How many texts were lent before a value of another kind, once one came.
    std::optional<std::size_t> lent_before;
    const bool walked = walk_plain_path(
        path, doc, served,
        [&](NodeId node) {
          if (lent_before) return;
          if (lending) {
            if (std::optional<std::string_view> text = lent_text(node)) {
              // Only the first value opens the road, before any number is read.
              if (lent || (plain && keys.items.empty())) {
                if (!lent) text_keys.emplace(units);
                lent = true;
                text_keys->add(*text);
                return;
              }
            }
            lending = false;
            if (lent) {
              lent_before = text_keys->size();
              text_keys.reset();
              lent = false;
              plain = false;
              return;
            }
          }
          if constexpr (requires(NodeId n) { doc.default_number(n); }) {
            // A number the document keeps is read in place, with no value made.
            if (plain && bare_default) {
              if (const auto number = doc.default_number(node); number && keys.add_bits(number->first, number->second)) {
                return;
              }
            }
          }
          Value v = steps::node_property(doc, node, *path.projection);
          if (plain) {
            if (keys.add(v)) return;
            plain = false;
            values = keys.take_values();
            values.reserve(std::max(expected, values.size() + 1));
          }
          values.push_back(std::move(v));
        },
        [&](std::size_t n) {
          expected += n;
          if (lent || lent_before) return;
          if (plain) {
            keys.reserve(keys.items.size() + n);
          } else {
            values.reserve(values.size() + n);
          }
        });
    if (!walked) return std::nullopt;
    if (lent_before) {
      std::size_t read = 0;
      values.reserve(expected);
      walk_plain_path(
          path, doc, served,
          [&](NodeId node) {
            if (read++ < *lent_before) {
              values.push_back(Value::of_text(*lent_text(node)));
            } else {
              values.push_back(steps::node_property(doc, node, *path.projection));
            }
          },
          [](std::size_t) {});
    }
    if (lent) {
      if (stopped(text_keys->size())) return StreamedValues{{}, true, std::nullopt, std::nullopt, std::nullopt};
      if (streamed_call(query).name == "frequencies") {
        StreamedValues out{{}, false, std::nullopt, std::nullopt, std::nullopt};
        out.frequencies = text_keys->frequencies(streamed_call(query));
        return out;
      }
      return StreamedValues{{}, false, std::nullopt, std::nullopt, text_keys->kept(streamed_call(query))};
    }
    if (plain) {
      if (stopped(keys.items.size())) return StreamedValues{{}, true, std::nullopt, std::nullopt, std::nullopt};
      StreamedValues out{{}, false, std::nullopt, std::nullopt, std::nullopt};
      out.keyed = stdlib::apply_number_keys(streamed_call(query), std::move(keys));
      return out;
    }
  } else if (!walk_plain_values(
                 path, doc, served, *path.projection, [&](Value&& v) { values.push_back(std::move(v)); },
                 [&](std::size_t n) { values.reserve(values.size() + n); })) {
    return std::nullopt;
  }
  if (stopped(values.size())) return StreamedValues{{}, true, std::nullopt, std::nullopt, std::nullopt};
  return StreamedValues{std::move(values), false, std::nullopt, std::nullopt, std::nullopt};
}

// The function's results over the values walked. The cutting commands keep
// the dispatcher's window, as over rows (`first(-2)` keeps the last two).
inline std::vector<Value> results_of_values(const NamedCall& call, std::vector<Value> values, const UnitLookup& units) {
  if (commands::cuts_stream(call.name)) {
    commands::cut_stream(call, values);
    return values;
  }
  return stdlib::apply_table_function(call, std::move(values), units);
}

// The function's results from what the walk read, and how many there are.
template <class Doc>
std::vector<Value> function_results(const Query& query, const Doc& doc, StreamedValues streamed_values);
template <class Doc>
std::size_t result_count(const Query& query, const Doc& doc, StreamedValues streamed);

// The results of such a query, or none as for streamed_values.
template <class Doc>
std::optional<std::vector<Value>> stream_function_values(const Query& query, const Doc& doc, NodeId served) {
  std::optional<StreamedValues> streamed = streamed_values(query, doc, served);
  if (!streamed) return std::nullopt;
  if (streamed->interrupted) return std::vector<Value>{};
  // The count over the function's results, as the stage after it gives it.
  if (counts_streamed_values(query)) {
    return std::vector<Value>{Value::of_int(static_cast<std::int64_t>(result_count(query, doc, std::move(*streamed))))};
  }
  return function_results(query, doc, std::move(*streamed));
}

// How many results the function gives, none of them made where the walk
// kept them as texts or number keys.
template <class Doc>
std::size_t result_count(const Query& query, const Doc& doc, StreamedValues streamed) {
  if (streamed.interrupted) return 0;
  if (streamed.results) return streamed.results->size();
  if (streamed.texts) return streamed.texts->size();
  if (streamed.frequencies) return streamed.frequencies->values.size();
  if (streamed.keyed) return streamed.keyed->items.size();
  return function_results(query, doc, std::move(streamed)).size();
}

template <class Doc>
std::vector<Value> function_results(const Query& query, const Doc& doc, StreamedValues streamed_values) {
  std::optional<StreamedValues> streamed(std::move(streamed_values));
  if (streamed->results) return std::move(*streamed->results);
  if (streamed->texts) {
    std::vector<Value> out;
    out.reserve(streamed->texts->size());
    for (std::string_view t : *streamed->texts) out.push_back(Value::of_text(t));
    return out;
  }
  if (streamed->frequencies) {
    stdlib::FrequencyTable& table = *streamed->frequencies;
    std::vector<Value> out;
    out.reserve(table.values.size());
    for (std::size_t i = 0; i < table.values.size(); ++i) {
      out.push_back(stdlib::frequency_record(std::move(table.values[i]), table.counts[i]));
    }
    return out;
  }
  if (streamed->keyed) {
    const stdlib::NumberKeyResults& keyed = *streamed->keyed;
    std::vector<Value> out;
    out.reserve(keyed.items.size());
    for (std::size_t i = 0; i < keyed.items.size(); ++i) {
      Value v = stdlib::axis_value(keyed.items[i]);
      out.push_back(keyed.frequencies ? stdlib::frequency_record(std::move(v), keyed.counts[i]) : std::move(v));
    }
    return out;
  }
  const auto unit_of = [&doc](std::string_view name) { return doc.unit(name); };
  return results_of_values(streamed_call(query), std::move(streamed->values), UnitLookup(unit_of));
}

// The results of the function handed to `out` (its begin told that they
// are nodes when there are none and `empty_as_nodes`). The entries of
// `frequencies` go as pairs, so that the sink may build the records' final
// form itself, unless the table guard has a table or library value to refuse.
template <class Doc, class Out>
void deliver_streamed(const Query& query, const Doc& doc, StreamedValues streamed, bool empty_as_nodes, Out& out) {
  if (counts_streamed_values(query)) {
    const std::size_t n = result_count(query, doc, std::move(streamed));
    if (!out.begin(false)) return;
    (void)out.value(Value::of_int(static_cast<std::int64_t>(n)));
    return;
  }
  const NamedCall& call = streamed_call(query);
  const auto unit_of = [&doc](std::string_view name) { return doc.unit(name); };
  std::vector<Value>& values = streamed.values;
  if (streamed.texts) {
    if (!out.begin(streamed.texts->empty() && empty_as_nodes)) return;
    for (std::string_view t : *streamed.texts) {
      if (!out.value(Value::of_text(t))) return;
    }
    return;
  }
  if (streamed.frequencies) {
    stdlib::FrequencyTable& table = *streamed.frequencies;
    if (!out.begin(table.values.empty() && empty_as_nodes)) return;
    for (std::size_t i = 0; i < table.values.size(); ++i) {
      if (!out.frequency(std::move(table.values[i]), table.counts[i])) return;
    }
    return;
  }
  if (streamed.keyed) {
    const stdlib::NumberKeyResults& keyed = *streamed.keyed;
    if (!out.begin(keyed.items.empty() && empty_as_nodes)) return;
    if constexpr (requires { out.number(0.0, false); }) {
      // The numbers go as they are, with no value made for each.
      if (!keyed.frequencies) {
        for (const stdlib::AxisItem& it : keyed.items) {
          if (!out.number(stdlib::axis_float(it), it.form == stdlib::AxisForm::Int)) return;
        }
        return;
      }
    }
    for (std::size_t i = 0; i < keyed.items.size(); ++i) {
      if (!(keyed.frequencies ? out.frequency(stdlib::axis_value(keyed.items[i]), keyed.counts[i])
                              : out.value(stdlib::axis_value(keyed.items[i])))) {
        return;
      }
    }
    return;
  }
  const auto guarded = [](const Value& v) { return v.is_table() || v.is_library(); };
  if (!streamed.interrupted && call.name == "frequencies" && std::none_of(values.begin(), values.end(), guarded)) {
    stdlib::FrequencyTable table = stdlib::frequency_table(call, std::move(values), UnitLookup(unit_of));
    if (!out.begin(table.values.empty() && empty_as_nodes)) return;
    for (std::size_t i = 0; i < table.values.size(); ++i) {
      if (!out.frequency(std::move(table.values[i]), table.counts[i])) return;
    }
    return;
  }
  std::vector<Value> results;
  if (streamed.results) {
    results = std::move(*streamed.results);
  } else if (!streamed.interrupted) {
    results = results_of_values(call, std::move(values), UnitLookup(unit_of));
  }
  if (!out.begin(results.empty() && empty_as_nodes)) return;
  for (Value& v : results) {
    if (!out.value(std::move(v))) return;
  }
}

}  // namespace vesko::correlate
