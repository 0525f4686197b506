/*
 * Turns calls of simple functions into kernels, resolved once, that rewrite topics without binding
 * a call for each capsa. text_kernel recognises the shapes it covers, and pipeline_text_kernels
 * asks it for every stage and gives up the whole chain when one stage has no kernel. The two run
 * functions test every topic before they write the first one, so a false leaves the list as it
 * came and the general function stage can still take it. Maps and substrings replace topics in
 * place, while a split may rebuild the list.
 */
#include "exec/commands/function_stage.hpp"

#include "exec/commands/function_args.hpp"
#include "exec/commands/library_functions.hpp"
#include "exec/commands/scalar_function.hpp"
#include "stdlib/text/text_kernels.hpp"

namespace vesko::commands {

bool scalar_function_runs(std::string_view name) { return stdlib::scalar_function_built(name); }

TextMap plain_text_map(const NamedCall& call) {
  // A call with operands is no map, whatever its name, so text_kernel goes on to try it as a
  // substring or a split.
  if (!call.operands.empty()) return nullptr;
  if (call.name == "lower") return &stdlib::lower_into;
  if (call.name == "upper") return &stdlib::upper_into;
  if (call.name == "casefold") return &stdlib::casefold_into;
  if (call.name == "title") return &stdlib::title_into;
  return nullptr;
}

std::optional<TextKernel> text_kernel(const NamedCall& call) {
  TextKernel kernel;
  if (TextMap map = plain_text_map(call)) {
    kernel.map = map;
    return kernel;
  }
  if (call.name == "substr" && call.operands.size() == 1) {
    const std::optional<stdlib::SubstrBounds> bounds = stdlib::substr_bounds(call);
    // An absent bound compares unequal to 0, so a substring open on one side passes; only an
    // explicit 0 turns the kernel down.
    if (!bounds || bounds->start == 0 || bounds->end == 0) return std::nullopt;
    kernel.form = TextKernel::Form::Substring;
    kernel.start = bounds->start;
    kernel.end = bounds->end;
    return kernel;
  }
  if (call.name == "split" && call.operands.size() <= 1) {
    kernel.form = TextKernel::Form::Split;
    kernel.separator = ",";
    if (!call.operands.empty()) {
      const auto* lit = call.operands.front()->as<CommandArg::Literal>();
      // The separator has to be known before the run, so an expression or a literal that is no
      // text gives no kernel. An empty text is accepted here and later splits nothing.
      if (lit == nullptr || !lit->value.is_text()) return std::nullopt;
      kernel.separator = lit->value.text();
    }
    return kernel;
  }
  return std::nullopt;
}

std::optional<TextKernelChain> pipeline_text_kernels(std::span<const Command> pipeline) {
  if (pipeline.empty()) return std::nullopt;
  TextKernelChain chain;
  chain.kernels.reserve(pipeline.size());
  for (const Command& stage : pipeline) {
    const auto* named = std::get_if<Command::Named>(&stage.stage);
    if (named == nullptr || !scalar_function_runs(named->call.name)) return std::nullopt;
    std::optional<TextKernel> kernel = text_kernel(named->call);
    if (!kernel) return std::nullopt;
    chain.kernels.push_back(std::move(*kernel));
  }
  // One buffer per stage: apply_from keeps views of an earlier stage's result while later stages
  // write, so stages sharing a buffer would overwrite pieces still to be read.
  chain.buffers.resize(chain.kernels.size());
  return chain;
}

// Not for a split, whose `map` is null. A map's result is a view of `buffer` and holds until the
// next write to it; a substring leaves the buffer alone.
std::string_view apply_text_kernel(const TextKernel& kernel, std::string_view text, std::string& buffer) {
  if (kernel.form == TextKernel::Form::Substring) return stdlib::substring(text, kernel.start, kernel.end);
  kernel.map(text, buffer);
  return buffer;
}

namespace {

// Splits each topic at the separator. A capsa of one piece keeps its place;
// from the first that has several, the list is made anew with each piece a
// capsa of its own, as the function stage fans them out.
void split_topics(std::string_view separator, std::vector<CapsaItem>& capsae) {
  std::vector<CapsaItem> out;
  bool fanned = false;
  for (std::size_t i = 0; i < capsae.size(); ++i) {
    CapsaItem& c = capsae[i];
    c.clear_members();
    c.nodes.parts.reset();
    const std::string_view text = c.topic->text();
    std::size_t at = separator.empty() ? std::string_view::npos : text.find(separator);
    // Until something has fanned, a capsa of one piece needs no move. Afterwards it has to follow
    // the others into `out`, or it would be lost when `out` replaces the list.
    if (at == std::string_view::npos) {
      if (fanned) out.push_back(std::move(c));
      continue;
    }
    if (!fanned) {
      fanned = true;
      // A guess at the final size, half as many again and one: 10 capsae reserve 16. More pieces
      // than that only make the vector grow.
      out.reserve(capsae.size() + capsae.size() / 2 + 1);
      for (std::size_t k = 0; k < i; ++k) out.push_back(std::move(capsae[k]));
    }
    CapsaItem t = template_of(c, true);
    std::size_t start = 0;
    // Cuts "a,b," into "a" and "b"; the empty text after the last separator is added below, so n
    // separators give n + 1 pieces.
    for (; at != std::string_view::npos; at = text.find(separator, start)) {
      out.emplace_back(t).topic = Value::of_text(text.substr(start, at - start));
      start = at + separator.size();
    }
    out.emplace_back(std::move(t)).topic = Value::of_text(text.substr(start));
  }
  if (fanned) capsae = std::move(out);
}

}  // namespace

bool run_text_kernel(const TextKernel& kernel, std::vector<CapsaItem>& capsae) {
  // A separate pass ahead of any change: stopping at a bad topic halfway through the rewriting
  // would leave some capsae already mapped.
  for (const CapsaItem& c : capsae) {
    if (!c.topic || !c.topic->is_text()) return false;
  }
  if (kernel.form == TextKernel::Form::Split) {
    split_topics(kernel.separator, capsae);
    return true;
  }
  std::string buffer;
  for (CapsaItem& c : capsae) {
    *c.topic = Value::of_text(apply_text_kernel(kernel, c.topic->text(), buffer));
    // Members and node parts belong to the old topic and go with it; the node list stays, as in
    // apply_function.
    c.clear_members();
    c.nodes.parts.reset();
  }
  return true;
}

bool run_value_kernel(const NamedCall& call, std::vector<CapsaItem>& capsae) {
  const std::optional<stdlib::ValueKernel> kernel = stdlib::value_kernel(call);
  if (!kernel) return false;
  // The kernel may suit the call and still not take some topic, so each one is asked before the
  // first is replaced.
  for (const CapsaItem& c : capsae) {
    if (!c.topic || !stdlib::kernel_takes(*kernel, *c.topic)) return false;
  }
  std::string buffer;
  for (CapsaItem& c : capsae) {
    *c.topic = stdlib::apply_value_kernel(*kernel, *c.topic, buffer);
    c.clear_members();
    c.nodes.parts.reset();
  }
  return true;
}

}  // namespace vesko::commands
