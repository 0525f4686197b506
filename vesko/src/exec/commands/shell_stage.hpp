#pragma once
// '| sh("cmd")', '| `cmd ${x}`', '| (;cmd)': each capsa's topic through a
// command of the system shell. The command is text written in the query;
// data reaches it only through standard input or a hole, and every hole is
// inserted as one single-quoted word, so no value is ever read as shell
// syntax. The permission is asked again at every start, whatever road led
// to the stage.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ast/ast.hpp"
#include "exec/commands/child_texts.hpp"
#include "exec/context/capsa.hpp"
#include "exec/context/stream_view.hpp"
#include "exec/operand/capsa_scope.hpp"
#include "exec/operand/operand.hpp"
#include "exec/operand/witness.hpp"
#include "exec/run/run.hpp"
#include "platform/child.hpp"

namespace vesko::commands {

// `word` as one single-quoted shell word ("'" written as '\'').
void append_shell_word(std::string& out, std::string_view word);

// Runs `command` under sh with the topic's text (a line end added) on its
// standard input, none closing it at once. The output less one final line
// feed, none for a failed command (a Null topic), or the message that
// refuses the run: no permission, sh not startable or reporting 126/127,
// the time limit or the output cap passed, an interrupt.
std::expected<std::optional<std::string>, std::string> spawn_shell(std::string_view command,
                                                                   const std::optional<Value>& topic);

struct ShellCommand {
  std::optional<std::string> text;
  bool written = true;  // false: an argument that is not written text
  BareNodeList nodes;
};

// The command of one capsa: the literal's text form, or the interpolated
// text with each hole's first value quoted as one word (Null an empty word).
template <class Doc>
ShellCommand shell_command(const NamedCall& call, const Doc& doc, NodeId node, const operand::Scope& scope) {
  ShellCommand out;
  if (call.operands.empty()) return out;
  const CommandArg& first = *call.operands.front();
  if (const auto* lit = first.as<CommandArg::Literal>()) {
    out.text.emplace();
    value::write_text(lit->value, *out.text);
    return out;
  }
  const auto* expr = first.as<CommandArg::Expression>();
  const auto* interp = expr ? std::get_if<Operand::Interp>(&expr->value->form) : nullptr;
  if (interp == nullptr) {
    out.written = false;
    return out;
  }
  run::push_scratch();
  std::string text;
  std::string word;
  for (const InterpPart& part : interp->parts) {
    if (const auto* t = std::get_if<InterpPart::Text>(&part.form)) {
      text += t->text;
      continue;
    }
    word.clear();
    if (const auto* h = std::get_if<InterpPart::Hole>(&part.form)) {
      value::write_text(operand::eval_first_value(doc, node, *h->value, scope), word);
    } else if (const auto* s = std::get_if<InterpPart::Strict>(&part.form)) {
      const Value v = operand::eval_first_value(doc, node, *s->value, scope);
      if (v.is_null()) {
        run::note_diagnostic(operand::strict_hole_message(*s));
        continue;
      }
      value::write_text(v, word);
    } else {
      const auto& d = std::get<InterpPart::Default>(part.form);
      Value v = operand::eval_first_value(doc, node, *d.value, scope);
      if (v.is_null()) v = operand::eval_first_value(doc, node, *d.fallback, scope);
      value::write_text(v, word);
    }
    append_shell_word(text, word);
  }
  out.text = std::move(text);
  out.nodes = operand::close_witnesses();
  return out;
}

template <class Doc>
void run_shell_stage(const NamedCall& call, std::vector<CapsaItem>& capsae, const Doc& doc,
                     const StreamView* context = nullptr) {
  if (!run::allow_shell()) {
    run::note_diagnostic(std::string(kShellPermissionMessage));
    capsae.clear();
    return;
  }
  for (std::size_t i = 0; i < capsae.size(); ++i) {
    CapsaItem& c = capsae[i];
    const operand::CapsaScope in(c, i + 1, context);
    ShellCommand command = shell_command(call, doc, c.node, in.scope);
    if (!command.written) {
      run::note_diagnostic(std::string(kShellArgumentMessage));
      capsae.clear();
      return;
    }
    Value topic = Value::null();
    if (command.text && !command.text->empty()) {
      auto output = spawn_shell(*command.text, c.topic);
      if (!output) {
        run::note_diagnostic(std::move(output.error()));
        capsae.clear();
        return;
      }
      if (*output) topic = Value::of_text(std::move(**output));
    }
    c.topic = std::move(topic);
    NodeList nodes = NodeList::copy_bare(c.nodes);
    nodes.extend_unique(command.nodes);
    c.nodes = std::move(nodes);
  }
}

}  // namespace vesko::commands
