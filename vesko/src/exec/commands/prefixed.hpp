/*
 * Runs one prefixed stage against its provider and rewrites the capsa list in place. call_prefixed
 * chooses among four paths, by kind of provider and by per-capsa or whole-list form. Each path
 * evaluates the arguments while collecting the nodes they read, makes the call, and files the
 * result with those nodes among its origins. The per-capsa paths keep the capsae and change their
 * topic and nodes; the whole-list paths evaluate against one aggregate capsa and then replace the
 * list. An error that ends the stage leaves the list empty.
 */
#pragma once
// '| prefix:command(args)' and '@| prefix:command(args)': a command of a
// mounted library (values in, a value out) or a program of a mounted
// environment (words and text in, text out). The provider is looked up, and
// a library's command resolved, once per stage; the arguments are evaluated
// per capsa in the plain form and once over the whole list in the other.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ast/ast.hpp"
#include "exec/commands/args.hpp"
#include "exec/commands/capsa_makers.hpp"
#include "exec/commands/capsa_values.hpp"
#include "exec/commands/environment.hpp"
#include "exec/commands/record_stages.hpp"
#include "exec/context/capsa.hpp"
#include "exec/context/stream_view.hpp"
#include "exec/operand/capsa_scope.hpp"
#include "exec/operand/witness.hpp"
#include "exec/run/mounts.hpp"
#include "exec/run/run.hpp"

namespace vesko::commands {

namespace detail {

// The arguments of one call, with the nodes read while evaluating them. T decides the form of the
// named ones: a vector of Value goes with NamedValues, any other T with NamedWords.
template <class T>
struct Evaluated {
  T positional;
  std::conditional_t<std::is_same_v<T, std::vector<Value>>, NamedValues, NamedWords> named;
  BareNodeList nodes;
};

template <class Doc>
Evaluated<std::vector<Value>> argument_values(const NamedCall& call, const Doc& doc, NodeId node,
                                              const operand::Scope& scope) {
  // The scratch opened here is closed by close_witnesses in the return, so the nodes cover
  // positional and named arguments alike. Both must be evaluated before that point, or their reads
  // would be missing from the origins.
  run::push_scratch();
  const args::EvalAt<Doc> at{doc, node, scope};
  auto positional = args::positional_values(call.operands, at);
  auto named = args::option_values(call.operands, at);
  return {std::move(positional), std::move(named), operand::close_witnesses()};
}

template <class Doc>
Evaluated<std::vector<std::string>> argument_words(const NamedCall& call, const Doc& doc, NodeId node,
                                                   const operand::Scope& scope) {
  run::push_scratch();
  const args::EvalAt<Doc> at{doc, node, scope};
  auto positional = args::positional_texts(call.operands, at);
  auto named = args::option_texts(call.operands, at);
  return {std::move(positional), std::move(named), operand::close_witnesses()};
}

inline void add_origins(CapsaItem& c, const BareNodeList& read) {
  NodeList nodes = NodeList::copy_bare(c.nodes);
  nodes.extend_unique(read);
  c.nodes = std::move(nodes);
}

// What the whole list's results stand on: the nodes the arguments read,
// then each input capsa's node (no topic) or origins.
inline BareNodeList whole_list_origins(BareNodeList read, const std::vector<CapsaItem>& capsae) {
  const std::uint32_t part = run::current_part();
  for (const CapsaItem& c : capsae) {
    if (c.topic) {
      read.extend_unique(c.nodes);
    } else {
      read.push_unique(c.node, part);
    }
  }
  return read;
}

inline CapsaItem result_capsa(const CapsaItem& context, const BareNodeList& origins, Value topic) {
  CapsaItem out;
  out.node = context.node;
  out.topic = std::move(topic);
  out.nodes = NodeList::copy_bare(origins);
  out.set_registers(context.registers());
  return out;
}

// Records the message and empties the list, so results that earlier turns of a loop already wrote
// are dropped too: a fatal error on the second of three capsae also loses the first one's result.
inline void stop_stage(std::vector<CapsaItem>& capsae, std::string message) {
  run::note_diagnostic(std::move(message));
  capsae.clear();
}

template <class Doc>
void library_per_capsa(const run::Library& lib, std::string_view command, const NamedCall& call,
                       std::vector<CapsaItem>& capsae, const Doc& doc, const StreamView* context) {
  // Resolving comes before the loop, so a command that fails to resolve is reported even for an
  // empty list, and no argument is evaluated for it.
  auto spec = lib.resolve(command);
  if (!spec) return stop_stage(capsae, std::move(spec.error()));
  const bool pass_input = !names_topic(call);
  bool shown = false;
  for (std::size_t i = 0; i < capsae.size(); ++i) {
    CapsaItem& c = capsae[i];
    const operand::CapsaScope in(c, i + 1, context);
    auto evaluated = argument_values(call, doc, c.node, in.scope);
    // Only the positional and named arguments are moved out; evaluated.nodes is still needed by
    // add_origins below. The capsa's own input is left out when the arguments already name the
    // topic.
    run::LibraryCall arguments{std::move(evaluated.positional), normalize_options(std::move(evaluated.named), **spec),
                               pass_input ? std::optional<Value>(capsa_input(doc, c)) : std::nullopt, false};
    auto result = lib.call(command, arguments);
    if (result) {
      c.topic = std::move(*result);
    } else if (result.error().fatal) {
      return stop_stage(capsae, std::move(result.error().message));
    } else {
      // Only the first soft failure of the stage is shown.
      if (!shown) fmt::print(stderr, "{}:{}: {}\n", lib.name(), command, result.error().message);
      shown = true;
      // A soft failure costs this capsa alone its value: it goes on with a Null topic, still gains
      // the arguments' nodes, and the loop continues.
      c.topic = Value::null();
    }
    add_origins(c, evaluated.nodes);
  }
}

template <class Doc>
void environment_per_capsa(const run::EnvironmentSpec& env, std::string_view command, const NamedCall& call,
                           std::vector<CapsaItem>& capsae, const Doc& doc, const StreamView* context) {
  std::string input;
  for (std::size_t i = 0; i < capsae.size(); ++i) {
    CapsaItem& c = capsae[i];
    const operand::CapsaScope in(c, i + 1, context);
    auto evaluated = argument_words(call, doc, c.node, in.scope);
    const std::vector<std::string> argv = build_argv(evaluated.named, evaluated.positional);
    // The buffer is shared by all turns and must be emptied before the next capsa's text goes in.
    // Unlike a library, a program gets this input even when the arguments name the topic.
    input.clear();
    value::write_text(capsa::capsa_value(c, doc), input);
    EnvOutcome outcome = run_environment_command(env, command, argv, input);
    switch (outcome.kind) {
      case EnvOutcome::Kind::Output: c.topic = Value::of_text(run::trim_line_end(std::move(outcome.text))); break;
      case EnvOutcome::Kind::Failed: c.topic = Value::null(); break;
      case EnvOutcome::Kind::Missing: return stop_stage(capsae, std::move(outcome.text));
    }
    add_origins(c, evaluated.nodes);
  }
}

template <class Doc>
void library_whole_list(const run::Library& lib, std::string_view command, const NamedCall& call,
                        std::vector<CapsaItem>& capsae, const Doc& doc, const StreamView* context) {
  auto spec = lib.resolve(command);
  if (!spec) return stop_stage(capsae, std::move(spec.error()));
  // An empty list is not skipped: the aggregate then stands on the document's root and the library
  // is still called once, with an empty list as input unless the arguments name the topic.
  const CapsaItem whole = aggregate_capsa(capsae, doc);
  operand::CapsaScope in(whole, 0, context);
  // The arguments can read the whole list through the scope, so capsae must stay unchanged until
  // they are evaluated. The 0 above means no ordinal; the per-capsa form counts from 1.
  in.scope.stream = capsae;
  auto evaluated = argument_values(call, doc, whole.node, in.scope);
  // Gathered while capsae still holds the input, since the last statement replaces it.
  const BareNodeList origins = whole_list_origins(std::move(evaluated.nodes), capsae);
  std::optional<Value> input;
  if (!names_topic(call)) {
    // A lone list topic such as [1, 2] is passed as it is, not wrapped into [[1, 2]]; a table or
    // library likewise. Testing the topic for presence first keeps the later dereferences valid.
    const bool one_collection = capsae.size() == 1 && capsae.front().topic &&
                                (capsae.front().topic->is_list() || capsae.front().topic->is_table() ||
                                 capsae.front().topic->is_library());
    input = one_collection ? *capsae.front().topic : value::share_list(input_values(doc, capsae));
  }
  run::LibraryCall arguments{std::move(evaluated.positional), normalize_options(std::move(evaluated.named), **spec),
                             std::move(input), true};
  auto result = lib.call(command, arguments);
  if (!result) return stop_stage(capsae, fmt::format("{}:{}: {}", lib.name(), command, result.error().message));
  std::vector<Value> values;
  // A list result is spread into one value per item: [4, 5] gives two, an empty list none. Any
  // other result is a single value.
  if (result->is_list()) {
    values = value::into_list_items(std::move(*result)).value_or(std::vector<Value>{});
  } else {
    values.push_back(std::move(*result));
  }
  capsae = capsae_from_results(std::move(values), whole.node, origins, whole.registers());
}

template <class Doc>
void environment_whole_list(const run::EnvironmentSpec& env, std::string_view command, const NamedCall& call,
                            std::vector<CapsaItem>& capsae, const Doc& doc, const StreamView* context) {
  const CapsaItem whole = aggregate_capsa(capsae, doc);
  operand::CapsaScope in(whole, 0, context);
  in.scope.stream = capsae;
  auto evaluated = argument_words(call, doc, whole.node, in.scope);
  const std::vector<std::string> argv = build_argv(evaluated.named, evaluated.positional);
  const BareNodeList origins = whole_list_origins(std::move(evaluated.nodes), capsae);
  // One line per capsa on the program's input.
  std::string input;
  const std::vector<std::string> lines_in = stream_lines(capsae, doc);
  for (std::size_t i = 0; i < lines_in.size(); ++i) {
    // The newline only separates: texts a and b make a, newline, b, with nothing after the last.
    if (i > 0) input += '\n';
    input += lines_in[i];
  }
  const EnvOutcome outcome = run_environment_command(env, command, argv, input);
  // A failed program empties the whole list here, whereas the per-capsa form only nulls one topic.
  if (outcome.kind != EnvOutcome::Kind::Output) return stop_stage(capsae, outcome.text);
  // The lines are views, so outcome has to outlive the loop that reads them.
  const std::vector<std::string_view> lines = output_lines(outcome.text);
  std::vector<Value> values;
  values.reserve(lines.size());
  for (std::string_view line : lines) values.push_back(Value::of_text(line));
  capsae = capsae_from_results(std::move(values), whole.node, origins, whole.registers());
}

}  // namespace detail

// The stage of a prefixed name, per capsa (`whole_list` false) or once over
// the whole list. A library wins over an environment of the same name; a
// prefix naming neither records the not-mounted diagnostic.
template <class Doc>
void call_prefixed(const NamedCall& call, std::vector<CapsaItem>& capsae, const Doc& doc, const StreamView* context,
                   bool whole_list) {
  const auto parts = run::split_prefix(call.name);
  if (!parts) return detail::stop_stage(capsae, "not yet supported: the stage '" + call.name + "'");
  const auto [prefix, command] = *parts;
  if (const auto lib = run::find_library(prefix)) {
    if (whole_list) return detail::library_whole_list(*lib, command, call, capsae, doc, context);
    return detail::library_per_capsa(*lib, command, call, capsae, doc, context);
  }
  const auto env = run::find_environment(prefix);
  if (!env) return detail::stop_stage(capsae, run::not_mounted_message(prefix));
  if (whole_list) return detail::environment_whole_list(*env, command, call, capsae, doc, context);
  detail::environment_per_capsa(*env, command, call, capsae, doc, context);
}

}  // namespace vesko::commands
