// The compact debug text of one pipeline stage.

#include "ast.hpp"
#include "quote.hpp"

namespace vesko {

namespace {

// Each register form gets its own prefix, so the kinds stay distinct in the text: position 2 gives
// "$.2", while the At, View and last forms give "@.", "%." and "%%.".
void write_register(std::string& out, const RegisterRef& reg) {
  std::visit(
      [&out](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, RegisterRef::Whole>) {
          out += "$.";
        } else if constexpr (std::is_same_v<R, RegisterRef::Position>) {
          out += "$." + std::to_string(r.position);
        } else if constexpr (std::is_same_v<R, RegisterRef::Name>) {
          out += "$." + debug_quote(r.name);
        } else if constexpr (std::is_same_v<R, RegisterRef::At>) {
          out += "@.";
        } else if constexpr (std::is_same_v<R, RegisterRef::View>) {
          out += "%.";
        } else {
          out += "%%.";
        }
      },
      reg.form);
}

// Text goes through debug_quote, and any other value is written in its display form.
void write_value(std::string& out, const Value& v) {
  if (v.is_text()) {
    out += debug_quote(v.text());
  } else {
    out += value::display_text(v);
  }
}

// The output is a summary and cannot be read back: operands appear as the bare word "expr", so
// calls that differ only inside an expression produce the same text.
void write_arg(std::string& out, const CommandArg& arg) {
  std::visit(
      [&out](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, CommandArg::Literal>) {
          out += "lit ";
          write_value(out, a.value);
        } else if constexpr (std::is_same_v<A, CommandArg::Expression>) {
          out += "expr";
        } else if constexpr (std::is_same_v<A, CommandArg::RangeArg>) {
          out += "range ";
          // A missing bound is left blank: a start of 2 without an end gives "range 2..", and no
          // bounds at all give "range ..".
          if (a.start) out += std::to_string(*a.start);
          out += "..";
          if (a.end) out += std::to_string(*a.end);
        } else if constexpr (std::is_same_v<A, CommandArg::Setting>) {
          out += "set " + a.name + "=";
          write_value(out, a.value);
        } else if constexpr (std::is_same_v<A, CommandArg::Option>) {
          out += "opt " + a.name;
          // An option's value is an operand, so only its presence is shown: "opt x=expr" with a
          // value, "opt x" without. A setting carries a plain value and prints it.
          if (a.value) out += "=expr";
        } else {
          out += "pairwise";
        }
      },
      arg.form);
}

void write_call(std::string& out, const NamedCall& call) {
  out += debug_quote(call.name);
  // A call without operands ends after its name, with no empty parentheses.
  if (call.operands.empty()) return;
  out += '(';
  for (std::size_t i = 0; i < call.operands.size(); ++i) {
    if (i > 0) out += ", ";
    // Operands are dereferenced without a test, so each Box in the call must hold a value.
    write_arg(out, *call.operands[i]);
  }
  out += ')';
}

void write_name(std::string& out, const std::optional<std::string>& name) {
  if (name) out += debug_quote(*name);
}

// Index 3 gives "[3]"; a range from 1 with no upper bound gives "[1..]". Any other form is shown
// as "[where]" without its condition.
void write_bracket(std::string& out, const BracketPredicate& b) {
  if (const auto* index = std::get_if<BracketPredicate::Index>(&b.form)) {
    out += '[' + std::to_string(index->value) + ']';
  } else if (const auto* range = std::get_if<BracketPredicate::Range>(&b.form)) {
    out += '[';
    if (range->from) out += std::to_string(*range->from);
    out += "..";
    if (range->to) out += std::to_string(*range->to);
    out += ']';
  } else {
    out += "[where]";
  }
}

// Appends one stage to out and calls itself for the stage nested in Append, Map or Repeat, using
// one call frame per level. Expr, Filter and the pushed values print their tag without the
// expression they hold.
void write_command(std::string& out, const Command& command) {
  std::visit(
      [&out](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, Command::Named>) {
          out += "Named";
          write_call(out, s.call);
        } else if constexpr (std::is_same_v<S, Command::Push>) {
          out += "Push";
          write_name(out, s.name);
        } else if constexpr (std::is_same_v<S, Command::PushBody>) {
          out += "PushBody";
          write_name(out, s.name);
          // An empty body still gets its parentheses and prints "()".
          out += '(' + (s.body ? debug_tree(*s.body) : std::string()) + ')';
        } else if constexpr (std::is_same_v<S, Command::Expr>) {
          out += "Expr";
        } else if constexpr (std::is_same_v<S, Command::PushValue>) {
          out += "PushValue";
          write_name(out, s.name);
        } else if constexpr (std::is_same_v<S, Command::Aggregate>) {
          out += "Aggregate";
          write_call(out, s.call);
        } else if constexpr (std::is_same_v<S, Command::AggregatePush>) {
          out += "AggregatePush";
          write_name(out, s.name);
        } else if constexpr (std::is_same_v<S, Command::AggregateRecord>) {
          out += s.double_form ? "AggregateRecord%%" : "AggregateRecord%";
          write_call(out, s.record);
        } else if constexpr (std::is_same_v<S, Command::AggregateRecall>) {
          out += "AggregateRecall ";
          write_register(out, s.reg);
        } else if constexpr (std::is_same_v<S, Command::Select>) {
          out += "Select";
          write_bracket(out, s.position);
        } else if constexpr (std::is_same_v<S, Command::Filter>) {
          out += "Filter";
        } else if constexpr (std::is_same_v<S, Command::Recall>) {
          out += "Recall ";
          write_register(out, s.reg);
        } else if constexpr (std::is_same_v<S, Command::RegisterAdd>) {
          out += "RegisterAdd";
          write_call(out, s.record);
        } else if constexpr (std::is_same_v<S, Command::RecordPush>) {
          out += "RecordPush";
          write_name(out, s.name);
          out += s.double_form ? "%%" : "%";
          write_call(out, s.record);
        } else if constexpr (std::is_same_v<S, Command::Spread>) {
          out += s.optional ? "Spread?" : "Spread";
        } else if constexpr (std::is_same_v<S, Command::SpreadRecord>) {
          out += "SpreadRecord";
        } else if constexpr (std::is_same_v<S, Command::Navigate>) {
          out += "Navigate(" + debug_tree(s.path) + ')';
        } else if constexpr (std::is_same_v<S, Command::Append>) {
          out += s.overwrite ? "Append!(" : "Append(";
          // An empty nested stage leaves the parentheses empty; a Map around an Append of an Expr
          // reads "Map(Append(Expr))".
          if (s.stage) write_command(out, *s.stage);
          out += ')';
        } else if constexpr (std::is_same_v<S, Command::AppendFields>) {
          out += s.overwrite ? "AppendFields!" : "AppendFields";
          // Gives the number of fields and not their content: three items print "AppendFields(3)".
          out += '(' + std::to_string(s.items.size()) + ')';
        } else if constexpr (std::is_same_v<S, Command::Map>) {
          out += "Map(";
          if (s.stage) write_command(out, *s.stage);
          out += ')';
        } else {
          // The last branch takes whatever form is left and needs min, max and stage, so a new
          // Command form without them fails to compile until it has a case above. Bounds 1 and 3
          // around an Expr give "Repeat{1;3}(Expr)"; without an upper bound it is
          // "Repeat{1;}(Expr)".
          out += "Repeat{" + std::to_string(s.min) + ';';
          if (s.max) out += std::to_string(*s.max);
          out += "}(";
          if (s.stage) write_command(out, *s.stage);
          out += ')';
        }
      },
      command.stage);
}

}  // namespace

// All nested calls append to this one string, so no intermediate text is built per stage.
std::string debug_command(const Command& command) {
  std::string out;
  write_command(out, command);
  return out;
}

}  // namespace vesko
