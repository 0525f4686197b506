#pragma once
// The function stage '| name(args)': a named function applied to each
// capsa's topic, one capsa per value it answers. Expression arguments are
// bound per capsa to their first value (Null for none), without an ordinal;
// a call without them is used as written.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ast/ast.hpp"
#include "exec/commands/fan_out.hpp"
#include "exec/commands/library_functions.hpp"
#include "exec/commands/scalar_function.hpp"
#include "exec/context/capsa.hpp"
#include "exec/operand/capsa_scope.hpp"
#include "exec/operand/operand.hpp"
#include "exec/operand/piped.hpp"
#include "exec/steps/steps.hpp"

namespace vesko::commands {

// Whether this build runs the named function per capsa; the others are
// refused by name before a run.
bool scalar_function_runs(std::string_view name);

// A function without arguments that maps a text to one text, written over
// a buffer; the stage resolves it once and reuses one buffer for every
// capsa. Null for any other call.
using TextMap = void (*)(std::string_view, std::string&);
TextMap plain_text_map(const NamedCall& call);

// A per-capsa text function with its literal arguments read once for the
// stage: a text map, a substring or a split.
struct TextKernel {
  enum class Form : std::uint8_t { Map, Substring, Split };
  Form form = Form::Map;
  TextMap map = nullptr;
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;
  std::string separator;
};
// None for a call the kernels do not cover, or whose arguments the function
// would refuse (it then runs, and reports, as usual).
std::optional<TextKernel> text_kernel(const NamedCall& call);

// The kernels of a whole pipeline of per-capsa text functions, one per
// stage in order, with a buffer each; none unless every stage has one.
struct TextKernelChain {
  std::vector<TextKernel> kernels;
  std::vector<std::string> buffers;

  // Runs the text through every stage, handing each resulting text to
  // `emit` (several where a stage splits), in the order the stages would
  // make them as capsae; stops early once `emit` answers false.
  template <class Emit>
  bool apply(std::string_view text, Emit&& emit) {
    return apply_from(0, text, emit);
  }

 private:
  template <class Emit>
  bool apply_from(std::size_t stage, std::string_view text, Emit& emit);
};
std::optional<TextKernelChain> pipeline_text_kernels(std::span<const Command> pipeline);

// One text through one map or substring kernel: the result, in `buffer` or
// a view of `text`.
std::string_view apply_text_kernel(const TextKernel& kernel, std::string_view text, std::string& buffer);

template <class Emit>
bool TextKernelChain::apply_from(std::size_t stage, std::string_view text, Emit& emit) {
  // The stages before the first split run in a loop; a split recurses once
  // per piece, so the depth is at most the number of splits in the query.
  for (; stage < kernels.size(); ++stage) {
    const TextKernel& kernel = kernels[stage];
    if (kernel.form != TextKernel::Form::Split) {
      text = apply_text_kernel(kernel, text, buffers[stage]);
      continue;
    }
    const std::string_view separator = kernel.separator;
    std::size_t at = separator.empty() ? std::string_view::npos : text.find(separator);
    if (at == std::string_view::npos) continue;
    // The pieces are views of an earlier stage's buffer (or of the input),
    // which the later stages never write: each writes only its own.
    const std::string_view rest = text;
    std::size_t start = 0;
    for (; at != std::string_view::npos; at = rest.find(separator, start)) {
      if (!apply_from(stage + 1, rest.substr(start, at - start), emit)) return false;
      start = at + separator.size();
    }
    return apply_from(stage + 1, rest.substr(start), emit);
  }
  return emit(text);
}

// Applies the kernel to every capsa when every topic is a text (as the
// function stage would, without a call or a result list per capsa); false,
// with nothing changed, otherwise.
bool run_text_kernel(const TextKernel& kernel, std::vector<CapsaItem>& capsae);

// The same for a kernel of the library table (library_functions.hpp),
// resolved once for the stage: false, with nothing changed, unless it takes
// every topic.
bool run_value_kernel(const NamedCall& call, std::vector<CapsaItem>& capsae);

inline bool has_expression_argument(const NamedCall& call) {
  return std::any_of(call.operands.begin(), call.operands.end(),
                     [](const Box<CommandArg>& a) { return a->as<CommandArg::Expression>() != nullptr; });
}

// The first value of each expression argument for the capsa (Null for
// none), in order, into `out`; `scratch` is reused between reads.
template <class Doc>
void read_first_values(const NamedCall& call, const CapsaItem& capsa, const Doc& doc, std::uint64_t ordinal,
                       const StreamView* context, std::vector<Value>& out, std::vector<Value>& scratch) {
  out.clear();
  const operand::CapsaScope in(capsa, ordinal, context);
  const bool over_members = !operand::member_capsae(in.scope).empty();
  for (const Box<CommandArg>& arg : call.operands) {
    const auto* expr = arg->as<CommandArg::Expression>();
    if (expr == nullptr) continue;
    if (over_members) {
      // A group's capsa has one topic, which its members' values would not
      // pair with.
      out.push_back(operand::argument_first_value(doc, capsa.node, *expr->value, in.scope, call.name));
      continue;
    }
    scratch.clear();
    operand::eval_operand(doc, capsa.node, *expr->value, in.scope, scratch);
    out.push_back(scratch.empty() ? Value::null() : std::move(scratch.front()));
  }
}

// `apply(call, topic, doc)` answers the function's values for one topic.
// While each capsa gives one value the list is mapped in place. From the
// first capsa that gives none or several, the values of the rest are
// gathered first, so the new list is sized once.
template <class Doc, class Apply>
void apply_function(const NamedCall& call, std::vector<CapsaItem>& capsae, const Doc& doc, Apply&& apply,
                    const StreamView* context = nullptr) {
  const bool bind = has_expression_argument(call);
  // A number function whose argument is read per capsa computes in place
  // when the topic and the argument suit its kernel: no call is bound and no
  // list made for the capsa.
  std::optional<stdlib::ValueKernel> kernel;
  if (bind) kernel = stdlib::bound_value_kernel(call);
  std::vector<Value> arguments;
  std::vector<Value> scratch;
  std::vector<Value> values;
  std::string buffer;
  steps::NodeReader<Doc> reader(doc);
  const bool reads_text = stdlib::reads_a_text(call.name);
  const auto node_content = [&](CapsaItem& c) {
    // It keeps pointing at its node once it carries a value.
    if (c.nodes.refs.empty()) c.nodes = NodeList::single(c.node, run::current_part());
    // A text function reads an element's text, what '::' gives.
    if (reads_text) {
      if (std::optional<Value> own = doc.default_value(c.node); own && own->is_text()) return std::move(*own);
    }
    return reader.content(c.node);
  };
  // The capsa's values, in `values`.
  const auto values_of = [&](CapsaItem& c, std::uint64_t ordinal) -> std::vector<Value>& {
    // The arguments see the capsa as it came in, its topic included.
    if (bind) read_first_values(call, c, doc, ordinal, context, arguments, scratch);
    // A capsa that stands for its node works on the node's content, as the
    // same function does on the node's value ('| upper' as '::| upper').
    Value topic = c.topic ? std::move(*c.topic) : node_content(c);
    c.topic.reset();
    c.clear_members();
    c.nodes.parts.reset();
    values.clear();
    if (kernel && stdlib::kernel_takes(*kernel, topic) && stdlib::bind_kernel_argument(*kernel, arguments.front())) {
      values.push_back(stdlib::apply_value_kernel(*kernel, topic, buffer));
    } else if (bind) {
      values = apply(operand::bind_arguments(call, std::move(arguments)), std::move(topic), doc);
    } else {
      values = apply(call, std::move(topic), doc);
    }
    return values;
  };
  std::size_t i = 0;
  std::vector<Value> first_fanned;
  for (; i < capsae.size(); ++i) {
    std::vector<Value>& one = values_of(capsae[i], i + 1);
    if (one.size() != 1) {
      first_fanned = std::move(one);
      break;
    }
    capsae[i].topic = std::move(one.front());
  }
  if (i == capsae.size()) return;
  std::vector<std::vector<Value>> rest;
  rest.reserve(capsae.size() - i);
  std::size_t total = i + first_fanned.size();
  rest.push_back(std::move(first_fanned));
  for (std::size_t k = i + 1; k < capsae.size(); ++k) {
    rest.push_back(std::move(values_of(capsae[k], k + 1)));
    total += rest.back().size();
  }
  std::vector<CapsaItem> out;
  out.reserve(total);
  std::move(capsae.begin(), capsae.begin() + static_cast<std::ptrdiff_t>(i), std::back_inserter(out));
  for (std::size_t k = 0; k < rest.size(); ++k) {
    CapsaItem& c = capsae[i + k];
    if (rest[k].size() == 1) {
      c.topic = std::move(rest[k].front());
      out.push_back(std::move(c));
    } else {
      append_fanned_values(c, std::move(rest[k]), out);
    }
  }
  capsae = std::move(out);
}

}  // namespace vesko::commands
