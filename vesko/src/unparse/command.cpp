// Pipeline commands, named commands and their argument lists.

#include <optional>

#include "unparse/unparse.hpp"
#include "unparse/internal.hpp"
#include "encoding/utf8.hpp"

namespace vesko::unparse {

namespace {

using detail::is_alphanumeric;
using detail::is_letter;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// ".N", or a letter or "_" then letters, digits and "_".
bool is_bare_key(std::string_view key) {
  if (key.size() > 1 && key.front() == '.') {
    return key.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
  }
  if (key.empty()) return false;
  std::size_t i = 0;
  bool first = true;
  while (i < key.size()) {
    const char32_t c = utf8::next(key, i);
    const bool ok = c == U'_' || (first ? is_letter(c) : is_alphanumeric(c));
    if (!ok) return false;
    first = false;
  }
  return true;
}

// A text an option value can show without quotes: a word that reads back as
// the same text, not as a number, a boolean or null.
bool is_bare_option_value(std::string_view text) {
  if (text.empty() || is_ascii_digit(text.front()) || text.front() == '-') return false;
  if (text == "true" || text == "false" || text == "null") return false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t c = utf8::next(text, i);
    if (!(is_alphanumeric(c) || c == U'-' || c == U'_')) return false;
  }
  return true;
}

// "-" then a letter, then letters, digits, "-" and "_".
bool is_short_flag(std::string_view key) {
  if (key.size() < 2 || key.front() != '-') return false;
  std::size_t i = 1;
  bool first = true;
  while (i < key.size()) {
    const char32_t c = utf8::next(key, i);
    const bool ok = first ? is_letter(c) : (is_alphanumeric(c) || c == U'-' || c == U'_');
    if (!ok) return false;
    first = false;
  }
  return true;
}

std::string without_pipe(std::string text) {
  if (text.starts_with("@| ")) return text.substr(3);
  if (text.starts_with("| ")) return text.substr(2);
  return text;
}

bool starts_with_any(std::string_view text, std::string_view chars) {
  return !text.empty() && chars.find(text.front()) != std::string_view::npos;
}

// What an "expr" command can show right after "| " without parentheses.
bool expression_reads_bare(std::string_view text) {
  return starts_with_any(text, "\":;_$%'(") || text.starts_with("@-") || text.starts_with("@(");
}

// What "+|" can show without parentheses: the expression forms above, the
// table forms and the plain literals.
bool appended_reads_bare(std::string_view text) {
  if (expression_reads_bare(text) || text.starts_with("@%(") || text.starts_with("#(")) return true;
  if (text == "null" || text == "true" || text == "false") return true;
  if (!text.empty() && is_ascii_digit(text.front())) return true;
  return text.size() > 1 && text.front() == '-' && is_ascii_digit(text[1]);
}

// "??" reads only inside parentheses or as an item: a stage never shows it bare.
bool is_coalesce(const Box<Operand>& operand) { return operand && operand->kind() == OperandKind::Coalesce; }

// The delimiter setting of csv is read from a lone quoted text, "csv(";")":
// written so, it reads back as the same setting.
bool is_csv_delimiter(const NamedCall& call, const CommandArg& arg) {
  const auto* setting = arg.as<CommandArg::Setting>();
  return setting != nullptr && call.name == "csv" && setting->name == "delimiter" && setting->value.is_text() &&
         !call.operands.empty() && call.operands.front().get() == &arg;
}

std::string push_name(const std::optional<std::string>& name) { return name ? write_mark_name(*name) : std::string(); }

std::string write_fields(const std::vector<RowItem>& items) {
  std::string out = "%(";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += "; ";
    if (items[i].name) out += write_name(*items[i].name) + " = ";
    if (items[i].value) out += write_item(*items[i].value);
  }
  return out + ')';
}

std::string quantifier(std::uint64_t min, const std::optional<std::uint64_t>& max) {
  if (!max) return '{' + std::to_string(min) + ";}";
  if (*max == min) return '{' + std::to_string(min) + '}';
  return '{' + std::to_string(min) + ';' + std::to_string(*max) + '}';
}

// The body of a shell literal: "$", "\" and "`" escaped, holes as in texts.
void append_shell_text(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '$' || c == '\\' || c == '`') out += '\\';
    out += c;
  }
}

std::string write_shell(const CommandArg& arg) {
  std::string out = "| `";
  if (const auto* literal = arg.as<CommandArg::Literal>()) {
    append_shell_text(out, literal->value.text());
    return out + '`';
  }
  const auto& interp = std::get<Operand::Interp>(arg.as<CommandArg::Expression>()->value->form);
  for (const InterpPart& part : interp.parts) {
    if (const auto* text = std::get_if<InterpPart::Text>(&part.form)) {
      append_shell_text(out, text->text);
    } else if (const auto* hole = std::get_if<InterpPart::Hole>(&part.form)) {
      out += "${" + write_operand(*hole->value) + '}';
    } else if (const auto* strict = std::get_if<InterpPart::Strict>(&part.form)) {
      out += "${" + write_operand(*strict->value) + ":?" + strict->message.value_or("") + '}';
    } else {
      const auto& fallback = std::get<InterpPart::Default>(part.form);
      out += "${" + write_operand(*fallback.value) + ":-" + write_operand(*fallback.fallback) + '}';
    }
  }
  return out + '`';
}

bool is_shell_argument(const CommandArg& arg) {
  if (const auto* literal = arg.as<CommandArg::Literal>()) return literal->value.is_text();
  const auto* expression = arg.as<CommandArg::Expression>();
  return expression != nullptr && expression->value && expression->value->kind() == OperandKind::Interp;
}

bool all_literals(const std::vector<Box<CommandArg>>& args) {
  for (const Box<CommandArg>& arg : args) {
    if (arg->as<CommandArg::Literal>() == nullptr) return false;
  }
  return true;
}

std::string text_form(const Value& v) {
  std::string out;
  value::write_text(v, out);
  return out;
}

std::string escape_slashes(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

// The "cmd" kind: the sigil forms of "#", "s", "sh" and the record, or the
// plain named command.
// "#(@(a; b))" or "#(3)": the header list or column count of "#", after its
// pipe token; none when the first argument is not a literal.
std::optional<std::string> write_table_sigil(std::string_view pipe, const NamedCall& call) {
  const auto& args = call.operands;
  if (call.name != "#" || args.empty()) return std::nullopt;
  const auto* first = args.front()->as<CommandArg::Literal>();
  if (first == nullptr) return std::nullopt;
  std::string out(pipe);
  if (first->value.is_list()) {
    out += " #(@(";
    bool later = false;
    for (const Value& item : first->value.list()) {
      if (later) out += "; ";
      later = true;
      out += write_name(text_form(item));
    }
    return out + "))";
  }
  return out + " #(" + value::to_json(first->value) + ')';
}

std::string write_cmd(const NamedCall& call) {
  const auto& args = call.operands;
  if (auto sigil = write_table_sigil("|", call)) return std::move(*sigil);
  if (call.name == "s" && args.size() == 3 && all_literals(args)) {
    return "| s/" + escape_slashes(text_form(args[0]->as<CommandArg::Literal>()->value)) + '/' +
           escape_slashes(text_form(args[1]->as<CommandArg::Literal>()->value)) + '/' +
           text_form(args[2]->as<CommandArg::Literal>()->value);
  }
  if (call.name == "sh" && args.size() == 1 && is_shell_argument(*args.front())) return write_shell(*args.front());
  if (call.name == "rec" || call.name == "record") return "| %" + write_args(args);
  // "| [2]" and "| [1..3]" are read as the command "[]" over their position.
  if (call.name == "[]" && args.size() == 1) {
    const auto* position = args.front()->as<CommandArg::Literal>();
    if ((position != nullptr && position->value.is_int()) || args.front()->as<CommandArg::RangeArg>() != nullptr) {
      return "| [" + write_arg(*args.front()) + ']';
    }
  }
  return "| " + write_named_command(call);
}

}  // namespace

std::string write_arg(const CommandArg& arg) {
  return std::visit(
      [](const auto& a) -> std::string {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, CommandArg::Literal>) {
          return write_literal(a.value);
        } else if constexpr (std::is_same_v<A, CommandArg::Expression>) {
          return a.value ? write_item(*a.value) : std::string();
        } else if constexpr (std::is_same_v<A, CommandArg::RangeArg>) {
          std::string out;
          if (a.start) out += std::to_string(*a.start);
          out += "..";
          if (a.end) out += std::to_string(*a.end);
          return out;
        } else if constexpr (std::is_same_v<A, CommandArg::Setting>) {
          return a.name + " = " + write_literal(a.value);
        } else if constexpr (std::is_same_v<A, CommandArg::Option>) {
          if (!a.value) return a.name;
          const auto* literal = std::get_if<Operand::Literal>(&a.value->form);
          if (literal != nullptr && literal->value.is_text() && is_bare_option_value(literal->value.text())) {
            return a.name + '=' + std::string(literal->value.text());
          }
          return a.name + '=' + write_operand(*a.value);
        } else {
          static_assert(std::is_same_v<A, CommandArg::PairwiseField>);
          return write_item(*a.keys) + " = " + write_item(*a.values);
        }
      },
      arg.form);
}

std::string write_args(const std::vector<Box<CommandArg>>& args) {
  std::string out = "(";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += "; ";
    const auto* key = args[i]->as<CommandArg::Literal>();
    if (key != nullptr && key->value.is_text() && i + 1 < args.size()) {
      const std::string_view text = key->value.text();
      out += is_bare_key(text) ? std::string(text) : value::quote_literal(text);
      out += " = " + write_arg(*args[++i]);
    } else {
      out += write_arg(*args[i]);
    }
  }
  return out + ')';
}

SplitArgs split_option_args(std::vector<std::string> texts, const std::vector<Box<CommandArg>>& args) {
  SplitArgs out;
  const std::size_t n = std::min(texts.size(), args.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto& side = args[i]->as<CommandArg::Option>() != nullptr ? out.options : out.ordinary;
    side.emplace_back(std::move(texts[i]), args[i].get());
  }
  return out;
}

std::string write_named_command(const NamedCall& call) {
  if (call.operands.empty()) return call.name;
  std::vector<std::string> texts;
  texts.reserve(call.operands.size());
  for (const Box<CommandArg>& arg : call.operands) {
    texts.push_back(is_csv_delimiter(call, *arg) ? write_literal(arg->as<CommandArg::Setting>()->value) : write_arg(*arg));
  }
  SplitArgs split = split_option_args(std::move(texts), call.operands);
  std::vector<std::string> positional;
  positional.reserve(split.ordinary.size());
  for (auto& [text, arg] : split.ordinary) positional.push_back(std::move(text));
  std::string options;
  for (std::size_t i = 0; i < split.options.size(); ++i) {
    const std::string& name = split.options[i].second->as<CommandArg::Option>()->name;
    if (i == 0 && !name.starts_with("--") && !is_short_flag(name)) options = "-= ";
    if (i > 0) options += ' ';
    options += split.options[i].first;
  }
  std::string out = call.name + '(';
  for (std::size_t i = 0; i < positional.size(); ++i) {
    if (i > 0) out += "; ";
    out += positional[i];
  }
  if (!options.empty()) {
    if (!positional.empty()) out += "; ";
    out += options;
  }
  return out + ')';
}

std::string write_command(const Command& command) {
  return std::visit(
      [](const auto& c) -> std::string {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, Command::Named>) {
          return write_cmd(c.call);
        } else if constexpr (std::is_same_v<C, Command::Push>) {
          return "| ." + push_name(c.name);
        } else if constexpr (std::is_same_v<C, Command::PushBody>) {
          return "| ." + push_name(c.name) + '(' + (c.body ? write_query(*c.body) : std::string()) + ')';
        } else if constexpr (std::is_same_v<C, Command::Expr>) {
          const std::string text = c.value ? write_operand(*c.value) : std::string();
          const bool bare = expression_reads_bare(text) && !is_coalesce(c.value);
          if (bare) return "| " + text;
          // "(3)" glued is the capture reference "$3".
          const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
          return (digits ? "| ( " : "| (") + text + ')';
        } else if constexpr (std::is_same_v<C, Command::PushValue>) {
          return "| ." + push_name(c.name) + '(' + (c.value ? write_item(*c.value) : std::string()) + ')';
        } else if constexpr (std::is_same_v<C, Command::Aggregate>) {
          if (c.call.name == "group") return "@| group" + write_args(c.call.operands);
          // The header list of "#" is not a literal's display text here either.
          if (auto sigil = write_table_sigil("@|", c.call)) return std::move(*sigil);
          return "@| " + write_named_command(c.call);
        } else if constexpr (std::is_same_v<C, Command::AggregatePush>) {
          return "@| ." + push_name(c.name) + '(' + (c.value ? write_item(*c.value) : std::string()) + ')';
        } else if constexpr (std::is_same_v<C, Command::AggregateRecord>) {
          return std::string(c.double_form ? "@| %%" : "@| %") + write_args(c.record.operands);
        } else if constexpr (std::is_same_v<C, Command::AggregateRecall>) {
          return "@| " + write_register(c.reg);
        } else if constexpr (std::is_same_v<C, Command::Select>) {
          return "@| " + write_bracket(c.position);
        } else if constexpr (std::is_same_v<C, Command::Filter>) {
          return "| [" + (c.condition ? write_predicate(*c.condition) : std::string()) + ']';
        } else if constexpr (std::is_same_v<C, Command::Recall>) {
          return "| " + write_register(c.reg);
        } else if constexpr (std::is_same_v<C, Command::RegisterAdd>) {
          return "| %%" + write_args(c.record.operands);
        } else if constexpr (std::is_same_v<C, Command::RecordPush>) {
          return "| ." + push_name(c.name) + (c.double_form ? "%%" : "%") + write_args(c.record.operands);
        } else if constexpr (std::is_same_v<C, Command::Spread>) {
          return c.optional ? "| ...?" : "| ...";
        } else if constexpr (std::is_same_v<C, Command::SpreadRecord>) {
          return "| .%";
        } else if constexpr (std::is_same_v<C, Command::Navigate>) {
          return "| " + write_path(c.path);
        } else if constexpr (std::is_same_v<C, Command::Append>) {
          std::string out = c.overwrite ? "+|! " : "+| ";
          if (!c.stage) return out;
          if (const auto* expr = std::get_if<Command::Expr>(&c.stage->stage)) {
            const std::string text = expr->value ? write_operand(*expr->value) : std::string();
            const bool bare = appended_reads_bare(text) && !is_coalesce(expr->value);
            return out + (bare ? text : '(' + text + ')');
          }
          return out + without_pipe(write_command(*c.stage));
        } else if constexpr (std::is_same_v<C, Command::AppendFields>) {
          return (c.overwrite ? "+|! " : "+| ") + write_fields(c.items);
        } else if constexpr (std::is_same_v<C, Command::Map>) {
          return "$| " + (c.stage ? without_pipe(write_command(*c.stage)) : std::string());
        } else {
          static_assert(std::is_same_v<C, Command::Repeat>);
          return (c.stage ? write_command(*c.stage) : std::string()) + quantifier(c.min, c.max);
        }
      },
      command.stage);
}

std::string write_command_list(const std::vector<Command>& commands) {
  std::string out;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (i > 0) out += ' ';
    out += write_command(commands[i]);
  }
  std::size_t cut = 0;
  while (out.compare(cut, 2, "| ") == 0) cut += 2;
  out.erase(0, cut);
  return out;
}

}  // namespace vesko::unparse
